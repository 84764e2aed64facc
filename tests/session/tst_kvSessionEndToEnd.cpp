/*
 * Runs network session clients against a session server over loopback sockets, with both ends in
 * one process, and checks what each side ends up seeing. Before a test, init() starts a fresh
 * server on a free port; cleanup() deletes the clients first and the server after them, and tests
 * that need other limits or TLS put their own server in its place. A client's join() blocks but
 * keeps events running, so its outcome is known on return, while news for other participants comes
 * later and is polled with the QTRY macros. Raw protocol clients, a freezable proxy and bare TCP
 * servers play the peers that misbehave or fall silent. Signal spies are created right before the
 * step they measure, because many counts are compared exactly.
 */
#include "kvNetworkSessionService.h"
#include "kvSessionCodec.h"
#include "kvSessionLink.h"
#include "kvSessionPalette.h"
#include "kvSessionProof.h"
#include "kvSessionProtocol.h"
#include "kvSessionServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QWebSocket>
#include <QtTest>

#include <atomic>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using Type = kvSessionMessage::Type;

const QColor kRed(0xE5, 0x39, 0x35);
// Alpha 0 asks for an automatic colour: twoClientsSeeEachOther() joins Bob with it and expects an
// opaque colour back, while kRed must come back unchanged.
const QColor kAuto(0, 0, 0, 0);

// Forwards TCP between a client and the server until frozen, when it keeps
// both connections open but passes nothing: a peer that died silently.
class FreezableProxy : public QObject
{
public:
    // Pairs each accepted client with its own upstream socket. The upstream is a child of the
    // client socket, so deleting the client after it disconnects also removes the upstream.
    explicit FreezableProxy(quint16 target)
        : m_target(target)
    {
        // Port 0 lets the system pick a free port, so test runs don't collide; port() reports the
        // number chosen.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several pending connections, so the queue is
            // drained until it returns null.
            while (QTcpSocket* client = m_server.nextPendingConnection()) {
                auto* upstream = new QTcpSocket(client);
                upstream->connectToHost(QHostAddress::LocalHost, m_target);
                connect(client, &QTcpSocket::readyRead, this, [this, client, upstream] {
                    // Bytes that arrive before the upstream is connected are left in the client's
                    // read buffer instead of being written to a socket that isn't ready.
                    if (!m_frozen && upstream->state() == QAbstractSocket::ConnectedState)
                        upstream->write(client->readAll());
                });
                // Passes on what piled up while connecting. Without this the client's first
                // request could stay in the buffer, because readyRead isn't emitted again for data
                // already reported.
                connect(upstream, &QTcpSocket::connected, this, [this, client, upstream] {
                    if (!m_frozen)
                        upstream->write(client->readAll());
                });
                // Once frozen, replies are no longer read or forwarded, yet neither socket is
                // closed, so the client sees no disconnect.
                connect(upstream, &QTcpSocket::readyRead, this, [this, client, upstream] {
                    if (!m_frozen)
                        client->write(upstream->readAll());
                });
                connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    // One-way: nothing in the class thaws the proxy again. The flag is read by the forwarding
    // handlers each time data arrives, so it also affects connections that are already open.
    void freeze() { m_frozen = true; }

private:
    QTcpServer m_server;
    quint16 m_target;
    bool m_frozen = false;
};

// A hand-made client that speaks the protocol directly, for what the real
// client never does (skipping the password, sending garbage).
class RawClient : public QObject
{
public:
    // Starts connecting at once and returns before the connection stands; call waitConnected()
    // before sending. The handlers are attached before open(), so an early answer isn't missed.
    explicit RawClient(const QString& server, const QString& sessionId)
    {
        // Frames that don't decode are dropped without a trace, so a test sees such a frame only
        // as a message missing from `received`.
        connect(&socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& b) {
            kvSessionMessage m;
            if (kvSessionCodec::decode(b, &m, nullptr))
                received.append(m);
        });
        connect(&socket, &QWebSocket::disconnected, this, [this] { closed = true; });
        socket.open(QUrl(QStringLiteral("ws://%1/session/%2").arg(server, sessionId)));
    }
    bool waitConnected()
    {
        // Polls for up to 5 seconds. qWait() runs the event loop between looks, which the server
        // needs as well, since it lives in this process and has to answer the handshake meanwhile.
        QElapsedTimer timer;
        timer.start();
        while (socket.state() != QAbstractSocket::ConnectedState && timer.elapsed() < 5000)
            QTest::qWait(10);
        return socket.state() == QAbstractSocket::ConnectedState;
    }
    // Connected and greeted with the address's verifier and `proof`.
    static std::unique_ptr<RawClient> greeting(const QString& server, const kvSessionLink& link,
                                               const QByteArray& proof)
    {
        // Returned through a pointer because a QObject can't be copied. The hello has just been
        // sent when this returns, so callers still have to poll for Welcome, Refused or `closed`.
        auto raw = std::make_unique<RawClient>(server, link.sessionId());
        raw->waitConnected();
        raw->hello(link.sessionId(), link.verifier(), proof);
        return raw;
    }
    void send(const kvSessionMessage& m) { socket.sendBinaryMessage(kvSessionCodec::encode(m)); }
    // Sends the first message of a connection without any of the real client's checks. For an open
    // session both verifier and proof are empty; for a protected one the caller may pass any bytes
    // as proof, right or wrong.
    void hello(const QString& sessionId, const QByteArray& verifier, const QByteArray& proof)
    {
        kvSessionMessage m;
        m.type = Type::Hello;
        m.version = kvSessionProtocol::Version;
        m.sessionId = sessionId;
        m.verifier = verifier;
        m.proof = proof;
        m.profile.name = QStringLiteral("raw");
        send(m);
    }
    bool has(Type type) const
    {
        for (const kvSessionMessage& m : received)
            if (m.type == type)
                return true;
        return false;
    }
    // Gives a default-constructed message when none of that type has come, so check has() first or
    // compare a field that tells the two apart.
    kvSessionMessage first(Type type) const
    {
        for (const kvSessionMessage& m : received)
            if (m.type == type)
                return m;
        return kvSessionMessage();
    }
    QWebSocket socket;
    // Decoded messages in order of arrival. Nothing removes them, so has() stays true once it has
    // been true and can be polled.
    QList<kvSessionMessage> received;
    // Set on disconnect and not reset. It is false before the connection opens too, so it means
    // "was closed", not "is not connected".
    bool closed = false;
};

// Fails the whole run instead of hanging it when the GUI thread is stuck.
class Watchdog : public QThread
{
public:
    // Starting the thread in the constructor body is fine because both members are initialised
    // before it; run() reads them at once.
    explicit Watchdog(int seconds)
        : m_seconds(seconds)
    {
        start();
    }
    ~Watchdog() override
    {
        // The flag has to be set before wait(), or the destructor would block until the time limit
        // kills the process. A QThread must not be destroyed while it still runs, hence the wait.
        m_done = true;
        wait();
    }

protected:
    void run() override
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_done) {
            // Limit in milliseconds: Watchdog(30) gives 30 * 1000 = 30000 ms, counted from the
            // start of the thread.
            if (timer.elapsed() > m_seconds * 1000) {
                std::fprintf(stderr, "FAIL: the GUI thread hangs\n");
                // _Exit() ends the process without running destructors or exit handlers, which
                // might themselves wait for the stuck GUI thread. The non-zero code marks the run
                // as failed.
                std::_Exit(3);
            }
            // Short naps keep the cost low and bound the destructor's wait to roughly 20 ms after
            // the flag is set.
            msleep(20);
        }
    }

private:
    int m_seconds;
    // Written by the GUI thread and read by the watchdog thread, so it has to be atomic.
    std::atomic<bool> m_done{false};
};

// Searches the PATH and returns an empty string if there is no such program; tlsEndToEnd() then
// skips itself.
QString findOpenssl()
{
    return QStandardPaths::findExecutable(QStringLiteral("openssl"));
}

} // namespace

// Qt Test runs the private slots as tests in the order declared. A slot ending in _data fills the
// table for the test of the same name, and init() and cleanup() run around each row, so rows don't
// share a server or clients.
class tst_kvSessionEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void twoClientsSeeEachOther();
    void userIdsAreUniqueAndNonZero();
    void sessionsAreSeparate();
    void profileEditReachesTheOthers();
    void staleListDoesNotUndoALocalEdit();
    void callsWhileNotConnectedAreHarmless();
    void nestedCallsDuringJoin_data();
    void nestedCallsDuringJoin();
    void differentSceneChecksumIsReported();
    void leaveReachesEveryone();
    void endForAllReachesEveryone();
    void endedSessionsAreRememberedWithinALimit();
    void refusals_data();
    void refusals();
    void serverRefusesAClientThatSkipsThePasswordCheck_data();
    void serverRefusesAClientThatSkipsThePasswordCheck();
    void repeatedWrongPasswordsAreSlowedDown();
    void parallelWrongPasswordsWaitTheirTurn();
    void aJoinElsewhereDoesNotClearTheWrongPasswordCount();
    void logsKeepSecrets();
    void sessionAndServerLimits();
    void badMessagesCloseOnlyTheirSender_data();
    void badMessagesCloseOnlyTheirSender();
    void abortDuringASlowConnectReturnsPromptly();
    void silentServerTimesOut();
    void serviceDestroyedDuringJoin();
    void malformedHandshakeDoesNotHangTheGuiThread_data();
    void malformedHandshakeDoesNotHangTheGuiThread();
    void killedServerTurnsClientsNotConnected();
    void silentPeersAreDroppedByHeartbeat();
    void tlsEndToEnd();
    void sceneTransferArrivesVerified();
    void damagedSceneIsDiscarded();
    void networkScenePathReachesTheOthers();
    void serverStopsASenderThatIgnoresFlowControl();
    void spectatingFollowsTheParticipantList();
    void sessionConfigTextIsAnnounced();

private:
    kvNetworkSessionService* newClient();
    bool join(kvNetworkSessionService* client, const QString& link, const QString& name,
              const QColor& color = kRed, const QString& room = QString(),
              const QString& password = QString());
    void startServer(const kvSessionServerOptions& options);

    std::unique_ptr<kvSessionServer> m_server;
    // Clients made by newClient(), owned here until cleanup() deletes them. Some tests also
    // address them by position, in order of creation.
    QList<kvNetworkSessionService*> m_clients;
    // Address of the open session "team" on the current server. It changes with each
    // startServer(), because the port does.
    QString m_link;
};

// Replaces the current server with one using these options and updates m_link. Tests call it
// before they create clients, since a client joined to the previous server would lose its
// connection.
void tst_kvSessionEndToEnd::startServer(const kvSessionServerOptions& options)
{
    m_server = std::make_unique<kvSessionServer>(options);
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    // Without the '~' postfix that protected addresses carry, this names a session that needs no
    // password.
    m_link = m_server->serverUrl() + QStringLiteral("/team");
}

void tst_kvSessionEndToEnd::init()
{
    kvSessionServerOptions options;
    // Short enough for fast tests, long enough that a busy machine does not
    // drop live peers.
    options.heartbeatIntervalMs = 100;
    // With a beat every 100 ms, a peer may stay silent for about fifteen intervals before it
    // counts as gone.
    options.heartbeatTimeoutMs = 1500;
    // High enough that tests making one or two wrong guesses aren't slowed down. The tests about
    // the slow-down itself lower this to 1.
    options.wrongPasswordFreeAttempts = 100;
    startServer(options);
}

void tst_kvSessionEndToEnd::cleanup()
{
    // Clients go before the server, so they close their own connections rather than react to a
    // vanished server. qDeleteAll() leaves the dangling pointers in the list, which is why it is
    // cleared next.
    qDeleteAll(m_clients);
    m_clients.clear();
    m_server.reset();
    // Objects released with deleteLater() would otherwise wait for an event loop; sending these
    // events now keeps them from reaching into the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A client or a server must not leave a window behind, such as one opened to show progress.
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

// The new client belongs to the fixture; a test must not delete it, or cleanup() would delete it a
// second time. The join time-out limits how long a blocking join() can hold up a test when the
// server doesn't answer.
kvNetworkSessionService* tst_kvSessionEndToEnd::newClient()
{
    auto* client = new kvNetworkSessionService;
    client->setJoinTimeout(5000);
    client->setHeartbeatTimeout(1500);
    m_clients.append(client);
    return client;
}

// Joins and reports whether the client is connected afterwards. Since the service's join() returns
// once the attempt is decided, no polling is needed for the joining client itself.
bool tst_kvSessionEndToEnd::join(kvNetworkSessionService* client, const QString& link,
                                 const QString& name, const QColor& color, const QString& room,
                                 const QString& password)
{
    QSignalSpy failed(client, &kvSessionService::joinFailed);
    client->join(link, name, color, room, password, 0);
    // Prints the reason so that a failed QVERIFY(join(...)) explains itself. Tests that expect a
    // refusal produce this output too.
    if (!failed.isEmpty())
        qWarning() << "join failed:" << failed.first().first().toString();
    return client->isConnected();
}

void tst_kvSessionEndToEnd::twoClientsSeeEachOther()
{
    kvNetworkSessionService* a = newClient();
    kvNetworkSessionService* b = newClient();
    // These spies exist before Ann joins, so the counts below include whatever her own join emits.
    QSignalSpy aStatus(a, &kvSessionService::statusChanged);
    QSignalSpy aArrives(a, &kvSessionService::userArrives);
    QSignalSpy progress(a, &kvSessionService::progressChanged);
    QSignalSpy finished(a, &kvSessionService::progressFinished);

    QVERIFY(join(a, m_link, QStringLiteral("Ann"), kRed, QStringLiteral("Lab")));
    QCOMPARE(finished.count(), 1);
    QVERIFY(progress.count() >= 2);
    QCOMPARE(progress.first().at(1).toInt(), -1); // busy while connecting
    QCOMPARE(progress.last().at(1).toInt(), 100);
    QVERIFY(aStatus.count() >= 1);
    QCOMPARE(a->getSessionUrl(), m_link);

    QVERIFY(join(b, m_link, QStringLiteral("Bob"), kAuto, QStringLiteral("Office")));
    // Ann hears of Bob through an update from the server, which arrives some time after Bob's join
    // has returned, so her list is polled.
    QTRY_COMPARE(a->getUsers().size(), 2);
    QCOMPARE(b->getUsers().size(), 2);
    // The spy has watched since before Ann's join, so a count of 1 shows that her own entry isn't
    // announced to her as an arrival.
    QCOMPARE(aArrives.count(), 1);
    QCOMPARE(aArrives.first().first().value<kvdSessionUser>().getUserName(), QStringLiteral("Bob"));

    // Both ends must agree on both participants, whether they were there first or came second.
    for (kvNetworkSessionService* client : {a, b}) {
        QHash<QString, kvdSessionUser> byName;
        for (const kvdSessionUser& user : client->getUsers())
            byName.insert(user.getUserName(), user);
        QCOMPARE(byName.value(QStringLiteral("Ann")).getRoom(), QStringLiteral("Lab"));
        QCOMPARE(byName.value(QStringLiteral("Bob")).getRoom(), QStringLiteral("Office"));
        QCOMPARE(byName.value(QStringLiteral("Ann")).getUserColor(), kRed);
        // "Auto" becomes a palette colour that Ann does not wear.
        const QColor bob = byName.value(QStringLiteral("Bob")).getUserColor();
        QCOMPARE(bob.alpha(), 255);
        // Bob asked for no colour, so the choice had to avoid the one Ann already wears.
        QVERIFY(bob != kRed);
        // rgb() drops the alpha part and rebuilds an opaque colour, giving the same form as the
        // palette entries; QColor's comparison takes alpha into account.
        QVERIFY(a->getColors().values().contains(QColor(bob.rgb())));
    }
    QCOMPARE(a->getLocalUser().getUserName(), QStringLiteral("Ann"));
    QCOMPARE(b->getLocalUser().getUserName(), QStringLiteral("Bob"));
    // The local participant is exactly one row of the list, and the same.
    for (kvNetworkSessionService* client : {a, b}) {
        const kvdSessionUser local = client->getLocalUser();
        int rows = 0;
        for (const kvdSessionUser& user : client->getUsers()) {
            // Rows are matched by id, as that is what tells participants apart; names are free
            // text.
            if (user.getUserId() != local.getUserId())
                continue;
            ++rows;
            QCOMPARE(user.getUserName(), local.getUserName());
            QCOMPARE(user.getRoom(), local.getRoom());
            QCOMPARE(user.getUserColor(), local.getUserColor());
        }
        // Fails when the local participant is missing from the list (0) as well as when it is
        // listed twice (2).
        QCOMPARE(rows, 1);
    }
    // "Auto" is answered with the colour the server chose, not transparent.
    QCOMPARE(b->getLocalUser().getUserColor().alpha(), 255);
    // Every participant has a device image for the panel's icon.
    QVERIFY(!a->getUsers().first().getDeviceImage().isNull());
    QCOMPARE(m_server->participantCount(QStringLiteral("team")), 2);
}

void tst_kvSessionEndToEnd::userIdsAreUniqueAndNonZero()
{
    QSet<quint32> ids;
    for (int i = 0; i < 3; ++i) {
        kvNetworkSessionService* client = newClient();
        QVERIFY(join(client, m_link, QStringLiteral("User %1").arg(i)));
        // Id 0 is what a client that isn't connected reports, so a joined participant may not have
        // it.
        QVERIFY(client->getLocalUser().getUserId() != 0);
        ids.insert(client->getLocalUser().getUserId());
    }
    // A set drops duplicates, so three entries after three joins mean three different ids.
    QCOMPARE(ids.size(), 3);
    // A rejoin gets a fresh id, not one still shown by the others.
    m_clients.at(0)->leave();
    // leave() takes effect locally at once, while the others may still list the old row. Reusing
    // one of the three earlier ids could therefore mix up the old and the new participant.
    QVERIFY(join(m_clients.at(0), m_link, QStringLiteral("User 0")));
    QVERIFY(!ids.contains(m_clients.at(0)->getLocalUser().getUserId()));
}

void tst_kvSessionEndToEnd::sessionsAreSeparate()
{
    kvNetworkSessionService* a = newClient();
    kvNetworkSessionService* b = newClient();
    kvNetworkSessionService* c = newClient();
    QVERIFY(join(a, m_link, QStringLiteral("Ann")));
    // The id becomes "team2", which begins with the first session's id, so comparing only a prefix
    // would throw the two sessions together.
    QVERIFY(join(b, m_link + QStringLiteral("2"), QStringLiteral("Bob")));
    QVERIFY(join(c, m_link, QStringLiteral("Cy")));
    QTRY_COMPARE(a->getUsers().size(), 2);
    // Checked after Ann's list has grown to two, so Cy's arrival has been handed out by then and
    // still must not show up for Bob.
    QCOMPARE(b->getUsers().size(), 1);
    QCOMPARE(m_server->sessionCount(), 2);
    // Ids are per session: each session starts at 1.
    QCOMPARE(a->getLocalUser().getUserId(), 1u);
    // Both Ann and Bob hold id 1, so an id says something only together with its session.
    QCOMPARE(b->getLocalUser().getUserId(), 1u);
}

void tst_kvSessionEndToEnd::profileEditReachesTheOthers()
{
    kvNetworkSessionService* a = newClient();
    kvNetworkSessionService* b = newClient();
    QVERIFY(join(a, m_link, QStringLiteral("Ann")));
    QVERIFY(join(b, m_link, QStringLiteral("Bob")));
    QSignalSpy bStatus(b, &kvSessionService::statusChanged);

    a->setUserName(QStringLiteral("Annette"));
    a->setRoom(QStringLiteral("Studio"));
    a->setUserColor(QColor(Qt::blue));
    a->setLocalDevice(QStringLiteral("Headset"), true);
    // Looks Ann up by id because her name is one of the things being changed. While she isn't
    // listed it returns an empty user, and the QTRY macros simply try again.
    auto annOnB = [b, a] {
        for (const kvdSessionUser& user : b->getUsers())
            if (user.getUserId() == a->getLocalUser().getUserId())
                return user;
        return kvdSessionUser();
    };
    // Waits for the colour, which was edited after name and room; once it is there, the two
    // earlier edits are expected to have arrived too and are compared without polling.
    QTRY_COMPARE(annOnB().getUserColor(), QColor(Qt::blue));
    QCOMPARE(annOnB().getUserName(), QStringLiteral("Annette"));
    QCOMPARE(annOnB().getRoom(), QStringLiteral("Studio"));
    // The device was set last, so it may come in a later update than the colour and is polled
    // separately.
    QTRY_VERIFY(annOnB().getIsHmd());
    QCOMPARE(annOnB().getDeviceName(), QStringLiteral("Headset"));
    QVERIFY(bStatus.count() >= 1);
    QCOMPARE(a->getLocalUser().getUserName(), QStringLiteral("Annette"));

    // Not connected: edits go nowhere and nothing breaks.
    a->leave();
    // After leave() there is no session to send the edit to; the list must stay empty rather than
    // gain a local row.
    a->setUserName(QStringLiteral("Nobody"));
    QCOMPARE(a->getUsers().size(), 0);
}

void tst_kvSessionEndToEnd::staleListDoesNotUndoALocalEdit()
{
    // The panel sends every keystroke and writes getLocalUser() back into
    // its fields on every statusChanged(): a list that the server sent
    // before it saw an edit must neither show nor send the older profile.
    kvNetworkSessionService* a = newClient();
    kvNetworkSessionService* b = newClient();
    QVERIFY(join(a, m_link, QStringLiteral("Ann")));
    QVERIFY(join(b, m_link, QStringLiteral("Bob")));
    QTRY_COMPARE(a->getUsers().size(), 2);
    const quint32 annId = a->getLocalUser().getUserId();

    // When the server sends the list with Bob's new room, Ann (still "Ann"
    // there) renames herself: that list reaches her after her edit.
    QMetaObject::Connection onList;
    // The chain runs as follows: Bob changes his room, the server announces its list, Ann renames
    // herself at that moment, her next refresh triggers a room edit, and Bob finally sees both
    // edits.
    onList = connect(m_server.get(), &kvSessionServer::participantsChanged, this, [&] {
        // Disconnects before the rename, because the rename makes the server's list change again
        // and would otherwise start this handler anew.
        disconnect(onList);
        a->setUserName(QStringLiteral("Annette"));
    });
    // The first refresh after that: another edit, as the next keystroke.
    QStringList shown;
    bool roomSet = false;
    connect(a, &kvSessionService::statusChanged, this, [&] {
        // Refreshes that still show "Ann" before the rename are legitimate and skipped. From the
        // first other name on, each value is kept: "Annette" followed by "Ann" would record the
        // relapse and fail the test.
        if (a->getLocalUser().getUserName() != QStringLiteral("Ann") || roomSet)
            shown.append(a->getLocalUser().getUserName());
        // Does one follow-up edit. The flag is set before setRoom(), which may itself cause a
        // refresh and re-enter this slot.
        if (!roomSet && a->getLocalUser().getUserName() != QStringLiteral("Ann")) {
            roomSet = true;
            a->setRoom(QStringLiteral("Studio"));
        }
        // The row in the list is recorded separately from getLocalUser(), since the two could
        // disagree; the prefix tells them apart in the failure text.
        for (const kvdSessionUser& user : a->getUsers())
            if (user.getUserId() == annId)
                shown.append(QStringLiteral("row ") + user.getUserName());
    });
    b->setRoom(QStringLiteral("Office"));
    auto annOnB = [b, annId] {
        for (const kvdSessionUser& user : b->getUsers())
            if (user.getUserId() == annId)
                return user;
        return kvdSessionUser();
    };
    // Seeing "Studio" at Bob means that Ann's second edit has gone through the server and come out
    // on the other side.
    QTRY_COMPARE(annOnB().getRoom(), QStringLiteral("Studio"));
    // Gives a late, outdated list time to arrive and do its damage before the final comparison.
    // That nothing happens can't be polled for.
    QTest::qWait(100);
    // If the room edit had been sent along with an older copy of the profile, Bob would be back at
    // "Ann" here.
    QCOMPARE(annOnB().getUserName(), QStringLiteral("Annette"));
    QCOMPARE(a->getLocalUser().getUserName(), QStringLiteral("Annette"));
    QVERIFY(roomSet);
    QVERIFY2(!shown.contains(QStringLiteral("Ann")) && !shown.contains(QStringLiteral("row Ann")),
             qPrintable(shown.join(QStringLiteral(", "))));
}

void tst_kvSessionEndToEnd::callsWhileNotConnectedAreHarmless()
{
    kvNetworkSessionService* client = newClient();
    // One spy for each signal that the calls below could emit by mistake. They are compared
    // together at exactly zero.
    QSignalSpy status(client, &kvSessionService::statusChanged);
    QSignalSpy failed(client, &kvSessionService::joinFailed);
    QSignalSpy finished(client, &kvSessionService::progressFinished);
    QSignalSpy pointer(client, &kvSessionService::pointerToolActiveChanged);
    QSignalSpy spectate(client, &kvSessionService::spectateChanged);
    QSignalSpy transfer(client, &kvNetworkSessionService::sceneTransferFailed);
    client->leave();
    client->endSessionForAll();
    client->abortConnecting();
    client->setUserName(QStringLiteral("Nobody"));
    client->setRoom(QStringLiteral("Nowhere"));
    client->setUserColor(Qt::green);
    client->setPointerToolActive(true);
    client->spectate(true, 1);
    client->sendSceneToAll();
    client->sendNetworkSceneToAll(QStringLiteral("//share/x"));
    for (QSignalSpy* spy : {&status, &failed, &finished, &pointer, &spectate, &transfer})
        QCOMPARE(spy->count(), 0);
    QVERIFY(!client->isConnected());
    QVERIFY(client->getUsers().isEmpty());
    // Id 0 stands for "no participant", in contrast to the non-zero ids that a join hands out.
    QCOMPARE(client->getLocalUser().getUserId(), 0u);
    QVERIFY(client->getSessionUrl().isEmpty());
    QVERIFY(!client->isPointerToolActive());
    // None of it leaks into the next session.
    QVERIFY(join(client, m_link, QStringLiteral("Ann"), kRed, QStringLiteral("Lab")));
    // The name, room and colour set while disconnected were "Nobody", "Nowhere" and green; the
    // values given to join() have to win over them.
    QCOMPARE(client->getLocalUser().getUserName(), QStringLiteral("Ann"));
    QCOMPARE(client->getLocalUser().getRoom(), QStringLiteral("Lab"));
    QCOMPARE(client->getLocalUser().getUserColor(), kRed);
}

void tst_kvSessionEndToEnd::nestedCallsDuringJoin_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<bool>("firstFails");
    QTest::addColumn<bool>("connected");
    // `joinFailures` and `finishes` are the exact numbers of joinFailed and progressFinished
    // signals over the whole test, counting the outer join and anything the nested call sets off.
    QTest::addColumn<int>("joinFailures");
    QTest::addColumn<int>("finishes");

    // Slots run by the progress window while join() waits.
    QTest::newRow("join again while joining") << "join" << false << true << 0 << 1;
    // Leaving ends the attempt on the user's own wish: the client isn't connected, but no failure
    // is reported and the progress still finishes once.
    QTest::newRow("leave while joining") << "leave" << false << false << 0 << 1;
    // Ending for all during the attempt is ignored: the join goes on and ends up connected, unlike
    // the leave above.
    QTest::newRow("end for all while joining") << "end" << false << true << 0 << 1;
    QTest::newRow("profile edit while joining") << "profile" << false << true << 0 << 1;
    // A receiver of the end of a failed attempt starts the next one.
    QTest::newRow("join from the end of a failed join") << "join when finished" << true << true << 1 << 2;
}

void tst_kvSessionEndToEnd::nestedCallsDuringJoin()
{
    QFETCH(QString, call);
    QFETCH(bool, firstFails);
    QFETCH(bool, connected);
    QFETCH(int, joinFailures);
    QFETCH(int, finishes);

    kvNetworkSessionService* client = newClient();
    QSignalSpy failed(client, &kvSessionService::joinFailed);
    QSignalSpy finished(client, &kvSessionService::progressFinished);
    bool called = false;
    // Runs the nested call a single time. Progress signals come repeatedly, and a nested join
    // sends its own, so the flag is set before the call; setting it afterwards would allow endless
    // nesting.
    auto once = [&](const std::function<void()>& what) {
        if (!called) {
            called = true;
            what();
        }
    };
    if (call == QLatin1String("join when finished")) {
        // Hooked to the end of the attempt, so the second join starts while the first is still on
        // its way out of join(). It uses the good address, while the outer one fails.
        connect(client, &kvSessionService::progressFinished, this, [&] {
            once([&] { client->join(m_link, QStringLiteral("Ann"), kRed, QString(), QString(), 0); });
        });
    } else {
        // Hooked to the progress signal, which is emitted while the outer join() is still waiting,
        // so the nested call meets a half-done attempt.
        connect(client, &kvSessionService::progressChanged, this, [&] {
            once([&] {
                if (call == QLatin1String("join"))
                    client->join(m_link, QStringLiteral("Eve"), kRed, QString(), QString(), 0);
                else if (call == QLatin1String("leave"))
                    client->leave();
                else if (call == QLatin1String("end"))
                    client->endSessionForAll();
                else if (call == QLatin1String("profile"))
                    client->setUserName(QStringLiteral("Eve"));
            });
        });
    }
    QString link = m_link;
    if (firstFails) {
        // The probe holds a free port just long enough to learn its number. It is destroyed at the
        // end of this block, so nobody listens there when join() connects and the connection is
        // refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        link = QStringLiteral("127.0.0.1:%1/team").arg(probe.serverPort());
    }
    client->join(link, QStringLiteral("Ann"), kRed, QString(), QString(), 0);
    // Makes sure the nested call took place; otherwise the row could pass without testing
    // anything.
    QVERIFY(called);
    QCOMPARE(client->isConnected(), connected);
    QCOMPARE(failed.count(), joinFailures);
    // The failure reported is the first attempt's own.
    if (joinFailures)
        QVERIFY2(failed.first().first().toString().contains(QLatin1String("Cannot connect")),
                 qPrintable(failed.first().first().toString()));
    // One finish per attempt that showed progress: 1 when the nested call starts no new attempt, 2
    // when the failed join is followed by another.
    QCOMPARE(finished.count(), finishes);
    if (connected) {
        // The nested join and the nested rename both use "Eve", so "Ann" shows that neither one
        // altered the running attempt.
        QCOMPARE(client->getLocalUser().getUserName(), QStringLiteral("Ann"));
        // A count of 1 on the server also rules out a second connection left open by the nested
        // join.
        QTRY_COMPARE(m_server->participantCount(QStringLiteral("team")), 1);
        QCOMPARE(client->getUsers().size(), 1);
    } else {
        // The hello may have reached the server before the attempt was dropped, so the participant
        // may exist there for a moment; hence the polling.
        QTRY_COMPARE(m_server->participantCount(QStringLiteral("team")), 0);
    }
}

void tst_kvSessionEndToEnd::differentSceneChecksumIsReported()
{
    kvNetworkSessionService* a = newClient();
    kvNetworkSessionService* b = newClient();
    // Ann sets her scene before joining and Bob after it, so the checksum has to travel both with
    // the hello and as a later change.
    a->setLocalScene(QStringLiteral("car.kvscene"), 0x1111, QString());
    QVERIFY(join(a, m_link, QStringLiteral("Ann")));
    QVERIFY(join(b, m_link, QStringLiteral("Bob")));
    b->setLocalScene(QStringLiteral("car.kvscene"), 0x2222, QString());
    auto crcOf = [](kvNetworkSessionService* client, const QString& name) {
        for (const kvdSessionUser& user : client->getUsers())
            if (user.getUserName() == name)
                return user.getProjectCRC();
        // 0 stands for "not listed yet". The unsigned suffix matters, since the lambda's return
        // type is deduced and its return statements have to agree.
        return 0u;
    };
    QTRY_COMPARE(crcOf(a, QStringLiteral("Bob")), 0x2222u);
    QCOMPARE(crcOf(a, QStringLiteral("Ann")), 0x1111u);
    QCOMPARE(crcOf(b, QStringLiteral("Ann")), 0x1111u);
    // The scene name is the same for both and the checksums differ, which is the case where the
    // name alone wouldn't reveal that the scenes don't match.
    for (const kvdSessionUser& user : a->getUsers())
        QCOMPARE(user.getProjectName(), QStringLiteral("car.kvscene"));
}

void tst_kvSessionEndToEnd::leaveReachesEveryone()
{
    kvNetworkSessionService* a = newClient();
    kvNetworkSessionService* b = newClient();
    QVERIFY(join(a, m_link, QStringLiteral("Ann")));
    QVERIFY(join(b, m_link, QStringLiteral("Bob")));
    QTRY_COMPARE(a->getUsers().size(), 2);
    QSignalSpy aLeaves(a, &kvSessionService::userLeaves);
    QSignalSpy bStatus(b, &kvSessionService::statusChanged);

    b->leave();
    // At once on the leaver's side.
    QVERIFY(!b->isConnected());
    // The single statusChanged comes from inside leave(), because no events have run since the
    // call.
    QCOMPARE(bStatus.count(), 1);
    QVERIFY(b->getUsers().isEmpty());
    QVERIFY(b->getSessionUrl().isEmpty());
    QTRY_COMPARE(a->getUsers().size(), 1);
    // Exactly one departure for Ann, carrying the user who left; by then the row has already gone
    // from her list.
    QCOMPARE(aLeaves.count(), 1);
    QCOMPARE(aLeaves.first().first().value<kvdSessionUser>().getUserName(), QStringLiteral("Bob"));
    QVERIFY(a->isConnected());
}

void tst_kvSessionEndToEnd::endForAllReachesEveryone()
{
    kvNetworkSessionService* a = newClient();
    kvNetworkSessionService* b = newClient();
    kvNetworkSessionService* c = newClient();
    QVERIFY(join(a, m_link, QStringLiteral("Ann")));
    QVERIFY(join(b, m_link, QStringLiteral("Bob")));
    QVERIFY(join(c, m_link, QStringLiteral("Cy")));
    QSignalSpy bStatus(b, &kvSessionService::statusChanged);

    a->endSessionForAll();
    // The caller is out as soon as the call returns; the other two learn it from the server and
    // are polled.
    QVERIFY(!a->isConnected());
    QTRY_VERIFY(!b->isConnected());
    QTRY_VERIFY(!c->isConnected());
    QVERIFY(bStatus.count() >= 1);
    // The session is removed, not just emptied, before the rejoin below is tried. The refusal must
    // therefore come from a memory of ended sessions.
    QTRY_COMPARE(m_server->sessionCount(), 0);

    // The ended session stays closed.
    QSignalSpy failed(b, &kvSessionService::joinFailed);
    QVERIFY(!join(b, m_link, QStringLiteral("Bob")));
    QCOMPARE(failed.count(), 1);
    QVERIFY2(failed.first().first().toString().contains(QLatin1String("ended")),
             qPrintable(failed.first().first().toString()));
}

void tst_kvSessionEndToEnd::endedSessionsAreRememberedWithinALimit()
{
    kvSessionServerOptions options;
    // Room for two ids while three sessions are ended: after "three" is stored, "one" has to go
    // and {"two", "three"} remain.
    options.maxEndedSessions = 2;
    startServer(options);
    const QString server = m_server->serverUrl();
    kvNetworkSessionService* client = newClient();
    for (const char* id : {"one", "two", "three"}) {
        QVERIFY(join(client, server + QLatin1Char('/') + QLatin1String(id), QStringLiteral("Ann")));
        client->endSessionForAll();
        // The client leaves at once, but the server handles the end later. Waiting here fixes the
        // order in which the ids are remembered.
        QTRY_COMPARE(m_server->sessionCount(), 0);
    }
    // The two latest stay ended; the oldest was forgotten to keep the memory bounded.
    QVERIFY(!join(client, server + QStringLiteral("/three"), QStringLiteral("Ann")));
    QVERIFY(!join(client, server + QStringLiteral("/two"), QStringLiteral("Ann")));
    QVERIFY(join(client, server + QStringLiteral("/one"), QStringLiteral("Ann")));
}

void tst_kvSessionEndToEnd::refusals_data()
{
    // `kind` selects the setup in refusals(), `messagePart` has to occur in the text shown to the
    // user, and `versionMismatch` is the second argument of joinFailed.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("messagePart");
    QTest::addColumn<bool>("versionMismatch");

    QTest::newRow("wrong password") << "wrong password" << "password is wrong" << false;
    QTest::newRow("link without password postfix") << "no postfix" << "protected by a password" << false;
    // The client is told to claim protocol version 99, and that number must turn up in the message
    // along with the real one.
    QTest::newRow("different protocol version") << "version" << "version 99" << true;
    QTest::newRow("unreachable server") << "unreachable" << "Cannot connect" << false;
    QTest::newRow("invalid address") << "invalid" << "names no session" << false;
    QTest::newRow("password postfix on an open session") << "mismatch" << "without a password" << false;
}

void tst_kvSessionEndToEnd::refusals()
{
    QFETCH(QString, kind);
    QFETCH(QString, messagePart);
    QFETCH(bool, versionMismatch);

    // Creates an address with a new session id and, after a '~', the verifier for the password.
    // The password itself must be handed to join() separately.
    const QString secure = kvSessionLink::createSecureLink(m_server->serverUrl(), QStringLiteral("pw"));
    kvNetworkSessionService* owner = newClient();
    QVERIFY(join(owner, secure, QStringLiteral("Ann"), kRed, QString(), QStringLiteral("pw")));

    kvNetworkSessionService* client = newClient();
    QString link = secure;
    QString password = QStringLiteral("pw");
    if (kind == QLatin1String("wrong password")) {
        password = QStringLiteral("guess");
    } else if (kind == QLatin1String("no postfix")) {
        // Keeps what stands before the first '~': same server and session id, but no verifier, as
        // if the link had been copied incompletely.
        link = secure.section(QLatin1Char('~'), 0, 0);
    } else if (kind == QLatin1String("version")) {
        client->setProtocolVersion(99);
    } else if (kind == QLatin1String("unreachable")) {
        QTcpServer probe;
        // Binding and closing gives a port that was free a moment ago, so connecting to it is
        // refused instead of timing out.
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        link = QStringLiteral("127.0.0.1:%1/team").arg(port);
    } else if (kind == QLatin1String("invalid")) {
        // There is no slash and so no session id; this can be rejected from the text alone, before
        // a connection is tried.
        link = QStringLiteral("just-a-name");
    } else if (kind == QLatin1String("mismatch")) {
        // The owner's session is open; the joiner's address carries a verifier.
        owner->leave();
        // Once the owner has left, the same id can be opened again, this time without a verifier.
        // The joiner keeps using `secure`, so its address claims a password that the session
        // doesn't have.
        QVERIFY(join(owner, secure.section(QLatin1Char('~'), 0, 0), QStringLiteral("Ann")));
    }

    QSignalSpy failed(client, &kvSessionService::joinFailed);
    QSignalSpy progress(client, &kvSessionService::progressChanged);
    QSignalSpy finished(client, &kvSessionService::progressFinished);
    QSignalSpy status(client, &kvSessionService::statusChanged);
    client->join(link, QStringLiteral("Bob"), kRed, QString(), password, 0);
    QVERIFY(!client->isConnected());
    QCOMPARE(failed.count(), 1);
    const QString message = failed.first().at(0).toString();
    QVERIFY2(message.contains(messagePart), qPrintable(message));
    // Only a version mismatch may set this flag; the other refusals report it as false.
    QCOMPARE(failed.first().at(1).toBool(), versionMismatch);
    if (versionMismatch)
        QVERIFY2(message.contains(QString::number(kvSessionProtocol::Version)), qPrintable(message));
    // The modal progress window opens and closes exactly once, or never.
    if (kind != QLatin1String("invalid")) {
        // An attempt that reached the connecting stage has shown progress and must close it. For
        // an invalid address nothing was opened, so a finish there would be a signal without a
        // start.
        QVERIFY(progress.count() >= 1);
        QCOMPARE(finished.count(), 1);
    } else {
        QCOMPARE(progress.count(), 0);
        QCOMPARE(finished.count(), 0);
    }
    // A refused join goes from not connected to not connected, so there is no change to announce.
    QCOMPARE(status.count(), 0);
    QVERIFY(client->getUsers().isEmpty());
    // The refused client never reached the others.
    QCOMPARE(owner->getUsers().size(), 1);
    // And the password went nowhere in the message.
    QVERIFY(!message.contains(QLatin1String("guess")));
}

void tst_kvSessionEndToEnd::serverRefusesAClientThatSkipsThePasswordCheck_data()
{
    QTest::addColumn<QString>("proofKind");
    QTest::newRow("no proof") << "none";
    // The verifier is part of the address, so whoever holds the link can read it. Accepting it as
    // proof would make the password pointless.
    QTest::newRow("the verifier as proof") << "verifier";
    QTest::newRow("proof of another password") << "other";
    // A proof is derived from password and session id together; this row uses the right password
    // with the id "x".
    QTest::newRow("proof for another session id") << "other id";
}

void tst_kvSessionEndToEnd::serverRefusesAClientThatSkipsThePasswordCheck()
{
    QFETCH(QString, proofKind);
    const QString secure = kvSessionLink::createSecureLink(m_server->serverUrl(), QStringLiteral("pw"));
    const kvSessionLink parsed = kvSessionLink::parse(secure);
    kvNetworkSessionService* owner = newClient();
    QVERIFY(join(owner, secure, QStringLiteral("Ann"), kRed, QString(), QStringLiteral("pw")));

    // Stays empty for the "no proof" row. The other rows fill it with bytes that are wrong in
    // different ways.
    QByteArray proof;
    if (proofKind == QLatin1String("verifier"))
        proof = parsed.verifier() + parsed.verifier();
    else if (proofKind == QLatin1String("other"))
        proof = kvSessionLink::deriveProof(QStringLiteral("pw2"), parsed.sessionId());
    else if (proofKind == QLatin1String("other id"))
        proof = kvSessionLink::deriveProof(QStringLiteral("pw"), QStringLiteral("x"));
    RawClient raw(m_server->serverUrl(), parsed.sessionId());
    QVERIFY(raw.waitConnected());
    raw.hello(parsed.sessionId(), parsed.verifier(), proof);
    QTRY_VERIFY(raw.closed);
    QVERIFY(raw.has(Type::Refused));
    // The reason is sent twice, as a Refused message and as the WebSocket close code, and both
    // have to agree.
    QCOMPARE(raw.first(Type::Refused).code, int(kvSessionProtocol::CloseWrongPassword));
    QCOMPARE(int(raw.socket.closeCode()), int(kvSessionProtocol::CloseWrongPassword));
    // Nothing about the session may leak before the password check: neither the welcome nor the
    // list of participants.
    QVERIFY(!raw.has(Type::Welcome));
    QVERIFY(!raw.has(Type::Participants));
    QCOMPARE(m_server->participantCount(parsed.sessionId()), 1);
    QCOMPARE(owner->getUsers().size(), 1);
}

void tst_kvSessionEndToEnd::repeatedWrongPasswordsAreSlowedDown()
{
    kvSessionServerOptions options;
    // One wrong guess is free. The two guesses in the loop below use it up and go one beyond, so
    // the next attempt has to wait.
    options.wrongPasswordFreeAttempts = 1;
    options.wrongPasswordDelayMs = 1500;
    startServer(options);
    const QString secure = kvSessionLink::createSecureLink(m_server->serverUrl(), QStringLiteral("pw"));
    const kvSessionLink parsed = kvSessionLink::parse(secure);
    kvNetworkSessionService* owner = newClient();
    QVERIFY(join(owner, secure, QStringLiteral("Ann"), kRed, QString(), QStringLiteral("pw")));

    auto attempt = [&](const QByteArray& proof) {
        return RawClient::greeting(m_server->serverUrl(), parsed, proof);
    };
    // Has the right length but the wrong content, so it is refused as a wrong password and not as
    // a malformed message, and counts as a guess.
    const QByteArray wrong(kvSessionProtocol::ProofSize, 'x');
    for (int i = 0; i < 2; ++i) {
        auto raw = attempt(wrong);
        QTRY_VERIFY(raw->closed);
    }
    // Now even the right proof waits for the slow-down before it is let in.
    auto late = attempt(kvSessionLink::deriveProof(QStringLiteral("pw"), parsed.sessionId()));
    // 300 ms is well below the 1500 ms delay, so a welcome by now would mean that the waiting time
    // was skipped.
    QTest::qWait(300);
    QVERIFY(!late->has(Type::Welcome));
    // The right proof is delayed, not refused: the welcome has to come once the wait is over.
    QTRY_VERIFY_WITH_TIMEOUT(late->has(Type::Welcome), 5000);
    // A success clears the count.
    auto next = attempt(wrong);
    QTRY_VERIFY(next->closed);
    QCOMPARE(next->first(Type::Refused).code, int(kvSessionProtocol::CloseWrongPassword));
}

void tst_kvSessionEndToEnd::parallelWrongPasswordsWaitTheirTurn()
{
    kvSessionServerOptions options;
    options.wrongPasswordFreeAttempts = 1;
    // A first wait of 300 ms and an upper limit of 1000 ms keep the test short even if the waits
    // grow with each guess.
    options.wrongPasswordDelayMs = 300;
    options.wrongPasswordMaxDelayMs = 1000;
    startServer(options);
    const QString secure = kvSessionLink::createSecureLink(m_server->serverUrl(), QStringLiteral("pw"));
    const kvSessionLink parsed = kvSessionLink::parse(secure);
    kvNetworkSessionService* owner = newClient();
    QVERIFY(join(owner, secure, QStringLiteral("Ann"), kRed, QString(), QStringLiteral("pw")));
    const QByteArray wrong(kvSessionProtocol::ProofSize, 'x');
    auto attempt = [&] { return RawClient::greeting(m_server->serverUrl(), parsed, wrong); };
    for (int i = 0; i < 2; ++i) {
        auto raw = attempt();
        QTRY_VERIFY(raw->closed);
    }
    // Now blocked: guesses sent at once on several connections are answered
    // one per waiting time, not all together when the first wait is over.
    std::vector<std::unique_ptr<RawClient>> guesses;
    // Three connections are opened and greeted without waiting for answers, so their guesses are
    // pending on the server together.
    for (int i = 0; i < 3; ++i)
        guesses.push_back(attempt());
    auto refused = [&] {
        int n = 0;
        for (const auto& raw : guesses)
            n += raw->closed ? 1 : 0;
        return n;
    };
    QTRY_VERIFY_WITH_TIMEOUT(refused() >= 1, 5000);
    // Half of the 300 ms delay. If the first answer had released the whole queue, all three would
    // be closed by now; with one answer per wait, at least one is still open.
    QTest::qWait(150);
    QVERIFY2(refused() < 3, "all parallel guesses were answered together");
    // With the upper limit of 1000 ms, three waits in a row take about 3 seconds, so 10 seconds
    // leaves room for a slow machine.
    QTRY_COMPARE_WITH_TIMEOUT(refused(), 3, 10000);
    for (const auto& raw : guesses)
        QCOMPARE(raw->first(Type::Refused).code, int(kvSessionProtocol::CloseWrongPassword));
}

void tst_kvSessionEndToEnd::aJoinElsewhereDoesNotClearTheWrongPasswordCount()
{
    kvSessionServerOptions options;
    options.wrongPasswordFreeAttempts = 1;
    // Long enough that the guesser's own join fits in well before the wait for the first session
    // is over.
    options.wrongPasswordDelayMs = 2000;
    startServer(options);
    const QString secure = kvSessionLink::createSecureLink(m_server->serverUrl(), QStringLiteral("pw"));
    const kvSessionLink parsed = kvSessionLink::parse(secure);
    kvNetworkSessionService* owner = newClient();
    QVERIFY(join(owner, secure, QStringLiteral("Ann"), kRed, QString(), QStringLiteral("pw")));
    const QByteArray wrong(kvSessionProtocol::ProofSize, 'x');
    auto attempt = [&] { return RawClient::greeting(m_server->serverUrl(), parsed, wrong); };
    for (int i = 0; i < 2; ++i) {
        auto raw = attempt();
        QTRY_VERIFY(raw->closed);
    }
    // The guesser joins a protected session of its own, whose password it
    // knows, from the same address: not slowed down there ...
    const QString own = kvSessionLink::createSecureLink(m_server->serverUrl(), QStringLiteral("mine"));
    kvNetworkSessionService* guesser = newClient();
    // The success here must not reset the count kept for the other session; otherwise someone
    // could alternate between the two and guess without delay.
    QVERIFY(join(guesser, own, QStringLiteral("Eve"), kRed, QString(), QStringLiteral("mine")));
    // ... and the next guess at the other session still waits.
    auto next = attempt();
    QTest::qWait(300);
    // Still open after 300 ms of the 2000 ms delay, so the earlier guesses are still counted.
    QVERIFY(!next->closed);
    QTRY_VERIFY_WITH_TIMEOUT(next->closed, 10000);
    QCOMPARE(next->first(Type::Refused).code, int(kvSessionProtocol::CloseWrongPassword));
}

namespace {
// A Qt message handler is a plain function and can't capture anything, so the list it fills is
// reached through this pointer. While it is null, messages are dropped.
QStringList* g_log = nullptr;
void captureLog(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    // The category is stored along with the text, so a secret in either would be found. The
    // category pointer may be null. Nothing is passed on to the previous handler, so these
    // messages don't appear in the test output.
    if (g_log)
        g_log->append(QString::fromLatin1(context.category ? context.category : "") + QLatin1Char(' ')
                      + message);
}
} // namespace

void tst_kvSessionEndToEnd::logsKeepSecrets()
{
    QStringList log;
    g_log = &log;
    // Switches on the debug messages of the kalvo categories as well, because the detailed output
    // is where a secret would most likely slip through.
    QLoggingCategory::setFilterRules(QStringLiteral("kalvo.*=true"));
    const QtMessageHandler previous = qInstallMessageHandler(captureLog);
    // A failing QVERIFY returns from the middle of the test, so the clean-up hangs on the scope.
    // The guard is declared after `log` and therefore runs before `log` is destroyed; the handler
    // never writes to a dead list.
    auto restore = qScopeGuard([previous] {
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        g_log = nullptr;
    });

    const QString password = QStringLiteral("Sesame-Secret-42");
    const QString guess = QStringLiteral("Wrong-Guess-99");
    const QString secure = kvSessionLink::createSecureLink(m_server->serverUrl(), password);
    const kvSessionLink parsed = kvSessionLink::parse(secure);
    kvNetworkSessionService* owner = newClient();
    QVERIFY(join(owner, secure, QStringLiteral("Ann"), kRed, QString(), password));
    kvNetworkSessionService* guesser = newClient();
    QVERIFY(!join(guesser, secure, QStringLiteral("Eve"), kRed, QString(), guess));
    // A hello with a proof of the wrong size: a protocol error that names its field.
    RawClient raw(m_server->serverUrl(), parsed.sessionId());
    QVERIFY(raw.waitConnected());
    raw.hello(parsed.sessionId(), parsed.verifier(), QByteArray(40, 'p'));
    QTRY_VERIFY(raw.closed);
    owner->leave();
    // Waits until the server has dealt with the departure, so that its messages about closing the
    // session are in the log too.
    QTRY_COMPARE(m_server->sessionCount(), 0);

    // Without any messages the search below would succeed for the wrong reason.
    QVERIFY(!log.isEmpty());
    const QString all = log.join(QLatin1Char('\n'));
    // The session id is treated as a secret like the two passwords, since knowing it is enough to
    // address the session.
    QStringList secrets{password, guess, parsed.sessionId()};
    for (const QString& pw : {password, guess}) {
        const QByteArray proof = kvSessionLink::deriveProof(pw, parsed.sessionId());
        // The proofs are searched for in the usual printable forms: hex, plain Base64, and the URL
        // variant without padding.
        secrets << QString::fromLatin1(proof.toHex())
                << QString::fromLatin1(proof.toBase64())
                << QString::fromLatin1(proof.toBase64(QByteArray::Base64UrlEncoding
                                                      | QByteArray::OmitTrailingEquals));
    }
    // Ignoring case also catches hex printed in capitals. qAsConst() keeps the loop from detaching
    // the list.
    for (const QString& secret : qAsConst(secrets))
        QVERIFY2(!all.contains(secret, Qt::CaseInsensitive), qPrintable(secret));
}

void tst_kvSessionEndToEnd::sessionAndServerLimits()
{
    kvSessionServerOptions options;
    // Two participants and one session, so a third join to "team" meets the first limit and a join
    // to another id meets the second.
    options.maxParticipantsPerSession = 2;
    options.maxSessions = 1;
    startServer(options);
    kvNetworkSessionService* a = newClient();
    kvNetworkSessionService* b = newClient();
    kvNetworkSessionService* c = newClient();
    QVERIFY(join(a, m_link, QStringLiteral("Ann")));
    QVERIFY(join(b, m_link, QStringLiteral("Bob")));
    QSignalSpy failed(c, &kvSessionService::joinFailed);
    QVERIFY(!join(c, m_link, QStringLiteral("Cy")));
    QCOMPARE(failed.count(), 1);
    QVERIFY2(failed.last().first().toString().contains(QLatin1String("full")),
             qPrintable(failed.last().first().toString()));
    // The same client tries a new session while "team" is still open. The spy collects both
    // failures, so the latest one is read with last().
    QVERIFY(!join(c, m_server->serverUrl() + QStringLiteral("/other"), QStringLiteral("Cy")));
    QCOMPARE(failed.count(), 2);
    QVERIFY2(failed.last().first().toString().contains(QLatin1String("server is full")),
             qPrintable(failed.last().first().toString()));
    QTRY_COMPARE(a->getUsers().size(), 2);
}

void tst_kvSessionEndToEnd::badMessagesCloseOnlyTheirSender_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("closeCode");
    const int bad = kvSessionProtocol::CloseBadRequest;
    // The length is given explicitly because the bytes contain a zero, which would end a C string
    // early.
    QTest::newRow("not CBOR") << QByteArray("\xff\x00\x13", 3) << bad;
    QTest::newRow("unknown type")
        << QCborValue(QCborMap{{QStringLiteral("t"), QStringLiteral("root")}}).toCbor() << bad;
    // Not sent as it stands: the test recognises this marker and sends a second, well-formed
    // hello, which is wrong only because of when it comes.
    QTest::newRow("a second hello") << QByteArray("hello") << bad;
    // Stopped by the socket's own limit while it arrives, never assembled.
    QTest::newRow("larger than the message limit")
        << QByteArray(int(kvSessionProtocol::DefaultMaxMessageSize) + 100, 'a')
        << int(QWebSocketProtocol::CloseCodeTooMuchData);
}

void tst_kvSessionEndToEnd::badMessagesCloseOnlyTheirSender()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, closeCode);
    kvNetworkSessionService* a = newClient();
    QVERIFY(join(a, m_link, QStringLiteral("Ann")));
    RawClient raw(m_server->serverUrl(), QStringLiteral("team"));
    QVERIFY(raw.waitConnected());
    // Joins properly first, so the bad message comes from an admitted participant whose row the
    // others can see disappear.
    raw.hello(QStringLiteral("team"), QByteArray(), QByteArray());
    QTRY_VERIFY(raw.has(Type::Welcome));
    QTRY_COMPARE(a->getUsers().size(), 2);
    if (bytes == "hello")
        raw.hello(QStringLiteral("team"), QByteArray(), QByteArray());
    else
        raw.socket.sendBinaryMessage(bytes);
    QTRY_VERIFY(raw.closed);
    // The close code tells which check stopped the message: the protocol's own or the socket's
    // size limit.
    QCOMPARE(int(raw.socket.closeCode()), closeCode);
    QTRY_COMPARE(a->getUsers().size(), 1);
    QVERIFY(a->isConnected());
    // The server still serves.
    kvNetworkSessionService* b = newClient();
    // A new join proves that the server itself is unharmed, beyond Ann's connection having
    // survived.
    QVERIFY(join(b, m_link, QStringLiteral("Bob")));
}

void tst_kvSessionEndToEnd::abortDuringASlowConnectReturnsPromptly()
{
    // Accepts TCP and never answers the upgrade: a slow or stuck server.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    kvNetworkSessionService* client = newClient();
    // So long that a prompt return can't be mistaken for the time-out.
    client->setJoinTimeout(60000);
    QSignalSpy failed(client, &kvSessionService::joinFailed);
    QSignalSpy finished(client, &kvSessionService::progressFinished);
    // Like the progress dialog's Abort button: a slot run inside join().
    bool aborted = false;
    connect(client, &kvSessionService::progressChanged, client, [client, &aborted] {
        // The delay lets join() settle into its wait first, so that the abort arrives from the
        // event loop and not from the first progress signal.
        QTimer::singleShot(200, client, [client, &aborted] {
            aborted = true;
            client->abortConnecting();
        });
    });
    QElapsedTimer timer;
    timer.start();
    client->join(QStringLiteral("127.0.0.1:%1/team").arg(silent.serverPort()), QStringLiteral("Ann"),
                 kRed, QString(), QString(), 0);
    QVERIFY(aborted);
    QVERIFY(timer.elapsed() < 60000); // returned on the abort, not on the time-out
    QVERIFY(!client->isConnected());
    // Aborting is the user's choice, so no failure is reported, but the progress must still be
    // closed, once.
    QCOMPARE(failed.count(), 0);
    QCOMPARE(finished.count(), 1);
    // The service can join again afterwards.
    QVERIFY(join(client, m_link, QStringLiteral("Ann")));
}

void tst_kvSessionEndToEnd::serviceDestroyedDuringJoin()
{
    // The host may shut down while a join waits for a slow server.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    // Not made with newClient(), since cleanup() would then delete it again. The QPointer turns
    // null when the object dies.
    QPointer<kvNetworkSessionService> client = new kvNetworkSessionService;
    client->setJoinTimeout(60000);
    // The modal progress window must not stay open.
    QSignalSpy finished(client.data(), &kvSessionService::progressFinished);
    connect(client.data(), &kvSessionService::progressChanged, this, [client] {
        // Deletes the service from an event handled inside its own join(). Several progress
        // signals may start several timers; after the first has fired the pointer is null, and
        // deleting null does nothing.
        QTimer::singleShot(100, [client] { delete client.data(); });
    });
    client->join(QStringLiteral("127.0.0.1:%1/team").arg(silent.serverPort()), QStringLiteral("Ann"),
                 kRed, QString(), QString(), 0);
    // Getting here at all shows that join() can return after its object is gone, so the code after
    // its wait must not touch members.
    QVERIFY(client.isNull());
    QCOMPARE(finished.count(), 1);
}

void tst_kvSessionEndToEnd::silentServerTimesOut()
{
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    kvNetworkSessionService* client = newClient();
    // Short, because here the time-out is the expected way out and the test waits for it in full.
    client->setJoinTimeout(300);
    QSignalSpy failed(client, &kvSessionService::joinFailed);
    client->join(QStringLiteral("127.0.0.1:%1/team").arg(silent.serverPort()), QStringLiteral("Ann"),
                 kRed, QString(), QString(), 0);
    QVERIFY(!client->isConnected());
    QCOMPARE(failed.count(), 1);
    // The text differs from the "Cannot connect" of a refused connection: this server was reached
    // but stayed silent.
    QVERIFY2(failed.first().first().toString().contains(QLatin1String("did not answer")),
             qPrintable(failed.first().first().toString()));
}

void tst_kvSessionEndToEnd::malformedHandshakeDoesNotHangTheGuiThread_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    const QByteArray status("HTTP/1.1 101 Switching Protocols\r\n");
    // The status line is cut after its first nine characters, "HTTP/1.1 ", so the status code
    // comes in a later piece, and the header block is never ended.
    QTest::newRow("upgrade in pieces without the blank line")
        << QList<QByteArray>{status.left(9), status.mid(9), QByteArray("Upgrade: websocket\r\n"),
                             QByteArray("Connection: Upgrade\r\n")};
    QTest::newRow("header line cut in the middle")
        << QList<QByteArray>{status, QByteArray("Upgrade: webs")};
    QTest::newRow("not HTTP") << QList<QByteArray>{QByteArray("SSH-2.0-OpenSSH\r\n")};
    QTest::newRow("wrong status") << QList<QByteArray>{QByteArray("HTTP/1.1 200 OK\r\n\r\n")};
    // A complete, well-formed reply that lacks the Sec-WebSocket-Accept header, which the
    // WebSocket standard requires of the server.
    QTest::newRow("upgrade without accept key")
        << QList<QByteArray>{status, QByteArray("Upgrade: websocket\r\nConnection: Upgrade\r\n\r\n")};
}

void tst_kvSessionEndToEnd::malformedHandshakeDoesNotHangTheGuiThread()
{
    QFETCH(QList<QByteArray>, pieces);
    QTcpServer fake;
    QVERIFY(fake.listen(QHostAddress::LocalHost, 0));
    QList<QTcpSocket*> accepted;
    connect(&fake, &QTcpServer::newConnection, &fake, [&] {
        QTcpSocket* socket = fake.nextPendingConnection();
        accepted.append(socket);
        // Answer once the request is in, one piece every 50 ms.
        connect(socket, &QTcpSocket::readyRead, socket, [socket, pieces] {
            socket->readAll();
            for (int i = 0; i < pieces.size(); ++i) {
                const QByteArray piece = pieces.at(i);
                // Piece i is written after 50 * (i + 1) ms, so four pieces go out at 50, 100, 150
                // and 200 ms. The piece is captured by value because the timer fires after this
                // loop has ended.
                QTimer::singleShot(50 * (i + 1), socket, [socket, piece] { socket->write(piece); });
            }
        });
    });
    kvNetworkSessionService* client = newClient();
    client->setJoinTimeout(1500);
    QSignalSpy failed(client, &kvSessionService::joinFailed);
    {
        // The QTRY macros and timers need a running event loop and can't report a thread that
        // spins, so a second thread keeps watch. 30 seconds is far beyond the 1500 ms join
        // time-out.
        Watchdog watchdog(30);
        client->join(QStringLiteral("127.0.0.1:%1/team").arg(fake.serverPort()),
                     QStringLiteral("Ann"), kRed, QString(), QString(), 0);
        // Events keep flowing after the attempt.
        QTest::qWait(200);
    }
    QVERIFY(!client->isConnected());
    // One failure per attempt, whether the reply was rejected or the time-out struck.
    QCOMPARE(failed.count(), 1);
}

void tst_kvSessionEndToEnd::killedServerTurnsClientsNotConnected()
{
    kvNetworkSessionService* a = newClient();
    kvNetworkSessionService* b = newClient();
    QVERIFY(join(a, m_link, QStringLiteral("Ann")));
    QVERIFY(join(b, m_link, QStringLiteral("Bob")));
    QTRY_COMPARE(a->getUsers().size(), 2);
    QSignalSpy aStatus(a, &kvSessionService::statusChanged);
    QSignalSpy bStatus(b, &kvSessionService::statusChanged);
    // Destroys the server while both clients are joined, without anyone having left or ended the
    // session.
    m_server.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!a->isConnected(), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(!b->isConnected(), 2000);
    // However the loss is noticed, it is announced once; a closed socket and a missed heartbeat
    // may not both report it.
    QCOMPARE(aStatus.count(), 1);
    QCOMPARE(bStatus.count(), 1);
    QVERIFY(a->getUsers().isEmpty());
}

void tst_kvSessionEndToEnd::silentPeersAreDroppedByHeartbeat()
{
    // b's connection goes through a proxy that then stops passing anything,
    // like a cable pulled out: no FIN, no RST, only silence.
    FreezableProxy proxy(m_server->serverPort());
    kvNetworkSessionService* a = newClient();
    kvNetworkSessionService* b = newClient();
    QVERIFY(join(a, m_link, QStringLiteral("Ann")));
    // Bob's address names the proxy's port with the same session id, so he lands in Ann's session
    // while his traffic can be cut off without touching hers.
    QVERIFY(join(b, QStringLiteral("127.0.0.1:%1/team").arg(proxy.port()), QStringLiteral("Bob")));
    QTRY_COMPARE(a->getUsers().size(), 2);
    QSignalSpy bStatus(b, &kvSessionService::statusChanged);
    proxy.freeze();
    // The client notices the silent server, the server the silent client.
    QTRY_VERIFY_WITH_TIMEOUT(!b->isConnected(), 6000);
    QCOMPARE(bStatus.count(), 1);
    // The server has to notice Bob's silence by itself, since nothing closes his side of the
    // proxy. 6 seconds is four times the 1500 ms heartbeat time-out.
    QTRY_COMPARE_WITH_TIMEOUT(a->getUsers().size(), 1, 6000);
    QVERIFY(a->isConnected());
}

void tst_kvSessionEndToEnd::tlsEndToEnd()
{
    const QString openssl = findOpenssl();
    if (openssl.isEmpty())
        QSKIP("openssl is not installed; no certificate to test with");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString certificate = dir.filePath(QStringLiteral("server.pem"));
    const QString key = dir.filePath(QStringLiteral("server.key"));
    QProcess process;
    process.start(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                            QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                            key, QStringLiteral("-out"), certificate, QStringLiteral("-days"),
                            QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                            QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);

    kvSessionServerOptions options;
    options.heartbeatIntervalMs = 100;
    options.heartbeatTimeoutMs = 2000;
    m_server = std::make_unique<kvSessionServer>(options);
    QString error;
    // The certificate is set before listen(), which is why this test builds its server by hand
    // instead of calling startServer().
    QVERIFY2(m_server->setTlsFiles(certificate, key, &error), qPrintable(error));
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    const QString link = m_server->serverUrl() + QStringLiteral("/secure");
    QVERIFY(link.startsWith(QLatin1String("wss://127.0.0.1:")));

    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    // Replaces the list of trusted authorities with this one certificate, so the two clients
    // accept this server without relying on the system's store.
    trusting.setCaCertificates(QSslCertificate::fromPath(certificate));
    kvNetworkSessionService* a = newClient();
    kvNetworkSessionService* b = newClient();
    a->setSslConfiguration(trusting);
    b->setSslConfiguration(trusting);
    QVERIFY(join(a, link, QStringLiteral("Ann")));
    QVERIFY(join(b, link, QStringLiteral("Bob")));
    QTRY_COMPARE(a->getUsers().size(), 2);
    b->setRoom(QStringLiteral("Vault"));
    // Looks at both ends of the two-row list, so the test doesn't depend on the order of
    // participants.
    QTRY_VERIFY(a->getUsers().last().getRoom() == QStringLiteral("Vault")
                || a->getUsers().first().getRoom() == QStringLiteral("Vault"));

    // A client that does not trust the certificate is not let through.
    kvNetworkSessionService* stranger = newClient();
    QSignalSpy failed(stranger, &kvSessionService::joinFailed);
    // Uses the default configuration, which has no reason to trust a self-signed certificate, so
    // the join must fail before the session is reached.
    QVERIFY(!join(stranger, link, QStringLiteral("Eve")));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(a->getUsers().size(), 2);
}

void tst_kvSessionEndToEnd::sceneTransferArrivesVerified()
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
    file.close();

    kvNetworkSessionService* a = newClient();
    kvNetworkSessionService* b = newClient();
    kvNetworkSessionService* c = newClient();
    // b and c share a folder: neither replaces the other's file.
    b->setDownloadDirectory(dir.filePath(QStringLiteral("b")));
    c->setDownloadDirectory(dir.filePath(QStringLiteral("b")));
    QDir().mkpath(dir.filePath(QStringLiteral("b")));
    // Announces the scene name and checksum to the others; the path is what sendSceneToAll() reads
    // from later.
    a->setLocalScene(QStringLiteral("big car"), 42, scenePath);
    QVERIFY(join(a, m_link, QStringLiteral("Ann")));
    QVERIFY(join(b, m_link, QStringLiteral("Bob")));
    QVERIFY(join(c, m_link, QStringLiteral("Cy")));
    QTRY_COMPARE(a->getUsers().size(), 3);
    QSignalSpy bReceived(b, &kvNetworkSessionService::sceneReceived);
    QSignalSpy cReceived(c, &kvNetworkSessionService::sceneReceived);
    QSignalSpy aReceived(a, &kvNetworkSessionService::sceneReceived);
    QSignalSpy sent(a, &kvNetworkSessionService::sceneSent);
    QSignalSpy failures(b, &kvNetworkSessionService::sceneTransferFailed);

    a->sendSceneToAll();
    // Sending goes on in the background: the call has returned while the transfer is still
    // running.
    QVERIFY(a->isSendingScene());
    QTRY_COMPARE_WITH_TIMEOUT(bReceived.count(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(cReceived.count(), 1, 10000);
    QTRY_COMPARE(sent.count(), 1);
    // The sender already has the scene and must not receive a copy of its own.
    QCOMPARE(aReceived.count(), 0);
    QCOMPARE(failures.count(), 0);
    for (const QString& path : {bReceived.first().first().toString(), cReceived.first().first().toString()}) {
        QFile received(path);
        QVERIFY(received.open(QIODevice::ReadOnly));
        QCOMPARE(received.readAll(), content);
        // The name on arrival is that of the file, "big car.kvscene", not the scene name "big car"
        // given to setLocalScene().
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("big car.kvscene"));
    }
    QVERIFY(bReceived.first().first().toString().startsWith(dir.filePath(QStringLiteral("b"))));
    // Both files have the same name and lie below the same folder, so the paths can differ only in
    // the folders between.
    QVERIFY(bReceived.first().first().toString() != cReceived.first().first().toString());
    // No partial files are left behind.
    QCOMPARE(QDir(dir.filePath(QStringLiteral("b"))).entryList({QStringLiteral("incoming-*")}, QDir::Files).size(), 0);
}

void tst_kvSessionEndToEnd::damagedSceneIsDiscarded()
{
    QTemporaryDir dir;
    kvNetworkSessionService* b = newClient();
    b->setDownloadDirectory(dir.path());
    QVERIFY(join(b, m_link, QStringLiteral("Bob")));
    RawClient raw(m_server->serverUrl(), QStringLiteral("team"));
    QVERIFY(raw.waitConnected());
    raw.hello(QStringLiteral("team"), QByteArray(), QByteArray());
    QTRY_COMPARE(b->getUsers().size(), 2);
    QSignalSpy received(b, &kvNetworkSessionService::sceneReceived);
    QSignalSpy failures(b, &kvNetworkSessionService::sceneTransferFailed);

    // Sends a whole scene by hand in the required order of offer, chunk and done. A single chunk
    // holds all the data, and the offered size matches it, so the checksum is the one thing a
    // caller can get wrong.
    auto sendScene = [&raw](quint32 id, const QString& name, const QByteArray& data,
                            const QByteArray& sha) {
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
    // 32 bytes is the length of a SHA-256 digest, so the message is well-formed and the transfer
    // fails only when the digest is compared with the data.
    sendScene(1, QStringLiteral("car.kvscene"), data, QByteArray(32, '\0'));
    QTRY_COMPARE(failures.count(), 1);
    QCOMPARE(received.count(), 0);
    // Folders are counted too, so neither a partial file nor a folder prepared for the scene may
    // remain.
    QTRY_COMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).size(), 0);

    // A name that tries to leave the download folder lands inside it.
    sendScene(2, QStringLiteral("../../evil.sh"), data,
              QCryptographicHash::hash(data, QCryptographicHash::Sha256));
    QTRY_COMPARE(received.count(), 1);
    const QString path = received.first().first().toString();
    // The '/' at the end matters: without it a neighbour such as "/tmp/ab" would count as being
    // inside "/tmp/a".
    QVERIFY2(QFileInfo(path).absoluteFilePath().startsWith(QDir(dir.path()).absolutePath() + '/'),
             qPrintable(path));
    QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("evil.sh"));
}

void tst_kvSessionEndToEnd::serverStopsASenderThatIgnoresFlowControl()
{
    // Both ends are raw clients, because a real receiver would acknowledge and a real sender would
    // wait. The sender pushes two windows' worth of data plus four more chunks.
    RawClient receiver(m_server->serverUrl(), QStringLiteral("team"));
    QVERIFY(receiver.waitConnected());
    receiver.hello(QStringLiteral("team"), QByteArray(), QByteArray());
    QTRY_VERIFY(receiver.has(Type::Welcome));
    RawClient sender(m_server->serverUrl(), QStringLiteral("team"));
    QVERIFY(sender.waitConnected());
    sender.hello(QStringLiteral("team"), QByteArray(), QByteArray());
    QTRY_VERIFY(sender.has(Type::Welcome));
    QTRY_COMPARE(m_server->participantCount(QStringLiteral("team")), 2);

    // The receiver never acknowledges; the sender does not wait.
    const int chunks = int(2 * kvSessionProtocol::SceneWindow / kvSessionProtocol::SceneChunkSize) + 4;
    kvSessionMessage offer;
    offer.type = Type::SceneOffer;
    offer.transferId = 1;
    offer.fileName = QStringLiteral("flood");
    // Widened before multiplying so the size can't overflow an int. It equals what is really sent,
    // so the offer itself gives no cause for an abort.
    offer.size = qint64(chunks) * kvSessionProtocol::SceneChunkSize;
    sender.send(offer);
    for (int i = 0; i < chunks; ++i) {
        kvSessionMessage chunk;
        chunk.type = Type::SceneChunk;
        chunk.transferId = 1;
        chunk.offset = qint64(i) * kvSessionProtocol::SceneChunkSize;
        chunk.data = QByteArray(kvSessionProtocol::SceneChunkSize, 'f');
        sender.send(chunk);
    }
    // Both ends are told, so the receiver too can give up the unfinished scene.
    QTRY_VERIFY(sender.has(Type::SceneAbort));
    QTRY_VERIFY(receiver.has(Type::SceneAbort));
    int relayed = 0;
    for (const kvSessionMessage& m : receiver.received)
        relayed += m.type == Type::SceneChunk;
    // Fewer chunks than were sent must have come through; otherwise the server passed on the whole
    // flood before it stopped it.
    QVERIFY2(relayed < chunks, qPrintable(QString::number(relayed)));
    // Both stay in the session.
    QVERIFY(!sender.closed);
    // The penalty is limited to the transfer: the sender keeps its connection and its place in the
    // session.
    QCOMPARE(m_server->participantCount(QStringLiteral("team")), 2);
}

void tst_kvSessionEndToEnd::networkScenePathReachesTheOthers()
{
    kvNetworkSessionService* a = newClient();
    kvNetworkSessionService* b = newClient();
    QVERIFY(join(a, m_link, QStringLiteral("Ann")));
    QVERIFY(join(b, m_link, QStringLiteral("Bob")));
    QSignalSpy aPath(a, &kvNetworkSessionService::networkSceneReceived);
    QSignalSpy bPath(b, &kvNetworkSessionService::networkSceneReceived);
    a->sendNetworkSceneToAll(QStringLiteral("//share/scenes/car.kvscene"));
    QTRY_COMPARE(bPath.count(), 1);
    QCOMPARE(bPath.first().first().toString(), QStringLiteral("//share/scenes/car.kvscene"));
    // Gives an echo to the sender time to arrive, since a signal that must not come can't be
    // polled for.
    QTest::qWait(50);
    QCOMPARE(aPath.count(), 0);
}

void tst_kvSessionEndToEnd::spectatingFollowsTheParticipantList()
{
    kvNetworkSessionService* a = newClient();
    kvNetworkSessionService* b = newClient();
    QVERIFY(join(a, m_link, QStringLiteral("Ann")));
    QVERIFY(join(b, m_link, QStringLiteral("Bob")));
    QTRY_COMPARE(a->getUsers().size(), 2);
    QSignalSpy spectate(a, &kvSessionService::spectateChanged);
    QSignalSpy pointer(a, &kvSessionService::pointerToolActiveChanged);
    const quint32 bob = b->getLocalUser().getUserId();
    a->spectate(true, bob);
    // Emitted from within spectate(), so the count is checked without running events.
    QCOMPARE(spectate.count(), 1);
    QCOMPARE(spectate.last().at(0).toBool(), true);
    QCOMPARE(spectate.last().at(1).toUInt(), bob);
    a->setPointerToolActive(true);
    QCOMPARE(pointer.count(), 1);
    QVERIFY(a->isPointerToolActive());
    // The followed participant leaves: following stops.
    b->leave();
    // Nobody called spectate() a second time; the signal comes from the participant list no longer
    // holding the followed id.
    QTRY_COMPARE(spectate.count(), 2);
    QCOMPARE(spectate.last().at(0).toBool(), false);
    // With following switched off, the id goes back to 0, which no participant has.
    QCOMPARE(spectate.last().at(1).toUInt(), 0u);
    // The pointer tool belongs to the session: leaving switches it off.
    a->leave();
    // The second signal is emitted during leave(), so it can be compared at once.
    QCOMPARE(pointer.count(), 2);
    QCOMPARE(pointer.last().at(0).toBool(), false);
    QVERIFY(!a->isPointerToolActive());
}

void tst_kvSessionEndToEnd::sessionConfigTextIsAnnounced()
{
    kvNetworkSessionService* a = newClient();
    QSignalSpy config(a, &kvSessionService::receivedSessionConfig);
    const QString text = QStringLiteral("<kalvo_collaboration version=\"1\" link=\"h:1/a\"/>");
    // Works without joining: the text is handed to whoever listens to the signal, unchanged.
    a->openSessionConfigText(text);
    QCOMPARE(config.count(), 1);
    QCOMPARE(config.first().first().toString(), text);
    QVERIFY(a->getColors().size() >= 10);
    // The address has no '~' postfix and so asks for no password; an empty one is accepted.
    QVERIFY(a->checkPassword(QString(), QStringLiteral("h:1/a")));
}

// With Qt Widgets in the build this creates a QApplication, which the check for open windows in
// cleanup() relies on. The generated moc code is included below because the Q_OBJECT class is
// declared in a source file and not in a header.
QTEST_MAIN(tst_kvSessionEndToEnd)
#include "tst_kvSessionEndToEnd.moc"
