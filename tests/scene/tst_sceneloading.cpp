// Loading scene files with Assimp: every format of the Open Scene filter,
// refusals that name the file and the reason, cancelling, the checksum, the
// unit, and the main window keeping its scene when a load fails.
#include "kvHostMainWindow.h"
#include "kvSceneLoadJob.h"
#include "kvSceneLoader.h"
#include "kvSceneView.h"

#include "kvScene.h"

#include "kvModalAnswerer.h"
#include "kvTestFiles.h"
#include "kvTestSettingsScope.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QToolButton>
#include <QtTest>

#include <sys/stat.h>

namespace {
// Debian's assimp-testmodels: sample files of the Assimp project.
const QString kModels = QStringLiteral(KV_ASSIMP_MODELS);

// Only joins the strings and doesn't check that the sample exists, so a missing one shows up in
// the caller as a failed load with the loader's message.
QString model(const QString& relative)
{
    return kModels + QLatin1Char('/') + relative;
}

// Loads on the calling thread and returns when the load has ended. Only the size limit is set
// here, the other options keep their defaults. The limit defaults to 4 GiB; the 1 is widened to
// qint64 first, since shifting a 32-bit int by 32 is undefined.
kvSceneLoader::Result load(const QString& path, qint64 maxFileSize = qint64(1) << 32)
{
    kvSceneLoader::Options options;
    options.maxFileSize = maxFileSize;
    return kvSceneLoader::load(path, options);
}

// Suffixes of the filter's first entry, "Scenes (*.a *.b ...)".
QStringList filterSuffixes()
{
    // Section 0 to 0 is the text before the first ";;"; whatever later entries hold is ignored.
    const QString first = kvScene::fileFilter().section(QStringLiteral(";;"), 0, 0);
    QStringList suffixes;
    // The capture leaves out the star and the dot: "*.gltf *.3mf" gives "gltf" and "3mf". \w also
    // matches digits, which 3mf and 3ds need.
    const QRegularExpression pattern(QStringLiteral("\\*\\.(\\w+)"));
    auto it = pattern.globalMatch(first);
    while (it.hasNext())
        suffixes << it.next().captured(1);
    return suffixes;
}

// Lets every worker end and its late signals arrive, so that a test can
// tell that nothing more comes.
void settle()
{
    // The wait has to come first: once the pool is idle no worker can post another event, so the
    // two calls below deliver all that the workers left behind.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// A one-triangle OBJ in millimetres (no unit stated).
const QByteArray kTriangleObj("v 0 0 0\nv 10 0 0\nv 0 20 0\nf 1 2 3\n");
} // namespace

// Qt Test runs the private slots in the order declared here, and a slot ending in _data fills the
// rows for the slot of the same name. The first group calls the loader directly; the second goes
// through the job and the main window, where signals and the event loop matter.
class tst_SceneLoading : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void eachFormatLoads_data();
    void eachFormatLoads();
    void filterOffersOnlyWhatLoads();
    void badFilesAreRefusedByName_data();
    void badFilesAreRefusedByName();
    void devicesAndPipesAreRefusedUnread();
    void checksumIsTheFileCrc();
    void unitsBecomeMillimetres();
    void baseColourTextureIsRead();

    void jobReportsProgressAndFinishesOnce();
    void cancelledJobKeepsNothing();
    void windowKeepsItsSceneWhenALoadFails_data();
    void windowKeepsItsSceneWhenALoadFails();
    void windowCancelKeepsTheScene();
};

void tst_SceneLoading::initTestCase()
{
    // A QFAIL in initTestCase() makes Qt Test skip the other test functions, so a machine without
    // the samples gives this one message and not a failure for each row.
    if (!QFileInfo(kModels).isDir())
        QFAIL(qPrintable(QStringLiteral("The Assimp sample models are missing at %1 (scripts/deps.sh installs "
                                        "assimp-testmodels).")
                             .arg(kModels)));
}

void tst_SceneLoading::eachFormatLoads_data()
{
    QTest::addColumn<QString>("path");
    // A lower bound, not the exact count. A plain box has six faces of two triangles each, hence
    // 12; the bigger samples need only pass a round 1000.
    QTest::addColumn<int>("minTriangles");
    QTest::newRow("glTF 2.0 text") << model("glTF2/BoxTextured-glTF/BoxTextured.gltf") << 12;
    QTest::newRow("glTF 2.0 binary") << model("glTF2/BoxTextured-glTF-Binary/BoxTextured.glb") << 12;
    QTest::newRow("OBJ") << model("OBJ/box.obj") << 12;
    QTest::newRow("STL text") << model("STL/Spider_ascii.stl") << 1000;
    QTest::newRow("STL binary") << model("STL/Spider_binary.stl") << 1000;
    QTest::newRow("PLY text") << model("PLY/cube.ply") << 12;
    QTest::newRow("PLY binary") << model("PLY/cube_binary.ply") << 12;
    QTest::newRow("FBX") << model("FBX/box.fbx") << 12;
    QTest::newRow("COLLADA") << model("Collada/duck.dae") << 1000;
    QTest::newRow("3MF") << model("3MF/box.3mf") << 12;
    QTest::newRow("3DS") << model("3DS/fels.3ds") << 12;
}

void tst_SceneLoading::eachFormatLoads()
{
    QFETCH(QString, path);
    QFETCH(int, minTriangles);
    const kvSceneLoader::Result result = load(path);
    QVERIFY2(result.ok, qPrintable(result.error));
    QVERIFY(!result.cancelled);
    QVERIFY(result.model);
    const kvSceneModel& scene = *result.model;
    QVERIFY2(int(scene.triangleCount()) >= minTriangles, qPrintable(QString::number(scene.triangleCount())));
    // Its picking hierarchy holds every triangle.
    QCOMPARE(kvSceneLoader::detail(scene)->bvh.triangleCount(), scene.triangleCount());
    QVERIFY(!scene.bounds.isEmpty());
    QVERIFY(scene.bounds.radius() > 0.0f);
    // Every part's triangles lie inside the vertex list, and every vertex normal is unit or absent.
    std::size_t covered = 0;
    for (const kvScenePart& part : scene.parts) {
        // firstIndex and indexCount count indices, not triangles: a box of 12 triangles held in
        // one part has firstIndex 0 and indexCount 36.
        QVERIFY(std::size_t(part.firstIndex) + part.indexCount <= scene.indices.size());
        // A part must point at a real material; -1 for "none" is not accepted.
        QVERIFY(part.material >= 0 && std::size_t(part.material) < scene.materials.size());
        covered += part.indexCount;
    }
    // A part that is dropped or listed twice makes the sum differ from the size of the index list,
    // even when each range is in bounds.
    QCOMPARE(covered, scene.indices.size());
    for (std::uint32_t index : scene.indices)
        QVERIFY(index < scene.vertices.size());
    for (const kvSceneVertex& v : scene.vertices) {
        const float length = QVector3D(v.normal[0], v.normal[1], v.normal[2]).length();
        // Exactly zero stands for an absent normal. Otherwise the length may be off by less than
        // 0.001 to allow for float rounding: 0.9995 passes, 0.99 does not.
        QVERIFY2(length == 0.0f || qAbs(length - 1.0f) < 1e-3f, qPrintable(QString::number(length)));
    }
    // The scene goes by the bare file name, without its folder.
    QCOMPARE(result.scene.name(), QFileInfo(path).fileName());
}

void tst_SceneLoading::filterOffersOnlyWhatLoads()
{
    // The filter and the loader name the same formats, and every one of them
    // has a sample in the table above.
    QStringList offered = filterSuffixes();
    QStringList read = kvSceneLoader::suffixes();
    // QCOMPARE on lists also compares the order, which doesn't matter here. Duplicates still
    // count, so a suffix named twice on one side only fails.
    offered.sort();
    read.sort();
    QCOMPARE(offered, read);
    // Kept by hand: a new format needs its suffix here and a row in eachFormatLoads_data(). There
    // are nine suffixes for eleven rows, as STL and PLY each have a text and a binary sample.
    QStringList tested;
    for (const char* path : {"gltf", "glb", "obj", "stl", "ply", "fbx", "dae", "3mf", "3ds"})
        tested << QString::fromLatin1(path);
    tested.sort();
    QCOMPARE(read, tested);
}

void tst_SceneLoading::badFilesAreRefusedByName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    // A fragment that the error text must contain, not the whole message, so the wording around it
    // may change.
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty") << "empty.obj" << QByteArray() << "empty";
    QTest::newRow("text as OBJ") << "notes.obj" << QByteArray("dear diary, nothing here\n") << "not a scene";
    // The length is given because the data holds zero bytes, at which a plain C string would end.
    // A binary glTF header takes 12 bytes; these 10 stop in the middle of its last field, the
    // total length.
    QTest::newRow("truncated binary glTF") << "cut.glb" << QByteArray("glTF\x02\x00\x00\x00\xff\xff", 10) << "damaged";
    // The face asks for vertex 9 where the file has only two.
    QTest::newRow("bad OBJ face index") << "bad.obj" << QByteArray("v 0 0 0\nv 1 0 0\nf 1 2 9\n") << "damaged";
    // Read as binary STL, the four bytes after the 80-byte header claim 0x7f7f7f7f, or 2139062143,
    // triangles, while only 216 bytes follow.
    QTest::newRow("garbage binary STL") << "noise.stl" << QByteArray(300, '\x7f') << "damaged";
    QTest::newRow("broken glTF JSON") << "broken.gltf" << QByteArray("{\"asset\": {\"version\": ") << "damaged";
    QTest::newRow("unknown extension") << "picture.png" << QByteArray("\x89PNG\r\n\x1a\n", 8) << "extension";
    QTest::newRow("too large") << "large.obj" << QByteArray(4096, ' ') << "maximum";
}

void tst_SceneLoading::badFilesAreRefusedByName()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    kvTestFiles::writeFile(path, content);
    // The limit of 1024 bytes is there for the "too large" row with its 4096. The other rows hold
    // at most 300 bytes, so they are refused for their own reasons.
    const kvSceneLoader::Result result = load(path, 1024);
    QVERIFY(!result.ok);
    QVERIFY(!result.cancelled);
    QVERIFY(!result.model);
    QVERIFY2(result.error.contains(name) && result.error.contains(reason), qPrintable(result.error));
}

void tst_SceneLoading::devicesAndPipesAreRefusedUnread()
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe.obj"));
    // The pipe carries a suffix the loader accepts, so that the refusal can't come from the
    // extension.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct Case
    {
        QString path;
        QString reason;
    };
    // A reader of the pipe or the device would wait or read for ever; the
    // refusal comes first, so these return at once.
    for (const Case& c : {Case{fifo, QStringLiteral("not a regular file")},
                          Case{QStringLiteral("/dev/zero"), QStringLiteral("not a regular file")},
                          Case{dir.path(), QStringLiteral("folder")},
                          Case{dir.filePath(QStringLiteral("missing.glb")), QStringLiteral("does not exist")}}) {
        // /dev/zero has no suffix at all, yet the reason expected is the kind of file. The loader
        // must therefore look at that before it looks at the extension.
        const kvSceneLoader::Result result = load(c.path);
        QVERIFY(!result.ok);
        QVERIFY2(result.error.contains(QDir::toNativeSeparators(c.path)) && result.error.contains(c.reason),
                 qPrintable(result.error));
    }
}

void tst_SceneLoading::checksumIsTheFileCrc()
{
    const QString path = model("STL/Spider_binary.stl");
    const QByteArray bytes = kvTestFiles::readAll(path);
    const kvSceneLoader::Result result = load(path);
    QVERIFY2(result.ok, qPrintable(result.error));
    // The loader's checksum is held against two others: one over the bytes this test read itself,
    // and below one from kvScene::fromFile(). All three must cover the whole file as it is on
    // disk.
    QCOMPARE(result.scene.checksum(), kvScene::crc32(bytes));
    QCOMPARE(result.scene.size(), qint64(bytes.size()));
    QCOMPARE(result.scene.checksum(), kvScene::fromFile(path).checksum());
}

void tst_SceneLoading::unitsBecomeMillimetres()
{
    // glTF is metres: the sample box's edge of 1 becomes 1000 mm.
    const kvSceneLoader::Result gltf = load(model("glTF2/BoxTextured-glTF-Binary/BoxTextured.glb"));
    QVERIFY2(gltf.ok, qPrintable(gltf.error));
    QCOMPARE(gltf.model->millimetresPerUnit, 1000.0);
    // The scaled edge is a float, so it may be off by less than 1 mm.
    QVERIFY(qAbs(gltf.model->bounds.size().x() - 1000.0f) < 1.0f);

    // A file without a unit is millimetres as written.
    QTemporaryDir dir;
    const QString obj = dir.filePath(QStringLiteral("triangle.obj"));
    kvTestFiles::writeFile(obj, kTriangleObj);
    const kvSceneLoader::Result plain = load(obj);
    QVERIFY2(plain.ok, qPrintable(plain.error));
    QCOMPARE(plain.model->millimetresPerUnit, 1.0);
    // The corners (0,0,0), (10,0,0) and (0,20,0) span 10 by 20 by 0. This also shows that the axes
    // are not swapped and that a flat scene keeps a zero depth.
    QCOMPARE(plain.model->bounds.size(), QVector3D(10, 20, 0));

    // FBX states its unit: the sample says 100 cm per unit.
    const kvSceneLoader::Result fbx = load(model("FBX/box.fbx"));
    QVERIFY2(fbx.ok, qPrintable(fbx.error));
    // 100 cm are 1000 mm.
    QCOMPARE(fbx.model->millimetresPerUnit, 1000.0);
}

void tst_SceneLoading::baseColourTextureIsRead()
{
    // The same textured box, its image once beside the file and once embedded.
    for (const QString& path :
         {model("glTF2/BoxTextured-glTF/BoxTextured.gltf"), model("glTF2/BoxTextured-glTF-Binary/BoxTextured.glb")}) {
        const kvSceneLoader::Result result = load(path);
        QVERIFY2(result.ok, qPrintable(result.error));
        bool textured = false;
        // Goes through the parts and not the material list, so a textured material that no part
        // uses doesn't count.
        for (const kvScenePart& part : result.model->parts)
            textured = textured || !result.model->materials[std::size_t(part.material)].baseColorTexture.isNull();
        QVERIFY2(textured, qPrintable(path));
    }
}

void tst_SceneLoading::jobReportsProgressAndFinishesOnce()
{
    kvSceneLoadJob job(model("Collada/duck.dae"), kvSceneLoader::Options());
    QSignalSpy finished(&job, &kvSceneLoadJob::finished);
    job.start();
    // Asked right after start(), before this thread has handled any events; QTRY_COMPARE below
    // then runs the event loop until the signal arrives.
    QVERIFY(job.isRunning());
    QTRY_COMPARE(finished.count(), 1);
    const auto result = finished.first().at(0).value<kvSceneLoader::Result>();
    QVERIFY2(result.ok, qPrintable(result.error));
    QVERIFY(!job.isRunning());
    // Gives a second finished() the chance to arrive before the count is checked again.
    settle();
    QCOMPARE(finished.count(), 1);
}

void tst_SceneLoading::cancelledJobKeepsNothing()
{
    // Cancelled before the worker has got far: the answer is at once, and
    // nothing arrives later.
    kvSceneLoadJob job(model("PLY/Wuson.ply"), kvSceneLoader::Options());
    QSignalSpy finished(&job, &kvSceneLoadJob::finished);
    job.start();
    job.cancel();
    // Plain QCOMPARE and not QTRY_COMPARE on purpose: no events are handled after cancel(), so
    // finished() must have been emitted within that call.
    QCOMPARE(finished.count(), 1);
    const auto result = finished.first().at(0).value<kvSceneLoader::Result>();
    QVERIFY(result.cancelled);
    QVERIFY(!result.ok);
    QVERIFY(!result.model);
    // The worker may still be busy after cancel(); what it delivers when it ends must not become a
    // second finished().
    settle();
    QCOMPARE(finished.count(), 1);

    // The loader itself stops when asked through its progress.
    kvSceneLoader::Progress progress;
    // Set before the load begins, so the outcome doesn't depend on timing.
    progress.cancelled = true;
    const kvSceneLoader::Result direct =
        kvSceneLoader::load(model("PLY/Wuson.ply"), kvSceneLoader::Options(), &progress);
    QVERIFY(direct.cancelled);
    QVERIFY(!direct.model);
}

void tst_SceneLoading::windowKeepsItsSceneWhenALoadFails_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    // A complete 12-byte header whose length field says 16 bytes, four more than the file has.
    QTest::newRow("damaged") << "damaged.glb" << QByteArray("glTF\x02\x00\x00\x00\x10\x00\x00\x00", 12);
    QTest::newRow("not a scene") << "letter.obj" << QByteArray("Dear reader,\nno geometry here.\n");
    QTest::newRow("empty") << "nothing.stl" << QByteArray();
}

void tst_SceneLoading::windowKeepsItsSceneWhenALoadFails()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    kvTestSettingsScope settings;
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("good.obj"));
    kvTestFiles::writeFile(good, kTriangleObj);
    const QString bad = dir.filePath(name);
    kvTestFiles::writeFile(bad, content);

    kvHostMainWindow window;
    QSignalSpy finished(&window, &kvHostMainWindow::sceneLoadFinished);
    window.openScene(good, false);
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(finished.last().at(0).toBool());
    // Kept for the comparison at the end, which shows that the view still has this model and not
    // an equal one loaded anew.
    const auto model = window.sceneView()->model();
    QVERIFY(model);

    kvModalAnswerer answerer;
    QString shown;
    // Queued before openScene(), because a modal box holds up the code that opened it until
    // somebody answers. The text is read before the click, while the box is still open.
    answerer.enqueue([&shown](QWidget* box) {
        shown = static_cast<QMessageBox*>(box)->text();
        kvModalAnswerer::clickStandardButton(QMessageBox::Ok)(box);
    });
    window.openScene(bad, true);
    QTRY_COMPARE(finished.count(), 2);
    // Shows that the box did appear and was answered; `shown` is only filled in then.
    QTRY_COMPARE(answerer.pending(), 0);
    QVERIFY(!finished.last().at(0).toBool());
    QVERIFY2(shown.contains(name), qPrintable(shown));
    QCOMPARE(kvCurrentScene::the().scene().name(), QStringLiteral("good.obj"));
    QCOMPARE(kvCurrentScene::the().scene().checksum(), kvScene::crc32(kTriangleObj));
    QCOMPARE(window.sceneView()->model(), model);
    // The current scene is shared across the process and outlives this window, so it is emptied
    // for the next row or test.
    kvCurrentScene::the().setScene(kvScene());
}

void tst_SceneLoading::windowCancelKeepsTheScene()
{
    kvTestSettingsScope settings;
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("good.obj"));
    kvTestFiles::writeFile(good, kTriangleObj);
    kvHostMainWindow window;
    QSignalSpy finished(&window, &kvHostMainWindow::sceneLoadFinished);
    window.openScene(good, false);
    QTRY_COMPARE(finished.count(), 1);

    auto* cancel = window.findChild<QToolButton*>(QStringLiteral("cancelSceneLoad"));
    QVERIFY(cancel);
    window.openScene(model("PLY/pond.0.ply"), true);
    // No event loop runs between openScene() and the click: handling events here could let the
    // load finish before it is cancelled.
    QVERIFY(window.isLoadingScene());
    // isHidden() tells the button's own state. isVisible() would also depend on its window being
    // on screen, and this test never shows it.
    QVERIFY(!cancel->isHidden());
    cancel->click();
    // One signal from the good load and one from the click itself, with no waiting in between.
    QCOMPARE(finished.count(), 2);
    QVERIFY(!finished.last().at(0).toBool());
    // A cancelled load reports false like a failed one, but with an empty message.
    QVERIFY(finished.last().at(1).toString().isEmpty());
    QVERIFY(!window.isLoadingScene());
    QVERIFY(cancel->isHidden());
    // Waits for the abandoned load to end, so that a late result would show as a third signal or
    // as a changed scene below.
    settle();
    QCOMPARE(finished.count(), 2);
    QCOMPARE(kvCurrentScene::the().scene().name(), QStringLiteral("good.obj"));
    kvCurrentScene::the().setScene(kvScene());
}

// The window tests need widgets, so this main creates a full application object, which
// QTEST_GUILESS_MAIN would not.
QTEST_MAIN(tst_SceneLoading)
#include "tst_sceneloading.moc"
