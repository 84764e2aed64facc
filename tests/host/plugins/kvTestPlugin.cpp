// A plug-in of the host's kind for the loader tests: it docks a panel and
// registers a preferences page that records the calls it gets.
#include "kvIconManager.h"
#include "kvKernelServiceFactory.h"
#include "kvMainWindowService.h"
#include "kvPreferencesCategory.h"

#include <QLabel>
#include <QStringList>
#include <QVariant>

#define KV_TEST_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
class TestModule
{
public:
    TestModule()
    {
        auto* windows = kvKernelServiceFactory::the().getService<kvMainWindowService>();
        auto* panel = new QLabel(QStringLiteral("Test panel"));
        panel->setObjectName(QStringLiteral("testPanel"));
        windows->registerModule(QStringLiteral("TestModule"), QStringLiteral("Testing"), panel, QString(),
                                kvIconManager::getIcon("Lock", ""), QStringLiteral("Test Module"), 0);
    }
};

// Each call appends its name to the page's "calls" property.
class TestPage : public kvPreferencesCategory
{
public:
    TestPage()
        : kvPreferencesCategory(QStringLiteral("Test page"))
    {
        setObjectName(QStringLiteral("testPage"));
        registerCategory();
    }
    void setDefault(bool overwrite) override
    {
        record(overwrite ? QStringLiteral("setDefault(true)") : QStringLiteral("setDefault(false)"));
    }
    void apply() override { record(QStringLiteral("apply")); }
    void updateGUI() override { record(QStringLiteral("updateGUI")); }
    void storeGUI() override { record(QStringLiteral("storeGUI")); }

private:
    void record(const QString& call) { setProperty("calls", property("calls").toStringList() << call); }
};
} // namespace

KV_TEST_PLUGIN_EXPORT void initPlugin()
{
    static TestModule module;
}

KV_TEST_PLUGIN_EXPORT void initPreferencesPlugin()
{
    static TestPage page;
}
