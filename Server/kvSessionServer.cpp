#include "kvSessionServer.h"

#include "kvSessionNotesHandler.h"

#include "kvCheckedSocket.h"
#include "kvScramServer.h"
#include "kvSessionChannel.h"
#include "kvSessionCodec.h"
#include "kvSessionListener.h"
#include "kvSessionPalette.h"
#include "kvSessionParticipant.h"
#include "kvSessionProtocol.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLoggingCategory>
#include <QMap>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <limits>

Q_LOGGING_CATEGORY(lcSessionServer, "kalvo.session.server")

struct kvSessionServer::Peer
{
    QPointer<kvSessionChannel> channel;
    QString sessionId;    // from the request path
    QString address;      // the remote address, for the per-address shares
    quint32 userId = 0;   // 0 until admitted
    bool greeted = false; // the first message came
    bool closing = false;
    bool held = false; // the answer to a wrong password waits
    bool removalQueued = false;
    // While the password exchange runs: its state and the greeting.
    std::unique_ptr<kvScramServer> scram;
    kvSessionMessage hello;
    kvScram::Verifier verifier; // of the protected session it greeted
    // A registration that waits for the database, and since when.
    kvScram::Verifier registration;
    qint64 waitingSince = -1;
    kvSessionParticipant profile;
    // The newest profile asked for, not yet passed on (rate limit).
    kvSessionParticipant requestedProfile;
    bool profilePending = false;
    bool profileScheduled = false;
    qint64 lastProfileSent = std::numeric_limits<qint64>::min() / 2;
    QByteArray seat; // the token that takes this seat back after a drop
    // The kvSessionProtocol::Feature bits both ends agreed in the greeting.
    quint32 features = 0;
    // The last pose, for those who join later; hasPose: there is one.
    kvSessionPose lastPose;
    bool hasPose = false;
    kvSessionPoseRelay::Bucket poseBucket;
    qint64 queued = 0; // bytes waiting to be written, as last seen
};

struct kvSessionServer::Session
{
    Session(const kvSessionServerOptions& options, kvSceneRelay::QueueFunction queued, kvSessionSeats::Clock seatClock,
            kvSessionPoseRelay::Clock poseClock)
        : seats(options, std::move(seatClock))
        , poses(std::move(poseClock))
        , relay(options.maxSceneSize, options.sceneTimeoutMs, {}, std::move(queued))
    {
        timeouts.setSingleShot(true);
    }

    QString id;
    QString tag; // what logs show instead of the id
    bool isProtected = false;
    // Joiners of a running session are checked against this, so that they
    // get in while the database is away.
    kvScram::Verifier verifier;
    QString creatorAddress;
    QMap<quint32, Peer*> members;
    kvSessionSeats seats;
    kvSessionPoseRelay poses;
    kvSceneRelay relay;
    // Fires when a transfer or a kept seat may run out next.
    QTimer timeouts;
};

namespace {

// Session ids are capabilities: logs name a short digest instead.
QString tagFor(const QString& id)
{
    return QString::fromLatin1(QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
}

} // namespace

kvSessionServer::kvSessionServer(const kvSessionServerOptions& options, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_admission(options)
{
    m_clock.start();
    connect(&m_heartbeat, &QTimer::timeout, this, &kvSessionServer::onHeartbeat);
    m_poseTick.setSingleShot(true);
    m_poseTick.setInterval(1000 / kvSessionProtocol::MaxPosesPerSecond);
    connect(&m_poseTick, &QTimer::timeout, this, &kvSessionServer::sendPoses);
    // A little past the store's pause, so that each round really tries.
    m_storeRetry.setInterval(int(kvSessionStore::ReconnectPauseMs) + 100);
    connect(&m_storeRetry, &QTimer::timeout, this, &kvSessionServer::retryStore);
    kvSessionNotesHandler::Options notes;
    notes.burst = options.noteMessageBurst;
    notes.perSecond = options.noteMessagesPerSecond;
    m_notes = std::make_unique<kvSessionNotesHandler>(
        &m_store,
        [this](const QString& sessionId, const kvSessionMessage& message) {
            if (Session* session = m_sessions.value(sessionId))
                broadcast(session, message);
        },
        [this] { return m_store.now(); }, [this] { return now(); }, notes);
}

kvSessionServer::~kvSessionServer()
{
    close();
}

bool kvSessionServer::setTlsFiles(const QString& certificatePath, const QString& keyPath, QString* error)
{
    QFile certificateFile(certificatePath);
    QFile keyFile(keyPath);
    if (!certificateFile.open(QIODevice::ReadOnly)) {
        *error = tr("Cannot read the certificate %1: %2").arg(certificatePath, certificateFile.errorString());
        return false;
    }
    if (!keyFile.open(QIODevice::ReadOnly)) {
        *error = tr("Cannot read the key %1: %2").arg(keyPath, keyFile.errorString());
        return false;
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certificateFile.readAll(), QSsl::Pem);
    QSslKey key(keyFile.readAll(), QSsl::Rsa, QSsl::Pem);
    if (key.isNull()) {
        keyFile.seek(0);
        key = QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
    }
    if (chain.isEmpty() || chain.first().isNull()) {
        *error = tr("%1 holds no PEM certificate.").arg(certificatePath);
        return false;
    }
    if (key.isNull()) {
        *error = tr("%1 holds no PEM private key (RSA or EC, not encrypted).").arg(keyPath);
        return false;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    setSslConfiguration(configuration);
    return true;
}

void kvSessionServer::setSslConfiguration(const QSslConfiguration& configuration)
{
    m_ssl = configuration;
    m_secure = true;
}

bool kvSessionServer::openDatabase(QString* error)
{
    if (m_store.isOpen())
        return true;
    const QString text = m_options.databasePath.isEmpty() ? kvSessionStore::defaultPath() : m_options.databasePath;
    kvSessionDatabaseSetting setting;
    QString why;
    if (!kvSessionDatabaseSetting::parse(text, &setting, &why)) {
        *error = tr("Cannot use the session database: %1").arg(why);
        return false;
    }
    setting.password = m_options.databasePassword;
    if (!m_store.open(setting, &why)) {
        *error = tr("Cannot open the session database %1: %2").arg(setting.describe(), why);
        return false;
    }
    m_shareEnded = setting.isShared() || m_options.shareEndedInSqlite;
    const int expired = m_store.expire(m_options.registrationExpiryMs);
    m_notes->forgetExpired();
    if (expired > 0)
        qCInfo(lcSessionServer) << "removed" << expired << "unused protected sessions";
    return true;
}

bool kvSessionServer::listen(const QHostAddress& address, quint16 port)
{
    close();
    if (!openDatabase(&m_error)) {
        qCWarning(lcSessionServer) << m_error;
        return false;
    }
    // The listener does TLS and reads the request as sent; the WebSocket
    // server only upgrades what it is handed.
    m_webSockets =
        std::make_unique<QWebSocketServer>(QStringLiteral("kvsession-server"), QWebSocketServer::NonSecureMode);
    m_webSockets->setHandshakeTimeout(m_options.helloTimeoutMs);
    connect(m_webSockets.get(), &QWebSocketServer::newConnection, this, &kvSessionServer::onNewConnection);
    m_listener = std::make_unique<kvSessionListener>(m_webSockets.get());
    if (m_secure)
        m_listener->setSslConfiguration(m_ssl);
    // Beyond twice the fair shares a connection is not worth an answer.
    m_listener->setHardLimits(2 * m_options.maxConnections, 2 * m_options.maxConnectionsPerAddress);
    m_listener->setTrustedProxies(m_options.trustedProxies);
    m_listener->setHeadLimits(m_options.helloTimeoutMs, 8192);
    m_listener->setLingerMs(m_options.closeGraceMs);
    if (!m_listener->listen(address, port)) {
        m_error = m_listener->errorString();
        qCWarning(lcSessionServer) << "cannot listen on" << address << port << m_error;
        m_listener.reset();
        m_webSockets.reset();
        return false;
    }
    m_error.clear();
    if (!kvSessionChannel::setLowDelayForAccepted(m_listener->socketDescriptor()))
        qCWarning(lcSessionServer) << "cannot switch off Nagle's algorithm for connections";
    m_heartbeat.start(qMax(10, m_options.heartbeatIntervalMs));
    qCInfo(lcSessionServer) << "listening on" << serverUrl();
    return true;
}

void kvSessionServer::close()
{
    m_heartbeat.stop();
    const QList<kvSessionChannel*> channels = m_peers.keys();
    for (kvSessionChannel* channel : channels) {
        channel->disconnect(this);
        channel->abort();
        // At once: the sockets must not outlive the listener.
        delete channel;
    }
    qDeleteAll(m_peers);
    m_peers.clear();
    m_peersPerAddress.clear();
    m_sessionsPerAddress.clear();
    m_totalQueued = 0;
    for (const QString& id : m_sessions.keys())
        m_notes->sessionClosed(id);
    qDeleteAll(m_sessions);
    m_sessions.clear();
    if (m_listener) {
        m_listener->close();
        m_listener.reset();
    }
    m_webSockets.reset();
}

bool kvSessionServer::isListening() const
{
    return m_listener && m_listener->isListening();
}

QString kvSessionServer::errorString() const
{
    return m_error;
}

quint16 kvSessionServer::serverPort() const
{
    return m_listener ? m_listener->serverPort() : 0;
}

QHostAddress kvSessionServer::serverAddress() const
{
    return m_listener ? m_listener->serverAddress() : QHostAddress();
}

QString kvSessionServer::serverUrl() const
{
    if (!isListening())
        return QString();
    QHostAddress address = serverAddress();
    if (address == QHostAddress::Any || address == QHostAddress::AnyIPv4)
        address = QHostAddress::LocalHost;
    else if (address == QHostAddress::AnyIPv6)
        address = QHostAddress::LocalHostIPv6;
    QString host = address.toString();
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return (m_secure ? QStringLiteral("wss://") : QString()) + host + QLatin1Char(':') + QString::number(serverPort());
}

bool kvSessionServer::parseListenSpec(const QString& listenAddress, QHostAddress* address, quint16* port,
                                      QString* error)
{
    QString host = listenAddress.trimmed();
    QString portText;
    if (host.startsWith(QLatin1Char('['))) {
        const int close = host.indexOf(QLatin1Char(']'));
        if (close < 0) {
            *error = tr("\"%1\" lacks the closing \"]\".").arg(listenAddress);
            return false;
        }
        const QString rest = host.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':'))) {
            *error = tr("\"%1\" is not an address and port.").arg(listenAddress);
            return false;
        }
        portText = rest.mid(1);
        host = host.mid(1, close - 1);
    } else if (host.count(QLatin1Char(':')) == 1) {
        portText = host.section(QLatin1Char(':'), 1);
        host = host.section(QLatin1Char(':'), 0, 0);
    } else if (!host.isEmpty() && !host.contains(QLatin1Char(':')) && !host.contains(QLatin1Char('.'))) {
        // A bare number is a port.
        bool isNumber = false;
        host.toUInt(&isNumber);
        if (isNumber) {
            portText = host;
            host.clear();
        }
    }
    QHostAddress parsed = QHostAddress::LocalHost;
    if (!host.isEmpty() && !parsed.setAddress(host)) {
        if (host == QLatin1String("localhost")) {
            parsed = QHostAddress::LocalHost;
        } else {
            *error = tr("\"%1\" is not an IP address.").arg(host);
            return false;
        }
    }
    quint16 number = kvSessionProtocol::DefaultPort;
    if (!portText.isEmpty()) {
        bool ok = false;
        const uint value = portText.toUInt(&ok);
        if (!ok || value > 65535) {
            *error = tr("\"%1\" is not a port number.").arg(portText);
            return false;
        }
        number = quint16(value);
    }
    *address = parsed;
    *port = number;
    return true;
}

int kvSessionServer::sessionCount() const
{
    return m_sessions.size();
}

int kvSessionServer::participantCount(const QString& sessionId) const
{
    const Session* session = m_sessions.value(sessionId);
    return session ? session->members.size() : 0;
}

int kvSessionServer::connectionCount() const
{
    return m_peers.size();
}

int kvSessionServer::registrationCount()
{
    return m_store.isOpen() ? qMax(0, m_store.count()) : 0;
}

kvSessionServer::Peer* kvSessionServer::peerFor(kvSessionChannel* channel) const
{
    return m_peers.value(channel, nullptr);
}

// ------------------------------------------------------------- connections

void kvSessionServer::onNewConnection()
{
    while (m_webSockets && m_webSockets->hasPendingConnections()) {
        QWebSocket* socket = m_webSockets->nextPendingConnection();
        if (!socket)
            break;
        auto* channel = new kvSessionChannel(socket, m_options.maxMessageSize, this);
        // Behind a trusted proxy the fair shares and the password slow-down
        // go by the client it forwards for, not by the proxy.
        QString target;
        QString address = kvSessionListener::addressKey(socket->peerAddress());
        kvCheckedSocket* checked = m_listener ? m_listener->adopt(socket, &target, &address) : nullptr;
        acceptChannel(channel, target, address);
        if (checked) {
            // RFC 6455 has the server fail a connection that sends an
            // unmasked frame; nothing of that frame is read.
            auto unmasked = [this, channel] {
                if (Peer* p = peerFor(channel))
                    protocolError(p, QStringLiteral("an unmasked frame"));
            };
            connect(checked, &kvCheckedSocket::unmaskedFrame, channel, unmasked);
            if (checked->sawUnmaskedFrame())
                unmasked();
        }
    }
}

void kvSessionServer::acceptChannel(kvSessionChannel* channel, const QString& requestTarget, const QString& address)
{
    channel->setParent(this);
    // The id exactly as sent: an escape, a query or more path would let a
    // proxy that routes by the raw path split one session over two servers.
    const QString prefix = QLatin1String(kvSessionProtocol::PathPrefix);
    const QString id = requestTarget.startsWith(prefix) ? requestTarget.mid(prefix.size()) : QString();

    auto* peer = new Peer;
    peer->channel = channel;
    peer->sessionId = id;
    peer->address = address;
    m_peers.insert(channel, peer);
    ++m_peersPerAddress[address];

    connect(channel, &kvSessionChannel::messageReceived, this, [this, channel](const kvSessionMessage& message) {
        if (Peer* p = peerFor(channel))
            onMessage(p, message);
    });
    connect(channel, &kvSessionChannel::invalidMessage, this, [this, channel](const QString& error) {
        if (Peer* p = peerFor(channel))
            protocolError(p, error);
    });
    connect(channel, &kvSessionChannel::dataSent, this, [this](qint64 bytes) { m_metrics.messageSent(bytes); });
    connect(channel, &kvSessionChannel::dataReceived, this, [this](qint64 bytes) { m_metrics.messageReceived(bytes); });
    connect(channel, &kvSessionChannel::textMessageReceived, this, [this, channel] {
        if (Peer* p = peerFor(channel))
            protocolError(p, QStringLiteral("text messages are not part of the protocol"));
    });
    connect(channel, &kvSessionChannel::bytesWritten, this, [this, channel] {
        Peer* p = peerFor(channel);
        if (!p)
            return;
        noteQueue(p);
        if (p->userId != 0 && !p->closing)
            m_notes->drained(p);
        if (p->userId != 0 && !p->closing)
            if (Session* session = m_sessions.value(p->sessionId))
                if (session->relay.isReceiving(p->userId))
                    deliver(session, session->relay.drained(p->userId));
    });
    connect(channel, &kvSessionChannel::disconnected, this, [this, channel] { onDisconnected(channel); });

    if (m_peers.size() > m_options.maxConnections) {
        qCWarning(lcSessionServer) << "connection refused: too many connections";
        refuse(peer, kvSessionProtocol::CloseTryAgainLater, tr("The collaboration server is full. Try again later."),
               kvSessionProtocol::ReasonServerFull);
        return;
    }
    if (m_peersPerAddress.value(address) > m_options.maxConnectionsPerAddress) {
        qCWarning(lcSessionServer) << "connection refused: too many connections from" << address;
        refuse(peer, kvSessionProtocol::CloseTryAgainLater,
               tr("Too many connections come from your network. Try again later."),
               kvSessionProtocol::ReasonAddressConnections);
        return;
    }
    if (!kvSessionProtocol::isValidSessionId(id)) {
        refuse(peer, kvSessionProtocol::CloseBadRequest, tr("The session address is not valid."),
               kvSessionProtocol::ReasonBadAddress);
        return;
    }
    // A connection that is not admitted in time is not kept; one whose
    // wrong password is held back is answered when the wait is over.
    QTimer::singleShot(m_options.helloTimeoutMs, channel, [this, channel] {
        Peer* p = peerFor(channel);
        if (p && p->userId == 0 && !p->held && !p->closing) {
            qCInfo(lcSessionServer) << "no greeting in time from" << p->address;
            refuse(p, kvSessionProtocol::CloseTimedOut, tr("No greeting in time."));
        }
    });
}

void kvSessionServer::onDisconnected(kvSessionChannel* channel)
{
    Peer* peer = m_peers.take(channel);
    channel->disconnect(this);
    channel->deleteLater();
    if (!peer)
        return;
    m_notes->forget(peer);
    m_totalQueued -= peer->queued;
    auto it = m_peersPerAddress.find(peer->address);
    if (it != m_peersPerAddress.end() && --it.value() <= 0)
        m_peersPerAddress.erase(it);
    // One whose connection ended without saying "leave" (a lost network, a
    // dead process, a silent peer) may come back for its seat.
    if (peer->closing || !holdSeat(peer))
        removeFromSession(peer);
    delete peer;
}

bool kvSessionServer::holdSeat(Peer* peer)
{
    if (peer->userId == 0 || m_options.seatGraceMs <= 0 || peer->seat.isEmpty())
        return false;
    Session* session = m_sessions.value(peer->sessionId);
    if (!session || session->members.value(peer->userId) != peer)
        return false;
    const quint32 userId = peer->userId;
    session->members.remove(userId);
    peer->userId = 0;
    // What it was sending or receiving stops; the seat itself waits.
    deliver(session, session->relay.memberLeft(userId));
    const kvSessionSeats::HeldSeat& seat =
        session->seats.hold(peer->seat, peer->profile, peer->lastPose, peer->hasPose);
    armTimeouts(session);
    qCInfo(lcSessionServer) << "user" << userId << "dropped from session" << session->tag << "; the seat is kept";
    kvSessionMessage away;
    away.type = kvSessionMessage::Type::Participant;
    away.profile = seat.profile;
    broadcast(session, away);
    emit participantsChanged(session->id);
    return true;
}

bool kvSessionServer::releaseExpiredSeats(Session* session)
{
    for (const quint32 userId : session->seats.releaseExpired()) {
        qCInfo(lcSessionServer) << "user" << userId << "did not come back to session" << session->tag;
        kvSessionMessage left;
        left.type = kvSessionMessage::Type::ParticipantLeft;
        left.userId = userId;
        broadcast(session, left);
        emit participantsChanged(session->id);
    }
    return closeIfEmpty(session);
}

void kvSessionServer::checkTimeouts(const QString& sessionId)
{
    Session* session = m_sessions.value(sessionId);
    if (!session)
        return;
    deliver(session, session->relay.checkTimeouts());
    if (m_sessions.value(sessionId) == session && !releaseExpiredSeats(session))
        armTimeouts(session);
}

void kvSessionServer::armTimeouts(Session* session)
{
    // To the millisecond: a check on a coarser tick would give a transfer
    // or a seat up to a heartbeat interval more than its time.
    qint64 wait = session->relay.msUntilNextTimeout();
    const qint64 seatWait = session->seats.msUntilNextExpiry();
    if (seatWait >= 0)
        wait = wait < 0 ? seatWait : qMin(wait, seatWait);
    if (wait < 0)
        session->timeouts.stop();
    else
        session->timeouts.start(int(qMin<qint64>(wait, std::numeric_limits<int>::max())));
}

bool kvSessionServer::closeIfEmpty(Session* session)
{
    if (!session->members.isEmpty() || !session->seats.held().isEmpty())
        return false;
    qCInfo(lcSessionServer) << "session" << session->tag << "is empty and closed";
    m_sessions.remove(session->id);
    m_notes->sessionClosed(session->id);
    auto created = m_sessionsPerAddress.find(session->creatorAddress);
    if (created != m_sessionsPerAddress.end() && --created.value() <= 0)
        m_sessionsPerAddress.erase(created);
    const QString id = session->id;
    delete session;
    emit participantsChanged(id);
    return true;
}

void kvSessionServer::removeFromSession(Peer* peer)
{
    if (peer->userId == 0)
        return;
    Session* session = m_sessions.value(peer->sessionId);
    const quint32 userId = peer->userId;
    peer->userId = 0;
    if (!session || session->members.value(userId) != peer)
        return;
    session->members.remove(userId);
    qCInfo(lcSessionServer) << "user" << userId << "left session" << session->tag;
    deliver(session, session->relay.memberLeft(userId));
    if (closeIfEmpty(session))
        return;
    kvSessionMessage left;
    left.type = kvSessionMessage::Type::ParticipantLeft;
    left.userId = userId;
    broadcast(session, left);
    emit participantsChanged(session->id);
}

void kvSessionServer::removeLater(Peer* peer)
{
    // Not now: the caller may be walking the session's members.
    if (peer->removalQueued || peer->userId == 0)
        return;
    peer->removalQueued = true;
    QPointer<kvSessionChannel> channel = peer->channel;
    QTimer::singleShot(0, this, [this, channel] {
        if (Peer* p = channel ? peerFor(channel) : nullptr)
            removeFromSession(p);
    });
}

void kvSessionServer::onHeartbeat()
{
    const QList<Peer*> peers = m_peers.values();
    for (Peer* peer : peers) {
        kvSessionChannel* channel = peer->channel;
        if (!channel || channel->beat(m_options.heartbeatTimeoutMs))
            continue;
        qCInfo(lcSessionServer) << "dropping a silent connection of user" << peer->userId;
        channel->abort();
        // abort() may or may not have emitted disconnected by now.
        if (m_peers.contains(channel))
            onDisconnected(channel);
    }
    m_admission.forgetOld();
    // Hourly is often enough for registrations counted in days.
    if (m_store.isReachable() && (m_lastExpiry < 0 || now() - m_lastExpiry > 3600 * 1000)) {
        m_lastExpiry = now();
        m_store.expire(m_options.registrationExpiryMs);
        m_notes->forgetExpired();
    }
    // The shared ends are kept within the same time and number as those in memory.
    if (m_shareEnded && m_store.isReachable() && (m_lastEndedCleanup < 0 || now() - m_lastEndedCleanup > 60 * 1000)) {
        m_lastEndedCleanup = now();
        m_store.forgetEnded(m_options.endedSessionMemoryMs, m_options.maxEndedSessions);
    }
}

// ------------------------------------------------------------ sending, memory

void kvSessionServer::sendTo(Peer* peer, const kvSessionMessage& message)
{
    if (peer->channel && !peer->closing) {
        peer->channel->send(message);
        noteQueue(peer);
    }
}

void kvSessionServer::sendEncoded(Peer* peer, const QByteArray& bytes)
{
    if (peer->channel && !peer->closing) {
        peer->channel->sendEncoded(bytes);
        noteQueue(peer);
    }
}

void kvSessionServer::noteQueue(Peer* peer)
{
    // A closing connection's queue goes with it within the close grace and
    // no longer counts: else the next longest queue would go for it.
    if (!peer->channel || peer->closing)
        return;
    const qint64 queued = peer->channel->bytesToWrite();
    m_totalQueued += queued - peer->queued;
    peer->queued = queued;
    if (queued > m_options.maxQueuedBytes) {
        dropBehind(peer, QStringLiteral("its queue passed %1 bytes").arg(m_options.maxQueuedBytes));
        return;
    }
    if (m_totalQueued > m_options.maxTotalQueuedBytes) {
        // The longest queue goes first: it is the one holding the memory.
        Peer* longest = peer;
        for (Peer* other : qAsConst(m_peers))
            if (!other->closing && other->queued > longest->queued)
                longest = other;
        dropBehind(longest, QStringLiteral("the server's queues passed %1 bytes").arg(m_options.maxTotalQueuedBytes));
    }
}

void kvSessionServer::dropBehind(Peer* peer, const QString& why)
{
    qCWarning(lcSessionServer) << "dropping user" << peer->userId << "from" << peer->address
                               << "that reads too slowly:" << why;
    m_metrics.queueDropped();
    closePeer(peer, kvSessionProtocol::CloseTooFarBehind, tr("The connection fell too far behind and was dropped."));
}

void kvSessionServer::closePeer(Peer* peer, int code, const QString& reason)
{
    if (peer->closing)
        return;
    peer->closing = true;
    m_totalQueued -= peer->queued;
    peer->queued = 0;
    removeLater(peer);
    QPointer<kvSessionChannel> channel = peer->channel;
    if (!channel)
        return;
    channel->close(code, reason);
    // A peer that does not read never answers the close either: its
    // connection and what waits for it go after a short grace.
    QTimer::singleShot(m_options.closeGraceMs, channel, [this, channel] {
        if (!channel)
            return;
        channel->abort();
        if (m_peers.contains(channel))
            onDisconnected(channel);
    });
}

void kvSessionServer::refuse(Peer* peer, int code, const QString& reason, const char* reasonCode)
{
    if (peer->closing)
        return;
    kvSessionMessage refused;
    refused.type = kvSessionMessage::Type::Refused;
    refused.code = code;
    refused.reasonCode = QLatin1String(reasonCode);
    refused.reason = reason;
    refused.version = kvSessionProtocol::Version;
    refused.versionMismatch = code == kvSessionProtocol::CloseVersionMismatch;
    m_metrics.refused(code);
    sendTo(peer, refused);
    qCInfo(lcSessionServer) << "refused a connection from" << peer->address << "with code" << code;
    closePeer(peer, code, reason);
}

void kvSessionServer::refuseVersion(Peer* peer, qint64 version)
{
    refuse(peer, kvSessionProtocol::CloseVersionMismatch,
           tr("This program speaks version %1 of the collaboration protocol, the collaboration "
              "server version %2. Use the same version of Kalvo as the server.")
               .arg(version)
               .arg(kvSessionProtocol::Version));
}

void kvSessionServer::protocolError(Peer* peer, const QString& why)
{
    qCWarning(lcSessionServer) << "protocol error from user" << peer->userId << peer->address << ":" << why;
    refuse(peer, kvSessionProtocol::CloseBadRequest,
           tr("The program sent a message the collaboration server does not understand."),
           kvSessionProtocol::ReasonBadMessage);
}

// ------------------------------------------------------------------- joining

void kvSessionServer::onMessage(Peer* peer, const kvSessionMessage& message)
{
    if (peer->closing)
        return;
    using Type = kvSessionMessage::Type;
    if (!peer->greeted) {
        peer->greeted = true;
        if (message.type == Type::Hello)
            handleHello(peer, message);
        else if (message.type == Type::Register)
            handleRegister(peer, message);
        else
            protocolError(peer, QStringLiteral("the first message is not a greeting"));
        return;
    }
    if (peer->scram) {
        if (message.type == Type::Auth)
            handleAuth(peer, message);
        else
            protocolError(peer, QStringLiteral("a message other than the password answer"));
        return;
    }
    if (peer->userId == 0)
        return; // a wrong password's answer waits; nothing else is read meanwhile
    Session* session = m_sessions.value(peer->sessionId);
    if (!session)
        return;
    if (kvSessionNotesHandler::isNoteMessage(message.type)) {
        m_notes->handle(session->id, session->isProtected, {peer->userId, peer->profile.name, peer->profile.color},
                        message, [this, peer](const kvSessionMessage& m) { sendTo(peer, m); });
        return;
    }
    switch (message.type) {
    case Type::Profile:
        changeProfile(session, peer, message.profile);
        return;
    case Type::EndSession:
        endSession(session, peer->userId);
        return;
    case Type::Leave:
        removeFromSession(peer);
        closePeer(peer, kvSessionProtocol::CloseNormal, QString());
        return;
    case Type::Pose:
        relayPose(session, peer, message);
        return;
    case Type::SceneOffer:
    case Type::SceneChunk:
    case Type::SceneDone:
    case Type::SceneAck:
    case Type::SceneAbort:
    case Type::SceneLink:
    case Type::SceneHave:
        relayScene(peer, message);
        return;
    default:
        protocolError(
            peer, QStringLiteral("unexpected message %1").arg(QLatin1String(kvSessionMessage::typeName(message.type))));
        return;
    }
}

void kvSessionServer::handleHello(Peer* peer, const kvSessionMessage& hello)
{
    if (hello.version != kvSessionProtocol::Version) {
        refuseVersion(peer, hello.version);
        return;
    }
    if (hello.sessionId != peer->sessionId) {
        protocolError(peer, QStringLiteral("the hello names another session than the address"));
        return;
    }
    if (hello.checkOnly && hello.scram.isEmpty()) {
        protocolError(peer, QStringLiteral("a password check without a password"));
        return;
    }
    kvScram::Verifier verifier;
    bool failed = false;
    kvSessionAdmission::Request request;
    request.sessionId = hello.sessionId;
    if (const Session* running = m_sessions.value(hello.sessionId)) {
        // Known here already: no need to ask the database.
        request.registered = running->isProtected;
        verifier = running->verifier;
    } else {
        request.registered = m_store.isOpen() && m_store.find(hello.sessionId, &verifier, &failed);
    }
    request.withPassword = !hello.scram.isEmpty();
    // A stored verifier weaker than the rules is not one this server uses.
    if (request.registered && !verifier.isValid())
        failed = true;
    if (failed || !m_store.isOpen()) {
        refuse(peer, kvSessionProtocol::CloseTryAgainLater,
               tr("The collaboration server cannot check passwords just now. Try again later."),
               kvSessionProtocol::ReasonPasswordCheckUnavailable);
        return;
    }
    switch (m_admission.checkGreeting(request)) {
    case kvSessionAdmission::Verdict::PasswordRequired:
        refuse(peer, kvSessionProtocol::ClosePasswordRequired,
               tr("This session is protected by a password, and the address you used is "
                  "incomplete. Ask for the full address."));
        return;
    case kvSessionAdmission::Verdict::UnknownProtected:
        refuse(peer, kvSessionProtocol::CloseAddressMismatch,
               tr("The collaboration server knows no protected session of this address: it was "
                  "made for another server, or it expired. Ask for a new address."));
        return;
    default:
        break;
    }
    if (!request.withPassword) {
        admit(peer, hello, QString());
        return;
    }
    if (!m_admission.mayTryPassword(hello.sessionId)) {
        refuse(peer, kvSessionProtocol::CloseTryAgainLater,
               tr("Too many wrong passwords were tried for this session just now. Try again in a "
                  "minute."),
               kvSessionProtocol::ReasonPasswordAttempts);
        return;
    }
    peer->scram = std::make_unique<kvScramServer>();
    QByteArray serverFirst;
    switch (peer->scram->start(hello.scram.toUtf8(), hello.sessionId, verifier, kvScram::newNonce(), &serverFirst)) {
    case kvScramServer::Result::Ok:
        break;
    case kvScramServer::Result::Malformed:
        peer->scram.reset();
        protocolError(peer, QStringLiteral("a malformed password greeting"));
        return;
    case kvScramServer::Result::Failed:
        peer->scram.reset();
        qCWarning(lcSessionServer) << "the verifier of a session is not usable";
        refuse(peer, kvSessionProtocol::CloseTryAgainLater,
               tr("The collaboration server cannot check passwords just now. Try again later."),
               kvSessionProtocol::ReasonPasswordCheckUnavailable);
        return;
    }
    peer->hello = hello;
    peer->verifier = verifier;
    kvSessionMessage challenge;
    challenge.type = kvSessionMessage::Type::Challenge;
    challenge.scram = QString::fromLatin1(serverFirst);
    sendTo(peer, challenge);
}

void kvSessionServer::handleAuth(Peer* peer, const kvSessionMessage& auth)
{
    const std::unique_ptr<kvScramServer> scram = std::move(peer->scram);
    const QString sessionId = peer->sessionId;
    if (!m_admission.mayTryPassword(sessionId)) {
        refuse(peer, kvSessionProtocol::CloseTryAgainLater,
               tr("Too many wrong passwords were tried for this session just now. Try again in a "
                  "minute."),
               kvSessionProtocol::ReasonPasswordAttempts);
        return;
    }
    QByteArray serverFinal;
    switch (scram->finish(auth.scram.toUtf8(), &serverFinal)) {
    case kvScramServer::Result::Malformed:
        protocolError(peer, QStringLiteral("a malformed password answer"));
        return;
    case kvScramServer::Result::Failed: {
        const qint64 wait = m_admission.wrongPassword(sessionId);
        qCInfo(lcSessionServer) << "wrong password for session" << tagFor(sessionId) << "from" << peer->address << "("
                                << m_admission.failures(sessionId) << "lately); the answer waits" << wait << "ms";
        peer->held = true;
        QPointer<kvSessionChannel> channel = peer->channel;
        auto answer = [this, channel, sessionId] {
            m_admission.answered(sessionId);
            if (Peer* p = channel ? peerFor(channel) : nullptr) {
                p->held = false;
                refuse(p, kvSessionProtocol::CloseWrongPassword, tr("The password is wrong."));
            }
        };
        if (wait > 0)
            QTimer::singleShot(int(wait), this, answer);
        else
            answer();
        return;
    }
    case kvScramServer::Result::Ok:
        break;
    }
    m_store.touch(sessionId);
    if (peer->hello.checkOnly) {
        kvSessionMessage verified;
        verified.type = kvSessionMessage::Type::Verified;
        verified.scram = QString::fromLatin1(serverFinal);
        sendTo(peer, verified);
        closePeer(peer, kvSessionProtocol::CloseNormal, QString());
        return;
    }
    const kvSessionMessage hello = peer->hello;
    peer->hello = kvSessionMessage();
    admit(peer, hello, QString::fromLatin1(serverFinal));
}

void kvSessionServer::handleRegister(Peer* peer, const kvSessionMessage& registration)
{
    if (registration.version != kvSessionProtocol::Version) {
        refuseVersion(peer, registration.version);
        return;
    }
    if (registration.sessionId != peer->sessionId) {
        protocolError(peer, QStringLiteral("the registration names another session than the address"));
        return;
    }
    kvScram::Verifier verifier;
    verifier.salt = registration.salt;
    verifier.iterations = int(qBound<qint64>(0, registration.iterations, kvScram::MaxIterations + 1));
    verifier.storedKey = registration.storedKey;
    verifier.serverKey = registration.serverKey;
    if (!kvSessionProtocol::isSecureSessionId(registration.sessionId) || !verifier.isValid()) {
        protocolError(peer, QStringLiteral("a registration out of bounds"));
        return;
    }
    if (!m_admission.mayRegister(peer->address)) {
        refuse(peer, kvSessionProtocol::CloseTryAgainLater,
               tr("Your network has made the most protected sessions this server allows within "
                  "an hour. Try again later."),
               kvSessionProtocol::ReasonAddressRegistrations);
        return;
    }
    if (m_sessions.contains(registration.sessionId) || m_admission.isEnded(registration.sessionId)) {
        refuse(peer, kvSessionProtocol::CloseSessionTaken, tr("This session id is taken."));
        return;
    }
    peer->registration = verifier;
    // Counted now: a registration that waits for the database is one made.
    m_admission.registered(peer->address);
    storeRegistration(peer);
}

void kvSessionServer::storeRegistration(Peer* peer)
{
    const QString& id = peer->sessionId;
    auto wait = [this, peer] {
        if (peer->waitingSince >= 0)
            return;
        peer->waitingSince = now();
        // Not closed for a missing greeting while it waits.
        peer->held = true;
        m_waitingRegistrations.append(peer->channel);
        qCWarning(lcSessionServer).noquote()
            << "the session database is unreachable: the registration of session" << tagFor(peer->sessionId)
            << "waits (" + QString::number(m_waitingRegistrations.size())
                + " waiting) and is tried again every second for up to"
            << m_options.registrationWaitMs / 1000.0 << "s";
        if (!m_storeRetry.isActive())
            m_storeRetry.start();
    };
    const int count = m_store.count();
    if (count < 0)
        return wait();
    if (count >= m_options.maxRegistrations) {
        refuse(peer, kvSessionProtocol::CloseTryAgainLater, tr("The collaboration server is full. Try again later."),
               kvSessionProtocol::ReasonServerFull);
        return;
    }
    bool failed = false;
    // Ended on another server that shares the database: as good as taken.
    if (m_shareEnded && m_store.isEnded(id, m_options.endedSessionMemoryMs, &failed)) {
        refuse(peer, kvSessionProtocol::CloseSessionTaken, tr("This session id is taken."));
        return;
    }
    if (failed)
        return wait();
    switch (m_store.add(id, peer->registration)) {
    case kvSessionStore::AddResult::Added:
        break;
    case kvSessionStore::AddResult::Exists:
        refuse(peer, kvSessionProtocol::CloseSessionTaken, tr("This session id is taken."));
        return;
    case kvSessionStore::AddResult::Failed:
        return wait();
    }
    if (peer->waitingSince >= 0)
        qCInfo(lcSessionServer) << "the registration of session" << tagFor(id) << "is stored after waiting"
                                << now() - peer->waitingSince << "ms";
    else
        qCInfo(lcSessionServer) << "registered protected session" << tagFor(id);
    peer->held = false;
    peer->waitingSince = -1;
    kvSessionMessage registered;
    registered.type = kvSessionMessage::Type::Registered;
    registered.sessionId = id;
    sendTo(peer, registered);
    closePeer(peer, kvSessionProtocol::CloseNormal, QString());
}

void kvSessionServer::retryStore()
{
    // Ends first: a registration must not take an id that ended elsewhere.
    while (!m_unsharedEnds.isEmpty()) {
        if (!m_store.recordEnded(m_unsharedEnds.first().first, m_unsharedEnds.first().second))
            break;
        m_store.forgetEnded(m_options.endedSessionMemoryMs, m_options.maxEndedSessions);
        m_unsharedEnds.removeFirst();
        if (m_unsharedEnds.isEmpty())
            qCInfo(lcSessionServer) << "the ended sessions are shared again";
    }
    const QList<QPointer<kvSessionChannel>> waiting = m_waitingRegistrations;
    m_waitingRegistrations.clear();
    for (const QPointer<kvSessionChannel>& channel : waiting) {
        Peer* peer = channel ? peerFor(channel) : nullptr;
        if (!peer || peer->closing || peer->waitingSince < 0)
            continue;
        if (now() - peer->waitingSince >= m_options.registrationWaitMs) {
            qCWarning(lcSessionServer) << "the registration of session" << tagFor(peer->sessionId)
                                       << "is refused: the session database stayed unreachable";
            peer->held = false;
            peer->waitingSince = -1;
            refuse(peer, kvSessionProtocol::CloseTryAgainLater,
                   tr("The collaboration server cannot store passwords just now. Try again later."),
                   kvSessionProtocol::ReasonPasswordStoreUnavailable);
            continue;
        }
        // Still away: it goes back to the queue as it was.
        if (!m_store.isReachable() && !m_waitingRegistrations.isEmpty()) {
            m_waitingRegistrations.append(channel);
            continue;
        }
        storeRegistration(peer);
        // Storing may have answered and closed the connection, and a closed
        // connection's peer is gone: look it up again.
        peer = channel ? peerFor(channel) : nullptr;
        if (peer && peer->waitingSince >= 0 && !m_waitingRegistrations.contains(channel))
            m_waitingRegistrations.append(channel);
    }
    if (m_waitingRegistrations.isEmpty() && m_unsharedEnds.isEmpty())
        m_storeRetry.stop();
}

bool kvSessionServer::isEndedAnywhere(const QString& sessionId)
{
    if (m_admission.isEnded(sessionId))
        return true;
    bool failed = false;
    const bool ended =
        m_shareEnded && m_store.isOpen() && m_store.isEnded(sessionId, m_options.endedSessionMemoryMs, &failed);
    // Without the database, what this server remembers decides.
    return ended && !failed;
}

void kvSessionServer::admit(Peer* peer, const kvSessionMessage& hello, const QString& serverFinal)
{
    if (peer->closing || peer->userId != 0)
        return;
    Session* session = m_sessions.value(hello.sessionId);
    kvSessionAdmission::Request request;
    request.sessionId = hello.sessionId;
    request.sessionRuns = session != nullptr;
    // A session that runs here has not ended elsewhere since it started here.
    request.endedElsewhere = !session && isEndedAnywhere(hello.sessionId);
    // A held seat is taken: a newcomer does not squeeze out one who comes back.
    request.members = session ? session->members.size() + session->seats.held().size() : 0;
    request.sessions = m_sessions.size();
    request.sessionsOfAddress = m_sessionsPerAddress.value(peer->address);
    using Verdict = kvSessionAdmission::Verdict;
    switch (m_admission.checkAdmission(request)) {
    case Verdict::Admit:
        break;
    case Verdict::SessionEnded:
        refuse(peer, kvSessionProtocol::CloseSessionEnded, tr("This session has ended."));
        return;
    case Verdict::SessionFull:
        refuse(peer, kvSessionProtocol::CloseTryAgainLater,
               tr("This session is full (%1 participants). Try again later.").arg(m_options.maxParticipantsPerSession),
               kvSessionProtocol::ReasonSessionFull);
        return;
    case Verdict::ServerFull:
        refuse(peer, kvSessionProtocol::CloseTryAgainLater, tr("The collaboration server is full. Try again later."),
               kvSessionProtocol::ReasonServerFull);
        return;
    case Verdict::AddressFull:
        refuse(peer, kvSessionProtocol::CloseTryAgainLater,
               tr("Your network runs the most sessions this server allows at once (%1). Try "
                  "again later.")
                   .arg(m_options.maxSessionsPerAddress),
               kvSessionProtocol::ReasonAddressSessions);
        return;
    case Verdict::PasswordRequired:
    case Verdict::UnknownProtected:
        return; // decided before the password exchange
    }

    if (!session) {
        session = new Session(
            m_options,
            [this, id = hello.sessionId](quint32 userId) -> qint64 {
                const Session* s = m_sessions.value(id);
                const Peer* member = s ? s->members.value(userId, nullptr) : nullptr;
                return member && member->channel ? member->channel->bytesToWrite() : 0;
            },
            m_seatClock, [this] { return now(); });
        session->relay.setFeatures([this, id = hello.sessionId](quint32 userId) -> quint32 {
            const Session* s = m_sessions.value(id);
            const Peer* member = s ? s->members.value(userId, nullptr) : nullptr;
            return member ? member->features : 0;
        });
        session->id = hello.sessionId;
        session->tag = tagFor(hello.sessionId);
        connect(&session->timeouts, &QTimer::timeout, this, [this, id = hello.sessionId] { checkTimeouts(id); });
        session->isProtected = !serverFinal.isEmpty();
        session->verifier = peer->verifier;
        session->creatorAddress = peer->address;
        ++m_sessionsPerAddress[peer->address];
        m_sessions.insert(session->id, session);
        qCInfo(lcSessionServer) << "session" << session->tag << "started" << (session->isProtected ? "with" : "without")
                                << "a password";
    }
    // Back before this server noticed the old connection had died: that one goes.
    if (!hello.seat.isEmpty()) {
        for (Peer* member : qAsConst(session->members)) {
            if (member->seat == hello.seat && member != peer) {
                qCInfo(lcSessionServer) << "user" << member->userId << "is back on a new connection";
                holdSeat(member);
                member->closing = true;
                if (member->channel)
                    member->channel->abort();
                break;
            }
        }
    }
    kvSessionSeats::HeldSeat held;
    const bool returning = session->seats.takeBack(hello.seat, &held);
    if (returning) {
        // Back in its seat: the same id and colour (whatever colour the hello
        // asks for: a change of colour is a profile message), the rest of the
        // profile as it is now.
        peer->userId = held.profile.userId;
        peer->profile = hello.profile;
        peer->profile.color = held.profile.color;
        peer->lastPose = held.lastPose;
        peer->hasPose = held.hasPose;
    } else {
        // Back after its seat was given up, with the token that shows it is
        // the same participant: its own id, as a new arrival. Else the id it
        // asks for when this session never gave it (members coming back to
        // a server that restarted), or a new one: an id goes to no one else
        // while the session lives.
        peer->userId = session->seats.idFor(hello.seat, hello.requestedUserId);
        if (peer->userId == 0) {
            refuse(peer, kvSessionProtocol::CloseTryAgainLater,
                   tr("The collaboration server is full. Try again later."), kvSessionProtocol::ReasonServerFull);
            return;
        }
        peer->profile = hello.profile;
        peer->profile.color = colorFor(session, peer->userId, hello.profile.color);
    }
    peer->profile.userId = peer->userId;
    peer->lastProfileSent = now();
    peer->profile.away = false;
    peer->seat = kvSessionSeats::newToken();
    session->members.insert(peer->userId, peer);
    qCInfo(lcSessionServer) << "user" << peer->userId << (returning ? "came back to" : "joined") << "session"
                            << session->tag << "from" << peer->address;

    kvSessionMessage welcome;
    welcome.type = kvSessionMessage::Type::Welcome;
    welcome.version = kvSessionProtocol::Version;
    welcome.userId = peer->userId;
    welcome.heartbeatMs = m_options.heartbeatIntervalMs;
    welcome.scram = serverFinal;
    welcome.seat = peer->seat;
    // Only what the hello offered: an older client reads no unknown key.
    peer->features = hello.features & kvSessionProtocol::KnownFeatures;
    welcome.features = peer->features;
    sendTo(peer, welcome);
    sendParticipantList(peer, session);
    // Everyone's last pose, so that a newcomer sees them all at once.
    kvSessionMessage poses;
    poses.type = kvSessionMessage::Type::Poses;
    for (const Peer* member : qAsConst(session->members))
        if (member != peer && member->hasPose)
            poses.poses.append({member->userId, member->lastPose});
    for (const kvSessionSeats::HeldSeat& seat : session->seats.held())
        if (seat.hasPose)
            poses.poses.append({seat.profile.userId, seat.lastPose});
    if (!poses.poses.isEmpty())
        sendTo(peer, poses);
    m_notes->sendAll(
        peer, session->id, session->isProtected, [this, peer](const kvSessionMessage& m) { sendTo(peer, m); },
        [peer] { return peer->channel ? peer->channel->bytesToWrite() : 0; });
    broadcastParticipant(session, peer, peer);
}

quint32 kvSessionServer::colorFor(Session* session, quint32 userId, quint32 requested) const
{
    if ((requested >> 24) != 0)
        return requested;
    // "Auto": a palette colour that no one else in the session wears; a
    // seat that waits for its participant still wears its own.
    QVector<quint32> used;
    for (const Peer* member : qAsConst(session->members))
        if (member->userId != userId)
            used.append(member->profile.color);
    for (const kvSessionSeats::HeldSeat& seat : session->seats.held())
        if (seat.profile.userId != userId)
            used.append(seat.profile.color);
    return kvSessionPalette::pick(used, userId);
}

void kvSessionServer::changeProfile(Session* session, Peer* peer, const kvSessionParticipant& profile)
{
    // The newest wins; the others hear of it at most once per interval, so
    // a flood of changes costs them no more than a few a second.
    peer->requestedProfile = profile;
    peer->profilePending = true;
    const qint64 wait = peer->lastProfileSent + m_options.profileIntervalMs - now();
    if (wait <= 0) {
        flushProfile(peer);
        return;
    }
    if (peer->profileScheduled)
        return;
    peer->profileScheduled = true;
    QPointer<kvSessionChannel> channel = peer->channel;
    QTimer::singleShot(int(wait), this, [this, channel] {
        if (Peer* p = channel ? peerFor(channel) : nullptr) {
            p->profileScheduled = false;
            flushProfile(p);
        }
    });
    Q_UNUSED(session)
}

void kvSessionServer::flushProfile(Peer* peer)
{
    if (!peer->profilePending || peer->closing || peer->userId == 0)
        return;
    Session* session = m_sessions.value(peer->sessionId);
    if (!session)
        return;
    peer->profilePending = false;
    kvSessionParticipant profile = peer->requestedProfile;
    profile.userId = peer->userId;
    profile.color = colorFor(session, peer->userId, profile.color);
    if (profile == peer->profile)
        return;
    peer->profile = profile;
    peer->lastProfileSent = now();
    broadcastParticipant(session, peer);
}

void kvSessionServer::relayPose(Session* session, Peer* peer, const kvSessionMessage& message)
{
    if (!session->poses.offer(&peer->poseBucket, peer->userId))
        return;
    // Whatever the sender wrote as "from", the pose is filed under its own id.
    peer->lastPose = message.pose;
    peer->hasPose = true;
    if (!m_poseTick.isActive())
        m_poseTick.start();
}

void kvSessionServer::sendPoses()
{
    // One message per session and tick with every pose that changed, the
    // same bytes to all: a session where everyone moves costs one frame per
    // member and tick, not one per member and pose.
    for (Session* session : qAsConst(m_sessions)) {
        if (!session->poses.hasMoved())
            continue;
        kvSessionMessage poses;
        poses.type = kvSessionMessage::Type::Poses;
        poses.poses = session->poses.takeTick([session](quint32 userId) -> const kvSessionPose* {
            const Peer* member = session->members.value(userId, nullptr);
            return member ? &member->lastPose : nullptr;
        });
        if (!poses.poses.isEmpty())
            broadcast(session, poses);
    }
}

void kvSessionServer::sendParticipantList(Peer* peer, Session* session)
{
    kvSessionMessage list;
    list.type = kvSessionMessage::Type::Participants;
    list.participants.reserve(session->members.size() + session->seats.held().size());
    for (const Peer* member : qAsConst(session->members))
        list.participants.append(member->profile);
    for (const kvSessionSeats::HeldSeat& seat : session->seats.held())
        list.participants.append(seat.profile);
    // Ascending ids, as a list always is.
    std::sort(list.participants.begin(), list.participants.end(),
              [](const kvSessionParticipant& a, const kvSessionParticipant& b) { return a.userId < b.userId; });
    sendTo(peer, list);
}

void kvSessionServer::broadcast(Session* session, const kvSessionMessage& message, const Peer* except)
{
    // Encoded once for all: in a large session this is most of the work.
    const QByteArray bytes = kvSessionCodec::encode(message);
    for (Peer* member : qAsConst(session->members))
        if (member != except)
            sendEncoded(member, bytes);
}

void kvSessionServer::broadcastParticipant(Session* session, const Peer* peer, const Peer* except)
{
    // One entry, not the whole list: a change costs each member the same
    // whatever the size of the session.
    kvSessionMessage entry;
    entry.type = kvSessionMessage::Type::Participant;
    entry.profile = peer->profile;
    broadcast(session, entry, except);
    emit participantsChanged(session->id);
}

void kvSessionServer::endSession(Session* session, quint32 byUser)
{
    qCInfo(lcSessionServer) << "session" << session->tag << "ended for all by user" << byUser;
    m_admission.sessionEnded(session->id);
    // Other servers refuse it too once the database has it.
    const qint64 endedAt = m_store.now();
    const bool shared = m_shareEnded && m_store.isOpen();
    if (shared && m_store.recordEnded(session->id, endedAt)) {
        // Bounded as the memory is, at once.
        m_store.forgetEnded(m_options.endedSessionMemoryMs, m_options.maxEndedSessions);
    } else if (shared) {
        qCWarning(lcSessionServer) << "the end of session" << session->tag
                                   << "waits for the session database; other servers may admit it meanwhile";
        m_unsharedEnds.append({session->id, endedAt});
        if (!m_storeRetry.isActive())
            m_storeRetry.start();
    }
    kvSessionMessage ended;
    ended.type = kvSessionMessage::Type::Ended;
    ended.userId = byUser;
    const QString id = session->id;
    const QList<Peer*> members = session->members.values();
    m_sessions.remove(id);
    m_notes->sessionClosed(id);
    auto created = m_sessionsPerAddress.find(session->creatorAddress);
    if (created != m_sessionsPerAddress.end() && --created.value() <= 0)
        m_sessionsPerAddress.erase(created);
    for (Peer* member : members) {
        sendTo(member, ended);
        member->userId = 0;
        closePeer(member, kvSessionProtocol::CloseSessionEnded, tr("The session was ended for all."));
    }
    delete session;
    emit participantsChanged(id);
}

// ------------------------------------------------------------- scene relay

void kvSessionServer::relayScene(Peer* peer, const kvSessionMessage& message)
{
    if (Session* session = m_sessions.value(peer->sessionId))
        deliver(session, session->relay.relay(peer->userId, message, session->members.keys()));
}

void kvSessionServer::deliver(Session* session, const kvSceneRelay::Deliveries& deliveries)
{
    armTimeouts(session);
    const kvSceneRelay::Outcomes outcomes = session->relay.takeOutcomes();
    for (int i = 0; i < outcomes.completed; ++i)
        m_metrics.transferEnded(QStringLiteral("completed"));
    for (int i = 0; i < outcomes.aborted; ++i)
        m_metrics.transferEnded(QStringLiteral("aborted"));
    for (int i = 0; i < outcomes.declined; ++i)
        m_metrics.transferEnded(QStringLiteral("declined"));
    for (const kvSceneRelay::Delivery& delivery : deliveries) {
        if (delivery.closeCode != 0) {
            for (quint32 userId : delivery.to)
                if (Peer* member = session->members.value(userId, nullptr))
                    refuse(member, delivery.closeCode, delivery.message.reason,
                           qPrintable(delivery.message.reasonCode));
            continue;
        }
        // Encoded once for all its receivers: chunks are large.
        const QByteArray bytes = kvSceneRelay::encode(delivery.message);
        for (quint32 userId : delivery.to)
            if (Peer* member = session->members.value(userId, nullptr))
                sendEncoded(member, bytes);
    }
}

int kvSessionServer::totalParticipantCount() const
{
    int count = 0;
    for (const Session* session : m_sessions)
        count += session->members.size();
    return count;
}

QString kvSessionServer::metricsText() const
{
    kvSessionMetrics::Gauges gauges;
    gauges.sessions = sessionCount();
    gauges.participants = totalParticipantCount();
    gauges.connections = connectionCount();
    return m_metrics.text(gauges);
}
