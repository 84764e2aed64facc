// kvhost: the plug-in loader, start-up and shutdown, the preferences dialog,
// the command line, scenes, and the executable itself.
#include "kvHostAbout.h"
#include "kvHostCommandLine.h"
#include "kvHostInstance.h"
#include "kvHostMainWindow.h"
#include "kvHostRuntime.h"
#include "kvPluginLoader.h"
#include "kvPreferencesDialog.h"

#include "QKVDockWidget.h"
#include "kvHost.h"
#include "kvKernelServiceFactory.h"
#include "kvLog.h"
#include "kvMainWindowService.h"
#include "kvOfflineSessionService.h"
#include "kvPreferencesCategory.h"
#include "kvPreferencesService.h"
#include "kvScene.h"
#include "kvSessionDefaults.h"
#include "kvSessionService.h"

#include "kvModalAnswerer.h"
#include "kvSceneView.h"
#include "kvTestSettingsScope.h"
#include "kvUpAxis.h"

#include <QAction>
#include <QApplication>
#include <QCborMap>
#include <QCborValue>
#include <QDialogButtonBox>
#include <QLocalSocket>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {
// The loader tests expect two libraries in this folder, one a plug-in and one not, so a further
// library added here breaks the count of two in loaderStartsPluginsAndSkipsOthers().
const QString kTestPluginDir = QStringLiteral(KV_TEST_PLUGIN_DIR);

// A page that records what the host calls on it.
class RecordingPage : public kvPreferencesCategory
{
public:
    explicit RecordingPage(const QString& name)
        : kvPreferencesCategory(name)
    {
        // The preferences dialog builds itself from the registered pages, so a page has to
        // register itself here to show up in one.
        registerCategory();
    }
    // The argument becomes part of the text, so a test can tell the defaults of a first start,
    // which keep stored values, from Restore Defaults, which overwrites them.
    void setDefault(bool overwrite) override { calls << (overwrite ? "setDefault(true)" : "setDefault(false)"); }
    void apply() override { calls << QStringLiteral("apply"); }
    void updateGUI() override { calls << QStringLiteral("updateGUI"); }
    void storeGUI() override
    {
        // The marks of an earlier store are gone before this one begins.
        calls << (isChanged(QStringLiteral("key")) ? QStringLiteral("storeGUI")
                                                   : QStringLiteral("storeGUI with stale mark"));
        // Leaves a mark for the next store to trip over: if nobody clears it in between,
        // isChanged() is false then and the call is recorded as "storeGUI with stale mark", which
        // fails the comparison in preferencesDialogDrivesPages().
        addUnchanged(QStringLiteral("key"));
    }
    QStringList calls;
};

// Finds the test plug-in's page by object name, as its class is local to the plug-in's library and
// can't be named here; its calls are read through the "calls" property for the same reason. Null
// means that the page is not registered, which the tests use as the sign that the plug-in is
// unloaded.
kvPreferencesCategory* testPluginPage()
{
    for (kvPreferencesCategory* page : kvPreferencesCategory::registeredCategories())
        if (page->objectName() == QLatin1String("testPage"))
            return page;
    return nullptr;
}

// Writes `bytes` to `name` in `dir`; the file's path, or empty when it
// could not be written.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile file(dir.filePath(name));
    // A short write counts as a failure too. The file is closed, and so flushed, when `file`
    // leaves scope, before the caller uses the path.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return file.fileName();
}

// A one-triangle OBJ: the smallest file the scene loader takes as a scene.
const QByteArray kTriangleObj("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");

// Whether a library of that file name is mapped into this process.
bool isMapped(const QString& fileName)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    // The slash ties the match to the start of a file name, so "libA.so" does not match
    // "/usr/lib/mylibA.so". The result is also false when the map can't be read, so a check that a
    // library is gone means something only after an earlier check found it.
    return QString::fromLocal8Bit(maps.readAll()).contains(QLatin1Char('/') + fileName);
}

QStringList dockNames(QMainWindow* window)
{
    QStringList names;
    for (QKVDockWidget* dock : window->findChildren<QKVDockWidget*>())
        names << dock->objectName();
    return names;
}
} // namespace

// Qt Test runs the private slots in the order of their declaration, with init() and cleanup()
// around each test and each data row; a slot ending in _data fills the table for the test of the
// same name. The tests share one process, so the current scene, the log handler, the registered
// services and pages and the environment carry over from one to the next unless they are put back.
class tst_HostApp : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void crc32MatchesReferenceValues_data();
    void crc32MatchesReferenceValues();
    void sceneFromFileNamesAndSumsIt();
    void sceneFromBadPathFailsClearly();
    void openSceneMakesItCurrent();
    void quittingAsksWhenTheWindowHasAQuestion();
    void theUpAxisGoesByFormatAndIsRememberedPerFile();

    void commandLineParses_data();
    void commandLineParses();
    void sessionConfigFileIsReadAsUtf8Text();

    void loaderStartsPluginsAndSkipsOthers();
    void loaderReportsMissingFolder();
    void runtimeDocksPanelsAndWritesFirstDefaults();
    void runtimeDeliversSessionConfig();
    void runtimeLoadsTheCollaborationModule();
    void runtimeTellsTheSessionServiceTheScene();

    void sceneRequestsAreAskedOneAtATime();
    void preferencesDialogDrivesPages();
    void preferencesDialogGivesPagesBack();

    void handOverRequests_data();
    void handOverRequests();
    void aSecondKvhostHandsItsFileToTheFirst();
    void onlyAPlainFileIsHandedOver_data();
    void onlyAPlainFileIsHandedOver();

    void windowLayoutIsRemembered();
    void aboutNamesVersionsAndLicences();

    void executableStartsAndQuits();
    void executableRefusesBadArguments();
    void executableRendersASceneAlone_data();
    void executableRendersASceneAlone();

private:
    // The settings of the running test. It is a pointer so that each test gets a fresh scope; its
    // path also serves the child processes, which are pointed at it through their environment.
    std::unique_ptr<kvTestSettingsScope> m_scope;
};

void tst_HostApp::init()
{
    // With an empty store at the start of each test, a runtime's first start really is a first
    // start, whatever the tests before it saved.
    m_scope = std::make_unique<kvTestSettingsScope>();
}

void tst_HostApp::cleanup()
{
    // A test's handler may hold a reference to a local list that is gone by now, so it is removed
    // before anything below can log. This also runs after a test that failed halfway.
    kvLog::setHandler({});
    kvCurrentScene::the().setScene(kvScene());
    // Runs the event loop while it waits, so widgets due for deferred deletion can go. A test that
    // leaves a top-level widget behind fails here instead of disturbing the next one, and the
    // settings scope stays until the widgets are gone.
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
    m_scope.reset();
}

void tst_HostApp::crc32MatchesReferenceValues_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<quint32>("crc");
    QTest::newRow("empty") << QByteArray() << quint32(0);
    QTest::newRow("check value") << QByteArray("123456789") << quint32(0xCBF43926u);
    QTest::newRow("fox") << QByteArray("The quick brown fox jumps over the lazy dog") << quint32(0x414FA339u);
    // A plain remainder of a zero byte would be 0, so this row fails if the inversion at the start
    // or the end of the sum is missing.
    QTest::newRow("zero byte") << QByteArray(1, '\0') << quint32(0xD202EF8Du);
}

void tst_HostApp::crc32MatchesReferenceValues()
{
    QFETCH(QByteArray, data);
    QFETCH(quint32, crc);
    QCOMPARE(kvScene::crc32(data), crc);
    // Summed in two pieces it is the same.
    const int half = data.size() / 2;
    // The second argument is the sum so far, from which the call goes on. "123456789" is split
    // into "1234" and "56789". The one-byte row has half = 0, so it also covers an empty first
    // piece, whose sum of 0 must be a neutral start.
    QCOMPARE(kvScene::crc32(data.mid(half), kvScene::crc32(data.left(half))), crc);
}

void tst_HostApp::sceneFromFileNamesAndSumsIt()
{
    QTemporaryDir dir;
    // Larger than one read, so that the pieces are summed in order.
    QByteArray bytes;
    // 3 MiB and 17 bytes, 3145745 in all: the odd tail makes a reader with a buffer of round size
    // end on a short piece. As 31 is odd, the bytes run through all 256 values before they repeat.
    for (int i = 0; i < (3 << 20) + 17; ++i)
        bytes.append(char(i * 31));
    const QString path = writeFile(dir, QStringLiteral("Hall B.glb"), bytes);
    QVERIFY(!path.isEmpty());

    QString error;
    const kvScene scene = kvScene::fromFile(path, &error);
    QVERIFY2(!scene.isEmpty(), qPrintable(error));
    // The name is the file name with its extension and without the folder, the space kept as it
    // is.
    QCOMPARE(scene.name(), QStringLiteral("Hall B.glb"));
    QCOMPARE(scene.checksum(), kvScene::crc32(bytes));
    QCOMPARE(scene.size(), qint64(bytes.size()));
}

void tst_HostApp::sceneFromBadPathFailsClearly()
{
    QTemporaryDir dir;
    QString error;
    QVERIFY(kvScene::fromFile(dir.filePath(QStringLiteral("missing.glb")), &error).isEmpty());
    QVERIFY(error.contains(QLatin1String("missing.glb")));
    // Cleared so that the next check can't pass on the message of the first failure.
    error.clear();
    // A folder does exist, so a check for existence alone would let it through; it has to come
    // back as an empty scene with an error all the same.
    QVERIFY(kvScene::fromFile(dir.path(), &error).isEmpty());
    QVERIFY(!error.isEmpty());
}

void tst_HostApp::openSceneMakesItCurrent()
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("scene.obj"), kTriangleObj);
    QVERIFY(!path.isEmpty());

    kvHostMainWindow window;
    QSignalSpy changed(&kvCurrentScene::the(), &kvCurrentScene::sceneChanged);
    QSignalSpy finished(&window, &kvHostMainWindow::sceneLoadFinished);
    window.openScene(path, false);
    // openScene() only starts the load and returns; the outcome comes later as
    // sceneLoadFinished(), with success first and the error text second.
    QVERIFY(window.isLoadingScene());
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY2(finished.first().at(0).toBool(), qPrintable(finished.first().at(1).toString()));
    // One load announces the scene once; listeners would otherwise do their work twice.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(kvCurrentScene::the().scene().name(), QStringLiteral("scene.obj"));
    QCOMPARE(kvCurrentScene::the().scene().checksum(), kvScene::crc32(kTriangleObj));
    QVERIFY(window.windowTitle().contains(QLatin1String("scene.obj")));
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Scene \"scene.obj\" loaded: 1 triangles."));

    // A failed load keeps the scene that was loaded, and says why in a box.
    kvModalAnswerer answerer;
    // Queued before the load starts, because the box is modal: without an answer waiting, its
    // event loop would hold up the test.
    answerer.enqueue(kvModalAnswerer::clickStandardButton(QMessageBox::Ok));
    window.openScene(dir.filePath(QStringLiteral("gone.obj")));
    // The signal and the closing of the box are waited for separately, so the test does not depend
    // on which of them comes first.
    QTRY_COMPARE(finished.count(), 2);
    QTRY_COMPARE(answerer.pending(), 0);
    QVERIFY(!finished.last().at(0).toBool());
    QVERIFY(finished.last().at(1).toString().contains(QLatin1String("gone.obj")));
    QCOMPARE(kvCurrentScene::the().scene().name(), QStringLiteral("scene.obj"));
    // Still the one change from the first load: a failed load leaves the current scene alone and
    // does not announce it again.
    QCOMPARE(changed.count(), 1);

    // One that someone sent says whom it came from.
    window.openScene(path, false, QStringLiteral("Bob"));
    QTRY_COMPARE(finished.count(), 3);
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Scene \"scene.obj\" from Bob loaded: 1 triangles."));
}

void tst_HostApp::quittingAsksWhenTheWindowHasAQuestion()
{
    kvHostMainWindow window;
    QString question;
    // The callback reads the variable at each attempt to close, so the test changes the question
    // by assigning to it. An empty text means that there is nothing to ask.
    window.setCloseQuestion([&question] { return question; });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QAction* quit = window.findChild<QAction*>(QStringLiteral("quitAction"));
    QVERIFY(quit);
    QCOMPARE(quit->shortcut(), QKeySequence(QKeySequence::Quit));

    // Cancel keeps the window, and so the session, open.
    question = QStringLiteral("Leave the session?");
    QStringList asked;
    kvModalAnswerer answerer;
    // The text is noted before the click, since the click ends the box. Cancel is clicked even if
    // the dialog is of another type, and `asked` then stays empty and fails the comparison.
    answerer.enqueue([&asked](QWidget* dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog))
            asked << box->text();
        kvModalAnswerer::clickStandardButton(QMessageBox::Cancel)(dialog);
    });
    // Returns only once the box is answered, as the box runs its own event loop inside this call;
    // the results can be read right after it.
    quit->trigger();
    QCOMPARE(asked, QStringList{question});
    QVERIFY(window.isVisible());

    // OK closes it.
    answerer.enqueue(kvModalAnswerer::clickStandardButton(QMessageBox::Ok));
    // close() returns true only when the window accepted the close event, so this also shows that
    // OK let it through.
    QVERIFY(window.close());
    QCOMPARE(answerer.pending(), 0);
    QVERIFY(!window.isVisible());

    // Without a question nothing is asked.
    question.clear();
    window.show();
    QVERIFY(window.close());
    // Two answers, the Cancel and the OK: the third close added none.
    QCOMPARE(answerer.answered().size(), 2);
    // Closing the window quits the application, which would end every
    // modal loop of the tests that follow at once: an event loop of the
    // application's own takes that quit and ends.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
}

void tst_HostApp::theUpAxisGoesByFormatAndIsRememberedPerFile()
{
    QTemporaryDir dir;
    // The triangle's corners are (0,0,0), (10,0,0) and (0,0,50), so it measures 10 in x, 0 in y
    // and 50 in z. The height in the view therefore tells which axis was taken as up: 50 for Z, 0
    // for Y.
    const QByteArray stl("solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 10 0 0\nvertex 0 0 50\n"
                         "endloop\nendfacet\nendsolid t\n");
    const QString part = writeFile(dir, QStringLiteral("part.stl"), stl);
    const QString other = writeFile(dir, QStringLiteral("other.stl"), stl);
    const QString obj = writeFile(dir, QStringLiteral("scene.obj"), kTriangleObj);
    QVERIFY(!part.isEmpty() && !other.isEmpty() && !obj.isEmpty());
    kvHostMainWindow window;
    QSignalSpy finished(&window, &kvHostMainWindow::sceneLoadFinished);
    // Opens a file and waits up to 30 seconds for its outcome. The count is taken before the load,
    // so the result of an earlier one is not mistaken for this one's; a timeout and a failed load
    // both give false.
    auto open = [&](const QString& path) {
        const int before = finished.count();
        window.openScene(path, false);
        return QTest::qWaitFor([&] { return finished.count() > before; }, 30000) && finished.last().at(0).toBool();
    };
    auto* yUp = window.findChild<QAction*>(QStringLiteral("yUpAction"));
    auto* zUp = window.findChild<QAction*>(QStringLiteral("zUpAction"));
    QVERIFY(yUp && zUp);

    // An STL stands on its Z axis: 50 high in the view.
    QVERIFY(open(part));
    QCOMPARE(window.sceneView()->upAxis(), kvUpAxis::Axis::Z);
    QVERIFY(zUp->isChecked());
    // The bounds are those of the model as turned for the view, where y is the height, so the
    // file's 50 in z appears here.
    QCOMPARE(window.sceneView()->model()->bounds.size().y(), 50.0f);
    // The user says it is Y-up after all: shown so, and kept for this file only.
    yUp->trigger();
    QCOMPARE(window.sceneView()->upAxis(), kvUpAxis::Axis::Y);
    // The change of axis turns the loaded model in place, without a new load: the corners all have
    // y = 0 in the file, so the height falls to 0.
    QCOMPARE(window.sceneView()->model()->bounds.size().y(), 0.0f);
    QVERIFY(open(obj));
    QCOMPARE(window.sceneView()->upAxis(), kvUpAxis::Axis::Y);
    // The same bytes as part.stl under another name. It still opens Z-up, so the choice is kept
    // per file and not per content or format.
    QVERIFY(open(other));
    QCOMPARE(window.sceneView()->upAxis(), kvUpAxis::Axis::Z);
    // Two other files were opened in between, so the axis comes from what was remembered for this
    // file and not from the view's last state.
    QVERIFY(open(part));
    QCOMPARE(window.sceneView()->upAxis(), kvUpAxis::Axis::Y);
    QVERIFY(yUp->isChecked());
}

// In rows with ok = false the remaining columns are placeholders: the test returns before it reads
// them.
void tst_HostApp::commandLineParses_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("quit");
    QTest::addColumn<bool>("noProgress");
    QTest::addColumn<QString>("pluginDir");
    QTest::addColumn<QString>("sessionFile");
    QTest::addColumn<QString>("sceneFile");
    QTest::newRow("nothing") << QStringList() << true << false << false << QString() << QString() << QString();
    QTest::newRow("test flags") << QStringList{"--quit-after-start", "--no-progress-dialog"} << true << true << true
                                << QString() << QString() << QString();
    QTest::newRow("plug-in folder") << QStringList{"--plugin-dir", "/opt/p"} << true << false << false << "/opt/p"
                                    << QString() << QString();
    // The ending decides where a file argument goes: .kvs, in upper or lower case, makes it the
    // session file, while hall.glb below goes to sceneFile.
    QTest::newRow("session file") << QStringList{"meeting.KVS"} << true << false << false << QString() << "meeting.KVS"
                                  << QString();
    QTest::newRow("scene file") << QStringList{"hall.glb"} << true << false << false << QString() << QString()
                                << "hall.glb";
    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << false << false << false << QString() << QString()
                                    << QString();
    // At most one file is taken, so the second one is an error and not silently dropped.
    QTest::newRow("two files") << QStringList{"a.kvs", "b.kvs"} << false << false << false << QString() << QString()
                               << QString();
    QTest::newRow("folder missing") << QStringList{"--plugin-dir"} << false << false << false << QString() << QString()
                                    << QString();
}

void tst_HostApp::commandLineParses()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, ok);
    // parse() takes the list as QCoreApplication::arguments() gives it, with the program name
    // first.
    arguments.prepend(QStringLiteral("kvhost"));
    kvHostCommandLine options;
    QString error;
    QCOMPARE(options.parse(arguments, &error), ok);
    // The error text is set exactly when parsing fails; a message on success would be as wrong as
    // a failure without one.
    QCOMPARE(error.isEmpty(), ok);
    if (!ok)
        return;
    // QTEST compares with the column of that name in the current row, so these columns need no
    // QFETCH.
    QTEST(options.quitAfterStart, "quit");
    QTEST(options.noProgressDialog, "noProgress");
    QTEST(options.pluginDirectory, "pluginDir");
    QTEST(options.sessionConfigFile, "sessionFile");
    QTEST(options.sceneFile, "sceneFile");
}

void tst_HostApp::sessionConfigFileIsReadAsUtf8Text()
{
    QTemporaryDir dir;
    // The bytes C3 A9 are one "é" in UTF-8. A hex escape in C++ runs on while hex digits follow;
    // here the colon ends it.
    const QByteArray good = "<kalvo_collaboration version=\"1\" link=\"h\xc3\xa9:1/s\"/>";
    QString text;
    QString error;
    QVERIFY(kvHostCommandLine::readSessionConfig(writeFile(dir, QStringLiteral("good.kvs"), good), &text, &error));
    QCOMPARE(text, QString::fromUtf8(good));

    // A lone E9 is "é" in Latin-1. In UTF-8 it opens a sequence of three bytes, and the quote
    // after it can't continue one, so the file is refused instead of being read with replacement
    // characters.
    QVERIFY(!kvHostCommandLine::readSessionConfig(writeFile(dir, QStringLiteral("latin1.kvs"), "link=\"h\xe9\""), &text,
                                                  &error));
    QVERIFY(!error.isEmpty());
    error.clear();
    // What the Collaboration panel reads from a .kvs, kvhost reads too: up to
    // the same size, and not a byte more.
    const QByteArray padded = good + QByteArray(int(kvSessionDefaults::MaxSessionConfigSize) - good.size(), ' ');
    QVERIFY2(kvHostCommandLine::readSessionConfig(writeFile(dir, QStringLiteral("padded.kvs"), padded), &text, &error),
             qPrintable(error));
    // The trailing spaces come back too: the text is handed on as it was read, untrimmed.
    QCOMPARE(text, QString::fromUtf8(padded));
    QVERIFY(
        !kvHostCommandLine::readSessionConfig(writeFile(dir, QStringLiteral("huge.kvs"), padded + ' '), &text, &error));
    QVERIFY(!error.isEmpty());
    error.clear();
    QVERIFY(!kvHostCommandLine::readSessionConfig(dir.filePath("none.kvs"), &text, &error));
    QVERIFY(!error.isEmpty());
}

void tst_HostApp::loaderStartsPluginsAndSkipsOthers()
{
    QMainWindow window;
    // Has to come before the load: the test plug-in asks for the main window service in
    // initPlugin() and uses it without a null check.
    kvHost::registerDefaultServices(&window);
    kvPluginLoader loader;
    const QList<kvPluginLoader::Result> results = loader.loadDirectory(kTestPluginDir);

    // One result per library in the folder, the refused one included, so that the host can report
    // it.
    QCOMPARE(results.size(), 2);
    QStringList loaded;
    QStringList skipped;
    for (const kvPluginLoader::Result& result : results) {
        if (result.loaded)
            loaded << QFileInfo(result.path).fileName();
        else
            skipped << result.error;
    }
    QCOMPARE(loaded, QStringList{QStringLiteral("libkvTestPlugin.so")});
    QCOMPARE(skipped.size(), 1);
    // The message has to name both the library and the entry point that was not found, as it is
    // all that the user gets to see.
    QVERIFY2(skipped.first().contains(QLatin1String("libkvTestNotAPlugin.so"))
                 && skipped.first().contains(QLatin1String("initPlugin")),
             qPrintable(skipped.first()));
    QCOMPARE(loader.loadedPlugins().size(), 1);

    // Both entry points ran: the panel is docked and the page registered.
    QCOMPARE(dockNames(&window), QStringList{QStringLiteral("TestModule")});
    QVERIFY(testPluginPage());

    // A second load of the same library is refused, not run twice.
    const kvPluginLoader::Result again = loader.load(kTestPluginDir + QStringLiteral("/libkvTestPlugin.so"));
    QVERIFY(!again.loaded);
    QCOMPARE(dockNames(&window).size(), 1);

    // The panel goes before the library; the page goes with the library.
    qDeleteAll(window.findChildren<QKVDockWidget*>());
    // The test page is a static object of the library, so unloading the library destroys it, and
    // with that it leaves the list of registered pages. If it is still found afterwards, the
    // library was not really unloaded.
    loader.unloadAll();
    QVERIFY(!testPluginPage());
    QVERIFY(loader.loadedPlugins().isEmpty());
    // The services were given a pointer to the local window, so they are taken out before it
    // leaves scope.
    kvHost::unregisterDefaultServices();
}

void tst_HostApp::loaderReportsMissingFolder()
{
    kvPluginLoader loader;
    const QList<kvPluginLoader::Result> results = loader.loadDirectory(QStringLiteral("/nonexistent/plugins"));
    // A missing folder gives one failed result that names it, not an empty list, which would look
    // the same as a folder without plug-ins.
    QCOMPARE(results.size(), 1);
    QVERIFY(!results.first().loaded);
    QVERIFY(results.first().error.contains(QLatin1String("/nonexistent/plugins")));
}

void tst_HostApp::runtimeDocksPanelsAndWritesFirstDefaults()
{
    kvHostCommandLine options;
    options.pluginDirectory = kTestPluginDir;
    options.noProgressDialog = true;
    QStringList logged;
    kvLog::setHandler([&logged](const QString& line) { logged << line; });
    {
        // The block ends this runtime before the second one starts, as both use the same
        // process-wide services and pages.
        kvHostRuntime runtime(options);
        runtime.start();
        QVERIFY(runtime.isFirstStart());
        QVERIFY(runtime.window()->isVisible());
        QCOMPARE(dockNames(runtime.window()), QStringList{QStringLiteral("TestModule")});
        // The View menu ends with the dock's toggle, after the view's own
        // commands, and it works.
        const QList<QAction*> actions = runtime.window()->viewMenu()->actions();
        auto* dock = runtime.window()->findChild<QKVDockWidget*>();
        QCOMPARE(actions.last(), dock->toggleViewAction());
        // The menu shows the title given as "Test Module" at registration, while dockNames() above
        // sees the dock's identifier, "TestModule".
        QCOMPARE(actions.last()->text(), QStringLiteral("Test Module"));
        QVERIFY(runtime.window()->findChild<QAction*>(QStringLiteral("fitSceneAction")));
        actions.last()->trigger();
        QVERIFY(!dock->isVisible());
        actions.last()->trigger();
        QVERIFY(dock->isVisible());

        kvPreferencesCategory* page = testPluginPage();
        QVERIFY(page);
        // On a first start the page is asked just for its defaults, with false so that a value
        // already stored stays; the dialog's calls, such as updateGUI, don't occur.
        QCOMPARE(page->property("calls").toStringList(), QStringList{QStringLiteral("setDefault(false)")});
        // The test page only records its calls and stores nothing, so the test writes a value of
        // its own; the second start below needs a store that is not empty.
        QVERIFY(kvKernelServiceFactory::the().getService<kvPreferencesService>()->setString(
            QStringLiteral("stored"), QStringLiteral("yes"), true));
        // The library without entry points was reported.
        QVERIFY(logged.join(QLatin1Char('\n')).contains(QLatin1String("libkvTestNotAPlugin.so")));

        // Shutdown takes down the window, the plug-ins and the services while the runtime object
        // itself still exists, which is why they can be checked here.
        runtime.shutdown();
        QVERIFY(!runtime.window());
        QVERIFY(!testPluginPage());
        QVERIFY(!kvKernelServiceFactory::the().registeredService<kvSessionService>());
    }
    // The store is no longer empty: the next start is not a first start.
    kvHostRuntime second(options);
    second.start();
    QVERIFY(!second.isFirstStart());
    // The plug-in was loaded anew, so its page starts with an empty record. That it stays empty
    // shows that a later start does not write defaults again.
    QVERIFY(testPluginPage()->property("calls").toStringList().isEmpty());
}

void tst_HostApp::runtimeDeliversSessionConfig()
{
    QTemporaryDir dir;
    const QString config = QStringLiteral("<kalvo_collaboration version=\"1\" link=\"h:1/s\"/>");
    const QString path = writeFile(dir, QStringLiteral("meeting.kvs"), config.toUtf8());
    QVERIFY(!path.isEmpty());

    kvHostCommandLine options;
    // This folder holds just the .kvs file, so the runtime starts without a plug-in and the test
    // covers the host alone.
    options.pluginDirectory = dir.path();
    options.sessionConfigFile = path;
    kvHostRuntime runtime(options);
    runtime.start();
    auto* session = kvKernelServiceFactory::the().getService<kvSessionService>();
    QVERIFY(session);
    // The spy is attached after start() and must still see the signal: the text is delivered from
    // the event loop, so that receivers set up during the start are connected by then.
    QSignalSpy received(session, &kvSessionService::receivedSessionConfig);
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toString(), config);
}

void tst_HostApp::runtimeLoadsTheCollaborationModule()
{
    kvHostCommandLine options;
    options.pluginDirectory = QStringLiteral(KV_BUILD_PLUGIN_DIR);
    options.noProgressDialog = true;
    kvHostRuntime runtime(options);
    runtime.start();
    // Without this check an empty list would pass the loop below, which then tests nothing.
    QVERIFY2(!runtime.pluginResults().isEmpty(), "no plug-in in " KV_BUILD_PLUGIN_DIR);
    for (const kvPluginLoader::Result& result : runtime.pluginResults())
        QVERIFY2(result.loaded, qPrintable(result.error));
    auto* dock =
        qobject_cast<QKVDockWidget*>(kvKernelServiceFactory::the().getService<kvMainWindowService>()->getModuleDock(
            QStringLiteral("Collaboration")));
    QVERIFY(dock);
    QVERIFY(dock->widget());
    QVERIFY(dock->isVisible());
    // Shows that the library can be found in the process map at all; only with this does the
    // opposite check after shutdown prove that it was unloaded.
    QVERIFY(isMapped(QStringLiteral("libkvSessionModule.so")));

    // Edit > Preferences... shows the module's page; OK stores it and gives it back.
    auto* preferences = runtime.window()->findChild<QAction*>(QStringLiteral("preferencesAction"));
    QVERIFY(preferences);
    kvModalAnswerer answerer;
    QStringList listed;
    // Runs while the dialog is open inside trigger() below. The page names are collected before OK
    // is clicked, as the dialog has to give its pages back when it goes.
    answerer.enqueue([&listed](QWidget* dialog) {
        auto* prefs = qobject_cast<kvPreferencesDialog*>(dialog);
        QVERIFY(prefs);
        for (kvPreferencesCategory* page : prefs->pages())
            listed << page->name();
        prefs->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    preferences->trigger();
    QCOMPARE(answerer.pending(), 0);
    QVERIFY2(listed.contains(QStringLiteral("Collaboration")), qPrintable(listed.join(QLatin1Char(','))));
    // A page left as a child of the dialog would be deleted along with it, although it belongs to
    // its plug-in.
    for (kvPreferencesCategory* page : kvPreferencesCategory::registeredCategories())
        QVERIFY(!page->parent());

    runtime.shutdown();
    // Really unloaded while the application object exists: its statics are
    // widgets that must not outlive it.
    QVERIFY(!isMapped(QStringLiteral("libkvSessionModule.so")));
}

void tst_HostApp::runtimeTellsTheSessionServiceTheScene()
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("hall.obj"), kTriangleObj);
    QVERIFY(!path.isEmpty());

    kvHostCommandLine options;
    options.pluginDirectory = dir.path();
    kvHostRuntime runtime(options);
    runtime.start();
    auto* session = kvKernelServiceFactory::the().getService<kvSessionService>();
    QVERIFY(session);
    // The networked service, not the never-connected fallback.
    QVERIFY(!qobject_cast<kvOfflineSessionService*>(session));
    QSignalSpy finished(runtime.window(), &kvHostMainWindow::sceneLoadFinished);
    runtime.window()->openScene(path, false);
    QTRY_COMPARE(finished.count(), 1);
    // Checked without waiting: by the time the load is reported as finished, the local user
    // already carries the scene's name and checksum.
    QCOMPARE(session->getLocalUser().getProjectName(), QStringLiteral("hall.obj"));
    QCOMPARE(session->getLocalUser().getProjectCRC(), kvScene::crc32(kTriangleObj));

    runtime.shutdown();
    QVERIFY(!kvKernelServiceFactory::the().registeredService<kvSessionService>());
}

void tst_HostApp::sceneRequestsAreAskedOneAtATime()
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("shared.obj"), kTriangleObj);
    QVERIFY(!path.isEmpty());
    kvHostCommandLine options;
    options.pluginDirectory = dir.path();
    kvHostRuntime runtime(options);
    runtime.start();
    kvSessionService* session = kvKernelServiceFactory::the().getService<kvSessionService>();
    QVERIFY(session);
    // Calls the method by name, as if a scene had come in from the user Ann. In the same thread
    // this is a direct call, so a box that it opens is answered before it returns. The result is
    // false when no method fits the name and the argument types, so the callers check it.
    auto request = [session, &path] {
        return QMetaObject::invokeMethod(session, "networkSceneReceived", Q_ARG(QString, path),
                                         Q_ARG(QString, QStringLiteral("Ann")));
    };

    kvModalAnswerer answerer;
    bool stacked = false;
    answerer.enqueue([&](QWidget* box) {
        // A second box would open inside the next call; this timer, unlike
        // the answerer's, still fires in its loop and closes it.
        QTimer::singleShot(0, box, [box, &stacked] {
            QWidget* active = QApplication::activeModalWidget();
            if (active && active != box) {
                stacked = true;
                static_cast<QDialog*>(active)->reject();
            }
        });
        // The second request arrives while the first box is still open; it must return without a
        // box of its own. The first box is answered only after that.
        QVERIFY(request());
        kvModalAnswerer::clickStandardButton(QMessageBox::Yes)(box);
    });
    QVERIFY(request());
    QCOMPARE(answerer.pending(), 0);
    QVERIFY(!stacked);
    // The Yes starts a load in the background, so the name is waited for. It also shows that the
    // request in between did not upset the first one.
    QTRY_COMPARE(kvCurrentScene::the().scene().name(), QStringLiteral("shared.obj"));

    // Once answered, the next request is asked again.
    answerer.enqueue(kvModalAnswerer::clickStandardButton(QMessageBox::No));
    QVERIFY(request());
    // Nothing pending means that the box did appear and took the No, so the block on further
    // requests was lifted after the first answer.
    QCOMPARE(answerer.pending(), 0);
    runtime.shutdown();
}

void tst_HostApp::preferencesDialogDrivesPages()
{
    // Both pages are on the stack and declared outside the dialog's block, so they outlive the
    // dialog. The dialog takes them in as child widgets and has to release them before it is
    // destroyed, or it would delete objects that were not made with new.
    RecordingPage first(QStringLiteral("First"));
    RecordingPage second(QStringLiteral("Second"));
    {
        kvPreferencesDialog dialog;
        // Exactly these two: a page left registered by an earlier test would show up here.
        QCOMPARE(dialog.pages().size(), 2);
        QCOMPARE(first.calls, QStringList{QStringLiteral("updateGUI")});
        QCOMPARE(second.calls, QStringList{QStringLiteral("updateGUI")});
        first.calls.clear();
        second.calls.clear();

        auto* buttons = dialog.findChild<QDialogButtonBox*>();
        QVERIFY(buttons);
        buttons->button(QDialogButtonBox::Apply)->click();
        // The second click is the one that can find stale marks: the first store left one on "key"
        // in each page, and it has to be cleared before the next.
        buttons->button(QDialogButtonBox::Apply)->click();
        // Each page stores its widgets first and is then told to apply, as apply works from the
        // stored values.
        const QStringList applied{QStringLiteral("storeGUI"), QStringLiteral("apply"), QStringLiteral("storeGUI"),
                                  QStringLiteral("apply")};
        QCOMPARE(first.calls, applied);
        QCOMPARE(second.calls, applied);
        first.calls.clear();
        second.calls.clear();

        // Restore Defaults works on the page shown.
        dialog.setCurrentPage(1);
        buttons->button(QDialogButtonBox::RestoreDefaults)->click();
        QVERIFY(first.calls.isEmpty());
        // and what follows the stored values learns of the defaults at once.
        QCOMPARE(
            second.calls,
            (QStringList{QStringLiteral("setDefault(true)"), QStringLiteral("updateGUI"), QStringLiteral("apply")}));
        second.calls.clear();

        dialog.show();
        buttons->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(first.calls, (QStringList{QStringLiteral("storeGUI"), QStringLiteral("apply")}));
        first.calls.clear();

        // OK closed the dialog, so it is shown again. Cancel then leaves the page's record empty:
        // nothing is stored or applied.
        dialog.show();
        buttons->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(first.calls.isEmpty());
    }
    // The pages outlive the dialog, without a parent.
    QVERIFY(!first.parent());
    QVERIFY(!second.parent());
}

void tst_HostApp::preferencesDialogGivesPagesBack()
{
    // A QPointer turns null when its object is deleted, so the test can see whether the dialog
    // deleted the page or gave it back.
    QPointer<RecordingPage> page = new RecordingPage(QStringLiteral("Owned by a plug-in"));
    QWidget window;
    {
        kvPreferencesDialog dialog(&window);
        QCOMPARE(page->parentWidget()->window(), &dialog);
    }
    QVERIFY(page);
    QVERIFY(!page->parent());
    // A widget without a parent is a window of its own, so a page that was released but left
    // visible would pop up on the screen.
    QVERIFY(!page->isVisible());
    // A page that goes away drops out of the next dialog.
    delete page.data();
    kvPreferencesDialog empty(&window);
    QVERIFY(empty.pages().isEmpty());
}

void tst_HostApp::handOverRequests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("accepted");
    // The test's own source file serves as a path that is absolute and exists.
    const QString file = QFINDTESTDATA("tst_hostapp.cpp");
    QTest::newRow("an existing file") << kvHostInstance::encodeRequest(file) << true;
    // The receiver may run in another working folder, where a relative name would mean another
    // file. encodeRequest() passes the name on as given; it is decodeRequest() that refuses it.
    QTest::newRow("a relative path") << kvHostInstance::encodeRequest(QStringLiteral("tst_hostapp.cpp")) << false;
    QTest::newRow("a missing file") << kvHostInstance::encodeRequest(file + QStringLiteral(".gone")) << false;
    QTest::newRow("a folder") << kvHostInstance::encodeRequest(QFileInfo(file).absolutePath()) << false;
    // C file functions stop at the NUL, so the system would open the existing file although the
    // text names something else.
    QTest::newRow("a NUL in the path") << kvHostInstance::encodeRequest(file + QChar(0) + QStringLiteral("x")) << false;
    QTest::newRow("not CBOR") << QByteArray("open /etc/passwd") << false;
    QTest::newRow("bytes after the request") << kvHostInstance::encodeRequest(file) + "x" << false;
    // Well-formed, with a valid "open" entry: the further key alone has to cause the refusal, so a
    // request can carry a path and nothing more.
    QCborMap extra;
    extra.insert(QStringLiteral("open"), file);
    extra.insert(QStringLiteral("run"), QStringLiteral("rm -rf /"));
    QTest::newRow("another key too") << QCborValue(extra).toCbor() << false;
    QCborMap number;
    number.insert(QStringLiteral("open"), 7);
    QTest::newRow("a path that is no text") << QCborValue(number).toCbor() << false;
    QTest::newRow("empty") << QByteArray() << false;
    // The slash and MaxRequestSize letters make the path alone one byte longer than the limit,
    // before the CBOR around it is counted.
    QTest::newRow("over-long") << kvHostInstance::encodeRequest(QLatin1Char('/')
                                                                + QString(kvHostInstance::MaxRequestSize, 'a'))
                               << false;
}

void tst_HostApp::handOverRequests()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, accepted);
    QString error;
    const QString path = kvHostInstance::decodeRequest(request, &error);
    // Path and error go together: an accepted request gives a path and no error, a refused one an
    // error and an empty path.
    QCOMPARE(!path.isEmpty(), accepted);
    QCOMPARE(error.isEmpty(), accepted);
}

void tst_HostApp::aSecondKvhostHandsItsFileToTheFirst()
{
    // A runtime folder of this test's own, so that no other kvhost answers.
    QTemporaryDir runtimeDir;
    QVERIFY(runtimeDir.isValid());
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    // Set before the runtime starts, as the socket that it listens on is placed by this variable.
    qputenv("XDG_RUNTIME_DIR", runtimeDir.path().toLocal8Bit());
    // Runs on every way out, a failed check included. It is declared before the runtime and so
    // acts after the runtime is destroyed, which keeps the test's folder in force as long as the
    // host listens.
    auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", savedRuntime); });
    QTemporaryDir dir;
    const QString scene = writeFile(dir, QStringLiteral("handed.obj"), kTriangleObj);

    kvHostCommandLine options;
    options.pluginDirectory = dir.path();
    kvHostRuntime runtime(options);
    runtime.start();
    QVERIFY(runtime.instance() && runtime.instance()->isListening());

    // A rogue peer is refused and does not stop the next one.
    QLocalSocket rogue;
    rogue.connectToServer(kvHostInstance::socketName());
    QVERIFY(rogue.waitForConnected(3000));
    // The byte FF is a break code in CBOR and can't begin a value, so these 64 bytes can't be read
    // as a request.
    rogue.write(QByteArray(64, '\xff'));
    // The listener lives in this same process, so the wait has to run the event loop for it to
    // read the bytes and hang up.
    QTRY_COMPARE(rogue.state(), QLocalSocket::UnconnectedState);

    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_scope->path() + QStringLiteral("/config"));
    second.setProcessEnvironment(environment);
    // A relative name, as a file manager may give it, from the file's folder.
    second.setWorkingDirectory(dir.path());
    second.start(QStringLiteral(KV_KVHOST), {QStringLiteral("handed.obj")});
    // This process answers the hand-over: keep its events flowing.
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 30000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    // Handing the file over is a successful run for the second process, though it opened no window
    // for it.
    QCOMPARE(second.exitCode(), 0);
    QTRY_COMPARE(kvCurrentScene::the().scene().path(), QFileInfo(scene).absoluteFilePath());
    runtime.shutdown();
}

void tst_HostApp::onlyAPlainFileIsHandedOver_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("handsOver");
    QTest::newRow("a scene") << QStringList{"part.glb"} << true;
    QTest::newRow("a session file") << QStringList{"invite.kvs"} << true;
    QTest::newRow("nothing") << QStringList{} << false;
    // From here on the file comes with an option that concerns the starting process itself. A
    // request carries nothing but a path, so the option would be lost on the way, and the file
    // stays with the new process.
    QTest::newRow("--new-instance") << QStringList{"--new-instance", "part.glb"} << false;
    QTest::newRow("with --join") << QStringList{"--join", "10.0.0.1:7470/s", "part.glb"} << false;
    QTest::newRow("with --serve") << QStringList{"--serve", "part.glb"} << false;
    QTest::newRow("with a plug-in folder") << QStringList{"--plugin-dir", "/opt/p", "part.glb"} << false;
}

void tst_HostApp::onlyAPlainFileIsHandedOver()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, handsOver);
    arguments.prepend(QStringLiteral("kvhost"));
    kvHostCommandLine options;
    QString error;
    // Each row has to parse, so a false from handsFileOver() below is a decision and not the
    // effect of refused arguments.
    QVERIFY2(options.parse(arguments, &error), qPrintable(error));
    QCOMPARE(options.handsFileOver(), handsOver);
}

void tst_HostApp::windowLayoutIsRemembered()
{
    kvHostCommandLine options;
    options.pluginDirectory = kTestPluginDir;
    options.newInstance = true;
    QSize size;
    {
        kvHostRuntime runtime(options);
        runtime.start();
        kvHostMainWindow* window = runtime.window();
        auto* dock = window->findChild<QKVDockWidget*>();
        QVERIFY(dock);
        // Moves the dock to a chosen side, so that its place after the restart can be compared
        // with a known one.
        window->addDockWidget(Qt::LeftDockWidgetArea, dock);
        window->resize(900, 640);
        // Read back instead of assuming 900 by 640, since the window's minimum size may enlarge
        // it. It has to happen before shutdown(), which takes the window away.
        size = window->size();
        runtime.shutdown();
    }
    kvHostRuntime again(options);
    again.start();
    auto* dock = again.window()->findChild<QKVDockWidget*>();
    QVERIFY(dock);
    // The second runtime builds a new window and a new dock, so the side and the size can only
    // come from what the first one saved.
    QCOMPARE(again.window()->dockWidgetArea(dock), Qt::LeftDockWidgetArea);
    QCOMPARE(again.window()->size(), size);
    again.shutdown();
}

void tst_HostApp::aboutNamesVersionsAndLicences()
{
    // An invented number, so the text has to take the version from the application object and
    // can't pass with a built-in one.
    QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7"));
    const QString text = kvHostAbout::text();
    for (const QString& part :
         {QStringLiteral("kvhost 9.8.7"), QStringLiteral("Qt ") + QLatin1String(qVersion()), QStringLiteral("Assimp "),
          QStringLiteral("OpenSSL "), QStringLiteral("LGPL"), QStringLiteral("BSD"), QStringLiteral("Apache")})
        QVERIFY2(text.contains(part), qPrintable(part + QStringLiteral(" not in ") + text));
}

void tst_HostApp::executableStartsAndQuits()
{
    QProcess host;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The child process does not share this process's settings scope, so its folders are directed
    // there; it then neither reads nor changes the user's own settings.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_scope->path() + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_scope->path() + QStringLiteral("/data"));
    host.setProcessEnvironment(environment);

    // With its own plug-in folder, found relative to the executable.
    host.start(QStringLiteral(KV_KVHOST),
               {QStringLiteral("--quit-after-start"), QStringLiteral("--no-progress-dialog")});
    QVERIFY(host.waitForFinished(60000));
    QByteArray errors = host.readAllStandardError();
    // Checked first, because an exit code means something only after a normal exit and not after a
    // crash.
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QVERIFY2(host.exitCode() == 0, errors.constData());
    QVERIFY2(errors.contains("libkvSessionModule.so"), errors.constData());

    // With a chosen folder holding a library that is no plug-in.
    host.start(QStringLiteral(KV_KVHOST),
               {QStringLiteral("--quit-after-start"), QStringLiteral("--plugin-dir"), kTestPluginDir});
    QVERIFY(host.waitForFinished(60000));
    errors = host.readAllStandardError();
    // A library that is no plug-in is reported on the error output but does not make the start
    // fail.
    QVERIFY2(host.exitCode() == 0, errors.constData());
    QVERIFY2(errors.contains("libkvTestNotAPlugin.so"), errors.constData());
    QVERIFY2(errors.contains("libkvTestPlugin.so"), errors.constData());
}

void tst_HostApp::executableRefusesBadArguments()
{
    QProcess host;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    host.setProcessEnvironment(environment);
    host.start(QStringLiteral(KV_KVHOST), {QStringLiteral("--no-such-option")});
    QVERIFY(host.waitForFinished(60000));
    // Wrong arguments end with 2, apart from the 1 that executableRendersASceneAlone() expects for
    // a scene that can't be loaded.
    QCOMPARE(host.exitCode(), 2);
    QVERIFY(host.readAllStandardError().contains("no-such-option"));
}

void tst_HostApp::executableRendersASceneAlone_data()
{
    QTest::addColumn<QString>("scene");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");
    QTest::newRow("a scene") << QStringLiteral(KV_DATA_DIR "/assembly.gltf") << 0 << "Screenshot of the main window";
    // A bare name is looked up in the child's working folder, which is the temporary one where the
    // test writes damaged.ply; missing.glb is never written.
    QTest::newRow("a damaged scene") << QStringLiteral("damaged.ply") << 1 << "damaged.ply";
    QTest::newRow("no scene") << QStringLiteral("missing.glb") << 1 << "does not exist";
}

void tst_HostApp::executableRendersASceneAlone()
{
    QFETCH(QString, scene);
    QFETCH(int, status);
    QFETCH(QString, said);
    QTemporaryDir dir;
    // A binary PLY whose faces name vertices it does not have.
    QFile damaged(dir.filePath(QStringLiteral("damaged.ply")));
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    damaged.write("ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                  "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n");
    // Three vertices of three 4-byte floats each: 3 * 3 * 4 = 36 bytes, all at the origin.
    damaged.write(QByteArray(36, '\0'));
    // One byte for the count of 3, then three little-endian 4-byte indices: 0x7FFFFFFF, 1 and 2.
    // The valid ones are 0 to 2, so the first, 2147483647, points far outside. The length of 13 is
    // given because the data holds zero bytes, at which a plain C string would end.
    damaged.write(QByteArray("\x03\xff\xff\xff\x7f\x01\x00\x00\x00\x02\x00\x00\x00", 13));
    // Closed before the child starts, so that it finds the whole file on disk and not a part still
    // in the buffer.
    damaged.close();
    const QString picture = dir.filePath(QStringLiteral("shot.png"));

    QProcess host;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_scope->path() + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_scope->path() + QStringLiteral("/data"));
    // A fresh runtime folder, so the child can't meet the socket of another running kvhost.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    host.setProcessEnvironment(environment);
    host.setWorkingDirectory(dir.path());
    host.start(QStringLiteral(KV_KVHOST),
               {QStringLiteral("--new-instance"), QStringLiteral("--screenshot"), picture,
                QStringLiteral("--wait-timeout"), QStringLiteral("60"), scene});
    // Longer than the 60 seconds given to --wait-timeout, so a load that hangs is ended by the
    // child itself, which can still say why, before the test gives up.
    QVERIFY(host.waitForFinished(90000));
    const QString output = QString::fromUtf8(host.readAllStandardOutput() + host.readAllStandardError());
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QVERIFY2(host.exitCode() == status, qPrintable(output));
    QVERIFY2(output.contains(said), qPrintable(output));
    // A failed run must not leave a picture that a script could take for a good one.
    QCOMPARE(QFileInfo::exists(picture), status == 0);
    if (status == 0)
        QVERIFY(!QImage(picture).isNull());
}

QTEST_MAIN(tst_HostApp)
#include "tst_hostapp.moc"
