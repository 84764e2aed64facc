#include "kvRawSessionClient.h"

#include "kvScram.h"
#include "kvScramClient.h"
#include "kvSessionCodec.h"
#include "kvSessionProtocol.h"

#include <QTest>
#include <QUrl>

kvRawSessionClient::kvRawSessionClient(const QString& server, const QString& sessionId, const QString& path)
{
    connect(&socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& bytes) {
        kvSessionMessage message;
        if (!kvSessionCodec::decode(bytes, &message, nullptr, kvSessionProtocol::MaxServerMessageSize))
            return;
        received.append(message);
        if (message.type == kvSessionMessage::Type::Challenge && m_answer) {
            kvSessionMessage auth;
            auth.type = kvSessionMessage::Type::Auth;
            clientFinal = m_answer(message.scram.toUtf8());
            auth.scram = QString::fromLatin1(clientFinal);
            send(auth);
        }
    });
    connect(&socket, &QWebSocket::disconnected, this, [this] { closed = true; });
    const QString target = path.isEmpty() ? QLatin1String(kvSessionProtocol::PathPrefix) + sessionId : path;
    // Escapes and queries as given: QUrl would decode them.
    socket.open(QUrl::fromEncoded(QStringLiteral("ws://%1%2").arg(server, target).toLatin1()));
}

kvRawSessionClient::~kvRawSessionClient() = default;

bool kvRawSessionClient::waitConnected()
{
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
    m_answer = [this](const QByteArray& serverFirst) {
        QByteArray answer;
        QString error;
        m_scram->respond(serverFirst, &answer, &error);
        return answer;
    };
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
    clientFirst = first.isEmpty() ? "n,,n=" + sessionId.toUtf8() + ",r=" + kvScram::newNonce() : first;
    m_answer = std::move(answer);
    kvSessionMessage message;
    message.type = kvSessionMessage::Type::Hello;
    message.version = kvSessionProtocol::Version;
    message.sessionId = sessionId;
    message.scram = QString::fromLatin1(clientFirst);
    message.profile.name = QStringLiteral("raw");
    send(message);
}

QByteArray kvRawSessionClient::guess(const QByteArray& serverFirst)
{
    const QByteArray nonce = serverFirst.mid(2, serverFirst.indexOf(',') - 2);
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
