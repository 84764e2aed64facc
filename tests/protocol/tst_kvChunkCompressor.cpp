// Scene chunks compressed with zstd: what goes out decodes to what came in,
// data that does not shrink goes raw, the level follows the measures, and
// hostile frames end in an error without growing past the size they name.
#include "kvChunkCompressor.h"

#include "kvSessionProtocol.h"

#include <QRandomGenerator>
#include <QtTest>

#include <zstd.h>

namespace {
constexpr int kChunk = kvSessionProtocol::SceneChunkSize;

QByteArray textChunk(int size)
{
    // Lines of a text model: compress well, as OBJ files do.
    QByteArray text;
    for (int i = 0; text.size() < size; ++i)
        text += QByteArray("v ") + QByteArray::number(i * 0.125, 'f', 4) + ' ' + QByteArray::number(i % 97) + " 1.0\n";
    return text.left(size);
}

// Fills the array as 32-bit words, so size has to be a multiple of 4 or the last bytes stay
// uninitialised. The same seed gives the same bytes in each run, which keeps a failure repeatable.
QByteArray randomChunk(int size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// Makes one complete zstd frame, with or without the content size in its header, so that the
// decoder can be tested with and without that hint.
QByteArray zstdFrame(const QByteArray& raw, bool withSize)
{
    QByteArray out(int(ZSTD_compressBound(size_t(raw.size()))), Qt::Uninitialized);
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    // This flag decides whether the header carries the size, even where zstd knows it.
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, withSize ? 1 : 0);
    ZSTD_inBuffer in{raw.constData(), size_t(raw.size()), 0};
    ZSTD_outBuffer o{out.data(), size_t(out.size()), 0};
    // Streaming without a pledged size: the frame does not name its size.
    if (withSize)
        ZSTD_CCtx_setPledgedSrcSize(cctx, raw.size());
    // The buffer has the size ZSTD_compressBound() gives, so a single call with ZSTD_e_end can
    // write the whole frame. With a smaller buffer the call would have to be repeated until it
    // returns 0.
    ZSTD_compressStream2(cctx, &o, &in, ZSTD_e_end);
    ZSTD_freeCCtx(cctx);
    out.resize(int(o.pos));
    return out;
}
} // namespace

class tst_kvChunkCompressor : public QObject
{
    Q_OBJECT
private slots:
    void compressibleDataRoundTrips_data();
    void compressibleDataRoundTrips();
    void incompressibleDataGoesRaw();
    void nothingIsCompressedBeforeTheLinkIsMeasured();
    void levelFollowsTheMeasures_data();
    void levelFollowsTheMeasures();
    void whatArrivedOverrulesTheModel_data();
    void whatArrivedOverrulesTheModel();
    void hostileFramesAreRefused_data();
    void hostileFramesAreRefused();
};

void tst_kvChunkCompressor::compressibleDataRoundTrips_data()
{
    QTest::addColumn<QByteArray>("chunk");
    QTest::newRow("text model") << textChunk(kChunk);
    QTest::newRow("zeros") << QByteArray(kChunk, '\0');
    QTest::newRow("short last chunk") << textChunk(1000);
}

void tst_kvChunkCompressor::compressibleDataRoundTrips()
{
    QFETCH(QByteArray, chunk);
    kvChunkCompressor compressor;
    // A link far slower than any compressor: compression pays.
    compressor.setLinkRate(1000);
    // Runs over two spans of SampleEvery chunks, since the compressor keeps state between calls:
    // each chunk must come out compressed, not only the first. The size of the raw chunk is passed
    // to decode() separately, as the receiver learns it from outside the frame.
    for (int i = 0; i < 2 * kvChunkCompressor::SampleEvery; ++i) {
        bool compressed = false;
        const QByteArray sent = compressor.encode(chunk, &compressed);
        QVERIFY2(compressed, qPrintable(QString::number(i)));
        QVERIFY(sent.size() < chunk.size());
        QByteArray back;
        QString error;
        QVERIFY2(kvChunkCompressor::decode(sent, chunk.size(), &back, &error), qPrintable(error));
        QCOMPARE(back, chunk);
    }
    QVERIFY(compressor.level() > 0);
}

void tst_kvChunkCompressor::incompressibleDataGoesRaw()
{
    kvChunkCompressor compressor;
    compressor.setLinkRate(1000);
    // Each chunk has its own seed, so no chunk repeats an earlier one. The flag starts as true,
    // which shows that encode() clears it itself when it hands back the input unchanged.
    for (int i = 0; i < 2 * kvChunkCompressor::SampleEvery + 1; ++i) {
        const QByteArray chunk = randomChunk(kChunk, quint32(i + 1));
        bool compressed = true;
        QCOMPARE(compressor.encode(chunk, &compressed), chunk);
        QVERIFY(!compressed);
    }
}

void tst_kvChunkCompressor::nothingIsCompressedBeforeTheLinkIsMeasured()
{
    // No link rate is set here, which is the only difference from the tests above. Level 0 stands
    // for sending raw.
    kvChunkCompressor compressor;
    const QByteArray chunk = textChunk(kChunk);
    bool compressed = true;
    QCOMPARE(compressor.encode(chunk, &compressed), chunk);
    QVERIFY(!compressed);
    QCOMPARE(compressor.level(), 0);
}

void tst_kvChunkCompressor::levelFollowsTheMeasures_data()
{
    QTest::addColumn<double>("linkRate");
    QTest::addColumn<QVector<double>>("ratios");
    QTest::addColumn<QVector<double>>("speeds");
    QTest::addColumn<int>("level");
    constexpr double MB = 1e6;
    // Levels 1, 3, 6, 9, 12; a speed of 0 is a level not measured yet.
    QTest::newRow("link not measured") << 0.0 << QVector<double>{0.25, 1, 1, 1, 1}
                                       << QVector<double>{500 * MB, 0, 0, 0, 0} << 0;
    QTest::newRow("slow link, text: the fastest level")
        << 12.5 * MB << QVector<double>{0.25, 1, 1, 1, 1} << QVector<double>{500 * MB, 0, 0, 0, 0} << 1;
    QTest::newRow("slow link: a slower level that shrinks more moves more")
        << 12.5 * MB << QVector<double>{0.3, 0.2, 1, 1, 1} << QVector<double>{500 * MB, 200 * MB, 0, 0, 0} << 3;
    QTest::newRow("slow link: a level slower than the link loses")
        << 12.5 * MB << QVector<double>{0.3, 0.2, 0.1, 1, 1} << QVector<double>{500 * MB, 200 * MB, 5 * MB, 0, 0} << 3;
    // Compressing takes the sending thread's time: a compressor only a bit
    // faster than a fast link slows the whole down.
    QTest::newRow("fast link, compressor not fast enough")
        << 100 * MB << QVector<double>{0.25, 1, 1, 1, 1} << QVector<double>{120 * MB, 0, 0, 0, 0} << 0;
    QTest::newRow("fast link, compressor much faster")
        << 100 * MB << QVector<double>{0.25, 1, 1, 1, 1} << QVector<double>{600 * MB, 0, 0, 0, 0} << 1;
    QTest::newRow("link faster than the compressor")
        << 2000 * MB << QVector<double>{0.25, 1, 1, 1, 1} << QVector<double>{500 * MB, 0, 0, 0, 0} << 0;
    QTest::newRow("binary that hardly shrinks")
        << 12.5 * MB << QVector<double>{0.97, 1, 1, 1, 1} << QVector<double>{300 * MB, 0, 0, 0, 0} << 0;
    QTest::newRow("gain within the noise margin")
        << 100 * MB << QVector<double>{0.94, 1, 1, 1, 1} << QVector<double>{104 * MB, 0, 0, 0, 0} << 0;
}

void tst_kvChunkCompressor::levelFollowsTheMeasures()
{
    QFETCH(double, linkRate);
    QFETCH(QVector<double>, ratios);
    QFETCH(QVector<double>, speeds);
    QFETCH(int, level);
    std::array<kvChunkCompressor::Measure, kvChunkCompressor::Levels.size()> measures{};
    // The vectors of a row need one entry for each of the compressor's levels, because at() does
    // not allow an index past the end. Adding a level means extending every row.
    for (size_t i = 0; i < measures.size(); ++i)
        measures[i] = {ratios.at(int(i)), speeds.at(int(i))};
    QCOMPARE(kvChunkCompressor::chooseLevel(measures, linkRate), level);
}

void tst_kvChunkCompressor::whatArrivedOverrulesTheModel_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<double>("raw");
    QTest::addColumn<double>("compressed");
    QTest::addColumn<int>("level");
    QTest::newRow("nothing measured") << 3 << 0.0 << 0.0 << 3;
    QTest::newRow("only raw measured") << 3 << 90.0 << 0.0 << 3;
    QTest::newRow("compressed moved more") << 3 << 12.0 << 44.0 << 3;
    // The receiver, not the link, set the pace: compression only cost.
    QTest::newRow("raw moved more") << 1 << 89.0 << 77.0 << 0;
    // The rates can turn compression off but not on: the compressed rate is higher here, and still
    // a model level of 0 stays 0.
    QTest::newRow("the model says raw") << 0 << 12.0 << 44.0 << 0;
}

void tst_kvChunkCompressor::whatArrivedOverrulesTheModel()
{
    QFETCH(int, model);
    QFETCH(double, raw);
    QFETCH(double, compressed);
    QFETCH(int, level);
    QCOMPARE(kvChunkCompressor::settle(model, raw, compressed), level);
}

void tst_kvChunkCompressor::hostileFramesAreRefused_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<qint64>("rawSize");
    const QByteArray text = textChunk(kChunk);
    // A valid frame of kChunk bytes. Several rows below keep it intact and only name a wrong raw
    // size, others damage the bytes and name the right one.
    const QByteArray good = zstdFrame(text, true);
    // 64 MiB of zeros in a few kilobytes: a bomb for a receiver that
    // believes the frame rather than the size the chunk names.
    const QByteArray zeros(64 * 1024 * 1024, '\0');
    QTest::newRow("bomb that names its size") << zstdFrame(zeros, true) << qint64(kChunk);
    QTest::newRow("bomb that does not name its size") << zstdFrame(zeros, false) << qint64(kChunk);
    QTest::newRow("fewer bytes than the chunk names") << good << qint64(kChunk + 1);
    QTest::newRow("unsized frame with fewer bytes") << zstdFrame(text, false) << qint64(kChunk + 1);
    QTest::newRow("garbage") << randomChunk(4096, 7) << qint64(kChunk);
    QTest::newRow("empty") << QByteArray() << qint64(kChunk);
    QTest::newRow("cut short") << good.left(good.size() / 2) << qint64(kChunk);
    QTest::newRow("bytes after the frame") << good + QByteArray("tail") << qint64(kChunk);
    // The sizes add up here, since both frames together decode to 2 * kChunk bytes. It is still
    // refused: a chunk is exactly one frame.
    QTest::newRow("two frames") << good + good << qint64(2 * kChunk);
    QTest::newRow("no size") << good << qint64(0);
    QTest::newRow("negative size") << good << qint64(-1);
}

void tst_kvChunkCompressor::hostileFramesAreRefused()
{
    QFETCH(QByteArray, frame);
    QFETCH(qint64, rawSize);
    // A failed decode must leave the output as it was, so the array starts with a text that the
    // last check looks for.
    QByteArray raw("untouched");
    QString error;
    QVERIFY(!kvChunkCompressor::decode(frame, rawSize, &raw, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(raw, QByteArray("untouched"));
}

QTEST_GUILESS_MAIN(tst_kvChunkCompressor)
#include "tst_kvChunkCompressor.moc"
