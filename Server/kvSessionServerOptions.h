#pragma once

#include "kvSessionProtocol.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

// The server's limits and times, shared by the server and its policies.
struct kvSessionServerOptions
{
    qint64 maxMessageSize = kvSessionProtocol::DefaultMaxMessageSize;
    int maxParticipantsPerSession = 64;
    int maxSessions = 1000;
    int maxConnections = 4096;
    // The fair share of one client address: far more than an office behind
    // one NAT uses, far less than the whole server.
    int maxConnectionsPerAddress = 256;
    // Event loops the sessions are spread over, each session wholly on one
    // (kvsession-server takes one per core; a host that serves keeps one).
    int threads = 1;
    // Messages a second that the connections of one client address may
    // send together, counted before they are decoded; the excess is dropped
    // unread. Twice the pose rate for each connection the address may have,
    // so that no client within the protocol's rates meets it. 0: no budget.
    int maxMessagesPerAddress = 2 * kvSessionProtocol::MaxPosesPerSecond * 256;
    // Reverse proxies (their addresses as kvSessionListener::addressKey
    // writes them) whose X-Forwarded-For names the client.
    QStringList trustedProxies;
    // Running sessions that one address started.
    int maxSessionsPerAddress = 100;
    // Protected session ids one address registers within an hour.
    int maxRegistrationsPerAddress = 100;
    qint64 maxSceneSize = kvSessionProtocol::DefaultMaxSceneSize;

    // Memory: what waits to be written to one connection (a participant
    // whose queue passes it is dropped), and to all of them together (the
    // one with the longest queue is dropped first).
    qint64 maxQueuedBytes = 16 * 1024 * 1024;
    qint64 maxTotalQueuedBytes = qint64(1024) * 1024 * 1024;
    // A dropped participant's close frame gets this long before the
    // connection is cut.
    int closeGraceMs = 2000;
    // A participant's profile changes reach the others at most once per
    // interval; in between only the newest counts.
    int profileIntervalMs = 250;
    // A scene transfer in which the sender sends nothing, or a receiver
    // acknowledges nothing new, for this long goes on without that side.
    int sceneTimeoutMs = 30000;

    // Every participant is pinged at this interval and dropped when nothing
    // was heard from it for the timeout.
    int heartbeatIntervalMs = 5000;
    int heartbeatTimeoutMs = 15000;
    // A connection that is not admitted within this time is closed.
    int helloTimeoutMs = 10000;

    // Wrong passwords for one session, from wherever: this many are
    // answered at once; each further answer waits twice as long as the one
    // before, up to the maximum. A right password is never held back. While
    // this many wrong answers wait, further attempts are turned away unread.
    int wrongPasswordFreeAttempts = 3;
    int wrongPasswordDelayMs = 1000;
    int wrongPasswordMaxDelayMs = 10000;
    int maxHeldGuessesPerSession = 16;
    // Sessions with wrong passwords are remembered this long after the last
    // one, at most this many (the oldest are forgotten first).
    int failureMemoryMs = 15 * 60 * 1000;
    int maxFailureRecords = 10000;
    // An ended session refuses joins for this long, so that a straggler is
    // told it ended; then its name is free again. At most this many ended
    // sessions are remembered (the oldest are forgotten first).
    int endedSessionMemoryMs = 5 * 60 * 1000;
    int maxEndedSessions = 100000;

    // The verifiers of protected sessions and the ended sessions: an SQLite
    // file (empty: the server's data folder; ":memory:" keeps them for this
    // run only), or postgresql://user@host:port/dbname that several servers
    // share. The password goes apart, never in the text above.
    QString databasePath;
    QString databasePassword;
    // Ended sessions go to the database too (and every server that shares
    // it refuses them) when it is PostgreSQL, or an SQLite file when this
    // is set; otherwise they are this process's memory alone, forgotten at
    // a restart.
    bool shareEndedInSqlite = false;
    // A registration that the database cannot take just now waits this long
    // for it to come back (tried again every second) before it is refused.
    int registrationWaitMs = 8000;
    int maxRegistrations = 100000;
    // A registration no one joined for this long is removed.
    qint64 registrationExpiryMs = qint64(90) * 24 * 3600 * 1000;
    // A participant whose connection drops (no close from it) keeps its seat
    // this long: same id, colour and profile, shown as away to the others.
    int seatGraceMs = 30 * 1000;
    // Note and measurement messages taken from one member: bursts of this
    // many, then this many a second; more are refused.
    int noteMessageBurst = kvSessionProtocol::NoteMessageBurst;
    int noteMessagesPerSecond = kvSessionProtocol::NoteMessagesPerSecond;
};
