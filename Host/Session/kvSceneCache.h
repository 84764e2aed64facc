#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <atomic>

// Scene files kept by the SHA-256 of their bytes, so that a scene this host
// sent or received before travels no more. One flat folder private to the
// user (0700, files 0600): complete files are named by the hash in hex,
// parts of interrupted transfers by the hash and ".part" (they never become
// a scene file before their hash is checked). Everything counts towards a
// size bound; the least recently used goes first. The folder is the state:
// a file's modification time is its last use, so several services (and a
// restarted host) share one cache.
class kvSceneCache
{
public:
    // `folder` empty: "scenes" in QStandardPaths::CacheLocation.
    explicit kvSceneCache(const QString& folder = QString());

    QString folder() const { return m_folder; }
    void setMaxBytes(qint64 bytes) { m_maxBytes = qMax<qint64>(0, bytes); }
    qint64 maxBytes() const { return m_maxBytes; }
    static constexpr qint64 DefaultMaxBytes = qint64(4) * 1024 * 1024 * 1024;

    // A complete copy whose bytes have this hash, or empty. A copy whose
    // bytes do not match (damaged on disk) is removed and counts as missing.
    // Marks it used.
    QString find(const QByteArray& sha);
    // Keeps the file at `path`, whose bytes are known to have the hash `sha`,
    // as a hard link where the folder's file system allows, else as a copy.
    bool insert(const QByteArray& sha, const QString& path, QString* error = nullptr);

    // The part of an interrupted transfer: where it is written, created
    // empty and private when missing; null on failure.
    QString partPath(const QByteArray& sha, QString* error = nullptr);
    // The bytes of it so far, 0 when there is none.
    qint64 partSize(const QByteArray& sha) const;
    // A part whose hash was checked becomes the complete copy.
    bool completePart(const QByteArray& sha, QString* error = nullptr);
    void removePart(const QByteArray& sha);

    // Removes the least recently used files while all of them take more
    // than the bound; `keep` (a hash) stays whatever its size.
    void trim(const QByteArray& keep = QByteArray());
    qint64 totalBytes() const;

    // Places a scene file of the cache at `target` (a hard link where
    // possible, else a copy); false with the reason otherwise.
    static bool placeCopy(const QString& source, const QString& target, QString* error = nullptr);
    // The SHA-256 of a file's bytes, empty when it cannot be read.
    static QByteArray hashFile(const QString& path);
    // One pass over `source` that hashes it and, with a folder given,
    // writes a private copy there for adopt(): safe on any thread.
    // `cancel`, when set, stops it early (false).
    static bool hashAndCopy(const QString& source, const QString& folder, QByteArray* sha, QString* copyPath,
                            const std::atomic<bool>* cancel = nullptr);
    // Takes a copy made by hashAndCopy() as the file of `sha`.
    bool adopt(const QByteArray& sha, const QString& copyPath);

private:
    bool makeFolder(QString* error);
    QString pathOf(const QByteArray& sha) const;
    // Marks a file used: later than any marked before, also within one
    // millisecond.
    void touch(const QString& path);

    QString m_folder;
    qint64 m_maxBytes = DefaultMaxBytes;
    QDateTime m_lastTouch;
};
