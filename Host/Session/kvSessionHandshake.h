#pragma once

#include "kvScram.h"
#include "kvSessionMessage.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

class kvScramClient;
class kvScramKeyJob;

// The greeting of one connection, as a join and taking a seat back both run
// it: the hello, the password exchange when the server challenges, the
// welcome with the server's proof and version, and the participant list that
// names this host. It ends in exactly one complete() or one failed(); what
// happens to the connection is up to the caller.
class kvSessionHandshake : public QObject
{
    Q_OBJECT
public:
    using SendFunction = std::function<void(const kvSessionMessage&)>;

    // What the server's welcome gave this connection.
    struct Welcome
    {
        quint32 userId = 0;
        QByteArray seat;
        int heartbeatMs = 0;  // bounded to what a client can live with
        quint32 features = 0; // what the server agreed of what the hello offered
    };
    struct Result
    {
        Welcome welcome;
        QVector<kvSessionParticipant> participants;
        // What the exchange derived from the password (empty for an open
        // session): enough to answer the next challenge of the same session.
        kvScram::ClientKeys keys;
    };
    struct Failure
    {
        QString message;
        bool versionMismatch = false;
        // A refusal that a retry cannot cure, or a server that cannot be trusted.
        bool final = false;
        // The close code of the server's refusal; 0 when it did not refuse.
        int refusalCode = 0;
    };

    // `hello` is sent as it is (its version is the one the welcome must
    // name), with the client-first message of `scram` when there is one (a
    // protected session). `server` names the server in the texts;
    // `returning`: taking a seat back, which words a change of the server's
    // version as such.
    kvSessionHandshake(const kvSessionMessage& hello, std::unique_ptr<kvScramClient> scram, SendFunction send,
                       QObject* parent = nullptr);
    ~kvSessionHandshake() override;

    void setServer(const QString& server) { m_server = server; }
    void setReturning(bool on) { m_returning = on; }

    // The connection is up: sends the hello.
    void start();
    // A message from the server; ignored once the handshake has ended.
    void handle(const kvSessionMessage& message);
    // Ends the handshake without a word: nothing more is sent or reported,
    // not even an answer still being worked out.
    void stop();
    bool isFinished() const { return m_finished; }

signals:
    // The server challenged and the answer is being made (PBKDF2 on a
    // worker thread unless kept keys answer): handle() goes on meanwhile.
    void authenticating();
    void welcomed(const kvSessionHandshake::Welcome& welcome);
    void complete(const kvSessionHandshake::Result& result);
    void failed(const kvSessionHandshake::Failure& failure);

private:
    void onRefused(const kvSessionMessage& message);
    void onChallenge(const kvSessionMessage& message);
    void onKeys(const kvScram::ClientKeys& keys);
    void sendAnswer();
    void dropKeyJob();
    void onWelcome(const kvSessionMessage& message);
    void onParticipants(const kvSessionMessage& message);
    void fail(const QString& message, bool final, bool versionMismatch = false, int refusalCode = 0);

    kvSessionMessage m_hello;
    std::unique_ptr<kvScramClient> m_scram;
    kvScramKeyJob* m_keyJob = nullptr;
    SendFunction m_send;
    QString m_server;
    qint64 m_version;
    bool m_returning = false;
    bool m_finished = false;
    Welcome m_welcome;
};

Q_DECLARE_METATYPE(kvSessionHandshake::Welcome)
Q_DECLARE_METATYPE(kvSessionHandshake::Result)
Q_DECLARE_METATYPE(kvSessionHandshake::Failure)
