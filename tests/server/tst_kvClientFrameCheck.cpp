#include "kvClientFrameCheck.h"

#include <QtTest>

// What the server lets through of a client's bytes: the request head, then
// only masked frames, unmasked, however the bytes are cut into pieces.
class tst_kvClientFrameCheck : public QObject
{
    Q_OBJECT
private slots:
    void passesMaskedFramesAndStopsAtAnUnmaskedOne_data();
    void passesMaskedFramesAndStopsAtAnUnmaskedOne();
    void checkingAloneLetsThroughAllBeforeTheUnmaskedFrame_data() { passesMaskedFramesAndStopsAtAnUnmaskedOne_data(); }
    void checkingAloneLetsThroughAllBeforeTheUnmaskedFrame();
    void unmasksLikeTheByteRule_data();
    void unmasksLikeTheByteRule();
};

namespace {
const QByteArray kHead = "GET /session/team HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n\r\n";

const unsigned char kKey[4] = {0x9c, 0x01, 0x5a, 0xe7};

// A payload that looks like frame headers, so that a check reading it as
// one would go wrong; and not the same byte throughout, so that a key used
// at the wrong phase shows.
QByteArray payload(int length)
{
    QByteArray bytes(length, char(0x82));
    for (int i = 0; i < length; i += 3)
        bytes[i] = char(0x80 | (i & 0x7f));
    return bytes;
}

// A frame as a client sends it (masked) or as the check hands it on (plain).
QByteArray frame(int opcode, int length, bool masked)
{
    QByteArray bytes;
    bytes.append(char(0x80 | opcode));
    const char mask = masked ? char(0x80) : char(0);
    if (length < 126) {
        bytes.append(char(mask | length));
    } else if (length < 65536) {
        bytes.append(char(mask | 126));
        bytes.append(char(length >> 8));
        bytes.append(char(length & 0xff));
    } else {
        bytes.append(char(mask | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes.append(char((quint64(length) >> shift) & 0xff));
    }
    QByteArray data = payload(length);
    if (masked) {
        bytes.append(reinterpret_cast<const char*>(kKey), 4);
        for (int i = 0; i < length; ++i)
            data[i] = char(data[i] ^ kKey[i % 4]);
    }
    return bytes + data;
}

QByteArray plain(int opcode, int length)
{
    return frame(opcode, length, false);
}
} // namespace

void tst_kvClientFrameCheck::passesMaskedFramesAndStopsAtAnUnmaskedOne_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("passing");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<bool>("close");
    QTest::addColumn<int>("pongs");

    const QByteArray good = frame(2, 5, true) + frame(2, 300, true) + frame(2, 70000, true) + frame(9, 0, true)
        + frame(0, 3, true) + frame(2, 17, true);
    const QByteArray goodPlain =
        plain(2, 5) + plain(2, 300) + plain(2, 70000) + plain(9, 0) + plain(0, 3) + plain(2, 17);
    QTest::newRow("head and masked frames of every length") << kHead + good << kHead + goodPlain << false << false << 0;
    QTest::newRow("an unmasked frame after them")
        << kHead + good + frame(2, 5, false) + frame(2, 5, true) << kHead + goodPlain << true << false << 0;
    QTest::newRow("unmasked with a long length") << kHead + frame(2, 70000, false) << kHead << true << false << 0;
    QTest::newRow("an unmasked control frame") << kHead + frame(10, 0, false) << kHead << true << false << 0;
    QTest::newRow("the client's close") << kHead + frame(1, 2, true) + frame(8, 2, true)
                                        << kHead + plain(1, 2) + plain(8, 2) << false << true << 0;
    // The head is the HTTP request: anything goes in it.
    const QByteArray oddHead("GET /\x02\x05 HTTP/1.1\r\n\r\r\nX: \x82\r\n\r\n");
    QTest::newRow("a head with bytes like frames")
        << oddHead + frame(2, 1, true) << oddHead + plain(2, 1) << false << false << 0;
    // Pongs answer the heartbeat and go no further; anything that is not a
    // well-formed pong goes on for Qt's layer to judge.
    QTest::newRow("the client's pongs taken out")
        << kHead + frame(2, 5, true) + frame(10, 4, true) + frame(2, 300, true) + frame(10, 0, true)
        << kHead + plain(2, 5) + plain(2, 300) << false << false << 2;
    QByteArray firstPart = frame(2, 5, true);
    QByteArray firstPartPlain = plain(2, 5);
    firstPart[0] = firstPartPlain[0] = char(0x02); // not the message's last frame
    QTest::newRow("a pong between the frames of a message")
        << kHead + firstPart + frame(10, 4, true) + frame(0, 3, true) << kHead + firstPartPlain + plain(0, 3) << false
        << false << 1;
    QTest::newRow("a ping goes on") << kHead + frame(9, 4, true) << kHead + plain(9, 4) << false << false << 0;
    QTest::newRow("a pong longer than a control frame goes on")
        << kHead + frame(10, 300, true) << kHead + plain(10, 300) << false << false << 0;
}

void tst_kvClientFrameCheck::passesMaskedFramesAndStopsAtAnUnmaskedOne()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, passing);
    QFETCH(bool, failed);
    QFETCH(bool, close);
    QFETCH(int, pongs);
    // Whole, byte by byte and in pieces of other sizes: the same bytes on.
    for (int piece : {int(bytes.size()), 1, 2, 3, 7, 64, 1000}) {
        kvClientFrameCheck check;
        QByteArray passed;
        int pongsSeen = 0;
        for (int at = 0; at < bytes.size(); at += piece) {
            const int size = qMin(piece, int(bytes.size()) - at);
            check.feed(bytes.constData() + at, size, &passed);
            pongsSeen += check.takePongs();
            // What passed is always the start of what must: never a byte
            // of a frame that may still fail.
            QVERIFY2(passing.startsWith(passed), qPrintable(QStringLiteral("piece %1").arg(piece)));
            if (check.failed())
                break;
        }
        QCOMPARE(passed, passing);
        QCOMPARE(check.failed(), failed);
        QCOMPARE(check.sawClose(), close);
        QCOMPARE(pongsSeen, pongs);
        // One more empty frame: its two header bytes, unless the connection failed.
        const int before = passed.size();
        check.feed("\x82\x80\0\0\0\0", 6, &passed);
        QCOMPARE(passed.size(), check.failed() ? before : before + 2);
    }
}

void tst_kvClientFrameCheck::checkingAloneLetsThroughAllBeforeTheUnmaskedFrame()
{
    // Beast reads the bytes as they came: the check only says how many may go.
    QFETCH(QByteArray, bytes);
    QFETCH(bool, failed);
    for (int piece : {int(bytes.size()), 1, 2, 3, 7, 64, 1000}) {
        kvClientFrameCheck check;
        qint64 passed = 0;
        for (int at = 0; at < bytes.size() && !check.failed(); at += piece) {
            const int size = qMin(piece, int(bytes.size()) - at);
            const qint64 fine = check.feed(bytes.constData() + at, size, nullptr);
            QVERIFY(fine >= 0 && fine <= size);
            QCOMPARE(fine == size, !check.failed());
            passed += fine;
        }
        QCOMPARE(check.failed(), failed);
        if (!failed) {
            QCOMPARE(passed, qint64(bytes.size()));
            continue;
        }
        // The longest start that does not show the frame unmasked: one
        // byte more would.
        QVERIFY(passed < bytes.size());
        kvClientFrameCheck upTo;
        upTo.feed(bytes.constData(), passed, nullptr);
        QVERIFY(!upTo.failed());
        upTo.feed(bytes.constData() + passed, 1, nullptr);
        QVERIFY(upTo.failed());
        QCOMPARE(check.feed("\x82\x80\0\0\0\0", 6, nullptr), qint64(0));
    }
}

void tst_kvClientFrameCheck::unmasksLikeTheByteRule_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("phase");
    QTest::addColumn<int>("offset"); // of the bytes in their buffer: any alignment
    for (int size : {0, 1, 7, 8, 15, 16, 17, 33, 262144 + 5})
        for (int phase : {0, 1, 3})
            QTest::addRow("%d bytes, phase %d", size, phase) << size << phase << (size + phase) % 8;
}

void tst_kvClientFrameCheck::unmasksLikeTheByteRule()
{
    QFETCH(int, size);
    QFETCH(int, phase);
    QFETCH(int, offset);
    const QByteArray data = payload(size + offset);
    QByteArray expected = data.mid(offset);
    for (int i = 0; i < size; ++i)
        expected[i] = char(expected[i] ^ kKey[(phase + i) % 4]);
    QByteArray out(size + offset, '\0');
    QCOMPARE(kvClientFrameCheck::unmask(data.constData() + offset, out.data() + offset, size, kKey, phase),
             (phase + size) % 4);
    QCOMPARE(out.mid(offset), expected);
    // In place too, as the same call may be asked to.
    QByteArray inPlace = data;
    kvClientFrameCheck::unmask(inPlace.constData() + offset, inPlace.data() + offset, size, kKey, phase);
    QCOMPARE(inPlace.mid(offset), expected);
}

QTEST_APPLESS_MAIN(tst_kvClientFrameCheck)
#include "tst_kvClientFrameCheck.moc"
