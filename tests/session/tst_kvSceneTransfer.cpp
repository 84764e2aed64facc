#include "kvSceneReceiver.h"
#include "kvSceneSender.h"
#include "kvSessionMessage.h"
#include "kvSessionProtocol.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <vector>

using Type = kvSessionMessage::Type;

// The scene transfer classes without a connection: what they put on the
// wire is recorded, and the test plays the server.
class tst_kvSceneTransfer : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void senderStaysWithinTheWindow();
    void senderWaitsForAShortQueue();
    void senderBelievesNoAckBeyondWhatItSent();
    void sentOnlyOnceTheDoneHasLeft();
    void senderFailures_data();
    void senderFailures();
    void serverAbortStopsTheSender();

    void sceneArrivesWholeUnderASafeName();
    void receiverDiscards_data();
    void receiverDiscards();
    void safeFileName_data();
    void safeFileName();

private:
    QString writeScene(const QString& name, qint64 size);
    static qint64 chunkCount(const std::vector<kvSessionMessage>& sent);

    QTemporaryDir m_dir;
    std::vector<kvSessionMessage> m_sent;
    qint64 m_queued = 0;
};

static constexpr qint64 Chunk = kvSessionProtocol::SceneChunkSize;

void tst_kvSceneTransfer::init()
{
    QVERIFY(m_dir.isValid());
    m_sent.clear();
    m_queued = 0;
}

QString tst_kvSceneTransfer::writeScene(const QString& name, qint64 size)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    QByteArray data(int(size), Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * 131) ^ (i >> 8));
    file.write(data);
    return path;
}

qint64 tst_kvSceneTransfer::chunkCount(const std::vector<kvSessionMessage>& sent)
{
    return std::count_if(sent.begin(), sent.end(),
                         [](const kvSessionMessage& m) { return m.type == Type::SceneChunk; });
}

void tst_kvSceneTransfer::senderStaysWithinTheWindow()
{
    kvSceneSender sender([this](const kvSessionMessage& m) { m_sent.push_back(m); }, [this] { return m_queued; });
    QSignalSpy sent(&sender, &kvSceneSender::sent);
    const qint64 size = kvSceneSender::Window + 10 * Chunk + 17;
    sender.start(writeScene(QStringLiteral("big.glb"), size));
    QVERIFY(sender.isSending());
    QCOMPARE(m_sent.front().type, Type::SceneOffer);
    QCOMPARE(m_sent.front().size, size);
    QCOMPARE(m_sent.front().fileName, QStringLiteral("big.glb"));
    QCOMPARE(chunkCount(m_sent), kvSceneSender::Window / Chunk);
    QVERIFY(kvSceneSender::Window > 1024 * 1024);

    // Each acknowledgement opens the window by what it confirms.
    kvSessionMessage ack;
    ack.type = Type::SceneAck;
    ack.transferId = m_sent.front().transferId;
    ack.offset = 2 * Chunk;
    sender.handle(ack);
    QCOMPARE(chunkCount(m_sent), kvSceneSender::Window / Chunk + 2);

    // Acknowledge everything as it goes: the chunks are contiguous, then done.
    QByteArray all;
    for (int round = 0; round < 100 && sender.isSending(); ++round) {
        ack.offset = 0;
        for (const kvSessionMessage& m : m_sent)
            if (m.type == Type::SceneChunk)
                ack.offset = qMax(ack.offset, m.offset + m.data.size());
        sender.handle(ack);
    }
    QCOMPARE(sent.count(), 1);
    QVERIFY(!sender.isSending());
    qint64 expectedOffset = 0;
    for (const kvSessionMessage& m : m_sent) {
        if (m.type != Type::SceneChunk)
            continue;
        QCOMPARE(m.offset, expectedOffset);
        expectedOffset += m.data.size();
        all += m.data;
    }
    QCOMPARE(expectedOffset, size);
    QCOMPARE(m_sent.back().type, Type::SceneDone);
    QCOMPARE(m_sent.back().sha256, QCryptographicHash::hash(all, QCryptographicHash::Sha256));
}

void tst_kvSceneTransfer::senderWaitsForAShortQueue()
{
    kvSceneSender sender([this](const kvSessionMessage& m) { m_sent.push_back(m); }, [this] { return m_queued; });
    m_queued = kvSceneSender::QueueLimit;
    sender.start(writeScene(QStringLiteral("a.stl"), 3 * Chunk));
    QCOMPARE(m_sent.size(), size_t(1)); // the offer only
    m_queued = 0;
    sender.pump();
    QCOMPARE(chunkCount(m_sent), 3);
    QCOMPARE(m_sent.back().type, Type::SceneDone);
}

void tst_kvSceneTransfer::senderBelievesNoAckBeyondWhatItSent()
{
    kvSceneSender sender([this](const kvSessionMessage& m) { m_sent.push_back(m); }, [this] { return m_queued; });
    QSignalSpy sent(&sender, &kvSceneSender::sent);
    const qint64 size = 2 * kvSceneSender::Window;
    sender.start(writeScene(QStringLiteral("a.obj"), size));
    kvSessionMessage ack;
    ack.type = Type::SceneAck;
    ack.transferId = m_sent.front().transferId;
    ack.offset = size; // more than has been sent so far
    sender.handle(ack);
    // Only the window's worth was confirmed, so the rest is sent, not skipped.
    QCOMPARE(chunkCount(m_sent), size / Chunk);
    QCOMPARE(sent.count(), 0);
    // An acknowledgement of another transfer changes nothing.
    ack.transferId += 1;
    sender.handle(ack);
    QCOMPARE(sent.count(), 0);
    ack.transferId -= 1;
    sender.handle(ack);
    QCOMPARE(sent.count(), 1);
}

void tst_kvSceneTransfer::sentOnlyOnceTheDoneHasLeft()
{
    kvSceneSender sender([this](const kvSessionMessage& m) { m_sent.push_back(m); }, [this] { return m_queued; });
    QSignalSpy sent(&sender, &kvSceneSender::sent);
    sender.start(writeScene(QStringLiteral("small.glb"), Chunk / 2));
    QCOMPARE(m_sent.back().type, Type::SceneDone);
    // Every receiver has every byte, but the done still waits in the queue.
    m_queued = 100;
    kvSessionMessage ack;
    ack.type = Type::SceneAck;
    ack.transferId = m_sent.front().transferId;
    ack.offset = Chunk / 2;
    sender.handle(ack);
    QCOMPARE(sent.count(), 0);
    QVERIFY(sender.isSending());
    // The queue drains: the connection says so, and the scene is sent.
    m_queued = 0;
    sender.pump();
    QCOMPARE(sent.count(), 1);
    QVERIFY(!sender.isSending());
}

void tst_kvSceneTransfer::senderFailures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("twice");
    QTest::addColumn<QString>("message");
    QTest::newRow("no scene") << QString() << false << "no scene is loaded";
    QTest::newRow("missing file") << QStringLiteral("/nonexistent/scene.glb") << false << "cannot be read";
    QTest::newRow("already sending") << QStringLiteral("scene") << true << "being sent already";
}

void tst_kvSceneTransfer::senderFailures()
{
    QFETCH(QString, path);
    QFETCH(bool, twice);
    QFETCH(QString, message);
    kvSceneSender sender([this](const kvSessionMessage& m) { m_sent.push_back(m); }, [this] { return m_queued; });
    QSignalSpy failed(&sender, &kvSceneSender::failed);
    if (path == QLatin1String("scene"))
        path = writeScene(QStringLiteral("s.ply"), 6 * Chunk);
    sender.start(path);
    if (twice)
        sender.start(path);
    QCOMPARE(failed.count(), 1);
    QVERIFY2(failed.at(0).at(0).toString().contains(message), qPrintable(failed.at(0).at(0).toString()));
    // A refused start sends nothing; a second start disturbs the first not.
    QCOMPARE(m_sent.empty(), !twice);
    QCOMPARE(sender.isSending(), twice);
}

void tst_kvSceneTransfer::serverAbortStopsTheSender()
{
    kvSceneSender sender([this](const kvSessionMessage& m) { m_sent.push_back(m); }, [this] { return m_queued; });
    QSignalSpy failed(&sender, &kvSceneSender::failed);
    sender.start(writeScene(QStringLiteral("s.fbx"), 6 * Chunk));
    kvSessionMessage abort;
    abort.type = Type::SceneAbort;
    abort.transferId = m_sent.front().transferId;
    abort.reason = QStringLiteral("Nobody can take it.");
    sender.handle(abort);
    QVERIFY(!sender.isSending());
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), abort.reason);
    // The next scene starts afresh, under a new transfer id.
    const quint32 first = m_sent.front().transferId;
    m_sent.clear();
    sender.start(writeScene(QStringLiteral("t.fbx"), Chunk));
    QVERIFY(m_sent.front().transferId != first);
}

void tst_kvSceneTransfer::sceneArrivesWholeUnderASafeName()
{
    std::vector<kvSessionMessage> acks;
    kvSceneReceiver receiver([&acks](const kvSessionMessage& m) { acks.push_back(m); });
    const QString downloads = m_dir.filePath(QStringLiteral("downloads"));
    QVERIFY(QDir().mkpath(downloads));
    receiver.setDownloadDirectory(downloads);
    QSignalSpy received(&receiver, &kvSceneReceiver::received);

    // The server relays with the sender's id; acknowledgements go back to it.
    kvSceneSender sender(
        [&receiver](kvSessionMessage m) {
            m.from = 5;
            if (m.type == Type::SceneOffer)
                m.fileName = QStringLiteral("../../etc/passwd");
            receiver.handle(m);
        },
        [] { return qint64(0); });
    const QString source = writeScene(QStringLiteral("model.glb"), 5 * Chunk + 3);
    sender.start(source);
    while (sender.isSending() && !acks.empty()) {
        const kvSessionMessage ack = acks.back();
        acks.clear();
        QCOMPARE(ack.from, 5u);
        sender.handle(ack);
    }
    QCOMPARE(received.count(), 1);
    const QString target = received.at(0).at(0).toString();
    QVERIFY2(target.startsWith(downloads + QLatin1Char('/')), qPrintable(target));
    QCOMPARE(QFileInfo(target).fileName(), QStringLiteral("passwd"));
    QFile in(target), original(source);
    QVERIFY(in.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
    QCOMPARE(in.readAll(), original.readAll());
}

void tst_kvSceneTransfer::receiverDiscards_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    QTest::newRow("too large") << "size"
                               << "larger than allowed";
    QTest::newRow("out of order") << "order"
                                  << "out of order";
    QTest::newRow("damaged") << "sha"
                             << "damaged";
    QTest::newRow("longer than offered") << "long"
                                         << "out of order";
}

void tst_kvSceneTransfer::receiverDiscards()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    const QString downloads = m_dir.filePath(QStringLiteral("d-") + fault);
    QVERIFY(QDir().mkpath(downloads));
    kvSceneReceiver receiver([this](const kvSessionMessage& m) { m_sent.push_back(m); });
    receiver.setDownloadDirectory(downloads);
    receiver.setMaxSceneSize(1000);
    QSignalSpy received(&receiver, &kvSceneReceiver::received);
    QSignalSpy failed(&receiver, &kvSceneReceiver::failed);

    kvSessionMessage m;
    m.from = 3;
    m.transferId = 1;
    m.type = Type::SceneOffer;
    m.fileName = QStringLiteral("x.obj");
    m.size = fault == QLatin1String("size") ? 1001 : 10;
    receiver.handle(m);
    if (fault != QLatin1String("size")) {
        m.type = Type::SceneChunk;
        m.offset = fault == QLatin1String("order") ? 4 : 0;
        m.data = QByteArray(fault == QLatin1String("long") ? 11 : 10, 'a');
        receiver.handle(m);
        m.type = Type::SceneDone;
        m.sha256 = QCryptographicHash::hash(fault == QLatin1String("sha") ? QByteArray(10, 'b') : QByteArray(10, 'a'),
                                            QCryptographicHash::Sha256);
        receiver.handle(m);
    }
    QCOMPARE(received.count(), 0);
    QCOMPARE(failed.count(), 1);
    QVERIFY2(failed.at(0).at(0).toString().contains(message), qPrintable(failed.at(0).at(0).toString()));
    // Nothing is left behind, not even the temporary file.
    QCOMPARE(QDir(downloads).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    if (fault != QLatin1String("sha")) {
        QCOMPARE(m_sent.back().type, Type::SceneAbort);
        QCOMPARE(m_sent.back().from, 3u);
    }
}

void tst_kvSceneTransfer::safeFileName_data()
{
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "Engine (v2).glb"
                           << "Engine (v2).glb";
    QTest::newRow("unix path") << "/tmp/../a.obj"
                               << "a.obj";
    QTest::newRow("windows path") << "C:\\Users\\x\\b.stl"
                                  << "b.stl";
    QTest::newRow("hidden") << "..hidden"
                            << "hidden";
    QTest::newRow("odd characters") << "a;b|c$.ply"
                                    << "a_b_c_.ply";
    QTest::newRow("nothing left") << "../"
                                  << "scene";
    QTest::newRow("long") << QString(300, QLatin1Char('n')) << QString(120, QLatin1Char('n'));
}

void tst_kvSceneTransfer::safeFileName()
{
    QFETCH(QString, offered);
    QFETCH(QString, expected);
    QCOMPARE(kvSceneReceiver::safeFileName(offered), expected);
}

QTEST_GUILESS_MAIN(tst_kvSceneTransfer)
#include "tst_kvSceneTransfer.moc"
