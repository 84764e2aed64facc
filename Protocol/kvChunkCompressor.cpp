#include "kvChunkCompressor.h"

#include <zstd.h>

#include <QElapsedTimer>

#include <limits>
#include <memory>

constexpr std::array<int, 5> kvChunkCompressor::Levels;

namespace {
// New measures weigh this much against what was known.
constexpr double kWeight = 0.5;
// A level must move this much more than raw (or than a faster level) to win,
// so that noise in the measures does not flip the choice back and forth.
constexpr double kMargin = 1.1;

struct DctxFree
{
    void operator()(ZSTD_DCtx* dctx) const { ZSTD_freeDCtx(dctx); }
};
} // namespace

kvChunkCompressor::kvChunkCompressor()
    : m_cctx(ZSTD_createCCtx())
{
}

kvChunkCompressor::~kvChunkCompressor()
{
    ZSTD_freeCCtx(m_cctx);
}

void kvChunkCompressor::setLinkRate(double wireBytesPerSecond)
{
    m_linkRate = qMax(0.0, wireBytesPerSecond);
}

void kvChunkCompressor::noteDelivered(double bytesPerSecond, bool compressed)
{
    double& delivered = compressed ? m_compressedDelivered : m_rawDelivered;
    delivered = delivered == 0 ? bytesPerSecond : delivered * (1 - kWeight) + bytesPerSecond * kWeight;
}

int kvChunkCompressor::settle(int level, double rawDelivered, double compressedDelivered)
{
    if (level > 0 && rawDelivered > 0 && compressedDelivered > 0 && compressedDelivered < rawDelivered)
        return 0;
    return level;
}

int kvChunkCompressor::indexOf(int level)
{
    for (size_t i = 0; i < Levels.size(); ++i)
        if (Levels[i] == level)
            return int(i);
    return -1;
}

bool kvChunkCompressor::compressAt(int level, const QByteArray& raw, QByteArray* out, double* seconds)
{
    if (!m_cctx)
        return false;
    out->resize(int(ZSTD_compressBound(size_t(raw.size()))));
    QElapsedTimer clock;
    clock.start();
    const size_t written =
        ZSTD_compressCCtx(m_cctx, out->data(), size_t(out->size()), raw.constData(), size_t(raw.size()), level);
    *seconds = qMax<double>(1e-7, double(clock.nsecsElapsed()) / 1e9);
    if (ZSTD_isError(written))
        return false;
    out->resize(int(written));
    Measure& measure = m_measures[size_t(indexOf(level))];
    const double ratio = raw.isEmpty() ? 1 : double(written) / double(raw.size());
    const double speed = double(raw.size()) / *seconds;
    const bool first = measure.bytesPerSec == 0;
    measure.ratio = first ? ratio : measure.ratio * (1 - kWeight) + ratio * kWeight;
    measure.bytesPerSec = first ? speed : measure.bytesPerSec * (1 - kWeight) + speed * kWeight;
    return true;
}

QByteArray kvChunkCompressor::encode(const QByteArray& raw, bool* compressed)
{
    *compressed = false;
    // While raw because the link is faster, samples only look now and then
    // whether that changed: each costs a compression that is thrown away.
    const bool off = m_level == 0 && m_shrinks && m_choseForLink;
    const bool sample = m_chunks++ % (off ? 8 * SampleEvery : SampleEvery) == 0;
    if (raw.isEmpty() || (!sample && (!m_shrinks || m_level == 0)))
        return raw;
    QByteArray out;
    double seconds = 0;
    if (sample) {
        // Raw chunks carry no measure of their own: the sample measures the
        // level that would be used, and every other sample a neighbour.
        const int current = m_level == 0 ? Levels[0] : m_level;
        if (!compressAt(current, raw, &out, &seconds))
            return raw;
        const int index = indexOf(current);
        const quint64 turn = m_samples++ % 4;
        const int probe = off ? -1 : (turn == 1 ? index + 1 : (turn == 3 ? index - 1 : -1));
        if (probe >= 0 && probe < int(Levels.size())) {
            QByteArray other;
            double otherSeconds = 0;
            compressAt(Levels[size_t(probe)], raw, &other, &otherSeconds);
        }
        m_shrinks = m_measures[size_t(index)].ratio <= MaxRatio;
        m_level = settle(chooseLevel(m_measures, m_linkRate), m_rawDelivered, m_compressedDelivered);
        m_choseForLink = m_linkRate > 0;
        if (m_level == 0 || !m_shrinks || out.size() > MaxRatio * raw.size())
            return raw;
        // The chunk was compressed at the level used before this choice.
        *compressed = true;
        return out;
    }
    if (!compressAt(m_level, raw, &out, &seconds) || out.size() > MaxRatio * raw.size())
        return raw;
    *compressed = true;
    return out;
}

int kvChunkCompressor::chooseLevel(const std::array<Measure, Levels.size()>& measures, double linkRate)
{
    // Until the link is measured (raw), nothing says that compression pays.
    if (linkRate <= 0)
        return 0;
    // Compressing and sending take turns on one thread: a byte of the scene
    // costs 1/speed to compress and ratio/link to send, where raw costs
    // 1/link. Counted that way, a fast link (loopback) that the sending
    // thread itself paces gets no compression that would slow it down.
    double best = linkRate * kMargin;
    int chosen = 0;
    for (size_t i = 0; i < Levels.size(); ++i) {
        const Measure& m = measures[i];
        if (m.bytesPerSec <= 0 || m.ratio > MaxRatio)
            continue;
        const double rate = 1.0 / (1.0 / m.bytesPerSec + m.ratio / linkRate);
        if (rate > best) {
            best = rate * kMargin;
            chosen = Levels[i];
        }
    }
    return chosen;
}

bool kvChunkCompressor::decode(const QByteArray& frame, qint64 rawSize, QByteArray* raw, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (rawSize <= 0 || rawSize > std::numeric_limits<int>::max())
        return fail(QStringLiteral("a compressed chunk must name a size of at least one byte"));
    const size_t frameSize = ZSTD_findFrameCompressedSize(frame.constData(), size_t(frame.size()));
    if (ZSTD_isError(frameSize))
        return fail(QStringLiteral("not a zstd frame: %1").arg(QLatin1String(ZSTD_getErrorName(frameSize))));
    if (frameSize != size_t(frame.size()))
        return fail(QStringLiteral("bytes after the zstd frame"));
    const unsigned long long declared = ZSTD_getFrameContentSize(frame.constData(), size_t(frame.size()));
    if (declared == ZSTD_CONTENTSIZE_ERROR)
        return fail(QStringLiteral("not a zstd frame"));
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != static_cast<unsigned long long>(rawSize))
        return fail(QStringLiteral("the zstd frame holds %1 bytes, not %2").arg(declared).arg(rawSize));
    std::unique_ptr<ZSTD_DCtx, DctxFree> dctx(ZSTD_createDCtx());
    if (!dctx)
        return fail(QStringLiteral("out of memory"));
    // A frame that claims a huge window is refused rather than allocated.
    ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, 23);
    QByteArray out(int(rawSize), Qt::Uninitialized);
    // The output has room for exactly the size named: a frame that would
    // grow beyond it fails instead of allocating.
    const size_t written =
        ZSTD_decompressDCtx(dctx.get(), out.data(), size_t(out.size()), frame.constData(), size_t(frame.size()));
    if (ZSTD_isError(written))
        return fail(
            QStringLiteral("the zstd frame does not decode: %1").arg(QLatin1String(ZSTD_getErrorName(written))));
    if (written != size_t(rawSize))
        return fail(QStringLiteral("the zstd frame holds %1 bytes, not %2").arg(written).arg(rawSize));
    *raw = out;
    return true;
}
