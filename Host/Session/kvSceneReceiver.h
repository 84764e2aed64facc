#pragma once

#include <QHash>
#include <QObject>

#include <functional>
#include <memory>

class QTemporaryDir;
class QTemporaryFile;
struct kvSessionMessage;

// Receives the scenes other participants send: each into a temporary file,
// acknowledged chunk by chunk, and announced only when complete and its
// SHA-256 matches, under the offered name made safe in a folder of its own.
class kvSceneReceiver : public QObject
{
    Q_OBJECT
public:
    using SendFunction = std::function<void(const kvSessionMessage&)>;

    explicit kvSceneReceiver(SendFunction send, QObject* parent = nullptr);
    ~kvSceneReceiver() override;

    // Where received scenes are written; by default a private temporary folder.
    void setDownloadDirectory(const QString& path);
    void setMaxSceneSize(qint64 bytes);

    // An offer, chunk, done or abort relayed from another participant.
    void handle(const kvSessionMessage& message);
    // Discards every transfer in progress (the connection is gone).
    void reset();

    // A name from another participant as a plain file name in our folder.
    static QString safeFileName(const QString& offered);

signals:
    // A complete, verified scene file from participant `from`.
    void received(const QString& localPath, quint32 from);
    void failed(const QString& message);
    void progress(const QString& fileName, qint64 received, qint64 size);

private:
    struct Incoming;

    QString downloadDirectory();
    void refuse(const kvSessionMessage& message, const QString& why);
    void acknowledge(const kvSessionMessage& message, qint64 received);
    void finish(const kvSessionMessage& message);

    SendFunction m_send;
    QHash<quint64, std::shared_ptr<Incoming>> m_incoming;
    quint32 m_transferDirs = 0;
    qint64 m_maxSceneSize = qint64(8) * 1024 * 1024 * 1024;
    QString m_downloadPath;
    std::unique_ptr<QTemporaryDir> m_downloadDir;
};
