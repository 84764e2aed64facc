/*
 * Runs the session module against a test host and checks what it leaves in the host while it lives
 * and after it is gone. Around each test, init() builds a fresh host and registers a scripted
 * controller, and cleanup() takes them down in an order the module can bear. Most tests build the
 * module directly and look at its dock, panel and progress dialog through the host's window. The
 * last one loads the plug-in library instead and goes through its entry points, so there the
 * widgets belong to another copy of the classes. The tests share files with fixed names in the
 * temporary folder, so two runs at once would disturb each other.
 */
#include "kvSessionModule.h"
#include "kvSessionModuleGUIW.h"
#include "kvSessionProgressGUIW.h"

#include <kvModalAnswerer.h>
#include <kvTestHost.h>

#include <QKVDockWidget.h>
#include <kvControllerService.h>
#include <kvKernelServiceFactory.h>
#include <kvPreferencesCategory.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QPointer>
#include <QtTest>

namespace {

// Answers the one question the module puts to the controller service and counts how often it is
// put. A test sets suppressed before it builds the module, since the answer decides whether the
// dialog is created.
class ScriptedController : public kvControllerService
{
public:
    bool suppressed = false;
    int asked = 0;
    bool isProgressDialogSuppressed() override
    {
        ++asked;
        return suppressed;
    }
};

QString tempFile(const QString& name)
{
    return QDir::tempPath() + QLatin1Char('/') + name;
}

void touch(const QString& path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
}

// By class name: a library loaded at run time carries its own copy of the
// class, which a cast against the test's copy would not recognise.
QList<QWidget*> progressDialogs(QWidget* window)
{
    QList<QWidget*> dialogs;
    for (QWidget* child : window->findChildren<QWidget*>())
        if (qstrcmp(child->metaObject()->className(), "kvSessionProgressGUIW") == 0)
            dialogs << child;
    return dialogs;
}

} // namespace

class tst_Module : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void moduleDocksPanelAndCreatesProgressDialog();
    void suppressedProgressDialogIsNeverCreated();
    void destructionRemovesTemporaryFilesAndKeepsHostWidgets();
    void destructionAfterHostDestroyedPanel();
    void entryPointsBuildOnceAndUnloadCleanly();

private:
    // Owns the host window and its services; null once a test has taken the host down itself.
    std::unique_ptr<kvTestHost> m_host;
    // Owned by the fixture: the service factory holds the registered pointer, and cleanup()
    // deletes it after unregistering.
    ScriptedController* m_controller = nullptr;
};

void tst_Module::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("KalvoTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_module"));
}

void tst_Module::init()
{
    m_host = std::make_unique<kvTestHost>();
    m_controller = new ScriptedController;
    kvKernelServiceFactory::the().registerService<kvControllerService>(m_controller);
}

// The host goes first, while the controller is still registered for whatever its widgets ask on
// the way down. The controller is deleted only after the factory has let go of it. Resetting a
// host that the test already destroyed does nothing.
void tst_Module::cleanup()
{
    m_host.reset();
    kvKernelServiceFactory::the().unregisterService<kvControllerService>();
    delete m_controller;
    m_controller = nullptr;
    // Polls with the event loop running, so that widgets deleted by deferred events can go before
    // the next test counts its own.
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_Module::moduleDocksPanelAndCreatesProgressDialog()
{
    kvSessionModule module;

    const auto& registrations = m_host->mainWindowService()->registrations;
    QCOMPARE(registrations.size(), 1);
    const auto& registration = registrations.first();
    QCOMPARE(registration.name, QStringLiteral("Collaboration"));
    QCOMPARE(registration.category, QStringLiteral("Interaction"));
    QCOMPARE(registration.toolclip, QStringLiteral("Toolclip_XXXX"));
    QCOMPARE(registration.title, QStringLiteral("Collaboration"));
    QCOMPARE(registration.flag, 0);
    QVERIFY(registration.hasIcon);
    QCOMPARE(registration.widget.data(), static_cast<QWidget*>(module.gui()));

    QVERIFY(module.dock());
    QCOMPARE(module.dock()->widget(), static_cast<QWidget*>(module.gui()));
    QCOMPARE(m_controller->asked, 1);
    QCOMPARE(progressDialogs(m_host->window()).size(), 1);
    QCOMPARE(static_cast<QWidget*>(module.progress()), progressDialogs(m_host->window()).first());
    // The dialog exists from the start but stays hidden until there is progress to show.
    QVERIFY(!module.progress()->isVisible());
}

void tst_Module::suppressedProgressDialogIsNeverCreated()
{
    m_controller->suppressed = true;
    kvSessionModule module;
    QVERIFY(module.gui());
    QVERIFY(!module.progress());
    QVERIFY(progressDialogs(m_host->window()).isEmpty());

    // A join still works without the dialog: progress signals reach nobody.
    emit m_host->session()->progressChanged(QStringLiteral("Connecting"), -1);
    emit m_host->session()->progressFinished();
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

void tst_Module::destructionRemovesTemporaryFilesAndKeepsHostWidgets()
{
    touch(tempFile("Kalvo-Collaboration.kvs"));
    touch(tempFile("Kalvo-Collaboration.ics"));
    touch(tempFile("Kalvo-Collaboration.eml"));

    // QPointer turns null when its object is deleted, so after the inner block these tell which
    // widgets outlived the module.
    QPointer<kvSessionModuleGUIW> panel;
    QPointer<QKVDockWidget> dock;
    QPointer<kvSessionProgressGUIW> progress;
    {
        // The block ends the module's life before the checks, while the host and its window still
        // stand.
        kvSessionModule module;
        panel = module.gui();
        dock = module.dock();
        progress = module.progress();
    }
    QVERIFY(panel);
    QVERIFY(dock);
    QVERIFY(progress);
    QVERIFY(!QFile::exists(tempFile("Kalvo-Collaboration.kvs")));
    QVERIFY(!QFile::exists(tempFile("Kalvo-Collaboration.ics")));
    // The mail application may still have the e-mail open.
    QVERIFY(QFile::exists(tempFile("Kalvo-Collaboration.eml")));
    QFile::remove(tempFile("Kalvo-Collaboration.eml"));
}

void tst_Module::destructionAfterHostDestroyedPanel()
{
    auto module = std::make_unique<kvSessionModule>();
    QPointer<kvSessionModuleGUIW> panel = module->gui();
    touch(tempFile("Kalvo-Collaboration.ics"));

    // The panel is the dock's child and dies with it, so the module is left with a panel that is
    // already gone. Its destructor must neither touch nor delete it, yet still remove the
    // temporary file.
    delete module->dock(); // the host tears its docks down first
    QVERIFY(!panel);
    module.reset();
    QVERIFY(!QFile::exists(tempFile("Kalvo-Collaboration.ics")));
}

void tst_Module::entryPointsBuildOnceAndUnloadCleanly()
{
    QLibrary library(QStringLiteral(KV_SESSION_PLUGIN));
    QVERIFY2(library.load(), qPrintable(library.errorString()));
    using Entry = void (*)();
    auto initPlugin = reinterpret_cast<Entry>(library.resolve("initPlugin"));
    auto initPreferencesPlugin = reinterpret_cast<Entry>(library.resolve("initPreferencesPlugin"));
    QVERIFY(initPlugin);
    QVERIFY(initPreferencesPlugin);

    // Counted before the calls, so that pages registered by others do not matter: two calls may
    // add one page, and unloading must take exactly that one away.
    const int pagesBefore = kvPreferencesCategory::registeredCategories().size();
    initPlugin();
    initPlugin();
    initPreferencesPlugin();
    initPreferencesPlugin();

    QCOMPARE(m_host->mainWindowService()->registrations.size(), 1);
    QCOMPARE(progressDialogs(m_host->window()).size(), 1);
    QCOMPARE(kvPreferencesCategory::registeredCategories().size(), pagesBefore + 1);
    QPointer<QWidget> panel = m_host->mainWindowService()->registrations.first().widget;
    QVERIFY(panel);
    QVERIFY(panel->inherits("kvSessionModuleGUIW"));

    // The host's order on quit: its window (and so the panel) first, then the library.
    touch(tempFile("Kalvo-Collaboration.kvs"));
    // The panel's code lives in the library, so the panel has to be destroyed while the library is
    // still loaded.
    m_host.reset();
    QVERIFY(!panel);
    QVERIFY(library.unload());
    QVERIFY(!QFile::exists(tempFile("Kalvo-Collaboration.kvs")));
    QCOMPARE(kvPreferencesCategory::registeredCategories().size(), pagesBefore);
}

QTEST_MAIN(tst_Module)
#include "tst_module.moc"
