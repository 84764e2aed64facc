/*
 * Builds the services for one test and takes them down in a fixed order. The default services are
 * registered first and the scripted ones after them, so that the scripted ones take their place.
 */
#include "kvTestHost.h"

#include <kvHost.h>
#include <kvKernelServiceFactory.h>
#include <kvPlatform.h>

kvTestHost::kvTestHost()
    : m_window(std::make_unique<QMainWindow>())
    , m_session(std::make_unique<kvScriptedSessionService>())
    , m_platform(std::make_unique<kvScriptedPlatformService>())
{
    m_mainWindow = std::make_unique<kvScriptedMainWindowService>(m_window.get());
    // m_scope is the first member, so its folder exists before the other members are built and
    // outlives them.
    m_platform->userDataDirectory = m_scope.path() + QStringLiteral("/userdata");
    kvHost::registerDefaultServices(m_window.get());
    auto& registry = kvKernelServiceFactory::the();
    registry.registerService<kvSessionService>(m_session.get());
    registry.registerService<kvPlatformService>(m_platform.get());
    registry.registerService<kvMainWindowService>(m_mainWindow.get());
    kvPlatform::setDpiScaleX(1.0);
}

kvTestHost::~kvTestHost()
{
    kvPlatform::setDpiScaleX(0.0);
    // Widgets first: a panel asks the session service while it goes.
    m_window.reset();
    kvHost::unregisterDefaultServices();
    auto& registry = kvKernelServiceFactory::the();
    // The registry was given plain pointers, so these entries go before the members are destroyed
    // after this body.
    registry.unregisterService<kvSessionService>();
    registry.unregisterService<kvPlatformService>();
    registry.unregisterService<kvMainWindowService>();
}
