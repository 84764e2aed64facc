// End to end: a real server on a loopback port and real clients in one process.
// Scenes between participants: transfers with flow control and a checksum, and shared paths.
#include "kvNetworkSessionService.h"
#include "kvSessionTestServer.h"

#include "kvSessionProtocol.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {
using Type = kvSessionMessage::Type;
} // namespace

// Checks how scene files and shared scene paths travel between participants of one session, with a
// server that is started afresh for every test. Two of the tests drive full clients end to end and
// watch their signals; the other two speak the protocol through raw clients, which can send what a
// full client would not, such as a wrong checksum or chunks without waiting for acknowledgements.
// Each test first waits until the participants are present, then sends, then waits for signals or
// messages, because everything arrives through the event loop.
class tst_kvSessionScenes : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void sceneTransferArrivesVerified();
    void damagedSceneIsDiscarded();
    void serverStopsASenderThatIgnoresFlowControl();
    void networkScenePathReachesTheOthers();

private:
    // Shared by all tests: started in init() and reset in cleanup(). The full clients it hands out
    // are used as plain pointers and are not deleted by the tests.
    kvSessionTestServer m_server;
};

void tst_kvSessionScenes::init()
{
    QVERIFY(m_server.start());
}

void tst_kvSessionScenes::cleanup()
{
    // The reset comes before the widget check, so a window that outlives it fails the test that
    // just ran.
    m_server.reset();
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_kvSessionScenes::sceneTransferArrivesVerified()
{
    QTemporaryDir dir;
    const QString scenePath = dir.filePath(QStringLiteral("big car.kvscene"));
    QByteArray content;
    // Several chunks and a partial last one, so the window and acks are used.
    for (quint32 i = 0; i < 7u * kvSessionProtocol::SceneChunkSize / 4 + 123; ++i)
        content.append(char((i * 7919u) >> 3));
    QFile file(scenePath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Closing flushes QFile's buffer; without it the sender could read a shorter file than the
    // content compared later.
    file.close();

    kvNetworkSessionService* a = m_server.newClient();
    kvNetworkSessionService* b = m_server.newClient();
    kvNetworkSessionService* c = m_server.newClient();
    // b and c share a folder: neither replaces the other's file.
    b->setDownloadDirectory(dir.filePath(QStringLiteral("b")));
    c->setDownloadDirectory(dir.filePath(QStringLiteral("b")));
    QDir().mkpath(dir.filePath(QStringLiteral("b")));
    a->setLocalScene(QStringLiteral("big car"), 42, scenePath);
    QVERIFY(m_server.join(a, m_server.link(), QStringLiteral("Ann")));
    QVERIFY(m_server.join(b, m_server.link(), QStringLiteral("Bob")));
    QVERIFY(m_server.join(c, m_server.link(), QStringLiteral("Cy")));
    // The three include the sender itself. Waiting here keeps the send from starting while a
    // receiver is still missing from the sender's list.
    QTRY_COMPARE(a->getUsers().size(), 3);
    QSignalSpy bReceived(b, &kvNetworkSessionService::sceneReceived);
    QSignalSpy cReceived(c, &kvNetworkSessionService::sceneReceived);
    QSignalSpy aReceived(a, &kvNetworkSessionService::sceneReceived);
    QSignalSpy sent(a, &kvNetworkSessionService::sceneSent);
    QSignalSpy failures(b, &kvNetworkSessionService::sceneTransferFailed);

    a->sendSceneToAll();
    // Checked before the event loop runs again, so sendSceneToAll() has to enter the sending state
    // within the call itself.
    QVERIFY(a->isSendingScene());
    QTRY_COMPARE_WITH_TIMEOUT(bReceived.count(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(cReceived.count(), 1, 10000);
    // One signal covers the whole send, although two receivers took the scene.
    QTRY_COMPARE(sent.count(), 1);
    QCOMPARE(aReceived.count(), 0);
    QCOMPARE(failures.count(), 0);
    for (const QString& path : {bReceived.first().first().toString(), cReceived.first().first().toString()}) {
        QFile received(path);
        QVERIFY(received.open(QIODevice::ReadOnly));
        QCOMPARE(received.readAll(), content);
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("big car.kvscene"));
    }
    QVERIFY(bReceived.first().first().toString().startsWith(dir.filePath(QStringLiteral("b"))));
    // Both files kept the name "big car.kvscene", so different paths mean that they lie in
    // different directories below the shared folder.
    QVERIFY(bReceived.first().first().toString() != cReceived.first().first().toString());
    // No partial files are left behind.
    QCOMPARE(QDir(dir.filePath(QStringLiteral("b"))).entryList({QStringLiteral("incoming-*")}, QDir::Files).size(), 0);
}

void tst_kvSessionScenes::damagedSceneIsDiscarded()
{
    QTemporaryDir dir;
    kvNetworkSessionService* b = m_server.newClient();
    b->setDownloadDirectory(dir.path());
    QVERIFY(m_server.join(b, m_server.link(), QStringLiteral("Bob")));
    const auto raw = m_server.greetRaw(QStringLiteral("team"));
    QTRY_COMPARE(b->getUsers().size(), 2);
    QSignalSpy received(b, &kvNetworkSessionService::sceneReceived);
    QSignalSpy failures(b, &kvNetworkSessionService::sceneTransferFailed);

    // Plays a whole transfer in protocol order: offer, a single chunk with all the data, then the
    // closing message with the checksum. The caller picks the checksum, so the same steps serve
    // the damaged and the intact case.
    auto sendScene = [&raw = *raw](quint32 id, const QString& name, const QByteArray& data, const QByteArray& sha) {
        kvSessionMessage offer;
        offer.type = Type::SceneOffer;
        offer.transferId = id;
        offer.fileName = name;
        offer.size = data.size();
        raw.send(offer);
        kvSessionMessage chunk;
        chunk.type = Type::SceneChunk;
        chunk.transferId = id;
        chunk.data = data;
        raw.send(chunk);
        kvSessionMessage done;
        done.type = Type::SceneDone;
        done.transferId = id;
        done.sha256 = sha;
        raw.send(done);
    };
    const QByteArray data("scene data");
    // The checksum has the length of a SHA-256 digest, 32 bytes, but does not match the data.
    sendScene(1, QStringLiteral("car.kvscene"), data, QByteArray(32, '\0'));
    QTRY_COMPARE(failures.count(), 1);
    // The transfer is over once the server passed on Bob's acknowledgement of
    // every byte (or his refusal): an offer before that would meet it still
    // running ("being sent already"), since Bob's word and the sender's
    // travel on different connections.
    auto transferOver = [&raw = *raw, &data] {
        for (const kvSessionMessage& message : raw.received)
            if (message.transferId == 1
                && ((message.type == Type::SceneAck && message.offset >= data.size())
                    || message.type == Type::SceneDeclined))
                return true;
        return false;
    };
    QTRY_VERIFY(transferOver());
    QCOMPARE(received.count(), 0);
    // Directories are listed too, so an empty subfolder left by the discarded transfer would also
    // fail here.
    QTRY_COMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).size(), 0);

    // A name that tries to leave the download folder lands inside it.
    sendScene(2, QStringLiteral("../../evil.sh"), data, QCryptographicHash::hash(data, QCryptographicHash::Sha256));
    QTRY_COMPARE(received.count(), 1);
    const QString path = received.first().first().toString();
    // The added slash makes this a test for the folder itself: with /tmp/dl as the folder,
    // /tmp/dl2/evil.sh would not pass.
    QVERIFY2(QFileInfo(path).absoluteFilePath().startsWith(QDir(dir.path()).absolutePath() + '/'), qPrintable(path));
    QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("evil.sh"));
}

void tst_kvSessionScenes::serverStopsASenderThatIgnoresFlowControl()
{
    const auto receiverClient = m_server.greetRaw(QStringLiteral("team"));
    kvRawSessionClient& receiver = *receiverClient;
    QTRY_VERIFY(receiver.has(Type::Welcome));
    const auto senderClient = m_server.greetRaw(QStringLiteral("team"));
    kvRawSessionClient& sender = *senderClient;
    QTRY_VERIFY(sender.has(Type::Welcome));
    QTRY_COMPARE(m_server.server()->participantCount(QStringLiteral("team")), 2);

    // The receiver never acknowledges; the sender does not wait.
    const int chunks = int(2 * kvSessionProtocol::SceneWindow / kvSessionProtocol::SceneChunkSize) + 4;
    kvSessionMessage offer;
    offer.type = Type::SceneOffer;
    offer.transferId = 1;
    offer.fileName = QStringLiteral("flood");
    // The offer announces exactly what the loop sends, so only the pace breaks the rules. If the
    // window held 8 chunks, for example, this would be 2 * 8 + 4 = 20 chunks.
    offer.size = qint64(chunks) * kvSessionProtocol::SceneChunkSize;
    sender.send(offer);
    // Nothing in this loop waits or looks at a reply, so the chunks are queued regardless of the
    // window.
    for (int i = 0; i < chunks; ++i) {
        kvSessionMessage chunk;
        chunk.type = Type::SceneChunk;
        chunk.transferId = 1;
        chunk.offset = qint64(i) * kvSessionProtocol::SceneChunkSize;
        chunk.data = QByteArray(kvSessionProtocol::SceneChunkSize, 'f');
        sender.send(chunk);
    }
    QTRY_VERIFY(sender.has(Type::SceneAbort));
    QTRY_VERIFY(receiver.has(Type::SceneAbort));
    // Counted only after the abort has reached the receiver. Fewer chunks than were sent shows
    // that the server stopped relaying partway.
    const int relayed = receiver.count(Type::SceneChunk);
    QVERIFY2(relayed < chunks, qPrintable(QString::number(relayed)));
    // Both stay in the session.
    QVERIFY(!sender.closed);
    // The count covers the receiver as well, whose connection is not checked directly.
    QCOMPARE(m_server.server()->participantCount(QStringLiteral("team")), 2);
}

void tst_kvSessionScenes::networkScenePathReachesTheOthers()
{
    kvNetworkSessionService* a = m_server.newClient();
    kvNetworkSessionService* b = m_server.newClient();
    QVERIFY(m_server.join(a, m_server.link(), QStringLiteral("Ann")));
    QVERIFY(m_server.join(b, m_server.link(), QStringLiteral("Bob")));
    QSignalSpy aPath(a, &kvNetworkSessionService::networkSceneReceived);
    QSignalSpy bPath(b, &kvNetworkSessionService::networkSceneReceived);
    // No such file is created: only the path travels, and it must arrive unchanged.
    a->sendNetworkSceneToAll(QStringLiteral("//share/scenes/car.kvscene"));
    QTRY_COMPARE(bPath.count(), 1);
    QCOMPARE(bPath.first().first().toString(), QStringLiteral("//share/scenes/car.kvscene"));
    // Proves that the sender does not get its own path back.
    QTest::qWait(50);
    // The count is zero from the start, so QTRY_COMPARE would succeed at once; the fixed wait
    // gives a stray echo time to show up.
    QCOMPARE(aPath.count(), 0);
}

// The test class is declared in a .cpp file, so its moc output has to be included at the end of
// this same file.
QTEST_MAIN(tst_kvSessionScenes)
#include "tst_kvSessionScenes.moc"
