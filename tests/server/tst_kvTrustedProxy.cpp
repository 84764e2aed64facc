/*
 * Checks which address the server counts a connection against. One table feeds request heads
 * straight to the header parser and compares the client it returns. The other starts a server on
 * loopback, opens three WebSocket clients that each name a client in X-Forwarded-For, and counts
 * the Welcomes given under a cap of two per address. Each client says Hello as soon as it is
 * connected, and its Welcome is the sign that it was admitted.
 */
#include "kvSessionCodec.h"
#include "kvSessionListener.h"
#include "kvSessionMessage.h"
#include "kvSessionProtocol.h"
#include "kvSessionServer.h"

#include <QNetworkRequest>
#include <QWebSocket>
#include <QtTest>

#include <memory>
#include <vector>

// Behind a reverse proxy every client arrives from the proxy's address: the
// server takes the client from X-Forwarded-For, but only from a proxy it was
// told to trust.
class tst_kvTrustedProxy : public QObject
{
    Q_OBJECT
private slots:
    void forwardedClient_data();
    void forwardedClient();
    void perAddressCapsGoByTheForwardedClient_data();
    void perAddressCapsGoByTheForwardedClient();
};

void tst_kvTrustedProxy::forwardedClient_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QString>("client");
    const QByteArray get = "GET /session/x HTTP/1.1\r\nHost: h\r\n";
    QTest::newRow("one entry") << get + "X-Forwarded-For: 10.1.2.3\r\n"
                               << "10.1.2.3";
    QTest::newRow("the proxy's own entry is the last") << get + "X-Forwarded-For: 1.1.1.1, 10.1.2.3\r\n"
                                                       << "10.1.2.3";
    // Header names ignore case and repeated headers join in order, so the entry of the second line
    // is the last of the list.
    QTest::newRow("several headers make one list") << get + "X-Forwarded-For: 1.1.1.1\r\nx-forwarded-for: 10.9.8.7\r\n"
                                                   << "10.9.8.7";
    QTest::newRow("IPv6") << get + "X-Forwarded-For: 2001:db8::7\r\n"
                          << "2001:db8::7";
    // The plain form comes back, so one client counts as one address however the proxy writes it.
    QTest::newRow("IPv4 mapped into IPv6") << get + "X-Forwarded-For: ::ffff:10.0.0.5\r\n"
                                           << "10.0.0.5";
    QTest::newRow("none") << get << QString();
    // The last entry decides even when it is unusable: the result is empty, with no falling back
    // to 10.0.0.1.
    QTest::newRow("not an address") << get + "X-Forwarded-For: 10.0.0.1, evil\r\n" << QString();
    QTest::newRow("a header that only looks alike") << get + "X-Forwarded-For-Real: 10.0.0.1\r\n" << QString();
}

void tst_kvTrustedProxy::forwardedClient()
{
    QFETCH(QByteArray, head);
    QFETCH(QString, client);
    QCOMPARE(kvSessionListener::forwardedClient(head), client);
}

void tst_kvTrustedProxy::perAddressCapsGoByTheForwardedClient_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QStringList>("clients");
    QTest::addColumn<int>("admitted");
    const QStringList three{"10.0.0.1", "10.0.0.2", "10.0.0.3"};
    const QStringList oneClient{"10.0.0.7", "10.0.0.7", "10.0.0.7"};
    QTest::newRow("trusted proxy, three clients") << true << three << 3;
    QTest::newRow("trusted proxy, one client three times") << true << oneClient << 2;
    // An untrusted peer's header means nothing: all three come from loopback.
    QTest::newRow("untrusted peer claiming three clients") << false << three << 2;
}

void tst_kvTrustedProxy::perAddressCapsGoByTheForwardedClient()
{
    QFETCH(bool, trusted);
    QFETCH(QStringList, clients);
    QFETCH(int, admitted);
    kvSessionServerOptions options;
    options.maxConnectionsPerAddress = 2;
    if (trusted)
        options.trustedProxies = QStringList{QStringLiteral("127.0.0.1")};
    options.databasePath = QStringLiteral(":memory:");
    kvSessionServer server(options);
    // Port 0 lets the system pick a free port; serverUrl() supplies the address for the clients
    // below.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));

    std::vector<std::unique_ptr<QWebSocket>> sockets;
    // Each counter has its own heap allocation, so the pointer held by the message handler stays
    // valid when the vector grows.
    std::vector<std::unique_ptr<int>> welcomes;
    for (const QString& client : clients) {
        auto socket = std::make_unique<QWebSocket>();
        auto welcomed = std::make_unique<int>(0);
        int* count = welcomed.get();
        QWebSocket* raw = socket.get();
        connect(raw, &QWebSocket::binaryMessageReceived, this, [count](const QByteArray& bytes) {
            kvSessionMessage message;
            if (kvSessionCodec::decode(bytes, &message, nullptr) && message.type == kvSessionMessage::Type::Welcome)
                ++*count;
        });
        connect(raw, &QWebSocket::connected, this, [raw] {
            kvSessionMessage hello;
            hello.type = kvSessionMessage::Type::Hello;
            hello.version = kvSessionProtocol::Version;
            hello.sessionId = QStringLiteral("hall");
            hello.profile.name = QStringLiteral("P");
            raw->sendBinaryMessage(kvSessionCodec::encode(hello));
        });
        QNetworkRequest request(QUrl(QStringLiteral("ws://%1/session/hall").arg(server.serverUrl())));
        request.setRawHeader("X-Forwarded-For", client.toLatin1());
        raw->open(request);
        sockets.push_back(std::move(socket));
        welcomes.push_back(std::move(welcomed));
        // One after another, so that which one is refused is clear.
        QTRY_VERIFY(*welcomes.back() == 1 || raw->state() == QAbstractSocket::UnconnectedState);
    }
    // A refused socket adds 0, so the sum is the number admitted.
    int count = 0;
    for (const auto& welcomed : welcomes)
        count += *welcomed;
    QCOMPARE(count, admitted);
    QTRY_COMPARE(server.participantCount(QStringLiteral("hall")), admitted);
}

// Sockets and the QTRY macros need an event loop, which this main provides without a GUI.
QTEST_GUILESS_MAIN(tst_kvTrustedProxy)
#include "tst_kvTrustedProxy.moc"
