/*
 * Speaks the session protocol over a bare WebSocket so that a test controls what is sent. Incoming
 * messages are decoded and stored in `received`, which has(), count() and first() search. A
 * Challenge is answered from one of two sources: m_scram, set by helloWithPassword(), or the
 * caller's function, set by helloWithAnswer(). Either way the reply leaves through sendAnswer(),
 * which keeps it in clientFinal. Wait for the connection before sending a hello.
 */
#include "kvRawSessionClient.h"

#include "kvScram.h"
#include "kvScramClient.h"
#include "kvScramKeyJob.h"
#include "kvSessionCodec.h"
#include "kvSessionProtocol.h"

#include <QTest>
#include <QUrl>

kvRawSessionClient::kvRawSessionClient(const QString& server, const QString& sessionId, const QString& path)
{
    connect(&socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& bytes) {
        kvSessionMessage message;
        // Bytes that do not decode are dropped, so they appear neither in `received` nor in the
        // counts.
        if (!kvSessionCodec::decode(bytes, &message, nullptr, kvSessionProtocol::MaxServerMessageSize))
            return;
        received.append(message);
        if (message.type != kvSessionMessage::Type::Challenge)
            return;
        // The two password hellos each clear the other's source, so at most one is set. With
        // neither, the challenge is recorded but stays unanswered.
        if (m_scram)
            answerWithPassword(message.scram.toUtf8());
        else if (m_answer)
            sendAnswer(m_answer(message.scram.toUtf8()));
    });
    connect(&socket, &QWebSocket::disconnected, this, [this] { closed = true; });
    const QString target = path.isEmpty() ? QLatin1String(kvSessionProtocol::PathPrefix) + sessionId : path;
    // Escapes and queries as given: QUrl would decode them.
    socket.open(QUrl::fromEncoded(QStringLiteral("ws://%1%2").arg(server, target).toLatin1()));
}

kvRawSessionClient::~kvRawSessionClient() = default;

bool kvRawSessionClient::waitConnected()
{
    // The wait keeps the event loop running, so a server living in this same thread can accept the
    // connection meanwhile.
    return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000);
}

void kvRawSessionClient::send(const kvSessionMessage& message)
{
    socket.sendBinaryMessage(kvSessionCodec::encode(message));
}

void kvRawSessionClient::hello(const QString& sessionId)
{
    kvSessionMessage message;
    message.type = kvSessionMessage::Type::Hello;
    message.version = kvSessionProtocol::Version;
    message.sessionId = sessionId;
    message.profile.name = QStringLiteral("raw");
    send(message);
}

void kvRawSessionClient::helloWithPassword(const QString& sessionId, const QString& password, bool checkOnly)
{
    m_scram = std::make_unique<kvScramClient>(sessionId, password);
    clientFirst = m_scram->clientFirst();
    m_answer = nullptr;
    kvSessionMessage message;
    message.type = kvSessionMessage::Type::Hello;
    message.version = kvSessionProtocol::Version;
    message.sessionId = sessionId;
    message.scram = QString::fromLatin1(clientFirst);
    message.checkOnly = checkOnly;
    message.profile.name = QStringLiteral("raw");
    send(message);
}

void kvRawSessionClient::helloWithAnswer(const QString& sessionId, Answer answer, const QByteArray& first)
{
    // For session "abc" the default is "n,,n=abc,r=" plus a new nonce; a given `first` is sent as
    // it is, which allows a replay.
    clientFirst = first.isEmpty() ? "n,,n=" + sessionId.toUtf8() + ",r=" + kvScram::newNonce() : first;
    m_scram.reset();
    m_answer = std::move(answer);
    kvSessionMessage message;
    message.type = kvSessionMessage::Type::Hello;
    message.version = kvSessionProtocol::Version;
    message.sessionId = sessionId;
    message.scram = QString::fromLatin1(clientFirst);
    message.profile.name = QStringLiteral("raw");
    send(message);
}

void kvRawSessionClient::answerWithPassword(const QByteArray& serverFirst)
{
    QString error;
    // An unreadable challenge still gets an Auth message, with an empty answer, so the server is
    // not left waiting for one.
    if (!m_scram->readChallenge(serverFirst, &error)) {
        sendAnswer(QByteArray());
        return;
    }
    if (!m_scram->needsKeys()) {
        sendAnswer(m_scram->answer());
        return;
    }
    // A child: a client destroyed before the keys come never answers.
    auto* job = new kvScramKeyJob(this);
    connect(job, &kvScramKeyJob::finished, this, [this, job](const kvScram::ClientKeys& keys) {
        job->deleteLater();
        // helloWithAnswer() may have dropped the exchange while the keys were being computed; then
        // there is nothing left to answer.
        if (!m_scram)
            return;
        m_scram->setKeys(keys);
        sendAnswer(m_scram->answer());
    });
    job->start(m_scram->takeKeyRequest());
}

void kvRawSessionClient::sendAnswer(const QByteArray& answer)
{
    kvSessionMessage auth;
    auth.type = kvSessionMessage::Type::Auth;
    clientFinal = answer;
    auth.scram = QString::fromLatin1(clientFinal);
    send(auth);
}

QByteArray kvRawSessionClient::guess(const QByteArray& serverFirst)
{
    // Takes the text between the leading "r=" and the first comma: in "r=abcd,s=..." the comma is
    // at 6, so 4 characters from position 2 give "abcd".
    const QByteArray nonce = serverFirst.mid(2, serverFirst.indexOf(',') - 2);
    // "biws" is the Base64 form of "n,,", the header that the default first message starts with.
    // The proof has the right length but random content.
    return "c=biws,r=" + nonce + ",p=" + kvScram::randomBytes(kvScram::KeySize).toBase64();
}

bool kvRawSessionClient::has(kvSessionMessage::Type type) const
{
    return count(type) > 0;
}

int kvRawSessionClient::count(kvSessionMessage::Type type) const
{
    int n = 0;
    for (const kvSessionMessage& message : received)
        n += message.type == type ? 1 : 0;
    return n;
}

kvSessionMessage kvRawSessionClient::first(kvSessionMessage::Type type) const
{
    for (const kvSessionMessage& message : received)
        if (message.type == type)
            return message;
    return kvSessionMessage();
}
