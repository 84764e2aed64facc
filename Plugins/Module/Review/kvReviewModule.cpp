#include "kvReviewModule.h"

#include "kvReviewPanel.h"

#include <kvKernelServiceFactory.h>
#include <kvMainWindowService.h>
#include <kvReviewSessionService.h>
#include <kvSessionService.h>
#include <kvViewService.h>

#include <QIcon>

namespace {
// The module as the host's main window service knows it.
constexpr char kModuleName[] = "Review";
constexpr char kModuleGroup[] = "Interaction";
} // namespace

kvReviewModule::kvReviewModule()
    : QObject(nullptr)
{
    // A missing service is a state the panel shows, not an error.
    kvKernelServiceFactory& registry = kvKernelServiceFactory::the();
    kvMainWindowService* mainWindow = registry.getService<kvMainWindowService>();
    m_panel = new kvReviewPanel(registry.getService<kvReviewSessionService>(), registry.getService<kvViewService>(),
                                registry.getService<kvSessionService>(), nullptr);
    if (!mainWindow) {
        // Nowhere to show it.
        delete m_panel.data();
        return;
    }
    mainWindow->registerModule(QString::fromLatin1(kModuleName), QString::fromLatin1(kModuleGroup), m_panel,
                               QStringLiteral("Toolclip_XXXX"), QIcon(), tr("Review"), 0);
}

kvReviewModule::~kvReviewModule() = default;
