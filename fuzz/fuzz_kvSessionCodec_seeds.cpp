// Writes one valid message of every type into the folder given as argument,
// the seed corpus of fuzz_kvSessionCodec (CBOR is hard to guess from nothing).
#include "kvSessionCodec.h"

#include <QDir>
#include <QFile>

#include <cstdio>

// Fills one message per type with the same sample values and writes each, encoded, to its own
// file.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // Creates missing parent folders too. A failure here shows up later, when the first seed file
    // can't be opened.
    QDir().mkpath(folder);
    using Type = kvSessionMessage::Type;
    kvSessionParticipant p;
    p.userId = 1;
    p.name = QStringLiteral("Ann");
    p.color = 0xFFFF0000u;
    p.room = QStringLiteral("Lab");
    p.sceneName = QStringLiteral("car");
    p.sceneCrc = 7;
    // The position gives the file its number: Hello becomes seed-0 and NoteRefused seed-31. A new
    // message type gets a seed only if it is added here.
    const Type types[] = {Type::Hello,      Type::Welcome,        Type::Refused,     Type::Participants,
                          Type::Profile,    Type::EndSession,     Type::Ended,       Type::SceneOffer,
                          Type::SceneChunk, Type::SceneDone,      Type::SceneAck,    Type::SceneAbort,
                          Type::SceneLink,  Type::Pose,           Type::Challenge,   Type::Auth,
                          Type::Verified,   Type::Register,       Type::Registered,  Type::NoteAdd,
                          Type::NoteUpdate, Type::NoteRemove,     Type::NoteComment, Type::NoteStatus,
                          Type::MeasureAdd, Type::MeasureRemove,  Type::Note,        Type::NoteRemoved,
                          Type::Measure,    Type::MeasureRemoved, Type::Notes,       Type::NoteRefused};
    // A note with every field, so that the fuzzer starts from all of them.
    kvSessionMeasure measure;
    measure.id = QStringLiteral("7d0c3c1e-4f8e-4d1a-9a53-0b5e8f1d2c3a");
    measure.to = {{1000, 0, 0}};
    kvSessionNote note;
    note.id = QStringLiteral("0f8e0a5e-4a4b-4c86-9a52-2f61c1d6a0e1");
    note.number = 1;
    note.title = QStringLiteral("Crack");
    note.author = QStringLiteral("Ann");
    note.hasPoint = true;
    note.hasViewpoint = true;
    note.hasSnapshot = true;
    // The length is given explicitly: these are the 8 bytes of the PNG signature, with no image
    // after them.
    note.snapshot = QByteArray("\x89PNG\r\n\x1a\n", 8);
    note.comments.append({measure.id, QStringLiteral("Bob"), 1, QStringLiteral("Seen"), QString(), 0});
    // The list takes a copy, so the measure must be filled in before this line.
    note.measures.append(measure);
    note.kept = QByteArray("kept");
    int n = 0;
    for (Type type : types) {
        // Each type starts from a fresh message, and every field below is set whatever the type,
        // so no type needs a branch of its own.
        kvSessionMessage m;
        m.type = type;
        m.version = kvSessionProtocol::Version;
        // Must not be empty: the fuzz target returns early on a Hello without a session id, and
        // seed-0 would never reach the encode and decode round trip.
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
        // Matches the 10 bytes of data below.
        m.size = 10;
        m.data = QByteArray("0123456789");
        m.sha256 = QByteArray(kvSessionProtocol::Sha256Size, '\3');
        m.path = QStringLiteral("//share/car");
        m.note = note;
        m.notes = {note};
        m.measure = measure;
        m.measures = {measure};
        // Names the sample note, so messages that carry an item id and those that carry the note
        // agree.
        m.itemId = note.id;
        m.text = QStringLiteral("closed");
        m.reasonCode = QStringLiteral("not-author");
        QFile file(QStringLiteral("%1/seed-%2").arg(folder).arg(n++));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(kvSessionCodec::encode(m));
    }
    return 0;
}
