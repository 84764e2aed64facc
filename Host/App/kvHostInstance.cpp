/*
 * Passes one file path from a newly started kvhost to the one already running, over a local socket
 * that both find through socketName(). The sender's handOver() connects, writes the CBOR request
 * of encodeRequest() and waits for a one-byte answer. On the other side listen() claims the socket
 * and serve() gathers the bytes of a connection until decodeRequest() can judge them, answers, and
 * emits fileOpened(). handOver() blocks its caller, while the listening side works from signals
 * and needs a running event loop.
 */
#include "kvHostInstance.h"

#include <QCborMap>
#include <QCborStreamReader>
#include <QCborValue>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTimer>

#include <memory>

#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcHost)

namespace {
const QString kOpenKey = QStringLiteral("open");
constexpr char kAnswer = '\x06';
} // namespace

kvHostInstance::kvHostInstance(QObject* parent)
    : QObject(parent)
{
}

kvHostInstance::~kvHostInstance() = default;

QString kvHostInstance::socketName()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return runtime + QStringLiteral("/kvhost.socket");
    // No runtime folder: a name of the user's own in the system's folder,
    // still reachable only by that user (UserAccessOption).
    return QStringLiteral("kvhost-%1").arg(getuid());
}

QByteArray kvHostInstance::encodeRequest(const QString& absolutePath)
{
    QCborMap map;
    map.insert(kOpenKey, absolutePath);
    return QCborValue(map).toCbor();
}

QString kvHostInstance::decodeRequest(const QByteArray& bytes, QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    if (bytes.isEmpty() || bytes.size() > MaxRequestSize) {
        *error = QStringLiteral("a request of %1 bytes").arg(bytes.size());
        return QString();
    }
    // Exactly one CBOR value must fill the bytes: an offset short of the end means that something
    // follows it, and that is refused too.
    QCborStreamReader reader(bytes);
    const QCborValue value = QCborValue::fromCbor(reader);
    if (reader.lastError() != QCborError::NoError || reader.currentOffset() != bytes.size() || !value.isMap()) {
        *error = QStringLiteral("not a request");
        return QString();
    }
    const QCborMap map = value.toMap();
    const QCborValue path = map.value(kOpenKey);
    if (map.size() != 1 || !path.isString()) {
        *error = QStringLiteral("not a request to open a file");
        return QString();
    }
    const QString text = path.toString();
    const QFileInfo info(text);
    // A relative path would be looked up in this process's own working folder, not the sender's,
    // and a null character would cut the name short for the system's file calls.
    if (text.isEmpty() || text.contains(QChar(0)) || !info.isAbsolute()) {
        *error = QStringLiteral("not an absolute path");
        return QString();
    }
    if (!info.isFile()) {
        *error = QStringLiteral("\"%1\" is not a file").arg(text);
        return QString();
    }
    return QDir::cleanPath(text);
}

// timeoutMs holds for each of the three waits, so the default of 3000 can add up to about 9
// seconds. serve() sends no answer byte for a refused request, it only closes the connection, so a
// refusal shows up as a failed wait.
bool kvHostInstance::handOver(const QString& path, int timeoutMs, QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    QLocalSocket socket;
    socket.connectToServer(socketName());
    if (!socket.waitForConnected(timeoutMs)) {
        *error = socket.errorString();
        return false;
    }
    socket.write(encodeRequest(QFileInfo(path).absoluteFilePath()));
    if (!socket.waitForBytesWritten(timeoutMs) || !socket.waitForReadyRead(timeoutMs)) {
        *error = socket.errorString();
        return false;
    }
    const QByteArray answer = socket.read(1);
    if (answer != QByteArray(1, kAnswer)) {
        *error = QStringLiteral("the running kvhost refused the file");
        return false;
    }
    return true;
}

bool kvHostInstance::listen()
{
    if (m_server && m_server->isListening())
        return true;
    // Someone answers: that kvhost keeps the socket.
    {
        // The probe must come before removeServer(), which deletes the socket file and would cut
        // off a kvhost that is alive.
        QLocalSocket probe;
        probe.connectToServer(socketName());
        if (probe.waitForConnected(500))
            return false;
    }
    // Nobody answers: what is left over is the socket of a kvhost that died.
    QLocalServer::removeServer(socketName());
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection())
            serve(socket);
    });
    if (!m_server->listen(socketName())) {
        qCWarning(lcHost) << "cannot listen for files from other kvhosts:" << m_server->errorString();
        m_server.reset();
        return false;
    }
    return true;
}

bool kvHostInstance::isListening() const
{
    return m_server && m_server->isListening();
}

void kvHostInstance::serve(QLocalSocket* socket)
{
    socket->setParent(this);
    // A peer that never finishes its request is not waited for.
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    auto buffer = std::make_shared<QByteArray>();
    // The socket's signals are cut first, since disconnectFromServer() may emit disconnected(),
    // which would run this again. deleteLater() is needed because the caller is a signal of the
    // socket or its timer.
    auto finish = [socket, timer] {
        timer->stop();
        socket->disconnect();
        socket->disconnectFromServer();
        socket->deleteLater();
    };
    connect(timer, &QTimer::timeout, socket, finish);
    // One limit of five seconds for the whole request; further pieces do not restart it.
    timer->start(5000);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer, finish] {
        buffer->append(socket->readAll());
        if (buffer->size() > MaxRequestSize) {
            qCWarning(lcHost) << "refused an over-long request from another kvhost";
            finish();
            return;
        }
        // A request may arrive in pieces; only a whole one is read.
        {
            // EndOfFile means the value is still incomplete, so the buffer waits for more. Other
            // errors go on to decodeRequest(), which refuses them.
            QCborStreamReader reader(*buffer);
            QCborValue::fromCbor(reader);
            if (reader.lastError() == QCborError::EndOfFile)
                return;
        }
        QString error;
        const QString path = decodeRequest(*buffer, &error);
        if (path.isEmpty()) {
            qCWarning(lcHost).noquote() << "refused a request from another kvhost:" << error;
            finish();
            return;
        }
        // The answer goes out and the connection is closed before fileOpened(), so the sender is
        // not kept waiting while the file is opened.
        socket->write(QByteArray(1, kAnswer));
        socket->flush();
        finish();
        emit fileOpened(path);
    });
    connect(socket, &QLocalSocket::disconnected, socket, finish);
}
