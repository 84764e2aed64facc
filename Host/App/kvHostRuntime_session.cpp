// The host's session service: the networked one when the build has it.
#include "kvHostRuntime.h"

#include "kvHostMainWindow.h"
#include "kvHostNotices.h"
#include "kvPresenceController.h"

#include "kvHost.h"
#include "kvKernelServiceFactory.h"
#include "kvPreferencesService.h"
#include "kvReviewSessionService.h"
#include "kvScene.h"
#include "kvSessionDefaults.h"
#include "kvSessionService.h"

#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>

#include <memory>

#ifdef KVHOST_NETWORK_SESSION
#include "kvNetworkReviewService.h"
#include "kvNetworkSessionService.h"
#endif

Q_DECLARE_LOGGING_CATEGORY(lcHost)

void kvHostRuntime::installSessionService()
{
#ifdef KVHOST_NETWORK_SESSION
    auto service = std::make_unique<kvNetworkSessionService>();
    kvNetworkSessionService* network = service.get();
    kvHostMainWindow* window = m_window.get();

    // The others see the name and checksum of the scene loaded here.
    const auto tellScene = [network](const kvScene& scene) {
        network->setLocalScene(scene.name(), scene.checksum(), scene.path());
    };
    tellScene(kvCurrentScene::the().scene());
    // Scenes kept by their hash in the user's cache folder, within the bound
    // the preferences give.
    auto* preferences =
        qobject_cast<kvPreferencesService*>(kvKernelServiceFactory::the().registeredService<kvPreferencesService>());
    const double cacheMegabytes = preferences
        ? preferences->getDouble(QString::fromLatin1(kvSessionDefaults::SceneCachePreference),
                                 kvSessionDefaults::SceneCacheMegabytes)
        : kvSessionDefaults::SceneCacheMegabytes;
    if (cacheMegabytes > 0)
        network->enableSceneCache(QString(), qint64(cacheMegabytes * 1024 * 1024));
    QObject::connect(&kvCurrentScene::the(), &kvCurrentScene::sceneChanged, network, tellScene);

    // A scene sent by a participant arrives complete and verified.
    QObject::connect(
        network, &kvNetworkSessionService::sceneReceived, window,
        [window](const QString& path, const QString& fromName) { window->openScene(path, true, fromName); });
    // The one who asks everyone to load a path loads it too.
    QObject::connect(network, &kvNetworkSessionService::networkSceneSent, window,
                     [window](const QString& path) { window->openScene(path, true); });
    // A child of the window: its status bar goes with it.
    m_notices = new kvHostNotices(window->statusBar(), window);
    m_notices->attach(network);
    // A path named by another participant is outside input: the user decides
    // whether this host reads that file (and could later send it on). Requests
    // that arrive while the question is open are dropped, so that a flood of
    // them cannot stack one modal box on another.
    const auto asking = std::make_shared<bool>(false);
    QObject::connect(
        network, &kvNetworkSessionService::networkSceneReceived, window,
        [window, asking](const QString& path, const QString& fromName) {
            if (*asking) {
                qCWarning(lcHost) << "a scene request arrived while another is asked; ignored";
                return;
            }
            *asking = true;
            const auto answer = QMessageBox::question(
                window, kvHostMainWindow::tr("Load Scene"),
                kvHostMainWindow::tr("%1 asks everyone to load the scene\n%2\n\nLoad it?").arg(fromName, path),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            *asking = false;
            if (answer == QMessageBox::Yes)
                window->openScene(path, true);
        });
    kvHost::setSessionService(network);
    // The notes are the session's while it is joined.
    auto review = std::make_unique<kvNetworkReviewService>(network);
    kvHost::setReviewSessionService(review.get());
    // The others in the view, the view to the others.
    m_presence = std::make_unique<kvPresenceController>(network, window->sceneView(), window->statusBar());
    // View > Go to Participant: the others whose place is known, at the moment the menu opens.
    QMenu* goTo = window->viewMenu()->addMenu(kvHostMainWindow::tr("&Go to Participant"));
    goTo->setObjectName(QStringLiteral("goToParticipantMenu"));
    kvPresenceController* presence = m_presence.get();
    QObject::connect(goTo, &QMenu::aboutToShow, presence, [presence, goTo] { presence->fillGoToMenu(goTo); });
    // A simulated head-mounted display: the others see a headset in its room.
    if (m_options.headset)
        network->setLocalDevice(QStringLiteral("Simulated headset"), true);
    m_session = std::move(service);
    m_review = std::move(review);
#endif
}

void kvHostRuntime::handOverProximityDistances()
{
    kvKernelServiceFactory& registry = kvKernelServiceFactory::the();
    kvPreferencesService* preferences = registry.getService<kvPreferencesService>();
    kvSessionService* session = registry.getService<kvSessionService>();
    if (!preferences || !session)
        return;
    session->setOpaqueProximityDistance(float(preferences->getDouble(
        QString::fromLatin1(kvSessionDefaults::OpaqueDistancePreference), kvSessionDefaults::OpaqueProximityDistance)));
    session->setTransparentProximityDistance(
        float(preferences->getDouble(QString::fromLatin1(kvSessionDefaults::TransparentDistancePreference),
                                     kvSessionDefaults::TransparentProximityDistance)));
}

void kvHostRuntime::removeSessionService()
{
    m_presence.reset();
    if (!m_session)
        return;
    delete m_notices;
    kvHost::setReviewSessionService(nullptr);
    m_review.reset();
    kvHost::setSessionService(nullptr);
    m_session.reset();
}
