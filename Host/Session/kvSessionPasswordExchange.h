#pragma once

#include "kvScram.h"
#include "kvSessionLink.h"

#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>

#include <memory>

class QEventLoop;
class kvScramClient;
class kvScramKeyJob;
class kvSessionChannel;
struct kvSessionMessage;

// One short connection to the server about a protected session, run to its
// end in an event loop of its own (as join() runs): registering a new
// session id with the verifier of its password, or checking a password
// against the server's verifier by SCRAM without joining. PBKDF2 runs on a
// worker thread while the loop goes on serving.
class kvSessionPasswordExchange : public QObject
{
    Q_OBJECT
public:
    enum class Outcome {
        Done,        // registered, or the password is right (the server proved it)
        Refused,     // the server answered with a refusal: closeCode() and error()
        Unreachable, // no answer: no connection, a time-out, or an answer that makes no sense
        Aborted,
    };

    explicit kvSessionPasswordExchange(QObject* parent = nullptr);
    ~kvSessionPasswordExchange() override;

    void setSslConfiguration(const QSslConfiguration& configuration);
    void setTimeout(int milliseconds);

    // A new salt, kvScram::MinIterations rounds.
    Outcome registerSession(const kvSessionLink& link, const QString& password);
    Outcome checkPassword(const kvSessionLink& link, const QString& password);
    // Ends a running exchange with Aborted.
    void abort();
    bool isRunning() const { return m_loop != nullptr; }

    int closeCode() const { return m_closeCode; }
    bool versionMismatch() const { return m_versionMismatch; }
    QString error() const { return m_error; }

private:
    Outcome run(const kvSessionLink& link, const kvSessionMessage& first);
    // Waits in an event loop of its own for the keys; Done or Aborted.
    Outcome deriveKeys(kvScram::KeyRequest request, kvScram::ClientKeys* keys);
    void onMessage(const kvSessionMessage& message);
    void onChallenge(const kvSessionMessage& message);
    void sendAnswer();
    void dropKeyJob();
    void finish(Outcome outcome, const QString& error = QString());

    QPointer<QEventLoop> m_loop;
    kvSessionChannel* m_channel = nullptr;
    std::unique_ptr<kvScramClient> m_scram;
    kvScramKeyJob* m_keyJob = nullptr;
    QTimer m_timer;
    QSslConfiguration m_ssl;
    bool m_sslSet = false;
    int m_timeoutMs = 10000;
    Outcome m_outcome = Outcome::Unreachable;
    int m_closeCode = 0;
    bool m_versionMismatch = false;
    QString m_error;
    QString m_server;
};
