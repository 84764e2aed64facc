#pragma once

#include "kvScriptedMainWindowService.h"
#include "kvScriptedPlatformService.h"
#include "kvScriptedSessionService.h"
#include "kvTestSettingsScope.h"

#include <QMainWindow>
#include <QTemporaryDir>

#include <memory>

// Everything a panel, dialog or page of the module needs from a host, for one
// test: a main window, the host's default services in a temporary settings
// scope, and scripted session, platform and main window services in place of
// the host's. Create one per test function (init) and destroy it in cleanup.
class kvTestHost
{
public:
    kvTestHost();
    ~kvTestHost();

    QMainWindow* window() const { return m_window.get(); }
    kvScriptedSessionService* session() const { return m_session.get(); }
    kvScriptedPlatformService* platform() const { return m_platform.get(); }
    kvScriptedMainWindowService* mainWindowService() const { return m_mainWindow.get(); }
    QString tempPath() const { return m_scope.path(); }

private:
    kvTestSettingsScope m_scope;
    std::unique_ptr<QMainWindow> m_window;
    std::unique_ptr<kvScriptedSessionService> m_session;
    std::unique_ptr<kvScriptedPlatformService> m_platform;
    std::unique_ptr<kvScriptedMainWindowService> m_mainWindow;
};
