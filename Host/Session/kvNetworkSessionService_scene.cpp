// Scene transfer: kvSceneSender and kvSceneReceiver do the work; the service
// routes the messages to them and owns the connection they use.
#include "kvNetworkSessionService.h"

#include "kvSceneCache.h"
#include "kvSceneReceiver.h"
#include "kvSceneSender.h"
#include "kvSessionChannel.h"
#include "kvSessionProtocol.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSessionClient)

void kvNetworkSessionService::createSceneTransfers()
{
    auto send = [this](const kvSessionMessage& message) { this->send(message); };
    m_sceneSender = new kvSceneSender(
        send, [this] { return m_channel ? m_channel->bytesToWrite() : 0; }, this);
    m_sceneReceiver = new kvSceneReceiver(send, this);
    connect(m_sceneSender, &kvSceneSender::sent, this, [this](const QString& name, int hadIt) {
        m_lastSceneSha = m_sceneSender->lastSha();
        m_lastSent.start();
        QPointer<kvNetworkSessionService> self(this);
        emit sceneSent(name, m_sceneReceivers.size(), hadIt);
        if (self)
            resumeSending();
    });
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
            [this](const QString& path, quint32 from, bool) { emit sceneReceived(path, nameOf(from)); });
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
    startSending(m_sceneFile, QByteArray());
}

void kvNetworkSessionService::startSending(const QString& path, const QByteArray& sha)
{
    if (!m_sceneSender->isSending()) {
        m_sceneReceivers.clear();
        m_awayReceivers.clear();
        for (const kvSessionParticipant& p : qAsConst(m_users))
            if (p.userId != m_localId && !p.away)
                m_sceneReceivers.insert(p.userId);
        m_lastScenePath = path;
        m_lastSceneSha = sha;
    }
    m_sceneSender->start(path, sha);
}

quint32 kvNetworkSessionService::offeredFeatures() const
{
    // Without a cache the answer is the scene this host has open, or nothing.
    return m_offeredFeatures;
}

void kvNetworkSessionService::setAgreedFeatures(quint32 features)
{
    m_features = features;
    m_sceneSender->setFeatures(features);
    m_sceneReceiver->setFeatures(features);
}

void kvNetworkSessionService::enableSceneCache(const QString& folder, qint64 maxBytes)
{
    m_sceneCache = std::make_unique<kvSceneCache>(folder);
    m_sceneCache->setMaxBytes(maxBytes);
    m_sceneSender->setCache(m_sceneCache.get());
    m_sceneReceiver->setCache(m_sceneCache.get());
}

void kvNetworkSessionService::noteReceiverAway(const kvSessionParticipant& participant)
{
    // A receiver whose connection dropped keeps what it got in its cache;
    // once back, it gets the rest.
    // Whether it had all of it before it dropped is not known here: if it
    // did, it says so when offered the scene again, and gets nothing.
    // The server may tell of the drop just after the transfer ended for the
    // others; a receiver that dropped long after it ended had it all.
    const bool lately = m_sceneSender->isSending() || (m_lastSent.isValid() && m_lastSent.elapsed() < 5000);
    if (participant.away && lately && m_sceneReceivers.contains(participant.userId))
        m_awayReceivers.insert(participant.userId);
    else if (!participant.away && m_awayReceivers.contains(participant.userId) && !m_sceneSender->isSending())
        resumeSending();
}

void kvNetworkSessionService::resumeSending()
{
    if (m_state != State::Connected || m_sceneSender->isSending() || m_lastScenePath.isEmpty()
        || !(m_features & kvSessionProtocol::FeatureSceneAnswers))
        return;
    bool returned = m_resumeOwn;
    for (const kvSessionParticipant& p : qAsConst(m_users))
        if (m_awayReceivers.contains(p.userId) && !p.away)
            returned = true;
    if (!returned)
        return;
    m_resumeOwn = false;
    qCInfo(lcSessionClient) << "sending the interrupted scene again";
    // Those who hold it say so and get nothing; the others go on from what
    // they hold.
    startSending(m_lastScenePath, m_lastSceneSha);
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
    if (message.type == Type::SceneAck || message.type == Type::SceneDeclined || message.type == Type::SceneStart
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
    if (m_state == State::Reconnecting) {
        // Offered with its hash: it goes on once the seat is back.
        if (m_sceneSender->isSending() && !m_sceneSender->fileSha().isEmpty()) {
            m_lastScenePath = m_sceneSender->filePath();
            m_lastSceneSha = m_sceneSender->fileSha();
            m_resumeOwn = true;
        }
    } else {
        m_lastScenePath.clear();
        m_lastSceneSha.clear();
        m_awayReceivers.clear();
        m_resumeOwn = false;
    }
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

qint64 kvNetworkSessionService::lastSceneWireBytes() const
{
    return m_sceneSender->wireBytes();
}
