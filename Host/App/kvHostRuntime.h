#pragma once

#include "kvHostCommandLine.h"
#include "kvPluginLoader.h"

#include <QList>
#include <QString>

#include <memory>

class kvHostMainWindow;
class kvSessionService;
class QDockWidget;

// The life of the host between the application object's creation and its
// end: main window, services, plug-ins, and the order in which they go.
class kvHostRuntime
{
public:
    // preferencesFileName: the store's file; empty for the per-user default.
    explicit kvHostRuntime(const kvHostCommandLine& options,
                           const QString& preferencesFileName = QString());
    ~kvHostRuntime();
    kvHostRuntime(const kvHostRuntime&) = delete;
    kvHostRuntime& operator=(const kvHostRuntime&) = delete;

    // Window and services, the plug-ins of the plug-in folder, the defaults
    // at first start, then the file of the command line; shows the window.
    void start();
    // The window (and so the panels) first, then the plug-ins while the
    // application object still exists, then the services. Safe to call twice.
    void shutdown();

    kvHostMainWindow* window() const { return m_window.get(); }
    QString pluginDirectory() const;
    QList<kvPluginLoader::Result> pluginResults() const { return m_pluginResults; }
    kvPluginLoader& loader() { return m_loader; }
    // True when the preference store held nothing yet at start.
    bool isFirstStart() const { return m_firstStart; }

    // Hands a session configuration's text to the panel through the session
    // service's receivedSessionConfig signal.
    void deliverSessionConfig(const QString& text);

private:
    // The networked session service in place of the never-connected one,
    // wired to the host's scene (kvHostRuntime_session.cpp).
    void installSessionService();
    void removeSessionService();
    void loadPlugins();
    void openCommandLineFile();

    kvHostCommandLine m_options;
    QString m_preferencesFileName;
    std::unique_ptr<kvHostMainWindow> m_window;
    std::unique_ptr<kvSessionService> m_session;
    kvPluginLoader m_loader;
    QList<kvPluginLoader::Result> m_pluginResults;
    bool m_started = false;
    bool m_firstStart = false;
};
