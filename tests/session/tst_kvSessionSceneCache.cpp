// End to end: a real server on a loopback port and real clients in one
// process. Scenes that a receiver holds travel no more, transfers cut by a
// dropped connection go on where they stopped, and a peer without these
// features still gets every scene whole.
#include "kvFreezableProxy.h"
#include "kvNetworkSessionService.h"
#include "kvSceneCache.h"
#include "kvSessionTestServer.h"

#include "kvSessionProtocol.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

class tst_kvSessionSceneCache : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void aSceneSentAgainMovesNoBytes();
    void aPeerWithoutTheFeaturesStillReceives();
    void aTransferCutAtHalfGoesOn_data();
    void aTransferCutAtHalfGoesOn();

private:
    // A client with a cache of its own and a download folder of its own.
    kvNetworkSessionService* newClient(const QString& name, bool cache = true);
    QString writeScene(const QString& name, const QByteArray& content);
    static QByteArray readAll(const QString& path);

    kvSessionTestServer m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_kvSessionSceneCache::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    kvSessionServerOptions options = kvSessionTestServer::fastOptions();
    // Long enough for a dropped participant to come back to its seat.
    options.seatGraceMs = 30000;
    QVERIFY(m_server.start(options));
}

void tst_kvSessionSceneCache::cleanup()
{
    m_server.reset();
    m_dir.reset();
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

kvNetworkSessionService* tst_kvSessionSceneCache::newClient(const QString& name, bool cache)
{
    kvNetworkSessionService* client = m_server.newClient();
    const QString downloads = m_dir->filePath(name + QStringLiteral("/downloads"));
    QDir().mkpath(downloads);
    client->setDownloadDirectory(downloads);
    // Several received scenes stay: the test looks at them.
    client->setReceivedScenesQuota(qint64(1) << 30);
    if (cache)
        client->enableSceneCache(m_dir->filePath(name + QStringLiteral("/cache")), qint64(1) << 30);
    return client;
}

QString tst_kvSessionSceneCache::writeScene(const QString& name, const QByteArray& content)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return path;
}

QByteArray tst_kvSessionSceneCache::readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

namespace {
QByteArray textModel(int size)
{
    QByteArray text;
    for (int i = 0; text.size() < size; ++i)
        text += "v " + QByteArray::number(i * 0.5) + " " + QByteArray::number(i % 31) + " 0\n";
    return text.left(size);
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(42).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// Every file under `folder`, relative to it.
QStringList filesUnder(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}
} // namespace

void tst_kvSessionSceneCache::aSceneSentAgainMovesNoBytes()
{
    const QByteArray content = textModel(3 * kvSessionProtocol::SceneChunkSize + 77);
    const QString scene = writeScene(QStringLiteral("wing.obj"), content);
    kvNetworkSessionService* ann = newClient(QStringLiteral("ann"));
    kvNetworkSessionService* bob = newClient(QStringLiteral("bob"));
    kvNetworkSessionService* cy = newClient(QStringLiteral("cy"));
    ann->setLocalScene(QStringLiteral("wing"), 1, scene);
    QVERIFY(m_server.join(ann, m_server.link(), QStringLiteral("Ann")));
    QVERIFY(m_server.join(bob, m_server.link(), QStringLiteral("Bob")));
    QTRY_COMPARE(ann->getUsers().size(), 2);
    QSignalSpy sent(ann, &kvNetworkSessionService::sceneSent);
    QSignalSpy bobReceived(bob, &kvNetworkSessionService::sceneReceived);

    ann->sendSceneToAll();
    QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 1, 20000);
    QCOMPARE(sent.at(0).at(1).toInt(), 1);
    QCOMPARE(sent.at(0).at(2).toInt(), 0);
    QVERIFY(ann->lastSceneWireBytes() > 0);
    QTRY_COMPARE(bobReceived.count(), 1);

    // A latecomer: Bob has it, Cy does not.
    QVERIFY(m_server.join(cy, m_server.link(), QStringLiteral("Cy")));
    QTRY_COMPARE(ann->getUsers().size(), 3);
    QSignalSpy cyReceived(cy, &kvNetworkSessionService::sceneReceived);
    ann->sendSceneToAll();
    QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 2, 20000);
    QCOMPARE(sent.at(1).at(1).toInt(), 2);
    QCOMPARE(sent.at(1).at(2).toInt(), 1);
    QTRY_COMPARE(bobReceived.count(), 2);
    QTRY_COMPARE(cyReceived.count(), 1);

    // Now everyone has it: nothing moves, and everyone loads the scene.
    ann->sendSceneToAll();
    QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 3, 20000);
    QCOMPARE(sent.at(2).at(1).toInt(), 2);
    QCOMPARE(sent.at(2).at(2).toInt(), 2);
    QCOMPARE(ann->lastSceneWireBytes(), qint64(0));
    QTRY_COMPARE(bobReceived.count(), 3);
    QTRY_COMPARE(cyReceived.count(), 2);
    for (const QSignalSpy* spy : {&bobReceived, &cyReceived})
        for (const QList<QVariant>& arrival : *spy) {
            const QString path = arrival.at(0).toString();
            QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("wing.obj"));
            QCOMPARE(readAll(path), content);
        }
    // The caches are the user's alone.
    const QString cache = bob->sceneCache()->folder();
    QCOMPARE(QFile::permissions(cache) & 0x0077, QFileDevice::Permissions());
    for (const QString& file : filesUnder(cache))
        QCOMPARE(QFile::permissions(cache + QLatin1Char('/') + file),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
}

void tst_kvSessionSceneCache::aPeerWithoutTheFeaturesStillReceives()
{
    const QByteArray content = textModel(2 * kvSessionProtocol::SceneChunkSize);
    const QString scene = writeScene(QStringLiteral("hull.obj"), content);
    kvNetworkSessionService* ann = newClient(QStringLiteral("ann"));
    kvNetworkSessionService* bob = newClient(QStringLiteral("bob"), false);
    // An older peer: it offers nothing and reads no compressed chunk.
    kvNetworkSessionService* old = newClient(QStringLiteral("old"), false);
    old->setOfferedFeatures(0);
    // Bob has the very scene open already.
    const QString bobsCopy = writeScene(QStringLiteral("bobs-hull.obj"), content);
    bob->setLocalScene(QStringLiteral("hull"), 1, bobsCopy);
    ann->setLocalScene(QStringLiteral("hull"), 1, scene);
    QVERIFY(m_server.join(ann, m_server.link(), QStringLiteral("Ann")));
    QVERIFY(m_server.join(bob, m_server.link(), QStringLiteral("Bob")));
    QVERIFY(m_server.join(old, m_server.link(), QStringLiteral("Old")));
    QTRY_COMPARE(ann->getUsers().size(), 3);
    QSignalSpy sent(ann, &kvNetworkSessionService::sceneSent);
    QSignalSpy bobReceived(bob, &kvNetworkSessionService::sceneReceived);
    QSignalSpy oldReceived(old, &kvNetworkSessionService::sceneReceived);
    QSignalSpy failures(old, &kvNetworkSessionService::sceneTransferFailed);

    ann->sendSceneToAll();
    QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 1, 20000);
    QCOMPARE(sent.at(0).at(1).toInt(), 2);
    QCOMPARE(sent.at(0).at(2).toInt(), 1);
    QTRY_COMPARE(oldReceived.count(), 1);
    QCOMPARE(readAll(oldReceived.at(0).at(0).toString()), content);
    // Bob keeps the scene he has open, untouched.
    QCOMPARE(bobReceived.count(), 0);
    QCOMPARE(readAll(bobsCopy), content);
    QCOMPARE(failures.count(), 0);
}

void tst_kvSessionSceneCache::aTransferCutAtHalfGoesOn_data()
{
    QTest::addColumn<bool>("senderDrops");
    QTest::newRow("the receiver's connection drops") << false;
    QTest::newRow("the sender's connection drops") << true;
}

void tst_kvSessionSceneCache::aTransferCutAtHalfGoesOn()
{
    QFETCH(bool, senderDrops);
    // Random bytes: nothing to compress, so bytes on the wire are bytes of
    // the scene.
    const qint64 size = 48 * kvSessionProtocol::SceneChunkSize + 1000;
    const QByteArray content = randomBytes(int(size));
    const QString scene = writeScene(QStringLiteral("engine.stl"), content);
    kvFreezableProxy proxy(m_server.server()->serverPort());
    const QString viaProxy = QStringLiteral("127.0.0.1:%1/team").arg(proxy.port());
    kvNetworkSessionService* ann = newClient(QStringLiteral("ann"));
    kvNetworkSessionService* bob = newClient(QStringLiteral("bob"));
    ann->setLocalScene(QStringLiteral("engine"), 1, scene);
    QVERIFY(m_server.join(ann, senderDrops ? viaProxy : m_server.link(), QStringLiteral("Ann")));
    QVERIFY(m_server.join(bob, senderDrops ? m_server.link() : viaProxy, QStringLiteral("Bob")));
    QTRY_COMPARE(ann->getUsers().size(), 2);
    QSignalSpy sent(ann, &kvNetworkSessionService::sceneSent);
    QSignalSpy received(bob, &kvNetworkSessionService::sceneReceived);
    QSignalSpy back(senderDrops ? ann : bob, &kvNetworkSessionService::reconnected);

    // Cut once Bob holds half of it.
    qint64 atCut = -1;
    QMetaObject::Connection cutter = connect(bob, &kvNetworkSessionService::sceneTransferProgress, this,
                                             [&](bool sending, const QString&, qint64 bytes, qint64) {
                                                 if (!sending && atCut < 0 && bytes >= size / 2) {
                                                     atCut = bytes;
                                                     proxy.cut();
                                                 }
                                             });
    ann->sendSceneToAll();
    QTRY_VERIFY_WITH_TIMEOUT(atCut >= 0, 20000);
    disconnect(cutter);
    QTRY_COMPARE_WITH_TIMEOUT(back.count(), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 30000);
    QCOMPARE(readAll(received.at(0).at(0).toString()), content);
    // Sent on from what Bob held, not from the beginning: at most the half
    // he lacked went again.
    QTRY_VERIFY(!sent.isEmpty());
    QVERIFY2(
        ann->lastSceneWireBytes() <= size - atCut,
        qPrintable(
            QStringLiteral("%1 bytes sent again, %2 were missing").arg(ann->lastSceneWireBytes()).arg(size - atCut)));
    QVERIFY(ann->lastSceneWireBytes() > 0);
    // The part lived in the cache alone; the download folder holds only the
    // verified scene.
    QCOMPARE(filesUnder(m_dir->filePath(QStringLiteral("bob/downloads"))).size(), 1);
    QCOMPARE(bob->sceneCache()->partSize(QCryptographicHash::hash(content, QCryptographicHash::Sha256)), qint64(0));
}

QTEST_MAIN(tst_kvSessionSceneCache)
#include "tst_kvSessionSceneCache.moc"
