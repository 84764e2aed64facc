/*
 * Takes offered scenes in, chunk by chunk, and hands over a file only after its size and hash are
 * checked. An offer is refused, answered from a copy held here, continued from a cached part, or
 * received into a temporary file; the last two leave an entry in m_incoming that write() and
 * finish() look up by sender and transfer. Chunks must follow each other without gaps, and each is
 * acknowledged with the total so far. A timer gives up transfers that fall silent. Finished scenes
 * get a folder of their own and then count towards the quota.
 */
#include "kvSceneReceiver.h"

#include "kvChunkCompressor.h"
#include "kvSceneCache.h"
#include "kvSessionMessage.h"
#include "kvSha256Worker.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>

Q_DECLARE_LOGGING_CATEGORY(lcSessionClient)

struct kvSceneReceiver::Incoming
{
    // A temporary file, or the part in the cache (then `sha` is the offer's).
    std::unique_ptr<QFile> file;
    // Empty for a temporary file. finish() tells the two kinds of transfer apart by this.
    QByteArray sha;
    // A part: the bytes it held at the offer; until the first chunk says
    // from where the transfer goes on, none of them is counted.
    qint64 holds = 0;
    // Set for parts alone; write() clears it once the file and the hash stand at the first chunk's
    // offset.
    bool awaitingFirst = false;
    // Already passed through safeFileName(), so it can be joined to a folder path.
    QString name;
    qint64 size = 0;
    // Counts from the start of the scene, including bytes taken over from a part, and is the
    // offset the next chunk must have.
    qint64 received = 0;
    kvSha256Worker hash;
    // Restarted by each chunk written, not by one that is refused.
    QElapsedTimer lastHeard;
    kvSessionMessage offer; // for the abort when it is given up
};

namespace {
// Transfer numbers need only be unique for one sender: sender 2 with transfer 5 gives 2 * 2^32 +
// 5, apart from sender 3 with transfer 5.
quint64 incomingKey(const kvSessionMessage& message)
{
    return (quint64(message.from) << 32) | message.transferId;
}
} // namespace

namespace {
// Takes in subfolders and hidden files, since applyQuota() removes the folder with all it holds.
qint64 folderSize(const QString& path)
{
    qint64 size = 0;
    QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        size += it.fileInfo().size();
    }
    return size;
}
} // namespace

// The timer is connected but not started; the first accepted transfer starts it.
kvSceneReceiver::kvSceneReceiver(SendFunction send, QObject* parent)
    : QObject(parent)
    , m_send(std::move(send))
    , m_freeSpace([](const QString& folder) { return QStorageInfo(folder).bytesAvailable(); })
{
    connect(&m_inactivity, &QTimer::timeout, this, &kvSceneReceiver::checkInactivity);
}

void kvSceneReceiver::setFreeSpaceProbe(FreeSpaceFunction probe)
{
    // An empty function is ignored, so m_freeSpace can be called without a check.
    if (probe)
        m_freeSpace = std::move(probe);
}

// Takes effect when the next scene is stored. Even with 0, applyQuota() keeps the newest scene and
// the one in use.
void kvSceneReceiver::setQuota(qint64 bytes)
{
    m_quota = qMax<qint64>(0, bytes);
}

// holdsInUse() compares offers with this file, and applyQuota() spares its folder. An empty path
// means no scene is open.
void kvSceneReceiver::setSceneInUse(const QString& path)
{
    m_inUse = path;
}

// Read at each check, so running transfers are measured by the new limit too; the interval of a
// running timer stays as it was.
void kvSceneReceiver::setInactivityTimeout(int milliseconds)
{
    m_inactivityMs = qMax(1, milliseconds);
}

void kvSceneReceiver::checkInactivity()
{
    // Keys are gathered first because refuse() removes entries, which must not happen while the
    // map is being walked.
    QList<quint64> stale;
    for (auto it = m_incoming.constBegin(); it != m_incoming.constEnd(); ++it)
        if ((*it)->lastHeard.elapsed() > m_inactivityMs)
            stale.append(it.key());
    for (quint64 key : qAsConst(stale)) {
        // A copy, not a reference: refuse() removes the entry that owns this message and reads the
        // message afterwards.
        const kvSessionMessage offer = m_incoming.value(key)->offer;
        refuse(offer, tr("A scene stopped arriving and was discarded."));
    }
    if (m_incoming.isEmpty())
        m_inactivity.stop();
}

kvSceneReceiver::~kvSceneReceiver() = default;

void kvSceneReceiver::setDownloadDirectory(const QString& path)
{
    m_downloadPath = path;
}

// A negative limit becomes 0, which lets through empty scenes alone.
void kvSceneReceiver::setMaxSceneSize(qint64 bytes)
{
    m_maxSceneSize = qMax<qint64>(0, bytes);
}

// Drops the transfers without telling their senders. Temporary files go with their entries; parts
// stay in the cache, so a later offer of the same scene can go on from them.
void kvSceneReceiver::reset()
{
    m_incoming.clear();
    m_inactivity.stop();
}

// Makes a plain file name of what the sender offered, so that it cannot lead out of the folder it
// is stored in. "C:\scenes\.a:b.kv" becomes ".a:b.kv", then ".a_b.kv", then "a_b.kv". A name with
// nothing left, such as "..", becomes "scene".
QString kvSceneReceiver::safeFileName(const QString& offered)
{
    QString name = offered;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.section(QLatin1Char('/'), -1);
    QString clean;
    for (const QChar c : qAsConst(name)) {
        const bool ok = c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('_')
            || c == QLatin1Char(' ') || c == QLatin1Char('(') || c == QLatin1Char(')');
        clean += ok ? c : QLatin1Char('_');
    }
    // After this the name can be neither "." nor ".." nor a hidden file.
    while (clean.startsWith(QLatin1Char('.')) || clean.startsWith(QLatin1Char(' ')))
        clean.remove(0, 1);
    // Trimmed after the cut, which may have left a space at the end.
    clean = clean.left(120).trimmed();
    return clean.isEmpty() ? QStringLiteral("scene") : clean;
}

QString kvSceneReceiver::downloadDirectory()
{
    if (!m_downloadPath.isEmpty())
        return m_downloadPath;
    // Made at first need and kept for later scenes. QTemporaryDir removes its folder when
    // destroyed, so scenes stored there last no longer than this receiver.
    if (!m_downloadDir) {
        m_downloadDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kalvo-scenes-XXXXXX"));
        if (!m_downloadDir->isValid())
            return QString();
    }
    return m_downloadDir->path();
}

// Ends a transfer from this side, also one that has no entry yet. The entry goes before the abort
// is sent and failed() is emitted, so later chunks of the transfer find nothing and are ignored. A
// part stays in the cache.
void kvSceneReceiver::refuse(const kvSessionMessage& message, const QString& why)
{
    m_incoming.remove(incomingKey(message));
    kvSessionMessage abort;
    abort.type = kvSessionMessage::Type::SceneAbort;
    abort.transferId = message.transferId;
    abort.from = message.from;
    // The sender is told why (the server hands the reason on).
    abort.reason = why;
    m_send(abort);
    qCWarning(lcSessionClient) << "scene transfer refused:" << why;
    emit failed(why);
}

// `received` is the total, not the length of the last chunk: after three chunks of 1 MiB from the
// beginning it is 3145728.
void kvSceneReceiver::acknowledge(const kvSessionMessage& message, qint64 received)
{
    kvSessionMessage ack;
    ack.type = kvSessionMessage::Type::SceneAck;
    ack.transferId = message.transferId;
    ack.from = message.from;
    ack.offset = received;
    m_send(ack);
}

void kvSceneReceiver::handle(const kvSessionMessage& message)
{
    using Type = kvSessionMessage::Type;
    switch (message.type) {
    case Type::SceneOffer:
        accept(message);
        return;
    case Type::SceneChunk:
        write(message);
        return;
    case Type::SceneDone:
        finish(message);
        return;
    case Type::SceneAbort:
        // Given up by the other side: a temporary file vanishes with the entry, a part is kept for
        // the next offer. Nothing is sent back and failed() is not emitted.
        m_incoming.remove(incomingKey(message));
        return;
    default:
        return;
    }
}

// The checks run from cheap to costly: the size limit comes before any file is hashed. Each way
// out either sends an answer or an abort, or leaves an entry that waits for chunks.
void kvSceneReceiver::accept(const kvSessionMessage& message)
{
    if (message.size > m_maxSceneSize) {
        refuse(message, tr("A scene of %1 bytes is larger than allowed.").arg(message.size));
        return;
    }
    // Without the agreed feature or a hash of full length, the scene is received from the
    // beginning and no SceneHave is sent.
    const bool answers =
        (m_features & kvSessionProtocol::FeatureSceneAnswers) && message.sha256.size() == kvSessionProtocol::Sha256Size;
    // True means the offer is dealt with, which includes a refusal. On false nothing was sent, and
    // the plain way below takes over.
    if (answers && answer(message))
        return;
    const QString folder = downloadDirectory();
    if (folder.isEmpty()) {
        refuse(message, tr("No folder to store a received scene."));
        return;
    }
    // Declined at once rather than failing when the disk is full.
    const qint64 free = m_freeSpace(folder);
    // QStorageInfo gives -1 when it cannot tell; the check is then left out and a full disk shows
    // when writing.
    if (free >= 0 && message.size > free) {
        refuse(message,
               tr("A scene of %1 bytes does not fit the free disk space (%2 bytes).").arg(message.size).arg(free));
        return;
    }
    auto incoming = std::make_shared<Incoming>();
    incoming->name = safeFileName(message.fileName);
    incoming->size = message.size;
    incoming->file = std::make_unique<QTemporaryFile>(folder + QStringLiteral("/incoming-XXXXXX"));
    if (!incoming->file->open(QIODevice::ReadWrite)) {
        refuse(message, tr("Cannot write a received scene: %1").arg(incoming->file->errorString()));
        return;
    }
    incoming->offer = message;
    incoming->lastHeard.start();
    m_incoming.insert(incomingKey(message), incoming);
    // Four checks per limit: with 20000 ms the timer fires every 5000 ms, so a silent transfer is
    // noticed at most about a quarter late. The floor of 10 ms keeps a tiny limit from making the
    // timer spin.
    if (!m_inactivity.isActive())
        m_inactivity.start(qMax(10, m_inactivityMs / 4));
    if (answers) {
        // Nothing held here: from the beginning.
        kvSessionMessage have;
        have.type = kvSessionMessage::Type::SceneHave;
        have.transferId = message.transferId;
        have.from = message.from;
        have.offset = 0;
        m_send(have);
    }
    // An empty scene has no bytes for write() to acknowledge.
    if (incoming->size == 0)
        acknowledge(message, 0);
}

// The size is compared first, so a file of another length is never read. The hash is kept with
// path, size and modification time as its key; when one of them changes, the file is hashed again.
bool kvSceneReceiver::holdsInUse(const QByteArray& sha, qint64 size)
{
    if (m_inUse.isEmpty())
        return false;
    const QFileInfo info(m_inUse);
    if (!info.isFile() || info.size() != size)
        return false;
    // Hashed once for each state of the file.
    const QString key = info.absoluteFilePath() + QLatin1Char('|') + QString::number(info.size()) + QLatin1Char('|')
        + QString::number(info.lastModified().toMSecsSinceEpoch());
    if (key != m_inUseKey) {
        m_inUseSha = kvSceneCache::hashFile(m_inUse);
        m_inUseKey = key;
    }
    // hashFile() gives an empty hash for a file it cannot read, which must not count as a match.
    return !m_inUseSha.isEmpty() && m_inUseSha == sha;
}

// The counter runs on from call to call. mkdir() fails for a name that exists, so a folder left
// from earlier or made by another service only costs one more attempt. Empty after 1000 failures.
QString kvSceneReceiver::newSceneFolder(const QString& base)
{
    // A folder of its own keeps the offered name and never replaces an
    // earlier scene, also when several services share the folder.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString candidate = base + QStringLiteral("/scene-%1").arg(++m_transferDirs);
        if (QDir().mkdir(candidate))
            return candidate;
    }
    return QString();
}

// Tries what spares the most traffic first: the cache, then the open scene, then a part. The open
// scene is hashed only when the cache has no copy.
bool kvSceneReceiver::answer(const kvSessionMessage& message)
{
    kvSessionMessage have;
    have.type = kvSessionMessage::Type::SceneHave;
    have.transferId = message.transferId;
    have.from = message.from;
    const QString name = safeFileName(message.fileName);

    // The whole scene here already: loaded from this host's own copy.
    const QString cached = message.size > 0 && m_cache ? m_cache->find(message.sha256) : QString();
    if (!cached.isEmpty() || (message.size > 0 && holdsInUse(message.sha256, message.size)))
        return answerHeld(message, have, name, cached);
    if (!m_cache)
        return false;
    return answerWithPart(message, have, name);
}

// An offset equal to the full size tells the sender that nothing is missing. No entry is made, so
// whatever still arrives for this transfer is ignored. `have` is sent only once the file is in
// place, so a failed copy can still fall back to a normal transfer.
bool kvSceneReceiver::answerHeld(const kvSessionMessage& message, kvSessionMessage have, const QString& name,
                                 const QString& cached)
{
    QString path = m_inUse;
    if (!cached.isEmpty()) {
        const QString base = downloadDirectory();
        const QString folder = base.isEmpty() ? QString() : newSceneFolder(base);
        path = folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name;
        if (path.isEmpty() || !kvSceneCache::placeCopy(cached, path)) {
            if (!folder.isEmpty())
                QDir(folder).removeRecursively();
            return false; // received as if nothing were held
        }
        // Appended before the quota runs: the newest entry is the one that is spared.
        m_stored.append(path);
        applyQuota();
    }
    have.offset = message.size;
    m_send(have);
    qCInfo(lcSessionClient) << "an offered scene of" << message.size << "bytes is here already";
    // The very scene the host has open is loaded already: nothing to do.
    if (!cached.isEmpty())
        emit received(path, message.from, true);
    return true;
}

// A part of it from an interrupted transfer, in the private cache: the
// transfer goes on from there. Only the part's folder needs the room.
bool kvSceneReceiver::answerWithPart(const kvSessionMessage& message, kvSessionMessage have, const QString& name)
{
    const qint64 free = m_freeSpace(m_cache->folder());
    qint64 holds = m_cache->partSize(message.sha256);
    // Longer than the scene, so it cannot be a beginning of it.
    if (holds > message.size) {
        m_cache->removePart(message.sha256);
        holds = 0;
    }
    // Only the missing bytes need room: with 100 offered, 60 held and 50 free, 40 are needed and
    // the transfer goes on.
    if (free >= 0 && message.size - holds > free) {
        refuse(
            message,
            tr("A scene of %1 bytes does not fit the free disk space (%2 bytes).").arg(message.size - holds).arg(free));
        return true;
    }
    const QString partPath = m_cache->partPath(message.sha256);
    if (partPath.isEmpty())
        return false;
    auto incoming = std::make_shared<Incoming>();
    incoming->file = std::make_unique<QFile>(partPath);
    if (!incoming->file->open(QIODevice::ReadWrite))
        return false;
    incoming->sha = message.sha256;
    incoming->holds = holds;
    incoming->awaitingFirst = true;
    incoming->name = name;
    incoming->size = message.size;
    incoming->offer = message;
    incoming->lastHeard.start();
    m_incoming.insert(incomingKey(message), incoming);
    if (!m_inactivity.isActive())
        m_inactivity.start(qMax(10, m_inactivityMs / 4));
    // An offer to go on from here, not a promise: the first chunk may start earlier, and write()
    // follows it.
    have.offset = holds;
    m_send(have);
    if (holds > 0)
        qCInfo(lcSessionClient) << "holding" << holds << "bytes of an offered scene already";
    if (incoming->size == 0)
        acknowledge(message, 0);
    return true;
}

// Every check comes before the file, the hash and the count are moved on by the chunk's bytes, so
// these three stay in step. Chunks for an unknown transfer are dropped silently, as they may still
// be under way after a refusal.
void kvSceneReceiver::write(const kvSessionMessage& message)
{
    const auto it = m_incoming.constFind(incomingKey(message));
    if (it == m_incoming.constEnd())
        return;
    Incoming& in = **it;
    if (in.awaitingFirst) {
        // The transfer goes on from the first chunk's offset: what the part
        // holds before it counts towards the hash, what it holds after is
        // written over.
        if (message.offset > in.holds) {
            refuse(message, tr("A received scene arrived out of order and was discarded."));
            return;
        }
        in.file->seek(0);
        for (qint64 left = message.offset; left > 0;) {
            const QByteArray held = in.file->read(qMin<qint64>(left, 1024 * 1024));
            if (held.isEmpty()) {
                refuse(message, tr("Cannot read a partly received scene: %1").arg(in.file->errorString()));
                return;
            }
            // The hash has to cover the scene from its first byte, so the kept bytes are fed in
            // before any new ones.
            in.hash.addData(held);
            left -= held.size();
        }
        // Cut as well as positioned, so no old bytes are left behind the new ones.
        if (!in.file->resize(message.offset) || !in.file->seek(message.offset)) {
            refuse(message, tr("Cannot write a received scene: %1").arg(in.file->errorString()));
            return;
        }
        in.received = message.offset;
        in.awaitingFirst = false;
    }
    // A rawSize above 0 marks a compressed chunk; offsets and sizes count unpacked bytes, so that
    // length is the one to compare.
    const qint64 length = message.rawSize > 0 ? message.rawSize : message.data.size();
    // Checked before unpacking, so a chunk that does not belong here costs no decoding.
    if (message.offset != in.received || in.received + length > in.size) {
        refuse(message, tr("A received scene arrived out of order and was discarded."));
        return;
    }
    QByteArray data = message.data;
    if (message.rawSize > 0) {
        QString error;
        if (!kvChunkCompressor::decode(message.data, message.rawSize, &data, &error)) {
            qCWarning(lcSessionClient) << "a compressed scene chunk did not decode:" << error;
            refuse(message, tr("A received scene arrived damaged and was discarded."));
            return;
        }
    }
    // A short write is a failure too: going on would leave the file behind the hash.
    if (in.file->write(data) != data.size()) {
        refuse(message, tr("Cannot write a received scene: %1").arg(in.file->errorString()));
        return;
    }
    in.hash.addData(data);
    in.received += data.size();
    in.lastHeard.restart();
    acknowledge(message, in.received);
    emit progress(in.name, in.received, in.size);
}

// Checks the scene and moves it to its final place. Failures here are reported through failed()
// alone, without an abort to the sender. On each early return the temporary file goes with `in`.
void kvSceneReceiver::finish(const kvSessionMessage& message)
{
    const auto it = m_incoming.constFind(incomingKey(message));
    if (it == m_incoming.constEnd())
        return;
    // Holds the transfer alive while its entry is erased, so no way out below can leave the entry
    // behind.
    std::shared_ptr<Incoming> in = *it;
    m_incoming.erase(it);
    const bool part = !in->sha.isEmpty();
    // No chunk came, so the part was neither changed nor checked; it stays in the cache.
    if (in->awaitingFirst && in->size > 0) {
        emit failed(tr("A received scene arrived out of order and was discarded."));
        return;
    }
    // The offer's hash is compared too because the part is filed under it: a different one in the
    // final message would store the bytes under the wrong name.
    if (in->received != in->size || in->hash.result() != message.sha256 || (part && message.sha256 != in->sha)) {
        qCWarning(lcSessionClient) << "a received scene failed its check and was discarded";
        // A bad part must go, or the next offer would continue from the same damaged bytes.
        if (part) {
            in->file->close();
            m_cache->removePart(in->sha);
        }
        emit failed(tr("A received scene was damaged on its way and was discarded."));
        return;
    }
    // QFile buffers writes, so a full disk may show only here, after each write() has succeeded.
    if (!in->file->flush()) {
        emit failed(tr("Cannot write a received scene: %1").arg(in->file->errorString()));
        return;
    }
    // A temporary file stays under the folder it was made in, even if the download folder was
    // changed meanwhile, so the rename below does not cross file systems. A part lies in the cache
    // and needs the download folder.
    const QString base = part ? downloadDirectory() : QFileInfo(in->file->fileName()).absolutePath();
    const QString folder = base.isEmpty() ? QString() : newSceneFolder(base);
    if (folder.isEmpty()) {
        emit failed(tr("Cannot store a received scene in %1.").arg(base));
        return;
    }
    const QString target = folder + QLatin1Char('/') + in->name;
    // Closed before the renames and links below, so nothing is written through this handle
    // afterwards.
    in->file->close();
    if (part) {
        // Checked: the part is the cache's copy now, and the scene file a
        // link to it (or a copy).
        QString error;
        if (!m_cache->completePart(in->sha, &error)) {
            emit failed(tr("Cannot store a received scene as %1.").arg(target));
            return;
        }
        const QString cached = m_cache->folder() + QLatin1Char('/') + QString::fromLatin1(in->sha.toHex());
        if (!kvSceneCache::placeCopy(cached, target, &error)) {
            QDir(folder).removeRecursively();
            emit failed(tr("Cannot store a received scene as %1.").arg(target));
            return;
        }
    } else {
        // Holds because a transfer without `sha` is created in accept() alone, with a
        // QTemporaryFile.
        auto* temporary = static_cast<QTemporaryFile*>(in->file.get());
        if (!temporary->rename(target)) {
            emit failed(tr("Cannot store a received scene as %1.").arg(target));
            return;
        }
        // Otherwise the delivered scene would be deleted when `in` goes at the end of this method.
        temporary->setAutoRemove(false);
        // The result is not looked at: the scene is delivered even when the cache cannot keep it.
        if (m_cache)
            m_cache->insert(message.sha256, target);
    }
    qCInfo(lcSessionClient) << "received a verified scene of" << in->size << "bytes";
    m_stored.append(target);
    applyQuota();
    // Emitted last, when the file is in place and the quota has been applied. The false tells that
    // the scene travelled, unlike the true in answerHeld().
    emit received(target, message.from, false);
}

// With a quota of 10 and scenes of 3, 6 and 5, oldest first, the 5 stays as the newest, the 6
// would make 11 and goes, and the 3 makes 8 and stays. Walking down from the end also means that
// removing an entry does not shift those still to be visited.
void kvSceneReceiver::applyQuota()
{
    // From the newest back: what no longer fits the quota goes, with its folder.
    qint64 kept = 0;
    for (int i = m_stored.size() - 1; i >= 0; --i) {
        const QString path = m_stored.at(i);
        const QString folder = QFileInfo(path).absolutePath();
        const bool newest = i == m_stored.size() - 1;
        // The slash at the end keeps "scene-1" from matching a file in "scene-10".
        const bool inUse =
            !m_inUse.isEmpty() && QFileInfo(m_inUse).absoluteFilePath().startsWith(folder + QLatin1Char('/'));
        const qint64 size = folderSize(folder);
        // The newest scene and the open one stay even above the quota, but their sizes count and
        // leave less room for the others.
        if (newest || inUse || kept + size <= m_quota) {
            kept += size;
            continue;
        }
        // The entry is dropped only when its folder is gone, so a failed removal is tried again
        // after the next scene.
        if (QDir(folder).removeRecursively())
            m_stored.removeAt(i);
        else
            qCWarning(lcSessionClient) << "cannot remove an older received scene";
    }
}
