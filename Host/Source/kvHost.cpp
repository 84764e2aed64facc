/*
 * Creates the host's default services, enters them in the kernel's registry and takes them out
 * again. The session and review services can be replaced by a caller's own; when a replacement is
 * withdrawn or destroyed, the offline one answers again. One shared record holds the defaults, the
 * replacements and the connections that watch for their destruction. Set replacements after
 * registering the defaults, because registration enters the offline services under the same
 * interfaces.
 */
#include "kvHost.h"

#include "kvHostControllerService.h"
#include "kvHostFileIOService.h"
#include "kvHostMainWindowService.h"
#include "kvHostPlatformService.h"
#include "kvKernelServiceFactory.h"
#include "kvLocalReviewService.h"
#include "kvOfflineSessionService.h"
#include "kvScene.h"
#include "kvSettingsPreferencesService.h"
#include "kvdReviewNote.h"
#include "kvdSessionUser.h"

#include <QMetaObject>
#include <QPointer>

namespace {
// The defaults are owned here and deleted on unregistering; the replacements are only watched.
// QPointer turns null when a service is destroyed elsewhere, so no entry dangles.
struct DefaultServices
{
    QPointer<kvHostMainWindowService> mainWindow;
    QPointer<kvHostControllerService> controller;
    QPointer<kvHostPlatformService> platform;
    QPointer<kvSettingsPreferencesService> preferences;
    QPointer<kvHostFileIOService> fileIO;
    QPointer<kvOfflineSessionService> offlineSession;
    // The session service that replaced the offline one, if any.
    QPointer<kvSessionService> session;
    // Kept so that the watch on a replacement can be ended before another takes its place.
    QMetaObject::Connection sessionDestroyed;
    // The review's notes on this host alone, and the networked service
    // that replaced them, if any.
    QPointer<kvLocalReviewService> offlineReview;
    QPointer<kvReviewSessionService> review;
    QMetaObject::Connection reviewDestroyed;
};

// Created on first use and shared by all functions here, including the destroyed handlers, which
// fetch it anew when they run.
DefaultServices& defaults()
{
    static DefaultServices services;
    return services;
}

// Removes T's entry only if it is still ours: a service registered by someone
// else in the meantime stays.
template <class T>
void unregisterIfOurs(kvBaseService* ours)
{
    kvKernelServiceFactory& registry = kvKernelServiceFactory::the();
    // A null pointer is skipped, so a default that is already gone, or a replacement that was
    // never set, removes nothing.
    if (ours && registry.registeredService<T>() == ours)
        registry.unregisterService<T>();
}

// Without a replacement, the never-connected service answers again, unless
// the default services are gone.
void restoreOfflineSession()
{
    DefaultServices& services = defaults();
    kvKernelServiceFactory& registry = kvKernelServiceFactory::the();
    if (services.offlineSession)
        registry.registerService<kvSessionService>(services.offlineSession);
    else
        registry.unregisterService<kvSessionService>();
}
// Does for the review service what restoreOfflineSession() does for the session service.
void restoreOfflineReview()
{
    DefaultServices& services = defaults();
    kvKernelServiceFactory& registry = kvKernelServiceFactory::the();
    if (services.offlineReview)
        registry.registerService<kvReviewSessionService>(services.offlineReview);
    else
        registry.unregisterService<kvReviewSessionService>();
}
} // namespace

namespace kvHost {

void registerDefaultServices(QMainWindow* window, const Options& options)
{
    DefaultServices& services = defaults();
    // The main window service marks an earlier registration. That set is unregistered and deleted
    // first, so the new one does not overwrite pointers to live services.
    if (services.mainWindow)
        unregisterDefaultServices();

    kvdSessionUser::registerMetaTypes();
    kvdReviewNote::registerMetaTypes();
    qRegisterMetaType<kvScene>("kvScene");
    // The host's messages in the user's language; English without a translation.
    installTranslation(QStringLiteral("kvHost"));

    services.mainWindow = new kvHostMainWindowService(window);
    services.controller = new kvHostControllerService(options.suppressProgressDialog);
    services.platform = new kvHostPlatformService;
    services.preferences = new kvSettingsPreferencesService(options.preferencesFileName);
    services.fileIO = new kvHostFileIOService;
    services.offlineSession = new kvOfflineSessionService;
    services.offlineReview = new kvLocalReviewService;

    kvKernelServiceFactory& registry = kvKernelServiceFactory::the();
    registry.registerService<kvMainWindowService>(services.mainWindow);
    registry.registerService<kvControllerService>(services.controller);
    registry.registerService<kvPlatformService>(services.platform);
    registry.registerService<kvPreferencesService>(services.preferences);
    registry.registerService<kvFileIOService>(services.fileIO);
    registry.registerService<kvSessionService>(services.offlineSession);
    registry.registerService<kvReviewSessionService>(services.offlineReview);
}

void unregisterDefaultServices()
{
    DefaultServices& services = defaults();
    // The watches end first. Otherwise a replacement that outlives the defaults would, on its
    // destruction, find no offline service and remove whatever session entry stands by then.
    if (services.sessionDestroyed)
        QObject::disconnect(services.sessionDestroyed);
    services.sessionDestroyed = {};
    if (services.reviewDestroyed)
        QObject::disconnect(services.reviewDestroyed);
    services.reviewDestroyed = {};

    unregisterIfOurs<kvMainWindowService>(services.mainWindow);
    unregisterIfOurs<kvControllerService>(services.controller);
    unregisterIfOurs<kvPlatformService>(services.platform);
    unregisterIfOurs<kvPreferencesService>(services.preferences);
    unregisterIfOurs<kvFileIOService>(services.fileIO);
    // At most one of this call and the next removes the session entry, as it holds either the
    // offline service or the replacement.
    unregisterIfOurs<kvSessionService>(services.offlineSession);
    // A replacement session service belongs to its caller; only its entry goes.
    unregisterIfOurs<kvSessionService>(services.session);
    unregisterIfOurs<kvReviewSessionService>(services.offlineReview);
    unregisterIfOurs<kvReviewSessionService>(services.review);

    // Deleted only after their entries are removed, so the registry does not hand out a deleted
    // service. Deleting a null pointer does nothing, which covers services already destroyed.
    delete services.mainWindow.data();
    delete services.controller.data();
    delete services.platform.data();
    delete services.preferences.data();
    delete services.fileIO.data();
    delete services.offlineSession.data();
    delete services.offlineReview.data();
    // Also forgets the replacements, without deleting them.
    services = DefaultServices();
}

// Puts the caller's session service in place of the offline one; null brings the offline one back.
// Ownership stays with the caller, who may simply delete the service to withdraw it.
void setSessionService(kvSessionService* service)
{
    DefaultServices& services = defaults();
    // Ends the watch on the previous replacement. If it stayed, destroying that service later
    // would put the offline one over the new replacement.
    if (services.sessionDestroyed)
        QObject::disconnect(services.sessionDestroyed);
    services.sessionDestroyed = {};
    services.session = service;

    if (!service) {
        restoreOfflineSession();
        return;
    }
    kvKernelServiceFactory::the().registerService<kvSessionService>(service);
    // Runs while the service is being destroyed, so it only resets the record and the registry and
    // does not touch the service itself.
    services.sessionDestroyed = QObject::connect(service, &QObject::destroyed, [] {
        DefaultServices& current = defaults();
        current.sessionDestroyed = {};
        current.session = nullptr;
        restoreOfflineSession();
    });
}

// Works as setSessionService() does, with its own pointer and watch, so the two replacements can
// come and go independently.
void setReviewSessionService(kvReviewSessionService* service)
{
    DefaultServices& services = defaults();
    if (services.reviewDestroyed)
        QObject::disconnect(services.reviewDestroyed);
    services.reviewDestroyed = {};
    services.review = service;

    if (!service) {
        restoreOfflineReview();
        return;
    }
    kvKernelServiceFactory::the().registerService<kvReviewSessionService>(service);
    services.reviewDestroyed = QObject::connect(service, &QObject::destroyed, [] {
        DefaultServices& current = defaults();
        current.reviewDestroyed = {};
        current.review = nullptr;
        restoreOfflineReview();
    });
}

} // namespace kvHost
