// Scene transfer: the sender streams its scene file in chunks, never more
// than a window ahead of what every receiver has acknowledged (the server
// forwards the slowest receiver's count), and only while the socket's queue
// is short, so memory stays bounded whatever the size of the scene. A
// receiver writes to a temporary file and announces only a complete file
// whose SHA-256 matches.
#include "kvNetworkSessionService.h"
#include "kvNetworkSessionService_p.h"

#include "kvSessionProtocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include "kvSessionChannel.h"

Q_DECLARE_LOGGING_CATEGORY(lcSessionClient)

namespace {
constexpr qint64 kWindow = 4 * qint64(kvSessionProtocol::SceneChunkSize);
constexpr qint64 kSocketQueueLimit = 2 * qint64(kvSessionProtocol::SceneChunkSize);

quint64 incomingKey(quint32 from, quint32 transferId)
{
    return (quint64(from) << 32) | transferId;
}

// A name from another participant becomes a plain file name in our folder.
QString safeFileName(const QString& offered)
{
    QString name = offered;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.section(QLatin1Char('/'), -1);
    QString clean;
    for (const QChar c : qAsConst(name)) {
        const bool ok = c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-')
            || c == QLatin1Char('_') || c == QLatin1Char(' ') || c == QLatin1Char('(')
            || c == QLatin1Char(')');
        clean += ok ? c : QLatin1Char('_');
    }
    while (clean.startsWith(QLatin1Char('.')) || clean.startsWith(QLatin1Char(' ')))
        clean.remove(0, 1);
    clean = clean.left(120).trimmed();
    return clean.isEmpty() ? QStringLiteral("scene") : clean;
}
} // namespace

void kvNetworkSessionService::sendSceneToAll()
{
    if (m_state != State::Connected)
        return;
    if (m_outgoing) {
        emit sceneTransferFailed(tr("A scene is being sent already."));
        return;
    }
    auto outgoing = std::make_unique<Outgoing>();
    outgoing->file.setFileName(m_sceneFile);
    if (m_sceneFile.isEmpty() || !outgoing->file.open(QIODevice::ReadOnly)) {
        emit sceneTransferFailed(tr("The current scene cannot be read: %1")
                                     .arg(m_sceneFile.isEmpty() ? tr("no scene is loaded")
                                                                : outgoing->file.errorString()));
        return;
    }
    outgoing->id = m_nextTransferId++;
    outgoing->size = outgoing->file.size();
    m_outgoing = std::move(outgoing);

    kvSessionMessage offer;
    offer.type = kvSessionMessage::Type::SceneOffer;
    offer.transferId = m_outgoing->id;
    offer.fileName = QFileInfo(m_sceneFile).fileName().left(kvSessionProtocol::MaxTextLength);
    offer.size = m_outgoing->size;
    send(offer);
    qCInfo(lcSessionClient) << "sending a scene of" << offer.size << "bytes";
    pumpOutgoing();
}

void kvNetworkSessionService::pumpOutgoing()
{
    if (!m_outgoing || !m_channel || m_state != State::Connected)
        return;
    Outgoing& out = *m_outgoing;
    while (out.sent < out.size && out.sent - out.acked < kWindow
           && m_channel->bytesToWrite() < kSocketQueueLimit) {
        const QByteArray data = out.file.read(qMin<qint64>(kvSessionProtocol::SceneChunkSize,
                                                           out.size - out.sent));
        if (data.isEmpty()) {
            kvSessionMessage abort;
            abort.type = kvSessionMessage::Type::SceneAbort;
            abort.transferId = out.id;
            send(abort);
            const QString error = out.file.errorString();
            m_outgoing.reset();
            emit sceneTransferFailed(tr("Reading the scene failed: %1").arg(error));
            return;
        }
        out.sha.addData(data);
        kvSessionMessage chunk;
        chunk.type = kvSessionMessage::Type::SceneChunk;
        chunk.transferId = out.id;
        chunk.offset = out.sent;
        chunk.data = data;
        send(chunk);
        out.sent += data.size();
    }
    if (out.sent == out.size && !out.doneSent) {
        kvSessionMessage done;
        done.type = kvSessionMessage::Type::SceneDone;
        done.transferId = out.id;
        done.sha256 = out.sha.result();
        send(done);
        out.doneSent = true;
    }
    if (out.doneSent && out.acked >= out.size) {
        m_outgoing.reset();
        emit sceneSent();
    }
}

QString kvNetworkSessionService::downloadDirectory()
{
    if (!m_downloadPath.isEmpty())
        return m_downloadPath;
    if (!m_downloadDir) {
        m_downloadDir = std::make_unique<QTemporaryDir>(QDir::tempPath()
                                                        + QStringLiteral("/kalvo-scenes-XXXXXX"));
        if (!m_downloadDir->isValid())
            return QString();
    }
    return m_downloadDir->path();
}

void kvNetworkSessionService::handleSceneMessage(const kvSessionMessage& message)
{
    using Type = kvSessionMessage::Type;
    if (message.type == Type::SceneAck) {
        if (m_outgoing && message.transferId == m_outgoing->id) {
            m_outgoing->acked = qMax(m_outgoing->acked, qMin(message.offset, m_outgoing->sent));
            pumpOutgoing();
        }
        return;
    }
    if (message.type == Type::SceneAbort && message.from == 0) {
        // The server stopped our own transfer.
        if (m_outgoing && message.transferId == m_outgoing->id) {
            m_outgoing.reset();
            emit sceneTransferFailed(message.reason.isEmpty()
                                         ? tr("The scene transfer was stopped.")
                                         : message.reason);
        }
        return;
    }
    if (message.from == 0 || message.from == m_localId)
        return;

    const quint64 key = incomingKey(message.from, message.transferId);
    auto refuse = [this, &message, key](const QString& why) {
        m_incoming.remove(key);
        kvSessionMessage abort;
        abort.type = kvSessionMessage::Type::SceneAbort;
        abort.transferId = message.transferId;
        abort.from = message.from;
        send(abort);
        qCWarning(lcSessionClient) << "scene transfer refused:" << why;
        emit sceneTransferFailed(why);
    };
    auto acknowledge = [this, &message](qint64 received) {
        kvSessionMessage ack;
        ack.type = kvSessionMessage::Type::SceneAck;
        ack.transferId = message.transferId;
        ack.from = message.from;
        ack.offset = received;
        send(ack);
    };

    switch (message.type) {
    case Type::SceneOffer: {
        if (message.size > m_maxSceneSize) {
            refuse(tr("A scene of %1 bytes is larger than allowed.").arg(message.size));
            return;
        }
        const QString folder = downloadDirectory();
        if (folder.isEmpty()) {
            refuse(tr("No folder to store a received scene."));
            return;
        }
        auto incoming = std::make_shared<Incoming>();
        incoming->name = safeFileName(message.fileName);
        incoming->size = message.size;
        incoming->file = std::make_unique<QTemporaryFile>(folder + QStringLiteral("/incoming-XXXXXX"));
        if (!incoming->file->open()) {
            refuse(tr("Cannot write a received scene: %1").arg(incoming->file->errorString()));
            return;
        }
        m_incoming.insert(key, incoming);
        if (incoming->size == 0)
            acknowledge(0);
        return;
    }
    case Type::SceneChunk: {
        const auto it = m_incoming.constFind(key);
        if (it == m_incoming.constEnd())
            return;
        Incoming& in = **it;
        if (message.offset != in.received || in.received + message.data.size() > in.size) {
            refuse(tr("A received scene arrived out of order and was discarded."));
            return;
        }
        if (in.file->write(message.data) != message.data.size()) {
            refuse(tr("Cannot write a received scene: %1").arg(in.file->errorString()));
            return;
        }
        in.sha.addData(message.data);
        in.received += message.data.size();
        acknowledge(in.received);
        return;
    }
    case Type::SceneDone: {
        const auto it = m_incoming.constFind(key);
        if (it == m_incoming.constEnd())
            return;
        std::shared_ptr<Incoming> in = *it;
        m_incoming.remove(key);
        if (in->received != in->size || in->sha.result() != message.sha256) {
            qCWarning(lcSessionClient) << "a received scene failed its check and was discarded";
            emit sceneTransferFailed(tr("A received scene was damaged on its way and was discarded."));
            return;
        }
        if (!in->file->flush()) {
            emit sceneTransferFailed(tr("Cannot write a received scene: %1")
                                         .arg(in->file->errorString()));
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
            emit sceneTransferFailed(tr("Cannot store a received scene in %1.").arg(base));
            return;
        }
        const QString target = folder + QLatin1Char('/') + in->name;
        in->file->close();
        if (!in->file->rename(target)) {
            emit sceneTransferFailed(tr("Cannot store a received scene as %1.").arg(target));
            return;
        }
        in->file->setAutoRemove(false);
        qCInfo(lcSessionClient) << "received a verified scene of" << in->size << "bytes";
        emit sceneReceived(target);
        return;
    }
    case Type::SceneAbort:
        m_incoming.remove(key);
        return;
    default:
        return;
    }
}

void kvNetworkSessionService::abortTransfers()
{
    m_incoming.clear();
    m_outgoing.reset();
}

void kvNetworkSessionService::sendNetworkSceneToAll(const QString& path)
{
    if (m_state != State::Connected || path.isEmpty()
        || path.size() > kvSessionProtocol::MaxPathLength)
        return;
    kvSessionMessage link;
    link.type = kvSessionMessage::Type::SceneLink;
    link.path = path;
    send(link);
}
