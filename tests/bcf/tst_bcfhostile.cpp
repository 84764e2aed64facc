// Hostile BCF files: each gets a clear error and no notes, none writes
// anything anywhere, and the limits hold before any memory goes to them.
#include "kvBcfTestArchive.h"

#include "kvBcfKept.h"
#include "kvBcfReader.h"
#include "kvBcfWriter.h"
#include "kvBcfZipReader.h"

#include <QDir>
#include <QRandomGenerator>
#include <QtTest>

using namespace kvBcfTestArchive;

// Lets a whole options value travel as a column of a test table: addColumn<kvBcfOptions>() and
// QFETCH need the type known to Qt's meta-type system, and the macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(kvBcfOptions)

namespace {

// Serves as folder name, topic Guid and viewpoint Guid alike, so a row that builds an entry name
// from it replaces the matching entry of good() instead of adding another.
const QString kTopic = QStringLiteral("0d6a3c2e-9a3b-4c55-8e21-6b7f0c1d2e3f");

// Puts the given bytes unescaped inside the one Topic, after its author. Rows rely on this to
// plant broken or excessive XML while the rest of the document stays correct.
QByteArray markup(const QByteArray& inside = QByteArray())
{
    return "<?xml version=\"1.0\"?>\n<Markup><Topic Guid=\"" + kTopic.toLatin1()
        + "\"><Title>T</Title><CreationDate>2026-01-01T00:00:00Z</CreationDate>"
          "<CreationAuthor>A</CreationAuthor>"
        + inside + "</Topic></Markup>";
}

QByteArray version(const QByteArray& id = "2.1")
{
    return "<Version VersionId=\"" + id + "\"/>";
}

// A good file to start from: one topic with a viewpoint and a snapshot.
QMap<QString, QByteArray> good()
{
    // The Viewpoints element goes in before </Markup>, beside the Topic rather than within it. It
    // is what ties the viewpoint and snapshot entries to the note; a row that replaces this markup
    // with plain markup() leaves both entries in the archive but unreferenced.
    return {{QStringLiteral("bcf.version"), version()},
            {kTopic + QStringLiteral("/markup.bcf"),
             markup().replace("</Markup>",
                              "<Viewpoints Guid=\"" + kTopic.toLatin1()
                                  + "\"><Viewpoint>viewpoint.bcfv</Viewpoint>"
                                    "<Snapshot>snapshot.png</Snapshot></Viewpoints></Markup>")},
            {kTopic + QStringLiteral("/viewpoint.bcfv"), "<VisualizationInfo Guid=\"" + kTopic.toLatin1() + "\"/>"},
            {kTopic + QStringLiteral("/snapshot.png"), png(4, 4)}};
}

// A name that good() already has gets its bytes replaced; a new name becomes a fifth entry. The
// change is made to a fresh map, so rows never affect each other.
QMap<QString, QByteArray> with(const QString& name, const QByteArray& bytes)
{
    QMap<QString, QByteArray> entries = good();
    entries.insert(name, bytes);
    return entries;
}

// Random bytes hardly compress, so an entry made of them is about as large in the archive as
// outside it and does not look like a zip bomb. The global generator has no fixed seed: the
// contents differ from run to run, and tests may rely only on the size.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// The checksum that PNG chunks carry, worked out bit by bit without a table; slow, but it only
// ever sees the 17 bytes of a picture header here.
quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        // The cast matters where char is signed: a byte of 0xff would otherwise widen to
        // 0xffffffff and disturb the upper 24 bits too.
        crc ^= quint8(c);
        // Each round shifts one bit out. 0 - (crc & 1) is all ones when that bit was set and zero
        // when not, so the polynomial is applied or masked away without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A real PNG whose header then claims another size.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    QByteArray bytes = png(4, 4);
    // Signature (8), length (4), "IHDR" (4), then width and height.
    for (int i = 0; i < 4; ++i) {
        // PNG numbers are big-endian, highest byte first: 60000 is 0x0000EA60 and becomes 00 00 EA
        // 60 at offsets 16 to 19. The height follows in the same way from offset 20.
        bytes[16 + i] = char(width >> (24 - 8 * i));
        bytes[20 + i] = char(height >> (24 - 8 * i));
    }
    // The checksum covers the chunk type and its 13 data bytes, offsets 12 to 28, and is stored
    // from 29. Without a new one the picture could be refused as damaged, and the size it claims
    // would go untested.
    const quint32 crc = crc32(bytes.mid(12, 4 + 13));
    for (int i = 0; i < 4; ++i)
        bytes[29 + i] = char(crc >> (24 - 8 * i));
    return bytes;
}

// Builds well-formed XML whose only oddity is its depth: nested(200) puts 200 elements inside one
// another below Markup and Topic, so the innermost is at level 202.
QByteArray nested(int depth)
{
    QByteArray inner;
    for (int i = 0; i < depth; ++i)
        inner += "<a>";
    for (int i = 0; i < depth; ++i)
        inner += "</a>";
    return markup("<Labels>x</Labels>").replace("<Labels>x</Labels>", inner);
}

} // namespace

class tst_BcfHostile : public QObject
{
    Q_OBJECT
private slots:
    // Comes first because Qt Test runs the slots in the order of declaration: if the unchanged
    // file did not read, the refusals that follow would prove nothing.
    void theGoodFileReads();
    // Qt Test pairs a slot with the one of the same name plus "_data" and runs it once for each
    // row made there, so the two names have to change together.
    void hostileFileGivesAnErrorAndNoNotes_data();
    void hostileFileGivesAnErrorAndNoNotes();
    void entryNames_data();
    void entryNames();
    void missingAndOversizedFiles();
    void damagedFilesNeverCrash();
    void keptBytesFromElsewhere_data();
    void keptBytesFromElsewhere();
};

void tst_BcfHostile::theGoodFileReads()
{
    // The rows below change one thing of this file each.
    const kvBcfReader::Result read = kvBcfReader::readData(zip(good()));
    QVERIFY2(read.ok(), qPrintable(read.error));
    QCOMPARE(read.notes.size(), 1);
    QVERIFY(!read.notes.first().snapshotPng.isEmpty());
    // An embedded model beyond the limits that no note uses is never inflated.
    kvBcfOptions small;
    small.maxEntryBytes = 4096;
    small.maxTotalBytes = 20000;
    // The 30000 bytes break both limits, 4096 for one entry and 20000 for all. The reading can
    // succeed only if neither limit is applied to an entry that is merely present.
    const kvBcfReader::Result model =
        kvBcfReader::readData(zip(with(QStringLiteral("model.ifc"), randomBytes(30000))), small);
    QVERIFY2(model.ok(), qPrintable(model.error));
    QCOMPARE(model.notes.size(), 1);
}

void tst_BcfHostile::hostileFileGivesAnErrorAndNoNotes_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<kvBcfOptions>("options");
    QTest::addColumn<QString>("error");
    const kvBcfOptions defaults;
    const QString markupName = kTopic + QStringLiteral("/markup.bcf");
    const QString snapshotName = kTopic + QStringLiteral("/snapshot.png");

    // Begins with the signature of a real zip entry, so a look at the first four bytes is not
    // enough to tell that this is no archive.
    QTest::newRow("no zip") << QByteArray("PK\x03\x04 certainly not a zip") << defaults << "no zip archive";
    QTest::newRow("no BCF") << zip({{QStringLiteral("readme.txt"), "hello"}}) << defaults << "no BCF file";
    QTest::newRow("version 4") << zip(with(QStringLiteral("bcf.version"), version("4.0"))) << defaults
                               << "versions 2.0, 2.1 and 3.0";
    // 64 MiB of zeros shrink to some 64 KiB; the XML limit is raised so
    // that the archive's own check is the one that answers.
    kvBcfOptions bomb = defaults;
    bomb.maxXmlBytes = qint64(1) << 30;
    QTest::newRow("zip bomb") << zip(with(markupName, QByteArray(64 << 20, '\0'))) << bomb << "zip bomb";
    kvBcfOptions small = defaults;
    small.maxEntryBytes = 4096;
    // Hex turns the 8192 bytes into 16384 characters, four times the entry limit. It also keeps
    // the XML valid, and as each character still carries four random bits it shrinks only to about
    // half, far from the ratio of a zip bomb.
    QTest::newRow("entry too large") << zip(
        with(markupName, markup("<Description>" + randomBytes(8192).toHex() + "</Description>")))
                                     << small << "too large (";
    kvBcfOptions total = defaults;
    // The markup alone is longer than this, although each entry by itself is far below the default
    // limits.
    total.maxTotalBytes = 200;
    QTest::newRow("too much in total") << zip(good()) << total << "more than 200 bytes";
    // Four entries of good() and four more make eight, against a limit of five.
    QMap<QString, QByteArray> many = good();
    for (int i = 0; i < 4; ++i)
        many.insert(QStringLiteral("part%1.bin").arg(i), randomBytes(6000));
    kvBcfOptions entries = defaults;
    entries.maxEntries = 5;
    QTest::newRow("too many entries") << zip(many) << entries << "more than a BCF file may have";

    // The expected text is about the declaration, not the entity: the document has to be turned
    // away for having a DOCTYPE, whatever the entity would lead to.
    QTest::newRow("external entity") << zip(
        with(markupName,
             "<?xml version=\"1.0\"?><!DOCTYPE Markup [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
             "<Markup><Topic Guid=\""
                 + kTopic.toLatin1() + "\"><Title>&x;</Title></Topic></Markup>"))
                                     << defaults << "declares a document type";
    // Small on purpose: a is 10 characters, b ten times a, c eight times b, so &c; would expand to
    // only 800. No size limit would stop that, which leaves the declaration itself as the reason
    // to refuse.
    QTest::newRow("billion laughs") << zip(
        with(markupName,
             "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\">"
             "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
             "<Markup><Topic><Title>&c;</Title></Topic></Markup>"))
                                    << defaults << "declares a document type";
    // There is no DOCTYPE here, so the row gets past that check and fails on the unknown name. The
    // error has to say which entry of the archive is at fault.
    QTest::newRow("undefined entity") << zip(with(markupName, markup("<Description>&x;</Description>"))) << defaults
                                      << kTopic + "/markup.bcf";
    QTest::newRow("nested deeply") << zip(with(markupName, nested(200))) << defaults << "nested too deeply";
    kvBcfOptions elements = defaults;
    elements.maxXmlElements = 50;
    // Sixty siblings rather than nested elements, so that the count is exceeded while the depth
    // stays small.
    QTest::newRow("too many elements") << zip(with(markupName, markup(QByteArray("<Labels>x</Labels>").repeated(60))))
                                       << elements << "too many elements";
    kvBcfOptions xml = defaults;
    xml.maxXmlBytes = 2000;
    // The version and viewpoint documents are well below 2000 bytes, so the markup with its 4000
    // characters is the one that trips the limit.
    QTest::newRow("huge XML") << zip(
        with(markupName, markup("<Description>" + QByteArray(4000, 'x') + "</Description>")))
                              << xml << "too large for an XML document";
    QTest::newRow("not XML") << zip(with(markupName, "<Markup><Topic>")) << defaults << "not well-formed";
    QTest::newRow("two roots") << zip(with(markupName, markup() + "<Markup/>")) << defaults << kTopic;
    QTest::newRow("no topic") << zip(with(markupName, "<Markup/>")) << defaults << "holds no topic";

    QTest::newRow("snapshot no PNG") << zip(with(snapshotName, "GIF89a not a png")) << defaults << "no PNG picture";
    // At four bytes a pixel, 60000 × 60000 would take 14.4 GB. The entry itself is tiny, so only a
    // look at the header before decoding can refuse it for this reason.
    QTest::newRow("snapshot claims a huge size")
        << zip(with(snapshotName, pngClaiming(60000, 60000))) << defaults << "60000 × 60000 pixels";
    // The signature and the header chunk take 33 bytes and survive the cut, so the size is
    // readable and acceptable; it is the picture data that ends early.
    QTest::newRow("snapshot cut short") << zip(with(snapshotName, png(64, 64).left(60))) << defaults << "damaged";
    kvBcfOptions snapshot = defaults;
    // Even the smallest PNG exceeds this: 8 bytes of signature, 25 of header, at least 12 for a
    // data chunk and 12 for the end chunk make 57.
    snapshot.maxSnapshotBytes = 50;
    QTest::newRow("snapshot too many bytes") << zip(good()) << snapshot << "too large";

    kvBcfOptions topics = defaults;
    topics.maxTopics = 2;
    QMap<QString, QByteArray> three = good();
    // Each copy gets its own Guid in the markup as well as its own folder; with the Guid left
    // alone the file could be refused for a repeated topic instead of for their number.
    for (const char* id : {"1d6a3c2e-9a3b-4c55-8e21-6b7f0c1d2e3f", "2d6a3c2e-9a3b-4c55-8e21-6b7f0c1d2e3f"})
        three.insert(QLatin1String(id) + QStringLiteral("/markup.bcf"),
                     markup().replace(kTopic.toLatin1(), QByteArray(id)));
    QTest::newRow("too many topics") << zip(three) << topics << "3 topics";
    // The folder differs but the Guid inside is the same, so duplicates have to be found by Guid
    // and not by folder name.
    QTest::newRow("one topic twice") << zip(with(QStringLiteral("copy/markup.bcf"), markup())) << defaults << "twice";
    kvBcfOptions kept = defaults;
    kept.maxKeptBytes = 1000;
    QMap<QString, QByteArray> document = good();
    document.insert(markupName,
                    markup("<DocumentReference><ReferencedDocument>big.pdf</ReferencedDocument>"
                           "</DocumentReference>"));
    // Lies in the topic's folder under the name the markup refers to, which makes it a file to
    // keep with the note: 3000 bytes against a limit of 1000.
    document.insert(kTopic + QStringLiteral("/big.pdf"), randomBytes(3000));
    QTest::newRow("kept too large") << zip(document) << kept << "more files than a note can keep";
}

void tst_BcfHostile::hostileFileGivesAnErrorAndNoNotes()
{
    QFETCH(QByteArray, archive);
    QFETCH(kvBcfOptions, options);
    QFETCH(QString, error);
    QVERIFY(!archive.isEmpty());
    const kvBcfReader::Result read = kvBcfReader::readData(archive, options);
    QVERIFY(!read.ok());
    QVERIFY(read.notes.isEmpty());
    // Compares a part of the message only, so its other words may change. The part still has to
    // match, or a row could pass because some other check refused the file.
    QVERIFY2(read.error.contains(error), qPrintable(read.error));
}

void tst_BcfHostile::entryNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("safe");
    QTest::newRow("file in a folder") << "0d6a3c2e/notes.txt" << true;
    // The slash at the end leaves an empty last part, which is allowed as the mark of a folder; an
    // empty part in the middle, as in a row below, is not.
    QTest::newRow("folder") << "0d6a3c2e/" << true;
    QTest::newRow("parent") << "../evil.txt" << false;
    // Starts inside a folder but climbs two levels and ends at ../evil.txt, so looking at the
    // start of the name is not enough.
    QTest::newRow("parent inside") << "topic/../../evil.txt" << false;
    QTest::newRow("absolute") << "/tmp/evil.txt" << false;
    QTest::newRow("backslash") << "topic\\..\\evil.txt" << false;
    QTest::newRow("drive") << "C:/evil.txt" << false;
    // This name and the one with the empty part would stay inside the folder. They are refused all
    // the same: the rule looks at the parts of a name, not at where it would lead.
    QTest::newRow("dot") << "./markup.bcf" << false;
    QTest::newRow("empty part") << "topic//markup.bcf" << false;
    QTest::newRow("control character") << "topic/mark\nup.bcf" << false;
}

void tst_BcfHostile::entryNames()
{
    QFETCH(QString, name);
    QFETCH(bool, safe);
    QCOMPARE(kvBcfZipReader::isSafeName(name), safe);
    // A folder entry carries no bytes, so only the name check applies to it.
    if (name.endsWith(QLatin1Char('/')))
        return;
    // In a file, an unsafe name refuses the whole file, and nothing lands
    // where it points.
    const QString where = QDir::tempPath() + QStringLiteral("/evil.txt");
    // Clears away what an earlier run may have left, so that the check at the end speaks of this
    // reading only.
    QFile::remove(where);
    const kvBcfReader::Result read = kvBcfReader::readData(zip(with(name, "evil")));
    QCOMPARE(read.ok(), safe);
    if (!safe) {
        QVERIFY2(read.error.contains(QStringLiteral("points outside")), qPrintable(read.error));
        QVERIFY(read.notes.isEmpty());
    }
    QVERIFY(!QFile::exists(where));
}

void tst_BcfHostile::missingAndOversizedFiles()
{
    const kvBcfReader::Result missing = kvBcfReader::readFile(QStringLiteral("/nonexistent/in.bcf"));
    QVERIFY(!missing.ok());
    QVERIFY2(missing.error.contains(QStringLiteral("/nonexistent/in.bcf")), qPrintable(missing.error));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("in.bcf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(zip(good()));
    file.close();
    kvBcfOptions options;
    // The same file reads with the default limits first, so the refusal after it can come only
    // from the lower archive limit.
    QVERIFY(kvBcfReader::readFile(path, options).ok());
    // Four entries need 30 + 46 bytes of zip headers each and the end record 22, so the archive
    // has at least 326 bytes before any name or content.
    options.maxArchiveBytes = 100;
    const kvBcfReader::Result large = kvBcfReader::readFile(path, options);
    QVERIFY(!large.ok());
    QVERIFY2(large.error.contains(QStringLiteral("too large")), qPrintable(large.error));
}

void tst_BcfHostile::damagedFilesNeverCrash()
{
    // Bytes changed at random (with a fixed seed): each reading gives notes
    // or an error, never a crash, and a result is always whole.
    QRandomGenerator random(20261225);
    // Split in two because a hex escape takes in every hex digit after it: the 9 would otherwise
    // become part of \xff.
    static const char kSpecial[] = "<>&\"'/ \x00\xff"
                                   "9-.";
    const QByteArray archive = zipFixture(QStringLiteral("v20"));
    const QMap<QString, QByteArray> entries = unzip(archive);
    int refused = 0;
    for (int round = 0; round < 300; ++round) {
        QByteArray damaged;
        // Every third round damages the archive itself, its headers, checksums or packed data. The
        // other 200 damage an entry and zip it anew, so the checksums are right and the damage
        // reaches the code behind the zip layer.
        if (round % 3 == 0) {
            damaged = archive;
            for (int n = 0; n < 1 + round % 7; ++n)
                damaged[random.bounded(damaged.size())] = char(random.bounded(256));
        } else {
            // A fresh copy each round, so damage does not add up from one round to the next.
            QMap<QString, QByteArray> changed = entries;
            const QString name = changed.keys().at(random.bounded(changed.size()));
            QByteArray& bytes = changed[name];
            for (int n = 0; n < 1 + round % 5; ++n) {
                const int at = random.bounded(bytes.size());
                // Odd rounds overwrite a byte with one that means something in XML, even rounds
                // cut out 1 to 39 bytes. Round 4, for example, makes five cuts. The size of
                // kSpecial comes from sizeof less the terminator, 12 characters, because the zero
                // byte within would end a strlen() early.
                if (round % 2)
                    bytes[at] = kSpecial[random.bounded(int(sizeof kSpecial) - 1)];
                else
                    bytes.remove(at, random.bounded(1, 40));
            }
            damaged = zip(changed);
        }
        const kvBcfReader::Result read = kvBcfReader::readData(damaged);
        if (read.ok())
            QVERIFY(read.notes.size() <= 1); // a damaged name can hide the topic
        else {
            QVERIFY(read.notes.isEmpty());
            QVERIFY(!read.error.isEmpty());
            ++refused;
        }
    }
    // The damage is real: most of it is refused.
    QVERIFY(refused > 100);
}

void tst_BcfHostile::keptBytesFromElsewhere_data()
{
    // A participant's note carries kept bytes of its own making; the export
    // must not write them where they point or as broken XML.
    QTest::addColumn<QByteArray>("kept");
    kvBcfKept escaping;
    escaping.files.insert(QStringLiteral("../../evil.txt"), "evil");
    QTest::newRow("file outside the folder") << escaping.toBytes();
    kvBcfKept named;
    // The path stays inside the topic's folder, but it is the name under which the export writes
    // the topic's own markup, so one would replace the other.
    named.files.insert(QStringLiteral("markup.bcf"), "<Markup/>");
    QTest::newRow("file named as ours") << named.toBytes();
    kvBcfKept viewpoint;
    viewpoint.otherViewpoints.append(
        {QStringLiteral("../../evil"), 0, kvBcfElement(QStringLiteral("VisualizationInfo")), {}});
    QTest::newRow("viewpoint outside the folder") << viewpoint.toBytes();
    kvBcfKept element;
    // Written as a tag this would come out as <Labels><evil>, opening an element that nobody
    // closes.
    element.topicElements.append(kvBcfElement(QStringLiteral("Labels><evil")));
    QTest::newRow("element name that breaks XML") << element.toBytes();
    kvBcfKept attribute;
    kvBcfElement link(QStringLiteral("ReferenceLink"), QStringLiteral("x"));
    // Written out as it stands, this name and its value give a="1" b="2": two attributes where one
    // was set.
    link.setAttribute(QStringLiteral("a=\"1\" b"), QStringLiteral("2"));
    attribute.topicElements.append(link);
    QTest::newRow("attribute name that breaks XML") << attribute.toBytes();
    QTest::newRow("not CBOR") << QByteArray("\xff\x00garbage");
}

void tst_BcfHostile::keptBytesFromElsewhere()
{
    QFETCH(QByteArray, kept);
    kvBcfKept decoded;
    // Decoding is all or nothing: one bad name rejects the whole of the kept bytes and leaves the
    // target empty, not half filled.
    QVERIFY(!kvBcfKept::fromBytes(kept, &decoded));
    QVERIFY(decoded.isEmpty());
    kvdReviewNote note = fullNote(1);
    note.kept = kept;
    QString error;
    // Unusable kept bytes must not cost the user the export: the note is still written, only
    // without them.
    const QByteArray archive = kvBcfWriter::toData({note}, kvBcfOptions(), &error);
    QVERIFY2(!archive.isEmpty(), qPrintable(error));
    // What we show of the note is written; nothing of the kept bytes.
    const QMap<QString, QByteArray> entries = unzip(archive);
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        QVERIFY2(kvBcfZipReader::isSafeName(it.key()), qPrintable(it.key()));
        // Catches the rows that carry the word in a name or as content. The others, such as the
        // file named as ours, rest on the refused decoding above and the empty kept bytes below.
        QVERIFY2(!it.value().contains("evil"), qPrintable(it.key()));
    }
    const kvBcfReader::Result read = kvBcfReader::readData(archive);
    QVERIFY2(read.ok(), qPrintable(read.error));
    QCOMPARE(read.notes.first().title, note.title);
    QVERIFY(read.notes.first().kept.isEmpty());
}

QTEST_MAIN(tst_BcfHostile)
#include "tst_bcfhostile.moc"
