#include "kvHostRuntime.h"

#include "kvHostMainWindow.h"
#include "kvHostReviewScript.h"
#include "kvHostScreenshot.h"
#include "kvHostViewService.h"
#include "kvPreferencesDialog.h"
#include "kvPresenceController.h"
#include "kvSceneView.h"
#include "kvSessionServer.h"

#include "QKVDockWidget.h"
#include "kvHost.h"
#include "kvKernelServiceFactory.h"
#include "kvLog.h"
#include "kvMainWindowService.h"
#include "kvPreferencesService.h"
#include "kvScene.h"
#include "kvSessionService.h"

#include <QDockWidget>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QTimer>

// The concrete defaults, for the dock announcements and the first-start test.
#include "kvHostMainWindowService.h"
#include "kvSettingsPreferencesService.h"

Q_LOGGING_CATEGORY(lcHost, "kalvo.host")

kvHostRuntime::kvHostRuntime(const kvHostCommandLine& options, const QString& preferencesFileName)
    : m_options(options)
    , m_preferencesFileName(preferencesFileName)
{
}

kvHostRuntime::~kvHostRuntime()
{
    shutdown();
}

QString kvHostRuntime::pluginDirectory() const
{
    return m_options.pluginDirectory.isEmpty() ? kvPluginLoader::defaultPluginDirectory() : m_options.pluginDirectory;
}

void kvHostRuntime::start()
{
    if (m_started)
        return;
    m_started = true;

    m_window = std::make_unique<kvHostMainWindow>();
    if (m_options.hasStartView)
        m_window->sceneView()->showStandardView(m_options.startView, false);
    kvHost::Options hostOptions;
    hostOptions.suppressProgressDialog = m_options.noProgressDialog;
    hostOptions.preferencesFileName = m_preferencesFileName;
    kvHost::registerDefaultServices(m_window.get(), hostOptions);

    kvKernelServiceFactory& registry = kvKernelServiceFactory::the();
    m_viewService = std::make_unique<kvHostViewService>(m_window->sceneView());
    registry.registerService<kvViewService>(m_viewService.get());
    if (auto* docks = qobject_cast<kvHostMainWindowService*>(registry.registeredService<kvMainWindowService>()))
        QObject::connect(docks, &kvHostMainWindowService::moduleRegistered, m_window.get(),
                         [window = m_window.get()](QKVDockWidget* dock) { window->addModuleDock(dock); });
    if (auto* store = qobject_cast<kvSettingsPreferencesService*>(registry.registeredService<kvPreferencesService>()))
        m_firstStart = store->wasEmptyAtStart();
    installSessionService();
    connectCommandLineJoin();

    loadPlugins();
    if (m_firstStart)
        kvPreferencesDialog::writeInitialDefaults();
    handOverProximityDistances();

    // Quitting leaves the session: asked first, where someone can answer.
    m_window->setCloseQuestion([this] {
        kvSessionService* session = kvKernelServiceFactory::the().getService<kvSessionService>();
        if (!isInteractive() || !session || !session->isConnected())
            return QString();
        return kvHostMainWindow::tr("You are in the collaboration session %1.\nQuitting leaves it. Quit anyway?")
            .arg(session->getSessionUrl());
    });

    restoreWindowLayout();
    m_window->show();
    listenForFiles();
    openCommandLineFile();
    startReviewScript();
    startScreenshot();
    if (!m_options.joinAddress.isEmpty())
        // Once the event loop runs and the panels listen, as a user's click would.
        QTimer::singleShot(0, m_window.get(), [this] { joinFromCommandLine(); });
}

void kvHostRuntime::loadPlugins()
{
    const QString directory = pluginDirectory();
    m_pluginResults = m_loader.loadDirectory(directory);
    for (const kvPluginLoader::Result& result : qAsConst(m_pluginResults)) {
        if (result.loaded)
            qCInfo(lcHost, "Loaded the plug-in %s", qUtf8Printable(result.path));
        else
            kvLog::error("%s", result.error.toUtf8().constData());
    }
}

void kvHostRuntime::openCommandLineFile()
{
    if (!m_options.sceneFile.isEmpty())
        m_window->openScene(m_options.sceneFile, false);
    if (!m_options.sessionConfigFile.isEmpty())
        openSessionConfigFile(m_options.sessionConfigFile);
}

void kvHostRuntime::openSessionConfigFile(const QString& path)
{
    QString text;
    QString error;
    if (!kvHostCommandLine::readSessionConfig(path, &text, &error)) {
        kvLog::error("%s", error.toUtf8().constData());
        return;
    }
    // Once the event loop runs, so that the panels are up and connected.
    QTimer::singleShot(0, m_window.get(), [this, text] { deliverSessionConfig(text); });
}

namespace {
const QString kGeometryKey = QStringLiteral("mainWindow/geometry");
const QString kStateKey = QStringLiteral("mainWindow/state");
} // namespace

void kvHostRuntime::restoreWindowLayout()
{
    // After the plug-ins: the state names their docks. A screenshot's
    // picture does not depend on how the user left the window.
    if (!m_options.screenshotFile.isEmpty())
        return;
    const QSettings settings;
    m_window->restoreGeometry(settings.value(kGeometryKey).toByteArray());
    m_window->restoreState(settings.value(kStateKey).toByteArray());
}

void kvHostRuntime::saveWindowLayout()
{
    if (!m_window || !m_options.screenshotFile.isEmpty())
        return;
    QSettings settings;
    settings.setValue(kGeometryKey, m_window->saveGeometry());
    settings.setValue(kStateKey, m_window->saveState());
}

void kvHostRuntime::listenForFiles()
{
    if (m_options.newInstance)
        return;
    m_instance = new kvHostInstance(m_window.get());
    if (!m_instance->listen())
        return;
    QObject::connect(m_instance, &kvHostInstance::fileOpened, m_window.get(), [this](const QString& path) {
        m_window->showNormal();
        m_window->raise();
        m_window->activateWindow();
        if (kvHostCommandLine::isSessionConfigFile(path))
            openSessionConfigFile(path);
        else
            m_window->openScene(path, true);
    });
}

void kvHostRuntime::deliverSessionConfig(const QString& text)
{
    // Whichever session service is registered tells its listeners, as one
    // does when the desktop opens a session file with the host.
    if (auto* session = kvKernelServiceFactory::the().getService<kvSessionService>())
        emit session->receivedSessionConfig(text);
}

void kvHostRuntime::shutdown()
{
    if (!m_started)
        return;
    m_started = false;
    m_screenshot.reset();
    m_reviewScript.reset();
    m_presence.reset();
    saveWindowLayout();
    // Panels and docks go with the window while their plug-ins' code is still mapped.
    m_window.reset();
    // Plug-in statics are widgets and objects that may still ask for services.
    m_loader.unloadAll();
    if (kvKernelServiceFactory::the().registeredService<kvViewService>() == m_viewService.get())
        kvKernelServiceFactory::the().unregisterService<kvViewService>();
    m_viewService.reset();
    removeSessionService();
    kvHost::unregisterDefaultServices();
    // Last: the own session service has left the server already.
    m_server.reset();
}
