#pragma once

#include "kvSessionProtocol.h"

#include "kvChunkCompressor.h"
#include "kvSha256Worker.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

struct kvSessionMessage;
class kvSceneCache;

// Sends one scene file at a time in chunks, never more than a window ahead of
// what every receiver has acknowledged (the server forwards the slowest
// receiver's count) and only while the connection's queue is short, so memory
// stays bounded whatever the size of the scene.
//
// With the answers agreed in the greeting, the file is hashed first (on a
// thread of its own, keeping a copy in the cache) and the offer carries the
// hash; the server then says from where to send (receivers that hold the
// scene get nothing, interrupted ones go on from what they hold) and whether
// the chunks may be compressed.
class kvSceneSender : public QObject
{
    Q_OBJECT
public:
    using SendFunction = std::function<void(const kvSessionMessage&)>;
    using QueueFunction = std::function<qint64()>;

    // `send` puts a message on the connection; `queued` tells how many bytes
    // wait in its queue.
    kvSceneSender(SendFunction send, QueueFunction queued, QObject* parent = nullptr);
    ~kvSceneSender() override;

    // The kvSessionProtocol::Feature bits agreed with the server.
    void setFeatures(quint32 features) { m_features = features; }
    // Where sent scenes are kept; null: nowhere.
    void setCache(kvSceneCache* cache) { m_cache = cache; }

    // Offers the file to everyone and starts sending it; failed() when it
    // cannot be read or a transfer is running already. `knownSha`, when
    // given, is the hash of the file (sending it again after a drop).
    void start(const QString& filePath, const QByteArray& knownSha = QByteArray());
    bool isSending() const { return m_out != nullptr; }
    // The name the running transfer offered.
    QString fileName() const { return m_out ? m_out->name : QString(); }
    // The path and hash of the running transfer (the hash once known).
    QString filePath() const { return m_out ? m_out->file.fileName() : QString(); }
    QByteArray fileSha() const { return m_out ? m_out->offeredSha : QByteArray(); }
    // The hash the last completed transfer offered.
    QByteArray lastSha() const { return m_lastSha; }
    // Sends what the window and the queue allow; call when the queue shrinks.
    void pump();
    // An acknowledgement, the start, a receiver declining, or the server
    // stopping our transfer.
    void handle(const kvSessionMessage& message);
    // Forgets the transfer without a word (the connection is gone).
    void reset();
    // Receivers that acknowledge nothing new for this long end the transfer.
    void setInactivityTimeout(int milliseconds);

    // Bytes on the wire for the last transfer's chunks (tests and benchmarks).
    qint64 wireBytes() const { return m_wireBytes; }

    static constexpr qint64 Window = kvSessionProtocol::SceneWindow;
    static constexpr int CompressedWindowChunks = kvSessionProtocol::CompressedSceneWindowChunks;
    static constexpr qint64 CompressedWindowFile = kvSessionProtocol::CompressedSceneWindowFile;
    static constexpr qint64 QueueLimit = 4 * qint64(kvSessionProtocol::SceneChunkSize);

signals:
    // Every receiver has the whole scene; `hadIt` of them held it already.
    void sent(const QString& fileName, int hadIt);
    void failed(const QString& message);
    // What the slowest receiver has so far.
    void progress(const QString& fileName, qint64 acknowledged, qint64 size);
    // One receiver will not take it; the others go on.
    void declined(const QString& fileName, quint32 receiver, const QString& reason);

private:
    struct Outgoing
    {
        ~Outgoing();
        QFile file;
        QString name;
        quint32 id = 0;
        qint64 size = 0;
        qint64 sent = 0;
        qint64 acked = 0;
        bool doneSent = false;
        kvSha256Worker sha;
        QElapsedTimer lastAck;
        // The hash the offer carried; empty: offered without one.
        QByteArray offeredSha;
        // Offered with a hash: no chunk before the server says where from.
        bool waitingForStart = false;
        bool hashing = false;
        std::thread hasher;
        std::atomic<bool> cancel{false};
        bool compress = false;
        int hadIt = 0;
        // Chunks on their way: where each ends, what it took on the wire,
        // whether it went compressed.
        struct Sent
        {
            qint64 end;
            qint64 wire;
            bool compressed;
        };
        std::deque<Sent> inFlight;
        qint64 wireInFlight = 0;
        kvChunkCompressor compressor;
        QElapsedTimer rateClock;
        qint64 rateBytes = 0;   // on the wire, in this stretch
        qint64 rateFrom = 0;    // where in the file the stretch began
        int rateCompressed = 0; // chunks of it that went compressed
        int rateChunks = 0;
        double bestRate = 0;
    };

    void offer();
    void hashed(quint32 id, bool ok, const QByteArray& sha, const QString& copy);
    void noteAcked(qint64 acked);
    void fail(const QString& message);
    void checkInactivity();

    SendFunction m_send;
    QueueFunction m_queued;
    std::unique_ptr<Outgoing> m_out;
    quint32 m_nextId = 1;
    int m_inactivityMs = 60000;
    QTimer m_inactivity;
    quint32 m_features = 0;
    kvSceneCache* m_cache = nullptr;
    qint64 m_wireBytes = 0;
    QByteArray m_lastSha;
};
