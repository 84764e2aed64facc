// The scene cache alone: files by their hash, private to the user, bounded
// with the least recently used going first, and a damaged copy never passing
// for the scene.
#include "kvSceneCache.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {
// The raw 32 bytes, which is the key the cache takes; file names in the cache are the hex form of
// it.
QByteArray sha(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// Opening for writing empties the file first, so a second call replaces the content and does not
// append. The mode is set explicitly afterwards, so the umask of the test run has no say in it. An
// empty result means the file could not be written.
QString writeFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    file.close();
    QFile::setPermissions(path, permissions);
    return path;
}

// Only the nine permission bits; -1 equals no mode, so a file that is not there fails the
// comparison.
int modeOf(const QString& path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

// 0 when the file cannot be read, so two missing files would look like one: check that both paths
// exist before comparing.
ino_t inodeOf(const QString& path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// Mode 0644, which makes the cache copy the file; kPrivate is 0600, which makes it link.
constexpr QFileDevice::Permissions kShared =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
constexpr QFileDevice::Permissions kPrivate = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
} // namespace

class tst_kvSceneCache : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and each data row, so every one of them starts
    // with a fresh directory.
    void init();

    void keptFilesArePrivateAndFoundByTheirHash_data();
    void keptFilesArePrivateAndFoundByTheirHash();
    void theLeastRecentlyUsedGoesFirst();
    void aDamagedCopyCountsAsMissing();
    void aPartBecomesTheCopyOnlyWhenCompleted();
    void oneReadHashesAndCopies();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
};

void tst_kvSceneCache::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Two levels that do not exist yet: the cache has to create them itself, and the tests check
    // the mode it gives the folder.
    m_folder = m_dir->filePath(QStringLiteral("cache/scenes"));
}

void tst_kvSceneCache::keptFilesArePrivateAndFoundByTheirHash_data()
{
    QTest::addColumn<bool>("privateSource");
    // A file others may read is copied (a link would share its mode and let
    // a change to the user's file reach the cache); a private one is linked.
    QTest::newRow("a scene others may read") << false;
    QTest::newRow("a private received scene") << true;
}

void tst_kvSceneCache::keptFilesArePrivateAndFoundByTheirHash()
{
    QFETCH(bool, privateSource);
    const QByteArray bytes("solid model\n");
    const QString source =
        writeFile(m_dir->filePath(QStringLiteral("model.stl")), bytes, privateSource ? kPrivate : kShared);
    QVERIFY(!source.isEmpty());
    kvSceneCache cache(m_folder);
    QVERIFY(cache.find(sha(bytes)).isEmpty());
    QVERIFY(cache.insert(sha(bytes), source));

    const QString found = cache.find(sha(bytes));
    QVERIFY(!found.isEmpty());
    QCOMPARE(QFileInfo(found).fileName(), QString::fromLatin1(sha(bytes).toHex()));
    QFile file(found);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);
    QCOMPARE(modeOf(m_folder), 0700);
    QCOMPARE(modeOf(found), 0600);
    // The same inode means a hard link. The private row expects one, the shared row expects a file
    // of its own.
    QCOMPARE(inodeOf(found) == inodeOf(source), privateSource);
    // Keeping a scene must not tighten the mode of the user's own file.
    QCOMPARE(modeOf(source), privateSource ? 0600 : 0644);
    QVERIFY(cache.find(sha("other bytes")).isEmpty());
}

void tst_kvSceneCache::theLeastRecentlyUsedGoesFirst()
{
    kvSceneCache cache(m_folder);
    const QByteArray a(1000, 'a'), b(1000, 'b'), c(1000, 'c');
    // Room for two files of 1000 bytes but not for three: c would make 3000, so b goes and 2000
    // remain.
    cache.setMaxBytes(2500);
    for (const QByteArray& bytes : {a, b})
        QVERIFY(
            cache.insert(sha(bytes), writeFile(m_dir->filePath(QString::fromLatin1(bytes.left(1))), bytes, kShared)));
    // Using a makes b the least recently used.
    QVERIFY(!cache.find(sha(a)).isEmpty());
    QVERIFY(cache.insert(sha(c), writeFile(m_dir->filePath(QStringLiteral("c")), c, kShared)));
    QVERIFY(cache.find(sha(b)).isEmpty());
    QVERIFY(!cache.find(sha(a)).isEmpty());
    QVERIFY(!cache.find(sha(c)).isEmpty());
    QCOMPARE(cache.totalBytes(), qint64(2000));

    // One file over the whole bound stays, alone.
    const QByteArray large(4000, 'L');
    // 4000 is over the bound of 2500, so the older files go, but the one just inserted is not
    // evicted by its own arrival.
    QVERIFY(cache.insert(sha(large), writeFile(m_dir->filePath(QStringLiteral("L")), large, kShared)));
    QVERIFY(!cache.find(sha(large)).isEmpty());
    QCOMPARE(cache.totalBytes(), qint64(4000));

    // Parts count too.
    cache.setMaxBytes(5000);
    // Asking for the path also creates the part, private from the start, so its mode can be
    // checked before anything is written.
    const QString part = cache.partPath(sha(a));
    QVERIFY(!part.isEmpty());
    QCOMPARE(modeOf(part), 0600);
    // Written past the cache, which brings the folder to 4000 + 2000 = 6000 bytes; trim() has to
    // measure the files again to get below 5000. Which file goes is left open here.
    writeFile(part, QByteArray(2000, 'a'), kPrivate);
    cache.trim();
    QVERIFY(cache.totalBytes() <= 5000);
}

void tst_kvSceneCache::aDamagedCopyCountsAsMissing()
{
    const QByteArray bytes(5000, 'x');
    kvSceneCache cache(m_folder);
    QVERIFY(cache.insert(sha(bytes), writeFile(m_dir->filePath(QStringLiteral("x")), bytes, kShared)));
    const QString found = cache.find(sha(bytes));
    QVERIFY(!found.isEmpty());
    QFile file(found);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Six bytes in the middle change and the size stays 5000, so only reading the content again
    // can tell.
    file.seek(2500);
    file.write("damage");
    file.close();
    QVERIFY(cache.find(sha(bytes)).isEmpty());
    // The damaged file is removed by the lookup itself, not merely passed over.
    QVERIFY(!QFileInfo::exists(found));
}

void tst_kvSceneCache::aPartBecomesTheCopyOnlyWhenCompleted()
{
    const QByteArray bytes("a scene received in two goes");
    kvSceneCache cache(m_folder);
    QCOMPARE(cache.partSize(sha(bytes)), qint64(0));
    const QString part = cache.partPath(sha(bytes));
    QVERIFY(!part.isEmpty());
    writeFile(part, bytes.left(10), kPrivate);
    QCOMPARE(cache.partSize(sha(bytes)), qint64(10));
    // A part is never a scene.
    QVERIFY(cache.find(sha(bytes)).isEmpty());
    // writeFile() replaces the file, so the whole content is written here and not just what
    // follows the first 10 bytes.
    writeFile(part, bytes, kPrivate);
    QVERIFY(cache.completePart(sha(bytes)));
    QCOMPARE(cache.partSize(sha(bytes)), qint64(0));
    QVERIFY(!cache.find(sha(bytes)).isEmpty());

    // Creates the part, so that removePart() has something to remove.
    cache.partPath(sha("gone"));
    cache.removePart(sha("gone"));
    QVERIFY(!QFileInfo::exists(cache.folder() + QLatin1Char('/') + QString::fromLatin1(sha("gone").toHex()) + ".part"));
}

void tst_kvSceneCache::oneReadHashesAndCopies()
{
    QByteArray bytes;
    for (int i = 0; i < 300000; ++i)
        bytes += char(i * 31);
    const QString source = writeFile(m_dir->filePath(QStringLiteral("big.obj")), bytes, kShared);
    QByteArray digest;
    QString copy;
    // The copy is made inside the cache folder under a path of its own; adopt() then takes it
    // over, so that path is gone and the scene is found by its digest.
    QVERIFY(kvSceneCache::hashAndCopy(source, m_folder, &digest, &copy));
    QCOMPARE(digest, sha(bytes));
    QCOMPARE(modeOf(copy), 0600);
    kvSceneCache cache(m_folder);
    QVERIFY(cache.adopt(digest, copy));
    QVERIFY(!QFileInfo::exists(copy));
    QVERIFY(!cache.find(digest).isEmpty());
    QCOMPARE(modeOf(m_folder), 0700);

    // Without a folder it only hashes; a missing file fails.
    QVERIFY(kvSceneCache::hashAndCopy(source, QString(), &digest, &copy));
    // The variable still held the path of the first copy, so this shows that it is cleared and not
    // just left alone.
    QVERIFY(copy.isEmpty());
    QVERIFY(!kvSceneCache::hashAndCopy(m_dir->filePath(QStringLiteral("missing")), m_folder, &digest, &copy));
}

QTEST_GUILESS_MAIN(tst_kvSceneCache)
#include "tst_kvSceneCache.moc"
