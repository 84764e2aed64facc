#pragma once

#include "kvSessionMessage.h"

#include <QList>
#include <QObject>
#include <QWebSocket>

// A hand-made client that speaks the session protocol directly, for what the
// real client never does (skipping the password, sending garbage, ignoring
// the flow control). It records every message it receives.
class kvRawSessionClient : public QObject
{
public:
    kvRawSessionClient(const QString& server, const QString& sessionId);

    // Waits up to five seconds for the connection.
    bool waitConnected();
    void send(const kvSessionMessage& message);
    void hello(const QString& sessionId, const QByteArray& verifier = QByteArray(),
               const QByteArray& proof = QByteArray());

    bool has(kvSessionMessage::Type type) const;
    int count(kvSessionMessage::Type type) const;
    // The first received message of that type, or an invalid one.
    kvSessionMessage first(kvSessionMessage::Type type) const;

    QWebSocket socket;
    QList<kvSessionMessage> received;
    bool closed = false;
};
