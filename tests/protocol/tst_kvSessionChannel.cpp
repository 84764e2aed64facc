/*
 * Connects two channels over a real WebSocket on the loopback address and checks what arrives at
 * the other end. Before each test init() listens, opens the client and wraps the accepted socket
 * in a second channel; afterwards cleanup() drops all three. Delivery needs the event loop, so the
 * tests attach signal spies first, then send, and wait with the QTRY macros. Where a test needs a
 * payload that a channel would not produce, it connects a bare QWebSocket to the same server.
 */
#include "kvSessionChannel.h"
#include "kvSessionCodec.h"
#include "kvSessionMessage.h"
#include "kvSessionProtocol.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

#include <memory>

// Lets the tests unpack a message from the QVariant in which QSignalSpy stores signal arguments.
Q_DECLARE_METATYPE(kvSessionMessage)

// One channel at each end of a loopback WebSocket.
class tst_kvSessionChannel : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void closeReasonFitsAControlFrame_data();
    void closeReasonFitsAControlFrame();
    void messagesTravelBothWays();
    void reportsWhatIsNotAMessage_data();
    void reportsWhatIsNotAMessage();
    void refusesMessagesOverItsLimit();
    void closesWithCodeAndReason();

private:
    // The limit given to both channels, small enough that a test can exceed it with a few
    // kilobytes.
    static constexpr qint64 Limit = 4096;

    std::unique_ptr<QWebSocketServer> m_server;
    std::unique_ptr<kvSessionChannel> m_client;
    std::unique_ptr<kvSessionChannel> m_accepted;
};

void tst_kvSessionChannel::init()
{
    qRegisterMetaType<kvSessionMessage>();
    m_server = std::make_unique<QWebSocketServer>(QStringLiteral("test"), QWebSocketServer::NonSecureMode);
    // Port 0 lets the system pick a free port, so parallel runs do not collide; the client's
    // address reads it back from serverPort().
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    // Set on the listening socket before any client connects, so that accepted sockets start with
    // the option. The loop at the end of init() checks that they did.
    QVERIFY(kvSessionChannel::setLowDelayForAccepted(m_server->nativeDescriptor()));
    m_client = std::make_unique<kvSessionChannel>(Limit);
    // The spy has to exist before open(), or a quick connection could be missed.
    QSignalSpy connected(m_client.get(), &kvSessionChannel::connected);
    m_client->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/s/abc").arg(m_server->serverPort())));
    QTRY_VERIFY(m_server->hasPendingConnections());
    m_accepted = std::make_unique<kvSessionChannel>(m_server->nextPendingConnection(), Limit);
    QTRY_COMPARE(connected.count(), 1);
    QVERIFY(m_client->isConnected());
    QCOMPARE(m_accepted->requestUrl().path(), QStringLiteral("/s/abc"));
    // Both ends have Nagle's algorithm off.
    QVERIFY(m_client->isLowDelay());
    const auto accepted = m_server->findChildren<QTcpSocket*>();
    QVERIFY(!accepted.isEmpty());
    for (QTcpSocket* socket : accepted)
        QCOMPARE(socket->socketOption(QAbstractSocket::LowDelayOption).toInt(), 1);
}

// The channels go before the server. QWebSocketServer is the parent of the sockets it accepts and
// deletes those it still owns, which must not happen while a channel uses one. If init() stopped
// early, some pointers are still null and reset() does nothing for them.
void tst_kvSessionChannel::cleanup()
{
    m_client.reset();
    m_accepted.reset();
    m_server.reset();
}

// A control frame carries at most 125 bytes, two of them the close code, which leaves 123 for the
// reason. The limit counts UTF-8 bytes, not characters, and a cut must not split a character.
void tst_kvSessionChannel::closeReasonFitsAControlFrame_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("expected");
    QTest::newRow("short") << QStringLiteral("bye") << QStringLiteral("bye");
    QTest::newRow("exactly 123") << QString(123, QLatin1Char('a')) << QString(123, QLatin1Char('a'));
    QTest::newRow("ascii cut") << QString(200, QLatin1Char('a')) << QString(123, QLatin1Char('a'));
    // Two bytes each: 61 of them fill 122 bytes, a 62nd would not fit.
    QTest::newRow("two-byte characters") << QString(100, QChar(0x00E9)) << QString(61, QChar(0x00E9));
    // Four bytes per pair: 30 pairs fill 120 bytes, and no half pair is left.
    const QString pair = QString::fromUcs4(U"\U0001F600");
    // 40 pairs would take 160 bytes; a 31st pair would already end at byte 124.
    QTest::newRow("surrogate pairs") << pair.repeated(40) << pair.repeated(30);
}

void tst_kvSessionChannel::closeReasonFitsAControlFrame()
{
    QFETCH(QString, reason);
    QFETCH(QString, expected);
    const QString cut = kvSessionChannel::closeFrameReason(reason);
    QCOMPARE(cut, expected);
    QVERIFY(cut.toUtf8().size() <= 123);
}

void tst_kvSessionChannel::messagesTravelBothWays()
{
    QSignalSpy atServer(m_accepted.get(), &kvSessionChannel::messageReceived);
    QSignalSpy atClient(m_client.get(), &kvSessionChannel::messageReceived);

    kvSessionMessage endAll;
    endAll.type = kvSessionMessage::Type::EndSession;
    m_client->send(endAll);
    QTRY_COMPARE(atServer.count(), 1);
    QCOMPARE(atServer.at(0).at(0).value<kvSessionMessage>().type, kvSessionMessage::Type::EndSession);

    kvSessionMessage ended;
    ended.type = kvSessionMessage::Type::Ended;
    ended.userId = 7;
    // The other direction uses sendEncoded(), which takes bytes that are already encoded, while
    // send() above takes the message itself. Both must arrive as the same signal.
    m_accepted->sendEncoded(kvSessionCodec::encode(ended));
    QTRY_COMPARE(atClient.count(), 1);
    const auto received = atClient.at(0).at(0).value<kvSessionMessage>();
    QCOMPARE(received.type, kvSessionMessage::Type::Ended);
    QCOMPARE(received.userId, 7u);
}

void tst_kvSessionChannel::reportsWhatIsNotAMessage_data()
{
    QTest::addColumn<bool>("text");
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("text message") << true << QByteArray("{\"type\":\"hello\"}");
    QTest::newRow("not CBOR") << false << QByteArray("\xff\xff\xff", 3);
    QTest::newRow("empty") << false << QByteArray();
}

void tst_kvSessionChannel::reportsWhatIsNotAMessage()
{
    QFETCH(bool, text);
    QFETCH(QByteArray, payload);
    // A raw socket, since the channel itself only sends what it encoded.
    QWebSocket raw;
    QSignalSpy rawConnected(&raw, &QWebSocket::connected);
    raw.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/s/raw").arg(m_server->serverPort())));
    QTRY_VERIFY(m_server->hasPendingConnections());
    // A second connection beside the pair made by init(). Its channel is local, so the spies below
    // see only what the raw socket sends.
    kvSessionChannel accepted(m_server->nextPendingConnection(), Limit);
    QTRY_COMPARE(rawConnected.count(), 1);
    QSignalSpy rawInvalid(&accepted, &kvSessionChannel::invalidMessage);
    QSignalSpy rawTexts(&accepted, &kvSessionChannel::textMessageReceived);
    QSignalSpy messages(&accepted, &kvSessionChannel::messageReceived);
    if (text)
        raw.sendTextMessage(QString::fromUtf8(payload));
    else
        raw.sendBinaryMessage(payload);
    // Waits for whichever of the two signals comes, so a wrong one fails at once in the next line
    // instead of running into the timeout.
    QTRY_COMPARE(rawInvalid.count() + rawTexts.count(), 1);
    QCOMPARE(rawTexts.count(), text ? 1 : 0);
    if (!text)
        QVERIFY(!rawInvalid.at(0).at(0).toString().isEmpty());
    QCOMPARE(messages.count(), 0);
}

void tst_kvSessionChannel::refusesMessagesOverItsLimit()
{
    QSignalSpy disconnected(m_client.get(), &kvSessionChannel::disconnected);
    QSignalSpy messages(m_client.get(), &kvSessionChannel::messageReceived);
    kvSessionMessage chunk;
    chunk.type = kvSessionMessage::Type::SceneChunk;
    chunk.transferId = 1;
    // The data alone is 8192 bytes, twice the client's limit. The connection must end without any
    // part being delivered as a message.
    chunk.data = QByteArray(int(Limit) * 2, 'x');
    m_accepted->send(chunk);
    QTRY_COMPARE(disconnected.count(), 1);
    QCOMPARE(messages.count(), 0);
}

void tst_kvSessionChannel::closesWithCodeAndReason()
{
    QSignalSpy disconnected(m_client.get(), &kvSessionChannel::disconnected);
    // A reason of 300 characters is more than a close frame can hold. The peer must see its first
    // 123, which ties close() to the cutting tested above.
    m_accepted->close(kvSessionProtocol::CloseSessionEnded, QString(300, QLatin1Char('r')));
    QTRY_COMPARE(disconnected.count(), 1);
    QCOMPARE(m_client->closeCode(), int(kvSessionProtocol::CloseSessionEnded));
    QCOMPARE(m_client->closeReason(), QString(123, QLatin1Char('r')));
}

QTEST_GUILESS_MAIN(tst_kvSessionChannel)
#include "tst_kvSessionChannel.moc"
