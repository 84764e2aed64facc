#include "kvRawSessionClient.h"

#include "kvSessionCodec.h"
#include "kvSessionProtocol.h"

#include <QTest>
#include <QUrl>

kvRawSessionClient::kvRawSessionClient(const QString& server, const QString& sessionId)
{
    connect(&socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& bytes) {
        kvSessionMessage message;
        if (kvSessionCodec::decode(bytes, &message, nullptr))
            received.append(message);
    });
    connect(&socket, &QWebSocket::disconnected, this, [this] { closed = true; });
    socket.open(QUrl(QStringLiteral("ws://%1%2%3")
                         .arg(server, QLatin1String(kvSessionProtocol::PathPrefix), sessionId)));
}

bool kvRawSessionClient::waitConnected()
{
    return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::ConnectedState; },
                           5000);
}

void kvRawSessionClient::send(const kvSessionMessage& message)
{
    socket.sendBinaryMessage(kvSessionCodec::encode(message));
}

void kvRawSessionClient::hello(const QString& sessionId, const QByteArray& verifier,
                               const QByteArray& proof)
{
    kvSessionMessage message;
    message.type = kvSessionMessage::Type::Hello;
    message.version = kvSessionProtocol::Version;
    message.sessionId = sessionId;
    message.verifier = verifier;
    message.proof = proof;
    message.profile.name = QStringLiteral("raw");
    send(message);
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
