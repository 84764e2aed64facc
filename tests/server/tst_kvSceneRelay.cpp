/*
 * Drives the scene relay without any network: tests write a session's traffic as short text steps,
 * and compare what the relay would send to whom as short text lines. Session turns a step into a
 * message or an event for the relay, and trace() turns the resulting deliveries into lines. The
 * relay asks Session for the time, for the bytes queued per user and for the features agreed, so a
 * test sets all three by steps and no real time passes. State builds up from step to step, so the
 * order of steps is part of each case. Only the last test goes through the codec as well.
 */
#include "kvSceneRelay.h"
#include "kvSessionCodec.h"
#include "kvSessionProtocol.h"

#include <QtTest>

#include <algorithm>

using Type = kvSessionMessage::Type;

namespace {

// All sizes are written in chunks of this length, so the cases hold whatever the protocol's chunk
// size is.
constexpr qint64 C = kvSessionProtocol::SceneChunkSize;
// The limit given to the relay: an offer of 64C is the largest it takes, 65C is refused.
constexpr qint64 kMaxScene = 64 * C;
// senderRunningAheadIsStopped() offers four chunks more than a sender may run ahead. If that did
// not fit, the offer itself would be refused and the window never reached.
static_assert(kvSceneRelay::MaxAhead + 4 * C <= kMaxScene, "the flow-control tests need the room");

// Byte counts in chunks where they are whole chunks: "3C".
QString bytes(qint64 n)
{
    // Zero is a whole multiple too, but is written "0", so that expected lines read "@0". With n =
    // 2 * C this gives "2C", with C - 100 the plain number.
    return n > 0 && n % C == 0 ? QString::number(n / C) + QLatin1Char('C') : QString::number(n);
}

// Reads back what bytes() writes: "2C" is 2 * C, "100" is 100. A missing word is empty and gives
// 0.
qint64 parseBytes(const QString& text)
{
    return text.endsWith(QLatin1Char('C')) ? text.chopped(1).toLongLong() * C : text.toLongLong();
}

// One line per delivery: "to 2,3: chunk 7 from 1 @0 +1C".
QStringList trace(const kvSceneRelay::Deliveries& deliveries)
{
    // Lines keep the order of the deliveries, and the comparisons are exact, so the tests also fix
    // the order in which the relay sends.
    QStringList lines;
    for (const kvSceneRelay::Delivery& delivery : deliveries) {
        QStringList to;
        for (quint32 id : delivery.to)
            to << QString::number(id);
        const kvSessionMessage& m = delivery.message;
        // A delivery with a close code ends the connection of those it names. Only the reason in
        // its message matters then, so the message's type is not looked at.
        if (delivery.closeCode != 0) {
            lines << QStringLiteral("to %1: close %2: %3")
                         .arg(to.join(QLatin1Char(',')))
                         .arg(delivery.closeCode)
                         .arg(m.reason);
            continue;
        }
        // Sender ids start above 0 here, so 0 means that none is named. What the relay says to the
        // sender itself has none, as in "to 1: ack 7 @1C".
        const QString from = m.from ? QStringLiteral(" from %1").arg(m.from) : QString();
        QString what;
        switch (m.type) {
        case Type::SceneOffer:
            // Whether the hash went along is shown, not its bytes: the relay gives it to some
            // receivers and withholds it from others.
            what = QStringLiteral("offer %1%2 size %3%4")
                       .arg(m.transferId)
                       .arg(from, bytes(m.size), m.sha256.isEmpty() ? QString() : QStringLiteral(" with hash"));
            break;
        case Type::SceneChunk:
            what =
                QStringLiteral("chunk %1%2 @%3 +%4").arg(m.transferId).arg(from, bytes(m.offset), bytes(m.data.size()));
            // For a compressed chunk "+" gives the bytes sent and "of" the bytes of the file they
            // hold: "+100 of 1C". The next chunk's offset moves by the second number.
            if (m.rawSize > 0)
                what += QStringLiteral(" of %1").arg(bytes(m.rawSize));
            break;
        case Type::SceneStart:
            // The sender learns where to begin, how many receivers already hold the whole scene,
            // and whether it may compress.
            what = QStringLiteral("start %1 @%2 had %3%4")
                       .arg(m.transferId)
                       .arg(bytes(m.offset))
                       .arg(m.count)
                       .arg(m.compressed ? QStringLiteral(" compressed") : QString());
            break;
        case Type::SceneDone:
            what = QStringLiteral("done %1%2").arg(m.transferId).arg(from);
            break;
        case Type::SceneAck:
            what = QStringLiteral("ack %1%2 @%3").arg(m.transferId).arg(from, bytes(m.offset));
            break;
        case Type::SceneAbort:
            what = QStringLiteral("abort %1%2: %3").arg(m.transferId).arg(from, m.reason);
            break;
        case Type::SceneLink:
            what = QStringLiteral("link%1 %2").arg(from, m.path);
            break;
        case Type::SceneDeclined:
            what = QStringLiteral("declined %1 by %2").arg(m.transferId).arg(m.userId);
            break;
        // A type no case expects still yields a line, so it makes a comparison fail instead of
        // going unnoticed.
        default:
            what = QLatin1String(kvSessionMessage::typeName(m.type));
            break;
        }
        lines << QStringLiteral("to %1: %2").arg(to.join(QLatin1Char(',')), what);
    }
    return lines;
}

// Plays a session's scene traffic on a relay. Each step is "<user> <what>":
//   joins | leaves | offer <id> <size> | chunk <id> <offset> <length> | done <id> |
//   ack <sender>:<id> <offset> | abort <id> (the sender's own) |
//   abort <sender>:<id> (a receiver declines) | link <path> |
//   queues <bytes> (what waits on the server for that user) | drains (its queue shrank) |
//   features <bits> (what it agreed in its greeting) | offer# <id> <size> (with its hash) |
//   have <sender>:<id> <offset> | zchunk <id> <offset> <length> <compressed length>
// or "wait <ms>" (the clock moves, then the time-outs are checked).
// Sizes and offsets in bytes, or in chunks as "2C".
constexpr qint64 kTimeout = 30000;

// One relay with the surroundings it asks about: clock, queues, features and members. The relay's
// callbacks point back at this object, so it must stay where it was made and not be copied or
// moved.
class Session
{
public:
    // A larger limit than kMaxScene is for cases whose scene would otherwise be refused at the
    // offer.
    explicit Session(const QList<quint32>& members, qint64 maxScene = kMaxScene)
        : maxScene(maxScene)
        , m_members(members)
    {
    }

    // Members are initialized in the order they are declared. The relay is made from maxScene and
    // reads the three after it through its callbacks, so all of them must stay above it.
    qint64 maxScene;
    // Milliseconds, moved only by "wait".
    qint64 now = 0;
    // A user without an entry has nothing waiting.
    QHash<quint32, qint64> queued;
    // A user without an entry agreed to nothing, which is how an older program appears.
    QHash<quint32, quint32> features;
    kvSceneRelay relay = makeRelay();

    kvSceneRelay makeRelay()
    {
        // The callbacks look the values up when the relay calls them, so a later step that changes
        // the clock, a queue or a feature takes effect without telling the relay.
        kvSceneRelay made{maxScene, kTimeout, [this] { return now; },
                          [this](quint32 user) { return queued.value(user); }};
        made.setFeatures([this](quint32 user) { return features.value(user); });
        return made;
    }

    // Carries out one step and returns what the relay sends because of it. Steps that only change
    // the surroundings return nothing.
    QStringList play(const QString& step)
    {
        const QStringList words = step.split(QLatin1Char(' '));
        if (words.value(0) == QLatin1String("wait")) {
            // The clock has to move first, since the check compares with the time it reads then.
            now += words.value(1).toLongLong();
            return trace(relay.checkTimeouts());
        }
        const quint32 user = words.value(0).toUInt();
        const QString verb = words.value(1);
        // The relay is not told of the new length. It sees it when it next asks, and "drains" is
        // what makes it count again, so a test needs both steps for an acknowledgement to move on.
        if (verb == QLatin1String("queues")) {
            queued[user] = parseBytes(words.value(2));
            return {};
        }
        if (verb == QLatin1String("drains"))
            return trace(relay.drained(user));
        if (verb == QLatin1String("features")) {
            features[user] = words.value(2).toUInt();
            return {};
        }
        // The relay hears of a newcomer only through the member list passed with the next message.
        if (verb == QLatin1String("joins")) {
            m_members << user;
            return {};
        }
        // The user is taken off the list before the relay is told, so that later messages are not
        // offered to it.
        if (verb == QLatin1String("leaves")) {
            m_members.removeAll(user);
            return trace(relay.memberLeft(user));
        }
        kvSessionMessage m;
        // "1:7" names transfer 7 of sender 1; a bare "7" leaves the sender at 0, as when a sender
        // speaks of its own transfer. The last part is the transfer's id in both forms.
        const QStringList target = words.value(2).split(QLatin1Char(':'));
        if (target.size() == 2)
            m.from = target.at(0).toUInt();
        m.transferId = target.last().toUInt();
        if (verb == QLatin1String("offer") || verb == QLatin1String("offer#")) {
            m.type = Type::SceneOffer;
            m.fileName = QStringLiteral("scene.kvs");
            m.size = parseBytes(words.value(3));
            // Any bytes of the right length will do, as no scene is ever hashed here.
            if (verb.endsWith(QLatin1Char('#')))
                m.sha256 = QByteArray(kvSessionProtocol::Sha256Size, 'h');
        } else if (verb == QLatin1String("chunk")) {
            m.type = Type::SceneChunk;
            m.offset = parseBytes(words.value(3));
            m.data = QByteArray(int(parseBytes(words.value(4))), 's');
        } else if (verb == QLatin1String("zchunk")) {
            m.type = Type::SceneChunk;
            m.offset = parseBytes(words.value(3));
            // "zchunk 7 0 1C 100" is 100 bytes sent that hold the first whole chunk of the file. A
            // plain chunk leaves rawSize alone, which marks it as uncompressed.
            m.rawSize = parseBytes(words.value(4));
            m.data = QByteArray(int(parseBytes(words.value(5))), 'z');
        } else if (verb == QLatin1String("have")) {
            m.type = Type::SceneHave;
            m.offset = parseBytes(words.value(3));
        } else if (verb == QLatin1String("done")) {
            m.type = Type::SceneDone;
        } else if (verb == QLatin1String("ack")) {
            m.type = Type::SceneAck;
            m.offset = parseBytes(words.value(3));
        } else if (verb == QLatin1String("abort")) {
            m.type = Type::SceneAbort;
        } else if (verb == QLatin1String("link")) {
            m.type = Type::SceneLink;
            // A path belongs to no transfer.
            m.transferId = 0;
            m.path = words.value(2);
        } else {
            // A misspelt step ends the run at once. Ignored, it would deliver nothing, and a case
            // that expects nothing would pass for the wrong reason.
            qFatal("unknown step \"%s\"", qPrintable(step));
        }
        // The list includes the user who sends; leaving that one out is up to the relay.
        return trace(relay.relay(user, m, m_members));
    }

private:
    QList<quint32> m_members;
};

} // namespace

// The scene relay alone: what the server sends whom for a sequence of scene
// messages, and when it stops a sender.
class tst_kvSceneRelay : public QObject
{
    Q_OBJECT
private slots:
    void relays_data();
    void relays();
    void senderRunningAheadIsStopped();
    void compressedSenderRunningAheadIsStopped_data();
    void compressedSenderRunningAheadIsStopped();
    void acknowledgedSenderIsNeverStopped();
    void theNextTimeoutIsWhenTheCheckDrops_data();
    void theNextTimeoutIsWhenTheCheckDrops();
    void aForwardedChunkCarriesItsSender();
};

// Each row is a whole session from its first offer. Steps before the bar only set the scene, and
// their deliveries are dropped; the last two columns show whether the transfer is still open
// afterwards.
void tst_kvSceneRelay::relays_data()
{
    QTest::addColumn<QString>("members");
    // The steps; those after "|" are the ones whose deliveries are compared.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("deliveries");
    QTest::addColumn<int>("transfers"); // running at the end
    QTest::addColumn<bool>("oneSends"); // user 1, at the end

    const QString outOfOrder = QStringLiteral("The scene data arrived out of order.");

    // Offers
    QTest::newRow("an offer goes to every other member")
        << "1,2,3" << QStringList{"|", "1 offer 7 100"} << QStringList{"to 2,3: offer 7 from 1 size 100"} << 1 << true;
    // Nothing is sent, yet the transfer is open: the sender still goes through its chunks and is
    // answered by the relay itself.
    QTest::newRow("an offer with no one to receive it")
        << "1" << QStringList{"|", "1 offer 7 100"} << QStringList{} << 1 << true;
    // Only the new offer is turned down. The running transfer 7 stays, so the count is still 1.
    QTest::newRow("a second offer while sending")
        << "1,2" << QStringList{"1 offer 7 100", "|", "1 offer 8 100"}
        << QStringList{"to 1: abort 8: A scene is being sent already."} << 1 << true;
    QTest::newRow("an offer larger than the server allows")
        << "1,2" << QStringList{"|", "1 offer 7 65C"}
        << QStringList{"to 1: abort 7: The scene is larger than the collaboration server allows."} << 0 << false;
    // Both use id 7, so a transfer can be told apart only by its sender and its id together.
    QTest::newRow("two senders at once")
        << "1,2,3" << QStringList{"1 offer 7 1C", "2 offer 7 1C", "|", "1 chunk 7 0 1C", "2 chunk 7 0 1C"}
        << QStringList{"to 2,3: chunk 7 from 1 @0 +1C", "to 1,3: chunk 7 from 2 @0 +1C"} << 2 << true;

    // Acknowledgements
    QTest::newRow("the sender hears of the slowest receiver")
        << "1,2,3" << QStringList{"1 offer 7 2C", "1 chunk 7 0 1C", "|", "2 ack 1:7 1C", "3 ack 1:7 1C"}
        << QStringList{"to 1: ack 7 @1C"} << 1 << true;
    // A claim of more than was ever forwarded is a lie: that receiver is
    // closed and holds no one back.
    QTest::newRow("an ack beyond what was forwarded closes that receiver")
        << "1,2,3"
        << QStringList{"1 offer 7 2C", "1 chunk 7 0 1C", "3 ack 1:7 1C", "|", "2 ack 1:7 2C", "1 chunk 7 1C 1C"}
        << QStringList{"to 2: close 4400: The program acknowledged scene data it was never sent.", "to 1: ack 7 @1C",
                       "to 3: chunk 7 from 1 @1C +1C"}
        << 1 << true;
    // A claim counts only for what really left the server for it.
    QTest::newRow("an ack counts only what left the server's queue")
        << "1,2" << QStringList{"1 offer 7 2C", "1 chunk 7 0 1C", "2 queues 1C", "|",       "2 ack 1:7 1C",
                                "2 queues 100", "2 drains",       "2 queues 0",  "2 drains"}
        << QStringList{"to 1: ack 7 @" + QString::number(C - 100), "to 1: ack 7 @1C"} << 1 << true;
    // The sender was already told 1C. Neither the same value again nor a lower one may take that
    // back.
    QTest::newRow("an ack that does not advance is not passed on")
        << "1,2" << QStringList{"1 offer 7 2C", "1 chunk 7 0 1C", "2 ack 1:7 1C", "|", "2 ack 1:7 1C", "2 ack 1:7 0"}
        << QStringList{} << 1 << true;
    // The receivers are those present at the offer. User 3 was sent nothing, so its claim is not
    // taken for a false one and it is not closed.
    QTest::newRow("an ack from one who joined later is ignored")
        << "1,2" << QStringList{"1 offer 7 1C", "1 chunk 7 0 1C", "3 joins", "|", "3 ack 1:7 1C"} << QStringList{} << 1
        << true;
    // The acknowledgement comes with the chunk, so the done that follows has nothing to add and
    // just ends the transfer.
    QTest::newRow("with no receivers the sender's own chunks are acknowledged")
        << "1" << QStringList{"1 offer 7 1C", "|", "1 chunk 7 0 1C", "1 done 7"} << QStringList{"to 1: ack 7 @1C"} << 0
        << false;

    // Completion
    QTest::newRow("done once every receiver has it all")
        << "1,2" << QStringList{"1 offer 7 1C", "1 chunk 7 0 1C", "|", "1 done 7", "2 ack 1:7 1C"}
        << QStringList{"to 2: done 7 from 1", "to 1: ack 7 @1C"} << 0 << false;
    // With no bytes there is no chunk to acknowledge, so done itself must bring the answer at 0;
    // otherwise the sender would never hear that it is finished.
    QTest::newRow("an empty scene with no receivers")
        << "1" << QStringList{"1 offer 7 0", "|", "1 done 7"} << QStringList{"to 1: ack 7 @0"} << 0 << false;
    // The receiver need not answer either: 0 of 0 bytes is everything.
    QTest::newRow("an empty scene") << "1,2" << QStringList{"1 offer 7 0", "|", "1 done 7"}
                                    << QStringList{"to 2: done 7 from 1", "to 1: ack 7 @0"} << 0 << false;
    QTest::newRow("after a finished transfer the next offer goes out")
        << "1,2" << QStringList{"1 offer 7 1C", "1 chunk 7 0 1C", "1 done 7", "2 ack 1:7 1C", "|", "1 offer 8 1C"}
        << QStringList{"to 2: offer 8 from 1 size 1C"} << 1 << true;

    // Faults of the sender stop the transfer for everyone
    QTest::newRow("a chunk at the wrong offset")
        << "1,2" << QStringList{"1 offer 7 2C", "|", "1 chunk 7 1C 1C"}
        << QStringList{"to 2: abort 7 from 1: " + outOfOrder, "to 1: abort 7: " + outOfOrder} << 0 << false;
    // The offset is right, but 0 + 101 goes past the 100 that were offered.
    QTest::newRow("a chunk beyond the size")
        << "1,2" << QStringList{"1 offer 7 100", "|", "1 chunk 7 0 101"}
        << QStringList{"to 2: abort 7 from 1: " + outOfOrder, "to 1: abort 7: " + outOfOrder} << 0 << false;
    // The chunk is empty and at the right offset, so its coming after done is the only thing
    // wrong. Receiver 2 has not acknowledged yet, which keeps the transfer open until then.
    QTest::newRow("a chunk after done")
        << "1,2" << QStringList{"1 offer 7 1C", "1 chunk 7 0 1C", "1 done 7", "|", "1 chunk 7 1C 0"}
        << QStringList{"to 2: abort 7 from 1: " + outOfOrder, "to 1: abort 7: " + outOfOrder} << 0 << false;
    QTest::newRow("done before all data")
        << "1,2" << QStringList{"1 offer 7 2C", "1 chunk 7 0 1C", "|", "1 done 7"}
        << QStringList{"to 2: abort 7 from 1: The scene ended early.", "to 1: abort 7: The scene ended early."} << 0
        << false;

    // Answers: an offer with its hash, and those who hold the scene
    const QString all = QStringLiteral("3"); // both features
    // 3 sets both bits. With 1 alone, as in a row further down, a user answers offers but does not
    // read compressed chunks.
    const QStringList featured{"1 features " + all, "2 features " + all, "3 features " + all};
    // The offer becomes two deliveries, as user 3 agreed to nothing and must not see the hash.
    QTest::newRow("an offer with its hash goes with it only to those who answer")
        << "1,2,3" << QStringList{"1 features 3", "2 features 3", "|", "1 offer# 7 2C"}
        << QStringList{"to 2: offer 7 from 1 size 2C with hash", "to 3: offer 7 from 1 size 2C"} << 1 << true;
    // Without the sender's agreement the hash is withheld even from a receiver that could answer,
    // and the chunks may come at once, with no start before them.
    QTest::newRow("a sender that did not agree to answers offers as before")
        << "1,2" << QStringList{"2 features 3", "|", "1 offer# 7 1C", "1 chunk 7 0 1C"}
        << QStringList{"to 2: offer 7 from 1 size 1C", "to 2: chunk 7 from 1 @0 +1C"} << 1 << true;
    // The start waits for the last answer and takes the smaller, 1C of 3C and 1C. No one holds all
    // 4C, hence "had 0".
    QTest::newRow("the sender starts from the least any receiver holds")
        << "1,2,3" << featured + QStringList{"1 offer# 7 4C", "2 have 1:7 3C", "|", "3 have 1:7 1C"}
        << QStringList{"to 1: start 7 @1C had 0 compressed"} << 1 << true;
    // User 2 counts as having it and is left out of the chunks, though the start is at 0 for the
    // sake of user 3.
    QTest::newRow("a receiver that holds it all gets none of it")
        << "1,2,3" << featured + QStringList{"1 offer# 7 2C", "2 have 1:7 2C", "|", "3 have 1:7 0", "1 chunk 7 0 1C"}
        << QStringList{"to 1: start 7 @0 had 1 compressed", "to 3: chunk 7 from 1 @0 +1C"} << 1 << true;
    // User 3 cannot answer, so it is not waited for: it counts as holding 0, and since it reads no
    // compressed data the start does not allow any.
    QTest::newRow("an older receiver holds nothing and reads no zstd")
        << "1,2,3" << QStringList{"1 features 3", "2 features 3", "1 offer# 7 2C", "|", "2 have 1:7 2C"}
        << QStringList{"to 1: start 7 @0 had 1"} << 1 << true;
    // The start is at the end of the scene, 2C of 2C. The done that follows is neither passed on
    // nor acknowledged.
    QTest::newRow("when everyone holds it, done alone completes it")
        << "1,2" << QStringList{"1 features 3", "2 features 3", "1 offer# 7 2C", "|", "2 have 1:7 2C", "1 done 7"}
        << QStringList{"to 1: start 7 @2C had 1 compressed"} << 0 << false;
    // User 2 has not answered yet, so where the data should begin is still open and no offset can
    // be right.
    QTest::newRow("a chunk before the start stops the sender")
        << "1,2" << QStringList{"1 features 3", "2 features 3", "1 offer# 7 2C", "|", "1 chunk 7 0 1C"}
        << QStringList{"to 2: abort 7 from 1: " + outOfOrder, "to 1: abort 7: " + outOfOrder} << 0 << false;
    // User 2's first answer stands, and user 3 spoke of transfer 8. For transfer 7 its answer is
    // still missing, so no start goes out.
    QTest::newRow("an answer to another transfer, or a second one, changes nothing")
        << "1,2,3" << featured + QStringList{"1 offer# 7 2C", "2 have 1:7 1C", "|", "2 have 1:7 0", "3 have 1:8 0"}
        << QStringList{} << 1 << true;
    // Leaving removes the last answer that was missing, so the start has to be sent from there:
    // user 3 holds 1C.
    QTest::newRow("a receiver that leaves before answering waits for no one")
        << "1,2,3" << featured + QStringList{"1 offer# 7 2C", "3 have 1:7 1C", "|", "2 leaves"}
        << QStringList{"to 1: start 7 @1C had 0 compressed"} << 1 << true;
    // With its only receiver gone no one needs any data, so the sender is told to start at the
    // end, 2C. It has not said done yet, and the transfer stays open.
    QTest::newRow("a receiver that never answers is dropped at the time-out")
        << "1,2" << QStringList{"1 features 3", "2 features 3", "1 offer# 7 2C", "|", "wait 30001"}
        << QStringList{"to 2: abort 7 from 1: The scene stopped arriving here; the others go on.",
                       "to 1: start 7 @2C had 0 compressed"}
        << 1 << true;
    // Acknowledgements and offsets are in bytes of the file: 100 bytes arrive, 1C is acknowledged,
    // and the next chunk starts at 1C.
    QTest::newRow("compressed chunks count the bytes they hold")
        << "1,2" << QStringList{"1 features 3",        "2 features 3", "1 offer# 7 2C",       "2 have 1:7 0", "|",
                                "1 zchunk 7 0 1C 100", "2 ack 1:7 1C", "1 zchunk 7 1C 1C 100"}
        << QStringList{"to 2: chunk 7 from 1 @0 +100 of 1C", "to 1: ack 7 @1C", "to 2: chunk 7 from 1 @1C +100 of 1C"}
        << 1 << true;
    // User 2 answers but reads no compressed data. Passing the chunk on would leave it with bytes
    // it cannot use, so the whole transfer is stopped.
    QTest::newRow("no compressed chunk for a receiver that cannot read it")
        << "1,2"
        << QStringList{"1 features 3", "2 features 1", "1 offer# 7 2C", "2 have 1:7 0", "|", "1 zchunk 7 0 1C 100"}
        << QStringList{"to 2: abort 7 from 1: The scene data was compressed for receivers that cannot read it.",
                       "to 1: abort 7: The scene data was compressed for receivers that cannot read it."}
        << 0 << false;

    // Stopping and leaving
    QTest::newRow("the sender stops") << "1,2,3" << QStringList{"1 offer 7 2C", "|", "1 abort 7"}
                                      << QStringList{"to 2,3: abort 7 from 1: The sender stopped the transfer."} << 0
                                      << false;
    // A target that names the sender itself is the sender stopping, not a receiver declining.
    QTest::newRow("the sender stops, naming itself")
        << "1,2,3" << QStringList{"1 offer 7 2C", "|", "1 abort 1:7"}
        << QStringList{"to 2,3: abort 7 from 1: The sender stopped the transfer."} << 0 << false;
    // User 3 was the slowest, at 0. Without it the least is user 2's 1C, so the sender hears that
    // at once and the next chunk goes to user 2 alone.
    QTest::newRow("a receiver that declines holds no one back and gets no more")
        << "1,2,3"
        << QStringList{"1 offer 7 2C", "1 chunk 7 0 1C", "2 ack 1:7 1C", "|", "3 abort 1:7", "1 chunk 7 1C 1C"}
        << QStringList{"to 1: declined 7 by 3", "to 1: ack 7 @1C", "to 2: chunk 7 from 1 @1C +1C"} << 1 << true;
    // As with declining, but the sender is not told who went, only how far the rest have come.
    QTest::newRow("a receiver that leaves holds no one back")
        << "1,2,3" << QStringList{"1 offer 7 2C", "1 chunk 7 0 1C", "2 ack 1:7 1C", "|", "3 leaves"}
        << QStringList{"to 1: ack 7 @1C"} << 1 << true;
    // Everything was sent and only user 2 was waited for. Its leaving completes the transfer, and
    // the sender gets the acknowledgement of the whole scene.
    QTest::newRow("the last receiver leaves a finished scene")
        << "1,2" << QStringList{"1 offer 7 1C", "1 chunk 7 0 1C", "1 done 7", "|", "2 leaves"}
        << QStringList{"to 1: ack 7 @1C"} << 0 << false;
    QTest::newRow("the sender leaves") << "1,2,3" << QStringList{"1 offer 7 2C", "1 chunk 7 0 1C", "|", "1 leaves"}
                                       << QStringList{"to 2,3: abort 7 from 1: The sender left the session."} << 0
                                       << false;
    // User 3 never saw the offer, so chunks would mean nothing to it.
    QTest::newRow("one who joins during a transfer gets none of it")
        << "1,2" << QStringList{"1 offer 7 2C", "3 joins", "|", "1 chunk 7 0 1C"}
        << QStringList{"to 2: chunk 7 from 1 @0 +1C"} << 1 << true;

    // Time-outs: a silent side is dropped, the others go on
    const QString stopped = QStringLiteral("The scene stopped arriving here; the others go on.");
    // 30001 is the first millisecond past the time-out. User 2 has all that was forwarded and owes
    // nothing, so the same silence does not count against it.
    QTest::newRow("a receiver that stops acknowledging is dropped")
        << "1,2,3"
        << QStringList{"1 offer 7 2C", "1 chunk 7 0 1C", "2 ack 1:7 1C", "|", "wait 30001", "1 chunk 7 1C 1C"}
        << QStringList{"to 3: abort 7 from 1: " + stopped, "to 1: ack 7 @1C", "to 2: chunk 7 from 1 @1C +1C"} << 1
        << true;
    // User 3 claims 1C while 1C still waits in its queue on the server, so nothing counts as
    // received and its time runs on.
    QTest::newRow("a receiver that claims but does not read is dropped")
        << "1,2,3" << QStringList{"1 offer 7 2C", "1 chunk 7 0 1C", "2 ack 1:7 1C", "3 queues 1C", "3 ack 1:7 1C", "|",
                                  "wait 30001"}
        << QStringList{"to 3: abort 7 from 1: " + stopped, "to 1: ack 7 @1C"} << 1 << true;
    // 60 seconds pass in all, but each acknowledgement starts the time anew and no single silence
    // exceeds 20 seconds.
    QTest::newRow("receivers that keep up are never dropped")
        << "1,2"
        << QStringList{"1 offer 7 3C", "1 chunk 7 0 1C", "|",         "wait 20000", "2 ack 1:7 1C", "1 chunk 7 1C 1C",
                       "wait 20000",   "2 ack 1:7 2C",   "wait 20000"}
        << QStringList{"to 1: ack 7 @1C", "to 2: chunk 7 from 1 @1C +1C", "to 1: ack 7 @2C"} << 1 << true;
    // User 2 had everything from 0 to 29000, so its time runs only from the chunk sent then. At
    // 31000 it is 2 seconds behind, not 31.
    QTest::newRow("a receiver that had it all is not late from before")
        << "1,2" << QStringList{"1 offer 7 2C", "1 chunk 7 0 1C", "2 ack 1:7 1C", "wait 29000", "1 chunk 7 1C 1C", "|",
                                "wait 2000"}
        << QStringList{} << 1 << true;
    const QString silent = QStringLiteral("The sender stopped sending the scene.");
    // The receiver has all that was forwarded, so it is the sender's turn. Without a sender there
    // is nothing to go on with, and both sides are told.
    QTest::newRow("a sender that stops sending is dropped")
        << "1,2" << QStringList{"1 offer 7 2C", "1 chunk 7 0 1C", "2 ack 1:7 1C", "|", "wait 30001"}
        << QStringList{"to 2: abort 7 from 1: " + silent, "to 1: abort 7: " + silent} << 0 << false;
    // While user 3 holds it back, the sender is not at fault. Its own time cannot run from its
    // last chunk at 0 either, or the second wait, which ends at 40001, would drop it.
    QTest::newRow("a sender waiting for acknowledgements is not")
        << "1,2,3" << QStringList{"1 offer 7 2C", "1 chunk 7 0 1C", "2 ack 1:7 1C", "|", "wait 30001", "wait 10000"}
        << QStringList{"to 3: abort 7 from 1: " + stopped, "to 1: ack 7 @1C"} << 1 << true;

    // Shared paths and strays
    QTest::newRow("a scene path goes to every other member")
        << "1,2,3" << QStringList{"|", "2 link //share/car.kvs"} << QStringList{"to 1,3: link from 2 //share/car.kvs"}
        << 0 << false;
    // Late messages are normal after a transfer has ended, so they bring neither an answer nor a
    // closed connection, even when they name a sender who is not in the session.
    QTest::newRow("messages for unknown transfers are ignored")
        << "1,2"
        << QStringList{"|", "1 chunk 9 0 1", "1 done 9", "2 ack 1:9 5", "2 abort 1:9", "1 abort 9", "2 ack 3:9 1"}
        << QStringList{} << 0 << false;
}

// Plays a row's steps and compares what follows the bar as one flat list, so a delivery that comes
// a step too early or late is noticed only if the order of lines changes.
void tst_kvSceneRelay::relays()
{
    QFETCH(QString, members);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, deliveries);
    QFETCH(int, transfers);
    QFETCH(bool, oneSends);

    QList<quint32> ids;
    for (const QString& id : members.split(QLatin1Char(',')))
        ids << id.toUInt();
    Session session(ids);
    QStringList compared;
    bool comparing = false;
    for (const QString& step : steps) {
        if (step == QLatin1String("|")) {
            comparing = true;
            continue;
        }
        const QStringList lines = session.play(step);
        if (comparing)
            compared << lines;
    }
    // Deliveries are compared first: when they differ, the test ends there and the difference in
    // the lines is what gets reported.
    QCOMPARE(compared, deliveries);
    QCOMPARE(session.relay.transferCount(), transfers);
    QCOMPARE(session.relay.isSending(1), oneSends);
}

void tst_kvSceneRelay::theNextTimeoutIsWhenTheCheckDrops_data()
{
    // Played in a session of users 1, 2 and 3, where a case that never mentions user 3 leaves it
    // without any acknowledgement.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<qint64>("next"); // -1: no one is waited for
    QTest::newRow("no transfer") << QStringList{} << qint64(-1);
    // The time-out must be exceeded, not just reached, so from a standing start it is one
    // millisecond more than kTimeout.
    QTest::newRow("a receiver that has not acknowledged")
        << QStringList{"1 offer 7 2C", "1 chunk 7 0 1C", "1 chunk 7 1C 1C", "1 done 7"} << kTimeout + 1;
    // Of the 30001 milliseconds 10000 have gone by, which leaves 20001.
    QTest::newRow("a sender that stopped, some time ago")
        << QStringList{"1 offer 7 2C", "1 chunk 7 0 1C", "2 ack 1:7 1C", "wait 10000"} << kTimeout + 1 - 10000;
    // User 2 acknowledged at 6000 and is done, but the earliest moment decides: 30001 - 6000 =
    // 24001.
    QTest::newRow("the receiver that is furthest behind counts")
        << QStringList{"1 offer 7 2C",    "1 chunk 7 0 1C", "2 ack 1:7 1C", "wait 5000",
                       "1 chunk 7 1C 1C", "1 done 7",       "wait 1000",    "2 ack 1:7 2C"}
        << kTimeout + 1 - 6000; // 3, silent since the offer
    // The last acknowledgement closes the transfer, so there is no one left to time.
    QTest::newRow("all done") << QStringList{"1 offer 7 1C", "1 chunk 7 0 1C", "1 done 7", "2 ack 1:7 1C",
                                             "3 ack 1:7 1C"}
                              << qint64(-1);
}

void tst_kvSceneRelay::theNextTimeoutIsWhenTheCheckDrops()
{
    // The server checks at that moment, not on a coarser tick: one
    // millisecond before it drops no one, at it someone.
    QFETCH(QStringList, steps);
    QFETCH(qint64, next);
    Session session({1, 2, 3});
    for (const QString& step : steps)
        session.play(step);
    QCOMPARE(session.relay.msUntilNextTimeout(), next);
    if (next < 0) {
        // With no one to wait for, even ten time-outs in a row must pass without a delivery.
        QVERIFY(session.play(QStringLiteral("wait %1").arg(10 * kTimeout)).isEmpty());
        return;
    }
    // The two waits add up to exactly the time that was announced.
    QVERIFY(session.play(QStringLiteral("wait %1").arg(next - 1)).isEmpty());
    QVERIFY(!session.play(QStringLiteral("wait 1")).isEmpty());
}

void tst_kvSceneRelay::senderRunningAheadIsStopped()
{
    // The receiver never acknowledges; the sender does not wait.
    Session session({1, 2});
    // As many whole chunks as may be on their way without an acknowledgement.
    const qint64 allowed = kvSceneRelay::MaxAhead / C;
    // The scene is four chunks longer than that. Were it not, the chunk that goes too far would
    // also go past the size and be stopped as out of order.
    QCOMPARE(session.play(QStringLiteral("1 offer 7 %1C").arg(allowed + 4)),
             QStringList{QStringLiteral("to 2: offer 7 from 1 size %1C").arg(allowed + 4)});
    // Every chunk up to the limit is still passed on, including the one that reaches it exactly.
    for (qint64 i = 0; i < allowed; ++i)
        QCOMPARE(session.play(QStringLiteral("1 chunk 7 %1 1C").arg(bytes(i * C))),
                 QStringList{QStringLiteral("to 2: chunk 7 from 1 @%1 +1C").arg(bytes(i * C))});
    const QString reason = QStringLiteral("The scene was sent faster than allowed.");
    // One chunk more goes over. It is not forwarded: receiver and sender get the abort in its
    // place.
    QCOMPARE(session.play(QStringLiteral("1 chunk 7 %1 1C").arg(bytes(allowed * C))),
             (QStringList{"to 2: abort 7 from 1: " + reason, "to 1: abort 7: " + reason}));
    QCOMPARE(session.relay.transferCount(), 0);
    QVERIFY(!session.relay.isSending(1));
    // What follows is ignored, and the sender may offer again.
    QCOMPARE(session.play(QStringLiteral("1 chunk 7 %1 1C").arg(bytes((allowed + 1) * C))), QStringList{});
    QCOMPARE(session.play("1 offer 8 1C"), QStringList{"to 2: offer 8 from 1 size 1C"});
}

// Each row is built so that one of the three bounds is reached first: a chunk as long as what it
// holds, very small chunks, or a small chunk that holds a full one.
void tst_kvSceneRelay::compressedSenderRunningAheadIsStopped_data()
{
    // Compressed chunks: the window is of bytes on the wire, within bounds
    // of chunks and of the file's bytes.
    QTest::addColumn<qint64>("wire");    // of each chunk
    QTest::addColumn<qint64>("holding"); // of the file, each
    QTest::addColumn<qint64>("allowed"); // chunks before the stop
    QTest::newRow("bytes on the wire") << C << C << kvSceneRelay::MaxAhead / C;
    QTest::newRow("chunks") << qint64(16) << qint64(1024) << qint64(kvSceneRelay::MaxChunksAhead);
    QTest::newRow("bytes of the file") << qint64(100) << C << kvSceneRelay::MaxFileAhead / C;
}

void tst_kvSceneRelay::compressedSenderRunningAheadIsStopped()
{
    QFETCH(qint64, wire);
    QFETCH(qint64, holding);
    QFETCH(qint64, allowed);
    // Four chunks to spare, so that the stop comes from the window and not from the size. The same
    // size is given to the session as its limit, as it may be larger than kMaxScene.
    const qint64 size = (allowed + 4) * holding;
    Session session({1, 2}, size);
    session.play("1 features 3");
    session.play("2 features 3");
    session.play(QStringLiteral("1 offer# 7 %1").arg(size));
    // Compressed chunks need this exchange first: both users agree to the features, user 2 answers
    // that it holds nothing, and the start allows compression from 0.
    QCOMPARE(session.play("2 have 1:7 0"), QStringList{"to 1: start 7 @0 had 0 compressed"});
    // Exactly one delivery each, the chunk to user 2. An abort would be two, one for each side.
    for (qint64 i = 0; i < allowed; ++i)
        QCOMPARE(session.play(QStringLiteral("1 zchunk 7 %1 %2 %3").arg(i * holding).arg(holding).arg(wire)).size(), 1);
    const QString reason = QStringLiteral("The scene was sent faster than allowed.");
    QCOMPARE(session.play(QStringLiteral("1 zchunk 7 %1 %2 %3").arg(allowed * holding).arg(holding).arg(wire)),
             (QStringList{"to 2: abort 7 from 1: " + reason, "to 1: abort 7: " + reason}));
}

void tst_kvSceneRelay::acknowledgedSenderIsNeverStopped()
{
    // A sender that keeps within the window its receivers acknowledge gets
    // the whole scene through, however large.
    Session session({1, 2, 3});
    // Three windows, so that the sender has to rely on acknowledgements for most of the way.
    const int chunks = int(3 * kvSessionProtocol::SceneWindow / C);
    session.play(QStringLiteral("1 offer 7 %1C").arg(chunks));
    int forwarded = 0;
    for (int i = 0; i < chunks; ++i) {
        const QStringList lines = session.play(QStringLiteral("1 chunk 7 %1 1C").arg(bytes(i * C)));
        // Counting the exact line proves that each chunk went to both receivers, in one delivery
        // and at its own offset.
        forwarded += lines.count(QStringLiteral("to 2,3: chunk 7 from 1 @%1 +1C").arg(bytes(i * C)));
        QVERIFY2(!lines.join(' ').contains("abort"), qPrintable(lines.join(" / ")));
        // The receivers lag a whole window behind, as far as a sender may run.
        const qint64 lag = kvSessionProtocol::SceneWindow / C;
        // With a lag of 4, the fifth chunk (i = 4) is followed by acknowledgements of 1C, which
        // leaves 4 outstanding. Just before them it was 5, so the relay has to bear one chunk more
        // than the window.
        if (i >= lag) {
            session.play(QStringLiteral("2 ack 1:7 %1").arg(bytes((i - lag + 1) * C)));
            session.play(QStringLiteral("3 ack 1:7 %1").arg(bytes((i - lag + 1) * C)));
        }
    }
    QCOMPARE(forwarded, chunks);
    // Done is passed on at once, but the transfer stays open, since both receivers are still a
    // window behind.
    QCOMPARE(session.play("1 done 7"), QStringList{"to 2,3: done 7 from 1"});
    session.play(QStringLiteral("2 ack 1:7 %1C").arg(chunks));
    // User 2 has finished already. It is the slower one's last acknowledgement that tells the
    // sender and closes the transfer.
    QCOMPARE(session.play(QStringLiteral("3 ack 1:7 %1C").arg(chunks)),
             QStringList{QStringLiteral("to 1: ack 7 @%1C").arg(chunks)});
    QCOMPARE(session.relay.transferCount(), 0);
}

void tst_kvSceneRelay::aForwardedChunkCarriesItsSender()
{
    // As the server does it: a sender's bytes decoded, relayed, sent on.
    kvSceneRelay relay(kMaxScene);
    kvSessionMessage offer;
    offer.type = Type::SceneOffer;
    offer.transferId = 5;
    offer.size = C;
    // 300 does not fit in one byte, so an id cut short on the way would show at the end of the
    // test.
    relay.relay(300, offer, {300, 2, 3});
    kvSessionMessage chunk;
    chunk.type = Type::SceneChunk;
    chunk.transferId = 5;
    chunk.data = QByteArray(int(C), 'q');
    // One byte differs from the rest, so data that arrived shifted would not compare equal.
    chunk.data[7] = 'x';
    kvSessionMessage sent;
    // The relay is given a message that was decoded, not the one built here, so that it carries
    // whatever decoding leaves in it.
    QVERIFY(kvSessionCodec::decode(kvSessionCodec::encode(chunk), &sent, nullptr));
    const kvSceneRelay::Deliveries out = relay.relay(300, sent, {300, 2, 3});
    QVERIFY(!out.isEmpty());
    QCOMPARE(out.first().message.type, Type::SceneChunk);
    QCOMPARE(out.first().to, (QVector<quint32>{2, 3}));
    const QByteArray bytes = kvSceneRelay::encode(out.first().message);
    kvSessionMessage forwarded = out.first().message;
    // Emptied on a copy, so that the bytes to compare with are made from the message's fields and
    // not from bytes kept since it was decoded.
    forwarded.wire.clear();
    // The same bytes as encoding the relayed message anew.
    QCOMPARE(bytes, kvSessionCodec::encode(forwarded));
    kvSessionMessage received;
    QVERIFY(kvSessionCodec::decode(bytes, &received, nullptr));
    // The chunk was built without a sender; the relay has put in the user it came from.
    QCOMPARE(received.from, 300u);
    QCOMPARE(received.data, chunk.data);
}

QTEST_MAIN(tst_kvSceneRelay)
#include "tst_kvSceneRelay.moc"
