#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <array>

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

// Compresses the chunks of one scene transfer with zstd, each chunk on its
// own (a receiver decodes every chunk alone, with memory bounded by the
// chunk size). It pays only where the link is slower than the compressor and
// the data shrinks: every few chunks a sample measures the ratio and the
// speed of the current level, and of a neighbouring one now and then; the
// level that moves the most scene bytes a second over the link as last
// measured wins (compressing and sending take turns on one thread), and no
// compression when sending raw moves more. Data that does not shrink goes raw
// until the next sample.
class kvChunkCompressor
{
public:
    kvChunkCompressor();
    ~kvChunkCompressor();
    kvChunkCompressor(const kvChunkCompressor&) = delete;
    kvChunkCompressor& operator=(const kvChunkCompressor&) = delete;

    // What to send for `raw`: a zstd frame when *compressed is set, else
    // `raw` itself.
    QByteArray encode(const QByteArray& raw, bool* compressed);
    // The bytes a second the connection carried lately (on the wire); 0:
    // not known yet.
    void setLinkRate(double wireBytesPerSecond);
    // The bytes of the scene a second that lately reached the receivers,
    // sent compressed or raw: what really decides, where the model of
    // chooseLevel() misses a bottleneck elsewhere (a receiver that writes
    // slower than loopback carries).
    void noteDelivered(double bytesPerSecond, bool compressed);
    // The level in use, 0: none.
    int level() const { return m_level; }

    // The levels tried, fastest first.
    static constexpr std::array<int, 5> Levels = {1, 3, 6, 9, 12};
    // One chunk in this many is a sample.
    static constexpr int SampleEvery = 8;
    // Compressed data must be at most this share of the raw data to be sent.
    static constexpr double MaxRatio = 0.95;

    // What was measured of one level.
    struct Measure
    {
        double ratio = 1;       // compressed / raw bytes
        double bytesPerSec = 0; // raw bytes compressed a second; 0: not measured
    };
    // The level with the most scene bytes a second over a link of
    // `linkRate` wire bytes a second, or 0 when raw moves more (or the link
    // is not known yet). `measures` follows Levels.
    static int chooseLevel(const std::array<Measure, Levels.size()>& measures, double linkRate);
    // The level chooseLevel() gave, unless what was delivered says that raw
    // moved more (0: not measured yet).
    static int settle(int level, double rawDelivered, double compressedDelivered);

    // Decodes one zstd frame of exactly `rawSize` bytes; anything else (not
    // zstd, another size, more than one frame, trailing bytes) is an error.
    // Never allocates more than `rawSize`.
    static bool decode(const QByteArray& frame, qint64 rawSize, QByteArray* raw, QString* error);

private:
    static int indexOf(int level);
    bool compressAt(int level, const QByteArray& raw, QByteArray* out, double* seconds);

    ZSTD_CCtx_s* m_cctx = nullptr;
    std::array<Measure, Levels.size()> m_measures{};
    double m_linkRate = 0;
    int m_level = Levels[0];
    bool m_shrinks = true;       // the last sample shrank
    bool m_choseForLink = false; // the level was chosen for a measured link
    double m_rawDelivered = 0;
    double m_compressedDelivered = 0;
    quint64 m_chunks = 0;
    quint64 m_samples = 0;
};
