#include "kvSessionListener.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

#include <memory>

// What the listener reads of each connection before the WebSocket layer
// takes it over, and that it hands each connection its own.
class tst_kvSessionListener : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void aClientPortSeenAgainKeepsEachItsTarget();

private:
    // The listener, and a second port whose connections it takes as its
    // own: one client port can then hold two connections to it at once, as
    // a port reused in a storm of reconnections meets the connection that
    // had it before and is not yet gone.
    class Listener : public kvSessionListener
    {
    public:
        using kvSessionListener::kvSessionListener;
        void take(qintptr descriptor) { incomingConnection(descriptor); }
    };
    class SecondPort : public QTcpServer
    {
    public:
        explicit SecondPort(Listener* listener)
            : m_listener(listener)
        {
        }

    protected:
        void incomingConnection(qintptr descriptor) override { m_listener->take(descriptor); }

    private:
        Listener* m_listener;
    };

    // A connection from `localPort` (0: any) to `serverPort` that asks for
    // the upgrade to `target`.
    std::unique_ptr<QTcpSocket> connectFrom(quint16 localPort, quint16 serverPort, const QByteArray& target);
    // The next connection the WebSocket layer upgraded.
    QWebSocket* nextUpgraded();

    std::unique_ptr<QWebSocketServer> m_webSockets;
    std::unique_ptr<Listener> m_listener;
    std::unique_ptr<SecondPort> m_secondPort;
};

void tst_kvSessionListener::init()
{
    m_webSockets = std::make_unique<QWebSocketServer>(QStringLiteral("test"), QWebSocketServer::NonSecureMode);
    m_listener = std::make_unique<Listener>(m_webSockets.get());
    QVERIFY(m_listener->listen(QHostAddress::LocalHost, 0));
    m_secondPort = std::make_unique<SecondPort>(m_listener.get());
    QVERIFY(m_secondPort->listen(QHostAddress::LocalHost, 0));
}

void tst_kvSessionListener::cleanup()
{
    m_secondPort.reset();
    m_listener.reset();
    m_webSockets.reset();
}

std::unique_ptr<QTcpSocket> tst_kvSessionListener::connectFrom(quint16 localPort, quint16 serverPort,
                                                               const QByteArray& target)
{
    auto socket = std::make_unique<QTcpSocket>();
    if (!socket->bind(QHostAddress::LocalHost, localPort,
                      QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint))
        return nullptr;
    socket->connectToHost(QHostAddress::LocalHost, serverPort);
    if (!QTest::qWaitFor([&] { return socket->state() == QAbstractSocket::ConnectedState; }, 5000))
        return nullptr;
    socket->write("GET " + target
                  + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                    "Sec-WebSocket-Version: 13\r\n\r\n");
    return socket;
}

QWebSocket* tst_kvSessionListener::nextUpgraded()
{
    if (!QTest::qWaitFor([&] { return m_webSockets->hasPendingConnections(); }, 5000))
        return nullptr;
    return m_webSockets->nextPendingConnection();
}

void tst_kvSessionListener::aClientPortSeenAgainKeepsEachItsTarget()
{
    auto first = connectFrom(0, m_listener->serverPort(), "/session/first");
    QVERIFY(first);
    std::unique_ptr<QWebSocket> old(nextUpgraded());
    QVERIFY(old);
    QString target;
    QString client;
    m_listener->adopt(old.get(), &target, &client);
    QCOMPARE(target, QStringLiteral("/session/first"));

    // A second connection from the same client port, read while the first
    // is still there.
    const quint16 port = first->localPort();
    auto second = connectFrom(port, m_secondPort->serverPort(), "/session/second");
    QVERIFY(second);
    std::unique_ptr<QWebSocket> upgraded(nextUpgraded());
    QVERIFY(upgraded);
    QCOMPARE(upgraded->peerPort(), port);
    QCOMPARE(m_listener->openConnections(), 2);

    // The first goes before the second is taken over.
    first->abort();
    QTRY_COMPARE(m_listener->openConnections(), 1);
    m_listener->adopt(upgraded.get(), &target, &client);
    QCOMPARE(target, QStringLiteral("/session/second"));
    QCOMPARE(client, QStringLiteral("127.0.0.1"));
}

QTEST_GUILESS_MAIN(tst_kvSessionListener)
#include "tst_kvSessionListener.moc"
