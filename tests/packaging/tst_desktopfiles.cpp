// kvhost on the desktop: the menu entry, the file types and the icon that
// the host's package installs.
#include "kvSessionConfig.h"

#include <kvTestFiles.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QMimeDatabase>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The folder with the files as the source holds them; the build passes its path in.
const QString kPackaging = QStringLiteral(KV_PACKAGING_DIR);
const QString kSessionType = QStringLiteral("application/x-kalvo-collaboration");

// The keys of the [Desktop Entry] group, values as written.
QMap<QString, QString> readDesktopEntry(const QString& path)
{
    // Only the first "=" of a line divides it: "Exec=kvhost %f" gives the key "Exec" and the value
    // "kvhost %f", and a later "=" stays in the value. A line that begins with "=" has no key and
    // is dropped; of two equal keys the last one stays. A file that cannot be opened gives an
    // empty map, which initTestCase() takes as a failure.
    QMap<QString, QString> entry;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return entry;
    bool inGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // Any other group header ends the reading of keys, so that those of an action group do not
        // overwrite the entry's own. A localised key such as "Name[de]" does not start with a
        // bracket and is kept under that full name.
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        if (inGroup && equals > 0 && !line.startsWith(QLatin1Char('#')))
            entry.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return entry;
}

// Lists in a desktop entry end with a semicolon: "a;b;" would split into "a", "b" and an empty
// string, which is skipped.
QStringList entryList(const QString& value)
{
    return value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

} // namespace

// Checks the packaging files straight from the source folder, without a package being built.
// initTestCase() reads the entry and compiles the type database once; the tests that need the
// database skip themselves when the tool for it is missing, while the others still run.
class tst_DesktopFiles : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void desktopEntryValidates();
    void desktopEntryStartsKvhostWithOneFile();
    void openedTypesAreKnown();
    void fileTypes_data();
    void fileTypes();
    void sessionTypeIsXml();
    void sessionAfterXmlDeclarationInGio();
    void iconIsSquareSvg();

private:
    QMap<QString, QString> m_entry;
    // Kept for the whole run: QMimeDatabase and gio read the compiled types from this folder,
    // which is deleted with the object.
    std::unique_ptr<QTemporaryDir> m_data;
    // Set only at the end of initTestCase(), once the types are compiled and checked.
    bool m_mimeDatabase = false;
};

void tst_DesktopFiles::initTestCase()
{
    m_entry = readDesktopEntry(kPackaging + QStringLiteral("/kvhost.desktop"));
    QVERIFY(!m_entry.isEmpty());

    // The system's types and ours, as update-mime-database compiles them
    // once the package is installed: ours in a data folder of this test's,
    // set before the first use of QMimeDatabase.
    const QString update = QStandardPaths::findExecutable(QStringLiteral("update-mime-database"));
    // A plain return instead of a skip: skipping here would skip all the tests, also those that
    // need no type database.
    if (update.isEmpty())
        return;
    m_data = std::make_unique<QTemporaryDir>();
    QVERIFY(m_data->isValid());
    const QString packages = m_data->filePath(QStringLiteral("mime/packages"));
    QVERIFY(QDir().mkpath(packages));
    QVERIFY(QFile::copy(kPackaging + QStringLiteral("/kalvo-collaboration.xml"),
                        packages + QStringLiteral("/kalvo-collaboration.xml")));
    // The folder above "mime" is the data folder. The variable is set in this process, so child
    // processes such as gio inherit it too.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_data->path()));
    QProcess process;
    process.start(update, {m_data->filePath(QStringLiteral("mime"))});
    QVERIFY(process.waitForFinished(60000));
    // It reports elements and values it does not understand on standard error.
    QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()), QString());
    QCOMPARE(process.exitCode(), 0);
    // The tool writes one file for each type it has accepted, so this shows that ours was compiled
    // and not passed over.
    QVERIFY(QFile::exists(m_data->filePath(QStringLiteral("mime/application/x-kalvo-collaboration.xml"))));
    m_mimeDatabase = true;
}

void tst_DesktopFiles::desktopEntryValidates()
{
    const QString validate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validate.isEmpty())
        QSKIP("desktop-file-validate (desktop-file-utils) is not installed");
    QProcess process;
    // Both channels are read as one, so a message counts wherever the tool prints it.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(validate, {kPackaging + QStringLiteral("/kvhost.desktop")});
    QVERIFY(process.waitForFinished(30000));
    // Hints and warnings count too: they are printed with a success status.
    QCOMPARE(QString::fromLocal8Bit(process.readAll()), QString());
    QCOMPARE(process.exitCode(), 0);
}

void tst_DesktopFiles::desktopEntryStartsKvhostWithOneFile()
{
    QCOMPARE(m_entry.value(QStringLiteral("Type")), QStringLiteral("Application"));
    const QStringList exec = m_entry.value(QStringLiteral("Exec")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The installed program, and one file at a time: kvhost opens one.
    QCOMPARE(exec, (QStringList{"kvhost", "%f"}));
    QCOMPARE(m_entry.value(QStringLiteral("TryExec")), QStringLiteral("kvhost"));
    QVERIFY(entryList(m_entry.value(QStringLiteral("MimeType"))).contains(kSessionType));
    // The icon is installed under the name the entry asks for.
    QVERIFY(
        QFile::exists(kPackaging + QLatin1Char('/') + m_entry.value(QStringLiteral("Icon")) + QStringLiteral(".svg")));
}

void tst_DesktopFiles::openedTypesAreKnown()
{
    if (!m_mimeDatabase)
        QSKIP("update-mime-database (shared-mime-info) is not installed");
    const QMimeDatabase db;
    const QStringList types = entryList(m_entry.value(QStringLiteral("MimeType")));
    // The session type is not alone: the entry also names the scene formats that kvhost opens.
    QVERIFY(types.size() > 1);
    for (const QString& type : types) {
        const QMimeType known = db.mimeTypeForName(type);
        QVERIFY2(known.isValid(), qPrintable(type));
        // By its own name, not as an alias of another type.
        QCOMPARE(known.name(), type);
    }
}

void tst_DesktopFiles::fileTypes_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("type");
    // Written by the function that makes real session files, so the byte rule is tested against
    // what the program produces. If the format changes and the rule does not, the row without an
    // extension fails.
    const QByteArray session = kvWriteSessionConfig(QStringLiteral("kalvo.example:7470/abc")).toUtf8();
    QTest::newRow("session file") << "meeting.kvs" << session << kSessionType;
    // The "*.kvs" pattern has to match without regard to case.
    QTest::newRow("upper-case extension") << "MEETING.KVS" << session << kSessionType;
    QTest::newRow("session without its extension") << "Kalvo-Collaboration" << session << kSessionType;
    // It has the session's key word as an attribute value, so a rule that merely looks for the
    // word anywhere would wrongly claim this file.
    QTest::newRow("other XML stays XML") << "other"
                                         << QByteArray(
                                                "<?xml version=\"1.0\"?>\n<other link=\"kalvo_collaboration\"/>\n")
                                         << "application/xml";
    QTest::newRow("COLLADA") << "scene.dae"
                             << QByteArray("<?xml version=\"1.0\"?>\n<COLLADA "
                                           "xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
                                           "version=\"1.4.1\"/>\n")
                             << "model/vnd.collada+xml";
    QTest::newRow("PLY by name") << "scene.ply" << QByteArray("ply\nformat ascii 1.0\nend_header\n") << "model/x-ply";
    QTest::newRow("PLY by content") << "scan" << QByteArray("ply\nformat binary_little_endian 1.0\n") << "model/x-ply";
    // The length is given because the text holds zero bytes: 18 characters, two spaces and three
    // bytes make 23. Without it the array would end at the first zero.
    QTest::newRow("binary FBX by content") << "rig" << QByteArray("Kaydara FBX Binary  \0\x1a\0", 23) << "model/x-fbx";
    QTest::newRow("glTF") << "scene.gltf" << QByteArray("{\"asset\":{\"version\":\"2.0\"}}") << "model/gltf+json";
}

void tst_DesktopFiles::fileTypes()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(QString, type);
    if (!m_mimeDatabase)
        QSKIP("update-mime-database (shared-mime-info) is not installed");
    // A folder for each row, so the file has exactly the row's name; the lookup then weighs that
    // name and the content together, as it does for a user's file.
    QTemporaryDir dir;
    const QString path = dir.filePath(fileName);
    kvTestFiles::writeFile(path, content);
    QCOMPARE(QMimeDatabase().mimeTypeForFile(path).name(), type);
}

void tst_DesktopFiles::sessionTypeIsXml()
{
    if (!m_mimeDatabase)
        QSKIP("update-mime-database (shared-mime-info) is not installed");
    const QMimeType session = QMimeDatabase().mimeTypeForName(kSessionType);
    QVERIFY(session.isValid());
    // Editors and viewers of XML offer themselves for it too.
    QVERIFY(session.inherits(QStringLiteral("application/xml")));
    // Exactly one pattern: a second one would claim files that are not sessions.
    QCOMPARE(session.globPatterns(), QStringList{QStringLiteral("*.kvs")});
    // The file type and the menu entry ask for the same icon, so the one installed file serves
    // both.
    QCOMPARE(session.iconName(), m_entry.value(QStringLiteral("Icon")));
}

void tst_DesktopFiles::sessionAfterXmlDeclarationInGio()
{
    // Qt 5 lets the system's "<?xml" rule win over the byte rule of a type
    // from another data folder; GIO, which file managers use, weighs them.
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (!m_mimeDatabase || gio.isEmpty())
        QSKIP("gio (libglib2.0-bin) or update-mime-database (shared-mime-info) is not installed");
    QTemporaryDir dir;
    const QByteArray session = kvWriteSessionConfig(QStringLiteral("kalvo.example:7470/abc")).toUtf8();
    const QByteArray declaration("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    // Neither file has an extension, so only the content can decide. The second one differs from a
    // session in its root element but contains the same word.
    kvTestFiles::writeFile(dir.filePath(QStringLiteral("attachment")), declaration + session);
    kvTestFiles::writeFile(dir.filePath(QStringLiteral("other")),
                           declaration + "<other link=\"kalvo_collaboration\"/>\n");
    QProcess process;
    process.start(gio,
                  {QStringLiteral("info"), QStringLiteral("-a"), QStringLiteral("standard::content-type"),
                   dir.filePath(QStringLiteral("attachment")), dir.filePath(QStringLiteral("other"))});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QRegularExpression typeLine(QStringLiteral("standard::content-type: (\\S+)"));
    QStringList types;
    // gio reports the files in the order of its arguments, so the captured types line up with the
    // expected list: the session first, the other XML second.
    for (auto it = typeLine.globalMatch(out); it.hasNext();)
        types << it.next().captured(1);
    QCOMPARE(types, (QStringList{kSessionType, QStringLiteral("application/xml")}));
}

void tst_DesktopFiles::iconIsSquareSvg()
{
    QSvgRenderer icon(kPackaging + QLatin1Char('/') + m_entry.value(QStringLiteral("Icon")) + QStringLiteral(".svg"));
    QVERIFY(icon.isValid());
    const QRectF box = icon.viewBoxF();
    // Checked first, since an empty box of width 0 and height 0 would pass as square.
    QVERIFY(!box.isEmpty());
    QCOMPARE(box.width(), box.height());
}

QTEST_MAIN(tst_DesktopFiles)
#include "tst_desktopfiles.moc"
