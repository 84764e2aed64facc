/*
 * Makes an asynchronous exchange with the server look like a blocking call that returns an
 * Outcome. registerSession() first derives keys in one event loop and then sends their verifier
 * through run(); checkPassword() goes straight to run(), where a challenge is answered through
 * m_scram. Inside run(), the channel's signals, the timer and abort() all meet in finish(), which
 * stores the outcome and quits the loop m_loop points to. Since the loops let other events in, the
 * object may be destroyed while a call waits, so callers hold a QPointer to it and touch no member
 * once that is null.
 */
#include "kvSessionPasswordExchange.h"

#include "kvScramClient.h"
#include "kvScramKeyJob.h"
#include "kvSessionChannel.h"
#include "kvSessionMessage.h"
#include "kvSessionProtocol.h"
#include "kvSessionRefusal.h"

#include <QEventLoop>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSessionClient)

kvSessionPasswordExchange::kvSessionPasswordExchange(QObject* parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    // The limit runs from the opening of the channel to the last answer and is not restarted by
    // messages, so a check's key derivation counts against it too. The text shows seconds: 1500 ms
    // reads as 1.5.
    connect(&m_timer, &QTimer::timeout, this, [this] {
        finish(Outcome::Unreachable,
               tr("The collaboration server %1 did not answer within %2 seconds.")
                   .arg(m_server)
                   .arg(m_timeoutMs / 1000.0));
    });
}

kvSessionPasswordExchange::~kvSessionPasswordExchange()
{
    // A call may still be waiting in exec() further down the stack. Quitting lets it return, and
    // its QPointer then tells it that the object is gone.
    if (m_loop)
        m_loop->quit();
    if (m_channel) {
        // Disconnected first, so that aborting the channel cannot call the handlers of an object
        // that is being destroyed.
        m_channel->disconnect(this);
        m_channel->abort();
        delete m_channel;
    }
}

void kvSessionPasswordExchange::setSslConfiguration(const QSslConfiguration& configuration)
{
    m_ssl = configuration;
    // Tells a configuration that was set from the default-constructed m_ssl; run() leaves the
    // channel's own settings alone without it.
    m_sslSet = true;
}

void kvSessionPasswordExchange::setTimeout(int milliseconds)
{
    // Zero and negative values become 1 ms. The value is read when run() starts the timer, so a
    // change does not move a limit already running.
    m_timeoutMs = qMax(1, milliseconds);
}

kvSessionPasswordExchange::Outcome kvSessionPasswordExchange::registerSession(const kvSessionLink& link,
                                                                              const QString& password)
{
    // The password stays on this side: the server gets the salt, the round count and the two keys
    // of the verifier.
    kvScram::KeyRequest request;
    request.password = kvScram::normalizedPassword(password);
    request.salt = kvScram::randomBytes(kvScram::SaltSize);
    request.iterations = kvScram::MinIterations;
    kvScram::ClientKeys keys;
    QPointer<kvSessionPasswordExchange> self(this);
    const Outcome derived = deriveKeys(std::move(request), &keys);
    // `self` is tested first, since the object may have been destroyed while deriveKeys() waited;
    // run() would then work on freed members.
    if (!self || derived != Outcome::Done)
        return Outcome::Aborted;
    const kvScram::Verifier verifier = kvScram::verifierOf(keys);
    // The verifier has been made, so the keys are overwritten before the network part begins.
    keys.clear();

    kvSessionMessage registration;
    registration.type = kvSessionMessage::Type::Register;
    registration.version = kvSessionProtocol::Version;
    registration.sessionId = link.sessionId();
    registration.salt = verifier.salt;
    registration.iterations = verifier.iterations;
    registration.storedKey = verifier.storedKey;
    registration.serverKey = verifier.serverKey;
    return run(link, registration);
}

kvSessionPasswordExchange::Outcome kvSessionPasswordExchange::deriveKeys(kvScram::KeyRequest request,
                                                                         kvScram::ClientKeys* keys)
{
    if (m_loop)
        return Outcome::Aborted;
    // Stands unless the job reports: when abort() quits the loop, `derived` stays false and this
    // outcome is returned. The timer is not running during this step, so no time limit applies to
    // it.
    m_outcome = Outcome::Aborted;
    // On the stack, not a child: it goes when this returns, also after
    // the exchange itself was destroyed in the loop.
    kvScramKeyJob job;
    QEventLoop loop;
    bool derived = false;
    // The slot writes to locals of this call and through `keys`, which belongs to the caller's
    // frame. None of it lives in the exchange, so it stays valid even when the exchange is
    // destroyed in the loop.
    connect(&job, &kvScramKeyJob::finished, &loop, [&](const kvScram::ClientKeys& result) {
        *keys = result;
        derived = true;
        loop.quit();
    });
    m_loop = &loop;
    QPointer<kvSessionPasswordExchange> self(this);
    job.start(std::move(request));
    loop.exec();
    if (!self)
        return Outcome::Aborted;
    m_loop = nullptr;
    return derived ? Outcome::Done : m_outcome;
}

kvSessionPasswordExchange::Outcome kvSessionPasswordExchange::checkPassword(const kvSessionLink& link,
                                                                            const QString& password)
{
    // A set m_scram is also how onMessage() and onChallenge() know that a password is being
    // checked and not a session registered.
    m_scram = std::make_unique<kvScramClient>(link.sessionId(), password);
    kvSessionMessage hello;
    hello.type = kvSessionMessage::Type::Hello;
    hello.version = kvSessionProtocol::Version;
    hello.sessionId = link.sessionId();
    hello.scram = QString::fromLatin1(m_scram->clientFirst());
    hello.checkOnly = true;
    QPointer<kvSessionPasswordExchange> self(this);
    const Outcome outcome = run(link, hello);
    // On a destroyed object m_scram is already gone, and resetting it would touch freed memory.
    if (self)
        m_scram.reset();
    return outcome;
}

kvSessionPasswordExchange::Outcome kvSessionPasswordExchange::run(const kvSessionLink& link,
                                                                  const kvSessionMessage& first)
{
    if (m_loop)
        return Outcome::Aborted;
    // Clears what the previous run left, so that closeCode(), versionMismatch() and error() speak
    // of this run only.
    m_outcome = Outcome::Unreachable;
    m_closeCode = 0;
    m_versionMismatch = false;
    m_error.clear();
    m_server = link.socketUrl().authority();

    m_channel = new kvSessionChannel(kvSessionProtocol::MaxServerMessageSize, this);
    if (m_sslSet)
        m_channel->setSslConfiguration(m_ssl);
    // `first` is captured by value because it is sent later, from the event loop, once the
    // connection is up.
    connect(m_channel, &kvSessionChannel::connected, this, [this, first] { m_channel->send(first); });
    connect(m_channel, &kvSessionChannel::messageReceived, this, &kvSessionPasswordExchange::onMessage);
    connect(m_channel, &kvSessionChannel::invalidMessage, this, [this](const QString& error) {
        finish(Outcome::Unreachable,
               tr("The collaboration server %1 sent an answer this program does not understand "
                  "(%2).")
                   .arg(m_server, error));
    });
    connect(m_channel, &kvSessionChannel::disconnected, this, [this] {
        const int code = m_channel ? m_channel->closeCode() : 0;
        // A server may refuse by closing without a Refused message. Those close codes count as an
        // answer; any other close is reported as a failed connection. There is no reason code in a
        // close, hence the empty string.
        if (kvSessionProtocol::isFinalRefusal(code) || code == kvSessionProtocol::CloseTryAgainLater) {
            m_closeCode = code;
            finish(Outcome::Refused,
                   kvSessionRefusal::text(code, QString(), m_channel->closeReason(), kvSessionProtocol::Version));
        } else {
            finish(Outcome::Unreachable,
                   tr("Cannot connect to the collaboration server %1: %2")
                       .arg(m_server, m_channel ? m_channel->errorString() : QString()));
        }
    });

    QEventLoop loop;
    m_loop = &loop;
    m_timer.start(m_timeoutMs);
    m_channel->open(link.socketUrl());
    QPointer<kvSessionPasswordExchange> self(this);
    loop.exec();
    // Destroyed in the loop (its owner went): nothing here is left to touch.
    if (!self)
        return Outcome::Aborted;
    m_timer.stop();
    // A derivation may still be running after a time-out or an abort; its result must not reach
    // this object any more.
    dropKeyJob();
    if (m_channel) {
        kvSessionChannel* channel = m_channel;
        // Cleared and disconnected before close(), so that the close made here is not taken for
        // the server's. Deletion is deferred because the channel may have events pending.
        m_channel = nullptr;
        channel->disconnect(this);
        channel->close(kvSessionProtocol::CloseNormal);
        channel->deleteLater();
    }
    return m_outcome;
}

void kvSessionPasswordExchange::onMessage(const kvSessionMessage& message)
{
    using Type = kvSessionMessage::Type;
    switch (message.type) {
    case Type::Refused:
        m_closeCode = message.code;
        m_versionMismatch = message.versionMismatch || message.code == kvSessionProtocol::CloseVersionMismatch;
        finish(Outcome::Refused,
               kvSessionRefusal::text(message.code, message.reasonCode, message.reason, kvSessionProtocol::Version,
                                      message.version));
        return;
    // A registration is confirmed only when one was asked for; during a password check the same
    // message makes no sense as an answer.
    case Type::Registered:
        finish(m_scram ? Outcome::Unreachable : Outcome::Done);
        return;
    case Type::Challenge:
        onChallenge(message);
        return;
    case Type::Verified:
        // Only a server that holds the verifier can sign the exchange.
        if (m_scram && m_scram->verifyServer(message.scram.toUtf8()))
            finish(Outcome::Done);
        else
            finish(Outcome::Unreachable,
                   tr("The collaboration server %1 could not prove that it knows this session.").arg(m_server));
        return;
    // An unexpected type does not end the exchange; the wait goes on until a fitting answer, a
    // disconnect or the time-out.
    default:
        qCWarning(lcSessionClient) << "unexpected answer to a password exchange:"
                                   << kvSessionMessage::typeName(message.type);
        return;
    }
}

void kvSessionPasswordExchange::onChallenge(const kvSessionMessage& message)
{
    QString error;
    // A challenge is accepted only during a check and not while keys are being derived for an
    // earlier one; otherwise the exchange ends.
    if (!m_scram || m_keyJob || !m_scram->readChallenge(message.scram.toUtf8(), &error)) {
        finish(Outcome::Unreachable, error);
        return;
    }
    if (!m_scram->needsKeys()) {
        sendAnswer();
        return;
    }
    m_keyJob = new kvScramKeyJob(this);
    // The job is dropped first, which is possible from its own signal because dropKeyJob() defers
    // the deletion. The job overwrites `keys` after this slot, so they are passed on right away.
    connect(m_keyJob, &kvScramKeyJob::finished, this, [this](const kvScram::ClientKeys& keys) {
        dropKeyJob();
        // Ended meanwhile (aborted, timed out, the server gone): nothing to answer.
        if (!m_loop || !m_channel || !m_scram)
            return;
        m_scram->setKeys(keys);
        sendAnswer();
    });
    m_keyJob->start(m_scram->takeKeyRequest());
}

void kvSessionPasswordExchange::sendAnswer()
{
    kvSessionMessage auth;
    auth.type = kvSessionMessage::Type::Auth;
    auth.scram = QString::fromLatin1(m_scram->answer());
    m_channel->send(auth);
}

void kvSessionPasswordExchange::dropKeyJob()
{
    if (!m_keyJob)
        return;
    // Later: this may run while the job reports.
    m_keyJob->disconnect(this);
    m_keyJob->deleteLater();
    m_keyJob = nullptr;
}

void kvSessionPasswordExchange::abort()
{
    finish(Outcome::Aborted);
}

void kvSessionPasswordExchange::finish(Outcome outcome, const QString& error)
{
    // The first outcome wins: m_loop is cleared below, so a disconnect that follows a Refused
    // message cannot replace its text. Without a running loop, abort() does nothing.
    if (!m_loop)
        return;
    m_outcome = outcome;
    m_error = error;
    m_loop->quit();
    m_loop = nullptr;
}
