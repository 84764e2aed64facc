#include "kvSessionPasswordExchange.h"

#include "kvScramClient.h"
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
    connect(&m_timer, &QTimer::timeout, this, [this] {
        finish(Outcome::Unreachable,
               tr("The collaboration server %1 did not answer within %2 seconds.")
                   .arg(m_server)
                   .arg(m_timeoutMs / 1000.0));
    });
}

kvSessionPasswordExchange::~kvSessionPasswordExchange()
{
    if (m_loop)
        m_loop->quit();
    if (m_channel) {
        m_channel->disconnect(this);
        m_channel->abort();
        delete m_channel;
    }
}

void kvSessionPasswordExchange::setSslConfiguration(const QSslConfiguration& configuration)
{
    m_ssl = configuration;
    m_sslSet = true;
}

void kvSessionPasswordExchange::setTimeout(int milliseconds)
{
    m_timeoutMs = qMax(1, milliseconds);
}

kvSessionPasswordExchange::Outcome kvSessionPasswordExchange::registerSession(const kvSessionLink& link,
                                                                              const kvScram::Verifier& verifier)
{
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

kvSessionPasswordExchange::Outcome kvSessionPasswordExchange::checkPassword(const kvSessionLink& link,
                                                                            const QString& password)
{
    m_scram = std::make_unique<kvScramClient>(link.sessionId(), password);
    kvSessionMessage hello;
    hello.type = kvSessionMessage::Type::Hello;
    hello.version = kvSessionProtocol::Version;
    hello.sessionId = link.sessionId();
    hello.scram = QString::fromLatin1(m_scram->clientFirst());
    hello.checkOnly = true;
    const Outcome outcome = run(link, hello);
    m_scram.reset();
    return outcome;
}

kvSessionPasswordExchange::Outcome kvSessionPasswordExchange::run(const kvSessionLink& link,
                                                                  const kvSessionMessage& first)
{
    if (m_loop)
        return Outcome::Aborted;
    m_outcome = Outcome::Unreachable;
    m_closeCode = 0;
    m_versionMismatch = false;
    m_error.clear();
    m_server = link.socketUrl().authority();

    m_channel = new kvSessionChannel(kvSessionProtocol::MaxServerMessageSize, this);
    if (m_sslSet)
        m_channel->setSslConfiguration(m_ssl);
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
    loop.exec();
    m_timer.stop();
    if (m_channel) {
        kvSessionChannel* channel = m_channel;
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
    case Type::Registered:
        finish(m_scram ? Outcome::Unreachable : Outcome::Done);
        return;
    case Type::Challenge: {
        QByteArray answer;
        QString error;
        if (!m_scram || !m_scram->respond(message.scram.toUtf8(), &answer, &error)) {
            finish(Outcome::Unreachable, error);
            return;
        }
        kvSessionMessage auth;
        auth.type = Type::Auth;
        auth.scram = QString::fromLatin1(answer);
        m_channel->send(auth);
        return;
    }
    case Type::Verified:
        // Only a server that holds the verifier can sign the exchange.
        if (m_scram && m_scram->verifyServer(message.scram.toUtf8()))
            finish(Outcome::Done);
        else
            finish(Outcome::Unreachable,
                   tr("The collaboration server %1 could not prove that it knows this session.").arg(m_server));
        return;
    default:
        qCWarning(lcSessionClient) << "unexpected answer to a password exchange:"
                                   << kvSessionMessage::typeName(message.type);
        return;
    }
}

void kvSessionPasswordExchange::abort()
{
    finish(Outcome::Aborted);
}

void kvSessionPasswordExchange::finish(Outcome outcome, const QString& error)
{
    if (!m_loop)
        return;
    m_outcome = outcome;
    m_error = error;
    m_loop->quit();
    m_loop = nullptr;
}
