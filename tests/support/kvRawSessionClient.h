#pragma once

#include "kvSessionMessage.h"

#include <QList>
#include <QObject>
#include <QWebSocket>

#include <functional>
#include <memory>

class kvScramClient;

// A hand-made client that speaks the session protocol directly, for what the
// real client never does (skipping the password, sending garbage, ignoring
// the flow control). It records every message it receives.
class kvRawSessionClient : public QObject
{
public:
    using Answer = std::function<QByteArray(const QByteArray& serverFirst)>;

    // `path` replaces "/session/<sessionId>" as the request target when given.
    kvRawSessionClient(const QString& server, const QString& sessionId, const QString& path = QString());
    ~kvRawSessionClient() override;

    // Waits up to five seconds for the connection.
    bool waitConnected();
    void send(const kvSessionMessage& message);
    void hello(const QString& sessionId);
    // A hello that starts the password exchange and answers the challenge
    // as a real client with this password does (PBKDF2 off this thread, so
    // that a server in it goes on serving).
    void helloWithPassword(const QString& sessionId, const QString& password, bool checkOnly = false);
    // The same with an answer of the caller's own (such as a replay).
    void helloWithAnswer(const QString& sessionId, Answer answer, const QByteArray& clientFirst = QByteArray());
    // An answer of the right form with a random proof: a guess that costs
    // nothing to make.
    static QByteArray guess(const QByteArray& serverFirst);

    bool has(kvSessionMessage::Type type) const;
    int count(kvSessionMessage::Type type) const;
    // The first received message of that type, or an invalid one.
    kvSessionMessage first(kvSessionMessage::Type type) const;

    QWebSocket socket;
    QList<kvSessionMessage> received;
    bool closed = false;
    // What this client sent in its password exchange.
    QByteArray clientFirst;
    QByteArray clientFinal;

private:
    void answerWithPassword(const QByteArray& serverFirst);
    void sendAnswer(const QByteArray& answer);

    Answer m_answer;
    std::unique_ptr<kvScramClient> m_scram;
};
