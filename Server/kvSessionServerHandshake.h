#pragma once

#include "kvScram.h"
#include "kvSessionMessage.h"
#include "kvSessionServerOptions.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class kvScramServer;
class kvSessionServerShared;
class kvSessionStoreThread;

// One connection from its first message until it is admitted or turned
// away: the greeting (version, session id, the session's protection), the
// password exchange (SCRAM against the session's verifier, wrong answers
// held back per session) or a registration. It ends in admitted() for the
// hub to seat the peer, in finished() (registered, or a password verified
// without joining) or in refused()/malformed(); the hub sends and closes.
class kvSessionServerHandshake : public QObject
{
    Q_OBJECT
public:
    // What it asks of the server around it.
    struct Context
    {
        const kvSessionServerOptions* options = nullptr;
        kvSessionServerShared* shared = nullptr;
        kvSessionStoreThread* store = nullptr;
        // The hub: the database's answers and held answers run on it, and it
        // outlives every handshake.
        QObject* owner = nullptr;
        // Whether the session runs on this thread, whether it is protected
        // and with which verifier.
        std::function<bool(const QString& sessionId, bool* isProtected, kvScram::Verifier* verifier)> running;
    };
    // A peer to seat: its greeting, the server's SCRAM proof (empty without
    // a password), the session's verifier and whether it ended elsewhere.
    struct Admitted
    {
        kvSessionMessage hello;
        QString serverFinal;
        kvScram::Verifier verifier;
        bool endedElsewhere = false;
    };

    kvSessionServerHandshake(const Context& context, const QString& sessionId, const QString& address,
                             QObject* parent = nullptr);
    ~kvSessionServerHandshake() override;

    void receive(const kvSessionMessage& message);
    // A held wrong-password answer or a registration waits: the greeting's
    // time does not run out meanwhile.
    bool isWaiting() const { return m_state == State::Held || m_state == State::Registering; }

signals:
    void send(const kvSessionMessage& message);
    // Send it, then close normally.
    void finished(const kvSessionMessage& message);
    void refused(int code, const QString& reason, const QString& reasonCode);
    void malformed(const QString& why);
    void admitted(const kvSessionServerHandshake::Admitted& admitted);

private:
    enum class State { Start, LookingUp, Challenged, Held, Registering, Done };

    void handleHello(const kvSessionMessage& hello);
    void decide(const kvSessionMessage& hello, bool registered, const kvScram::Verifier& verifier, bool failed,
                bool endedElsewhere);
    void challenge(const kvSessionMessage& hello, const kvScram::Verifier& verifier);
    void handleAuth(const kvSessionMessage& auth);
    void holdWrongPassword();
    void handleRegister(const kvSessionMessage& registration);
    // A kvSessionStoreThread::Registration.
    void registrationAnswered(int outcome);
    void refuse(int code, const QString& reason, const char* reasonCode = nullptr);
    void fail(const QString& why);
    void refuseVersion(qint64 version);
    void refuseAttempts();
    void refuseCheckUnavailable();

    Context m_context;
    QString m_sessionId;
    QString m_address;
    State m_state = State::Start;
    std::unique_ptr<kvScramServer> m_scram;
    Admitted m_admitted;
    // Tells the database thread that a waiting registration is no longer wanted.
    std::shared_ptr<std::atomic<bool>> m_cancel;
};
