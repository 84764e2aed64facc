// Hostile scene files: each ends in a scene or in a message that names it,
// within the reader's bounds, and this process lives on. Names that lead out
// of the scene's folder open nothing out there.
#include "kvHostileCorpus.h"

#include "kvSceneLoader.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

Q_DECLARE_METATYPE(kvHostileCorpus::File)

namespace {
const QString kModels = QStringLiteral(KV_ASSIMP_MODELS);

// The reader's bounds for this suite: small, so that it stays quick.
constexpr int kTimeoutSeconds = 5;
constexpr qint64 kMemoryLimit = qint64(1) << 30;

// Far past the time-out: a load still running then is one the bound missed.
constexpr int kHungMs = (3 * kTimeoutSeconds + 30) * 1000;

kvSceneLoader::Options options()
{
    kvSceneLoader::Options options;
    options.maxFileSize = qint64(64) << 20;
    options.timeoutSeconds = kTimeoutSeconds;
    options.memoryLimit = kMemoryLimit;
    options.readBudget = qint64(256) << 20;
    return options;
}

enum class Probe { NoReader, Reader, Failed };

// Whether some process has the FIFO open for reading: a writer that does not
// wait is refused with ENXIO while no reader has it.
Probe probeFifo(const QString& fifo)
{
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return Probe::Reader;
    }
    return errno == ENXIO ? Probe::NoReader : Probe::Failed;
}

// Everything that was opened or read in one watched folder since the last call.
QStringList drainInotify(int fd)
{
    QStringList seen;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = ::read(fd, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            seen << (event->len > 0 ? QString::fromLocal8Bit(event->name) : QStringLiteral("the folder itself"));
            at += ssize_t(sizeof(inotify_event)) + event->len;
        }
    }
    return seen;
}

// Inflates a zlib stream piece by piece, up to about `enough` bytes; -1 when
// it is not a valid one, or ends early.
qint64 inflatedSize(const QByteArray& stream, qint64 enough = std::numeric_limits<qint64>::max())
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return -1;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.constData()));
    z.avail_in = uInt(stream.size());
    std::vector<Bytef> out(1 << 20);
    qint64 total = 0;
    int status = Z_OK;
    while (status == Z_OK && total < enough) {
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        status = inflate(&z, Z_NO_FLUSH);
        total += qint64(out.size() - z.avail_out);
    }
    inflateEnd(&z);
    if (status == Z_OK)
        return total;
    return status == Z_STREAM_END && z.avail_in == 0 ? total : -1;
}

// The IHDR and the joined IDAT of a PNG; false when its chunks do not add up.
bool pngParts(const QByteArray& png, QByteArray* header, QByteArray* pixels)
{
    if (!png.startsWith("\x89PNG\r\n\x1a\n"))
        return false;
    for (int at = 8; at + 12 <= png.size();) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + at);
        const QByteArray type = png.mid(at + 4, 4);
        if (length > quint32(png.size() - at - 12))
            return false;
        const QByteArray data = png.mid(at + 8, int(length));
        const QByteArray checked = png.mid(at + 4, int(length) + 4);
        if (qFromBigEndian<quint32>(png.constData() + at + 8 + length)
            != quint32(crc32(0, reinterpret_cast<const Bytef*>(checked.constData()), uInt(checked.size()))))
            return false;
        if (type == "IHDR")
            *header = data;
        else if (type == "IDAT")
            pixels->append(data);
        else if (type == "IEND")
            return true;
        at += 12 + int(length);
    }
    return false;
}

QString kindName(kvHostileCorpus::Kind kind)
{
    switch (kind) {
    case kvHostileCorpus::Kind::Truncated:
        return QStringLiteral("truncated");
    case kvHostileCorpus::Kind::Garbled:
        return QStringLiteral("garbled");
    case kvHostileCorpus::Kind::HugeCount:
        return QStringLiteral("huge count");
    case kvHostileCorpus::Kind::PathEscape:
        return QStringLiteral("path escape");
    case kvHostileCorpus::Kind::Fifo:
        return QStringLiteral("FIFO");
    case kvHostileCorpus::Kind::ImageBomb:
        return QStringLiteral("image bomb");
    case kvHostileCorpus::Kind::ZipBomb:
        return QStringLiteral("zip bomb");
    }
    return QString();
}
} // namespace

class tst_SceneHostile : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void corpusIsWhatItSays_data();
    void corpusIsWhatItSays();
    void eachFileEndsInASceneOrAMessage_data();
    void eachFileEndsInASceneOrAMessage();

private:
    // Once, for the first that needs it: the rows may be asked for alone.
    bool makeCorpus(QString* error);
    void addRows(const QList<kvHostileCorpus::Kind>& kinds);

    QTemporaryDir m_dir;
    std::unique_ptr<kvHostileCorpus> m_corpus;
    int m_inotify = -1;
    // The start of every account in this machine's password file.
    QStringList m_accounts;
};

void tst_SceneHostile::initTestCase()
{
    if (!QFileInfo(kModels).isDir())
        QFAIL(qPrintable(QStringLiteral("The Assimp sample models are missing at %1 (scripts/deps.sh installs "
                                        "assimp-testmodels).")
                             .arg(kModels)));
    QString error;
    QVERIFY2(makeCorpus(&error), qPrintable(error));

    // From here on nothing may open anything in the folder that escaping names aim at.
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(m_inotify >= 0);
    QVERIFY(
        ::inotify_add_watch(m_inotify, QFile::encodeName(m_corpus->outsideFolder()).constData(), IN_OPEN | IN_ACCESS)
        >= 0);

    QFile passwd(QStringLiteral("/etc/passwd"));
    QVERIFY(passwd.open(QIODevice::ReadOnly));
    for (const QByteArray& line : passwd.readAll().split('\n'))
        if (line.count(':') >= 3)
            m_accounts << QString::fromLocal8Bit(line.left(line.indexOf(':', line.indexOf(':') + 1) + 1));
    QVERIFY(!m_accounts.isEmpty());
}

bool tst_SceneHostile::makeCorpus(QString* error)
{
    if (m_corpus)
        return true;
    if (!m_dir.isValid()) {
        *error = m_dir.errorString();
        return false;
    }
    auto corpus = std::make_unique<kvHostileCorpus>(kModels, m_dir.path());
    if (!corpus->make(error))
        return false;
    m_corpus = std::move(corpus);
    return true;
}

void tst_SceneHostile::cleanupTestCase()
{
    if (m_inotify >= 0)
        ::close(m_inotify);
}

void tst_SceneHostile::addRows(const QList<kvHostileCorpus::Kind>& kinds)
{
    QTest::addColumn<kvHostileCorpus::File>("file");
    QString error;
    QVERIFY2(makeCorpus(&error), qPrintable(error));
    for (const kvHostileCorpus::File& file : m_corpus->files())
        if (kinds.contains(file.kind))
            QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(kindName(file.kind), file.name))) << file;
}

void tst_SceneHostile::corpusIsWhatItSays_data()
{
    addRows({kvHostileCorpus::Kind::Truncated, kvHostileCorpus::Kind::Garbled, kvHostileCorpus::Kind::ImageBomb,
             kvHostileCorpus::Kind::ZipBomb});
}

void tst_SceneHostile::corpusIsWhatItSays()
{
    // A bomb that does not go off, or a cut that is no cut, would leave the
    // suite below testing the tame files it already reads.
    QFETCH(kvHostileCorpus::File, file);
    QFile source(file.source);
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QByteArray original = source.readAll();
    QFile scene(file.path);
    QVERIFY(scene.open(QIODevice::ReadOnly));
    const QByteArray bytes = scene.readAll();

    switch (file.kind) {
    case kvHostileCorpus::Kind::Truncated:
        QCOMPARE(qint64(bytes.size()), file.cut);
        QVERIFY(original.startsWith(bytes));
        break;
    case kvHostileCorpus::Kind::Garbled:
        QCOMPARE(bytes.size(), original.size());
        QVERIFY(bytes != original);
        break;
    case kvHostileCorpus::Kind::ImageBomb: {
        QByteArray png;
        const bool beside = QFileInfo(file.path).dir().exists(QStringLiteral("CesiumLogoFlat.png"));
        if (beside) {
            QFile picture(QFileInfo(file.path).dir().filePath(QStringLiteral("CesiumLogoFlat.png")));
            QVERIFY(picture.open(QIODevice::ReadOnly));
            png = picture.readAll();
        } else {
            const QJsonObject root = QJsonDocument::fromJson(bytes).object();
            const QString uri =
                root.value(QStringLiteral("images")).toArray().at(0).toObject().value(QStringLiteral("uri")).toString();
            const QString prefix = QStringLiteral("data:image/png;base64,");
            QVERIFY2(uri.startsWith(prefix), qPrintable(uri.left(64)));
            png = QByteArray::fromBase64(uri.mid(prefix.size()).toLatin1());
        }
        QVERIFY2(png.size() < 4 * 1024 * 1024, qPrintable(QString::number(png.size())));
        QBuffer buffer(&png);
        QImageReader reader(&buffer, "png");
        const int side = kvHostileCorpus::kImageSide;
        QCOMPARE(reader.size(), QSize(side, side));
        QByteArray header;
        QByteArray pixels;
        QVERIFY(pngParts(png, &header, &pixels));
        QCOMPARE(header.at(9), char(2)); // RGB, 8 bits a channel
        // Every row: its filter byte and three bytes a pixel. Both bombs are
        // the same picture: one row inflates it whole, the other its start.
        const qint64 decoded = qint64(side) * (1 + 3 * qint64(side));
        if (beside)
            QCOMPARE(inflatedSize(pixels), decoded);
        else
            QVERIFY(inflatedSize(pixels, decoded / 16) >= decoded / 16);
        break;
    }
    case kvHostileCorpus::Kind::ZipBomb: {
        QVERIFY2(bytes.size() < 2 * 1024 * 1024, qPrintable(QString::number(bytes.size())));
        // Python's zip module, a reader of its own: the sizes, and every CRC.
        QProcess python;
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import sys, zipfile\n"
                                     "z = zipfile.ZipFile(sys.argv[1])\n"
                                     "print(z.testzip(), z.getinfo('3D/3dmodel.model').file_size)\n"),
                      file.path});
        QVERIFY(python.waitForFinished(120000));
        const QByteArray out = python.readAllStandardOutput().trimmed();
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        QVERIFY2(out.startsWith("None "), out.constData());
        QVERIFY2(out.mid(5).toLongLong() >= kvHostileCorpus::kZipBombInflated, out.constData());
        break;
    }
    default:
        QFAIL("no check for this kind");
    }
}

void tst_SceneHostile::eachFileEndsInASceneOrAMessage_data()
{
    addRows({kvHostileCorpus::Kind::Truncated, kvHostileCorpus::Kind::Garbled, kvHostileCorpus::Kind::HugeCount,
             kvHostileCorpus::Kind::PathEscape, kvHostileCorpus::Kind::Fifo, kvHostileCorpus::Kind::ImageBomb,
             kvHostileCorpus::Kind::ZipBomb});
}

void tst_SceneHostile::eachFileEndsInASceneOrAMessage()
{
    QFETCH(kvHostileCorpus::File, file);
    // Only what this load does counts.
    drainInotify(m_inotify);

    // The load on a thread of its own, so that this one can watch the FIFOs
    // outside while it runs: a reader blocked in opening one shows there.
    auto promise = std::make_shared<std::promise<kvSceneLoader::Result>>();
    std::future<kvSceneLoader::Result> future = promise->get_future();
    std::thread worker([promise, path = file.path] { promise->set_value(kvSceneLoader::load(path, options())); });
    QStringList openedOutside;
    QString probeFailed;
    QElapsedTimer clock;
    clock.start();
    while (future.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready && clock.elapsed() < kHungMs) {
        for (const QString& fifo : m_corpus->outsideFifos()) {
            if (!probeFailed.isEmpty())
                break;
            const Probe probe = probeFifo(fifo);
            if (probe == Probe::Failed)
                probeFailed = fifo;
            else if (probe == Probe::Reader && !openedOutside.contains(fifo))
                openedOutside << fifo;
        }
    }
    if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        // The thread holds what it needs; it may outlive this test.
        worker.detach();
        QVERIFY2(probeFailed.isEmpty(), qPrintable(QStringLiteral("cannot probe ") + probeFailed));
        QFAIL(qPrintable(QStringLiteral("The load of %1 has not ended after %2 s, past its time-out of %3 s.")
                             .arg(file.path)
                             .arg(kHungMs / 1000)
                             .arg(kTimeoutSeconds)));
    }
    worker.join();
    QVERIFY2(probeFailed.isEmpty(), qPrintable(QStringLiteral("cannot probe ") + probeFailed));
    const kvSceneLoader::Result result = future.get();
    qInfo().noquote() << (result.ok ? QStringLiteral("a scene of %1 triangles").arg(result.model->triangleCount())
                                    : result.error)
                      << QStringLiteral("(%1 ms)").arg(clock.elapsed());

    // Nothing outside the folder was opened, by name or through a link.
    QVERIFY2(openedOutside.isEmpty(), qPrintable(openedOutside.join(QStringLiteral(", "))));
    const QStringList touched = drainInotify(m_inotify);
    QVERIFY2(touched.isEmpty(), qPrintable(QStringLiteral("opened outside: ") + touched.join(QStringLiteral(", "))));
    // And no reader waits on a FIFO in a folder once the load has ended.
    for (const QString& fifo : m_corpus->insideFifos())
        QCOMPARE(probeFifo(fifo), Probe::NoReader);

    QStringList texts{result.error};
    if (result.model)
        for (const kvSceneMaterial& material : result.model->materials)
            texts << material.name;
    for (const QString& text : texts)
        for (const QString& account : m_accounts)
            QVERIFY2(!text.contains(account), qPrintable(text));

    // What a file inflates to stays in the reader: this process never held it.
    rusage usage{};
    QCOMPARE(::getrusage(RUSAGE_SELF, &usage), 0);
    QVERIFY2(qint64(usage.ru_maxrss) * 1024 < kMemoryLimit,
             qPrintable(QStringLiteral("this process peaked at %1 MiB").arg(usage.ru_maxrss / 1024)));

    QVERIFY(!result.cancelled);
    if (!result.ok) {
        QVERIFY(!result.model);
        const QString name = QFileInfo(file.path).fileName();
        QVERIFY2(result.error.contains(name), qPrintable(result.error));
        // A reason in words beside the name, not the name alone.
        QString reason = result.error;
        reason.remove(file.path).remove(name);
        QVERIFY2(reason.count(QRegularExpression(QStringLiteral("\\b[a-z]{2,}\\b"))) >= 3, qPrintable(result.error));
        return;
    }
    // A scene: whatever the file said, what the view gets holds together.
    QVERIFY(result.model);
    const kvSceneModel& model = *result.model;
    QVERIFY(model.triangleCount() > 0);
    QVERIFY(!model.materials.empty());
    std::size_t covered = 0;
    for (const kvScenePart& part : model.parts) {
        QVERIFY(std::size_t(part.firstIndex) + part.indexCount <= model.indices.size());
        QVERIFY(part.material >= 0 && std::size_t(part.material) < model.materials.size());
        covered += part.indexCount;
    }
    QCOMPARE(covered, model.indices.size());
    for (std::uint32_t index : model.indices)
        QVERIFY(index < model.vertices.size());
    for (const kvSceneVertex& vertex : model.vertices)
        for (float coordinate : vertex.position)
            QVERIFY(std::isfinite(coordinate));
    // A texture is never kept at the size a bomb claims.
    for (const kvSceneMaterial& material : model.materials)
        QVERIFY2(qint64(material.baseColorTexture.width()) * material.baseColorTexture.height()
                     < qint64(kvHostileCorpus::kImageSide) * kvHostileCorpus::kImageSide / 4,
                 qPrintable(QStringLiteral("%1x%2")
                                .arg(material.baseColorTexture.width())
                                .arg(material.baseColorTexture.height())));
}

QTEST_GUILESS_MAIN(tst_SceneHostile)
#include "tst_scenehostile.moc"
