// Hostile scene files made from the Assimp sample models: each is what it
// says it is.
#include "kvHostileCorpus.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <zlib.h>

#include <limits>
#include <memory>
#include <vector>

Q_DECLARE_METATYPE(kvHostileCorpus::File)

namespace {
const QString kModels = QStringLiteral(KV_ASSIMP_MODELS);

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
    case kvHostileCorpus::Kind::Truncated: return QStringLiteral("truncated");
    case kvHostileCorpus::Kind::Garbled: return QStringLiteral("garbled");
    case kvHostileCorpus::Kind::HugeCount: return QStringLiteral("huge count");
    case kvHostileCorpus::Kind::PathEscape: return QStringLiteral("path escape");
    case kvHostileCorpus::Kind::Fifo: return QStringLiteral("FIFO");
    case kvHostileCorpus::Kind::ImageBomb: return QStringLiteral("image bomb");
    case kvHostileCorpus::Kind::ZipBomb: return QStringLiteral("zip bomb");
    }
    return QString();
}
} // namespace

class tst_SceneHostile : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void corpusIsWhatItSays_data();
    void corpusIsWhatItSays();
private:
    // Once, for the first that needs it: the rows may be asked for alone.
    bool makeCorpus(QString* error);
    void addRows(const QList<kvHostileCorpus::Kind>& kinds);

    QTemporaryDir m_dir;
    std::unique_ptr<kvHostileCorpus> m_corpus;
};

void tst_SceneHostile::initTestCase()
{
    if (!QFileInfo(kModels).isDir())
        QFAIL(qPrintable(QStringLiteral("The Assimp sample models are missing at %1 (scripts/deps.sh installs "
                                        "assimp-testmodels).").arg(kModels)));
    QString error;
    QVERIFY2(makeCorpus(&error), qPrintable(error));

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
            QFile beside(QFileInfo(file.path).dir().filePath(QStringLiteral("CesiumLogoFlat.png")));
            QVERIFY(beside.open(QIODevice::ReadOnly));
            png = beside.readAll();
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

QTEST_GUILESS_MAIN(tst_SceneHostile)
#include "tst_scenehostile.moc"
