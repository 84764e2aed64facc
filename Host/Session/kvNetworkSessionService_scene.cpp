// Scene transfer: kvSceneSender and kvSceneReceiver do the work; the service
// routes the messages to them and owns the connection they use.
#include "kvNetworkSessionService.h"

#include "kvSceneReceiver.h"
#include "kvSceneSender.h"
#include "kvSessionChannel.h"
#include "kvSessionProtocol.h"

void kvNetworkSessionService::createSceneTransfers()
{
    auto send = [this](const kvSessionMessage& message) { this->send(message); };
    m_sceneSender = new kvSceneSender(
        send, [this] { return m_channel ? m_channel->bytesToWrite() : 0; }, this);
    m_sceneReceiver = new kvSceneReceiver(send, this);
    connect(m_sceneSender, &kvSceneSender::sent, this,
            [this](const QString& name) { emit sceneSent(name, m_sceneReceivers.size()); });
    connect(m_sceneSender, &kvSceneSender::failed, this, &kvNetworkSessionService::sceneTransferFailed);
    connect(m_sceneSender, &kvSceneSender::progress, this, [this](const QString& name, qint64 bytes, qint64 size) {
        emit sceneTransferProgress(true, name, bytes, size);
    });
    connect(m_sceneSender, &kvSceneSender::declined, this,
            [this](const QString& name, quint32 receiver, const QString& reason) {
                if (m_sceneReceivers.remove(receiver))
                    emit sceneDeclined(name, nameOf(receiver), reason);
            });
    connect(m_sceneReceiver, &kvSceneReceiver::received, this,
            [this](const QString& path, quint32 from) { emit sceneReceived(path, nameOf(from)); });
    connect(m_sceneReceiver, &kvSceneReceiver::failed, this, &kvNetworkSessionService::sceneTransferFailed);
    connect(m_sceneReceiver, &kvSceneReceiver::progress, this, [this](const QString& name, qint64 bytes, qint64 size) {
        emit sceneTransferProgress(false, name, bytes, size);
    });
}

void kvNetworkSessionService::sendSceneToAll()
{
    if (m_state == State::Reconnecting) {
        emit sceneTransferFailed(tr("The connection to the server is being restored; send the scene "
                                    "again once it is back."));
        return;
    }
    if (m_state != State::Connected)
        return;
    if (!m_sceneSender->isSending()) {
        m_sceneReceivers.clear();
        for (const kvSessionParticipant& p : qAsConst(m_users))
            if (p.userId != m_localId)
                m_sceneReceivers.insert(p.userId);
    }
    m_sceneSender->start(m_sceneFile);
}

bool kvNetworkSessionService::isSendingScene() const
{
    return m_sceneSender->isSending();
}

void kvNetworkSessionService::pumpOutgoing()
{
    if (m_channel && m_state == State::Connected)
        m_sceneSender->pump();
}

void kvNetworkSessionService::handleSceneMessage(const kvSessionMessage& message)
{
    using Type = kvSessionMessage::Type;
    // Acknowledgements, and aborts from the server itself, concern our own transfer.
    if (message.type == Type::SceneAck || message.type == Type::SceneDeclined
        || (message.type == Type::SceneAbort && message.from == 0)) {
        m_sceneSender->handle(message);
        return;
    }
    if (message.from == 0 || message.from == m_localId)
        return;
    m_sceneReceiver->handle(message);
}

void kvNetworkSessionService::abortTransfers()
{
    m_sceneReceiver->reset();
    m_sceneSender->reset();
}

void kvNetworkSessionService::setDownloadDirectory(const QString& path)
{
    m_sceneReceiver->setDownloadDirectory(path);
}

void kvNetworkSessionService::setMaxSceneSize(qint64 bytes)
{
    m_sceneReceiver->setMaxSceneSize(bytes);
}

void kvNetworkSessionService::setReceivedScenesQuota(qint64 bytes)
{
    m_sceneReceiver->setQuota(bytes);
}

void kvNetworkSessionService::setSceneTimeout(int milliseconds)
{
    m_sceneReceiver->setInactivityTimeout(milliseconds);
    m_sceneSender->setInactivityTimeout(milliseconds);
}

void kvNetworkSessionService::setFreeSpaceProbe(std::function<qint64(const QString&)> probe)
{
    m_sceneReceiver->setFreeSpaceProbe(std::move(probe));
}

void kvNetworkSessionService::sendNetworkSceneToAll(const QString& path)
{
    if (m_state != State::Connected || path.isEmpty() || path.size() > kvSessionProtocol::MaxPathLength)
        return;
    kvSessionMessage link;
    link.type = kvSessionMessage::Type::SceneLink;
    link.path = path;
    send(link);
    // This host loads it too, so that everyone ends with the same scene.
    emit networkSceneSent(path);
}
