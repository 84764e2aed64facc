/*
 * Keeps scene files in one folder under the hex of their hash and finds them again by it. A file
 * comes in whole through insert() or through hashAndCopy() and adopt(), or grows as a part that
 * completePart() renames once the caller has checked its hash. Each of these ways ends in touch()
 * and then trim(), so the new file counts as the latest used before older ones are dropped. find()
 * hashes a file again before handing it out.
 */
#include "kvSceneCache.h"

#include "kvSessionProtocol.h"
#include "kvSha256.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <algorithm>
#include <memory>

#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcSessionClient)

namespace {
constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kPrivateFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
const QLatin1String kPartSuffix(".part");

// Tells the cache's own files from others in the folder: 64 lowercase hex digits for a 32-byte
// hash, with or without ".part". Names ending in ".new" do not match, so copies in the making are
// neither counted nor trimmed.
bool isCacheName(const QString& name)
{
    const QString stem = name.endsWith(kPartSuffix) ? name.left(name.size() - kPartSuffix.size()) : name;
    if (stem.size() != 2 * kvSessionProtocol::Sha256Size)
        return false;
    for (const QChar c : stem)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    return true;
}
} // namespace

// Only the path is settled here; the folder is made when something is first written.
kvSceneCache::kvSceneCache(const QString& folder)
    : m_folder(folder.isEmpty()
                   ? QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/scenes")
                   : folder)
{
}

// mkpath() also succeeds for a folder that exists, so this can run before each write and sets the
// permissions again each time.
bool kvSceneCache::makeFolder(QString* error)
{
    if (!QDir().mkpath(m_folder) || !QFile::setPermissions(m_folder, kPrivateFolder)) {
        if (error)
            *error = QStringLiteral("cannot make the private folder %1").arg(m_folder);
        return false;
    }
    return true;
}

QString kvSceneCache::pathOf(const QByteArray& sha) const
{
    return m_folder + QLatin1Char('/') + QString::fromLatin1(sha.toHex());
}

// Moves the time on by 1 ms when the clock has not advanced since the last mark: two uses at 1000
// ms are stored as 1000 and 1001, which keeps their order for trim().
void kvSceneCache::touch(const QString& path)
{
    QDateTime now = QDateTime::currentDateTimeUtc();
    if (m_lastTouch.isValid() && now <= m_lastTouch)
        now = m_lastTouch.addMSecs(1);
    m_lastTouch = now;
    QFile file(path);
    if (file.open(QIODevice::ReadWrite))
        file.setFileTime(now, QFileDevice::FileModificationTime);
}

// The hash matters more than the copy: when the copy cannot be made, this still returns true, with
// `copyPath` empty. False means the source could not be read to its end or the work was cancelled.
bool kvSceneCache::hashAndCopy(const QString& source, const QString& folder, QByteArray* sha, QString* copyPath,
                               const std::atomic<bool>* cancel)
{
    copyPath->clear();
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    std::unique_ptr<QTemporaryFile> out;
    if (!folder.isEmpty() && QDir().mkpath(folder) && QFile::setPermissions(folder, kPrivateFolder)) {
        out = std::make_unique<QTemporaryFile>(folder + QStringLiteral("/copy-XXXXXX.new"));
        if (!out->open())
            out.reset();
    }
    kvSha256 hash;
    QByteArray buffer;
    for (;;) {
        // Checked once per block, so cancelling waits for at most 1 MiB of work. The temporary
        // file removes itself on return.
        if (cancel && *cancel)
            return false;
        buffer = in.read(1024 * 1024);
        if (buffer.isEmpty())
            break;
        hash.addData(buffer);
        // A full disk ends the copy but not the hashing.
        if (out && out->write(buffer) != buffer.size())
            out.reset();
    }
    // read() gives an empty array on an error as well as at the end; only at the end is the hash
    // that of the whole file.
    if (!in.atEnd())
        return false;
    *sha = hash.result();
    // Flushed first, since buffered bytes may still fail to reach the disk. From here the caller
    // owns the file and has to pass it to adopt() or remove it.
    if (out && out->flush()) {
        out->setAutoRemove(false);
        *copyPath = out->fileName();
    }
    return true;
}

// Uses up the copy in every case: it is renamed into place or removed. False also when the cache
// had the scene already, which is then marked used.
bool kvSceneCache::adopt(const QByteArray& sha, const QString& copyPath)
{
    if (copyPath.isEmpty())
        return false;
    const QString target = pathOf(sha);
    if (sha.size() != kvSessionProtocol::Sha256Size || QFileInfo(target).isFile() || !QFile::rename(copyPath, target)) {
        QFile::remove(copyPath);
        if (QFileInfo(target).isFile())
            touch(target);
        return false;
    }
    touch(target);
    trim(sha);
    return true;
}

// Reads in blocks of 1 MiB, so a large scene does not have to fit in memory.
QByteArray kvSceneCache::hashFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    kvSha256 hash;
    QByteArray buffer;
    for (;;) {
        buffer = file.read(1024 * 1024);
        if (buffer.isEmpty())
            break;
        hash.addData(buffer);
    }
    if (!file.atEnd())
        return QByteArray();
    return hash.result();
}

QString kvSceneCache::find(const QByteArray& sha)
{
    if (sha.size() != kvSessionProtocol::Sha256Size)
        return QString();
    const QString path = pathOf(sha);
    if (!QFileInfo(path).isFile())
        return QString();
    // A file damaged on disk, or changed through a hard link, must not pass
    // for the scene: its bytes are checked on every use.
    if (hashFile(path) != sha) {
        qCWarning(lcSessionClient) << "a cached scene did not match its hash and was removed";
        QFile::remove(path);
        return QString();
    }
    touch(path);
    return path;
}

// The old target goes first because neither link() nor QFile::copy() replaces an existing file. A
// link shares its bytes and permissions with the source; a copy is made private here.
bool kvSceneCache::placeCopy(const QString& source, const QString& target, QString* error)
{
    QFile::remove(target);
    if (::link(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0)
        return true;
    if (QFile::copy(source, target)) {
        QFile::setPermissions(target, kPrivateFile);
        return true;
    }
    if (error)
        *error = QStringLiteral("cannot copy %1 to %2").arg(source, target);
    return false;
}

bool kvSceneCache::insert(const QByteArray& sha, const QString& path, QString* error)
{
    if (sha.size() != kvSessionProtocol::Sha256Size || !makeFolder(error))
        return false;
    const QString target = pathOf(sha);
    // The name is the hash, so a file already there stands for the same bytes and nothing is
    // copied.
    if (QFileInfo(target).isFile()) {
        touch(target);
        return true;
    }
    // A link shares the source's permissions: only a file private already
    // is linked, anything else is copied and made private.
    const bool privateSource =
        (QFile::permissions(path) & ~(kPrivateFile | QFileDevice::ReadUser | QFileDevice::WriteUser)) == 0;
    // Built under another name and renamed at the end, so a half-written copy never carries the
    // name of a complete scene.
    const QString temporary = target + QStringLiteral(".new");
    QFile::remove(temporary);
    bool placed = false;
    // A source with mode 0600 is linked; one with 0644 is copied. A link that fails, for example
    // across file systems, also ends in a copy.
    if (privateSource)
        placed = ::link(QFile::encodeName(path).constData(), QFile::encodeName(temporary).constData()) == 0;
    if (!placed && QFile::copy(path, temporary))
        placed = QFile::setPermissions(temporary, kPrivateFile);
    if (!placed || !QFile::rename(temporary, target)) {
        QFile::remove(temporary);
        if (error)
            *error = QStringLiteral("cannot keep a copy of %1 in %2").arg(path, m_folder);
        return false;
    }
    touch(target);
    trim(sha);
    return true;
}

QString kvSceneCache::partPath(const QByteArray& sha, QString* error)
{
    if (sha.size() != kvSessionProtocol::Sha256Size || !makeFolder(error))
        return QString();
    const QString path = pathOf(sha) + kPartSuffix;
    QFile file(path);
    // ReadWrite creates a missing file but does not cut an existing one, so the bytes of an
    // interrupted transfer stay.
    if (!file.open(QIODevice::ReadWrite) || !file.setPermissions(kPrivateFile)) {
        if (error)
            *error = file.errorString();
        return QString();
    }
    return path;
}

qint64 kvSceneCache::partSize(const QByteArray& sha) const
{
    if (sha.size() != kvSessionProtocol::Sha256Size)
        return 0;
    const QFileInfo info(pathOf(sha) + kPartSuffix);
    return info.isFile() ? info.size() : 0;
}

// Does not check the hash itself: the caller must have done so, and must have closed or flushed
// the part. The old target is removed because QFile::rename() does not overwrite.
bool kvSceneCache::completePart(const QByteArray& sha, QString* error)
{
    const QString target = pathOf(sha);
    QFile::remove(target);
    if (!QFile::rename(target + kPartSuffix, target)) {
        if (error)
            *error = QStringLiteral("cannot keep a received scene in %1").arg(m_folder);
        return false;
    }
    touch(target);
    trim(sha);
    return true;
}

void kvSceneCache::removePart(const QByteArray& sha)
{
    if (sha.size() == kvSessionProtocol::Sha256Size)
        QFile::remove(pathOf(sha) + kPartSuffix);
}

qint64 kvSceneCache::totalBytes() const
{
    qint64 total = 0;
    const QFileInfoList files = QDir(m_folder).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo& info : files)
        if (isCacheName(info.fileName()))
            total += info.size();
    return total;
}

// With a bound of 10 and files of 4, 4 and 4, oldest first, the total of 12 loses the first file
// and stops at 8.
void kvSceneCache::trim(const QByteArray& keep)
{
    QFileInfoList files;
    const QFileInfoList all = QDir(m_folder).entryInfoList(QDir::Files | QDir::Hidden);
    qint64 total = 0;
    for (const QFileInfo& info : all)
        if (isCacheName(info.fileName())) {
            files.append(info);
            total += info.size();
        }
    // The name breaks ties, so files with equal times go in a fixed order.
    std::sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.lastModified() != b.lastModified() ? a.lastModified() < b.lastModified() : a.fileName() < b.fileName();
    });
    const QString kept = keep.isEmpty() ? QString() : QString::fromLatin1(keep.toHex());
    for (const QFileInfo& info : qAsConst(files)) {
        if (total <= m_maxBytes)
            break;
        // A prefix match, so it spares both the complete file and the part of this hash.
        if (!kept.isEmpty() && info.fileName().startsWith(kept))
            continue;
        // A file that could not be removed still counts, and the next oldest is tried.
        if (QFile::remove(info.absoluteFilePath()))
            total -= info.size();
    }
}
