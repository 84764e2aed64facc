#pragma once

#include <QtGlobal>

// The server's limits and times, shared by the server and its policies.
struct kvSessionServerOptions
{
    qint64 maxMessageSize = 1024 * 1024;
    int maxParticipantsPerSession = 64;
    int maxSessions = 1000;
    int maxConnections = 4096;
    qint64 maxSceneSize = qint64(8) * 1024 * 1024 * 1024;
    // Every participant is pinged at this interval and dropped when nothing
    // was heard from it for the timeout.
    int heartbeatIntervalMs = 5000;
    int heartbeatTimeoutMs = 15000;
    // A connection that sends no hello within this time is closed.
    int helloTimeoutMs = 10000;
    // Wrong passwords from one address: this many pass at once, each further
    // one makes the next attempt wait twice as long, up to the maximum.
    int wrongPasswordFreeAttempts = 3;
    int wrongPasswordDelayMs = 1000;
    int wrongPasswordMaxDelayMs = 10000;
    // An ended session refuses joins for this long, so that a straggler is
    // told it ended; then its name is free again. At most this many ended
    // sessions are remembered (the oldest are forgotten first).
    int endedSessionMemoryMs = 5 * 60 * 1000;
    int maxEndedSessions = 100000;
};
