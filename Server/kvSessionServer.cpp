#include "kvSessionServer.h"

#include "kvSessionChannel.h"
#include "kvSessionCodec.h"
#include "kvSessionPalette.h"
#include "kvSessionParticipant.h"
#include "kvSessionProtocol.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLoggingCategory>
#include <QMap>
#include <QPointer>
#include <QRandomGenerator>
#include <QSet>
#include <QSslCertificate>
#include <QSslKey>
#include <QWebSocketServer>

#include <algorithm>

Q_LOGGING_CATEGORY(lcSessionServer, "kalvo.session.server")

struct kvSessionServer::Peer
{
    QPointer<kvSessionChannel> channel;
    QString sessionId;        // from the request path
    QString address;          // the remote address, for the password slow-down
    quint32 userId = 0;       // 0 until admitted
    bool helloSeen = false;
    bool closing = false;
    kvSessionParticipant profile;
    QByteArray seat;         // the token that takes this seat back after a drop
    // The last pose, for those who join later; hasPose: there is one.
    kvSessionPose lastPose;
    bool hasPose = false;
    double poseTokens = kvSessionProtocol::MaxPosesPerSecond / 3.0;
    qint64 poseRefilled = 0; // when poseTokens were last topped up
};

struct kvSessionServer::Session
{
    explicit Session(qint64 maxSceneSize)
        : relay(maxSceneSize)
    {
    }

    QString id;
    QString tag; // what logs show instead of the id
    QByteArray verifier;
    quint32 nextUserId = 1;
    QMap<quint32, Peer*> members;
    // Seats of participants whose connection dropped, by their token.
    struct HeldSeat
    {
        kvSessionParticipant profile;
        kvSessionPose lastPose;
        bool hasPose = false;
        qint64 until = 0;
    };
    QHash<QByteArray, HeldSeat> held;
    // Members whose new pose waits for the next tick.
    QSet<quint32> movedSinceTick;
    kvSceneRelay relay;

    bool isSeatTaken(quint32 userId) const
    {
        if (members.contains(userId))
            return true;
        for (const HeldSeat& seat : held)
            if (seat.profile.userId == userId)
                return true;
        return false;
    }
};

namespace {

// Session ids are capabilities: logs name a short digest instead.
QString tagFor(const QString& id)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
}

} // namespace

kvSessionServer::kvSessionServer(const kvSessionServerOptions& options, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_admission(options)
{
    connect(&m_heartbeat, &QTimer::timeout, this, &kvSessionServer::onHeartbeat);
    m_poseTick.setSingleShot(true);
    m_poseTick.setInterval(1000 / kvSessionProtocol::MaxPosesPerSecond);
    connect(&m_poseTick, &QTimer::timeout, this, &kvSessionServer::sendPoses);
}

kvSessionServer::~kvSessionServer()
{
    close();
}

bool kvSessionServer::setTlsFiles(const QString& certificatePath, const QString& keyPath,
                                  QString* error)
{
    QFile certificateFile(certificatePath);
    QFile keyFile(keyPath);
    if (!certificateFile.open(QIODevice::ReadOnly)) {
        *error = tr("Cannot read the certificate %1: %2")
                     .arg(certificatePath, certificateFile.errorString());
        return false;
    }
    if (!keyFile.open(QIODevice::ReadOnly)) {
        *error = tr("Cannot read the key %1: %2").arg(keyPath, keyFile.errorString());
        return false;
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certificateFile.readAll(),
                                                                   QSsl::Pem);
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

bool kvSessionServer::listen(const QHostAddress& address, quint16 port)
{
    close();
    m_server = std::make_unique<QWebSocketServer>(
        QStringLiteral("kvsession-server"),
        m_secure ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode);
    if (m_secure)
        m_server->setSslConfiguration(m_ssl);
    m_server->setHandshakeTimeout(m_options.helloTimeoutMs);
    connect(m_server.get(), &QWebSocketServer::newConnection, this,
            &kvSessionServer::onNewConnection);
    connect(m_server.get(), &QWebSocketServer::sslErrors, this, [](const QList<QSslError>& errors) {
        qCWarning(lcSessionServer) << "TLS errors with a client:" << errors.size();
    });
    if (!m_server->listen(address, port)) {
        m_error = m_server->errorString();
        qCWarning(lcSessionServer) << "cannot listen on" << address << port << m_error;
        m_server.reset();
        return false;
    }
    m_error.clear();
    if (!kvSessionChannel::setLowDelayForAccepted(m_server->nativeDescriptor()))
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
        channel->deleteLater();
    }
    qDeleteAll(m_peers);
    m_peers.clear();
    qDeleteAll(m_sessions);
    m_sessions.clear();
    if (m_server) {
        m_server->close();
        m_server.reset();
    }
}

bool kvSessionServer::isListening() const
{
    return m_server && m_server->isListening();
}

QString kvSessionServer::errorString() const
{
    return m_error;
}

quint16 kvSessionServer::serverPort() const
{
    return m_server ? m_server->serverPort() : 0;
}

QHostAddress kvSessionServer::serverAddress() const
{
    return m_server ? m_server->serverAddress() : QHostAddress();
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
    return (m_secure ? QStringLiteral("wss://") : QString()) + host + QLatin1Char(':')
        + QString::number(serverPort());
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
    } else if (!host.isEmpty() && !host.contains(QLatin1Char(':'))
               && !host.contains(QLatin1Char('.'))) {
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

kvSessionServer::Peer* kvSessionServer::peerFor(kvSessionChannel* channel) const
{
    return m_peers.value(channel, nullptr);
}

// ------------------------------------------------------------- connections

void kvSessionServer::onNewConnection()
{
    while (m_server && m_server->hasPendingConnections()) {
        QWebSocket* socket = m_server->nextPendingConnection();
        if (!socket)
            break;
        auto* channel = new kvSessionChannel(socket, m_options.maxMessageSize, this);

        const QString path = channel->requestUrl().path();
        const QString prefix = QLatin1String(kvSessionProtocol::PathPrefix);
        const QString id = path.startsWith(prefix) ? path.mid(prefix.size()) : QString();
        if (m_peers.size() >= m_options.maxConnections) {
            qCWarning(lcSessionServer) << "connection refused: too many connections";
            channel->close(kvSessionProtocol::CloseTryAgainLater,
                           tr("The collaboration server is full. Try again later."));
            channel->deleteLater();
            continue;
        }

        auto* peer = new Peer;
        peer->channel = channel;
        peer->sessionId = id;
        peer->address = channel->peerAddress();
        m_peers.insert(channel, peer);

        connect(channel, &kvSessionChannel::messageReceived, this,
                [this, channel](const kvSessionMessage& message) {
                    if (Peer* p = peerFor(channel))
                        onMessage(p, message);
                });
        connect(channel, &kvSessionChannel::invalidMessage, this,
                [this, channel](const QString& error) {
                    if (Peer* p = peerFor(channel))
                        protocolError(p, error);
                });
        connect(channel, &kvSessionChannel::dataSent, this,
                [this](qint64 bytes) { m_metrics.messageSent(bytes); });
        connect(channel, &kvSessionChannel::dataReceived, this,
                [this](qint64 bytes) { m_metrics.messageReceived(bytes); });
        connect(channel, &kvSessionChannel::textMessageReceived, this, [this, channel] {
            if (Peer* p = peerFor(channel))
                protocolError(p, QStringLiteral("text messages are not part of the protocol"));
        });
        connect(channel, &kvSessionChannel::disconnected, this,
                [this, channel] { onDisconnected(channel); });

        if (!kvSessionProtocol::isValidSessionId(id)) {
            refuse(peer, kvSessionProtocol::CloseBadRequest,
                   tr("The session address is not valid."));
            continue;
        }
        // A connection that never says hello is not kept.
        QTimer::singleShot(m_options.helloTimeoutMs, channel, [this, channel] {
            Peer* p = peerFor(channel);
            if (p && !p->helloSeen) {
                qCInfo(lcSessionServer) << "no hello in time from" << p->address;
                refuse(p, kvSessionProtocol::CloseTimedOut, tr("No greeting in time."));
            }
        });
    }
}

void kvSessionServer::onDisconnected(kvSessionChannel* channel)
{
    Peer* peer = m_peers.take(channel);
    channel->disconnect(this);
    channel->deleteLater();
    if (!peer)
        return;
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
    Session::HeldSeat seat;
    seat.profile = peer->profile;
    seat.profile.away = true;
    seat.lastPose = peer->lastPose;
    seat.hasPose = peer->hasPose;
    seat.until = m_seatClock() + m_options.seatGraceMs;
    session->held.insert(peer->seat, seat);
    qCInfo(lcSessionServer) << "user" << userId << "dropped from session" << session->tag
                            << "; the seat is kept";
    kvSessionMessage away;
    away.type = kvSessionMessage::Type::Participant;
    away.profile = seat.profile;
    broadcast(session, away);
    emit participantsChanged(session->id);
    return true;
}

void kvSessionServer::releaseExpiredSeats()
{
    const qint64 now = m_seatClock();
    const QList<Session*> sessions = m_sessions.values();
    for (Session* session : sessions) {
        for (auto it = session->held.begin(); it != session->held.end();) {
            if (it->until > now) {
                ++it;
                continue;
            }
            const quint32 userId = it->profile.userId;
            it = session->held.erase(it);
            qCInfo(lcSessionServer) << "user" << userId << "did not come back to session" << session->tag;
            kvSessionMessage left;
            left.type = kvSessionMessage::Type::ParticipantLeft;
            left.userId = userId;
            broadcast(session, left);
            emit participantsChanged(session->id);
        }
        closeIfEmpty(session);
    }
}

bool kvSessionServer::closeIfEmpty(Session* session)
{
    if (!session->members.isEmpty() || !session->held.isEmpty())
        return false;
    qCInfo(lcSessionServer) << "session" << session->tag << "is empty and closed";
    m_sessions.remove(session->id);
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
    releaseExpiredSeats();
}

void kvSessionServer::sendTo(Peer* peer, const kvSessionMessage& message)
{
    if (peer->channel && !peer->closing)
        peer->channel->send(message);
}

void kvSessionServer::refuse(Peer* peer, int code, const QString& reason, bool versionMismatch)
{
    if (peer->closing)
        return;
    kvSessionMessage refused;
    refused.type = kvSessionMessage::Type::Refused;
    refused.code = code;
    refused.reason = reason;
    refused.version = kvSessionProtocol::Version;
    refused.versionMismatch = versionMismatch;
    m_metrics.refused(code);
    sendTo(peer, refused);
    peer->closing = true;
    qCInfo(lcSessionServer) << "refused a connection from" << peer->address << "with code" << code;
    if (peer->channel)
        peer->channel->close(code, reason);
}

void kvSessionServer::protocolError(Peer* peer, const QString& why)
{
    qCWarning(lcSessionServer) << "protocol error from user" << peer->userId << peer->address
                               << ":" << why;
    refuse(peer, kvSessionProtocol::CloseBadRequest,
           tr("The program sent a message the collaboration server does not understand."));
}

// ------------------------------------------------------------------- joining

void kvSessionServer::onMessage(Peer* peer, const kvSessionMessage& message)
{
    if (peer->closing)
        return;
    using Type = kvSessionMessage::Type;
    if (!peer->helloSeen) {
        if (message.type != Type::Hello) {
            protocolError(peer, QStringLiteral("the first message is not a hello"));
            return;
        }
        peer->helloSeen = true;
        handleHello(peer, message);
        return;
    }
    if (peer->userId == 0)
        return; // waiting for the slow-down to pass; nothing else is allowed yet
    Session* session = m_sessions.value(peer->sessionId);
    if (!session)
        return;
    switch (message.type) {
    case Type::Profile: {
        kvSessionParticipant profile = message.profile;
        profile.userId = peer->userId;
        profile.color = colorFor(session, peer->userId, profile.color);
        if (profile == peer->profile)
            return;
        peer->profile = profile;
        broadcastParticipant(session, peer);
        return;
    }
    case Type::EndSession:
        endSession(session, peer->userId);
        return;
    case Type::Leave:
        removeFromSession(peer);
        peer->closing = true;
        if (peer->channel)
            peer->channel->close(kvSessionProtocol::CloseNormal);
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
        relayScene(peer, message);
        return;
    default:
        protocolError(peer, QStringLiteral("unexpected message %1")
                                .arg(QLatin1String(kvSessionMessage::typeName(message.type))));
        return;
    }
}

void kvSessionServer::handleHello(Peer* peer, const kvSessionMessage& hello)
{
    if (hello.version != kvSessionProtocol::Version) {
        refuse(peer, kvSessionProtocol::CloseVersionMismatch,
               tr("This program speaks version %1 of the collaboration protocol, the collaboration "
                  "server version %2. Use the same version of Kalvo as the server.")
                   .arg(hello.version)
                   .arg(kvSessionProtocol::Version),
               true);
        return;
    }
    if (hello.sessionId != peer->sessionId) {
        protocolError(peer, QStringLiteral("the hello names another session than the address"));
        return;
    }
    admitAfterPenalty(peer, hello);
}

void kvSessionServer::admitAfterPenalty(Peer* peer, const kvSessionMessage& hello)
{
    const qint64 wait = m_admission.waitBeforeAttempt(peer->address, peer->sessionId);
    if (wait > 0) {
        // Repeated wrong passwords from this address: answer later, and look
        // again then, so that attempts made in parallel wait one after another.
        QPointer<kvSessionChannel> channel = peer->channel;
        QTimer::singleShot(int(wait), this, [this, channel, hello] {
            if (Peer* p = channel ? peerFor(channel) : nullptr)
                admitAfterPenalty(p, hello);
        });
        return;
    }
    admit(peer, hello);
}

void kvSessionServer::admit(Peer* peer, const kvSessionMessage& hello)
{
    if (peer->closing || peer->userId != 0)
        return;
    Session* session = m_sessions.value(hello.sessionId);
    kvSessionAdmission::Request request;
    request.address = peer->address;
    request.sessionId = hello.sessionId;
    request.verifier = hello.verifier;
    request.proof = hello.proof;
    request.sessionRuns = session != nullptr;
    request.sessionVerifier = session ? session->verifier : QByteArray();
    // A held seat is taken: a newcomer does not squeeze out one who comes back.
    request.members = session ? session->members.size() + session->held.size() : 0;
    request.sessions = m_sessions.size();
    using Verdict = kvSessionAdmission::Verdict;
    switch (m_admission.decide(request)) {
    case Verdict::Admit:
        break;
    case Verdict::SessionEnded:
        refuse(peer, kvSessionProtocol::CloseSessionEnded, tr("This session has ended."));
        return;
    case Verdict::SessionFull:
        refuse(peer, kvSessionProtocol::CloseTryAgainLater,
               tr("This session is full (%1 participants). Try again later.")
                   .arg(m_options.maxParticipantsPerSession));
        return;
    case Verdict::ServerFull:
        refuse(peer, kvSessionProtocol::CloseTryAgainLater,
               tr("The collaboration server is full. Try again later."));
        return;
    case Verdict::PasswordRequired:
        refuse(peer, kvSessionProtocol::ClosePasswordRequired,
               tr("This session is protected by a password, and the address you used is "
                  "incomplete. Ask for the full address."));
        return;
    case Verdict::AddressMismatch:
        refuse(peer, kvSessionProtocol::CloseAddressMismatch,
               tr("This session was started without a password, but your address carries "
                  "one. Ask for the current address."));
        return;
    case Verdict::WrongPassword:
        qCInfo(lcSessionServer) << "wrong password from" << peer->address << "("
                                << m_admission.failures(peer->address, hello.sessionId)
                                << "in a row)";
        refuse(peer, kvSessionProtocol::CloseWrongPassword, tr("The password is wrong."));
        return;
    }

    if (!session) {
        session = new Session(m_options.maxSceneSize);
        session->id = hello.sessionId;
        session->tag = tagFor(hello.sessionId);
        session->verifier = hello.verifier;
        m_sessions.insert(session->id, session);
        qCInfo(lcSessionServer) << "session" << session->tag << "started"
                                << (session->verifier.isEmpty() ? "without" : "with")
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
    const auto held = session->held.find(hello.seat);
    const bool returning = !hello.seat.isEmpty() && held != session->held.end();
    if (returning) {
        // Back in its seat: the same id and colour, the profile as it is now.
        peer->userId = held->profile.userId;
        peer->profile = hello.profile;
        peer->profile.color = held->profile.color;
        peer->lastPose = held->lastPose;
        peer->hasPose = held->hasPose;
        session->held.erase(held);
    } else if (hello.requestedUserId != 0 && !session->isSeatTaken(hello.requestedUserId)) {
        // A server that lost its seats (a restart) gives a returning
        // participant the id it had, when no one else holds it.
        peer->userId = hello.requestedUserId;
        peer->profile = hello.profile;
        peer->profile.color = colorFor(session, peer->userId, hello.profile.color);
    } else {
        peer->userId = session->nextUserId++;
        if (session->nextUserId == 0)
            session->nextUserId = 1;
        while (peer->userId == 0 || session->isSeatTaken(peer->userId))
            peer->userId = session->nextUserId++;
        peer->profile = hello.profile;
        peer->profile.color = colorFor(session, peer->userId, hello.profile.color);
    }
    if (peer->userId >= session->nextUserId)
        session->nextUserId = peer->userId + 1;
    peer->profile.userId = peer->userId;
    peer->profile.away = false;
    peer->seat = newSeatToken();
    session->members.insert(peer->userId, peer);
    qCInfo(lcSessionServer) << "user" << peer->userId << (returning ? "came back to" : "joined")
                            << "session" << session->tag << "from" << peer->address;

    kvSessionMessage welcome;
    welcome.type = kvSessionMessage::Type::Welcome;
    welcome.version = kvSessionProtocol::Version;
    welcome.userId = peer->userId;
    welcome.heartbeatMs = m_options.heartbeatIntervalMs;
    welcome.seat = peer->seat;
    sendTo(peer, welcome);
    sendParticipantList(peer, session);
    // Everyone's last pose, so that a newcomer sees them all at once.
    kvSessionMessage poses;
    poses.type = kvSessionMessage::Type::Poses;
    for (const Peer* member : qAsConst(session->members))
        if (member != peer && member->hasPose)
            poses.poses.append({member->userId, member->lastPose});
    for (const Session::HeldSeat& seat : qAsConst(session->held))
        if (seat.hasPose)
            poses.poses.append({seat.profile.userId, seat.lastPose});
    if (!poses.poses.isEmpty())
        sendTo(peer, poses);
    broadcastParticipant(session, peer, peer);
}

quint32 kvSessionServer::colorFor(Session* session, quint32 userId, quint32 requested) const
{
    if ((requested >> 24) != 0)
        return requested;
    // "Auto": a palette colour that no one else in the session wears.
    QVector<quint32> used;
    for (const Peer* member : qAsConst(session->members))
        if (member->userId != userId)
            used.append(member->profile.color);
    return kvSessionPalette::pick(used, userId);
}

void kvSessionServer::relayPose(Session* session, Peer* peer, const kvSessionMessage& message)
{
    // A token bucket: bursts of a few poses pass, more than the rate over
    // time is dropped (a client that sends too many loses poses, not its seat).
    static const kvSessionAdmission::Clock clock = kvSessionAdmission::steadyClock();
    const qint64 t = clock();
    constexpr double rate = kvSessionProtocol::MaxPosesPerSecond;
    constexpr double burst = rate / 3.0;
    peer->poseTokens = qMin(burst, peer->poseTokens + (t - peer->poseRefilled) * rate / 1000.0);
    peer->poseRefilled = t;
    if (peer->poseTokens < 1.0)
        return;
    peer->poseTokens -= 1.0;

    // Whatever the sender wrote as "from", the pose is filed under its own id.
    peer->lastPose = message.pose;
    peer->hasPose = true;
    session->movedSinceTick.insert(peer->userId);
    if (!m_poseTick.isActive())
        m_poseTick.start();
}

void kvSessionServer::sendPoses()
{
    // One message per session and tick with every pose that changed, the
    // same bytes to all: a session where everyone moves costs one frame per
    // member and tick, not one per member and pose.
    for (Session* session : qAsConst(m_sessions)) {
        if (session->movedSinceTick.isEmpty())
            continue;
        kvSessionMessage poses;
        poses.type = kvSessionMessage::Type::Poses;
        for (quint32 userId : qAsConst(session->movedSinceTick))
            if (const Peer* member = session->members.value(userId, nullptr))
                poses.poses.append({userId, member->lastPose});
        session->movedSinceTick.clear();
        if (!poses.poses.isEmpty())
            broadcast(session, poses);
    }
}

QByteArray kvSessionServer::newSeatToken()
{
    QByteArray token(kvSessionProtocol::SeatTokenSize, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(token.data()), token.size() / 4);
    return token;
}

void kvSessionServer::sendParticipantList(Peer* peer, Session* session)
{
    kvSessionMessage list;
    list.type = kvSessionMessage::Type::Participants;
    list.participants.reserve(session->members.size() + session->held.size());
    for (const Peer* member : qAsConst(session->members))
        list.participants.append(member->profile);
    for (const Session::HeldSeat& seat : qAsConst(session->held))
        list.participants.append(seat.profile);
    // Ascending ids, as a list always is.
    std::sort(list.participants.begin(), list.participants.end(),
              [](const kvSessionParticipant& a, const kvSessionParticipant& b) { return a.userId < b.userId; });
    sendTo(peer, list);
}

void kvSessionServer::broadcast(Session* session, const kvSessionMessage& message,
                                const Peer* except)
{
    // Encoded once for all: in a large session this is most of the work.
    const QByteArray bytes = kvSessionCodec::encode(message);
    for (Peer* member : qAsConst(session->members))
        if (member != except && member->channel && !member->closing)
            member->channel->sendEncoded(bytes);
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
    kvSessionMessage ended;
    ended.type = kvSessionMessage::Type::Ended;
    ended.userId = byUser;
    const QString id = session->id;
    const QList<Peer*> members = session->members.values();
    m_sessions.remove(id);
    for (Peer* member : members) {
        sendTo(member, ended);
        member->userId = 0;
        member->closing = true;
        if (member->channel)
            member->channel->close(kvSessionProtocol::CloseSessionEnded,
                                   tr("The session was ended for all."));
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
    const kvSceneRelay::Outcomes outcomes = session->relay.takeOutcomes();
    for (int i = 0; i < outcomes.completed; ++i)
        m_metrics.transferEnded(QStringLiteral("completed"));
    for (int i = 0; i < outcomes.aborted; ++i)
        m_metrics.transferEnded(QStringLiteral("aborted"));
    for (int i = 0; i < outcomes.declined; ++i)
        m_metrics.transferEnded(QStringLiteral("declined"));
    for (const kvSceneRelay::Delivery& delivery : deliveries) {
        // Encoded once for all its receivers: chunks are large.
        const QByteArray bytes = kvSessionCodec::encode(delivery.message);
        for (quint32 userId : delivery.to) {
            Peer* member = session->members.value(userId, nullptr);
            if (member && member->channel && !member->closing)
                member->channel->sendEncoded(bytes);
        }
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
