#pragma once

#include "kvSessionProtocol.h"

#include "kvSha256Worker.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

struct kvSessionMessage;

// Sends one scene file at a time in chunks, never more than a window ahead of
// what every receiver has acknowledged (the server forwards the slowest
// receiver's count) and only while the connection's queue is short, so memory
// stays bounded whatever the size of the scene.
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

    // Offers the file to everyone and starts sending it; failed() when it
    // cannot be read or a transfer is running already.
    void start(const QString& filePath);
    bool isSending() const { return m_out != nullptr; }
    // The name the running transfer offered.
    QString fileName() const { return m_out ? m_out->name : QString(); }
    // Sends what the window and the queue allow; call when the queue shrinks.
    void pump();
    // An acknowledgement, a receiver declining, or the server stopping our transfer.
    void handle(const kvSessionMessage& message);
    // Forgets the transfer without a word (the connection is gone).
    void reset();
    // Receivers that acknowledge nothing new for this long end the transfer.
    void setInactivityTimeout(int milliseconds);

    static constexpr qint64 Window = kvSessionProtocol::SceneWindow;
    static constexpr qint64 QueueLimit = 4 * qint64(kvSessionProtocol::SceneChunkSize);

signals:
    // Every receiver has the whole scene.
    void sent(const QString& fileName);
    void failed(const QString& message);
    // What the slowest receiver has so far.
    void progress(const QString& fileName, qint64 acknowledged, qint64 size);
    // One receiver will not take it; the others go on.
    void declined(const QString& fileName, quint32 receiver, const QString& reason);

private:
    struct Outgoing
    {
        QFile file;
        QString name;
        quint32 id = 0;
        qint64 size = 0;
        qint64 sent = 0;
        qint64 acked = 0;
        bool doneSent = false;
        kvSha256Worker sha;
        QElapsedTimer lastAck;
    };

    void fail(const QString& message);
    void checkInactivity();

    SendFunction m_send;
    QueueFunction m_queued;
    std::unique_ptr<Outgoing> m_out;
    quint32 m_nextId = 1;
    int m_inactivityMs = 60000;
    QTimer m_inactivity;
};
