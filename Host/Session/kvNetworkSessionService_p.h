/*
 * Pairs a file with byte counters and an incremental SHA-256 for each direction, so a scene can be
 * hashed piecewise without being held whole in memory.
 */
#pragma once

// The scene transfers in progress, shared by the service's implementation files.
#include "kvNetworkSessionService.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryFile>

struct kvNetworkSessionService::Outgoing
{
    QFile file;
    quint32 id = 0;
    qint64 size = 0;
    qint64 sent = 0;
    qint64 acked = 0;
    bool doneSent = false;
    QCryptographicHash sha{QCryptographicHash::Sha256};
};

struct kvNetworkSessionService::Incoming
{
    // Destroying a QTemporaryFile also deletes it from disk unless auto-remove was turned off.
    std::unique_ptr<QTemporaryFile> file;
    QString name;
    qint64 size = 0;
    qint64 received = 0;
    QCryptographicHash sha{QCryptographicHash::Sha256};
};
