/*
 * Checks the parts of the session protocol that need no network: the CBOR codec, the direct
 * reading and writing of poses and scene chunks, session addresses, the SCRAM password exchange,
 * the colour palette, text limits and SHA-256. Most expected results come from a second source,
 * such as Qt's CBOR and hash classes, the codec's own tree-based path or published test vectors.
 * Slots ending in _data fill a table, and the slot of the same name fetches each row by column
 * name. The tests share helpers but no state, so each can run alone.
 */
#include "kvPoseWire.h"
#include "kvSceneChunkWire.h"
#include "kvScram.h"
#include "kvScramClient.h"
#include "kvScramServer.h"
#include "kvSessionCodec.h"
#include "kvSessionLink.h"
#include "kvSessionPalette.h"
#include "kvSessionProtocol.h"
#include "kvSha256.h"
#include "kvSha256Worker.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamReader>
#include <QCborValue>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <limits>

// Needed for the table column of messages in roundTrip_data().
Q_DECLARE_METATYPE(kvSessionMessage)

namespace {

using Type = kvSessionMessage::Type;

// Sets recognisable values, so that a field lost on the way shows up as a difference. hmd is id %
// 2: participant 1 has it and participant 2 does not, so a list of both covers both values.
// following keeps its default and is set by the caller that needs it.
kvSessionParticipant participant(quint32 id, const QString& name)
{
    kvSessionParticipant p;
    p.userId = id;
    p.name = name;
    p.color = 0xFF112233u;
    p.room = QStringLiteral("Room %1").arg(id);
    p.sceneName = QStringLiteral("car.kvscene");
    p.sceneCrc = 0xDEADBEEFu;
    p.hmd = id % 2;
    p.device = QStringLiteral("Desktop");
    return p;
}

// A hello of the current version without optional fields. Tests change one thing in a copy of it,
// so that exactly one fault remains. Its six entries also matter to
// duplicateKeysAreMalformed_data(), which raises the entry count in the first byte.
QCborMap validHello()
{
    QCborMap map;
    map.insert(QStringLiteral("t"), QStringLiteral("hello"));
    map.insert(QStringLiteral("v"), kvSessionProtocol::Version);
    map.insert(QStringLiteral("sid"), QStringLiteral("abc"));
    map.insert(QStringLiteral("name"), QStringLiteral("Ann"));
    map.insert(QStringLiteral("color"), 0);
    map.insert(QStringLiteral("room"), QString());
    return map;
}

// Maps, arrays and plain numbers all convert to QCborValue, so rows can also encode something that
// is not a map.
QByteArray cbor(QCborValue value)
{
    return value.toCbor();
}

// The map comes by value, so the caller's copy stays valid for the next row. A key that exists
// gets the new value in place, and a new key is added at the end.
QByteArray with(QCborMap map, const QString& key, const QCborValue& value)
{
    map.insert(key, value);
    return cbor(map);
}

// Works on a copy like with(), to test one missing field at a time.
QByteArray without(QCborMap map, const QString& key)
{
    map.remove(key);
    return cbor(map);
}

} // namespace

class tst_kvSessionProtocol : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void rejectsMalformed_data();
    void rejectsMalformed();
    void helloOfAnotherVersionDecodesItsVersionOnly();
    void refusalToleratesFieldsOfNewerServers();
    void truncatedMessagesNeverDecode();
    void largestParticipantListFitsTheClientLimit();

    void duplicateKeysAreMalformed_data();
    void duplicateKeysAreMalformed();
    void sceneChunksOfEveryLayoutDecode_data();
    void sceneChunksOfEveryLayoutDecode();
    void posesReadDirectlyAsTheTreeReadsThem_data();
    void posesReadDirectlyAsTheTreeReadsThem();
    void posesChangedAnywhereReadDirectlyAsTheTreeReadsThem();
    void ticksOfPosesAreWrittenAsTheTreeWritesThem_data();
    void ticksOfPosesAreWrittenAsTheTreeWritesThem();
    void relayedChunksChangeOnlyTheSender_data();
    void relayedChunksChangeOnlyTheSender();
    void chunksAreWrittenAsCborMapsAre_data();
    void chunksAreWrittenAsCborMapsAre();

    void parsesAddresses_data();
    void parsesAddresses();
    void addressesOfEarlierVersionsAreRefusedClearly();
    void newAddressesHaveRandomUrlSafeIds();
    void scramMatchesTheRfc7677Vector();
    void scramWorkedExampleOfTheDocument();
    void scramRefusesAnswersThatDoNotFit_data();
    void scramRefusesAnswersThatDoNotFit();
    void scramClientRefusesChallengesOutOfBounds_data();
    void scramClientRefusesChallengesOutOfBounds();
    void scramVerifierHoldsNoPassword();
    void publishedEncodingsDecode();

    void paletteAvoidsTakenColours();
    void textsAreCutBetweenCharacters_data();
    void textsAreCutBetweenCharacters();
    void sha256_data();
    void sha256();
    void pbkdf2MatchesKnownVectors_data();
    void pbkdf2MatchesKnownVectors();
    void hmacMatchesKnownVectors();
};

// Many messages start as a copy of the one before or are changed further after their row was
// added. A row therefore carries whatever was set above it: the last welcome, for example, has
// both a signature and features. Inserting a row in the middle can change those that follow.
void tst_kvSessionProtocol::roundTrip_data()
{
    QTest::addColumn<kvSessionMessage>("message");

    kvSessionMessage hello;
    hello.type = Type::Hello;
    hello.version = kvSessionProtocol::Version;
    // The id uses the punctuation an address may hold besides letters and digits, and the name
    // below has a character of two bytes in UTF-8.
    hello.sessionId = QStringLiteral("Ab-_.9");
    hello.scram = QStringLiteral("n,,n=Ab-_.9,r=fyko+d2lbbFgONRv9qkxdawL");
    hello.profile = participant(0, QStringLiteral("Zoë"));
    QTest::newRow("hello with a password") << hello;

    kvSessionMessage check = hello;
    check.checkOnly = true;
    QTest::newRow("hello that only checks") << check;

    // The password greeting is removed here, so the row that offers features afterwards has none
    // either.
    kvSessionMessage open = hello;
    open.scram.clear();
    QTest::newRow("hello without password") << open;
    open.features = kvSessionProtocol::KnownFeatures;
    QTest::newRow("hello offering features") << open;

    kvSessionMessage welcome;
    welcome.type = Type::Welcome;
    welcome.version = kvSessionProtocol::Version;
    welcome.userId = 7;
    welcome.heartbeatMs = 5000;
    QTest::newRow("welcome") << welcome;
    welcome.scram = QStringLiteral("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=");
    QTest::newRow("welcome with the server's signature") << welcome;
    welcome.features = kvSessionProtocol::FeatureSceneAnswers;
    QTest::newRow("welcome agreeing a feature") << welcome;

    // The codec carries SCRAM texts without parsing them: the same text, in the form of a server's
    // challenge, must survive in all three message types.
    for (Type type : {Type::Challenge, Type::Auth, Type::Verified}) {
        kvSessionMessage step;
        step.type = type;
        step.scram = QStringLiteral("r=abc,s=c2FsdA==,i=600000");
        QTest::newRow(kvSessionMessage::typeName(type)) << step;
    }

    kvSessionMessage registration;
    registration.type = Type::Register;
    registration.version = kvSessionProtocol::Version;
    registration.sessionId = QStringLiteral("q7Zb0Kx3T9mRw2LsYc4ZkA");
    // Salt and keys have the exact sizes the codec asks for, and each is filled with a byte of its
    // own, so that exchanged fields would be noticed.
    registration.salt = QByteArray(kvScram::SaltSize, '\x03');
    registration.iterations = kvScram::MinIterations;
    registration.storedKey = QByteArray(kvScram::KeySize, '\x04');
    registration.serverKey = QByteArray(kvScram::KeySize, '\x05');
    QTest::newRow("register") << registration;

    kvSessionMessage registered;
    registered.type = Type::Registered;
    registered.sessionId = registration.sessionId;
    QTest::newRow("registered") << registered;

    kvSessionMessage refused;
    refused.type = Type::Refused;
    refused.code = kvSessionProtocol::CloseVersionMismatch;
    refused.reason = QStringLiteral("other version");
    refused.version = kvSessionProtocol::Version;
    refused.versionMismatch = true;
    QTest::newRow("refused") << refused;

    kvSessionMessage full;
    full.type = Type::Refused;
    full.code = kvSessionProtocol::CloseTryAgainLater;
    full.reasonCode = QLatin1String(kvSessionProtocol::ReasonSessionFull);
    full.reason = QStringLiteral("This session is full.");
    full.version = kvSessionProtocol::Version;
    QTest::newRow("refused, with a reason code") << full;

    kvSessionMessage list;
    list.type = Type::Participants;
    list.participants = {participant(1, QStringLiteral("Ann")), participant(2, QStringLiteral("Bob"))};
    QTest::newRow("participants") << list;

    kvSessionMessage empty = list;
    empty.participants.clear();
    QTest::newRow("no participants") << empty;

    kvSessionMessage entry;
    entry.type = Type::Participant;
    entry.profile = participant(3, QStringLiteral("Cem"));
    // following is set only in this row; the two lists above leave it at its default.
    entry.profile.following = 1;
    QTest::newRow("one participant") << entry;

    kvSessionMessage pose;
    pose.type = Type::Pose;
    // Mixes a fraction, a zero and a large whole number, since the numbers must survive whatever
    // form they are written in.
    pose.pose.position = {{-1250.25, 0, 1e6}};
    pose.pose.orientation = {{0.5, -0.5, 0.5, 0.5}};
    pose.pose.fieldOfView = 37.5;
    pose.from = 9;
    QTest::newRow("pose") << pose;
    pose.pose.pointing = true;
    pose.pose.pointer = {{3, 4, 5}};
    QTest::newRow("pose with pointer") << pose;

    kvSessionMessage poses;
    poses.type = Type::Poses;
    // The first entry is taken while the pose still has its pointer, the second after it is
    // switched off, so one message holds both kinds.
    poses.poses.append({4, pose.pose});
    pose.pose.pointing = false;
    poses.poses.append({9, pose.pose});
    QTest::newRow("poses of two") << poses;

    kvSessionMessage left;
    left.type = Type::ParticipantLeft;
    left.userId = 4;
    QTest::newRow("participant left") << left;

    kvSessionMessage profile;
    profile.type = Type::Profile;
    profile.profile = participant(0, QStringLiteral("Ann"));
    QTest::newRow("profile") << profile;

    kvSessionMessage end;
    end.type = Type::EndSession;
    QTest::newRow("end") << end;

    kvSessionMessage ended;
    ended.type = Type::Ended;
    ended.userId = 3;
    QTest::newRow("ended") << ended;

    kvSessionMessage offer;
    offer.type = Type::SceneOffer;
    offer.transferId = 4;
    offer.from = 2;
    offer.fileName = QStringLiteral("car.kvscene");
    // 5 GiB is 5368709120, which does not fit into 32 bits. The cast on the first factor keeps the
    // multiplication itself from overflowing int.
    offer.size = qint64(5) * 1024 * 1024 * 1024;
    QTest::newRow("scene offer larger than 4 GiB") << offer;
    offer.sha256 = QByteArray(kvSessionProtocol::Sha256Size, '\x21');
    QTest::newRow("scene offer with its hash") << offer;

    kvSessionMessage have;
    have.type = Type::SceneHave;
    have.transferId = 4;
    have.from = 2;
    // 3 GiB is 3221225472: it fits an unsigned 32-bit integer but not a signed one, which a
    // careless cast would turn negative.
    have.offset = qint64(3) * 1024 * 1024 * 1024;
    QTest::newRow("scene have") << have;

    kvSessionMessage start;
    start.type = Type::SceneStart;
    start.transferId = 4;
    start.offset = 1 << 20;
    start.count = 2;
    start.compressed = true;
    QTest::newRow("scene start") << start;

    kvSessionMessage chunk;
    chunk.type = Type::SceneChunk;
    chunk.transferId = 4;
    chunk.offset = 1 << 20;
    chunk.data = QByteArray(kvSessionProtocol::SceneChunkSize, 'x');
    QTest::newRow("full scene chunk") << chunk;
    chunk.data = QByteArray(1000, 'z');
    // A rawSize other than 0 marks the data as compressed and gives its length once unpacked. The
    // data itself stays 1000 bytes; the codec does not unpack it.
    chunk.rawSize = kvSessionProtocol::SceneChunkSize;
    QTest::newRow("compressed scene chunk") << chunk;

    kvSessionMessage done;
    done.type = Type::SceneDone;
    done.transferId = 4;
    done.sha256 = QByteArray(kvSessionProtocol::Sha256Size, '\x7f');
    QTest::newRow("scene done") << done;

    kvSessionMessage ack;
    ack.type = Type::SceneAck;
    ack.transferId = 4;
    ack.from = 9;
    ack.offset = 1234;
    QTest::newRow("scene ack") << ack;

    kvSessionMessage abort;
    abort.type = Type::SceneAbort;
    abort.transferId = 4;
    abort.reason = QStringLiteral("no room");
    QTest::newRow("scene abort") << abort;

    kvSessionMessage link;
    link.type = Type::SceneLink;
    link.path = QStringLiteral("//share/scenes/car.kvscene");
    link.from = 1;
    QTest::newRow("scene link") << link;

    // Review notes: every field of a note, a comment and a measurement.
    kvSessionMeasure measure;
    measure.id = QStringLiteral("7d0c3c1e-4f8e-4d1a-9a53-0b5e8f1d2c3a");
    measure.from = {{-1.5, 2, 3e8}};
    measure.to = {{4, 5.25, -6}};
    measure.author = QStringLiteral("Zoë");
    measure.color = 0xFF1E88E5u;
    kvSessionNote note;
    note.id = QStringLiteral("0f8e0a5e-4a4b-4c86-9a52-2f61c1d6a0e1");
    note.number = 12;
    note.title = QStringLiteral("Crack 😀");
    note.text = QStringLiteral("Along the beam");
    note.author = QStringLiteral("Ann");
    note.color = 0xFFE53935u;
    // Times like this one need more than 32 bits.
    note.created = 1798185600000;
    note.owner = 3;
    note.closed = true;
    note.statusAuthor = QStringLiteral("Bob");
    note.statusChanged = 1798185700000;
    note.modifiedAuthor = QStringLiteral("Ann");
    note.modifiedDate = 1798185800000;
    note.hasPoint = true;
    note.point = {{1200, 300, 45.5}};
    note.hasViewpoint = true;
    note.position = {{0, -5000, 1700}};
    note.direction = {{0, 1, 0}};
    note.up = {{0, 0, 1}};
    note.fieldOfView = 50;
    note.hasSnapshot = true;
    // The length is given explicitly. The bytes are only the start of a PNG file, as the codec
    // carries a snapshot without looking into it.
    note.snapshot = QByteArray("\x89PNG\r\n\x1a\n", 8);
    note.comments.append({QStringLiteral("a1b2c3d4-0000-4000-8000-000000000001"), QStringLiteral("Bob"), 1798185650000,
                          QStringLiteral("Seen"), QStringLiteral("Bob"), 1798185660000});
    note.measures.append(measure);
    // The text holds a zero byte, so without the length of 6 + 1 + 5 = 12 it would end after
    // "opaque". The codec has to return these bytes unchanged.
    note.kept = QByteArray("opaque\0bytes", 12);
    kvSessionMessage noteAdd;
    noteAdd.type = Type::NoteAdd;
    noteAdd.note = note;
    noteAdd.imported = true;
    QTest::newRow("note-add, imported") << noteAdd;
    // Sets only an id and a title. What is left out must come back as absent, with hasPoint,
    // hasViewpoint and hasSnapshot still false, not as a point at the origin or an empty picture.
    kvSessionMessage bare;
    bare.type = Type::NoteUpdate;
    bare.note.id = note.id;
    bare.note.title = QStringLiteral("Only a title");
    QTest::newRow("note-update without point, viewpoint or snapshot") << bare;
    kvSessionMessage changed;
    changed.type = Type::Note;
    changed.note = note;
    changed.from = 2;
    QTest::newRow("note") << changed;
    kvSessionMessage unsnapped = changed;
    // Flag and bytes are cleared together, because the decoded note is compared with this one as a
    // whole.
    unsnapped.note.hasSnapshot = false;
    unsnapped.note.snapshot.clear();
    QTest::newRow("note without its snapshot") << unsnapped;
    for (const Type type : {Type::NoteRemove, Type::MeasureRemove}) {
        kvSessionMessage m;
        m.type = type;
        m.itemId = note.id;
        QTest::newRow(kvSessionMessage::typeName(type)) << m;
    }
    // Unlike the two requests above, these announcements also name who removed the item.
    for (const Type type : {Type::NoteRemoved, Type::MeasureRemoved}) {
        kvSessionMessage m;
        m.type = type;
        m.itemId = note.id;
        m.from = 4;
        QTest::newRow(kvSessionMessage::typeName(type)) << m;
    }
    kvSessionMessage comment;
    comment.type = Type::NoteComment;
    comment.itemId = note.id;
    comment.text = QStringLiteral("Agreed");
    QTest::newRow("note-comment") << comment;
    kvSessionMessage status = comment;
    status.type = Type::NoteStatus;
    // The status word travels in the message's text field, the same one a comment uses.
    status.text = QStringLiteral("closed");
    QTest::newRow("note-status") << status;
    kvSessionMessage measureAdd;
    measureAdd.type = Type::MeasureAdd;
    measureAdd.measure = measure;
    QTest::newRow("measure-add") << measureAdd;
    kvSessionMessage measured = measureAdd;
    measured.type = Type::Measure;
    measured.from = 5;
    QTest::newRow("measure") << measured;
    kvSessionMessage notesList;
    notesList.type = Type::Notes;
    notesList.notes = {note, bare.note};
    notesList.measures = {measure};
    notesList.firstPart = true;
    QTest::newRow("notes, first part") << notesList;
    // A list may be spread over several messages, with firstPart and lastPart marking its ends.
    // The last one may be empty, so the end must be told by the flag and not by the content.
    kvSessionMessage lastList;
    lastList.type = Type::Notes;
    lastList.lastPart = true;
    QTest::newRow("notes, an empty last part") << lastList;
    kvSessionMessage refusedNote;
    refusedNote.type = Type::NoteRefused;
    refusedNote.reasonCode = QString::fromLatin1(kvSessionProtocol::NoteRefusedNotAuthor);
    refusedNote.reason = QStringLiteral("Only the author of a note may change or remove it.");
    refusedNote.itemId = note.id;
    QTest::newRow("note-refused") << refusedNote;
}

// Sends each message through encode() and decode() and compares twice: the bytes of a second
// encoding and the single fields. A new message field needs a row above and a comparison here.
void tst_kvSessionProtocol::roundTrip()
{
    QFETCH(kvSessionMessage, message);
    const QByteArray bytes = kvSessionCodec::encode(message);
    QVERIFY(!bytes.isEmpty());
    // Even the full scene chunk has to fit the default limit together with the keys around it.
    QVERIFY(bytes.size() <= kvSessionProtocol::DefaultMaxMessageSize);
    kvSessionMessage decoded;
    QString error;
    QVERIFY2(kvSessionCodec::decode(bytes, &decoded, &error), qPrintable(error));
    QCOMPARE(decoded.type, message.type);
    // Encoding the decoded message gives the same bytes: nothing was lost.
    QCOMPARE(kvSessionCodec::encode(decoded), bytes);
    // Equal bytes are not enough: a field that the encoder never writes is missing from both
    // encodings alike. Comparing with the original message finds that.
    QCOMPARE(decoded.participants, message.participants);
    QCOMPARE(decoded.profile, message.profile);
    QCOMPARE(decoded.userId, message.userId);
    QCOMPARE(decoded.pose, message.pose);
    // The sizes come first, since a failed QCOMPARE leaves the function and the loop then never
    // reads past the end.
    QCOMPARE(decoded.poses.size(), message.poses.size());
    for (int i = 0; i < message.poses.size(); ++i) {
        QCOMPARE(decoded.poses.at(i).from, message.poses.at(i).from);
        QCOMPARE(decoded.poses.at(i).pose, message.poses.at(i).pose);
    }
    QCOMPARE(decoded.from, message.from);
    QCOMPARE(decoded.size, message.size);
    QCOMPARE(decoded.offset, message.offset);
    QCOMPARE(decoded.rawSize, message.rawSize);
    QCOMPARE(decoded.sha256, message.sha256);
    QCOMPARE(decoded.count, message.count);
    QCOMPARE(decoded.compressed, message.compressed);
    QCOMPARE(decoded.features, message.features);
    QCOMPARE(decoded.data, message.data);
    QCOMPARE(decoded.scram, message.scram);
    QCOMPARE(decoded.checkOnly, message.checkOnly);
    QCOMPARE(decoded.salt, message.salt);
    QCOMPARE(decoded.iterations, message.iterations);
    QCOMPARE(decoded.storedKey, message.storedKey);
    QCOMPARE(decoded.serverKey, message.serverKey);
    QCOMPARE(decoded.sessionId, message.sessionId);
    QCOMPARE(decoded.code, message.code);
    QCOMPARE(decoded.reasonCode, message.reasonCode);
    QCOMPARE(decoded.note, message.note);
    QCOMPARE(decoded.imported, message.imported);
    QCOMPARE(decoded.itemId, message.itemId);
    QCOMPARE(decoded.text, message.text);
    QCOMPARE(decoded.measure, message.measure);
    QVERIFY(decoded.notes == message.notes);
    QVERIFY(decoded.measures == message.measures);
    QCOMPARE(decoded.firstPart, message.firstPart);
    QCOMPARE(decoded.lastPart, message.lastPart);
}

// Each row breaks a valid message in one place and names a part of the error it must cause,
// usually the field's key in quotes. That shows the message was refused for the intended reason.
// An empty text accepts any error, as every string contains it.
void tst_kvSessionProtocol::rejectsMalformed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reasonPart");

    const QCborMap hello = validHello();
    QTest::newRow("empty") << QByteArray() << "empty";
    QTest::newRow("not CBOR") << QByteArray("\xff\xff\xff", 3) << "CBOR";
    // The extra byte 0x00 is a complete CBOR item of its own, the integer 0. It is still refused,
    // since a message is exactly one item with nothing after it.
    QTest::newRow("garbage after the message") << cbor(hello) + QByteArray("\x00", 1) << "CBOR";
    QTest::newRow("truncated") << cbor(hello).left(10) << "CBOR";
    QTest::newRow("an array") << cbor(QCborArray{1, 2}) << "map";
    QTest::newRow("an integer") << cbor(QCborValue(5)) << "map";
    QTest::newRow("no type") << without(hello, QStringLiteral("t")) << "type";
    QTest::newRow("type not a text") << with(hello, QStringLiteral("t"), 3) << "type";
    QTest::newRow("unknown type") << with(hello, QStringLiteral("t"), QStringLiteral("shutdown"))
                                  << "unknown message type";
    QTest::newRow("hello without session") << without(hello, QStringLiteral("sid")) << "missing field \"sid\"";
    QTest::newRow("hello without name") << without(hello, QStringLiteral("name")) << "missing field \"name\"";
    QTest::newRow("version not an integer") << with(hello, QStringLiteral("v"), QStringLiteral("1")) << "\"v\"";
    QTest::newRow("colour as text") << with(hello, QStringLiteral("color"), QStringLiteral("red")) << "\"color\"";
    QTest::newRow("colour negative") << with(hello, QStringLiteral("color"), -1) << "\"color\"";
    // 4294967296, one more than a 32-bit colour can hold. A plain cast would turn it into 0.
    QTest::newRow("colour above 32 bits") << with(hello, QStringLiteral("color"), qint64(1) << 32) << "\"color\"";
    QTest::newRow("colour as float") << with(hello, QStringLiteral("color"), 1.5) << "\"color\"";
    // CBOR has its own true and false, so an integer is not taken for a flag.
    QTest::newRow("hmd as integer") << with(hello, QStringLiteral("hmd"), 1) << "\"hmd\"";
    // One character over the limit. The decoder refuses a text that is too long and does not
    // shorten it.
    QTest::newRow("name too long") << with(hello, QStringLiteral("name"),
                                           QString(kvSessionProtocol::MaxTextLength + 1, 'n'))
                                   << "\"name\"";
    QTest::newRow("session id too long") << with(hello, QStringLiteral("sid"),
                                                 QString(kvSessionProtocol::MaxSessionIdLength + 1, 's'))
                                         << "\"sid\"";
    QTest::newRow("password greeting too long")
        << with(hello, QStringLiteral("scram"), QString(kvScram::MaxMessageLength + 1, 'r')) << "\"scram\"";
    QTest::newRow("password greeting as bytes")
        << with(hello, QStringLiteral("scram"), QByteArray("n,,n=a,r=b")) << "\"scram\"";

    // A complete registration, from which each row below changes or removes one field.
    QCborMap registration;
    registration.insert(QStringLiteral("t"), QStringLiteral("register"));
    registration.insert(QStringLiteral("v"), kvSessionProtocol::Version);
    registration.insert(QStringLiteral("sid"), QStringLiteral("q7Zb0Kx3T9mRw2LsYc4ZkA"));
    registration.insert(QStringLiteral("salt"), QByteArray(kvScram::SaltSize, 's'));
    registration.insert(QStringLiteral("it"), kvScram::MinIterations);
    registration.insert(QStringLiteral("skey"), QByteArray(kvScram::KeySize, 'k'));
    registration.insert(QStringLiteral("svk"), QByteArray(kvScram::KeySize, 'v'));
    // The salt may vary in length between two bounds, so both are tested one byte outside. The
    // keys have a fixed size and fail with one byte less or more.
    QTest::newRow("salt too short") << with(registration, QStringLiteral("salt"),
                                            QByteArray(kvScram::MinSaltSize - 1, 's'))
                                    << "\"salt\"";
    QTest::newRow("salt too long") << with(registration, QStringLiteral("salt"),
                                           QByteArray(kvScram::MaxSaltSize + 1, 's'))
                                   << "\"salt\"";
    QTest::newRow("stored key of 31 bytes")
        << with(registration, QStringLiteral("skey"), QByteArray(kvScram::KeySize - 1, 'k')) << "\"skey\"";
    QTest::newRow("server key of 33 bytes")
        << with(registration, QStringLiteral("svk"), QByteArray(kvScram::KeySize + 1, 'v')) << "\"svk\"";
    QTest::newRow("iterations negative") << with(registration, QStringLiteral("it"), -1) << "\"it\"";
    QTest::newRow("registration without server key")
        << without(registration, QStringLiteral("svk")) << "missing field \"svk\"";
    // An empty text key is the single byte 0x60, and 0x01 in its place is the integer key 1. The
    // empty room text is the same byte and changes along with it, so the row accepts whichever
    // error comes first.
    QTest::newRow("non-text key") << with(hello, QString(), 1).replace("\x60", "\x01") << "";

    // A pose with its required fields only. The pointer is optional, and the row that tests it
    // adds it.
    QCborMap pose;
    pose.insert(QStringLiteral("t"), QStringLiteral("pose"));
    pose.insert(QStringLiteral("pos"), QCborArray{1.5, 2, -3});
    pose.insert(QStringLiteral("rot"), QCborArray{0, 0, 0, 1});
    pose.insert(QStringLiteral("fov"), 45);
    QTest::newRow("pose position of two") << with(pose, QStringLiteral("pos"), QCborArray{1, 2}) << "\"pos\"";
    QTest::newRow("pose with a text coordinate")
        << with(pose, QStringLiteral("rot"), QCborArray{0, 0, QStringLiteral("0"), 1}) << "\"rot\"";
    // Infinity and NaN are proper CBOR floats, so the codec has to refuse them itself. NaN needs
    // care: every ordered comparison with it is false, so a test like x > max lets it through.
    QTest::newRow("pose not finite") << with(pose, QStringLiteral("pos"), QCborArray{qInf(), 0, 0}) << "\"pos\"";
    QTest::newRow("pose not a number") << with(pose, QStringLiteral("fov"), qQNaN()) << "\"fov\"";
    // 1e10 is finite, but beyond the coordinates the protocol allows.
    QTest::newRow("pose out of reach") << with(pose, QStringLiteral("ptr"), QCborArray{0, 1e10, 0}) << "\"ptr\"";
    QTest::newRow("pose without orientation") << without(pose, QStringLiteral("rot")) << "missing field \"rot\"";

    QCborMap profile;
    profile.insert(QStringLiteral("t"), QStringLiteral("profile"));
    profile.insert(QStringLiteral("name"), QStringLiteral("Ann"));
    profile.insert(QStringLiteral("color"), 0);
    profile.insert(QStringLiteral("room"), QString());
    // Most messages may hold only known keys. Refusals are the exception, as
    // refusalToleratesFieldsOfNewerServers() shows.
    QTest::newRow("unknown field") << with(profile, QStringLiteral("admin"), true) << "unknown field \"admin\"";

    QCborMap user;
    user.insert(QStringLiteral("name"), QStringLiteral("Ann"));
    user.insert(QStringLiteral("color"), 0);
    user.insert(QStringLiteral("room"), QString());
    QCborMap list;
    list.insert(QStringLiteral("t"), QStringLiteral("participants"));
    // At this point user has no uid yet; it is added further down, before the list that is too
    // long.
    QTest::newRow("participant without user id") << with(list, QStringLiteral("users"), QCborArray{user}) << "\"uid\"";
    QTest::newRow("participant not a map")
        << with(list, QStringLiteral("users"), QCborArray{QStringLiteral("Ann")}) << "participant";
    QTest::newRow("participants not a list")
        << with(list, QStringLiteral("users"), QStringLiteral("Ann")) << "\"users\"";
    QCborArray many;
    user.insert(QStringLiteral("uid"), 1);
    // The loop includes the limit itself, so the list has one entry more than allowed while every
    // entry is valid.
    for (int i = 0; i <= kvSessionProtocol::MaxParticipants; ++i)
        many.append(user);
    QTest::newRow("too many participants") << with(list, QStringLiteral("users"), many) << "\"users\"";

    // Starts without data, so that the first row can add too much of it. A short piece is put in
    // afterwards for the rows that test other fields.
    QCborMap chunk;
    chunk.insert(QStringLiteral("t"), QStringLiteral("scene-chunk"));
    chunk.insert(QStringLiteral("id"), 1);
    chunk.insert(QStringLiteral("off"), 0);
    QTest::newRow("chunk larger than a chunk")
        << with(chunk, QStringLiteral("data"), QByteArray(kvSessionProtocol::SceneChunkSize + 1, 'd')) << "\"data\"";
    chunk.insert(QStringLiteral("data"), QByteArray("d"));
    QTest::newRow("negative offset") << with(chunk, QStringLiteral("off"), -5) << "\"off\"";
    // A compressed chunk may hold no more than a chunk: the receiver's bound.
    QTest::newRow("compressed chunk of more than a chunk")
        << with(chunk, QStringLiteral("len"), kvSessionProtocol::SceneChunkSize + 1) << "\"len\"";

    QCborMap offer;
    offer.insert(QStringLiteral("t"), QStringLiteral("scene-offer"));
    offer.insert(QStringLiteral("id"), 1);
    offer.insert(QStringLiteral("file"), QStringLiteral("a.obj"));
    offer.insert(QStringLiteral("size"), 10);
    // A SHA-256 value has 32 bytes, so 31 is one too few. The hash is optional in an offer, but it
    // has to be complete when given.
    QTest::newRow("offer with a short hash") << with(offer, QStringLiteral("sha"), QByteArray(31, 's')) << "\"sha\"";

    QCborMap have;
    have.insert(QStringLiteral("t"), QStringLiteral("scene-have"));
    have.insert(QStringLiteral("id"), 1);
    have.insert(QStringLiteral("off"), 10);
    // The message is complete but for the sender. A scene chunk, by contrast, decodes without one.
    QTest::newRow("have without the sender") << QCborValue(have).toCbor() << "\"from\"";

    QCborMap done;
    done.insert(QStringLiteral("t"), QStringLiteral("scene-done"));
    done.insert(QStringLiteral("id"), 1);
    QTest::newRow("short checksum") << with(done, QStringLiteral("sha"), QByteArray(31, 's')) << "\"sha\"";

    // One byte above the default limit. The byte 0xa0 alone is an empty map, so a decoder that
    // parsed before checking the length would report the bytes after it and not the size.
    QTest::newRow("oversized message") << QByteArray(int(kvSessionProtocol::DefaultMaxMessageSize) + 1, '\xa0')
                                       << "exceeds";

    // An array nested far deeper than any message: refused, not a stack overflow.
    QByteArray nested(100000, '\x81');
    nested.append('\x01');
    QTest::newRow("deeply nested") << nested << "";
    // A map claiming 2^64-1 entries in a few bytes.
    QTest::newRow("huge claimed length") << QByteArray("\xbb\xff\xff\xff\xff\xff\xff\xff\xff", 9) << "";

    // A note's form is the codec's to check (its sizes are the server's).
    const QString noteId = QStringLiteral("0f8e0a5e-4a4b-4c86-9a52-2f61c1d6a0e1");
    // Wraps a note in a note-add message, so that the rows below show only the note's own entries.
    auto noteAdd = [](const QCborMap& note) {
        QCborMap map;
        map.insert(QStringLiteral("t"), QStringLiteral("note-add"));
        map.insert(QStringLiteral("note"), note);
        return cbor(map);
    };
    QCborMap note;
    note.insert(QStringLiteral("id"), noteId);
    // Complete except for the field of view, which is the fault its row tests.
    QCborMap viewpoint;
    viewpoint.insert(QStringLiteral("pos"), QCborArray{0, 0, 0});
    viewpoint.insert(QStringLiteral("dir"), QCborArray{0, 0, -1});
    viewpoint.insert(QStringLiteral("up"), QCborArray{0, 1, 0});
    QCborMap commentWithoutText;
    commentWithoutText.insert(QStringLiteral("id"), noteId);
    QTest::newRow("note without id") << noteAdd(QCborMap{{QStringLiteral("title"), QStringLiteral("x")}}) << "id";
    // kvSessionNote has a field named owner, but that is not a key of a note on the wire, so it
    // counts as unknown here.
    QTest::newRow("note with an unknown key")
        << noteAdd(QCborMap{{QStringLiteral("id"), noteId}, {QStringLiteral("owner"), 1}}) << "owner";
    QTest::newRow("note point of two numbers")
        << noteAdd(QCborMap{{QStringLiteral("id"), noteId}, {QStringLiteral("pt"), QCborArray{1, 2}}}) << "pt";
    QTest::newRow("note point not finite")
        << noteAdd(QCborMap{{QStringLiteral("id"), noteId}, {QStringLiteral("pt"), QCborArray{1, qInf(), 2}}}) << "pt";
    QTest::newRow("viewpoint without fov")
        << noteAdd(QCborMap{{QStringLiteral("id"), noteId}, {QStringLiteral("vp"), viewpoint}}) << "fov";
    QTest::newRow("comment without text")
        << noteAdd(QCborMap{{QStringLiteral("id"), noteId}, {QStringLiteral("com"), QCborArray{commentWithoutText}}})
        << "text";
    QTest::newRow("snapshot as text") << noteAdd(
        QCborMap{{QStringLiteral("id"), noteId}, {QStringLiteral("snap"), QStringLiteral("png")}})
                                      << "snap";
    QTest::newRow("note-status without status")
        << cbor(QCborMap{{QStringLiteral("t"), QStringLiteral("note-status")}, {QStringLiteral("id"), noteId}}) << "st";
}

// The message starts as a welcome, to show that a failed decode sets the type to Invalid. A caller
// that reuses a message cannot then mistake the old type for a result.
void tst_kvSessionProtocol::rejectsMalformed()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reasonPart);
    kvSessionMessage message;
    message.type = Type::Welcome;
    QString error;
    QVERIFY(!kvSessionCodec::decode(bytes, &message, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY2(error.contains(reasonPart), qPrintable(error));
    QCOMPARE(message.type, Type::Invalid);
}

// Once the version differs, the other fields are not checked. This hello lacks its session id and
// holds an unknown key, and either would be an error in the current version. Decoding it anyway
// gives the server the version, so it can refuse with a proper answer.
void tst_kvSessionProtocol::helloOfAnotherVersionDecodesItsVersionOnly()
{
    QCborMap hello;
    hello.insert(QStringLiteral("t"), QStringLiteral("hello"));
    hello.insert(QStringLiteral("v"), kvSessionProtocol::Version + 1);
    hello.insert(QStringLiteral("something-new"), QCborArray{1, 2});
    kvSessionMessage message;
    QString error;
    QVERIFY2(kvSessionCodec::decode(cbor(hello), &message, &error), qPrintable(error));
    QCOMPARE(message.type, Type::Hello);
    QCOMPARE(message.version, kvSessionProtocol::Version + 1);
    QVERIFY(message.sessionId.isEmpty());
}

// A refusal is what a client receives from a server of another version, so unknown keys in it are
// skipped and the code and reason remain readable.
void tst_kvSessionProtocol::refusalToleratesFieldsOfNewerServers()
{
    QCborMap refused;
    refused.insert(QStringLiteral("t"), QStringLiteral("refused"));
    refused.insert(QStringLiteral("code"), 4401);
    refused.insert(QStringLiteral("reason"), QStringLiteral("Server version 2"));
    refused.insert(QStringLiteral("hint"), QStringLiteral("upgrade"));
    // Whatever a newer server puts under a key of its own, as long as no map
    // in it names a key twice.
    QCborMap details;
    // Uses kinds of value that the known messages do not: an integer as a key, a tagged text and a
    // null.
    details.insert(1, QCborArray{1.5, QCborValue(QCborTag(24), QStringLiteral("x")), QCborValue::Null});
    // Two equal values under different keys are fine; only the keys of a map have to differ.
    details.insert(QStringLiteral("limits"), QCborMap{{QStringLiteral("a"), 1}, {QStringLiteral("b"), 1}});
    refused.insert(QStringLiteral("details"), details);
    kvSessionMessage message;
    QString error;
    QVERIFY2(kvSessionCodec::decode(cbor(refused), &message, &error), qPrintable(error));
    QCOMPARE(message.code, 4401);
    QCOMPARE(message.reason, QStringLiteral("Server version 2"));
}

// Tries every length from 0 to one byte less than the whole. A participant list is a map with an
// array of maps, so the cuts fall on every level of nesting, inside keys as well as between
// values.
void tst_kvSessionProtocol::truncatedMessagesNeverDecode()
{
    kvSessionMessage list;
    list.type = Type::Participants;
    list.participants = {participant(1, QStringLiteral("Ann")), participant(2, QStringLiteral("Bob"))};
    const QByteArray bytes = kvSessionCodec::encode(list);
    for (int length = 0; length < bytes.size(); ++length) {
        kvSessionMessage message;
        QString error;
        QVERIFY2(!kvSessionCodec::decode(bytes.left(length), &message, &error), qPrintable(QString::number(length)));
    }
}

// Builds the longest list the limits allow and checks that a client accepts it. A new participant
// field, or higher limits for text or participants, can make this fail, and MaxServerMessageSize
// then has to grow too.
void tst_kvSessionProtocol::largestParticipantListFitsTheClientLimit()
{
    kvSessionParticipant p;
    // The largest 32-bit values take the widest encoding, five bytes each.
    p.userId = 0xFFFFFFFFu;
    p.color = 0xFFFFFFFFu;
    p.sceneCrc = 0xFFFFFFFFu;
    // Three bytes for one QChar is the worst case. An emoji has four bytes in UTF-8 but uses two
    // QChars, so it needs only two bytes for each.
    const QString longest(kvSessionProtocol::MaxTextLength, QChar(0x20AC)); // 3 bytes in UTF-8
    p.name = p.room = p.sceneName = p.device = longest;
    kvSessionMessage list;
    list.type = Type::Participants;
    list.participants = QVector<kvSessionParticipant>(kvSessionProtocol::MaxParticipants, p);
    const QByteArray bytes = kvSessionCodec::encode(list);
    QVERIFY2(bytes.size() <= kvSessionProtocol::MaxServerMessageSize, qPrintable(QString::number(bytes.size())));
    kvSessionMessage decoded;
    QString error;
    // The larger limit has to be passed explicitly, since without it decode() applies its default.
    QVERIFY2(kvSessionCodec::decode(bytes, &decoded, &error, kvSessionProtocol::MaxServerMessageSize),
             qPrintable(error));
    QCOMPARE(decoded.participants.size(), kvSessionProtocol::MaxParticipants);
}

// QCborMap replaces a value when its key is inserted again, so it cannot produce these messages.
// The rows are written as hex or made by editing encoded bytes.
void tst_kvSessionProtocol::duplicateKeysAreMalformed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // {"t": "end", "t": "end"}: two keys "t".
    QTest::newRow("type twice") << QByteArray::fromHex("a2617463656e64617463656e64");
    // {"t": "scene-ack", "id": 1, "off": 1, "off": 9}
    QTest::newRow("a field twice") << QByteArray::fromHex("a46174697363656e652d61636b6269640163"
                                                          "6f666601"
                                                          "636f666609");
    // A hello (lenient about unknown keys) naming its session twice.
    QCborMap hello = validHello();
    QByteArray twice = hello.toCborValue().toCbor();
    // A map of up to 23 entries has its count in the low bits of the first byte. The hello has
    // six, so 0xa6 becomes 0xa7 and the pair appended below counts as part of the map.
    twice[0] = char(0xa0 | (hello.size() + 1));
    twice += QCborValue(QStringLiteral("sid")).toCbor() + QCborValue(QStringLiteral("xyz")).toCbor();
    QTest::newRow("hello with two session ids") << twice;
    // Inside the value of a key this version does not know, at any depth.
    QByteArray future = hello.toCborValue().toCbor();
    // Raises the count in the same way and then appends only a key. Each row that uses these bytes
    // has to supply the value.
    future[0] = char(0xa0 | (hello.size() + 1));
    future += QCborValue(QStringLiteral("future")).toCbor();
    const QByteArray twiceA = QByteArray::fromHex("a2616101616102"); // {"a": 1, "a": 2}
    QTest::newRow("a map with a key twice under an unknown hello key") << future + twiceA;
    QTest::newRow("the same, in an array in a map")
        << future + QByteArray::fromHex("a1616281") + twiceA; // {"b": [{"a": 1, "a": 2}]}
    // 0xd8 0x18 is tag 24, written before the map. The search for repeated keys must look through
    // tags too.
    QTest::newRow("the same, under a tag") << future + QByteArray::fromHex("d818") + twiceA;
    // The map {1: 1, 2: false, 1: 1}. Key 1 comes back with the same value and after another key
    // in between; both are still refused.
    QTest::newRow("integer keys twice") << future + QByteArray::fromHex("a3010102f40101");
    // The same key twice inside a participant of a list.
    QCborMap user;
    user.insert(QStringLiteral("uid"), 1);
    user.insert(QStringLiteral("name"), QStringLiteral("A"));
    user.insert(QStringLiteral("color"), 1);
    user.insert(QStringLiteral("room"), QString());
    QByteArray entry = user.toCborValue().toCbor();
    // The participant has four fields, so 0xa4 becomes 0xa5 for the second uid.
    entry[0] = char(0xa0 | (user.size() + 1));
    entry += QCborValue(QStringLiteral("uid")).toCbor() + QCborValue(2).toCbor();
    // The head of {"t": "participants", "users": [...]}: a map of two, ending in 0x81 for an array
    // of one, which the edited participant completes.
    QByteArray list = QByteArray::fromHex("a261746c7061727469636970616e7473657573657273"
                                          "81")
        + entry;
    QTest::newRow("participant with two ids") << list;
}

// Shows first that Qt reads the bytes without complaint. Qt does not report a repeated key, so the
// codec has to look for it itself, and the error text proves that this was the reason for the
// refusal.
void tst_kvSessionProtocol::duplicateKeysAreMalformed()
{
    QFETCH(QByteArray, bytes);
    // The bytes are one well-formed CBOR map apart from the repetition.
    QCborStreamReader reader(bytes);
    QCborValue::fromCbor(reader);
    QCOMPARE(reader.lastError(), QCborError::NoError);
    kvSessionMessage message;
    QString error;
    QVERIFY(!kvSessionCodec::decode(bytes, &message, &error));
    QVERIFY2(error.contains(QLatin1String("duplicate key")), qPrintable(error));
}

namespace {
// CBOR of one key and its value, for chunks laid out by hand.
QByteArray field(const char* key, QCborValue value)
{
    // The caller writes the map's head in front, 0xa4 for four fields or 0xa5 for five, and it
    // must match the number of fields joined after it.
    return QCborValue(QLatin1String(key)).toCbor() + value.toCbor();
}

// i * 7 alone would repeat every 256 bytes, so the shift adds one more for each such block: byte 0
// is 0 and byte 256 is 1. Data moved by a whole block is then noticed.
QByteArray chunkData(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = char(i * 7 + (i >> 8));
    return data;
}
} // namespace

// valid is the verdict of the codec as a whole, plain that of the direct reader. A row that is
// plain is valid too, while a valid row that is not plain has to go through the general decoder.
// Invalid rows fill the remaining columns with zeros that are not compared.
void tst_kvSessionProtocol::sceneChunksOfEveryLayoutDecode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("plain"); // read without the general decoder, keeping its bytes
    QTest::addColumn<quint32>("id");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<quint32>("from");
    QTest::addColumn<QByteArray>("data");

    const QByteArray data = chunkData(1000);
    const QByteArray t = field("t", QStringLiteral("scene-chunk"));
    const QByteArray id = field("id", 9);
    const QByteArray off = field("off", qint64(5) << 32);
    const QByteArray bytes = field("data", data);
    const QByteArray from = field("from", 3);
    kvSessionMessage ours;
    ours.type = Type::SceneChunk;
    ours.transferId = 9;
    ours.offset = qint64(5) << 32;
    ours.data = data;
    QTest::newRow("as our encoder writes it")
        << kvSessionCodec::encode(ours) << true << true << 9u << (qint64(5) << 32) << 0u << data;
    // A CBOR map has no fixed order of keys, so the direct reader must find them wherever they
    // stand.
    QTest::newRow("keys in another order")
        << "\xa5" + bytes + from + off + t + id << true << true << 9u << (qint64(5) << 32) << 3u << data;
    QTest::newRow("without from") << "\xa4" + t + id + off + bytes << true << true << 9u << (qint64(5) << 32) << 0u
                                  << data;
    // The id 9 is written in four bytes and the offset in eight. CBOR allows this, so a reader may
    // not assume the shortest form.
    QTest::newRow("integers wider than needed") << "\xa4" + t + QByteArray::fromHex("6269641a00000009")
            + QByteArray::fromHex("636f66661b0000000500000000") + bytes
                                                << true << true << 9u << (qint64(5) << 32) << 0u << data;
    QTest::newRow("an empty chunk") << "\xa4" + t + id + field("off", 0) + field("data", QByteArray()) << true << true
                                    << 9u << qint64(0) << 0u << QByteArray();
    QTest::newRow("a full chunk") << "\xa4" + t + id + field("off", 0)
            + field("data", chunkData(kvSessionProtocol::SceneChunkSize))
                                  << true << true << 9u << qint64(0) << 0u
                                  << chunkData(kvSessionProtocol::SceneChunkSize);
    // The length alone marks a chunk as compressed. Its data is not unpacked here, so any bytes
    // will do.
    QTest::newRow("a compressed chunk") << "\xa5" + t + id + off + bytes + field("len", 4096) << true << true << 9u
                                        << (qint64(5) << 32) << 0u << data;
    QTest::newRow("a compressed chunk, with the length it holds")
        << "\xa6" + t + id + off + bytes + from + field("len", 4096) << true << true << 9u << (qint64(5) << 32) << 3u
        << data;
    // Valid, but for the general decoder.
    QTest::newRow("a map of indefinite length")
        << "\xbf" + t + id + off + bytes + from + "\xff" << true << false << 9u << (qint64(5) << 32) << 3u << data;
    // 0x5f begins a byte string in pieces, here of 10 and 990 bytes, and 0xff ends it. The data
    // does not lie in one run of bytes, so the direct reader leaves the message to the general
    // one.
    QTest::newRow("data in pieces") << "\xa4" + t + id + off + QByteArray::fromHex("6464617461") + "\x5f"
            + QCborValue(data.left(10)).toCbor() + QCborValue(data.mid(10)).toCbor() + "\xff"
                                    << true << false << 9u << (qint64(5) << 32) << 0u << data;
    // Invalid, whatever reads them.
    QTest::newRow("offset twice") << "\xa5" + t + id + off + off + bytes << false << false << 0u << qint64(0) << 0u
                                  << QByteArray();
    QTest::newRow("an unknown key") << "\xa5" + t + id + off + bytes + field("x", 1) << false << false << 0u
                                    << qint64(0) << 0u << QByteArray();
    QTest::newRow("a compressed chunk holding more than a chunk")
        << "\xa5" + t + id + off + bytes + field("len", kvSessionProtocol::SceneChunkSize + 1) << false << false << 0u
        << qint64(0) << 0u << QByteArray();
    QTest::newRow("no data") << "\xa3" + t + id + off << false << false << 0u << qint64(0) << 0u << QByteArray();
    QTest::newRow("an id above 32 bits") << "\xa4" + t + field("id", qint64(1) << 32) + off + bytes << false << false
                                         << 0u << qint64(0) << 0u << QByteArray();
    // CBOR writes negative integers as a kind of their own, so a reader that looked only at the
    // number behind the head would take -1 for 0.
    QTest::newRow("a negative offset") << "\xa4" + t + id + field("off", -1) + bytes << false << false << 0u
                                       << qint64(0) << 0u << QByteArray();
    // Even a float with a whole value is not accepted as an offset.
    QTest::newRow("an offset as a float")
        << "\xa4" + t + id + field("off", 1.0) + bytes << false << false << 0u << qint64(0) << 0u << QByteArray();
    QTest::newRow("data as text") << "\xa4" + t + id + off + field("data", QStringLiteral("abc")) << false << false
                                  << 0u << qint64(0) << 0u << QByteArray();
    QTest::newRow("more data than a chunk")
        << "\xa4" + t + id + off + field("data", chunkData(kvSessionProtocol::SceneChunkSize + 1)) << false << false
        << 0u << qint64(0) << 0u << QByteArray();
    QTest::newRow("a byte after the map")
        << "\xa4" + t + id + off + bytes + QByteArray(1, 0) << false << false << 0u << qint64(0) << 0u << QByteArray();
    // Only the last byte of the data is missing, so its stated length reaches one byte past the
    // end. This must be noticed before the data is read.
    QTest::newRow("data cut short") << ("\xa4" + t + id + off + bytes).chopped(1) << false << false << 0u << qint64(0)
                                    << 0u << QByteArray();
    QTest::newRow("a length beyond a chunk")
        << "\xa5" + t + id + off + bytes + field("len", kvSessionProtocol::SceneChunkSize + 1) << false << false << 0u
        << qint64(0) << 0u << QByteArray();
    // The right name is the beginning of this one, so the type has to be compared in full.
    QTest::newRow("another type") << "\xa4" + field("t", QStringLiteral("scene-chunks")) + id + off + bytes << false
                                  << false << 0u << qint64(0) << 0u << QByteArray();
}

// Gives the same bytes to the codec and to the direct reader, and checks both verdicts before any
// field.
void tst_kvSessionProtocol::sceneChunksOfEveryLayoutDecode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QFETCH(bool, plain);
    kvSessionMessage message;
    QString error;
    QCOMPARE(kvSessionCodec::decode(bytes, &message, &error), valid);
    kvSessionMessage direct;
    QCOMPARE(kvSceneChunkWire::read(bytes, &direct), plain);
    if (!valid) {
        QVERIFY(!error.isEmpty());
        QCOMPARE(message.type, Type::Invalid);
        return;
    }
    QCOMPARE(message.type, Type::SceneChunk);
    QTEST(message.transferId, "id");
    QTEST(message.offset, "offset");
    QTEST(message.from, "from");
    QTEST(message.data, "data");
    // A chunk that was read directly keeps the bytes it came in; any other leaves wire empty. Code
    // that uses wire must handle the empty case.
    QCOMPARE(message.wire, plain ? bytes : QByteArray());
    // The table has no column for the raw size, so the two readings are compared with each other.
    if (plain)
        QCOMPARE(direct.rawSize, message.rawSize);
}

namespace {
// Each value keeps its own kind, so numbers({1, 2.5}) writes an integer and a double.
QCborArray numbers(std::initializer_list<QCborValue> values)
{
    QCborArray array;
    for (const QCborValue& value : values)
        array.append(value);
    return array;
}

// A half float is the byte 0xf9 and two more, high byte first: 0x3c00, which is 1.0, becomes f9 3c
// 00. It is built by hand because QCborValue writes a double in full unless told otherwise.
QByteArray halfFloat(quint16 bits)
{
    return QByteArray("\xf9") + char(bits >> 8) + char(bits & 0xff);
}

// What the direct reading of a pose and the general one make of the same
// bytes: the same verdict, and the same pose when both take it.
void compareReadings(const QByteArray& bytes, int* plainCount = nullptr)
{
    kvSessionMessage direct, tree, decoded;
    QString treeError, error;
    const bool plain = kvPoseWire::read(bytes, &direct);
    const bool valid = kvSessionCodec::decodeTree(bytes, &tree, &treeError);
    // decode() may choose either way of reading, but its verdict has to be that of the tree for
    // any input.
    QCOMPARE(kvSessionCodec::decode(bytes, &decoded, &error), valid);
    if (plainCount && plain)
        ++*plainCount;
    // The direct reader may decline bytes that are valid. It may not accept any that the tree
    // refuses, which is checked next.
    if (!plain)
        return;
    // The message contains the bytes in hex, so a failure found by changing bytes in a loop can be
    // repeated on its own.
    QVERIFY2(valid, qPrintable(treeError + QLatin1Char(' ') + QString::fromLatin1(bytes.toHex())));
    QCOMPARE(tree.type, Type::Pose);
    QCOMPARE(direct.type, Type::Pose);
    QCOMPARE(direct.pose.position, tree.pose.position);
    QCOMPARE(direct.pose.orientation, tree.pose.orientation);
    QCOMPARE(direct.pose.fieldOfView, tree.pose.fieldOfView);
    QCOMPARE(direct.pose.pointing, tree.pose.pointing);
    QCOMPARE(direct.pose.pointer, tree.pose.pointer);
    QCOMPARE(direct.from, tree.from);
    QCOMPARE(decoded.pose, tree.pose);
}

// A pose whose numbers are mostly fractions. With pointing set it also names a sender, so the two
// variants cover a pose as a client sends it and one that was relayed.
kvSessionMessage poseMessage(bool pointing)
{
    kvSessionMessage message;
    message.type = Type::Pose;
    message.pose.position = {{1250.5, -300.25, 1800}};
    message.pose.orientation = {{0.1, -0.2, 0.3, 0.927}};
    message.pose.fieldOfView = 52.5;
    message.pose.pointing = pointing;
    message.pose.pointer = {{10, 20.5, -30}};
    message.from = pointing ? 77 : 0;
    return message;
}
} // namespace

// plain means that the direct reader takes the bytes, valid that the codec does. They differ in
// one row only, the map of indefinite length, which is left to the general decoder.
void tst_kvSessionProtocol::posesReadDirectlyAsTheTreeReadsThem_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("plain");
    QTest::addColumn<bool>("valid");
    const QByteArray t = field("t", QStringLiteral("pose"));
    const QByteArray pos = field("pos", numbers({1.5, -2, 3}));
    const QByteArray rot = field("rot", numbers({0, 0, 0, 1}));
    const QByteArray fov = field("fov", 45);
    QTest::newRow("as sent") << kvSessionCodec::encode(poseMessage(false)) << true << true;
    QTest::newRow("as sent, pointing, relayed") << kvSessionCodec::encode(poseMessage(true)) << true << true;
    QTest::newRow("keys in another order") << "\xa4" + fov + rot + t + pos << true << true;
    // Small and large integers, doubles and a half float are mixed. Each must become the same
    // double in both readings.
    QTest::newRow("numbers of every width")
        << "\xa4" + t + field("pos", numbers({1, -1000000, 2.5})) + field("rot", numbers({0.25f, 0, 0, 1}))
            + QCborValue(QLatin1String("fov")).toCbor() + halfFloat(0x3c00) // 1.0
        << true << true;
    // 4000000000 is above the signed 32-bit range but within the unsigned one, so the sender must
    // not pass through an int.
    QTest::newRow("a pointer and a sender")
        << "\xa6" + t + pos + rot + fov + field("ptr", numbers({1, 2, 3})) + field("from", 4000000000LL) << true
        << true;
    // From 2^53 on, a double no longer holds every integer. At about 9e15 this is also far beyond
    // the 2e9 that a later row refuses.
    QTest::newRow("an integer beyond exact doubles")
        << "\xa4" + t + field("pos", numbers({qint64(1) << 53, 0, 0})) + rot + fov << false << false;
    QTest::newRow("not a number") << "\xa4" + t + pos + rot + field("fov", qQNaN()) << false << false;
    // 0x7c00 has all exponent bits set and no fraction, which is infinity. The test for finite
    // numbers has to cover the short forms too.
    QTest::newRow("an infinite half float")
        << "\xa4" + t + pos + rot + QCborValue(QLatin1String("fov")).toCbor() + halfFloat(0x7c00) << false << false;
    QTest::newRow("beyond the scene's reach")
        << "\xa4" + t + field("pos", numbers({2e9, 0, 0})) + rot + fov << false << false;
    QTest::newRow("a rotation of three") << "\xa4" + t + pos + field("rot", numbers({0, 0, 1})) + fov << false << false;
    QTest::newRow("a number as text") << "\xa4" + t + pos + rot + field("fov", QStringLiteral("45")) << false << false;
    QTest::newRow("a key twice") << "\xa5" + t + pos + rot + fov + fov << false << false;
    QTest::newRow("an unknown key") << "\xa5" + t + pos + rot + fov + field("x", 1) << false << false;
    QTest::newRow("no field of view") << "\xa3" + t + pos + rot << false << false;
    QTest::newRow("a sender above 32 bits")
        << "\xa5" + t + pos + rot + fov + field("from", qint64(1) << 32) << false << false;
    QTest::newRow("a byte after the map") << "\xa4" + t + pos + rot + fov + QByteArray(1, 0) << false << false;
    QTest::newRow("cut short") << ("\xa4" + t + pos + rot + fov).chopped(1) << false << false;
    QTest::newRow("a map of indefinite length") << "\xbf" + t + pos + rot + fov + "\xff" << false << true;
    // A tag before a number gives it another meaning, so it is not read as the plain number 45.
    QTest::newRow("a tagged number") << "\xa4" + t + pos + rot + QCborValue(QLatin1String("fov")).toCbor()
            + QCborValue(QCborTag(1), 45).toCbor()
                                     << false << false;
    QTest::newRow("another type") << "\xa4" + field("t", QStringLiteral("poses")) + pos + rot + fov << false << false;
}

// Checks both verdicts against the table, then lets compareReadings() compare the values.
void tst_kvSessionProtocol::posesReadDirectlyAsTheTreeReadsThem()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, plain);
    QFETCH(bool, valid);
    kvSessionMessage direct, decoded;
    QCOMPARE(kvPoseWire::read(bytes, &direct), plain);
    QString error;
    QCOMPARE(kvSessionCodec::decode(bytes, &decoded, &error), valid);
    compareReadings(bytes);
}

void tst_kvSessionProtocol::posesChangedAnywhereReadDirectlyAsTheTreeReadsThem()
{
    // Every byte of two poses changed in several ways: whatever the direct
    // reading takes, the general one takes alike.
    int plain = 0;
    for (const bool pointing : {false, true}) {
        const QByteArray bytes = kvSessionCodec::encode(poseMessage(pointing));
        for (int at = 0; at < bytes.size(); ++at) {
            for (const int change : {0x01, 0x02, 0x08, 0x10, 0x20, 0x40, 0x80, 0xff}) {
                QByteArray changed = bytes;
                // XOR with a value other than 0 changes the byte for certain. The changes flip one
                // bit each, the last one all eight, so they hit heads, lengths, keys and numbers
                // alike.
                changed[at] = char(changed[at] ^ change);
                compareReadings(changed, &plain);
                // A failed check inside compareReadings() returns only from that function. Without
                // this test the loop would go on and the first bad position would not be named.
                if (QTest::currentTestFailed())
                    QFAIL(qPrintable(QStringLiteral("byte %1 changed by %2").arg(at).arg(change)));
            }
        }
    }
    // Many changed poses are still poses (another number), and were read directly.
    QVERIFY(plain > 100);
}

// The senders start at ids from different widths of a CBOR integer: up to 23 in the head byte,
// then one, two and four bytes after it. A tick of none and one of a full session mark the two
// ends of the count.
void tst_kvSessionProtocol::ticksOfPosesAreWrittenAsTheTreeWritesThem_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("pointing");
    QTest::addColumn<double>("odd"); // put in every number of the tick
    QTest::addColumn<quint32>("from");
    QTest::newRow("an empty tick") << 0 << false << 1.0 << 1u;
    QTest::newRow("one pose") << 1 << false << 0.5 << 7u;
    QTest::newRow("pointing") << 3 << true << -1250.125 << 24u;
    // -0.0 equals 0.0 in a comparison but has other bits, so only the comparison of bytes can tell
    // whether the sign was kept.
    QTest::newRow("negative zero") << 2 << true << -0.0 << 300u;
    QTest::newRow("tiny and integral numbers") << 2 << false << 1e-300 << 70000u;
    QTest::newRow("the scene's reach") << 2 << true << kvSessionProtocol::MaxCoordinate << 4294967295u;
    QTest::newRow("a full session") << int(kvSessionProtocol::MaxParticipants) << true << 3.0 << 1u;
}

void tst_kvSessionProtocol::ticksOfPosesAreWrittenAsTheTreeWritesThem()
{
    QFETCH(int, count);
    QFETCH(bool, pointing);
    QFETCH(double, odd);
    QFETCH(quint32, from);
    kvSessionMessage tick;
    tick.type = Type::Poses;
    for (int i = 0; i < count; ++i) {
        kvSessionMessage::PoseOf entry;
        // Ids count up from the first one, except at the largest, where adding would wrap round to
        // 0. There all entries share the same id.
        entry.from = from + quint32(i) * (from == 4294967295u ? 0 : 1);
        // Every second pose points, so a tick mixes entries with and without a pointer, and these
        // differ in length.
        entry.pose = poseMessage(pointing && i % 2 == 0).pose;
        // The index moves the odd number through the coordinates: entry 0 has it in x, entry 1 in
        // y, entry 2 in z. The orientation does the same over four places, so a number written to
        // the wrong place shows.
        entry.pose.position[i % 3] = odd;
        entry.pose.orientation[i % 4] = odd;
        if (i % 3 == 1)
            entry.pose.fieldOfView = odd;
        entry.pose.pointer[i % 3] = odd;
        tick.poses.append(entry);
    }
    const QByteArray direct = kvSessionCodec::encode(tick);
    // Byte for byte the same as the general encoder, so receivers cannot tell which one wrote the
    // tick. Hex keeps a failure readable.
    QCOMPARE(direct.toHex(), kvSessionCodec::encodeTree(tick).toHex());
    kvSessionMessage back;
    QString error;
    // The full session is decoded with the limit for messages from the server, as these ticks are
    // meant for clients.
    QVERIFY2(kvSessionCodec::decode(direct, &back, &error, kvSessionProtocol::MaxServerMessageSize), qPrintable(error));
    QCOMPARE(back.poses.size(), count);
    for (int i = 0; i < count; ++i) {
        QCOMPARE(back.poses.at(i).from, tick.poses.at(i).from);
        QCOMPARE(back.poses.at(i).pose, tick.poses.at(i).pose);
    }
}

// A relay puts the sender's id into bytes it already has, without encoding the chunk again. The
// rows give it an id to replace at the end, one at the start, none at all, and one with another
// key after it.
void tst_kvSessionProtocol::relayedChunksChangeOnlyTheSender_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<quint32>("from");
    const QByteArray t = field("t", QStringLiteral("scene-chunk"));
    const QByteArray id = field("id", 9);
    const QByteArray off = field("off", 262144);
    const QByteArray data = field("data", chunkData(3000));
    kvSessionMessage ours;
    ours.type = Type::SceneChunk;
    ours.transferId = 9;
    ours.offset = 262144;
    ours.data = chunkData(3000);
    // Every width of CBOR integer the sender's id can take.
    for (quint32 from : {1u, 23u, 24u, 255u, 256u, 65535u, 65536u, 0xffffffffu}) {
        QTest::addRow("ours, to %u", from) << kvSessionCodec::encode(ours) << from;
        // The old id 77 takes two bytes and the new one between one and five, so everything behind
        // it has to move.
        QTest::addRow("from first, to %u", from) << "\xa5" + field("from", 77) + t + id + off + data << from;
        // There is no sender to replace, so one has to be added and the count in the map's head
        // raised from four to five.
        QTest::addRow("without from, to %u", from) << "\xa4" + data + off + id + t << from;
        QTest::addRow("compressed, to %u", from)
            << "\xa6" + t + id + off + data + field("from", 0) + field("len", 9000) << from;
    }
}

void tst_kvSessionProtocol::relayedChunksChangeOnlyTheSender()
{
    QFETCH(QByteArray, bytes);
    QFETCH(quint32, from);
    kvSessionMessage sent;
    // relayed() works on bytes the direct reader accepts, so each layout in the table has to pass
    // it first.
    QVERIFY(kvSceneChunkWire::read(bytes, &sent));
    const QByteArray relayed = kvSceneChunkWire::relayed(bytes, from);
    kvSessionMessage received;
    QString error;
    QVERIFY2(kvSessionCodec::decode(relayed, &received, &error), qPrintable(error));
    QCOMPARE(received.from, from);
    QCOMPARE(received.transferId, sent.transferId);
    QCOMPARE(received.offset, sent.offset);
    QCOMPARE(received.data, sent.data);
    QCOMPARE(received.rawSize, sent.rawSize);
    // What our own encoder would write for the relayed message.
    if (bytes.startsWith("\xa5\x61t") || bytes.startsWith("\xa6\x61t")) {
        // Only the layouts that begin with the type get here, since the encoder writes that key
        // first. The rows beginning with another key mean the same but have other bytes, so for
        // them the decoded fields above are enough.
        sent.from = from;
        QCOMPARE(relayed, kvSessionCodec::encode(sent));
    }
    // Bytes it did not read, it does not relay.
    QCOMPARE(kvSceneChunkWire::relayed(bytes.chopped(1), from), QByteArray());
}

// CBOR makes an integer longer at fixed steps: 23 still fits the head byte, 24 needs one more
// byte, 256 two, 65536 four and 2^32 eight. The rows stand on both sides of these steps, for the
// lengths as well as the numbers.
void tst_kvSessionProtocol::chunksAreWrittenAsCborMapsAre_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<quint32>("from");
    QTest::addColumn<int>("size");
    QTest::addColumn<qint64>("rawSize"); // not 0: compressed, holding this many bytes
    // Every width of every integer, and of the data's length.
    QTest::newRow("smallest") << 0u << qint64(0) << 0u << 0 << qint64(0);
    QTest::newRow("one byte of length") << 23u << qint64(23) << 23u << 23 << qint64(0);
    QTest::newRow("two bytes") << 24u << qint64(24) << 24u << 24 << qint64(0);
    QTest::newRow("three bytes") << 255u << qint64(255) << 255u << 255 << qint64(0);
    QTest::newRow("five bytes") << 256u << qint64(65535) << 256u << 256 << qint64(0);
    QTest::newRow("a full chunk") << 65536u << qint64(65536) << 65535u << kvSessionProtocol::SceneChunkSize
                                  << qint64(0);
    // The largest offset a signed 64-bit integer holds, with the largest ids.
    QTest::newRow("largest") << 0xffffffffu << std::numeric_limits<qint64>::max() << 0xffffffffu << 7 << qint64(0);
    QTest::newRow("an offset beyond 4 GiB") << 3u << (qint64(1) << 32) << 4u << 1000 << qint64(0);
    QTest::newRow("compressed") << 5u << qint64(262144) << 2u << 3000 << qint64(262144);
    // The raw size of 20 is below the 30 bytes sent. The codec does not demand that compressed
    // data is smaller.
    QTest::newRow("compressed, a short length") << 5u << qint64(0) << 2u << 30 << qint64(20);
}

// Qt's encoder serves as the reference for the one in the codec.
void tst_kvSessionProtocol::chunksAreWrittenAsCborMapsAre()
{
    QFETCH(quint32, id);
    QFETCH(qint64, offset);
    QFETCH(quint32, from);
    QFETCH(int, size);
    QFETCH(qint64, rawSize);
    kvSessionMessage chunk;
    chunk.type = Type::SceneChunk;
    chunk.transferId = id;
    chunk.offset = offset;
    chunk.from = from;
    chunk.data = chunkData(size);
    chunk.rawSize = rawSize;
    // QCborMap keeps the order of insertion, so these lines have to follow the order in which the
    // encoder writes its keys. The sender is written even when it is 0, the raw size only when it
    // is not.
    QCborMap map;
    map.insert(QStringLiteral("t"), QStringLiteral("scene-chunk"));
    map.insert(QStringLiteral("id"), qint64(id));
    map.insert(QStringLiteral("off"), offset);
    map.insert(QStringLiteral("data"), chunk.data);
    map.insert(QStringLiteral("from"), qint64(from));
    if (rawSize != 0)
        map.insert(QStringLiteral("len"), rawSize);
    const QByteArray bytes = kvSessionCodec::encode(chunk);
    QCOMPARE(bytes, QCborValue(map).toCbor());
    kvSessionMessage decoded;
    // The caller may pass no error text.
    QVERIFY(kvSessionCodec::decode(bytes, &decoded, nullptr));
    QCOMPARE(decoded.offset, offset);
    QCOMPARE(decoded.from, from);
    QCOMPARE(decoded.data, chunk.data);
    QCOMPARE(decoded.rawSize, rawSize);
}

// url is the WebSocket address made from the link. The id moves below /session/, the scheme is ws
// unless the link names one, and a missing port becomes the default.
void tst_kvSessionProtocol::parsesAddresses_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("isProtected");

    QTest::newRow("host, port and id") << "example.com:8000/team" << true << "ws://example.com:8000/session/team"
                                       << false;
    QTest::newRow("default port")
        << "example.com/team" << true
        << QStringLiteral("ws://example.com:%1/session/team").arg(kvSessionProtocol::DefaultPort) << false;
    QTest::newRow("wss scheme") << "wss://example.com:443/team" << true << "wss://example.com:443/session/team"
                                << false;
    QTest::newRow("IPv6 server") << "[::1]:7000/a" << true << "ws://[::1]:7000/session/a" << false;
    QTest::newRow("surrounding blanks") << "  h:1/a  " << true << "ws://h:1/session/a" << false;
    // The ending ~pw says that the session asks for a password. It is not part of the id, so the
    // URL does not contain it.
    QTest::newRow("protected") << "h:1/a~pw" << true << "ws://h:1/session/a" << true;
    QTest::newRow("empty") << "" << false << "" << false;
    QTest::newRow("no session") << "example.com:8000" << false << "" << false;
    QTest::newRow("empty session") << "example.com:8000/" << false << "" << false;
    // The id has to be a single path segment. This row and the next few hold characters that would
    // change the meaning of the URL.
    QTest::newRow("session with a slash") << "h:1/a/b" << false << "" << false;
    QTest::newRow("session with a query") << "h:1/a?x=1" << false << "" << false;
    // %63 is an escaped "c". It is refused and not decoded, so one session cannot be written in
    // two ways.
    QTest::newRow("session with an escape") << "h:1/ab%63" << false << "" << false;
    QTest::newRow("session with blanks") << "h:1/a b" << false << "" << false;
    QTest::newRow("path traversal") << "h:1/../admin" << false << "" << false;
    QTest::newRow("no server") << "/team" << false << "" << false;
    // Ports end at 65535.
    QTest::newRow("bad port") << "h:99999/a" << false << "" << false;
    QTest::newRow("user info") << "user@h:1/a" << false << "" << false;
    QTest::newRow("damaged mark") << "h:1/a~abc" << false << "" << false;
    // The mark must be written exactly, in small letters and once. Anything else after a tilde
    // makes the whole link invalid, so a damaged mark is never read as a session without password.
    QTest::newRow("mark in capitals") << "h:1/a~PW" << false << "" << false;
    QTest::newRow("mark twice") << "h:1/a~pw~pw" << false << "" << false;
    QTest::newRow("empty mark") << "h:1/a~" << false << "" << false;
}

void tst_kvSessionProtocol::parsesAddresses()
{
    QFETCH(QString, link);
    QFETCH(bool, valid);
    QFETCH(QString, url);
    QFETCH(bool, isProtected);
    const kvSessionLink parsed = kvSessionLink::parse(link);
    QCOMPARE(parsed.isValid(), valid);
    // There is an error text exactly when the link is invalid, so callers can rely on either.
    QCOMPARE(parsed.error().isEmpty(), valid);
    if (!valid)
        return;
    QCOMPARE(parsed.socketUrl().toString(), url);
    QCOMPARE(parsed.isProtected(), isProtected);
}

// Old links get a message of their own, since the user needs a new address and not a corrected
// one. The old form is recognised by its 22 characters of base64url, enough for 16 bytes.
void tst_kvSessionProtocol::addressesOfEarlierVersionsAreRefusedClearly()
{
    // What an earlier version wrote: "~" and a 16-byte verifier of the password.
    const kvSessionLink old =
        kvSessionLink::parse(QStringLiteral("example.org:7470/q7Zb0Kx3T9mRw2LsYc4ZkA~SGWBQii-FEtoTTYOmui4VQ"));
    QVERIFY(!old.isValid());
    QVERIFY2(old.error().contains(QLatin1String("earlier version")), qPrintable(old.error()));
    QVERIFY2(old.error().contains(QLatin1String("new address")), qPrintable(old.error()));
    // A mark of the same length that is no verifier is only damaged.
    const kvSessionLink damaged = kvSessionLink::parse(QStringLiteral("h:1/a~") + QString(22, '*'));
    // The asterisk is not a base64url character, so this ending has the right length but cannot be
    // a verifier.
    QVERIFY(!damaged.isValid());
    QVERIFY(!damaged.error().contains(QLatin1String("earlier version")));
}

void tst_kvSessionProtocol::newAddressesHaveRandomUrlSafeIds()
{
    QSet<QString> ids;
    for (int i = 0; i < 20; ++i) {
        const QString id = kvSessionLink::newSessionId();
        // 128 bits in base64url, of the form a registration needs.
        QCOMPARE(id.size(), kvSessionProtocol::SecureSessionIdLength);
        QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]+$")).match(id).hasMatch(), qPrintable(id));
        QVERIFY(kvSessionProtocol::isSecureSessionId(id));
        ids.insert(id);
        // Every second link is marked as protected, so both forms go through compose() and parse()
        // and must give the id back.
        const QString link = kvSessionLink::compose(QStringLiteral("example.com:8000"), id, i % 2);
        QCOMPARE(link, QStringLiteral("example.com:8000/") + id + (i % 2 ? QStringLiteral("~pw") : QString()));
        const kvSessionLink parsed = kvSessionLink::parse(link);
        QVERIFY(parsed.isValid());
        QCOMPARE(parsed.sessionId(), id);
        QCOMPARE(parsed.isProtected(), bool(i % 2));
    }
    // A set drops repeated ids, so 20 entries mean that all were different.
    QCOMPARE(ids.size(), 20);
    // Slashes at the end of the server are removed, or the link would have an empty segment before
    // the id.
    QCOMPARE(kvSessionLink::compose(QStringLiteral("h:1//"), QStringLiteral("x"), false), QStringLiteral("h:1/x"));
    // A short name like this is fine in an address, as parsesAddresses_data() shows, but not as
    // the id of a registration. The second id has the right length and the wrong characters.
    QVERIFY(!kvSessionProtocol::isSecureSessionId(QStringLiteral("team")));
    QVERIFY(!kvSessionProtocol::isSecureSessionId(QString(22, '.')));
}

// Plays both sides of a published exchange. The nonces are passed in where they would normally be
// random, which makes every message predictable to the byte.
void tst_kvSessionProtocol::scramMatchesTheRfc7677Vector()
{
    // RFC 7677 section 3: user "user", password "pencil", 4096 rounds.
    const QByteArray salt = QByteArray::fromBase64("W22ZaJ0SNY7soEsUEjb6gQ==");
    const QByteArray serverFirst =
        "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
    const QByteArray clientFinal = "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
                                   "p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=";
    const QByteArray serverFinal = "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";

    kvScramClient client(QStringLiteral("user"), QStringLiteral("pencil"), "rOprNGfwEbeRWgbNEkqO");
    // The client refuses 4096 rounds by default, so the bounds are set to just this number for the
    // published values.
    client.setAcceptedIterations(4096, 4096);
    QCOMPARE(client.clientFirst(), QByteArray("n,,n=user,r=rOprNGfwEbeRWgbNEkqO"));
    QByteArray answer;
    QString error;
    QVERIFY2(client.respond(serverFirst, &answer, &error), qPrintable(error));
    QCOMPARE(answer, clientFinal);
    QVERIFY(client.verifyServer(serverFinal));
    // The signature has the right length but the wrong content. The client must refuse it, as only
    // a server that holds the verifier can make the right one.
    QVERIFY(!client.verifyServer("v=" + QByteArray(32, 'x').toBase64()));

    // In steps, with PBKDF2 run by whoever takes the request: the same exchange.
    kvScramClient stepwise(QStringLiteral("user"), QStringLiteral("pencil"), "rOprNGfwEbeRWgbNEkqO");
    stepwise.setAcceptedIterations(4096, 4096);
    // The order matters: read the challenge, take the key request, derive the keys, hand them
    // back, then ask for the answer. Deriving is the slow part, and split off like this it can run
    // apart from the client object.
    QVERIFY2(stepwise.readChallenge(serverFirst, &error), qPrintable(error));
    QVERIFY(stepwise.needsKeys());
    kvScram::KeyRequest request = stepwise.takeKeyRequest();
    QCOMPARE(request.salt, salt);
    QCOMPARE(request.iterations, 4096);
    const kvScram::ClientKeys keys = kvScram::deriveKeys(&request);
    // deriveKeys() clears the password in the request it was given, so no copy remains there after
    // use.
    QVERIFY(request.password.isEmpty());
    stepwise.setKeys(keys);
    QVERIFY(!stepwise.needsKeys());
    QCOMPARE(stepwise.answer(), clientFinal);
    QVERIFY(stepwise.verifyServer(serverFinal));

    // The verifier made from the password and the one made from the client's keys must agree. Keys
    // that are already derived can then serve for a registration without running PBKDF2 again.
    const kvScram::Verifier verifier = kvScram::makeVerifier(QStringLiteral("pencil"), salt, 4096);
    const kvScram::Verifier fromKeys = kvScram::verifierOf(keys);
    QCOMPARE(fromKeys.storedKey, verifier.storedKey);
    QCOMPARE(fromKeys.serverKey, verifier.serverKey);
    kvScramServer server;
    QByteArray challenge;
    // The server appends its own nonce to the client's, and the joined text is what both sides use
    // from then on.
    QCOMPARE(server.start(client.clientFirst(), QStringLiteral("user"), verifier, "%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0",
                          &challenge),
             kvScramServer::Result::Ok);
    QCOMPARE(challenge, serverFirst);
    QByteArray signature;
    // finish() checks the client's proof and gives the signature that verifyServer() accepted
    // above, so each side proves itself to the other.
    QCOMPARE(server.finish(clientFinal, &signature), kvScramServer::Result::Ok);
    QCOMPARE(signature, serverFinal);
}

// Unlike the test before, this one leaves the client's bounds alone and uses the smallest number
// of rounds the protocol accepts, 600000 as the challenge shows.
void tst_kvSessionProtocol::scramWorkedExampleOfTheDocument()
{
    // Protocol/README.md, section 7, computed independently with Python's
    // hashlib and hmac.
    const QString id = QStringLiteral("q7Zb0Kx3T9mRw2LsYc4ZkA");
    const QByteArray salt("kalvo-salt-01234");
    const kvScram::Verifier verifier =
        kvScram::makeVerifier(QStringLiteral("Blue-Falcon-42"), salt, kvScram::MinIterations);
    // Comparing the stored keys first tells a fault in the key derivation from one in the messages
    // that follow.
    QCOMPARE(verifier.storedKey.toHex(),
             QByteArray("b1c1323920d5160a284381d5d28037d08528aafa37a44b460c53337a384301db"));
    QCOMPARE(verifier.serverKey.toHex(),
             QByteArray("5dc89275e3bd75f1fd10dc2bf4aad6066156a0c0eb4a2bd34a5d0d23e44ad1e6"));
    kvScramClient client(id, QStringLiteral("Blue-Falcon-42"), "fyko+d2lbbFgONRv9qkxdawL");
    kvScramServer server;
    QByteArray challenge;
    QCOMPARE(server.start(client.clientFirst(), id, verifier, "3rfcNHYJY1ZVvWVs7jQ0Iw==", &challenge),
             kvScramServer::Result::Ok);
    QCOMPARE(challenge,
             QByteArray("r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7jQ0Iw==,"
                        "s=a2Fsdm8tc2FsdC0wMTIzNA==,i=600000"));
    QByteArray answer;
    QString error;
    QVERIFY2(client.respond(challenge, &answer, &error), qPrintable(error));
    QCOMPARE(answer,
             QByteArray("c=biws,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7jQ0Iw==,"
                        "p=MIhr1ABBMGbSKLDdV2m2vvBklREqWbMeo1eBRQnfWLs="));
    QByteArray signature;
    QCOMPARE(server.finish(answer, &signature), kvScramServer::Result::Ok);
    QCOMPARE(signature, QByteArray("v=seMXRFjwXNqttWWYVeC6+nyIWRzILRFPe/W2AdJcgT4="));
    QVERIFY(client.verifyServer(signature));
}

// Malformed means that a message has the wrong form or asks for something unsupported, Failed that
// its form is right but the nonce or proof does not fit. The rows reuse the published exchange, so
// the first one is correct and each other differs from it in one point.
void tst_kvSessionProtocol::scramRefusesAnswersThatDoNotFit_data()
{
    QTest::addColumn<QByteArray>("clientFirst");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("clientFinal"); // empty: the greeting itself is refused
    QTest::addColumn<int>("expected");
    using R = kvScramServer::Result;
    const QByteArray first = "n,,n=user,r=rOprNGfwEbeRWgbNEkqO";
    const QByteArray nonce = "rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
    const QByteArray proof = "dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=";
    QTest::newRow("the right answer") << first << "user"
                                      << "c=biws,r=" + nonce + ",p=" + proof << int(R::Ok);
    // A captured answer is for another nonce: it opens nothing later.
    QTest::newRow("answer to another challenge")
        << first << "user"
        << "c=biws,r=rOprNGfwEbeRWgbNEkqOotherServerNonce,p=" + proof << int(R::Failed);
    // Flips one bit of the decoded proof. Length and base64 stay correct, so this tests the
    // comparison itself and not the parsing.
    QByteArray flipped = QByteArray::fromBase64(proof);
    flipped[0] = char(flipped[0] ^ 1);
    QTest::newRow("proof of another password") << first << "user"
                                               << "c=biws,r=" + nonce + ",p=" + flipped.toBase64() << int(R::Failed);
    // One byte short of a SHA-256 value, so the form is already wrong and nothing is compared.
    QTest::newRow("proof of 31 bytes") << first << "user"
                                       << "c=biws,r=" + nonce
            + ",p=" + QByteArray::fromBase64(proof).left(31).toBase64()
                                       << int(R::Malformed);
    QTest::newRow("proof not base64") << first << "user"
                                      << "c=biws,r=" + nonce + ",p=***" << int(R::Malformed);
    QTest::newRow("channel binding claimed")
        << first << "user"
        << "c=cD10bHMtdW5pcXVlLCw=,r=" + nonce + ",p=" + proof << int(R::Malformed);
    QTest::newRow("extension in the answer") << first << "user"
                                             << "c=biws,r=" + nonce + ",x=1,p=" + proof << int(R::Malformed);
    // The name in the greeting has to be the one the server expects, here "someone". A client
    // cannot begin with one name and be checked against the verifier of another.
    QTest::newRow("another user") << first << "someone" << QByteArray() << int(R::Malformed);
    QTest::newRow("channel binding asked")
        << QByteArray("p=tls-unique,,n=user,r=abc") << "user" << QByteArray() << int(R::Malformed);
    // A request to act as another identity is refused, even though the rest of the greeting is
    // correct.
    QTest::newRow("authorisation identity")
        << QByteArray("n,a=admin,n=user,r=abc") << "user" << QByteArray() << int(R::Malformed);
    // SCRAM marks an extension that must be understood with "m=", so a server without it has to
    // stop and may not skip it.
    QTest::newRow("mandatory extension") << QByteArray("n,,m=ext,n=user,r=abc") << "user" << QByteArray()
                                         << int(R::Malformed);
    QTest::newRow("nonce with a comma") << QByteArray("n,,n=user,r=") << "user" << QByteArray() << int(R::Malformed);
    QTest::newRow("not SCRAM") << QByteArray("hello") << "user" << QByteArray() << int(R::Malformed);
}

void tst_kvSessionProtocol::scramRefusesAnswersThatDoNotFit()
{
    QFETCH(QByteArray, clientFirst);
    QFETCH(QString, user);
    QFETCH(QByteArray, clientFinal);
    QFETCH(int, expected);
    const kvScram::Verifier verifier =
        kvScram::makeVerifier(QStringLiteral("pencil"), QByteArray::fromBase64("W22ZaJ0SNY7soEsUEjb6gQ=="), 4096);
    kvScramServer server;
    QByteArray challenge;
    const auto started = server.start(clientFirst, user, verifier, "%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0", &challenge);
    // Rows without an answer expect start() itself to refuse, and there is no challenge to go on
    // with.
    if (clientFinal.isEmpty()) {
        QCOMPARE(int(started), expected);
        return;
    }
    QCOMPARE(started, kvScramServer::Result::Ok);
    QByteArray signature;
    QCOMPARE(int(server.finish(clientFinal, &signature)), expected);
    // The signature is handed out only after a correct proof. On any other result it stays empty,
    // so the client learns nothing from a failed attempt.
    QCOMPARE(signature.isEmpty(), expected != int(kvScramServer::Result::Ok));
    // One answer per challenge: the right one a second time is refused too.
    QCOMPARE(server.finish("c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
                           "p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=",
                           &signature),
             kvScramServer::Result::Malformed);
}

// The test's client has the nonce "abc". A valid challenge continues it, as "abcXYZ" does, so
// "xyzXYZ" fails and so does "abc" alone, which has no part from the server.
void tst_kvSessionProtocol::scramClientRefusesChallengesOutOfBounds_data()
{
    QTest::addColumn<QByteArray>("serverFirst");
    QTest::addColumn<QString>("errorPart");
    const QByteArray salt = QByteArray(16, 's').toBase64();
    // Here and in the next row the error has to contain the number of rounds, so the text can show
    // what the server asked for. Too few make the password easy to guess from the answer, too many
    // keep the client busy for a very long time.
    QTest::newRow("few rounds: a proof cheap to attack") << "r=abcXYZ,s=" + salt + ",i=4096"
                                                         << "4096";
    QTest::newRow("endless rounds") << "r=abcXYZ,s=" + salt + ",i=2000000000"
                                    << "2000000000";
    QTest::newRow("nonce not extending ours") << "r=xyzXYZ,s=" + salt + ",i=600000"
                                              << "malformed";
    QTest::newRow("nonce only ours") << "r=abc,s=" + salt + ",i=600000"
                                     << "malformed";
    // A salt of four bytes is below the minimum, though its base64 is correct.
    QTest::newRow("short salt") << "r=abcXYZ,s=" + QByteArray(4, 's').toBase64() + ",i=600000"
                                << "malformed";
    QTest::newRow("rounds not a number") << "r=abcXYZ,s=" + salt + ",i=many"
                                         << "malformed";
    // SCRAM fixes the order nonce, salt, rounds, so the fields are read by position.
    QTest::newRow("fields out of order") << "s=" + salt + ",r=abcXYZ,i=600000"
                                         << "malformed";
}

void tst_kvSessionProtocol::scramClientRefusesChallengesOutOfBounds()
{
    QFETCH(QByteArray, serverFirst);
    QFETCH(QString, errorPart);
    kvScramClient client(QStringLiteral("user"), QStringLiteral("pw"), "abc");
    QByteArray answer;
    QString error;
    QVERIFY(!client.respond(serverFirst, &answer, &error));
    // Nothing derived from the password may leave the client once the challenge is refused.
    QVERIFY(answer.isEmpty());
    QVERIFY2(error.contains(errorPart), qPrintable(error));
}

void tst_kvSessionProtocol::scramVerifierHoldsNoPassword()
{
    const QByteArray salt = kvScram::randomBytes(kvScram::SaltSize);
    const kvScram::Verifier a = kvScram::makeVerifier(QStringLiteral("correct horse"), salt, 4096);
    // makeVerifier() computes with any number of rounds; the lower bound is checked by isValid().
    // Whoever stores a verifier has to ask it.
    QVERIFY(!a.isValid()); // too few rounds for the server
    const kvScram::Verifier strong =
        kvScram::makeVerifier(QStringLiteral("correct horse"), salt, kvScram::MinIterations);
    QVERIFY(strong.isValid());
    QCOMPARE(strong.storedKey.size(), kvScram::KeySize);
    QCOMPARE(strong.serverKey.size(), kvScram::KeySize);
    // Both keys come from the same salted password but are derived differently, so knowing one
    // does not give the other.
    QVERIFY(strong.storedKey != strong.serverKey);
    // Salted: the same password elsewhere gives other keys.
    const kvScram::Verifier other = kvScram::makeVerifier(
        QStringLiteral("correct horse"), kvScram::randomBytes(kvScram::SaltSize), kvScram::MinIterations);
    // The salt is random, so an equal password in two sessions cannot be recognised by comparing
    // the stored keys.
    QVERIFY(other.storedKey != strong.storedKey);
    // The password is normalised (NFKC): a composed and a decomposed "ü" agree.
    QCOMPARE(kvScram::normalizedPassword(QString::fromUtf8("u\xcc\x88")),
             kvScram::normalizedPassword(QString::fromUtf8("\xc3\xbc")));
    // Two nonces are never alike and never hold a comma.
    const QByteArray n1 = kvScram::newNonce();
    QVERIFY(n1 != kvScram::newNonce());
    QVERIFY(!n1.contains(','));
    QVERIFY(n1.size() >= 22);
}

// Fixed bytes guard the wire format itself. A round trip would still pass if encoder and decoder
// changed together, but these messages would then no longer decode. The same message object is
// used throughout, so each decode also has to replace what the last one left.
void tst_kvSessionProtocol::publishedEncodingsDecode()
{
    using Type = kvSessionMessage::Type;
    kvSessionMessage m;
    QString error;
    QVERIFY2(kvSessionCodec::decode(QByteArray::fromHex("a1617463656e64"), &m, &error), qPrintable(error));
    QCOMPARE(m.type, Type::EndSession);

    // A welcome with version 4, user 3 and a heartbeat of 0x1388, which is 5000. The version is
    // part of these bytes, so raising Version means renewing them as well.
    QVERIFY2(kvSessionCodec::decode(QByteArray::fromHex("a461746777656c636f6d65617604637569640362686219"
                                                        "1388"),
                                    &m, &error),
             qPrintable(error));
    QCOMPARE(m.type, Type::Welcome);
    QCOMPARE(m.version, kvSessionProtocol::Version);
    QCOMPARE(m.userId, 3u);
    QCOMPARE(m.heartbeatMs, qint64(5000));

    // The offset is written as 0x00040000, which is 262144.
    QVERIFY2(kvSessionCodec::decode(QByteArray::fromHex("a46174697363656e652d61636b62696401636f66661a"
                                                        "000400006466726f6d02"),
                                    &m, &error),
             qPrintable(error));
    QCOMPARE(m.type, Type::SceneAck);
    QCOMPARE(m.transferId, 1u);
    QCOMPARE(m.offset, qint64(262144));
    QCOMPARE(m.from, 2u);

    // The worked example's hello, with the SCRAM client-first message.
    const QByteArray hello =
        QByteArray::fromHex("ab61746568656c6c6f617604637369647671375a62304b783354396d5277324c735963345a6b416573637261"
                            "6d78366e2c2c6e3d71375a62304b783354396d5277324c735963345a6b412c723d66796b6f2b64326c626246"
                            "674f4e527639716b786461774c646e616d656341646165636f6c6f720064726f6f6d634c6162657363656e65"
                            "60636372630063686d64f463646576674465736b746f70");
    QVERIFY2(kvSessionCodec::decode(hello, &m, &error), qPrintable(error));
    QCOMPARE(m.type, Type::Hello);
    QCOMPARE(m.sessionId, QStringLiteral("q7Zb0Kx3T9mRw2LsYc4ZkA"));
    QCOMPARE(m.scram, QStringLiteral("n,,n=q7Zb0Kx3T9mRw2LsYc4ZkA,r=fyko+d2lbbFgONRv9qkxdawL"));
    // The key for a mere check is absent, which has to read as false.
    QVERIFY(!m.checkOnly);
    QCOMPARE(m.profile.name, QStringLiteral("Ada"));
    QCOMPARE(m.profile.color, 0u);
    QCOMPARE(m.profile.device, QStringLiteral("Desktop"));
    // Encoding gives back the same bytes, so the encoder's order of keys and its choice of
    // optional fields are part of the published form.
    QCOMPARE(kvSessionCodec::encode(m), hello);
}

void tst_kvSessionProtocol::paletteAvoidsTakenColours()
{
    const auto& entries = kvSessionPalette::entries();
    QVERIFY(entries.size() >= 10);
    // Palette entries have no alpha, while the colours in use do. Without the opaque alpha a taken
    // colour would not match its entry.
    const quint32 first = 0xFF000000u | entries.at(0).rgb;
    const quint32 second = 0xFF000000u | entries.at(1).rgb;
    // With nothing taken the first entry comes, and once that is in use the next one.
    QCOMPARE(kvSessionPalette::pick({}, 1), first);
    QCOMPARE(kvSessionPalette::pick({first}, 2), second);
    // A transparent ("Auto") colour takes nothing.
    QCOMPARE(kvSessionPalette::pick({0u}, 2), first);
    QVector<quint32> all;
    for (const auto& entry : entries)
        all.append(0xFF000000u | entry.rgb);
    // With every colour taken there is no free one, but the result still comes from the palette
    // and is not empty or invented.
    const quint32 fallback = kvSessionPalette::pick(all, 3);
    QVERIFY(all.contains(fallback));
}

void tst_kvSessionProtocol::textsAreCutBetweenCharacters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // The limit counts QChars, so a character outside the basic plane, like the face below, uses
    // two of them.
    const int max = kvSessionProtocol::MaxTextLength;
    const QString face = QString::fromUcs4(U"\U0001F600");
    QTest::newRow("short") << QStringLiteral("Zoë") << QStringLiteral("Zoë");
    QTest::newRow("exactly the limit") << QString(max, QLatin1Char('a')) << QString(max, QLatin1Char('a'));
    QTest::newRow("plain cut") << QString(max + 5, QLatin1Char('a')) << QString(max, QLatin1Char('a'));
    // A pair across the limit goes whole, not half.
    QTest::newRow("pair across the limit")
        << QString(max - 1, QLatin1Char('a')) + face << QString(max - 1, QLatin1Char('a'));
    // Repeated max times, the faces take 2 * max units, of which half of max faces fit.
    QTest::newRow("pairs only") << face.repeated(max) << face.repeated(max / 2);
}

void tst_kvSessionProtocol::textsAreCutBetweenCharacters()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // Half a pair cannot be written in UTF-8 and would come back as a replacement character. The
    // last check therefore also fails if the cut goes through a pair.
    const QString cut = kvSessionProtocol::limitedText(text);
    QCOMPARE(cut, expected);
    // What is cut still encodes and decodes to itself.
    QCOMPARE(QString::fromUtf8(cut.toUtf8()), cut);
}

// The length of 3 MiB and 7 bytes is no multiple of SHA-256's 64-byte block, so the last block is
// only partly filled. The pattern shifts every 2048 bytes, so pieces hashed in the wrong order
// give another result.
void tst_kvSessionProtocol::sha256_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("pieces");
    QTest::newRow("empty") << QByteArray() << 1;
    QTest::newRow("abc") << QByteArray("abc") << 1;
    QByteArray large(3 * 1024 * 1024 + 7, Qt::Uninitialized);
    for (int i = 0; i < large.size(); ++i)
        large[i] = char(i * 7 + (i >> 11));
    QTest::newRow("large in one") << large << 1;
    QTest::newRow("large in uneven pieces") << large << 97;
}

// Hashes the same data in three ways, by adding pieces, through the worker and in one call, and
// compares each with Qt's own result.
void tst_kvSessionProtocol::sha256()
{
    QFETCH(QByteArray, data);
    QFETCH(int, pieces);
    const QByteArray expected = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
    kvSha256 direct;
    kvSha256Worker worker;
    // Rounded up, so the pieces cover everything. With 97 pieces each has 32431 bytes, which is
    // not a multiple of 64, so data is carried over from one piece to the next.
    const int step = data.size() / pieces + 1;
    // Empty data never enters the loop, so both objects have to give the hash of nothing without
    // any addData().
    for (int offset = 0; offset < data.size(); offset += step) {
        direct.addData(data.mid(offset, step));
        worker.addData(data.mid(offset, step));
    }
    QCOMPARE(direct.result().toHex(), expected.toHex());
    QCOMPARE(worker.result().toHex(), expected.toHex());
    QCOMPARE(kvSha256::hash(data).toHex(), expected.toHex());
}

void tst_kvSessionProtocol::pbkdf2MatchesKnownVectors_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("salt");
    QTest::addColumn<int>("iterations");
    QTest::addColumn<QByteArray>("expected");
    // PBKDF2-HMAC-SHA256 test vectors (as published alongside RFC 7914).
    QTest::newRow("1 round") << QByteArray("password") << QByteArray("salt") << 1
                             << QByteArray("120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
    QTest::newRow("4096 rounds") << QByteArray("password") << QByteArray("salt") << 4096
                                 << QByteArray("c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
}

void tst_kvSessionProtocol::pbkdf2MatchesKnownVectors()
{
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, salt);
    QFETCH(int, iterations);
    QFETCH(QByteArray, expected);
    // 32 bytes are asked for, the length of one SHA-256 value, so PBKDF2 needs a single output
    // block.
    QCOMPARE(kvSha256::pbkdf2(password, salt, iterations, 32).toHex(), expected);
}

void tst_kvSessionProtocol::hmacMatchesKnownVectors()
{
    // RFC 4231, test cases 1 and 2.
    QCOMPARE(kvSha256::hmac(QByteArray(20, '\x0b'), "Hi There").toHex(),
             QByteArray("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"));
    // Both keys, of 20 and 4 bytes, are shorter than the 64-byte block of SHA-256, so HMAC fills
    // them up with zeros.
    QCOMPARE(kvSha256::hmac("Jefe", "what do ya want for nothing?").toHex(),
             QByteArray("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
}

// Only a QCoreApplication is created, so the tests run on machines without a display.
QTEST_GUILESS_MAIN(tst_kvSessionProtocol)
#include "tst_kvSessionProtocol.moc"
