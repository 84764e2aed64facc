// The event loop on an asio io_context: timers, sockets, posted events,
// processEvents()'s flags and quitting behave as on Qt's own, on a thread of
// its own as the server would run it; and asio's and Beast's handlers run on
// that thread beside its Qt objects.
#include "kvAsioEventDispatcher.h"

#include <QAtomicInt>
#include <QAtomicPointer>
#include <QPointer>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <memory>
#include <optional>

#include <sys/socket.h>
#include <unistd.h>

class tst_kvAsioEventDispatcher : public QObject
{
    Q_OBJECT
private slots:
    void timersFireAndStop();
    void socketsEchoAcrossThreads();
    void aWriteThatFillsTheSocketGoesOnWhenThePeerReads();
    void aConnectionMadeFromTheThreadCompletes();
    void workPostedByASocketSlotRunsWithoutFurtherEvents();
    void postedWorkAndDeleteLaterRun();
    void quitEndsTheLoop_data();
    void quitEndsTheLoop();
    void aWaitEndsWhenSomethingHappens_data();
    void aWaitEndsWhenSomethingHappens();
    void withoutWaitingAPassReturnsAtOnce();
    void excludedSocketNotifiersWaitForAPassThatAdmitsThem();
    void asioHandlersRunOnTheThreadBesideItsQtObjects();
    void asioWorkThatIsAlwaysReadyLeavesQtItsTurn();
    void aLoopNestedInAnAsioHandlerDeliversQtEventsOnly();
    void aBeastStreamAndAQtTimerShareTheThread();
};

namespace {
// A thread on the dispatcher, ended and joined when it goes.
struct AsioThread
{
    QThread thread;
    AsioThread()
    {
        thread.setEventDispatcher(new kvAsioEventDispatcher);
        thread.start();
    }
    ~AsioThread()
    {
        thread.quit();
        thread.wait();
    }
    template <typename F>
    void run(F work)
    {
        QMetaObject::invokeMethod(thread.eventDispatcher(), work, Qt::QueuedConnection);
    }
    template <typename F>
    void runAndWait(F work)
    {
        QMetaObject::invokeMethod(thread.eventDispatcher(), work, Qt::BlockingQueuedConnection);
    }
    kvAsioEventDispatcher* dispatcher() { return qobject_cast<kvAsioEventDispatcher*>(thread.eventDispatcher()); }
};

// Two connected local sockets, closed when it goes.
struct SocketPair
{
    int fds[2] = {-1, -1};
    SocketPair() { (void)::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds); }
    ~SocketPair()
    {
        for (const int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    bool isValid() const { return fds[0] >= 0; }
    void send() { (void)!::write(fds[1], "x", 1); }
};
} // namespace

void tst_kvAsioEventDispatcher::timersFireAndStop()
{
    AsioThread loop;
    QTRY_VERIFY(loop.thread.eventDispatcher());
    QVERIFY(qobject_cast<kvAsioEventDispatcher*>(loop.thread.eventDispatcher()));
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

void tst_kvAsioEventDispatcher::socketsEchoAcrossThreads()
{
    AsioThread loop;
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

void tst_kvAsioEventDispatcher::aWriteThatFillsTheSocketGoesOnWhenThePeerReads()
{
    // Far more than the kernel's buffers hold: the socket is full long
    // before the reader starts, and the rest must go once it reads.
    const int size = 32 << 20;
    AsioThread loop;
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

void tst_kvAsioEventDispatcher::aConnectionMadeFromTheThreadCompletes()
{
    // A socket connecting out waits for writability to learn that it is
    // connected; asked too early it must not be taken for a failure.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    AsioThread loop;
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

void tst_kvAsioEventDispatcher::workPostedByASocketSlotRunsWithoutFurtherEvents()
{
    // The answer is queued on the loop's own thread, and nothing else
    // happens there afterwards: the loop must not wait
    // for another event before it runs it.
    AsioThread loop;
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

void tst_kvAsioEventDispatcher::postedWorkAndDeleteLaterRun()
{
    AsioThread loop;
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

void tst_kvAsioEventDispatcher::quitEndsTheLoop_data()
{
    QTest::addColumn<bool>("fromItsOwnThread");
    QTest::addColumn<bool>("timerPending");
    QTest::newRow("from another thread, nothing else to wait for") << false << false;
    QTest::newRow("from another thread, a timer far off") << false << true;
    QTest::newRow("from its own thread, nothing else to wait for") << true << false;
    QTest::newRow("from its own thread, a timer far off") << true << true;
}

void tst_kvAsioEventDispatcher::quitEndsTheLoop()
{
    QFETCH(bool, fromItsOwnThread);
    QFETCH(bool, timerPending);
    AsioThread loop;
    QTRY_VERIFY(loop.dispatcher());
    QAtomicInt ready = 0;
    loop.run([&] {
        if (timerPending)
            (new QTimer(loop.thread.eventDispatcher()))->start(3600 * 1000);
        if (fromItsOwnThread)
            QTimer::singleShot(20, loop.thread.eventDispatcher(), [&] { loop.thread.quit(); });
        ready.storeRelease(1);
    });
    QTRY_COMPARE(ready.loadAcquire(), 1);
    if (!fromItsOwnThread) {
        QTest::qWait(30); // most likely waiting by now: the quit must end the wait
        loop.thread.quit();
    }
    QVERIFY(loop.thread.wait(10000));
}

void tst_kvAsioEventDispatcher::aWaitEndsWhenSomethingHappens_data()
{
    QTest::addColumn<QString>("cause");
    QTest::newRow("a timer falls due") << "timer";
    QTest::newRow("an event posted from another thread") << "posted";
    QTest::newRow("a socket becomes readable") << "socket";
    QTest::newRow("an asio handler posted from another thread") << "asio";
    QTest::newRow("an interrupt from another thread") << "interrupt";
}

void tst_kvAsioEventDispatcher::aWaitEndsWhenSomethingHappens()
{
    // Each pass waits until something happened; one that did not wait would
    // come round thousands of times before the cause below. A posted event
    // is delivered at the start of the pass after the wait it ended.
    QFETCH(QString, cause);
    SocketPair pair;
    QVERIFY(pair.isValid());
    auto* dispatcher = new kvAsioEventDispatcher;
    QAtomicInt waiting = 0, seen = 0, passes = 0, stop = 0;
    QAtomicPointer<QObject> receiver;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        QObject here;
        QSocketNotifier notifier(pair.fds[0], QSocketNotifier::Read);
        connect(&notifier, &QSocketNotifier::activated, &here, [&] {
            notifier.setEnabled(false);
            seen.storeRelease(1);
        });
        if (cause == QLatin1String("timer"))
            QTimer::singleShot(50, &here, [&] { seen.storeRelease(1); });
        receiver.storeRelease(&here);
        waiting.storeRelease(1);
        while (stop.loadAcquire() == 0 && passes.loadAcquire() < 1000) {
            dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
            passes.ref();
            // An interrupt only ends the wait: it was asked for once the wait began.
            if (cause == QLatin1String("interrupt") && waiting.loadAcquire() == 2)
                seen.storeRelease(1);
        }
    }));
    thread->setEventDispatcher(dispatcher);
    thread->start();
    QTRY_COMPARE(waiting.loadAcquire(), 1);
    if (cause != QLatin1String("timer")) {
        QTest::qWait(30); // let it wait first
        if (cause == QLatin1String("posted")) {
            QMetaObject::invokeMethod(
                receiver.loadAcquire(), [&] { seen.storeRelease(1); }, Qt::QueuedConnection);
        } else if (cause == QLatin1String("socket")) {
            pair.send();
        } else if (cause == QLatin1String("asio")) {
            boost::asio::post(dispatcher->ioContext(), [&] { seen.storeRelease(1); });
        } else if (cause == QLatin1String("interrupt")) {
            waiting.storeRelease(2);
            dispatcher->interrupt();
        }
    }
    QTRY_COMPARE(seen.loadAcquire(), 1);
    const int passesUntilSeen = passes.loadAcquire();
    stop.storeRelease(1);
    dispatcher->interrupt();
    QVERIFY(thread->wait(10000));
    QVERIFY2(passesUntilSeen < 10, qPrintable(QString::number(passesUntilSeen)));
}

void tst_kvAsioEventDispatcher::withoutWaitingAPassReturnsAtOnce()
{
    SocketPair pair;
    QVERIFY(pair.isValid());
    auto* dispatcher = new kvAsioEventDispatcher;
    QAtomicInt done = 0;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        // A quiet socket and a timer far off: nothing to deliver, nothing to wait for.
        QSocketNotifier notifier(pair.fds[0], QSocketNotifier::Read);
        QTimer later;
        later.start(3600 * 1000);
        dispatcher->processEvents(QEventLoop::AllEvents);
        dispatcher->processEvents(QEventLoop::ExcludeSocketNotifiers);
        done.storeRelease(1);
    }));
    thread->setEventDispatcher(dispatcher);
    thread->start();
    QVERIFY(thread->wait(10000));
    QCOMPARE(done.loadAcquire(), 1);
}

void tst_kvAsioEventDispatcher::excludedSocketNotifiersWaitForAPassThatAdmitsThem()
{
    SocketPair pair;
    QVERIFY(pair.isValid());
    auto* dispatcher = new kvAsioEventDispatcher;
    QAtomicInt whileExcluded = -1, timerFired = 0, afterwards = -1;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        int activated = 0;
        QSocketNotifier notifier(pair.fds[0], QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
            ++activated;
            char byte;
            (void)!::read(pair.fds[0], &byte, 1);
        });
        pair.send();
        // Readable all along: held back while sockets are excluded, and a
        // wait then ends for the timer only.
        QTimer::singleShot(50, [&] { timerFired.storeRelease(1); });
        for (int i = 0; i < 20 && timerFired.loadAcquire() == 0; ++i)
            dispatcher->processEvents(QEventLoop::ExcludeSocketNotifiers | QEventLoop::WaitForMoreEvents);
        whileExcluded.storeRelease(activated);
        dispatcher->processEvents(QEventLoop::AllEvents);
        afterwards.storeRelease(activated);
    }));
    thread->setEventDispatcher(dispatcher);
    thread->start();
    QVERIFY(thread->wait(10000));
    QCOMPARE(timerFired.loadAcquire(), 1);
    QCOMPARE(whileExcluded.loadAcquire(), 0);
    QCOMPARE(afterwards.loadAcquire(), 1);
}

void tst_kvAsioEventDispatcher::asioHandlersRunOnTheThreadBesideItsQtObjects()
{
    // An asio timer alone must end the loop's wait (no Qt timer is pending),
    // and what its handler starts in Qt runs on the same thread.
    AsioThread loop;
    QTRY_VERIFY(loop.dispatcher());
    kvAsioEventDispatcher* dispatcher = loop.dispatcher();
    QAtomicPointer<QThread> asioRanOn, qtRanOn;
    QAtomicInt asioTimerFired = 0;
    boost::asio::post(dispatcher->ioContext(), [&, dispatcher] {
        asioRanOn.storeRelease(QThread::currentThread());
        auto timer =
            std::make_shared<boost::asio::steady_timer>(dispatcher->ioContext(), std::chrono::milliseconds(30));
        timer->async_wait([&, timer, dispatcher](const boost::system::error_code& error) {
            if (error)
                return;
            asioTimerFired.storeRelease(1);
            QTimer::singleShot(10, dispatcher, [&] { qtRanOn.storeRelease(QThread::currentThread()); });
        });
    });
    QTRY_VERIFY(qtRanOn.loadAcquire());
    QCOMPARE(asioTimerFired.loadAcquire(), 1);
    QCOMPARE(asioRanOn.loadAcquire(), &loop.thread);
    QCOMPARE(qtRanOn.loadAcquire(), &loop.thread);
}

namespace {
// Posts itself again each time it runs, as a read does on a socket that
// always has more: the context always has a handler ready.
struct Endless
{
    boost::asio::io_context* io;
    std::shared_ptr<QAtomicInt> stop;
    std::shared_ptr<QAtomicInt> runs;
    void operator()() const
    {
        runs->fetchAndAddRelaxed(1);
        if (!stop->loadAcquire())
            boost::asio::post(*io, *this);
    }
};
} // namespace

void tst_kvAsioEventDispatcher::asioWorkThatIsAlwaysReadyLeavesQtItsTurn()
{
    AsioThread loop;
    QTRY_VERIFY(loop.dispatcher());
    kvAsioEventDispatcher* dispatcher = loop.dispatcher();
    auto stop = std::make_shared<QAtomicInt>(0);
    auto runs = std::make_shared<QAtomicInt>(0);
    auto endStop = qScopeGuard([stop] { stop->storeRelease(1); });
    boost::asio::post(dispatcher->ioContext(), Endless{&dispatcher->ioContext(), stop, runs});
    QTRY_VERIFY(runs->loadAcquire() > 1000);
    // A Qt timer and an event posted from here both get their turn while it goes on.
    QAtomicInt timerFired = 0, posted = 0;
    loop.run([&, dispatcher] { QTimer::singleShot(20, dispatcher, [&] { timerFired.storeRelease(1); }); });
    QTRY_VERIFY(timerFired.loadAcquire());
    loop.run([&] { posted.storeRelease(1); });
    QTRY_VERIFY(posted.loadAcquire());
    const int before = runs->loadAcquire();
    QTRY_VERIFY(runs->loadAcquire() > before); // and the asio work still runs
}

void tst_kvAsioEventDispatcher::aLoopNestedInAnAsioHandlerDeliversQtEventsOnly()
{
    // asio forbids running the context from one of its handlers: a nested
    // pass there delivers Qt's events, leaves asio's for later, and does not
    // wait (it says so once).
    AsioThread loop;
    QTRY_VERIFY(loop.dispatcher());
    kvAsioEventDispatcher* dispatcher = loop.dispatcher();
    QAtomicInt insideHandler = 0, qtRan = 0, qtRanInside = 0, asioRanInside = 0, asioRanLater = 0, done = 0;
    QTest::ignoreMessage(QtWarningMsg,
                         "kvAsioEventDispatcher: an event loop started inside an asio handler cannot wait for events");
    boost::asio::post(dispatcher->ioContext(), [&, dispatcher] {
        insideHandler.storeRelease(1);
        QMetaObject::invokeMethod(
            dispatcher, [&] { qtRan.storeRelease(1); }, Qt::QueuedConnection);
        boost::asio::post(dispatcher->ioContext(), [&] {
            if (insideHandler.loadAcquire())
                asioRanInside.storeRelease(1);
            else
                asioRanLater.storeRelease(1);
        });
        dispatcher->processEvents(QEventLoop::AllEvents);
        dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
        dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
        qtRanInside.storeRelease(qtRan.loadAcquire());
        insideHandler.storeRelease(0);
        done.storeRelease(1);
    });
    QTRY_COMPARE(done.loadAcquire(), 1);
    QTRY_COMPARE(asioRanLater.loadAcquire(), 1);
    QCOMPARE(qtRanInside.loadAcquire(), 1);
    QCOMPARE(asioRanInside.loadAcquire(), 0);
}

namespace {
namespace beast = boost::beast;
using tcp = boost::asio::ip::tcp;

// A WebSocket server of one connection on a Beast stream: echoes each text
// message and, from a Qt timer on the same thread, says "tick" between.
class BeastEcho : public std::enable_shared_from_this<BeastEcho>
{
public:
    explicit BeastEcho(boost::asio::io_context& io)
        : m_acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0))
    {
        m_ticks.setInterval(20);
        QObject::connect(&m_ticks, &QTimer::timeout, &m_ticks, [this] { send("tick"); });
    }
    quint16 port() const { return m_acceptor.local_endpoint().port(); }
    void start()
    {
        m_acceptor.async_accept([self = shared_from_this()](beast::error_code error, tcp::socket socket) {
            if (error)
                return;
            self->m_stream.emplace(std::move(socket));
            self->m_stream->async_accept([self](beast::error_code error) {
                if (error)
                    return;
                self->read();
                self->m_ticks.start();
            });
        });
    }
    // Ends what is pending; the handlers still hold it until they ran.
    void stop()
    {
        m_ticks.stop();
        beast::error_code ignored;
        m_acceptor.close(ignored);
        if (m_stream)
            beast::get_lowest_layer(*m_stream).close();
    }
    QAtomicInt closed = 0;

private:
    void read()
    {
        m_stream->async_read(m_in, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (error) {
                self->m_ticks.stop();
                self->closed.storeRelease(1);
                return;
            }
            self->send("echo:" + beast::buffers_to_string(self->m_in.data()));
            self->m_in.consume(self->m_in.size());
            self->read();
        });
    }
    // One write at a time, as a Beast stream allows.
    void send(std::string text)
    {
        m_outbox.push_back(std::move(text));
        if (m_outbox.size() == 1)
            writeNext();
    }
    void writeNext()
    {
        m_stream->text(true);
        m_stream->async_write(boost::asio::buffer(m_outbox.front()),
                              [self = shared_from_this()](beast::error_code error, std::size_t) {
                                  if (error)
                                      return;
                                  self->m_outbox.pop_front();
                                  if (!self->m_outbox.empty())
                                      self->writeNext();
                              });
    }

    tcp::acceptor m_acceptor;
    std::optional<beast::websocket::stream<beast::tcp_stream>> m_stream;
    beast::flat_buffer m_in;
    std::deque<std::string> m_outbox;
    QTimer m_ticks;
};
} // namespace

void tst_kvAsioEventDispatcher::aBeastStreamAndAQtTimerShareTheThread()
{
    AsioThread loop;
    QTRY_VERIFY(loop.dispatcher());
    std::shared_ptr<BeastEcho> echo;
    QAtomicInt port = 0;
    loop.runAndWait([&] {
        echo = std::make_shared<BeastEcho>(loop.dispatcher()->ioContext());
        echo->start();
        port.storeRelease(echo->port());
    });
    // Made on the thread, ended there.
    const auto end = qScopeGuard([&] {
        loop.runAndWait([&] {
            echo->stop();
            echo.reset();
        });
    });
    QWebSocket client;
    QStringList received;
    connect(&client, &QWebSocket::textMessageReceived, &client, [&](const QString& text) { received << text; });
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port.loadAcquire())));
    QTRY_COMPARE(client.state(), QAbstractSocket::ConnectedState);
    client.sendTextMessage(QStringLiteral("hello"));
    client.sendTextMessage(QStringLiteral("again"));
    QTRY_VERIFY(received.contains(QStringLiteral("echo:again")));
    QVERIFY(received.indexOf(QStringLiteral("echo:hello")) >= 0);
    QVERIFY(received.indexOf(QStringLiteral("echo:hello")) < received.indexOf(QStringLiteral("echo:again")));
    QTRY_VERIFY(received.count(QStringLiteral("tick")) >= 2);
    client.close();
    QTRY_COMPARE(echo->closed.loadAcquire(), 1);
}

QTEST_GUILESS_MAIN(tst_kvAsioEventDispatcher)
#include "tst_kvAsioEventDispatcher.moc"
