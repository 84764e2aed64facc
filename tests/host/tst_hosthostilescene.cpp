// A session member sends a hostile scene: the receiving kvhost, a real
// process, says whose file cannot be shown and why, keeps its scene, and
// takes the next scene that member sends.
#include "kvHostileCorpus.h"

#include "kvNetworkSessionService.h"
#include "kvScene.h"
#include "kvSceneLoader.h"
#include "kvSessionTestServer.h"

#include "kvHostProcessEnvironment.h"

#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
const QString kHost = QStringLiteral(KV_KVHOST);
const QString kShippedScene = QStringLiteral(KV_DATA_DIR "/assembly.gltf");
const QString kModels = QStringLiteral(KV_ASSIMP_MODELS);
const QString kSender = QStringLiteral("Mallory");
const QString kReceiver = QStringLiteral("Bob");

// The scene a participant has open, as another participant's list has it.
kvdSessionUser entryOf(kvNetworkSessionService* client, const QString& name)
{
    for (const kvdSessionUser& user : client->getUsers())
        if (user.getUserName() == name)
            return user;
    return kvdSessionUser();
}

// Sends `path` to everyone and waits until it has left.
bool send(kvNetworkSessionService* client, const QString& path)
{
    const kvScene scene = kvScene::fromFile(path);
    if (scene.isEmpty())
        return false;
    client->setLocalScene(scene.name(), scene.checksum(), path);
    QSignalSpy sent(client, &kvNetworkSessionService::sceneSent);
    client->sendSceneToAll();
    return sent.wait(30000) || sent.count() == 1;
}

// The lines of `log` that name `fileName`, the sender and `reason`.
QStringList linesNaming(const QByteArray& log, const QString& fileName, const QString& reason)
{
    QStringList found;
    for (const QString& line : QString::fromUtf8(log).split(QLatin1Char('\n')))
        if (line.contains(fileName) && line.contains(kSender) && line.contains(reason))
            found << line;
    return found;
}

// The host's log for a failure message: without the offscreen platform's
// complaints about OpenGL, and its end only.
QByteArray shown(const QByteArray& log)
{
    QByteArray kept;
    for (const QByteArray& line : log.split('\n'))
        if (!line.contains("qt.qpa.backingstore") && !line.contains("QOpenGLWidget")
            && !line.contains("propagateSizeHints"))
            kept += line + '\n';
    return kept.right(3000);
}
} // namespace

class tst_HostHostileScene : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void aMembersHostileSceneLeavesTheReceiverRunning_data();
    void aMembersHostileSceneLeavesTheReceiverRunning();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<kvHostileCorpus> m_corpus;
    kvSessionTestServer m_server;
};

void tst_HostHostileScene::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_corpus = std::make_unique<kvHostileCorpus>(kModels, m_dir.path());
    QString error;
    QVERIFY2(m_corpus->make(&error), qPrintable(error));
}

void tst_HostHostileScene::cleanup()
{
    m_server.reset();
}

void tst_HostHostileScene::aMembersHostileSceneLeavesTheReceiverRunning_data()
{
    QTest::addColumn<QString>("corpusFile");
    // Files that end a host which reads them itself: a crash, an abort.
    QTest::newRow("garbled binary PLY") << QStringLiteral("cube_binary.ply garbled with seed 1");
    QTest::newRow("garbled 3MF") << QStringLiteral("box.3mf garbled with seed 1");
}

void tst_HostHostileScene::aMembersHostileSceneLeavesTheReceiverRunning()
{
    QFETCH(QString, corpusFile);
    QString hostile;
    for (const kvHostileCorpus::File& file : m_corpus->files())
        if (file.name == corpusFile)
            hostile = file.path;
    QVERIFY2(!hostile.isEmpty(), qPrintable(corpusFile));
    const QString fileName = QFileInfo(hostile).fileName();
    // The reader here cannot show it either. The words of the reason may
    // differ from run to run (where Assimp's fault lands depends on the
    // memory layout: a crash one time, a refusal the next), so the receiver
    // is asked only to name the file and who sent it.
    const kvSceneLoader::Result here = kvSceneLoader::load(hostile, kvSceneLoader::Options());
    QVERIFY(!here.ok);
    QVERIFY2(here.error.contains(fileName), qPrintable(here.error));
    const QString reason = QStringLiteral("sent cannot be shown");

    QVERIFY(m_server.start());
    kvNetworkSessionService* sender = m_server.newClient();
    QVERIFY(m_server.join(sender, m_server.link(), kSender));

    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcess receiver;
    QByteArray log;
    connect(&receiver, &QProcess::readyReadStandardError, this,
            [&receiver, &log] { log += receiver.readAllStandardError(); });
    connect(&receiver, &QProcess::readyReadStandardOutput, this,
            [&receiver, &log] { log += receiver.readAllStandardOutput(); });
    receiver.setProcessEnvironment(kvHostProcessEnvironment::forHome(home.path()));
    receiver.start(kHost,
                   {QStringLiteral("--join"), m_server.link(), QStringLiteral("--name"), kReceiver,
                    QStringLiteral("--no-progress-dialog"), kShippedScene});
    QVERIFY(receiver.waitForStarted(30000));
    const QString shipped = QFileInfo(kShippedScene).fileName();
    QTRY_VERIFY2_WITH_TIMEOUT(entryOf(sender, kReceiver).getProjectName() == shipped, shown(log).constData(), 60000);

    QVERIFY(send(sender, hostile));
    QTRY_VERIFY2_WITH_TIMEOUT(!linesNaming(log, fileName, reason).isEmpty() || receiver.state() != QProcess::Running,
                              shown(log).constData(), 30000);
    QVERIFY2(receiver.state() == QProcess::Running, shown(log).constData());
    // The scene it had stays, and it is still in the session.
    QCOMPARE(entryOf(sender, kReceiver).getProjectName(), shipped);

    // The next scene from the same member arrives and opens.
    const QString tame = home.filePath(QStringLiteral("cube.ply"));
    QVERIFY(QFile::copy(kModels + QStringLiteral("/PLY/cube.ply"), tame));
    QVERIFY(send(sender, tame));
    QTRY_VERIFY2_WITH_TIMEOUT(entryOf(sender, kReceiver).getProjectName() == QStringLiteral("cube.ply"),
                              shown(log).constData(), 30000);
    QCOMPARE(entryOf(sender, kReceiver).getProjectCRC(), kvScene::fromFile(tame).checksum());
    QVERIFY2(receiver.state() == QProcess::Running, shown(log).constData());

    receiver.terminate();
    QVERIFY(receiver.waitForFinished(30000));
}

QTEST_MAIN(tst_HostHostileScene)
#include "tst_hosthostilescene.moc"
