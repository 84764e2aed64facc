/*
 * Drives the scene sender and receiver by hand and checks the messages they pass to their
 * callbacks. A sender offers a file, sends chunks as far as its window and the outgoing queue
 * allow, and ends with a done; the tests feed it the acknowledgements, starts and aborts. A
 * receiver takes offer, chunks and done in that order, and answers with what it holds,
 * acknowledgements or an abort. m_sent collects the outgoing messages and m_queued is the queue
 * length the sender is told. init() resets both, but the directory outlives the rows, so folders
 * that must start empty need names of their own.
 */
#include "kvSceneCache.h"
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

#include <zstd.h>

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

    void compressedChunks_data();
    void compressedChunks();
    void aHeldSceneIsAnsweredAndLoadedWithNoTransfer();
    void anInterruptedSceneGoesOnFromWhereTheServerSays_data();
    void anInterruptedSceneGoesOnFromWhereTheServerSays();
    void senderStartsWhereTheServerSays();

private:
    QString writeScene(const QString& name, qint64 size);
    static qint64 chunkCount(const std::vector<kvSessionMessage>& sent);

    QTemporaryDir m_dir;
    std::vector<kvSessionMessage> m_sent;
    // Read by the sender through its second callback. Changing it tells the sender nothing: pump()
    // or a message makes it look again.
    qint64 m_queued = 0;
};

static constexpr qint64 Chunk = kvSessionProtocol::SceneChunkSize;

void tst_kvSceneTransfer::init()
{
    QVERIFY(m_dir.isValid());
    m_sent.clear();
    m_queued = 0;
}

// Fills the file with a pattern that depends on the position. The shifted part keeps blocks of 256
// bytes from being alike: byte 0 is 0, while byte 256 is 0 ^ 1 = 1. patterned() uses the same
// formula, so a file and an array of equal size hold equal bytes. An empty path means the file
// could not be opened.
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

// Flow control without features: chunks follow the offer at once, until a window's worth is
// unconfirmed.
void tst_kvSceneTransfer::senderStaysWithinTheWindow()
{
    kvSceneSender sender([this](const kvSessionMessage& m) { m_sent.push_back(m); }, [this] { return m_queued; });
    QSignalSpy sent(&sender, &kvSceneSender::sent);
    // More than one window, so the sender has to stop, and 17 bytes over, so the last chunk is a
    // short one.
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
    // Offsets in acknowledgements are totals from the start of the file. Confirming two chunks
    // lets two more out, which makes Window / Chunk + 2 in all.
    ack.offset = 2 * Chunk;
    sender.handle(ack);
    QCOMPARE(chunkCount(m_sent), kvSceneSender::Window / Chunk + 2);

    // Acknowledge everything as it goes: the chunks are contiguous, then done.
    QByteArray all;
    // Each round confirms the furthest byte sent so far. The limit of 100 rounds ends the loop if
    // the sender stalls, and the checks below then fail.
    for (int round = 0; round < 100 && sender.isSending(); ++round) {
        ack.offset = 0;
        for (const kvSessionMessage& m : m_sent)
            if (m.type == Type::SceneChunk)
                ack.offset = qMax(ack.offset, m.offset + m.data.size());
        // Called after the scan and not inside it: the sender answers through the callback, which
        // grows m_sent and would invalidate the loop's iterators.
        sender.handle(ack);
    }
    QCOMPARE(sent.count(), 1);
    QVERIFY(!sender.isSending());
    qint64 expectedOffset = 0;
    for (const kvSessionMessage& m : m_sent) {
        if (m.type != Type::SceneChunk)
            continue;
        // Each chunk must begin where the one before ended, so a gap, an overlap or a repeat fails
        // here.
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
    // A queue exactly at the limit already counts as full. The offer goes out regardless; chunks
    // wait.
    m_queued = kvSceneSender::QueueLimit;
    sender.start(writeScene(QStringLiteral("a.stl"), 3 * Chunk));
    QCOMPARE(m_sent.size(), size_t(1)); // the offer only
    m_queued = 0;
    sender.pump();
    QCOMPARE(chunkCount(m_sent), 3);
    // The done follows the last chunk directly, with no acknowledgement in between.
    QCOMPARE(m_sent.back().type, Type::SceneDone);
}

void tst_kvSceneTransfer::senderBelievesNoAckBeyondWhatItSent()
{
    kvSceneSender sender([this](const kvSessionMessage& m) { m_sent.push_back(m); }, [this] { return m_queued; });
    QSignalSpy sent(&sender, &kvSceneSender::sent);
    // Two windows: the first goes out at once, the second only when the first is confirmed.
    const qint64 size = 2 * kvSceneSender::Window;
    sender.start(writeScene(QStringLiteral("a.obj"), size));
    kvSessionMessage ack;
    ack.type = Type::SceneAck;
    ack.transferId = m_sent.front().transferId;
    ack.offset = size; // more than has been sent so far
    // The claim of 2 * Window is cut down to the one Window sent. That opens the window for the
    // second half, which is still unconfirmed, so the scene does not count as sent.
    sender.handle(ack);
    // Only the window's worth was confirmed, so the rest is sent, not skipped.
    QCOMPARE(chunkCount(m_sent), size / Chunk);
    QCOMPARE(sent.count(), 0);
    // An acknowledgement of another transfer changes nothing.
    ack.transferId += 1;
    sender.handle(ack);
    QCOMPARE(sent.count(), 0);
    ack.transferId -= 1;
    // The same offset under the right id is now true, since both halves have gone out, and it
    // completes the transfer.
    sender.handle(ack);
    QCOMPARE(sent.count(), 1);
}

// Two things must hold before sent is emitted: every byte is confirmed and the outgoing queue is
// empty. Closing the connection on the signal would otherwise lose the done.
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
    // For this path the test writes a real file of six chunks and starts it twice.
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
    // Nothing has been acknowledged, so the first transfer is still running when the second start
    // comes.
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
    // The reason given by the server reaches the user word for word.
    QCOMPARE(failed.at(0).at(0).toString(), abort.reason);
    // The next scene starts afresh, under a new transfer id.
    const quint32 first = m_sent.front().transferId;
    m_sent.clear();
    sender.start(writeScene(QStringLiteral("t.fbx"), Chunk));
    QVERIFY(m_sent.front().transferId != first);
}

// Joins a sender and a receiver directly. The receiver runs inside the sender's callback, so its
// acknowledgements are collected and handed over afterwards; passing them on at once would enter
// the sender again in the middle of sending.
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
    // Also ends when no acknowledgement is left, so a stalled transfer fails the count below
    // instead of looping for ever.
    while (sender.isSending() && !acks.empty()) {
        // The latest one is enough, because its offset covers those before it. It is copied and
        // the list cleared first, since handle() sends more chunks and those bring new
        // acknowledgements.
        const kvSessionMessage ack = acks.back();
        acks.clear();
        QCOMPARE(ack.from, 5u);
        sender.handle(ack);
    }
    QCOMPARE(received.count(), 1);
    const QString target = received.at(0).at(0).toString();
    QVERIFY2(target.startsWith(downloads + QLatin1Char('/')), qPrintable(target));
    // Of the offered ../../etc/passwd only the last part survives, and the file lands inside the
    // download folder.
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

// Each row breaks one rule of an otherwise valid transfer of ten bytes, and expects one failure,
// no scene and an empty folder.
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
    // One byte over the limit of 1000 is refused at the offer, before any chunk.
    m.size = fault == QLatin1String("size") ? 1001 : 10;
    receiver.handle(m);
    if (fault != QLatin1String("size")) {
        m.type = Type::SceneChunk;
        // The receiver expects offset 0 for the first chunk, so 4 would leave a hole.
        m.offset = fault == QLatin1String("order") ? 4 : 0;
        // Eleven bytes run past the ten offered, which is reported with the same message as a
        // wrong offset.
        m.data = QByteArray(fault == QLatin1String("long") ? 11 : 10, 'a');
        receiver.handle(m);
        m.type = Type::SceneDone;
        m.sha256 = QCryptographicHash::hash(fault == QLatin1String("sha") ? QByteArray(10, 'b') : QByteArray(10, 'a'),
                                            QCryptographicHash::Sha256);
        // In the rows that failed at the chunk this done comes too late. It must be ignored, or
        // failed would be emitted twice.
        receiver.handle(m);
    }
    QCOMPARE(received.count(), 0);
    QCOMPARE(failed.count(), 1);
    QVERIFY2(failed.at(0).at(0).toString().contains(message), qPrintable(failed.at(0).at(0).toString()));
    // Nothing is left behind, not even the temporary file.
    QCOMPARE(QDir(downloads).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    // With a wrong hash the fault shows only after everything has arrived, and no abort is asked
    // for in that row. In the others the abort must go back to the sender, 3.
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
    // Backslashes separate folders too, whatever system the receiver runs on.
    QTest::newRow("windows path") << "C:\\Users\\x\\b.stl"
                                  << "b.stl";
    // All leading dots go, so an offered name cannot make a hidden file.
    QTest::newRow("hidden") << "..hidden"
                            << "hidden";
    // The characters ; | and $ each become an underscore, while the dot of the extension stays.
    QTest::newRow("odd characters") << "a;b|c$.ply"
                                    << "a_b_c_.ply";
    // Nothing follows the last slash, so a fixed name takes the place of an empty one.
    QTest::newRow("nothing left") << "../"
                                  << "scene";
    // Cut to 120 characters.
    QTest::newRow("long") << QString(300, QLatin1Char('n')) << QString(120, QLatin1Char('n'));
}

void tst_kvSceneTransfer::safeFileName()
{
    QFETCH(QString, offered);
    QFETCH(QString, expected);
    QCOMPARE(kvSceneReceiver::safeFileName(offered), expected);
}

namespace {
// The same bytes as writeScene() gives for this size; the test of a held scene relies on that and
// checks it.
QByteArray patterned(qint64 size)
{
    QByteArray data(int(size), Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * 131) ^ (i >> 8));
    return data;
}

// Sender 3 and transfer 1 are fixed here; a test that goes on to a second transfer sets the id to
// 2 itself.
kvSessionMessage sceneMessage(Type type, qint64 offset = 0, const QByteArray& data = QByteArray())
{
    kvSessionMessage m;
    m.type = type;
    m.from = 3;
    m.transferId = 1;
    m.offset = offset;
    m.data = data;
    return m;
}

// Carries the hash already in the offer, which lets a receiver look for the scene before any chunk
// comes.
kvSessionMessage offerOf(const QByteArray& content)
{
    kvSessionMessage offer = sceneMessage(Type::SceneOffer);
    offer.fileName = QStringLiteral("model.obj");
    offer.size = content.size();
    offer.sha256 = QCryptographicHash::hash(content, QCryptographicHash::Sha256);
    return offer;
}

// A file that cannot be read gives an empty array, which fails against the non-empty contents
// compared here.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

void tst_kvSceneTransfer::compressedChunks_data()
{
    QTest::addColumn<QString>("frame");
    QTest::addColumn<bool>("arrives");
    QTest::newRow("a zstd frame") << "good" << true;
    QTest::newRow("garbage") << "garbage" << false;
    QTest::newRow("a frame of more than the chunk names") << "bomb" << false;
}

void tst_kvSceneTransfer::compressedChunks()
{
    QFETCH(QString, frame);
    QFETCH(bool, arrives);
    const QByteArray content = patterned(Chunk);
    const QString downloads = m_dir.filePath(QStringLiteral("z-") + frame);
    QVERIFY(QDir().mkpath(downloads));
    kvSceneReceiver receiver([this](const kvSessionMessage& m) { m_sent.push_back(m); });
    receiver.setDownloadDirectory(downloads);
    // With the features on, the receiver answers an offer with a SceneHave that says how many
    // bytes it holds.
    receiver.setFeatures(kvSessionProtocol::KnownFeatures);
    QSignalSpy received(&receiver, &kvSceneReceiver::received);
    QSignalSpy failed(&receiver, &kvSceneReceiver::failed);

    const kvSessionMessage offer = offerOf(content);
    receiver.handle(offer);
    // No cache: it holds nothing, and says so.
    QCOMPARE(m_sent.size(), size_t(1));
    QCOMPARE(m_sent.back().type, Type::SceneHave);
    QCOMPARE(m_sent.back().offset, qint64(0));

    // The bomb row packs 64 chunks of one repeated byte into a frame that is announced below as a
    // single chunk.
    const QByteArray raw = frame == QLatin1String("bomb") ? QByteArray(64 * Chunk, 'b') : content;
    // Room for the worst case first, since compressing needs the whole buffer; the array is then
    // cut to the size really used.
    QByteArray zstd(int(ZSTD_compressBound(size_t(raw.size()))), Qt::Uninitialized);
    zstd.resize(int(ZSTD_compress(zstd.data(), size_t(zstd.size()), raw.constData(), size_t(raw.size()), 3)));
    kvSessionMessage chunk =
        sceneMessage(Type::SceneChunk, 0, frame == QLatin1String("garbage") ? content.left(900) : zstd);
    // The size the data should have once unpacked. The receiver must hold the frame to it: the
    // good frame gives exactly one chunk, the bomb 64 times as much.
    chunk.rawSize = Chunk;
    receiver.handle(chunk);
    kvSessionMessage done = sceneMessage(Type::SceneDone);
    done.sha256 = offer.sha256;
    // Sent in the failing rows as well, where the transfer is already over and must not fail a
    // second time.
    receiver.handle(done);

    QCOMPARE(received.count(), arrives ? 1 : 0);
    QCOMPARE(failed.count(), arrives ? 0 : 1);
    if (arrives) {
        QCOMPARE(readAll(received.at(0).at(0).toString()), content);
        QCOMPARE(m_sent.back().type, Type::SceneAck);
        // Acknowledgements count unpacked bytes, not those of the frame, so they match offsets in
        // the file.
        QCOMPARE(m_sent.back().offset, Chunk);
    } else {
        // The sender learns why; nothing is left that could pass for a scene.
        QCOMPARE(m_sent.back().type, Type::SceneAbort);
        QVERIFY(m_sent.back().reason.contains(QLatin1String("damaged")));
        QCOMPARE(QDir(downloads).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
    }
}

void tst_kvSceneTransfer::aHeldSceneIsAnsweredAndLoadedWithNoTransfer()
{
    const QByteArray content = patterned(3 * Chunk + 5);
    kvSceneCache cache(m_dir.filePath(QStringLiteral("cache")));
    const QString original = writeScene(QStringLiteral("sent-before.obj"), content.size());
    // The cache entry is made from the file while the offer is made from the array, so the two
    // must be equal for the hash to be found.
    QCOMPARE(readAll(original), content);
    QVERIFY(cache.insert(QCryptographicHash::hash(content, QCryptographicHash::Sha256), original));

    const QString downloads = m_dir.filePath(QStringLiteral("held"));
    QVERIFY(QDir().mkpath(downloads));
    kvSceneReceiver receiver([this](const kvSessionMessage& m) { m_sent.push_back(m); });
    receiver.setDownloadDirectory(downloads);
    receiver.setFeatures(kvSessionProtocol::KnownFeatures);
    receiver.setCache(&cache);
    QSignalSpy received(&receiver, &kvSceneReceiver::received);
    receiver.handle(offerOf(content));
    QCOMPARE(m_sent.size(), size_t(1));
    QCOMPARE(m_sent.back().type, Type::SceneHave);
    // Holding as many bytes as the scene has means that nothing needs to be sent.
    QCOMPARE(m_sent.back().offset, qint64(content.size()));
    QCOMPARE(m_sent.back().from, 3u);
    QCOMPARE(received.count(), 1);
    // The third argument is true here, where the scene came from the cache without a transfer.
    QCOMPARE(received.at(0).at(2).toBool(), true);
    const QString path = received.at(0).at(0).toString();
    // The cache names its files by hash, but the user gets the scene under the offered name.
    QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("model.obj"));
    QCOMPARE(readAll(path), content);

    // The very file the host has open counts too, without a cache; it is
    // loaded already, and stays as it is.
    m_sent.clear();
    kvSceneReceiver plain([this](const kvSessionMessage& m) { m_sent.push_back(m); });
    plain.setFeatures(kvSessionProtocol::KnownFeatures);
    plain.setSceneInUse(original);
    QSignalSpy loaded(&plain, &kvSceneReceiver::received);
    plain.handle(offerOf(content));
    QCOMPARE(loaded.count(), 0);
    QCOMPARE(m_sent.size(), size_t(1));
    QCOMPARE(m_sent.back().type, Type::SceneHave);
    QCOMPARE(m_sent.back().offset, qint64(content.size()));
    // A file of the same size with other bytes is not the scene.
    QByteArray other = content;
    // This byte was 7 * 131 = 917, of which the low eight bits are 149; 'x' is 120, so the content
    // and its hash differ while the size stays.
    other[7] = 'x';
    m_sent.clear();
    kvSessionMessage offer = offerOf(other);
    offer.transferId = 2;
    plain.handle(offer);
    QCOMPARE(loaded.count(), 0);
    QCOMPARE(m_sent.back().type, Type::SceneHave);
    QCOMPARE(m_sent.back().offset, qint64(0));
}

void tst_kvSceneTransfer::anInterruptedSceneGoesOnFromWhereTheServerSays_data()
{
    QTest::addColumn<qint64>("start");
    // Two chunks are held when the transfer breaks off. The rows restart at that point, one chunk
    // before it and at 0.
    QTest::newRow("from what it holds") << 2 * Chunk;
    // Another receiver held less: what this one held after that is written over.
    QTest::newRow("from less than it holds") << Chunk;
    QTest::newRow("from the beginning") << qint64(0);
}

void tst_kvSceneTransfer::anInterruptedSceneGoesOnFromWhereTheServerSays()
{
    QFETCH(qint64, start);
    const QByteArray content = patterned(4 * Chunk + 11);
    const QByteArray sha = QCryptographicHash::hash(content, QCryptographicHash::Sha256);
    // The rows share one content and one directory. Under a common name the second row would find
    // the scene completed by the first and never resume.
    kvSceneCache cache(m_dir.filePath(QStringLiteral("cache-%1").arg(start)));
    const QString downloads = m_dir.filePath(QStringLiteral("resumed-%1").arg(start));
    QVERIFY(QDir().mkpath(downloads));
    kvSceneReceiver receiver([this](const kvSessionMessage& m) { m_sent.push_back(m); });
    receiver.setDownloadDirectory(downloads);
    receiver.setFeatures(kvSessionProtocol::KnownFeatures);
    receiver.setCache(&cache);
    QSignalSpy received(&receiver, &kvSceneReceiver::received);

    receiver.handle(offerOf(content));
    receiver.handle(sceneMessage(Type::SceneChunk, 0, content.left(Chunk)));
    receiver.handle(sceneMessage(Type::SceneChunk, Chunk, content.mid(Chunk, Chunk)));
    // The sender's connection dropped: the part stays, in the cache only.
    receiver.handle(sceneMessage(Type::SceneAbort));
    QCOMPARE(cache.partSize(sha), 2 * Chunk);
    QCOMPARE(QDir(downloads).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot), QStringList());

    m_sent.clear();
    kvSessionMessage again = offerOf(content);
    again.transferId = 2;
    receiver.handle(again);
    QCOMPARE(m_sent.back().type, Type::SceneHave);
    // The receiver names what it holds; the restart point is chosen elsewhere and may lie lower.
    QCOMPARE(m_sent.back().offset, 2 * Chunk);
    // The first chunk's offset is all that tells the receiver where the transfer resumes. Starting
    // at Chunk, the chunk sent first covers bytes already held and replaces them; the last one has
    // only 11 bytes.
    for (qint64 at = start; at < content.size(); at += Chunk) {
        kvSessionMessage chunk = sceneMessage(Type::SceneChunk, at, content.mid(int(at), int(Chunk)));
        chunk.transferId = 2;
        receiver.handle(chunk);
    }
    kvSessionMessage done = sceneMessage(Type::SceneDone);
    done.transferId = 2;
    done.sha256 = sha;
    receiver.handle(done);
    QCOMPARE(received.count(), 1);
    QCOMPARE(readAll(received.at(0).at(0).toString()), content);
    // On completion the part turns into the cached scene, so no part remains and the hash is
    // found.
    QCOMPARE(cache.partSize(sha), qint64(0));
    QVERIFY(!cache.find(sha).isEmpty());
}

void tst_kvSceneTransfer::senderStartsWhereTheServerSays()
{
    kvSceneSender sender([this](const kvSessionMessage& m) { m_sent.push_back(m); }, [this] { return m_queued; });
    // The features change the order of events: start() returns before anything is sent, and the
    // chunks wait for a SceneStart.
    sender.setFeatures(kvSessionProtocol::KnownFeatures);
    QSignalSpy sent(&sender, &kvSceneSender::sent);
    const QString path = writeScene(QStringLiteral("s.obj"), 3 * Chunk);
    sender.start(path);
    // The hash first, on a thread of its own; then the offer, and no chunk
    // until the server says where from.
    QTRY_COMPARE(m_sent.size(), size_t(1));
    QCOMPARE(m_sent.front().type, Type::SceneOffer);
    QCOMPARE(m_sent.front().sha256, QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha256));
    // Room in the queue and the window is not enough: without the start message pump() must send
    // nothing.
    sender.pump();
    QCOMPARE(m_sent.size(), size_t(1));

    kvSessionMessage start;
    start.type = Type::SceneStart;
    start.transferId = m_sent.front().transferId;
    // Two of the three chunks are held already, so one chunk and the done follow the offer, which
    // makes three messages.
    start.offset = 2 * Chunk;
    start.count = 1;
    sender.handle(start);
    QCOMPARE(m_sent.size(), size_t(3));
    QCOMPARE(m_sent.at(1).type, Type::SceneChunk);
    QCOMPARE(m_sent.at(1).offset, 2 * Chunk);
    QCOMPARE(m_sent.at(1).data, readAll(path).mid(int(2 * Chunk)));
    QCOMPARE(m_sent.at(2).type, Type::SceneDone);
    // The hash covers the whole file, including the two chunks that were skipped.
    QCOMPARE(m_sent.at(2).sha256, m_sent.front().sha256);
    kvSessionMessage ack = start;
    ack.type = Type::SceneAck;
    // Counted from the start of the file: 3 * Chunk is the end, although just one chunk was sent.
    ack.offset = 3 * Chunk;
    sender.handle(ack);
    QCOMPARE(sent.count(), 1);
    // The count of 1 comes back as the second argument; the acknowledgement, copied from the start
    // message, carries it too.
    QCOMPARE(sent.at(0).at(1).toInt(), 1);
    // Only what was really sent counts, not the part skipped at the start.
    QCOMPARE(sender.wireBytes(), Chunk);
}

// The sender hashes on another thread and QTRY_COMPARE waits for the offer, so an event loop is
// needed, though no GUI.
QTEST_GUILESS_MAIN(tst_kvSceneTransfer)
#include "tst_kvSceneTransfer.moc"
