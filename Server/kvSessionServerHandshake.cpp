/*
 * Takes one connection through its greeting as a state machine: receive() hands a message on by
 * m_state, and the paths lead to admitted(), finished(), refused() or malformed(). A hello goes
 * through handleHello() and decide(), then straight to admitted() or by way of challenge() and
 * handleAuth(). Answers from the store and held refusals arrive in callbacks guarded by a
 * QPointer, since the handshake may be gone by then. Wrong passwords and registrations are counted
 * in the shared admission tables, under their lock, so the counts reach across connections.
 */
#include "kvSessionServerHandshake.h"

#include "kvScramServer.h"
#include "kvSessionProtocol.h"
#include "kvSessionServerShared.h"
#include "kvSessionStoreThread.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

Q_DECLARE_LOGGING_CATEGORY(lcSessionServer)

kvSessionServerHandshake::kvSessionServerHandshake(const Context& context, const QString& sessionId,
                                                   const QString& address, QObject* parent)
    : QObject(parent)
    , m_context(context)
    , m_sessionId(sessionId)
    , m_address(address)
    , m_cancel(std::make_shared<std::atomic<bool>>(false))
{
}

// The flag is shared with a registration handed to the store, so it can still be read there after
// this object is gone.
kvSessionServerHandshake::~kvSessionServerHandshake()
{
    *m_cancel = true;
}

void kvSessionServerHandshake::receive(const kvSessionMessage& message)
{
    using Type = kvSessionMessage::Type;
    switch (m_state) {
    case State::Start:
        if (message.type == Type::Hello)
            handleHello(message);
        else if (message.type == Type::Register)
            handleRegister(message);
        else
            fail(QStringLiteral("the first message is not a greeting"));
        return;
    case State::Challenged:
        if (message.type == Type::Auth)
            handleAuth(message);
        else
            fail(QStringLiteral("a message other than the password answer"));
        return;
    // Done lands here too, so a message that arrives after the closing signal cannot bring about a
    // second one.
    default:
        return; // an answer waits; nothing else is read meanwhile
    }
}

void kvSessionServerHandshake::handleHello(const kvSessionMessage& hello)
{
    // The version is compared first, so that a peer of another version is told of both versions
    // rather than of some other field.
    if (hello.version != kvSessionProtocol::Version)
        return refuseVersion(hello.version);
    // Past this check hello.sessionId and m_sessionId are the same, and the later steps use
    // either.
    if (hello.sessionId != m_sessionId)
        return fail(QStringLiteral("the hello names another session than the address"));
    // Without this, a check-only hello with no password could take the passwordless branch of
    // decide() and be seated as a participant.
    if (hello.checkOnly && hello.scram.isEmpty())
        return fail(QStringLiteral("a password check without a password"));
    if (!m_context.store->isOpen())
        return refuseCheckUnavailable();
    // For a session that runs here, its protection takes the place of the store's `registered`,
    // with neither a failed lookup nor an end elsewhere to report.
    bool isProtected = false;
    kvScram::Verifier verifier;
    // Known here already: no need to ask the database.
    if (m_context.running(hello.sessionId, &isProtected, &verifier))
        return decide(hello, isProtected, verifier, false, false);
    // Set before the call: set after it, the state would overwrite what decide() left if the
    // answer came at once. The callback copies hello, because the reference ends with receive().
    m_state = State::LookingUp;
    QPointer<kvSessionServerHandshake> self(this);
    m_context.store->lookup(
        hello.sessionId, m_context.owner, [self, hello](const kvSessionStoreThread::Lookup& lookup) {
            if (self)
                self->decide(hello, lookup.registered, lookup.verifier, lookup.failed, lookup.ended);
        });
}

void kvSessionServerHandshake::decide(const kvSessionMessage& hello, bool registered, const kvScram::Verifier& verifier,
                                      bool failed, bool endedElsewhere)
{
    // Leaves LookingUp. The ways out below set Done or Challenged before they emit, so Start does
    // not outlast this call.
    m_state = State::Start;
    // A stored verifier weaker than the rules is not one this server uses.
    if (failed || (registered && !verifier.isValid()))
        return refuseCheckUnavailable();
    // Only the session's protection is judged here. The counts of sessions are filled in later, by
    // kvSessionServerShared::admit().
    kvSessionAdmission::Request request;
    request.sessionId = hello.sessionId;
    request.registered = registered;
    request.withPassword = !hello.scram.isEmpty();
    const kvSessionAdmission::Verdict verdict = m_context.shared->withAdmission(
        [&](kvSessionAdmission& admission) { return admission.checkGreeting(request); });
    // Verdicts other than the two refused here let the greeting go on.
    if (verdict == kvSessionAdmission::Verdict::PasswordRequired)
        return refuse(kvSessionProtocol::ClosePasswordRequired,
                      tr("This session is protected by a password, and the address you used is "
                         "incomplete. Ask for the full address."));
    if (verdict == kvSessionAdmission::Verdict::UnknownProtected)
        return refuse(kvSessionProtocol::CloseAddressMismatch,
                      tr("The collaboration server knows no protected session of this address: it was "
                         "made for another server, or it expired. Ask for a new address."));
    // Kept in a member because the password exchange spans two messages: handleAuth() reads
    // checkOnly from it and adds the server's proof before it is emitted.
    m_admitted.hello = hello;
    m_admitted.verifier = verifier;
    m_admitted.endedElsewhere = endedElsewhere;
    if (!request.withPassword) {
        m_state = State::Done;
        emit admitted(m_admitted);
        return;
    }
    challenge(hello, verifier);
}

void kvSessionServerHandshake::challenge(const kvSessionMessage& hello, const kvScram::Verifier& verifier)
{
    // Asked before any SCRAM work is done. handleAuth() asks again, since other connections may
    // have given wrong answers for this session in the meantime.
    const bool mayTry = m_context.shared->withAdmission(
        [&](kvSessionAdmission& admission) { return admission.mayTryPassword(hello.sessionId); });
    if (!mayTry)
        return refuseAttempts();
    m_scram = std::make_unique<kvScramServer>();
    QByteArray serverFirst;
    // Each exchange gets a new nonce, so an answer recorded from an earlier one does not fit this
    // challenge.
    switch (m_scram->start(hello.scram.toUtf8(), hello.sessionId, verifier, kvScram::newNonce(), &serverFirst)) {
    case kvScramServer::Result::Ok:
        break;
    case kvScramServer::Result::Malformed:
        m_scram.reset();
        return fail(QStringLiteral("a malformed password greeting"));
    // Failing at this step is put down to the stored verifier, not to the client: it is logged and
    // refused as unavailable, and no wrong password is counted.
    case kvScramServer::Result::Failed:
        m_scram.reset();
        qCWarning(lcSessionServer) << "the verifier of a session is not usable";
        return refuseCheckUnavailable();
    }
    m_state = State::Challenged;
    kvSessionMessage challenge;
    challenge.type = kvSessionMessage::Type::Challenge;
    challenge.scram = QString::fromLatin1(serverFirst);
    emit send(challenge);
}

void kvSessionServerHandshake::handleAuth(const kvSessionMessage& auth)
{
    // One challenge takes one answer: the exchange is moved out and destroyed on return, and the
    // paths below end in Done or Held. It is not null here, because Challenged is set only after a
    // start that returned Ok.
    const std::unique_ptr<kvScramServer> scram = std::move(m_scram);
    m_state = State::Start;
    const bool mayTry = m_context.shared->withAdmission(
        [this](kvSessionAdmission& admission) { return admission.mayTryPassword(m_sessionId); });
    if (!mayTry)
        return refuseAttempts();
    QByteArray serverFinal;
    switch (scram->finish(auth.scram.toUtf8(), &serverFinal)) {
    // A malformed answer ends the handshake without a wrong password being counted; only Failed
    // goes on to the slow-down.
    case kvScramServer::Result::Malformed:
        return fail(QStringLiteral("a malformed password answer"));
    case kvScramServer::Result::Failed:
        return holdWrongPassword();
    case kvScramServer::Result::Ok:
        break;
    }
    m_context.store->touch(m_sessionId);
    m_state = State::Done;
    // A check-only peer gets the server's proof in a Verified message and is not seated, so this
    // emits finished() instead of admitted().
    if (m_admitted.hello.checkOnly) {
        kvSessionMessage verified;
        verified.type = kvSessionMessage::Type::Verified;
        verified.scram = QString::fromLatin1(serverFinal);
        emit finished(verified);
        return;
    }
    m_admitted.serverFinal = QString::fromLatin1(serverFinal);
    emit admitted(m_admitted);
}

void kvSessionServerHandshake::holdWrongPassword()
{
    qint64 wait = 0;
    int failures = 0;
    // Both values are read under one lock, so the logged count belongs to the wait it is printed
    // with.
    m_context.shared->withAdmission([&](kvSessionAdmission& admission) {
        wait = admission.wrongPassword(m_sessionId);
        failures = admission.failures(m_sessionId);
        return 0;
    });
    qCInfo(lcSessionServer) << "wrong password for session" << kvSessionServerShared::tagFor(m_sessionId) << "from"
                            << m_address << "(" << failures << "lately); the answer waits" << wait << "ms";
    m_state = State::Held;
    // The wait counts until it is over, even when the connection went
    // meanwhile: the owner, not this connection, keeps the timer.
    QPointer<kvSessionServerHandshake> self(this);
    // The shared pointer and the session id are captured apart from self, because the lambda needs
    // them even when the handshake no longer exists.
    kvSessionServerShared* shared = m_context.shared;
    auto answer = [self, shared, sessionId = m_sessionId] {
        // Settles the wrongPassword() made above. It stands outside the check of self, so hanging
        // up does not leave the held answer on the books.
        shared->withAdmission([&](kvSessionAdmission& admission) {
            admission.answered(sessionId);
            return 0;
        });
        if (self) {
            self->m_state = State::Done;
            self->refuse(kvSessionProtocol::CloseWrongPassword, tr("The password is wrong."));
        }
    };
    // The owner is the timer's context object, so the lambda runs on its thread and is dropped if
    // the owner goes first. Without a wait the refusal is emitted before handleAuth() returns.
    if (wait > 0)
        QTimer::singleShot(int(wait), m_context.owner, answer);
    else
        answer();
}

void kvSessionServerHandshake::handleRegister(const kvSessionMessage& registration)
{
    if (registration.version != kvSessionProtocol::Version)
        return refuseVersion(registration.version);
    if (registration.sessionId != m_sessionId)
        return fail(QStringLiteral("the registration names another session than the address"));
    kvScram::Verifier verifier;
    verifier.salt = registration.salt;
    // Clamped before the narrowing to int, so that an oversized count stays just above the limit
    // for isValid() to judge. A plain cast could wrap: 4294971392 would turn into 4096.
    verifier.iterations = int(qBound<qint64>(0, registration.iterations, kvScram::MaxIterations + 1));
    verifier.storedKey = registration.storedKey;
    verifier.serverKey = registration.serverKey;
    // Checked before anything is counted, so a registration out of bounds uses up none of the
    // address's share.
    if (!kvSessionProtocol::isSecureSessionId(registration.sessionId) || !verifier.isValid())
        return fail(QStringLiteral("a registration out of bounds"));
    bool isProtected = false;
    kvScram::Verifier running;
    bool taken = m_context.running(m_sessionId, &isProtected, &running);
    bool mayRegister = false;
    // The test and the count share one lock, so two connections of one address cannot both take
    // its last registration. An id already taken is not counted.
    m_context.shared->withAdmission([&](kvSessionAdmission& admission) {
        mayRegister = admission.mayRegister(m_address);
        taken = taken || admission.isEnded(m_sessionId);
        // Counted now: a registration that waits for the database is one made.
        if (mayRegister && !taken)
            admission.registered(m_address);
        return 0;
    });
    // Comes before the test of taken, so an address beyond its share gets the same answer whether
    // or not the id is in use.
    if (!mayRegister)
        return refuse(kvSessionProtocol::CloseTryAgainLater,
                      tr("Your network has made the most protected sessions this server allows within "
                         "an hour. Try again later."),
                      kvSessionProtocol::ReasonAddressRegistrations);
    if (taken)
        return refuse(kvSessionProtocol::CloseSessionTaken, tr("This session id is taken."));
    m_state = State::Registering;
    QPointer<kvSessionServerHandshake> self(this);
    // The checks above see only sessions running here and ids remembered as ended, so the store
    // may still answer Taken.
    m_context.store->registerSession(m_sessionId, verifier, m_cancel, m_context.owner,
                                     [self](kvSessionStoreThread::Registration outcome) {
                                         if (self)
                                             self->registrationAnswered(int(outcome));
                                     });
}

// The outcome is an int because the header only forward-declares kvSessionStoreThread and cannot
// name its nested enum.
void kvSessionServerHandshake::registrationAnswered(int outcome)
{
    m_state = State::Done;
    // An outcome without a case would leave the handshake Done with no signal sent, so a new
    // enumerator needs its case here.
    switch (kvSessionStoreThread::Registration(outcome)) {
    case kvSessionStoreThread::Registration::Stored: {
        kvSessionMessage registered;
        registered.type = kvSessionMessage::Type::Registered;
        registered.sessionId = m_sessionId;
        emit finished(registered);
        return;
    }
    case kvSessionStoreThread::Registration::Taken:
        return refuse(kvSessionProtocol::CloseSessionTaken, tr("This session id is taken."));
    case kvSessionStoreThread::Registration::Full:
        return refuse(kvSessionProtocol::CloseTryAgainLater, tr("The collaboration server is full. Try again later."),
                      kvSessionProtocol::ReasonServerFull);
    case kvSessionStoreThread::Registration::Unavailable:
        return refuse(kvSessionProtocol::CloseTryAgainLater,
                      tr("The collaboration server cannot store passwords just now. Try again later."),
                      kvSessionProtocol::ReasonPasswordStoreUnavailable);
    }
}

// The state changes before the signal, so a slot that calls back into receive() finds the
// handshake over. A null reasonCode, the default, arrives as an empty string.
void kvSessionServerHandshake::refuse(int code, const QString& reason, const char* reasonCode)
{
    m_state = State::Done;
    emit refused(code, reason, QLatin1String(reasonCode));
}

// For messages that break the protocol. These texts do not pass through tr(), unlike the ones
// refuse() gets, which address the user.
void kvSessionServerHandshake::fail(const QString& why)
{
    m_state = State::Done;
    emit malformed(why);
}

void kvSessionServerHandshake::refuseVersion(qint64 version)
{
    refuse(kvSessionProtocol::CloseVersionMismatch,
           tr("This program speaks version %1 of the collaboration protocol, the collaboration "
              "server version %2. Use the same version of Kalvo as the server.")
               .arg(version)
               .arg(kvSessionProtocol::Version));
}

// Used before the challenge and again before the answer is verified. In the second case the answer
// is dropped unchecked and not counted as wrong.
void kvSessionServerHandshake::refuseAttempts()
{
    refuse(kvSessionProtocol::CloseTryAgainLater,
           tr("Too many wrong passwords were tried for this session just now. Try again in a "
              "minute."),
           kvSessionProtocol::ReasonPasswordAttempts);
}

// Covers a store that is not open, a failed lookup and a verifier that cannot be used. They must
// end here: going on could treat a session of unknown protection as an open one.
void kvSessionServerHandshake::refuseCheckUnavailable()
{
    refuse(kvSessionProtocol::CloseTryAgainLater,
           tr("The collaboration server cannot check passwords just now. Try again later."),
           kvSessionProtocol::ReasonPasswordCheckUnavailable);
}
