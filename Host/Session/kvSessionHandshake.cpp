/*
 * Runs one connection's greeting as a small state machine: server messages come in through
 * handle(), replies leave through the send function, and results leave as signals. A challenge
 * passes through m_scram and, when keys are needed, a kvScramKeyJob before sendAnswer() replies. A
 * welcome is checked and kept in m_welcome, and the first later participant list that holds its
 * user id completes the greeting. m_finished marks the end for all paths: it is set, and the key
 * job and m_scram are dropped, before complete() or failed() goes out.
 */
#include "kvSessionHandshake.h"

#include "kvScramClient.h"
#include "kvScramKeyJob.h"
#include "kvSessionProtocol.h"
#include "kvSessionRefusal.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>

Q_DECLARE_LOGGING_CATEGORY(lcSessionClient)

kvSessionHandshake::kvSessionHandshake(const kvSessionMessage& hello, std::unique_ptr<kvScramClient> scram,
                                       SendFunction send, QObject* parent)
    : QObject(parent)
    , m_hello(hello)
    , m_scram(std::move(scram))
    , m_send(std::move(send))
    , m_version(hello.version)
{
    // Written into the object's own copy of the hello; without a SCRAM client the field is
    // emptied, whatever the caller had put there.
    m_hello.scram = m_scram ? QString::fromLatin1(m_scram->clientFirst()) : QString();
}

kvSessionHandshake::~kvSessionHandshake() = default;

void kvSessionHandshake::start()
{
    if (!m_finished)
        m_send(m_hello);
}

void kvSessionHandshake::stop()
{
    // Also takes effect from inside a slot of authenticating(): onChallenge() tests this flag
    // again before it goes back to m_scram, which is gone by then.
    m_finished = true;
    dropKeyJob();
    m_scram.reset();
}

void kvSessionHandshake::handle(const kvSessionMessage& message)
{
    if (m_finished)
        return;
    using Type = kvSessionMessage::Type;
    switch (message.type) {
    case Type::Refused:
        onRefused(message);
        break;
    case Type::Challenge:
        onChallenge(message);
        break;
    case Type::Welcome:
        onWelcome(message);
        break;
    case Type::Participants:
        onParticipants(message);
        break;
    default:
        qCWarning(lcSessionClient) << "unexpected message while joining:" << kvSessionMessage::typeName(message.type);
        break;
    }
}

void kvSessionHandshake::onRefused(const kvSessionMessage& message)
{
    // Only a refusal hands its close code on; the failures found on this side leave refusalCode at
    // 0.
    fail(kvSessionRefusal::text(message.code, message.reasonCode, message.reason, m_version, message.version),
         kvSessionProtocol::isFinalRefusal(message.code),
         message.versionMismatch || message.code == kvSessionProtocol::CloseVersionMismatch, message.code);
}

void kvSessionHandshake::onChallenge(const kvSessionMessage& message)
{
    // Without a SCRAM client there is no password to answer with, and a retry would meet the same
    // challenge, so the failure is final.
    if (!m_scram) {
        fail(tr("The collaboration server %1 asks for a password that this address "
                "does not need.")
                 .arg(m_server),
             true);
        return;
    }
    // A receiver of authenticating() may delete this object or call stop(), so both are tested
    // before any member is used again.
    QPointer<kvSessionHandshake> self(this);
    emit authenticating();
    if (!self || m_finished)
        return;
    QString error;
    if (!m_scram->readChallenge(message.scram.toUtf8(), &error)) {
        fail(error, true);
        return;
    }
    if (!m_scram->needsKeys()) {
        sendAnswer();
        return;
    }
    // The answer goes out when the keys come; the connection is served meanwhile.
    m_keyJob = new kvScramKeyJob(this);
    connect(m_keyJob, &kvScramKeyJob::finished, this, &kvSessionHandshake::onKeys);
    m_keyJob->start(m_scram->takeKeyRequest());
}

void kvSessionHandshake::onKeys(const kvScram::ClientKeys& keys)
{
    // The job is still emitting here and overwrites `keys` once this slot returns, so they must be
    // handed to m_scram within this call.
    dropKeyJob();
    if (m_finished || !m_scram)
        return;
    m_scram->setKeys(keys);
    sendAnswer();
}

void kvSessionHandshake::sendAnswer()
{
    kvSessionMessage auth;
    auth.type = kvSessionMessage::Type::Auth;
    auth.scram = QString::fromLatin1(m_scram->answer());
    m_send(auth);
}

void kvSessionHandshake::dropKeyJob()
{
    if (!m_keyJob)
        return;
    // Later: this may run while the job reports.
    m_keyJob->disconnect(this);
    // The job is its own signal's sender when onKeys() gets here, and deleting it at once would
    // pull it away under its onFinished().
    m_keyJob->deleteLater();
    m_keyJob = nullptr;
}

void kvSessionHandshake::onWelcome(const kvSessionMessage& message)
{
    // A server that admits without proving that it knows the verifier
    // is not the session's server.
    if (m_scram && !m_scram->verifyServer(message.scram.toUtf8())) {
        fail(tr("The collaboration server %1 could not prove that it knows this "
                "session's password; the connection is not trusted.")
                 .arg(m_server),
             true);
        return;
    }
    // The proof was checked first, so nothing of an unproven welcome is stored. User id 0 cannot
    // be accepted, because onParticipants() reads it as "not welcomed yet".
    if (message.version != m_version || message.userId == 0) {
        const QString text = m_returning ? tr("The collaboration server now speaks version %1 of the session "
                                              "protocol, this program version %2.")
                                         : tr("The collaboration server speaks version %1 of the session protocol, "
                                              "this program version %2.");
        fail(text.arg(message.version).arg(m_version), true, true);
        return;
    }
    m_welcome.userId = message.userId;
    m_welcome.seat = message.seat;
    // Bounded as qint64 before narrowing, so that a huge value cannot wrap in the int: 10 becomes
    // 50, 5000 stays, 1000000 becomes 600000.
    m_welcome.heartbeatMs = int(qBound<qint64>(50, message.heartbeatMs, 600000));
    m_welcome.features = message.features;
    emit welcomed(m_welcome);
}

void kvSessionHandshake::onParticipants(const kvSessionMessage& message)
{
    // The host is in only once the list names it.
    const quint32 id = m_welcome.userId;
    // Id 0 means that no welcome was accepted yet. Such a list, or one without this host, is
    // skipped and a later one can still complete the greeting.
    if (id == 0
        || std::none_of(message.participants.cbegin(), message.participants.cend(),
                        [id](const kvSessionParticipant& p) { return p.userId == id; }))
        return;
    Result result;
    result.welcome = m_welcome;
    result.participants = message.participants;
    // Must come before the reset below, which destroys the client that holds the keys.
    if (m_scram)
        result.keys = m_scram->keys();
    m_finished = true;
    dropKeyJob();
    m_scram.reset();
    emit complete(result);
}

void kvSessionHandshake::fail(const QString& message, bool final, bool versionMismatch, int refusalCode)
{
    m_finished = true;
    dropKeyJob();
    m_scram.reset();
    Failure failure;
    failure.message = message;
    failure.final = final;
    failure.versionMismatch = versionMismatch;
    failure.refusalCode = refusalCode;
    emit failed(failure);
}
