#include "kvSceneSender.h"

#include "kvSceneCache.h"
#include "kvSessionMessage.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>

Q_DECLARE_LOGGING_CATEGORY(lcSessionClient)

namespace {
// The link's rate is measured over at least this long and this much.
constexpr qint64 kRateIntervalMs = 200;
constexpr qint64 kRateBytes = 1024 * 1024;
} // namespace

kvSceneSender::Outgoing::~Outgoing()
{
    cancel = true;
    if (hasher.joinable())
        hasher.join();
}

kvSceneSender::kvSceneSender(SendFunction send, QueueFunction queued, QObject* parent)
    : QObject(parent)
    , m_send(std::move(send))
    , m_queued(std::move(queued))
{
    connect(&m_inactivity, &QTimer::timeout, this, &kvSceneSender::checkInactivity);
}

void kvSceneSender::setInactivityTimeout(int milliseconds)
{
    m_inactivityMs = qMax(1, milliseconds);
}

void kvSceneSender::checkInactivity()
{
    if (!m_out) {
        m_inactivity.stop();
        return;
    }
    // Waiting for acknowledgements (or the start) that do not come: the
    // server drops such receivers itself, so a silence this long means the
    // server is stuck.
    const bool waiting = m_out->acked < m_out->sent || m_out->waitingForStart;
    if (!m_out->hashing && waiting && m_out->lastAck.elapsed() > m_inactivityMs) {
        kvSessionMessage abort;
        abort.type = kvSessionMessage::Type::SceneAbort;
        abort.transferId = m_out->id;
        m_send(abort);
        fail(tr("The others stopped receiving the scene."));
    }
}

kvSceneSender::~kvSceneSender() = default;

void kvSceneSender::start(const QString& filePath, const QByteArray& knownSha)
{
    if (m_out) {
        emit failed(tr("A scene is being sent already."));
        return;
    }
    auto out = std::make_unique<Outgoing>();
    out->file.setFileName(filePath);
    if (filePath.isEmpty() || !out->file.open(QIODevice::ReadOnly)) {
        emit failed(tr("The current scene cannot be read: %1")
                        .arg(filePath.isEmpty() ? tr("no scene is loaded") : out->file.errorString()));
        return;
    }
    out->id = m_nextId++;
    out->size = out->file.size();
    out->lastAck.start();
    out->name = kvSessionProtocol::limitedText(QFileInfo(filePath).fileName());
    m_out = std::move(out);
    m_wireBytes = 0;
    m_inactivity.start(qMax(10, m_inactivityMs / 4));
    if (!(m_features & kvSessionProtocol::FeatureSceneAnswers)) {
        offer();
        return;
    }
    if (knownSha.size() == kvSessionProtocol::Sha256Size) {
        m_out->offeredSha = knownSha;
        offer();
        return;
    }
    // The hash comes first: a large file is read on a thread of its own,
    // and a copy for the cache is written on the way.
    m_out->hashing = true;
    const quint32 id = m_out->id;
    const QString folder = m_cache ? m_cache->folder() : QString();
    QPointer<kvSceneSender> self(this);
    std::atomic<bool>* cancel = &m_out->cancel;
    m_out->hasher = std::thread([self, id, filePath, folder, cancel] {
        QByteArray sha;
        QString copy;
        const bool ok = kvSceneCache::hashAndCopy(filePath, folder, &sha, &copy, cancel);
        // The sender waits for this thread before it forgets the transfer,
        // so `self` outlives the call; the answer runs on its own thread.
        QMetaObject::invokeMethod(
            self.data(),
            [self, id, ok, sha, copy] {
                if (self)
                    self->hashed(id, ok, sha, copy);
                else if (!copy.isEmpty())
                    QFile::remove(copy);
            },
            Qt::QueuedConnection);
    });
}

void kvSceneSender::hashed(quint32 id, bool ok, const QByteArray& sha, const QString& copy)
{
    if (!m_out || m_out->id != id) {
        if (!copy.isEmpty())
            QFile::remove(copy);
        return;
    }
    m_out->hashing = false;
    if (m_out->hasher.joinable())
        m_out->hasher.join();
    if (!ok) {
        fail(tr("Reading the scene failed: %1").arg(m_out->file.errorString()));
        return;
    }
    if (m_cache)
        m_cache->adopt(sha, copy);
    m_out->offeredSha = sha;
    m_out->lastAck.restart();
    offer();
}

void kvSceneSender::offer()
{
    Outgoing& out = *m_out;
    kvSessionMessage offer;
    offer.type = kvSessionMessage::Type::SceneOffer;
    offer.transferId = out.id;
    offer.fileName = out.name;
    offer.size = out.size;
    offer.sha256 = out.offeredSha;
    out.waitingForStart = !out.offeredSha.isEmpty();
    m_send(offer);
    qCInfo(lcSessionClient) << "sending a scene of" << offer.size << "bytes";
    pump();
}

void kvSceneSender::pump()
{
    if (!m_out || m_out->hashing || m_out->waitingForStart)
        return;
    Outgoing& out = *m_out;
    // Compressed, the window is of bytes on the wire (within bounds of
    // chunks and of the file's bytes that the server applies too).
    auto windowOpen = [&out] {
        if (!out.compress)
            return out.sent - out.acked < Window;
        return out.wireInFlight < Window && int(out.inFlight.size()) < CompressedWindowChunks
            && out.sent - out.acked + kvSessionProtocol::SceneChunkSize <= CompressedWindowFile;
    };
    while (out.sent < out.size && windowOpen() && m_queued() < QueueLimit) {
        const QByteArray data = out.file.read(qMin<qint64>(kvSessionProtocol::SceneChunkSize, out.size - out.sent));
        if (data.isEmpty()) {
            kvSessionMessage abort;
            abort.type = kvSessionMessage::Type::SceneAbort;
            abort.transferId = out.id;
            m_send(abort);
            fail(tr("Reading the scene failed: %1").arg(out.file.errorString()));
            return;
        }
        if (out.offeredSha.isEmpty())
            out.sha.addData(data);
        kvSessionMessage chunk;
        chunk.type = kvSessionMessage::Type::SceneChunk;
        chunk.transferId = out.id;
        chunk.offset = out.sent;
        bool compressed = false;
        chunk.data = out.compress ? out.compressor.encode(data, &compressed) : data;
        chunk.rawSize = compressed ? data.size() : 0;
        m_send(chunk);
        out.sent += data.size();
        out.inFlight.push_back({out.sent, chunk.data.size(), compressed});
        out.wireInFlight += chunk.data.size();
        m_wireBytes += chunk.data.size();
    }
    if (out.sent == out.size && !out.doneSent) {
        kvSessionMessage done;
        done.type = kvSessionMessage::Type::SceneDone;
        done.transferId = out.id;
        done.sha256 = out.offeredSha.isEmpty() ? out.sha.result() : out.offeredSha;
        m_send(done);
        out.doneSent = true;
    }
    // Everyone has every byte, and the done has left this host (a sender that
    // quits right after must not take it with it): the scene is sent.
    if (out.doneSent && out.acked >= out.size && m_queued() == 0) {
        const QString name = out.name;
        const int hadIt = out.hadIt;
        m_lastSha = out.offeredSha;
        m_out.reset();
        m_inactivity.stop();
        emit sent(name, hadIt);
    }
}

void kvSceneSender::noteAcked(qint64 acked)
{
    // What the link carried: the wire bytes of the chunks now acknowledged,
    // over a stretch long enough to mean something. The best rate seen is
    // the link's: while compression is the slower part, the link idles.
    Outgoing& out = *m_out;
    while (!out.inFlight.empty() && out.inFlight.front().end <= acked) {
        out.rateBytes += out.inFlight.front().wire;
        out.wireInFlight -= out.inFlight.front().wire;
        out.rateCompressed += out.inFlight.front().compressed ? 1 : 0;
        ++out.rateChunks;
        out.inFlight.pop_front();
    }
    if (!out.rateClock.isValid()) {
        out.rateClock.start();
        out.rateBytes = 0;
        out.rateFrom = acked;
        out.rateCompressed = out.rateChunks = 0;
        return;
    }
    const qint64 elapsed = out.rateClock.elapsed();
    if (elapsed >= kRateIntervalMs && out.rateBytes >= kRateBytes) {
        out.bestRate = qMax(out.bestRate, double(out.rateBytes) * 1000.0 / double(elapsed));
        out.compressor.setLinkRate(out.bestRate);
        // What arrived of the file, for a stretch sent (nearly) all one way.
        const double delivered = double(acked - out.rateFrom) * 1000.0 / double(elapsed);
        if (out.rateCompressed * 5 >= out.rateChunks * 4)
            out.compressor.noteDelivered(delivered, true);
        else if (out.rateCompressed * 5 <= out.rateChunks)
            out.compressor.noteDelivered(delivered, false);
        out.rateClock.restart();
        out.rateBytes = 0;
        out.rateFrom = acked;
        out.rateCompressed = out.rateChunks = 0;
    }
}

void kvSceneSender::handle(const kvSessionMessage& message)
{
    if (!m_out || message.transferId != m_out->id)
        return;
    if (message.type == kvSessionMessage::Type::SceneStart) {
        if (!m_out->waitingForStart)
            return;
        Outgoing& out = *m_out;
        out.waitingForStart = false;
        // Never before the beginning, never past the end.
        const qint64 from = qBound<qint64>(0, message.offset, out.size);
        if (!out.file.seek(from)) {
            fail(tr("Reading the scene failed: %1").arg(out.file.errorString()));
            return;
        }
        out.sent = out.acked = from;
        out.compress = message.compressed && (m_features & kvSessionProtocol::FeatureSceneZstd);
        out.hadIt = int(message.count);
        out.lastAck.restart();
        if (from > 0 && from < out.size)
            qCInfo(lcSessionClient) << "the scene goes on from byte" << from;
        pump();
    } else if (message.type == kvSessionMessage::Type::SceneAck) {
        // Never believe more than was sent.
        const qint64 before = m_out->acked;
        m_out->acked = qMax(m_out->acked, qMin(message.offset, m_out->sent));
        if (m_out->acked > before) {
            m_out->lastAck.restart();
            noteAcked(m_out->acked);
            emit progress(m_out->name, m_out->acked, m_out->size);
        }
        pump();
    } else if (message.type == kvSessionMessage::Type::SceneDeclined) {
        emit declined(m_out->name, message.userId, message.reason);
    } else if (message.type == kvSessionMessage::Type::SceneAbort) {
        fail(message.reason.isEmpty() ? tr("The scene transfer was stopped.") : message.reason);
    }
}

void kvSceneSender::reset()
{
    m_out.reset();
    m_inactivity.stop();
}

void kvSceneSender::fail(const QString& message)
{
    m_out.reset();
    m_inactivity.stop();
    emit failed(message);
}
