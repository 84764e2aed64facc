#include "kvSceneReceiver.h"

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
    std::unique_ptr<QTemporaryFile> file;
    QString name;
    qint64 size = 0;
    qint64 received = 0;
    kvSha256Worker sha;
    QElapsedTimer lastHeard;
    kvSessionMessage offer; // for the abort when it is given up
};

namespace {
quint64 incomingKey(const kvSessionMessage& message)
{
    return (quint64(message.from) << 32) | message.transferId;
}
} // namespace

namespace {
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

kvSceneReceiver::kvSceneReceiver(SendFunction send, QObject* parent)
    : QObject(parent)
    , m_send(std::move(send))
    , m_freeSpace([](const QString& folder) { return QStorageInfo(folder).bytesAvailable(); })
{
    connect(&m_inactivity, &QTimer::timeout, this, &kvSceneReceiver::checkInactivity);
}

void kvSceneReceiver::setFreeSpaceProbe(FreeSpaceFunction probe)
{
    if (probe)
        m_freeSpace = std::move(probe);
}

void kvSceneReceiver::setQuota(qint64 bytes)
{
    m_quota = qMax<qint64>(0, bytes);
}

void kvSceneReceiver::setSceneInUse(const QString& path)
{
    m_inUse = path;
}

void kvSceneReceiver::setInactivityTimeout(int milliseconds)
{
    m_inactivityMs = qMax(1, milliseconds);
}

void kvSceneReceiver::checkInactivity()
{
    QList<quint64> stale;
    for (auto it = m_incoming.constBegin(); it != m_incoming.constEnd(); ++it)
        if ((*it)->lastHeard.elapsed() > m_inactivityMs)
            stale.append(it.key());
    for (quint64 key : qAsConst(stale)) {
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

void kvSceneReceiver::setMaxSceneSize(qint64 bytes)
{
    m_maxSceneSize = qMax<qint64>(0, bytes);
}

void kvSceneReceiver::reset()
{
    m_incoming.clear();
    m_inactivity.stop();
}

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
    while (clean.startsWith(QLatin1Char('.')) || clean.startsWith(QLatin1Char(' ')))
        clean.remove(0, 1);
    clean = clean.left(120).trimmed();
    return clean.isEmpty() ? QStringLiteral("scene") : clean;
}

QString kvSceneReceiver::downloadDirectory()
{
    if (!m_downloadPath.isEmpty())
        return m_downloadPath;
    if (!m_downloadDir) {
        m_downloadDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kalvo-scenes-XXXXXX"));
        if (!m_downloadDir->isValid())
            return QString();
    }
    return m_downloadDir->path();
}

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
        m_incoming.remove(incomingKey(message));
        return;
    default:
        return;
    }
}

void kvSceneReceiver::accept(const kvSessionMessage& message)
{
    if (message.size > m_maxSceneSize) {
        refuse(message, tr("A scene of %1 bytes is larger than allowed.").arg(message.size));
        return;
    }
    const QString folder = downloadDirectory();
    if (folder.isEmpty()) {
        refuse(message, tr("No folder to store a received scene."));
        return;
    }
    // Declined at once rather than failing when the disk is full.
    const qint64 free = m_freeSpace(folder);
    if (free >= 0 && message.size > free) {
        refuse(message,
               tr("A scene of %1 bytes does not fit the free disk space (%2 bytes).").arg(message.size).arg(free));
        return;
    }
    auto incoming = std::make_shared<Incoming>();
    incoming->name = safeFileName(message.fileName);
    incoming->size = message.size;
    incoming->file = std::make_unique<QTemporaryFile>(folder + QStringLiteral("/incoming-XXXXXX"));
    if (!incoming->file->open()) {
        refuse(message, tr("Cannot write a received scene: %1").arg(incoming->file->errorString()));
        return;
    }
    incoming->offer = message;
    incoming->lastHeard.start();
    m_incoming.insert(incomingKey(message), incoming);
    if (!m_inactivity.isActive())
        m_inactivity.start(qMax(10, m_inactivityMs / 4));
    if (incoming->size == 0)
        acknowledge(message, 0);
}

void kvSceneReceiver::write(const kvSessionMessage& message)
{
    const auto it = m_incoming.constFind(incomingKey(message));
    if (it == m_incoming.constEnd())
        return;
    Incoming& in = **it;
    if (message.offset != in.received || in.received + message.data.size() > in.size) {
        refuse(message, tr("A received scene arrived out of order and was discarded."));
        return;
    }
    if (in.file->write(message.data) != message.data.size()) {
        refuse(message, tr("Cannot write a received scene: %1").arg(in.file->errorString()));
        return;
    }
    in.sha.addData(message.data);
    in.received += message.data.size();
    in.lastHeard.restart();
    acknowledge(message, in.received);
    emit progress(in.name, in.received, in.size);
}

void kvSceneReceiver::finish(const kvSessionMessage& message)
{
    const auto it = m_incoming.constFind(incomingKey(message));
    if (it == m_incoming.constEnd())
        return;
    std::shared_ptr<Incoming> in = *it;
    m_incoming.erase(it);
    if (in->received != in->size || in->sha.result() != message.sha256) {
        qCWarning(lcSessionClient) << "a received scene failed its check and was discarded";
        emit failed(tr("A received scene was damaged on its way and was discarded."));
        return;
    }
    if (!in->file->flush()) {
        emit failed(tr("Cannot write a received scene: %1").arg(in->file->errorString()));
        return;
    }
    // A folder of its own keeps the offered name and never replaces an
    // earlier scene, also when several services share the folder.
    const QString base = QFileInfo(in->file->fileName()).absolutePath();
    QString folder;
    for (int attempt = 0; attempt < 1000 && folder.isEmpty(); ++attempt) {
        const QString candidate = base + QStringLiteral("/scene-%1").arg(++m_transferDirs);
        if (QDir().mkdir(candidate))
            folder = candidate;
    }
    if (folder.isEmpty()) {
        emit failed(tr("Cannot store a received scene in %1.").arg(base));
        return;
    }
    const QString target = folder + QLatin1Char('/') + in->name;
    in->file->close();
    if (!in->file->rename(target)) {
        emit failed(tr("Cannot store a received scene as %1.").arg(target));
        return;
    }
    in->file->setAutoRemove(false);
    qCInfo(lcSessionClient) << "received a verified scene of" << in->size << "bytes";
    m_stored.append(target);
    applyQuota();
    emit received(target, message.from);
}

void kvSceneReceiver::applyQuota()
{
    // From the newest back: what no longer fits the quota goes, with its folder.
    qint64 kept = 0;
    for (int i = m_stored.size() - 1; i >= 0; --i) {
        const QString path = m_stored.at(i);
        const QString folder = QFileInfo(path).absolutePath();
        const bool newest = i == m_stored.size() - 1;
        const bool inUse =
            !m_inUse.isEmpty() && QFileInfo(m_inUse).absoluteFilePath().startsWith(folder + QLatin1Char('/'));
        const qint64 size = folderSize(folder);
        if (newest || inUse || kept + size <= m_quota) {
            kept += size;
            continue;
        }
        if (QDir(folder).removeRecursively())
            m_stored.removeAt(i);
        else
            qCWarning(lcSessionClient) << "cannot remove an older received scene";
    }
}
