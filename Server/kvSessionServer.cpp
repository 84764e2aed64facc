/*
 * Runs the listener and spreads its connections over one or more hubs, each on a thread of its own
 * when there are several. The constructor makes the hubs and threads, listen() opens the database
 * before it accepts anything, and every connection goes to the hub its request target hashes to.
 * Work reaches a hub through onHub(), which waits, or through the hand-offs, which do not. The
 * hubs borrow the shared state, the store and the listener from this object, so the destructor
 * ends them before those members go.
 */
#include "kvSessionServer.h"

#include "kvAsioEventDispatcher.h"
#include "kvSessionChannel.h"
#include "kvSessionDatabaseSetting.h"
#include "kvSessionHub.h"
#include "kvSessionListener.h"
#include "kvSessionProtocol.h"
#include "kvSessionServerShared.h"
#include "kvSessionStore.h"
#include "kvSessionStoreThread.h"

#include <QFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpSocket>
#include <QThread>

#include <unistd.h>

#include <utility>

Q_LOGGING_CATEGORY(lcSessionServer, "kalvo.session.server")

kvSessionServer::kvSessionServer(const kvSessionServerOptions& options, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_shared(std::make_unique<kvSessionServerShared>(options))
    , m_store(std::make_unique<kvSessionStoreThread>(options))
{
    // At least one hub, whatever the option says.
    const int threads = qMax(1, m_options.threads);
    for (int i = 0; i < threads; ++i) {
        auto* hub = new kvSessionHub(m_options, m_shared.get(), m_store.get());
        connect(hub, &kvSessionHub::participantsChanged, this, &kvSessionServer::participantsChanged);
        m_hubs.append(hub);
        // A single hub stays on this object's thread and m_threads stays empty, which the
        // destructor reads as the sign to delete the hub directly.
        if (threads == 1) {
            // kvsession-server runs its main loop on the io context too.
            m_streams = kvAsioEventDispatcher::current() != nullptr;
            break;
        }
        m_streams = true;
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("kvsession-%1").arg(i));
        // Its clients' WebSockets are Beast streams on the loop's io context.
        thread->setEventDispatcher(new kvAsioEventDispatcher);
        // Possible because the hub was made without a parent; Qt does not move an object that has
        // one.
        hub->moveToThread(thread);
        // Started last: an event dispatcher can only be set while the thread does not run yet.
        thread->start();
        m_threads.append(thread);
    }
    // Runs only between listen() and close(). The interval is held at 10 ms or more, so that a
    // tiny heartbeat option does not keep the loop busy.
    m_housekeeping.setInterval(qMax(10, m_options.heartbeatIntervalMs));
    connect(&m_housekeeping, &QTimer::timeout, this, [this] {
        m_shared->withAdmission([](kvSessionAdmission& admission) {
            admission.forgetOld();
            return 0;
        });
    });
}

// The order matters: connections are closed while the hubs still run, then the store is stopped,
// and only then do hubs and threads end.
kvSessionServer::~kvSessionServer()
{
    close();
    // No answer of the database comes after this, to a hub or anyone.
    m_store->close();
    for (int i = 0; i < m_hubs.size(); ++i) {
        if (m_threads.isEmpty()) {
            delete m_hubs.at(i);
            continue;
        }
        // Deleted on its own thread, as that thread ends.
        m_hubs.at(i)->deleteLater();
        m_threads.at(i)->quit();
        // A QThread must have finished before it is deleted, and the hub's deferred deletion
        // happens as it ends.
        m_threads.at(i)->wait();
        delete m_threads.at(i);
    }
}

// Reads both files and checks them before anything is set, so a failure leaves the earlier TLS
// settings as they were. `error` must not be null and is written only on failure.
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
        // The RSA attempt has read the file to its end; without going back, the EC attempt would
        // get no data.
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
    // Clients are not asked for a certificate of their own.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    setSslConfiguration(configuration);
    return true;
}

// Only stored here and given to the listener in listen(), so it must be set before that call to
// count for it.
void kvSessionServer::setSslConfiguration(const QSslConfiguration& configuration)
{
    m_ssl = configuration;
    m_secure = true;
}

// A database that is already open is kept, so a second listen() goes on with the same one.
bool kvSessionServer::openDatabase(QString* error)
{
    if (m_store->isOpen())
        return true;
    const QString text = m_options.databasePath.isEmpty() ? kvSessionStore::defaultPath() : m_options.databasePath;
    kvSessionDatabaseSetting setting;
    QString why;
    if (!kvSessionDatabaseSetting::parse(text, &setting, &why)) {
        *error = tr("Cannot use the session database: %1").arg(why);
        return false;
    }
    // Set after parsing, so the password in the options is the one used to open the database.
    setting.password = m_options.databasePassword;
    if (!m_store->open(setting, &why)) {
        *error = tr("Cannot open the session database %1: %2").arg(setting.describe(), why);
        return false;
    }
    return true;
}

// Starts over from a closed state each time. On failure the reason is left in m_error for
// errorString() and nothing listens.
bool kvSessionServer::listen(const QHostAddress& address, quint16 port)
{
    close();
    if (!openDatabase(&m_error)) {
        qCWarning(lcSessionServer) << m_error;
        return false;
    }
    m_listener = std::make_unique<kvSessionListener>(nullptr);
    m_listener->setHandOff([this](QTcpSocket* socket, const QString& target) {
        kvSessionHub* hub = hubFor(target);
        handOff(hub, socket, [hub, socket] { hub->upgrade(socket); });
    });
    // Plain descriptors are handed on only when the hubs' loops run on an io context; otherwise
    // connections come as sockets through the hand-off above.
    if (m_streams)
        m_listener->setDescriptorHandOff(
            [this](int descriptor, const QByteArray& received, const QString& target, const QString& client,
                   QObject* guard) { handOffDescriptor(descriptor, received, target, client, guard); });
    // onHub() waits, so every hub knows the listener before the first connection can arrive.
    for (kvSessionHub* hub : qAsConst(m_hubs))
        onHub(hub, [hub, listener = m_listener.get()] { hub->setListener(listener); });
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
        return false;
    }
    m_error.clear();
    // Not a reason to stop: the server listens all the same, and only the warning tells.
    if (!kvSessionChannel::setLowDelayForAccepted(m_listener->socketDescriptor()))
        qCWarning(lcSessionServer) << "cannot switch off Nagle's algorithm for connections";
    m_housekeeping.start();
    qCInfo(lcSessionServer) << "listening on" << serverUrl() << "with" << m_hubs.size()
                            << (m_hubs.size() == 1 ? "thread" : "threads");
    return true;
}

// Waits until each hub has closed its connections. It can be called when nothing listens, as
// listen() and the destructor do, and it leaves the database open.
void kvSessionServer::close()
{
    m_housekeeping.stop();
    for (kvSessionHub* hub : qAsConst(m_hubs))
        onHub(hub, [hub] { hub->closeAll(); });
    if (m_listener) {
        m_listener->close();
        m_listener.reset();
    }
    for (kvSessionHub* hub : qAsConst(m_hubs))
        onHub(hub, [hub] { hub->setListener(nullptr); });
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

// Empty while nothing listens. A wildcard address is no place to connect to, so the loopback
// address of its family stands in for it.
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
    // The brackets keep the colons of an IPv6 address apart from the one before the port.
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return (m_secure ? QStringLiteral("wss://") : QString()) + host + QLatin1Char(':') + QString::number(serverPort());
}

// Splits the text into host and port, then checks each. Whatever is left out takes its default,
// localhost or DefaultPort, so an empty text is accepted and gives both. The results are written
// only at the end: after a failure `address` and `port` are as before and only `error` is set.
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
        // With nothing after the bracket, `rest` is empty and so is the port text, which leaves
        // the default port.
        portText = rest.mid(1);
        host = host.mid(1, close - 1);
    } else if (host.count(QLatin1Char(':')) == 1) {
        // Exactly one colon parts host and port: "localhost:8080" gives "localhost" and "8080".
        // Text with more colons and no brackets is left whole and read as an IPv6 address with the
        // default port.
        portText = host.section(QLatin1Char(':'), 1);
        host = host.section(QLatin1Char(':'), 0, 0);
    } else if (!host.isEmpty() && !host.contains(QLatin1Char(':')) && !host.contains(QLatin1Char('.'))) {
        // A bare number is a port.
        bool isNumber = false;
        // "8080" is a number and becomes the port, with localhost as host. "localhost" is not, and
        // stays the host.
        host.toUInt(&isNumber);
        if (isNumber) {
            portText = host;
            host.clear();
        }
    }
    QHostAddress parsed = QHostAddress::LocalHost;
    if (!host.isEmpty() && !parsed.setAddress(host)) {
        // setAddress() reads only numeric addresses, so this one name is dealt with here; other
        // names are refused, not looked up.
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
        // Checked before the cast, which would wrap: 70000 would turn into port 4464.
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

// The members of a session must meet on one hub, so the choice depends on the target alone: a hash
// of 7 with 4 hubs gives hub 3 each time. That holds because m_hubs does not change after the
// constructor.
kvSessionHub* kvSessionServer::hubFor(const QString& requestTarget) const
{
    if (m_hubs.size() == 1)
        return m_hubs.first();
    // Every connection of one session to the same hub: by its request target.
    return m_hubs.at(int(qHash(requestTarget) % uint(m_hubs.size())));
}

// Runs the work on the hub's thread and returns when it is done, so the work may use the caller's
// locals. On the same thread it is called directly, as a blocking queued call would wait for
// itself forever. The hub's thread must not be waiting for this one meanwhile.
void kvSessionServer::onHub(kvSessionHub* hub, const std::function<void()>& work)
{
    if (hub->thread() == thread())
        work();
    else
        QMetaObject::invokeMethod(hub, work, Qt::BlockingQueuedConnection);
}

// Moves a connection to its hub's thread and then runs `take` there. With a hub on this thread,
// `take` runs at once, within the caller.
void kvSessionServer::handOff(kvSessionHub* hub, QObject* connection, std::function<void()> take)
{
    if (hub->thread() == thread()) {
        take();
        return;
    }
    // Not from within the socket's own signal: Qt's socket code goes on
    // with the socket when the slot returns, and must find it still here.
    QPointer<QObject> moving(connection);
    QMetaObject::invokeMethod(
        this,
        [hub, moving, take = std::move(take)] {
            // The connection can be deleted between the signal and this call; then there is
            // nothing left to hand over.
            if (!moving)
                return;
            // Qt refuses to move an object that has a parent. The move itself must happen here, on
            // the thread the connection still belongs to.
            moving->setParent(nullptr);
            moving->moveToThread(hub->thread());
            // Queued after the move, so `take` finds the connection already living on the hub's
            // thread.
            QMetaObject::invokeMethod(hub, take, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

// Hands a bare descriptor to the hub, along with the bytes already read from it. The descriptor
// has one owner at each moment: first `pending`, then the queued call, then the hub.
void kvSessionServer::handOffDescriptor(int descriptor, const QByteArray& received, const QString& target,
                                        const QString& client, QObject* guard)
{
    kvSessionHub* hub = hubFor(target);
    // Moved before the call is queued, so that the guard already belongs to the hub's thread when
    // the call runs.
    guard->moveToThread(hub->thread());
    // Closed with the call when the hub goes before it ran.
    auto pending = std::shared_ptr<int>(new int(descriptor), [](int* fd) {
        // A value of -1 means the queued call has taken the descriptor and nothing is left to
        // close.
        if (*fd >= 0)
            ::close(*fd);
        delete fd;
    });
    QPointer<QObject> counted(guard);
    QMetaObject::invokeMethod(
        hub,
        [hub, pending, received, target, client, counted] {
            // Takes the descriptor out of `pending`, so its deleter does not close it a second
            // time; by then the number could belong to another connection.
            const int fd = std::exchange(*pending, -1);
            if (counted)
                hub->adoptDescriptor(fd, received, target, client, counted);
            else
                ::close(fd);
        },
        Qt::QueuedConnection);
}

// The same way for a channel that is already made: the request target picks the hub, so it meets
// the others of its session.
void kvSessionServer::acceptChannel(kvSessionChannel* channel, const QString& requestTarget, const QString& address)
{
    kvSessionHub* hub = hubFor(requestTarget);
    handOff(hub, channel,
            [hub, channel, requestTarget, address] { hub->acceptChannel(channel, requestTarget, address); });
}

int kvSessionServer::sessionCount() const
{
    return m_shared->sessionCount();
}

int kvSessionServer::participantCount(const QString& sessionId) const
{
    return m_shared->participantCount(sessionId);
}

int kvSessionServer::connectionCount() const
{
    return m_shared->connectionCount();
}

qint64 kvSessionServer::queuedBytes() const
{
    return m_shared->queuedBytes;
}

int kvSessionServer::registrationCount()
{
    return m_store->registrationCount();
}

int kvSessionServer::waitingRegistrations() const
{
    return m_store->waitingRegistrations();
}

const kvSessionAdmission& kvSessionServer::admission() const
{
    return m_shared->admission();
}

int kvSessionServer::totalParticipantCount() const
{
    return m_shared->totalParticipantCount();
}

const kvSessionMetrics& kvSessionServer::metrics() const
{
    return m_shared->metrics;
}

// The gauges are read one after the other when the text is asked for, so with several hubs at work
// they may stem from slightly different moments.
QString kvSessionServer::metricsText() const
{
    kvSessionMetrics::Gauges gauges;
    gauges.sessions = sessionCount();
    gauges.participants = totalParticipantCount();
    gauges.connections = connectionCount();
    return m_shared->metrics.text(gauges);
}
