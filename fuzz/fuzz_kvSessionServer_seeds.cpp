// Writes scripted sessions into the folder given as argument, the seed
// corpus of fuzz_kvSessionServer (see its input format): joins, profile
// changes, a scene transfer, poses, a registration and a password attempt.
#include "kvScram.h"
#include "kvSessionCodec.h"

#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

using Type = kvSessionMessage::Type;
// Hello, Register and the SCRAM user name all carry this one id, so every record that names a
// session names the same one.
const QString kId = QStringLiteral("q7Zb0Kx3T9mRw2LsYc4ZkA");

// Appends one record: the op byte, the length as two bytes with the high one first, then the
// encoded message. A message of 300 bytes gets the length bytes 0x01 0x2C. Two bytes hold at most
// 65535, so a longer message would no longer match its length.
void record(QByteArray* script, int op, const kvSessionMessage& message)
{
    const QByteArray bytes = kvSessionCodec::encode(message);
    script->append(char(op));
    script->append(char(bytes.size() >> 8));
    script->append(char(bytes.size() & 0xff));
    script->append(bytes);
}

// With no argument the scram field stays empty; the secured script passes a SCRAM text to get a
// Hello that starts a login.
kvSessionMessage hello(const QString& scram = QString())
{
    kvSessionMessage m;
    m.type = Type::Hello;
    m.version = kvSessionProtocol::Version;
    m.sessionId = kId;
    m.scram = scram;
    m.profile.name = QStringLiteral("Ann");
    return m;
}

} // namespace

// Builds both scripts in memory first and writes them at the end. Exit status 2 means a wrong
// argument count, 1 a file that could not be opened.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    QList<QByteArray> scripts;

    QByteArray session;
    record(&session, 0, hello());
    record(&session, 1, hello());
    kvSessionMessage profile;
    profile.type = Type::Profile;
    profile.profile.name = QStringLiteral("Bob");
    record(&session, 0x81, profile);
    kvSessionMessage offer;
    offer.type = Type::SceneOffer;
    offer.transferId = 1;
    offer.fileName = QStringLiteral("car.obj");
    // Ten is the length of the chunk's data and the offset the ack reports, so the transfer is
    // complete when SceneDone comes. All four messages share transferId 1.
    offer.size = 10;
    record(&session, 0, offer);
    kvSessionMessage chunk;
    chunk.type = Type::SceneChunk;
    chunk.transferId = 1;
    chunk.data = QByteArray("0123456789");
    record(&session, 0, chunk);
    kvSessionMessage ack;
    ack.type = Type::SceneAck;
    ack.transferId = 1;
    ack.from = 1;
    ack.offset = 10;
    record(&session, 1, ack);
    kvSessionMessage done;
    done.type = Type::SceneDone;
    done.transferId = 1;
    // As long as a SHA-256 digest, but filler, not computed from the chunk.
    done.sha256 = QByteArray(32, 's');
    record(&session, 0x80, done);
    kvSessionMessage pose;
    pose.type = Type::Pose;
    pose.pose.fieldOfView = 45;
    record(&session, 1, pose);
    kvSessionMessage note;
    note.type = Type::NoteAdd;
    note.note.id = QStringLiteral("0f8e0a5e-4a4b-4c86-9a52-2f61c1d6a0e1");
    note.note.title = QStringLiteral("Crack");
    record(&session, 0, note);
    kvSessionMessage comment;
    comment.type = Type::NoteComment;
    // Comment and status refer to the note by the id it was added with, so they must follow
    // NoteAdd.
    comment.itemId = note.note.id;
    comment.text = QStringLiteral("Seen");
    record(&session, 1, comment);
    kvSessionMessage status;
    status.type = Type::NoteStatus;
    status.itemId = note.note.id;
    status.text = QStringLiteral("closed");
    record(&session, 1, status);
    kvSessionMessage end;
    end.type = Type::EndSession;
    record(&session, 0x41, end);
    scripts << session;

    QByteArray secured;
    // The fixed salt keeps the seed the same from run to run.
    const kvScram::Verifier verifier =
        kvScram::makeVerifier(QStringLiteral("pw"), QByteArray(16, 's'), kvScram::MinIterations);
    kvSessionMessage registration;
    registration.type = Type::Register;
    registration.version = kvSessionProtocol::Version;
    registration.sessionId = kId;
    registration.salt = verifier.salt;
    registration.iterations = verifier.iterations;
    registration.storedKey = verifier.storedKey;
    registration.serverKey = verifier.serverKey;
    record(&secured, 0x80, registration);
    record(&secured, 1, hello(QStringLiteral("n,,n=") + kId + QStringLiteral(",r=abcdefgh")));
    kvSessionMessage auth;
    auth.type = Type::Auth;
    // The nonce repeats the one in the Hello above. The proof is 32 filler bytes in base64, not
    // derived from the password.
    auth.scram = QStringLiteral("c=biws,r=abcdefgh,p=") + QString::fromLatin1(QByteArray(32, 'p').toBase64());
    record(&secured, 0x81, auth);
    record(&secured, 2, hello());
    scripts << secured;

    int n = 0;
    for (const QByteArray& script : qAsConst(scripts)) {
        QFile file(QStringLiteral("%1/seed-%2").arg(folder).arg(n++));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(script);
    }
    return 0;
}
