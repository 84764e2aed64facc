#include "kvClientFrameCheck.h"

#include <QtTest>

// What the server lets through of a client's bytes: the request head, then
// only masked frames, however the bytes are cut into pieces.
class tst_kvClientFrameCheck : public QObject
{
    Q_OBJECT
private slots:
    void passesMaskedFramesAndStopsAtAnUnmaskedOne_data();
    void passesMaskedFramesAndStopsAtAnUnmaskedOne();
};

namespace {
const QByteArray kHead = "GET /session/team HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n\r\n";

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
    if (masked)
        bytes.append("\x01\x02\x03\x04", 4);
    // A payload that looks like frame headers, so that a check reading it
    // as one would go wrong.
    bytes.append(QByteArray(length, char(0x82)));
    return bytes;
}
} // namespace

void tst_kvClientFrameCheck::passesMaskedFramesAndStopsAtAnUnmaskedOne_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("passing"); // -1: all
    QTest::addColumn<bool>("close");

    const QByteArray good =
        frame(2, 5, true) + frame(2, 300, true) + frame(2, 70000, true) + frame(9, 0, true) + frame(0, 3, true);
    QTest::newRow("head and masked frames of every length") << kHead + good << -1 << false;
    QTest::newRow("an unmasked frame after them")
        << kHead + good + frame(2, 5, false) + frame(2, 5, true) << int(kHead.size() + good.size()) << false;
    QTest::newRow("unmasked with a long length") << kHead + frame(2, 70000, false) << int(kHead.size()) << false;
    QTest::newRow("an unmasked control frame") << kHead + frame(10, 0, false) << int(kHead.size()) << false;
    QTest::newRow("the client's close") << kHead + frame(1, 2, true) + frame(8, 2, true) << -1 << true;
    // The head is the HTTP request: anything goes in it.
    QTest::newRow("a head with bytes like frames")
        << QByteArray("GET /\x02\x05 HTTP/1.1\r\n\r\r\nX: \x82\r\n\r\n") + frame(2, 1, true) << -1 << false;
}

void tst_kvClientFrameCheck::passesMaskedFramesAndStopsAtAnUnmaskedOne()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, passing);
    QFETCH(bool, close);
    const qint64 expected = passing < 0 ? bytes.size() : passing;
    // Whole, byte by byte and in pieces of other sizes: the same verdict.
    for (int piece : {int(bytes.size()), 1, 2, 3, 7, 64, 1000}) {
        kvClientFrameCheck check;
        qint64 passed = 0;
        for (int at = 0; at < bytes.size(); at += piece) {
            const int size = qMin(piece, int(bytes.size()) - at);
            const qint64 n = check.feed(bytes.constData() + at, size);
            // A frame's first byte may wait for the next piece.
            QVERIFY(n >= 0 && n <= size + 1);
            passed += n;
            if (check.failed())
                break;
        }
        QCOMPARE(passed, expected);
        QCOMPARE(check.failed(), passing >= 0);
        QCOMPARE(check.sawClose(), close);
        QCOMPARE(check.feed("\x82\x80", 2), check.failed() ? 0 : 2);
    }
}

QTEST_APPLESS_MAIN(tst_kvClientFrameCheck)
#include "tst_kvClientFrameCheck.moc"
