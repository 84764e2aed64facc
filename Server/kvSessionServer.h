#pragma once

#include "kvSessionAdmission.h"
#include "kvSessionMetrics.h"
#include "kvSessionServerOptions.h"

#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>
#include <QVector>

#include <functional>
#include <memory>

class kvSessionChannel;
class kvSessionHub;
class kvSessionListener;
class kvSessionServerShared;
class kvSessionStoreThread;
class QThread;

// The collaboration server: keeps sessions by id, admits joiners after the
// version and password checks (SCRAM against the verifiers it keeps), sends
// a joiner the full list and everyone each arrival, change and departure,
// and relays scene transfers within a session. What it holds for any one
// client is bounded: the queue of each connection and of all together,
// profile changes coalesced, per-address shares of connections, sessions,
// registrations and messages.
// It accepts connections (and does TLS) on the thread it was made on and
// hands each to the hub of its session: one per thread of the options,
// every session wholly on one. The database has a thread of its own.
// Runs in its own process (kvsession-server) or inside a host.
class kvSessionServer : public QObject
{
    Q_OBJECT
public:
    explicit kvSessionServer(const kvSessionServerOptions& options = {}, QObject* parent = nullptr);
    ~kvSessionServer() override;

    // Serve wss with this certificate and key (PEM files); before listen().
    bool setTlsFiles(const QString& certificatePath, const QString& keyPath, QString* error);
    void setSslConfiguration(const QSslConfiguration& configuration);

    // Opens the session database (listen() does it when needed).
    bool openDatabase(QString* error);
    bool listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    void close();
    bool isListening() const;
    QString errorString() const;
    quint16 serverPort() const;
    QHostAddress serverAddress() const;
    // The server part of a session address that reaches this server, e.g.
    // "127.0.0.1:7470" or "wss://127.0.0.1:7470".
    QString serverUrl() const;

    // Reads "", "port", "address", "address:port" or "[IPv6]:port" (what
    // `kvhost --serve` accepts); the address defaults to loopback and the
    // port to the protocol's default port.
    static bool parseListenSpec(const QString& listenAddress, QHostAddress* address, quint16* port, QString* error);

    // A connection whose WebSocket is open, with its request target as sent
    // and its remote address: what listen() does for each connection, open
    // to a fuzzer that brings channels of its own. The server owns it.
    void acceptChannel(kvSessionChannel* channel, const QString& requestTarget, const QString& address);

    int threadCount() const { return m_hubs.size(); }
    int sessionCount() const;
    int participantCount(const QString& sessionId) const;
    int connectionCount() const;
    // Bytes waiting to be written to all connections, as last seen.
    qint64 queuedBytes() const;
    int registrationCount();
    // Registrations that wait for the database to come back.
    int waitingRegistrations() const;
    // Read while the server runs one thread only.
    const kvSessionAdmission& admission() const;
    int totalParticipantCount() const;
    const kvSessionMetrics& metrics() const;
    // The operator's figures in the Prometheus text format.
    QString metricsText() const;

signals:
    void participantsChanged(const QString& sessionId);

private:
    kvSessionHub* hubFor(const QString& requestTarget) const;
    // Runs `work` on the hub's thread and waits for it.
    void onHub(kvSessionHub* hub, const std::function<void()>& work);
    void handOff(kvSessionHub* hub, QObject* connection, std::function<void()> take);
    void handOffDescriptor(int descriptor, const QByteArray& received, const QString& target, const QString& client,
                           QObject* guard);

    kvSessionServerOptions m_options;
    std::unique_ptr<kvSessionServerShared> m_shared;
    std::unique_ptr<kvSessionStoreThread> m_store;
    QVector<kvSessionHub*> m_hubs;
    QVector<QThread*> m_threads; // empty with one hub, which runs here
    // The hubs' loops run on io contexts: plain connections go to them as
    // descriptors, for Beast streams.
    bool m_streams = false;
    std::unique_ptr<kvSessionListener> m_listener;
    QSslConfiguration m_ssl;
    bool m_secure = false;
    QString m_error;
    // Forgets old wrong passwords, registrations and ends.
    QTimer m_housekeeping;
};
