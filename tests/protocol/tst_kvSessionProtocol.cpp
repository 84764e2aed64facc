#include "kvSessionCodec.h"
#include "kvSessionLink.h"
#include "kvSessionPalette.h"
#include "kvSessionProof.h"
#include "kvSessionProtocol.h"
#include "kvSha256.h"
#include "kvSha256Worker.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

Q_DECLARE_METATYPE(kvSessionMessage)

namespace {

using Type = kvSessionMessage::Type;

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

QByteArray cbor(QCborValue value)
{
    return value.toCbor();
}

QByteArray with(QCborMap map, const QString& key, const QCborValue& value)
{
    map.insert(key, value);
    return cbor(map);
}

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

    void parsesAddresses_data();
    void parsesAddresses();
    void secureLinkHasRandomUrlSafeId();
    void passwordCheck_data();
    void passwordCheck();
    void proofIsSaltedBySessionId();
    void proofMatchesOnlyItsVerifier();
    void proofKnownAnswers_data();
    void proofKnownAnswers();
    void publishedEncodingsDecode();

    void paletteAvoidsTakenColours();
    void textsAreCutBetweenCharacters_data();
    void textsAreCutBetweenCharacters();
    void sha256_data();
    void sha256();
    void pbkdf2MatchesKnownVectors_data();
    void pbkdf2MatchesKnownVectors();
    void proofIsUnchangedForStoredAddresses();
};

void tst_kvSessionProtocol::roundTrip_data()
{
    QTest::addColumn<kvSessionMessage>("message");

    kvSessionMessage hello;
    hello.type = Type::Hello;
    hello.version = kvSessionProtocol::Version;
    hello.sessionId = QStringLiteral("Ab-_.9");
    hello.verifier = QByteArray(kvSessionProtocol::VerifierSize, '\x01');
    hello.proof = QByteArray(kvSessionProtocol::ProofSize, '\x02');
    hello.profile = participant(0, QStringLiteral("Zoë"));
    QTest::newRow("hello with proof") << hello;

    kvSessionMessage open = hello;
    open.verifier.clear();
    open.proof.clear();
    QTest::newRow("hello without password") << open;

    kvSessionMessage welcome;
    welcome.type = Type::Welcome;
    welcome.version = kvSessionProtocol::Version;
    welcome.userId = 7;
    welcome.heartbeatMs = 5000;
    QTest::newRow("welcome") << welcome;

    kvSessionMessage refused;
    refused.type = Type::Refused;
    refused.code = kvSessionProtocol::CloseVersionMismatch;
    refused.reason = QStringLiteral("other version");
    refused.version = kvSessionProtocol::Version;
    refused.versionMismatch = true;
    QTest::newRow("refused") << refused;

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
    entry.profile.following = 1;
    QTest::newRow("one participant") << entry;

    kvSessionMessage pose;
    pose.type = Type::Pose;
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
    offer.size = qint64(5) * 1024 * 1024 * 1024;
    QTest::newRow("scene offer larger than 4 GiB") << offer;

    kvSessionMessage chunk;
    chunk.type = Type::SceneChunk;
    chunk.transferId = 4;
    chunk.offset = 1 << 20;
    chunk.data = QByteArray(kvSessionProtocol::SceneChunkSize, 'x');
    QTest::newRow("full scene chunk") << chunk;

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
}

void tst_kvSessionProtocol::roundTrip()
{
    QFETCH(kvSessionMessage, message);
    const QByteArray bytes = kvSessionCodec::encode(message);
    QVERIFY(!bytes.isEmpty());
    QVERIFY(bytes.size() <= kvSessionProtocol::DefaultMaxMessageSize);
    kvSessionMessage decoded;
    QString error;
    QVERIFY2(kvSessionCodec::decode(bytes, &decoded, &error), qPrintable(error));
    QCOMPARE(decoded.type, message.type);
    // Encoding the decoded message gives the same bytes: nothing was lost.
    QCOMPARE(kvSessionCodec::encode(decoded), bytes);
    QCOMPARE(decoded.participants, message.participants);
    QCOMPARE(decoded.profile, message.profile);
    QCOMPARE(decoded.userId, message.userId);
    QCOMPARE(decoded.pose, message.pose);
    QCOMPARE(decoded.poses.size(), message.poses.size());
    for (int i = 0; i < message.poses.size(); ++i) {
        QCOMPARE(decoded.poses.at(i).from, message.poses.at(i).from);
        QCOMPARE(decoded.poses.at(i).pose, message.poses.at(i).pose);
    }
    QCOMPARE(decoded.from, message.from);
    QCOMPARE(decoded.size, message.size);
    QCOMPARE(decoded.data, message.data);
    QCOMPARE(decoded.proof, message.proof);
}

void tst_kvSessionProtocol::rejectsMalformed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reasonPart");

    const QCborMap hello = validHello();
    QTest::newRow("empty") << QByteArray() << "empty";
    QTest::newRow("not CBOR") << QByteArray("\xff\xff\xff", 3) << "CBOR";
    QTest::newRow("garbage after the message") << cbor(hello) + QByteArray("\x00", 1) << "CBOR";
    QTest::newRow("truncated") << cbor(hello).left(10) << "CBOR";
    QTest::newRow("an array") << cbor(QCborArray{1, 2}) << "map";
    QTest::newRow("an integer") << cbor(QCborValue(5)) << "map";
    QTest::newRow("no type") << without(hello, QStringLiteral("t")) << "type";
    QTest::newRow("type not a text") << with(hello, QStringLiteral("t"), 3) << "type";
    QTest::newRow("unknown type") << with(hello, QStringLiteral("t"), QStringLiteral("shutdown"))
                                  << "unknown message type";
    QTest::newRow("hello without session") << without(hello, QStringLiteral("sid"))
                                           << "missing field \"sid\"";
    QTest::newRow("hello without name") << without(hello, QStringLiteral("name"))
                                        << "missing field \"name\"";
    QTest::newRow("version not an integer")
        << with(hello, QStringLiteral("v"), QStringLiteral("1")) << "\"v\"";
    QTest::newRow("colour as text") << with(hello, QStringLiteral("color"), QStringLiteral("red"))
                                    << "\"color\"";
    QTest::newRow("colour negative") << with(hello, QStringLiteral("color"), -1) << "\"color\"";
    QTest::newRow("colour above 32 bits")
        << with(hello, QStringLiteral("color"), qint64(1) << 32) << "\"color\"";
    QTest::newRow("colour as float") << with(hello, QStringLiteral("color"), 1.5) << "\"color\"";
    QTest::newRow("hmd as integer") << with(hello, QStringLiteral("hmd"), 1) << "\"hmd\"";
    QTest::newRow("name too long")
        << with(hello, QStringLiteral("name"), QString(kvSessionProtocol::MaxTextLength + 1, 'n'))
        << "\"name\"";
    QTest::newRow("session id too long")
        << with(hello, QStringLiteral("sid"), QString(kvSessionProtocol::MaxSessionIdLength + 1, 's'))
        << "\"sid\"";
    QTest::newRow("proof of wrong size")
        << with(hello, QStringLiteral("proof"), QByteArray(kvSessionProtocol::ProofSize + 1, 'p'))
        << "\"proof\"";
    QTest::newRow("proof as text") << with(hello, QStringLiteral("proof"), QStringLiteral("secret"))
                                   << "\"proof\"";
    QTest::newRow("non-text key") << with(hello, QString(), 1).replace("\x60", "\x01") << "";

    QCborMap pose;
    pose.insert(QStringLiteral("t"), QStringLiteral("pose"));
    pose.insert(QStringLiteral("pos"), QCborArray{1.5, 2, -3});
    pose.insert(QStringLiteral("rot"), QCborArray{0, 0, 0, 1});
    pose.insert(QStringLiteral("fov"), 45);
    QTest::newRow("pose position of two") << with(pose, QStringLiteral("pos"), QCborArray{1, 2})
                                          << "\"pos\"";
    QTest::newRow("pose with a text coordinate")
        << with(pose, QStringLiteral("rot"), QCborArray{0, 0, QStringLiteral("0"), 1}) << "\"rot\"";
    QTest::newRow("pose not finite")
        << with(pose, QStringLiteral("pos"), QCborArray{qInf(), 0, 0}) << "\"pos\"";
    QTest::newRow("pose not a number")
        << with(pose, QStringLiteral("fov"), qQNaN()) << "\"fov\"";
    QTest::newRow("pose out of reach")
        << with(pose, QStringLiteral("ptr"), QCborArray{0, 1e10, 0}) << "\"ptr\"";
    QTest::newRow("pose without orientation") << without(pose, QStringLiteral("rot"))
                                              << "missing field \"rot\"";

    QCborMap profile;
    profile.insert(QStringLiteral("t"), QStringLiteral("profile"));
    profile.insert(QStringLiteral("name"), QStringLiteral("Ann"));
    profile.insert(QStringLiteral("color"), 0);
    profile.insert(QStringLiteral("room"), QString());
    QTest::newRow("unknown field") << with(profile, QStringLiteral("admin"), true)
                                   << "unknown field \"admin\"";

    QCborMap user;
    user.insert(QStringLiteral("name"), QStringLiteral("Ann"));
    user.insert(QStringLiteral("color"), 0);
    user.insert(QStringLiteral("room"), QString());
    QCborMap list;
    list.insert(QStringLiteral("t"), QStringLiteral("participants"));
    QTest::newRow("participant without user id")
        << with(list, QStringLiteral("users"), QCborArray{user}) << "\"uid\"";
    QTest::newRow("participant not a map")
        << with(list, QStringLiteral("users"), QCborArray{QStringLiteral("Ann")}) << "participant";
    QTest::newRow("participants not a list")
        << with(list, QStringLiteral("users"), QStringLiteral("Ann")) << "\"users\"";
    QCborArray many;
    user.insert(QStringLiteral("uid"), 1);
    for (int i = 0; i <= kvSessionProtocol::MaxParticipants; ++i)
        many.append(user);
    QTest::newRow("too many participants") << with(list, QStringLiteral("users"), many)
                                           << "\"users\"";

    QCborMap chunk;
    chunk.insert(QStringLiteral("t"), QStringLiteral("scene-chunk"));
    chunk.insert(QStringLiteral("id"), 1);
    chunk.insert(QStringLiteral("off"), 0);
    QTest::newRow("chunk larger than a chunk")
        << with(chunk, QStringLiteral("data"), QByteArray(kvSessionProtocol::SceneChunkSize + 1, 'd'))
        << "\"data\"";
    chunk.insert(QStringLiteral("data"), QByteArray("d"));
    QTest::newRow("negative offset") << with(chunk, QStringLiteral("off"), -5) << "\"off\"";

    QCborMap done;
    done.insert(QStringLiteral("t"), QStringLiteral("scene-done"));
    done.insert(QStringLiteral("id"), 1);
    QTest::newRow("short checksum") << with(done, QStringLiteral("sha"), QByteArray(31, 's'))
                                    << "\"sha\"";

    QTest::newRow("oversized message")
        << QByteArray(int(kvSessionProtocol::DefaultMaxMessageSize) + 1, '\xa0') << "exceeds";

    // An array nested far deeper than any message: refused, not a stack overflow.
    QByteArray nested(100000, '\x81');
    nested.append('\x01');
    QTest::newRow("deeply nested") << nested << "";
    // A map claiming 2^64-1 entries in a few bytes.
    QTest::newRow("huge claimed length") << QByteArray("\xbb\xff\xff\xff\xff\xff\xff\xff\xff", 9)
                                         << "";
}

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

void tst_kvSessionProtocol::refusalToleratesFieldsOfNewerServers()
{
    QCborMap refused;
    refused.insert(QStringLiteral("t"), QStringLiteral("refused"));
    refused.insert(QStringLiteral("code"), 4401);
    refused.insert(QStringLiteral("reason"), QStringLiteral("Server version 2"));
    refused.insert(QStringLiteral("hint"), QStringLiteral("upgrade"));
    kvSessionMessage message;
    QString error;
    QVERIFY2(kvSessionCodec::decode(cbor(refused), &message, &error), qPrintable(error));
    QCOMPARE(message.code, 4401);
    QCOMPARE(message.reason, QStringLiteral("Server version 2"));
}

void tst_kvSessionProtocol::truncatedMessagesNeverDecode()
{
    kvSessionMessage list;
    list.type = Type::Participants;
    list.participants = {participant(1, QStringLiteral("Ann")), participant(2, QStringLiteral("Bob"))};
    const QByteArray bytes = kvSessionCodec::encode(list);
    for (int length = 0; length < bytes.size(); ++length) {
        kvSessionMessage message;
        QString error;
        QVERIFY2(!kvSessionCodec::decode(bytes.left(length), &message, &error),
                 qPrintable(QString::number(length)));
    }
}

void tst_kvSessionProtocol::largestParticipantListFitsTheClientLimit()
{
    kvSessionParticipant p;
    p.userId = 0xFFFFFFFFu;
    p.color = 0xFFFFFFFFu;
    p.sceneCrc = 0xFFFFFFFFu;
    const QString longest(kvSessionProtocol::MaxTextLength, QChar(0x20AC)); // 3 bytes in UTF-8
    p.name = p.room = p.sceneName = p.device = longest;
    kvSessionMessage list;
    list.type = Type::Participants;
    list.participants = QVector<kvSessionParticipant>(kvSessionProtocol::MaxParticipants, p);
    const QByteArray bytes = kvSessionCodec::encode(list);
    QVERIFY2(bytes.size() <= kvSessionProtocol::MaxServerMessageSize, qPrintable(QString::number(bytes.size())));
    kvSessionMessage decoded;
    QString error;
    QVERIFY2(kvSessionCodec::decode(bytes, &decoded, &error, kvSessionProtocol::MaxServerMessageSize),
             qPrintable(error));
    QCOMPARE(decoded.participants.size(), kvSessionProtocol::MaxParticipants);
}

void tst_kvSessionProtocol::parsesAddresses_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("isProtected");

    const QString verifier = QString::fromLatin1(
        QByteArray(kvSessionProtocol::VerifierSize, '\x05')
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    QTest::newRow("host, port and id") << "example.com:8000/team" << true
                                       << "ws://example.com:8000/session/team" << false;
    QTest::newRow("default port") << "example.com/team" << true
                                  << QStringLiteral("ws://example.com:%1/session/team")
                                         .arg(kvSessionProtocol::DefaultPort)
                                  << false;
    QTest::newRow("wss scheme") << "wss://example.com:443/team" << true
                                << "wss://example.com:443/session/team" << false;
    QTest::newRow("IPv6 server") << "[::1]:7000/a" << true << "ws://[::1]:7000/session/a" << false;
    QTest::newRow("surrounding blanks") << "  h:1/a  " << true << "ws://h:1/session/a" << false;
    QTest::newRow("protected") << "h:1/a~" + verifier << true << "ws://h:1/session/a" << true;
    QTest::newRow("empty") << "" << false << "" << false;
    QTest::newRow("no session") << "example.com:8000" << false << "" << false;
    QTest::newRow("empty session") << "example.com:8000/" << false << "" << false;
    QTest::newRow("session with a slash") << "h:1/a/b" << false << "" << false;
    QTest::newRow("session with a query") << "h:1/a?x=1" << false << "" << false;
    QTest::newRow("session with blanks") << "h:1/a b" << false << "" << false;
    QTest::newRow("path traversal") << "h:1/../admin" << false << "" << false;
    QTest::newRow("no server") << "/team" << false << "" << false;
    QTest::newRow("bad port") << "h:99999/a" << false << "" << false;
    QTest::newRow("user info") << "user@h:1/a" << false << "" << false;
    QTest::newRow("damaged password part") << "h:1/a~abc" << false << "" << false;
    QTest::newRow("password part not base64") << "h:1/a~" + QString(22, '*') << false << "" << false;
}

void tst_kvSessionProtocol::parsesAddresses()
{
    QFETCH(QString, link);
    QFETCH(bool, valid);
    QFETCH(QString, url);
    QFETCH(bool, isProtected);
    const kvSessionLink parsed = kvSessionLink::parse(link);
    QCOMPARE(parsed.isValid(), valid);
    QCOMPARE(parsed.error().isEmpty(), valid);
    if (!valid)
        return;
    QCOMPARE(parsed.socketUrl().toString(), url);
    QCOMPARE(parsed.isProtected(), isProtected);
}

void tst_kvSessionProtocol::secureLinkHasRandomUrlSafeId()
{
    QSet<QString> ids;
    for (int i = 0; i < 20; ++i) {
        const QString link = kvSessionLink::createSecureLink(QStringLiteral("example.com:8000"),
                                                             QString());
        QVERIFY(link.startsWith(QLatin1String("example.com:8000/")));
        const QString id = link.section(QLatin1Char('/'), 1);
        // 128 bits in base64url.
        QCOMPARE(id.size(), 22);
        QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]+$")).match(id).hasMatch(),
                 qPrintable(id));
        ids.insert(id);
        QVERIFY(kvSessionLink::parse(link).isValid());
    }
    QCOMPARE(ids.size(), 20);
    QCOMPARE(kvSessionLink::createSecureLink(QStringLiteral("h:1/"), QString()).count('/'), 1);
}

void tst_kvSessionProtocol::passwordCheck_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");

    const QString secure = kvSessionLink::createSecureLink(QStringLiteral("h:1"),
                                                           QStringLiteral("s3cret ü"));
    const QString open = kvSessionLink::createSecureLink(QStringLiteral("h:1"), QString());
    QTest::newRow("right password") << secure << "s3cret ü" << true;
    QTest::newRow("wrong password") << secure << "s3cret u" << false;
    QTest::newRow("empty password on a protected link") << secure << "" << false;
    QTest::newRow("right password, other session")
        << secure.section(QLatin1Char('~'), 0, 0) + "x~" + secure.section(QLatin1Char('~'), 1)
        << "s3cret ü" << false;
    QTest::newRow("empty password on an open link") << open << "" << true;
    QTest::newRow("typed open address") << "h:1/team" << "" << true;
}

void tst_kvSessionProtocol::passwordCheck()
{
    QFETCH(QString, link);
    QFETCH(QString, password);
    QFETCH(bool, accepted);
    QCOMPARE(kvSessionLink::checkPassword(password, link), accepted);
}

void tst_kvSessionProtocol::proofIsSaltedBySessionId()
{
    const QByteArray a = kvSessionLink::deriveProof(QStringLiteral("pw"), QStringLiteral("one"));
    QCOMPARE(a.size(), kvSessionProtocol::ProofSize);
    QCOMPARE(kvSessionLink::deriveProof(QStringLiteral("pw"), QStringLiteral("one")), a);
    QVERIFY(kvSessionLink::deriveProof(QStringLiteral("pw"), QStringLiteral("two")) != a);
    QVERIFY(kvSessionLink::deriveProof(QStringLiteral("pw2"), QStringLiteral("one")) != a);
    // The address never carries the proof itself.
    const QString password = QStringLiteral("correct horse battery");
    const QString link = kvSessionLink::createSecureLink(QStringLiteral("h:1"), password);
    const kvSessionLink parsed = kvSessionLink::parse(link);
    const QByteArray proof = kvSessionLink::deriveProof(password, parsed.sessionId());
    QVERIFY(!link.toLatin1().contains(
        proof.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
    QVERIFY(!link.contains(QStringLiteral("horse")));
    QVERIFY(!link.toLatin1().contains(password.toUtf8().toBase64(QByteArray::Base64UrlEncoding
                                                                | QByteArray::OmitTrailingEquals)));
    QCOMPARE(parsed.verifier(), kvSessionProof::verifierFor(proof));
}

void tst_kvSessionProtocol::proofMatchesOnlyItsVerifier()
{
    const QByteArray proof(kvSessionProtocol::ProofSize, '\x11');
    const QByteArray verifier = kvSessionProof::verifierFor(proof);
    QVERIFY(kvSessionProof::matches(proof, verifier));
    QByteArray other = proof;
    other[5] = '\x12';
    QVERIFY(!kvSessionProof::matches(other, verifier));
    // The verifier from the address is not a proof.
    QVERIFY(!kvSessionProof::matches(verifier, verifier));
    QVERIFY(!kvSessionProof::matches(QByteArray(), verifier));
    QVERIFY(!kvSessionProof::matches(proof, QByteArray()));
    QVERIFY(!kvSessionProof::constantTimeEquals(QByteArray("ab"), QByteArray("abc")));
}

// Clients in other languages are written against these values (the
// protocol document's worked example): the derivation must never drift.
void tst_kvSessionProtocol::proofKnownAnswers_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("sessionId");
    QTest::addColumn<QByteArray>("proofHex");
    QTest::addColumn<QString>("verifier");

    const QString id = QStringLiteral("q7Zb0Kx3T9mRw2LsYc4ZkA");
    QTest::newRow("ascii") << QStringLiteral("Blue-Falcon-42") << id
                           << QByteArray("6ee955a28fc58b73988e70223869396c91086354747927a3738d0b11c67dead4")
                           << QStringLiteral("SGWBQii-FEtoTTYOmui4VQ");
    QTest::newRow("utf-8") << QString::fromUtf8("p\xc3\xa4sswort") << id
                           << QByteArray("7a952f746ff25ed7dbaeaac7ca31c40281d420e8b96a2aaf777fe17fd6616b85")
                           << QString();
}

void tst_kvSessionProtocol::proofKnownAnswers()
{
    QFETCH(QString, password);
    QFETCH(QString, sessionId);
    QFETCH(QByteArray, proofHex);
    QFETCH(QString, verifier);

    const QByteArray proof = kvSessionLink::deriveProof(password, sessionId);
    QCOMPARE(proof.toHex(), proofHex);
    if (verifier.isEmpty())
        return;
    QCOMPARE(QString::fromLatin1(kvSessionProof::verifierFor(proof).toBase64(
                 QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)),
             verifier);
    const QString link = QStringLiteral("example.org:7470/") + sessionId + QLatin1Char('~') + verifier;
    const kvSessionLink parsed = kvSessionLink::parse(link);
    QVERIFY(parsed.isValid());
    QCOMPARE(parsed.socketUrl().toString(),
             QStringLiteral("ws://example.org:7470/session/") + sessionId);
    QVERIFY(kvSessionLink::checkPassword(password, link));
    QVERIFY(!kvSessionLink::checkPassword(password + QLatin1Char(' '), link));
}

void tst_kvSessionProtocol::publishedEncodingsDecode()
{
    using Type = kvSessionMessage::Type;
    kvSessionMessage m;
    QString error;
    QVERIFY2(kvSessionCodec::decode(QByteArray::fromHex("a1617463656e64"), &m, &error), qPrintable(error));
    QCOMPARE(m.type, Type::EndSession);

    QVERIFY2(kvSessionCodec::decode(QByteArray::fromHex("a461746777656c636f6d65617602637569640362686219"
                                                        "1388"),
                                    &m, &error),
             qPrintable(error));
    QCOMPARE(m.type, Type::Welcome);
    QCOMPARE(m.version, kvSessionProtocol::Version);
    QCOMPARE(m.userId, 3u);
    QCOMPARE(m.heartbeatMs, qint64(5000));

    QVERIFY2(kvSessionCodec::decode(QByteArray::fromHex("a46174697363656e652d61636b62696401636f66661a"
                                                        "000400006466726f6d02"),
                                    &m, &error),
             qPrintable(error));
    QCOMPARE(m.type, Type::SceneAck);
    QCOMPARE(m.transferId, 1u);
    QCOMPARE(m.offset, qint64(262144));
    QCOMPARE(m.from, 2u);

    // The worked example's hello, with the proof of "Blue-Falcon-42".
    const QByteArray hello = QByteArray::fromHex(
        "ac61746568656c6c6f617602637369647671375a62304b783354396d5277324c735963345a6b41637665725048"
        "65814228be144b684d360e9ae8b8556570726f6f6658206ee955a28fc58b73988e70223869396c91086354747927"
        "a3738d0b11c67dead4646e616d656341646165636f6c6f720064726f6f6d634c6162657363656e65606363726300"
        "63686d64f463646576674465736b746f70");
    QVERIFY2(kvSessionCodec::decode(hello, &m, &error), qPrintable(error));
    QCOMPARE(m.type, Type::Hello);
    QCOMPARE(m.sessionId, QStringLiteral("q7Zb0Kx3T9mRw2LsYc4ZkA"));
    QCOMPARE(m.proof, kvSessionLink::deriveProof(QStringLiteral("Blue-Falcon-42"), m.sessionId));
    QVERIFY(kvSessionProof::matches(m.proof, m.verifier));
    QCOMPARE(m.profile.name, QStringLiteral("Ada"));
    QCOMPARE(m.profile.color, 0u);
    QCOMPARE(m.profile.device, QStringLiteral("Desktop"));
}

void tst_kvSessionProtocol::paletteAvoidsTakenColours()
{
    const auto& entries = kvSessionPalette::entries();
    QVERIFY(entries.size() >= 10);
    const quint32 first = 0xFF000000u | entries.at(0).rgb;
    const quint32 second = 0xFF000000u | entries.at(1).rgb;
    QCOMPARE(kvSessionPalette::pick({}, 1), first);
    QCOMPARE(kvSessionPalette::pick({first}, 2), second);
    // A transparent ("Auto") colour takes nothing.
    QCOMPARE(kvSessionPalette::pick({0u}, 2), first);
    QVector<quint32> all;
    for (const auto& entry : entries)
        all.append(0xFF000000u | entry.rgb);
    const quint32 fallback = kvSessionPalette::pick(all, 3);
    QVERIFY(all.contains(fallback));
}

void tst_kvSessionProtocol::textsAreCutBetweenCharacters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const int max = kvSessionProtocol::MaxTextLength;
    const QString face = QString::fromUcs4(U"\U0001F600");
    QTest::newRow("short") << QStringLiteral("Zoë") << QStringLiteral("Zoë");
    QTest::newRow("exactly the limit") << QString(max, QLatin1Char('a')) << QString(max, QLatin1Char('a'));
    QTest::newRow("plain cut") << QString(max + 5, QLatin1Char('a')) << QString(max, QLatin1Char('a'));
    // A pair across the limit goes whole, not half.
    QTest::newRow("pair across the limit") << QString(max - 1, QLatin1Char('a')) + face
                                           << QString(max - 1, QLatin1Char('a'));
    QTest::newRow("pairs only") << face.repeated(max) << face.repeated(max / 2);
}

void tst_kvSessionProtocol::textsAreCutBetweenCharacters()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const QString cut = kvSessionProtocol::limitedText(text);
    QCOMPARE(cut, expected);
    // What is cut still encodes and decodes to itself.
    QCOMPARE(QString::fromUtf8(cut.toUtf8()), cut);
}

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

void tst_kvSessionProtocol::sha256()
{
    QFETCH(QByteArray, data);
    QFETCH(int, pieces);
    const QByteArray expected = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
    kvSha256 direct;
    kvSha256Worker worker;
    const int step = data.size() / pieces + 1;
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
    QTest::newRow("4096 rounds")
        << QByteArray("password") << QByteArray("salt") << 4096
        << QByteArray("c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
}

void tst_kvSessionProtocol::pbkdf2MatchesKnownVectors()
{
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, salt);
    QFETCH(int, iterations);
    QFETCH(QByteArray, expected);
    QCOMPARE(kvSha256::pbkdf2(password, salt, iterations, 32).toHex(), expected);
}

void tst_kvSessionProtocol::proofIsUnchangedForStoredAddresses()
{
    // Addresses written before keep working only if the proof is derived as
    // it always was; QPasswordDigestor is an independent implementation.
    const QString password = QStringLiteral("Grüße, 42!");
    const QString id = QStringLiteral("AbCdEfGhIjKlMnOpQrStUv");
    const QByteArray expected = QPasswordDigestor::deriveKeyPbkdf2(
        QCryptographicHash::Sha256, password.toUtf8(), QByteArrayLiteral("kalvo-session:") + id.toUtf8(),
        60000, kvSessionProtocol::ProofSize);
    QCOMPARE(kvSessionLink::deriveProof(password, id).toHex(), expected.toHex());
}

QTEST_GUILESS_MAIN(tst_kvSessionProtocol)
#include "tst_kvSessionProtocol.moc"
