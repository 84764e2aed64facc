#pragma once

#include "kvHostCommandLine.h"
#include "kvHostInstance.h"
#include "kvHostNotices.h"
#include "kvPluginLoader.h"
#include "kvReviewSessionService.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <memory>

class kvHostMainWindow;
class kvHostReviewScript;
class kvHostScreenshot;
class kvHostViewService;
class kvPresenceController;
class kvSessionServer;

class kvSessionService;
class QDockWidget;

// The life of the host between the application object's creation and its
// end: main window, services, plug-ins, and the order in which they go.
class kvHostRuntime
{
public:
    // preferencesFileName: the store's file; empty for the per-user default.
    explicit kvHostRuntime(const kvHostCommandLine& options, const QString& preferencesFileName = QString());
    ~kvHostRuntime();
    kvHostRuntime(const kvHostRuntime&) = delete;
    kvHostRuntime& operator=(const kvHostRuntime&) = delete;

    // The session server of --serve, started before the window so that a
    // refusal ends the host at once: false with a message naming the address.
    // Prints the address it serves on standard output.
    bool startServer(QString* error);
    kvSessionServer* server() const { return m_server.get(); }

    // Window and services, the plug-ins of the plug-in folder, the defaults
    // at first start, then the file of the command line; shows the window.
    void start();
    // The window (and so the panels) first, then the plug-ins while the
    // application object still exists, then the services. Safe to call twice.
    void shutdown();

    kvHostMainWindow* window() const { return m_window.get(); }
    // The session notices in the window's status bar; null without a network session.
    kvHostNotices* notices() const { return m_notices; }
    QString pluginDirectory() const;
    QList<kvPluginLoader::Result> pluginResults() const { return m_pluginResults; }
    kvPluginLoader& loader() { return m_loader; }
    // True when the preference store held nothing yet at start.
    bool isFirstStart() const { return m_firstStart; }

    // Takes the files that later kvhosts hand over (unless --new-instance);
    // null when another kvhost takes them.
    kvHostInstance* instance() const { return m_instance; }

    // Hands a session configuration's text to the panel through the session
    // service's receivedSessionConfig signal.
    void deliverSessionConfig(const QString& text);

    // The address that --join joins: a bare session name is resolved
    // against this host's own server.
    QString commandLineJoinAddress() const;
    // The password for a --join address: none for an open one, else from
    // --password-file or asked on the terminal. False (said on standard
    // error) when there is none to be had.
    bool commandLinePassword(const QString& address, QString* password);
    // False when no one can answer a message box: with --screenshot or
    // under the offscreen platform. A failed command-line join then ends the
    // host with status 1 instead of waiting on the box.
    bool isInteractive() const;
    // Joins the session of --join through the registered session service,
    // as the panel's Join button does (kvHostRuntime_serve.cpp).
    void joinFromCommandLine();

private:
    void listenForFiles();
    // The main window's size, place and dock layout, as the user left them.
    void restoreWindowLayout();
    void saveWindowLayout();
    void openSessionConfigFile(const QString& path);
    // The networked session service in place of the never-connected one,
    // wired to the host's scene (kvHostRuntime_session.cpp).
    void installSessionService();
    void removeSessionService();
    // The stored fading distances to the session service, so that they hold
    // before the preferences page is first applied.
    void handOverProximityDistances();
    // Listens for the failures of the command-line join; before the
    // plug-ins, so that it hears of them before any panel's message box.
    void connectCommandLineJoin();
    void startScreenshot();
    // --add-note and --add-measurement (kvHostRuntime_serve.cpp).
    void startReviewScript();
    void loadPlugins();
    void openCommandLineFile();

    kvHostCommandLine m_options;
    QString m_preferencesFileName;
    std::unique_ptr<kvHostMainWindow> m_window;
    // The view as plug-ins see it; outlives the window (it lets go of the
    // view when that goes) so that plug-ins unloaded later find it still.
    std::unique_ptr<kvHostViewService> m_viewService;
    std::unique_ptr<kvSessionService> m_session;
    // The review's notes over that session, beside it.
    std::unique_ptr<kvReviewSessionService> m_review;
    // Avatars, following and the pointer in the view (kvHostRuntime_session.cpp).
    std::unique_ptr<kvPresenceController> m_presence;
    QPointer<kvHostNotices> m_notices;
    QPointer<kvHostInstance> m_instance;
    std::unique_ptr<kvSessionServer> m_server;
    std::unique_ptr<kvHostScreenshot> m_screenshot;
    std::unique_ptr<kvHostReviewScript> m_reviewScript;
    bool m_commandLineJoinRunning = false;
    kvPluginLoader m_loader;
    QList<kvPluginLoader::Result> m_pluginResults;
    bool m_started = false;
    bool m_firstStart = false;
};
