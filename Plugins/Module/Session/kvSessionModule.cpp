/*
 * Registers the panel with the host's main window and keeps guarded pointers to it, its dock and
 * an optional progress dialog. The main window and controller services must exist before
 * construction.
 */
#include "kvSessionModule.h"

#include "kvSessionConstants.h"
#include "kvSessionModuleGUIW.h"
#include "kvSessionProgressGUIW.h"
#include "kvSessionTemporaryFiles.h"

#include <QKVDockWidget.h>
#include <kvControllerService.h>
#include <kvIconManager.h>
#include <kvKernelServiceFactory.h>
#include <kvMainWindowService.h>

kvSessionModule::kvSessionModule()
    : QObject(nullptr)
{
    m_gui = new kvSessionModuleGUIW(nullptr);

    auto& registry = kvKernelServiceFactory::the();
    kvMainWindowService* mainWindow = registry.getService<kvMainWindowService>();
    mainWindow->registerModule(QString::fromLatin1(kvSessionConstants::ModuleName),
                               QString::fromLatin1(kvSessionConstants::ModuleGroup), m_gui,
                               QStringLiteral("Toolclip_XXXX"), kvIconManager::getIcon("ModuleCollaboration", ""),
                               tr("Collaboration"), 0);

    // The dock is found by the name just registered, so this follows registerModule(). The cast
    // gives null for a dock of another class, and dock() then returns null.
    m_dock =
        qobject_cast<QKVDockWidget*>(mainWindow->getModuleDock(QString::fromLatin1(kvSessionConstants::ModuleName)));

    // While the host suppresses progress dialogs none is created, and progress() stays null.
    if (!registry.getService<kvControllerService>()->isProgressDialogSuppressed())
        m_progress = new kvSessionProgressGUIW(mainWindow->getMainWindow(), QString());
}

kvSessionModule::~kvSessionModule()
{
    // The panel belongs to the host, which may already have destroyed it on
    // its way out; the temporary files must go in either case.
    if (m_gui)
        m_gui->removeTemporaryFiles();
    else
        kvRemoveSessionTemporaryFiles();
}
