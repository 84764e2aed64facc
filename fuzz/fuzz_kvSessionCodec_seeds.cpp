// Writes one valid message of every type into the folder given as argument,
// the seed corpus of fuzz_kvSessionCodec (CBOR is hard to guess from nothing).
#include "kvSessionCodec.h"

#include <QDir>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    using Type = kvSessionMessage::Type;
    kvSessionParticipant p;
    p.userId = 1;
    p.name = QStringLiteral("Ann");
    p.color = 0xFFFF0000u;
    p.room = QStringLiteral("Lab");
    p.sceneName = QStringLiteral("car");
    p.sceneCrc = 7;
    const Type types[] = {Type::Hello,      Type::Welcome,    Type::Refused,    Type::Participants, Type::Profile,
                          Type::EndSession, Type::Ended,      Type::SceneOffer, Type::SceneChunk,   Type::SceneDone,
                          Type::SceneAck,   Type::SceneAbort, Type::SceneLink,  Type::Pose,         Type::Challenge,
                          Type::Auth,       Type::Verified,   Type::Register,   Type::Registered};
    int n = 0;
    for (Type type : types) {
        kvSessionMessage m;
        m.type = type;
        m.version = kvSessionProtocol::Version;
        m.sessionId = QStringLiteral("team");
        m.scram = QStringLiteral("n,,n=team,r=fyko+d2lbbFgONRv9qkxdawL");
        m.salt = QByteArray(16, '\1');
        m.iterations = 600000;
        m.storedKey = QByteArray(32, '\2');
        m.serverKey = QByteArray(32, '\4');
        m.profile = p;
        m.userId = 2;
        m.heartbeatMs = 5000;
        m.code = 4403;
        m.reason = QStringLiteral("no");
        m.participants = {p, p};
        m.transferId = 3;
        m.fileName = QStringLiteral("car.kvscene");
        m.size = 10;
        m.data = QByteArray("0123456789");
        m.sha256 = QByteArray(kvSessionProtocol::Sha256Size, '\3');
        m.path = QStringLiteral("//share/car");
        QFile file(QStringLiteral("%1/seed-%2").arg(folder).arg(n++));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(kvSessionCodec::encode(m));
    }
    return 0;
}
