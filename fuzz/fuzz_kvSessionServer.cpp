// libFuzzer target for the server's message handling: a scripted sequence
// of messages from up to four connections (decoded by the protocol's codec,
// as the server's channels do) is fed to one server, with connections that
// come and go and time that passes. Whatever the sequence, the server never
// crashes, and its accounting holds: no more members than connections, no
// members and no queue bytes once the connections are gone (a dropped one's
// seat may wait for it).
//
// Input: records of [op][length high][length low][message bytes]. The low
// two bits of op pick the connection; bit 6 closes and reopens it; bit 7
// lets the event loop run (timers, deferred removals).
#include "kvSessionChannel.h"
#include "kvSessionCodec.h"
#include "kvSessionServer.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWebSocket>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&)
{
}

QCoreApplication* application()
{
    static int argc = 1;
    static char name[] = "fuzz_kvSessionServer";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = [] {
        qInstallMessageHandler(quiet);
        return new QCoreApplication(argc, argv);
    }();
    return app;
}

kvSessionChannel* connectTo(kvSessionServer& server, int index)
{
    // An unconnected socket: what the server sends goes nowhere.
    auto* channel = new kvSessionChannel(new QWebSocket, kvSessionProtocol::DefaultMaxMessageSize);
    server.acceptChannel(channel, QStringLiteral("/session/q7Zb0Kx3T9mRw2LsYc4ZkA"),
                         QStringLiteral("10.0.0.%1").arg(index % 2));
    return channel;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    application();
    kvSessionServerOptions options;
    options.databasePath = QStringLiteral(":memory:");
    options.profileIntervalMs = 0;
    options.wrongPasswordFreeAttempts = 1;
    options.wrongPasswordDelayMs = 1;
    options.wrongPasswordMaxDelayMs = 2;
    options.closeGraceMs = 0;
    options.sceneTimeoutMs = 1;
    {
        kvSessionServer server(options);
        QString error;
        if (!server.openDatabase(&error))
            std::abort();
        QPointer<kvSessionChannel> peers[4];
        for (int i = 0; i < 4; ++i)
            peers[i] = connectTo(server, i);
        size_t at = 0;
        while (at + 3 <= size) {
            const uint8_t op = data[at];
            const size_t length = (size_t(data[at + 1]) << 8) | data[at + 2];
            at += 3;
            const size_t take = length < size - at ? length : size - at;
            const QByteArray bytes(reinterpret_cast<const char*>(data + at), int(take));
            at += take;
            const int index = op & 3;
            if (op & 0x40) {
                if (peers[index])
                    emit peers[index]->disconnected();
                peers[index] = connectTo(server, index);
            }
            if (peers[index]) {
                kvSessionMessage message;
                QString why;
                if (kvSessionCodec::decode(bytes, &message, &why))
                    emit peers[index]->messageReceived(message);
                else
                    emit peers[index]->invalidMessage(why);
            }
            if (op & 0x80)
                QCoreApplication::processEvents();
            if (server.connectionCount() > 8 || server.sessionCount() > 1
                || server.participantCount(QStringLiteral("q7Zb0Kx3T9mRw2LsYc4ZkA")) > 4)
                std::abort();
        }
        for (auto& peer : peers)
            if (peer)
                emit peer->disconnected();
        QCoreApplication::processEvents();
        if (server.connectionCount() != 0 || server.totalParticipantCount() != 0 || server.queuedBytes() != 0)
            std::abort();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
