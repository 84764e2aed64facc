#include "kvSceneSender.h"

#include "kvSessionMessage.h"

#include <QFileInfo>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSessionClient)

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
    // Waiting for acknowledgements that do not come: the server drops such
    // receivers itself, so a silence this long means the server is stuck.
    if (m_out->acked < m_out->sent && m_out->lastAck.elapsed() > m_inactivityMs) {
        kvSessionMessage abort;
        abort.type = kvSessionMessage::Type::SceneAbort;
        abort.transferId = m_out->id;
        m_send(abort);
        fail(tr("The others stopped receiving the scene."));
    }
}

kvSceneSender::~kvSceneSender() = default;

void kvSceneSender::start(const QString& filePath)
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
    m_inactivity.start(qMax(10, m_inactivityMs / 4));

    kvSessionMessage offer;
    offer.type = kvSessionMessage::Type::SceneOffer;
    offer.transferId = m_out->id;
    offer.fileName = m_out->name;
    offer.size = m_out->size;
    m_send(offer);
    qCInfo(lcSessionClient) << "sending a scene of" << offer.size << "bytes";
    pump();
}

void kvSceneSender::pump()
{
    if (!m_out)
        return;
    Outgoing& out = *m_out;
    while (out.sent < out.size && out.sent - out.acked < Window && m_queued() < QueueLimit) {
        const QByteArray data = out.file.read(qMin<qint64>(kvSessionProtocol::SceneChunkSize, out.size - out.sent));
        if (data.isEmpty()) {
            kvSessionMessage abort;
            abort.type = kvSessionMessage::Type::SceneAbort;
            abort.transferId = out.id;
            m_send(abort);
            fail(tr("Reading the scene failed: %1").arg(out.file.errorString()));
            return;
        }
        out.sha.addData(data);
        kvSessionMessage chunk;
        chunk.type = kvSessionMessage::Type::SceneChunk;
        chunk.transferId = out.id;
        chunk.offset = out.sent;
        chunk.data = data;
        m_send(chunk);
        out.sent += data.size();
    }
    if (out.sent == out.size && !out.doneSent) {
        kvSessionMessage done;
        done.type = kvSessionMessage::Type::SceneDone;
        done.transferId = out.id;
        done.sha256 = out.sha.result();
        m_send(done);
        out.doneSent = true;
    }
    // Everyone has every byte, and the done has left this host (a sender that
    // quits right after must not take it with it): the scene is sent.
    if (out.doneSent && out.acked >= out.size && m_queued() == 0) {
        const QString name = out.name;
        m_out.reset();
        m_inactivity.stop();
        emit sent(name);
    }
}

void kvSceneSender::handle(const kvSessionMessage& message)
{
    if (!m_out || message.transferId != m_out->id)
        return;
    if (message.type == kvSessionMessage::Type::SceneAck) {
        // Never believe more than was sent.
        const qint64 before = m_out->acked;
        m_out->acked = qMax(m_out->acked, qMin(message.offset, m_out->sent));
        if (m_out->acked > before) {
            m_out->lastAck.restart();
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
