#pragma once

#include "kvSessionProtocol.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class QTemporaryDir;
class kvSceneCache;
struct kvSessionMessage;

// Receives the scenes other participants send: each into a temporary file,
// acknowledged chunk by chunk, and announced only when complete and its
// SHA-256 matches, under the offered name made safe in a folder of its own.
// A scene that does not fit the free disk space is declined, one that stops
// arriving is given up, and older received scenes are removed beyond a quota.
// With the answers agreed and a cache, an offer that carries a hash is
// answered with what this host holds: all of it (a cached copy, loaded with
// no transfer, or the very file it has open, which stays as it is), or the
// part an interrupted transfer left in the cache, which the transfer then
// completes.
class kvSceneReceiver : public QObject
{
    Q_OBJECT
public:
    using SendFunction = std::function<void(const kvSessionMessage&)>;
    using FreeSpaceFunction = std::function<qint64(const QString& folder)>;

    explicit kvSceneReceiver(SendFunction send, QObject* parent = nullptr);
    ~kvSceneReceiver() override;

    // Where received scenes are written; by default a private temporary folder.
    void setDownloadDirectory(const QString& path);
    void setMaxSceneSize(qint64 bytes);
    // By default what QStorageInfo says of the folder's volume.
    void setFreeSpaceProbe(FreeSpaceFunction probe);
    // Older received scenes go while all of them take more than this; the
    // newest and `inUse` (a scene the host has open) always stay.
    void setQuota(qint64 bytes);
    void setSceneInUse(const QString& path);
    // A transfer from which nothing arrives for this long is given up.
    void setInactivityTimeout(int milliseconds);
    // The kvSessionProtocol::Feature bits agreed with the server.
    void setFeatures(quint32 features) { m_features = features; }
    // Where received scenes and parts are kept; null: nowhere.
    void setCache(kvSceneCache* cache) { m_cache = cache; }
    // Received scenes kept, oldest first.
    QStringList receivedScenes() const { return m_stored; }

    // An offer, chunk, done or abort relayed from another participant.
    void handle(const kvSessionMessage& message);
    // Discards every transfer in progress (the connection is gone).
    void reset();

    // A name from another participant as a plain file name in our folder.
    static QString safeFileName(const QString& offered);

signals:
    // A complete, verified scene file from participant `from`; `hadIt`:
    // this host held it already and nothing was transferred.
    void received(const QString& localPath, quint32 from, bool hadIt);
    void failed(const QString& message);
    void progress(const QString& fileName, qint64 received, qint64 size);

private:
    struct Incoming;

    QString downloadDirectory();
    void refuse(const kvSessionMessage& message, const QString& why);
    void acknowledge(const kvSessionMessage& message, qint64 received);
    // An offer: a temporary file for it, or a refusal.
    void accept(const kvSessionMessage& message);
    // An offer with a hash: how much of it this host holds; true when it
    // was answered (with all of it, or with a part to go on from).
    bool answer(const kvSessionMessage& message);
    // The whole scene is here: in the cache, or the very file the host has open.
    bool answerHeld(const kvSessionMessage& message, kvSessionMessage have, const QString& name, const QString& cached);
    bool answerWithPart(const kvSessionMessage& message, kvSessionMessage have, const QString& name);
    void write(const kvSessionMessage& message);
    // A new folder for one received scene.
    QString newSceneFolder(const QString& base);
    bool holdsInUse(const QByteArray& sha, qint64 size);
    void finish(const kvSessionMessage& message);
    void applyQuota();
    void checkInactivity();

    SendFunction m_send;
    QHash<quint64, std::shared_ptr<Incoming>> m_incoming;
    quint32 m_transferDirs = 0;
    qint64 m_maxSceneSize = kvSessionProtocol::DefaultMaxSceneSize;
    QString m_downloadPath;
    std::unique_ptr<QTemporaryDir> m_downloadDir;
    FreeSpaceFunction m_freeSpace;
    qint64 m_quota = 0;
    QString m_inUse;
    QStringList m_stored; // the files of received scenes, oldest first
    int m_inactivityMs = 60000;
    QTimer m_inactivity;
    quint32 m_features = 0;
    kvSceneCache* m_cache = nullptr;
    // The hash of the scene in use, once computed, and what it was of.
    QByteArray m_inUseSha;
    QString m_inUseKey;
};
