// The worker threads' event loop: timers, sockets, posted events and quitting
// behave as on Qt's own, on a thread of its own as the server runs it.
#include "kvEpollEventDispatcher.h"

#include <QAtomicInt>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

class tst_kvEpollEventDispatcher : public QObject
{
    Q_OBJECT
private slots:
    void timersFireAndStop();
    void socketsEchoAcrossThreads();
    void aWriteThatFillsTheSocketGoesOnWhenThePeerReads();
    void aConnectionMadeFromTheThreadCompletes();
    void workPostedByASocketSlotRunsWithoutFurtherEvents();
    void postedWorkAndDeleteLaterRun();
};

namespace {
// A thread on the dispatcher, ended and joined when it goes.
struct EpollThread
{
    QThread thread;
    EpollThread()
    {
        auto* dispatcher = new kvEpollEventDispatcher;
        if (dispatcher->isValid())
            thread.setEventDispatcher(dispatcher);
        else
            delete dispatcher;
        thread.start();
    }
    ~EpollThread()
    {
        thread.quit();
        thread.wait();
    }
    template <typename F>
    void run(F work)
    {
        QMetaObject::invokeMethod(thread.eventDispatcher(), work, Qt::QueuedConnection);
    }
};
} // namespace

void tst_kvEpollEventDispatcher::timersFireAndStop()
{
    EpollThread loop;
    QTRY_VERIFY(loop.thread.eventDispatcher());
    QVERIFY(qobject_cast<kvEpollEventDispatcher*>(loop.thread.eventDispatcher()));
    QAtomicInt singles = 0, ticks = 0, stoppedAt = -1, restarted = 0;
    loop.run([&] {
        QTimer::singleShot(0, loop.thread.eventDispatcher(), [&] { singles.ref(); });
        QTimer::singleShot(20, loop.thread.eventDispatcher(), [&] { singles.ref(); });
        auto* repeating = new QTimer(loop.thread.eventDispatcher());
        repeating->setInterval(5);
        connect(repeating, &QTimer::timeout, repeating, [&, repeating] {
            if (ticks.fetchAndAddOrdered(1) + 1 == 5) {
                repeating->stop();
                stoppedAt = ticks.loadAcquire();
                // Started again from its own slot, once: it fires once more.
                auto* once = new QTimer(repeating);
                once->setSingleShot(true);
                connect(once, &QTimer::timeout, once, [&] { restarted.ref(); });
                once->start(5);
            }
        });
        repeating->start();
    });
    QTRY_COMPARE(singles.loadAcquire(), 2);
    QTRY_COMPARE(restarted.loadAcquire(), 1);
    QCOMPARE(stoppedAt.loadAcquire(), 5);
    QTest::qWait(50);
    QCOMPARE(ticks.loadAcquire(), 5);
    QCOMPARE(restarted.loadAcquire(), 1);
}

void tst_kvEpollEventDispatcher::socketsEchoAcrossThreads()
{
    EpollThread loop;
    QTRY_VERIFY(loop.thread.eventDispatcher());
    QAtomicInt port = 0, closed = 0;
    loop.run([&] {
        // The echo server lives on the dispatcher's thread.
        auto* server = new QTcpServer(loop.thread.eventDispatcher());
        connect(server, &QTcpServer::newConnection, server, [server, &closed] {
            while (QTcpSocket* socket = server->nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->write(socket->readAll()); });
                connect(socket, &QTcpSocket::disconnected, socket, [socket, &closed] {
                    closed.ref();
                    socket->deleteLater();
                });
            }
        });
        server->listen(QHostAddress::LocalHost, 0);
        port = server->serverPort();
    });
    QTRY_VERIFY(port.loadAcquire() != 0);
    QList<QTcpSocket*> clients;
    for (int i = 0; i < 20; ++i) {
        auto* client = new QTcpSocket(this);
        client->connectToHost(QHostAddress::LocalHost, quint16(port.loadAcquire()));
        clients.append(client);
    }
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < clients.size(); ++i)
            clients.at(i)->write(QByteArray::number(i * 10 + round) + '\n');
        for (int i = 0; i < clients.size(); ++i) {
            QTcpSocket* client = clients.at(i);
            QTRY_VERIFY(client->canReadLine());
            QCOMPARE(client->readLine().trimmed(), QByteArray::number(i * 10 + round));
        }
    }
    for (QTcpSocket* client : clients)
        client->disconnectFromHost();
    QTRY_COMPARE(closed.loadAcquire(), clients.size());
    qDeleteAll(clients);
}

void tst_kvEpollEventDispatcher::aWriteThatFillsTheSocketGoesOnWhenThePeerReads()
{
    // Far more than the kernel's buffers hold: the socket is full long
    // before the reader starts, and the rest must go once it reads.
    const int size = 32 << 20;
    EpollThread loop;
    QTRY_VERIFY(loop.thread.eventDispatcher());
    QAtomicInt port = 0, written = 0;
    loop.run([&] {
        auto* server = new QTcpServer(loop.thread.eventDispatcher());
        connect(server, &QTcpServer::newConnection, server, [server, size, &written] {
            QTcpSocket* socket = server->nextPendingConnection();
            connect(socket, &QTcpSocket::bytesWritten, socket, [socket, &written] {
                if (socket->bytesToWrite() == 0)
                    written.storeRelease(1);
            });
            QByteArray data(size, '\0');
            for (int i = 0; i < size; i += 4096)
                data[i] = char(i / 4096);
            socket->write(data);
        });
        server->listen(QHostAddress::LocalHost, 0);
        port = server->serverPort();
    });
    QTRY_VERIFY(port.loadAcquire() != 0);
    QTcpSocket client;
    client.setReadBufferSize(64 << 10); // or its own event loop would read it all
    client.connectToHost(QHostAddress::LocalHost, quint16(port.loadAcquire()));
    QVERIFY(client.waitForConnected(10000));
    // Not reading for a while: the server's thread meanwhile waits on the full socket.
    QTest::qWait(300);
    QCOMPARE(written.loadAcquire(), 0);
    QByteArray received;
    while (received.size() < size && (client.bytesAvailable() > 0 || client.waitForReadyRead(10000)))
        received += client.readAll();
    QCOMPARE(received.size(), size);
    for (int i = 0; i < size; i += 4096)
        QCOMPARE(received.at(i), char(i / 4096));
    QTRY_COMPARE(written.loadAcquire(), 1);
}

void tst_kvEpollEventDispatcher::aConnectionMadeFromTheThreadCompletes()
{
    // A socket connecting out waits for writability to learn that it is
    // connected; asked too early it must not be taken for a failure.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    EpollThread loop;
    QTRY_VERIFY(loop.thread.eventDispatcher());
    QAtomicInt connected = 0, failed = 0;
    const quint16 port = server.serverPort();
    loop.run([&loop, &connected, &failed, port] {
        for (int i = 0; i < 10; ++i) {
            auto* socket = new QTcpSocket(loop.thread.eventDispatcher());
            connect(socket, &QTcpSocket::connected, socket, [socket, &connected] {
                connected.ref();
                socket->write("hello\n");
            });
            connect(socket, &QTcpSocket::errorOccurred, socket, [&failed] { failed.ref(); });
            socket->connectToHost(QHostAddress::LocalHost, port);
        }
    });
    QTRY_COMPARE(connected.loadAcquire(), 10);
    QCOMPARE(failed.loadAcquire(), 0);
    for (int i = 0; i < 10; ++i) {
        QTRY_VERIFY(server.hasPendingConnections());
        QTcpSocket* peer = server.nextPendingConnection();
        QTRY_VERIFY(peer->canReadLine());
        QCOMPARE(peer->readLine(), QByteArray("hello\n"));
    }
}

void tst_kvEpollEventDispatcher::workPostedByASocketSlotRunsWithoutFurtherEvents()
{
    // The answer is queued on the loop's own thread, and nothing else
    // happens there afterwards: the loop must not wait
    // for another event before it runs it.
    EpollThread loop;
    QTRY_VERIFY(loop.thread.eventDispatcher());
    QAtomicInt port = 0;
    loop.run([&] {
        auto* server = new QTcpServer(loop.thread.eventDispatcher());
        connect(server, &QTcpServer::newConnection, server, [server] {
            QTcpSocket* socket = server->nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                const QByteArray line = socket->readAll();
                // Queued twice: the second is posted while posted events
                // are being delivered, which that delivery leaves for later.
                QMetaObject::invokeMethod(
                    socket,
                    [socket, line] {
                        QMetaObject::invokeMethod(
                            socket, [socket, line] { socket->write(line); }, Qt::QueuedConnection);
                    },
                    Qt::QueuedConnection);
            });
        });
        server->listen(QHostAddress::LocalHost, 0);
        port = server->serverPort();
    });
    QTRY_VERIFY(port.loadAcquire() != 0);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(port.loadAcquire()));
    QVERIFY(client.waitForConnected(10000));
    for (int round = 0; round < 20; ++round) {
        const QByteArray line = QByteArray::number(round) + '\n';
        client.write(line);
        QTRY_VERIFY_WITH_TIMEOUT(client.canReadLine(), 2000);
        QCOMPARE(client.readLine(), line);
    }
}

void tst_kvEpollEventDispatcher::postedWorkAndDeleteLaterRun()
{
    EpollThread loop;
    QTRY_VERIFY(loop.thread.eventDispatcher());
    QAtomicInt order = 0;
    QPointer<QObject> doomed;
    loop.run([&] {
        auto* object = new QObject;
        doomed = object;
        object->deleteLater();
        // Posted from the loop to itself: runs in a later pass.
        QMetaObject::invokeMethod(
            loop.thread.eventDispatcher(), [&] { order.testAndSetOrdered(0, 1); }, Qt::QueuedConnection);
    });
    QTRY_COMPARE(order.loadAcquire(), 1);
    QTRY_VERIFY(doomed.isNull());
}

QTEST_GUILESS_MAIN(tst_kvEpollEventDispatcher)
#include "tst_kvEpollEventDispatcher.moc"
