// BCF files from notes and back: our own export, files in the forms of
// 2.0, 2.1 and 3.0, the 2.1 rules for what we write, units and axes.
#include "kvBcfTestArchive.h"

#include "kvBcfFrame.h"
#include "kvBcfKept.h"
#include "kvBcfReader.h"
#include "kvBcfWriter.h"

#include <QtTest>

using namespace kvBcfTestArchive;

// Lets Up be stored in a QVariant, which addColumn and QFETCH need for their data.
Q_DECLARE_METATYPE(kvBcfFrame::Up)

class tst_BcfFormat : public QObject
{
    Q_OBJECT
private slots:
    void frameTurnsTheSceneIntoBcf_data();
    void frameTurnsTheSceneIntoBcf();
    void ourNotesComeBackEqual_data();
    void ourNotesComeBackEqual();
    void filesOfEachVersionKeepWhatTheyCarry_data();
    void filesOfEachVersionKeepWhatTheyCarry();
    void exportFollowsTheRulesOf21_data();
    void exportFollowsTheRulesOf21();
    void statusWordStaysWhileItFits();
    void orthogonalCameraStaysUntilTheViewChanges();
    void movedLineLosesItsOwner();
    void writingReplacesTheFileWhole();
    void jpegSnapshotBecomesAPng();
};

// Scene lengths are millimetres and BCF lengths metres, so each expected value is the scene vector
// with its axes turned and divided by 1000.
void tst_BcfFormat::frameTurnsTheSceneIntoBcf_data()
{
    QTest::addColumn<kvBcfFrame::Up>("up");
    QTest::addColumn<QVector3D>("scene");
    QTest::addColumn<QVector3D>("bcf");
    // Y up: the scene's up is BCF's Z, the scene's Z (towards the viewer) BCF's -Y.
    QTest::newRow("Y up, up") << kvBcfFrame::Up::Y << QVector3D(0, 1000, 0) << QVector3D(0, 0, 1);
    QTest::newRow("Y up, towards the viewer") << kvBcfFrame::Up::Y << QVector3D(0, 0, 2000) << QVector3D(0, -2, 0);
    QTest::newRow("Y up, right") << kvBcfFrame::Up::Y << QVector3D(3000, 0, 0) << QVector3D(3, 0, 0);
    QTest::newRow("Z up") << kvBcfFrame::Up::Z << QVector3D(1000, 2000, 3000) << QVector3D(1, 2, 3);
}

// Checks points and directions against the same expected vector, then turns each vector to BCF and
// back.
void tst_BcfFormat::frameTurnsTheSceneIntoBcf()
{
    QFETCH(kvBcfFrame::Up, up);
    QFETCH(QVector3D, scene);
    QFETCH(QVector3D, bcf);
    const kvBcfFrame frame(up);
    const kvBcfFrame::Vector point = frame.pointToBcf(scene);
    QCOMPARE(QVector3D(float(point.x), float(point.y), float(point.z)), bcf);
    const kvBcfFrame::Vector direction = frame.directionToBcf(scene);
    // Directions are turned but not scaled, hence the factor 1000: with Y up, (0, 1000, 0) is the
    // point (0, 0, 1) but the direction (0, 0, 1000).
    QCOMPARE(QVector3D(float(direction.x), float(direction.y), float(direction.z)), bcf * 1000.0f);
    // Millimetres survive the metres exactly, whatever the axes.
    for (const QVector3D& odd : {scene, QVector3D(1234.567f, -0.001f, 98765.43f), QVector3D(0.1f, 0.2f, 0.3f)}) {
        QCOMPARE(frame.pointFromBcf(frame.pointToBcf(odd)), odd);
        QCOMPARE(frame.directionFromBcf(frame.directionToBcf(odd)), odd);
    }
}

// The rows run from no notes to several, so an archive without topics must be written and read as
// well.
void tst_BcfFormat::ourNotesComeBackEqual_data()
{
    QTest::addColumn<kvBcfFrame::Up>("up");
    QTest::addColumn<QVector<kvdReviewNote>>("notes");
    // Only id, number, title and creation date are set: a note without point, viewpoint, snapshot
    // or comments must come back without them.
    kvdReviewNote bare;
    bare.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    bare.number = 7;
    bare.title = QStringLiteral("Only a title");
    bare.created = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    kvdReviewNote wide = fullNote(3);
    wide.viewpoint.fieldOfView = 50.0f; // within what 2.1 says
    // A second line beside the first, with its own id and start, so that the two cannot be taken
    // for each other.
    wide.measurements.append(wide.measurements.first());
    wide.measurements.last().id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    wide.measurements.last().from = QVector3D(-1, -2, -3);
    // A default QColor is invalid; the line must come back without a colour, not with black.
    wide.measurements.last().color = QColor();
    QTest::newRow("Y up, one note") << kvBcfFrame::Up::Y << QVector<kvdReviewNote>{fullNote(1)};
    QTest::newRow("Z up, one note") << kvBcfFrame::Up::Z << QVector<kvdReviewNote>{fullNote(1)};
    QTest::newRow("several") << kvBcfFrame::Up::Y << QVector<kvdReviewNote>{fullNote(1), bare, wide, fullNote(4)};
    QTest::newRow("none") << kvBcfFrame::Up::Y << QVector<kvdReviewNote>{};
}

// Writes the notes, reads them back with the same options and expects them equal, ids and order
// included.
void tst_BcfFormat::ourNotesComeBackEqual()
{
    QFETCH(kvBcfFrame::Up, up);
    QFETCH(QVector<kvdReviewNote>, notes);
    kvBcfOptions options;
    options.sceneUp = up;
    QString error;
    const QByteArray archive = kvBcfWriter::toData(notes, options, &error);
    QVERIFY2(!archive.isEmpty(), qPrintable(error));
    const kvBcfReader::Result read = kvBcfReader::readData(archive, options);
    QVERIFY2(read.ok(), qPrintable(read.error));
    QCOMPARE(read.notes.size(), notes.size());
    // Single fields are compared before the whole note, so a failure names the field; the last
    // check covers the rest.
    for (int i = 0; i < notes.size(); ++i) {
        const kvdReviewNote& got = read.notes.at(i);
        const kvdReviewNote& want = notes.at(i);
        QCOMPARE(got.id, want.id);
        QCOMPARE(got.title, want.title);
        QCOMPARE(got.text, want.text);
        QCOMPARE(got.authorColor, want.authorColor);
        QCOMPARE(got.point, want.point);
        QCOMPARE(got.viewpoint.position, want.viewpoint.position);
        QCOMPARE(got.viewpoint.fieldOfView, want.viewpoint.fieldOfView);
        QCOMPARE(got.comments, want.comments);
        QCOMPARE(got.measurements, want.measurements);
        QCOMPARE(got.kept, want.kept);
        QVERIFY(got == want);
    }
    // Read in the other frame, the same file puts the scene elsewhere.
    if (!notes.isEmpty() && notes.first().hasPoint) {
        kvBcfOptions other = options;
        other.sceneUp = up == kvBcfFrame::Up::Y ? kvBcfFrame::Up::Z : kvBcfFrame::Up::Y;
        const kvBcfReader::Result turned = kvBcfReader::readData(archive, other);
        QVERIFY(turned.ok());
        // By the axis rules, the point (1234.567, -89.125, 0.001) written with Y up reads as
        // (1234.567, -0.001, -89.125) with Z up. Reader and writer therefore need the same
        // sceneUp.
        QVERIFY(turned.notes.first().point != notes.first().point);
    }
}

// The titles are those of all notes in the file; the other columns describe the first note only.
// Only the 3.0 fixture has two notes.
void tst_BcfFormat::filesOfEachVersionKeepWhatTheyCarry_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<int>("comments");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<int>("measurements");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<int>("otherViewpoints");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("viewpointElements");
    QTest::addColumn<QStringList>("topicTypes"); // the project's allowed values
    // 2.0: status on comments, flat components, "Bitmaps", no viewpoint Guid.
    QTest::newRow("2.0") << "v20" << QStringList{"Bitmap on the wall"} << 2 << true << 1 << QStringList{"Architecture"}
                         << 1 << QStringList{"bitmap.png"} << QStringList{"Components", "ClippingPlanes", "Bitmap"}
                         << QStringList{};
    // 2.1 as the format's own examples write it: upper-case Guids, lower-case colours.
    QTest::newRow("2.1") << "v21" << QStringList{"Maximum Content"} << 2 << false << 0 << QStringList{"Structural"} << 1
                         << QStringList{"markup.xsd"} << QStringList{"Components"}
                         << QStringList{"Structural", "Warning"};
    // 3.0: containers, documents.xml, AspectRatio, empty lists.
    QTest::newRow("3.0") << "v30" << QStringList{"Document Reference Internal", "Minimum information"} << 2 << true << 0
                         << QStringList{"Structural", "IT Development"} << 0 << QStringList{"ThisIsADocument.txt"}
                         << QStringList{"Components"} << QStringList{"Error", "Issue"};
}

// Checks first what the reader puts into the note itself, then what it stores in the note's kept
// bytes, and last that both survive an export and a second read.
void tst_BcfFormat::filesOfEachVersionKeepWhatTheyCarry()
{
    QFETCH(QString, fixture);
    QFETCH(QStringList, titles);
    QFETCH(int, comments);
    QFETCH(bool, closed);
    QFETCH(int, measurements);
    QFETCH(QStringList, labels);
    QFETCH(int, otherViewpoints);
    QFETCH(QStringList, files);
    QFETCH(QStringList, viewpointElements);
    QFETCH(QStringList, topicTypes);

    const QByteArray archive = zipFixture(fixture);
    QVERIFY(!archive.isEmpty());
    const kvBcfReader::Result read = kvBcfReader::readData(archive);
    QVERIFY2(read.ok(), qPrintable(read.error));
    QStringList readTitles;
    for (const kvdReviewNote& note : read.notes)
        readTitles << note.title;
    QCOMPARE(readTitles, titles);
    const kvdReviewNote& note = read.notes.first();
    QCOMPARE(note.comments.size(), comments);
    QCOMPARE(note.status == kvdReviewNote::Status::Closed, closed);
    QCOMPARE(note.measurements.size(), measurements);
    QVERIFY(note.viewpoint.valid);
    QVERIFY(!note.snapshotPng.isEmpty());
    // Ids are lower case even where the file writes its Guids in upper case, as the 2.1 fixture
    // does.
    QVERIFY(note.id == note.id.toLower());

    // The kept bytes hold the parts of the file a note has no field for; they have to be unpacked
    // before they can be checked.
    kvBcfKept kept;
    QVERIFY(kvBcfKept::fromBytes(note.kept, &kept));
    QStringList keptLabels;
    // topicElements mixes elements of several names, so the labels are picked out by name and stay
    // in file order.
    for (const kvBcfElement& element : kept.topicElements)
        if (element.name == QLatin1String("Labels"))
            keptLabels << element.text;
    QCOMPARE(keptLabels, labels);
    QCOMPARE(kept.otherViewpoints.size(), otherViewpoints);
    QCOMPARE(QStringList(kept.files.keys()), files);
    QStringList elements;
    for (const kvBcfElement& element : kept.viewpointElements)
        elements << element.name;
    QCOMPARE(elements, viewpointElements);
    QStringList types;
    // A file without this list leaves types empty, which is what the 2.0 row expects.
    if (const kvBcfElement* list = kept.extensions.child(QStringLiteral("TopicTypes")))
        for (const kvBcfElement& type : list->children)
            types << type.text;
    QCOMPARE(types, topicTypes);

    // Written as 2.1 and read again, nothing of it goes.
    QString error;
    const QByteArray exported = kvBcfWriter::toData(read.notes, kvBcfOptions(), &error);
    QVERIFY2(!exported.isEmpty(), qPrintable(error));
    const kvBcfReader::Result again = kvBcfReader::readData(exported);
    QVERIFY2(again.ok(), qPrintable(again.error));
    QCOMPARE(again.notes.size(), read.notes.size());
    // Each kept part is compared by itself, so a loss points to the part concerned; the comparison
    // of the whole notes comes last.
    for (int i = 0; i < read.notes.size(); ++i) {
        kvBcfKept before, after;
        QVERIFY(kvBcfKept::fromBytes(read.notes.at(i).kept, &before));
        QVERIFY(kvBcfKept::fromBytes(again.notes.at(i).kept, &after));
        QCOMPARE(after.topicElements, before.topicElements);
        QCOMPARE(after.viewpointElements, before.viewpointElements);
        QCOMPARE(after.otherViewpoints, before.otherViewpoints);
        QCOMPARE(after.files, before.files);
        QCOMPARE(after.commentViewpoints, before.commentViewpoints);
        QCOMPARE(after.project, before.project);
        QCOMPARE(after.extensions, before.extensions);
        QVERIFY(again.notes.at(i) == read.notes.at(i));
    }
}

// The archives are made here, while the rows are built, so the test sees only finished bytes. The
// fixtures of all three versions go through the reader and are exported again.
void tst_BcfFormat::exportFollowsTheRulesOf21_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::newRow("our notes") << kvBcfWriter::toData({fullNote(1), fullNote(2)});
    for (const char* fixture : {"v20", "v21", "v30"}) {
        const kvBcfReader::Result read = kvBcfReader::readData(zipFixture(QLatin1String(fixture)));
        QTest::newRow(fixture) << kvBcfWriter::toData(read.notes);
    }
}

// Validates the XML with xmllint, then looks at what the schemas cannot see: the version entry and
// the layout of the folders.
void tst_BcfFormat::exportFollowsTheRulesOf21()
{
    QFETCH(QByteArray, archive);
    QVERIFY(!archive.isEmpty());
    const QString problems = schemaProblems(archive);
    if (problems == QLatin1String("skip"))
        QSKIP("xmllint is not installed");
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
    // The files the format names, one folder per topic.
    const QMap<QString, QByteArray> entries = unzip(archive);
    QVERIFY(entries.contains(QStringLiteral("bcf.version")));
    QVERIFY(entries.value(QStringLiteral("bcf.version")).contains("VersionId=\"2.1\""));
    // The part before the first slash is the topic's folder: "abc/viewpoint.bcfv" requires
    // "abc/markup.bcf".
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        if (it.key().endsWith(QLatin1String("/viewpoint.bcfv")))
            QVERIFY(entries.contains(it.key().section(QLatin1Char('/'), 0, 0) + QStringLiteral("/markup.bcf")));
}

// The file's own status word must outlive a read and a write as long as it agrees with the note's
// status, and give way once the note is closed.
void tst_BcfFormat::statusWordStaysWhileItFits()
{
    // "Active" is open in the file's own words; once closed, it says Closed.
    kvBcfReader::Result read = kvBcfReader::readData(zipFixture(QStringLiteral("v21")));
    QVERIFY(read.ok());
    QCOMPARE(read.notes.first().status, kvdReviewNote::Status::Open);
    // The viewpoint of the lowest index is the note's, not the first one without an index (90°).
    QCOMPARE(read.notes.first().viewpoint.fieldOfView, 60.0f);
    // The export names a topic's folder after the note's id.
    const QString folder = read.notes.first().id + QStringLiteral("/markup.bcf");
    QVERIFY(unzip(kvBcfWriter::toData(read.notes)).value(folder).contains("TopicStatus=\"Active\""));
    read.notes[0].status = kvdReviewNote::Status::Closed;
    const QByteArray closed = unzip(kvBcfWriter::toData(read.notes)).value(folder);
    QVERIFY(closed.contains("TopicStatus=\"Closed\""));
    // Changing the status must not disturb the other words kept from the file.
    QVERIFY(closed.contains("TopicType=\"Structural\""));
}

// A note has no orthogonal camera of its own, so the one from the file is written again while the
// view is as it was read, and a perspective camera takes its place after a change.
void tst_BcfFormat::orthogonalCameraStaysUntilTheViewChanges()
{
    // The 2.0 fixture's second viewpoint is orthogonal; made the main one it
    // gives the note its view.
    QMap<QString, QByteArray> entries = unzip(zipFixture(QStringLiteral("v20")));
    const QString folder = QStringLiteral("3f6ac03e-de8e-4c5e-b3f0-c7bf5f87fe51/");
    // Puts the second viewpoint's bytes under the main viewpoint's name. The markup stays as it
    // was, so the reader takes the orthogonal camera for the note's view.
    entries[folder + QStringLiteral("viewpoint.bcfv")] =
        entries.value(folder + QStringLiteral("Viewpoint_a1bdeab5-bfa6-48b5-b0b3-de08f3fe7128.bcfv"));
    kvBcfReader::Result read = kvBcfReader::readData(zip(entries));
    QVERIFY2(read.ok(), qPrintable(read.error));
    kvdReviewNote& note = read.notes[0];
    QVERIFY(note.viewpoint.valid);
    QCOMPARE(note.viewpoint.direction, QVector3D(0, -1, 0)); // BCF's -Z is the scene's -Y
    QByteArray written = unzip(kvBcfWriter::toData(read.notes)).value(folder + QStringLiteral("viewpoint.bcfv"));
    QVERIFY(written.contains("<OrthogonalCamera>"));
    QVERIFY(!written.contains("<PerspectiveCamera>"));
    // A move of 100 mm along X is enough to make the stored camera out of date.
    note.viewpoint.position += QVector3D(100, 0, 0);
    written = unzip(kvBcfWriter::toData(read.notes)).value(folder + QStringLiteral("viewpoint.bcfv"));
    QVERIFY(!written.contains("<OrthogonalCamera>"));
    QVERIFY(written.contains("<PerspectiveCamera>"));
}

// Edits the end of an exported line as text, then expects the reader to return it as a line with a
// new id and no author.
void tst_BcfFormat::movedLineLosesItsOwner()
{
    // Another tool that moves a line makes it a line of its own: our note
    // file no longer says whose it is.
    const kvdReviewNote note = fullNote(1);
    QMap<QString, QByteArray> entries = unzip(kvBcfWriter::toData({note}));
    const QString viewpoint = note.id + QStringLiteral("/viewpoint.bcfv");
    // A reference into the map, so the insertion below changes the entry that zip packs again.
    QByteArray& text = entries[viewpoint];
    const int start = text.indexOf("<EndPoint>");
    QVERIFY(start > 0);
    // The search begins at the end point, since the start point has an <X> as well.
    const int x = text.indexOf("<X>", start);
    // Three characters on is just behind "<X>", so the digit goes before the number: 2.5005 m, the
    // note's 2500.5 mm, would read as 12.5005 m.
    text.insert(x + 3, "1");
    const kvBcfReader::Result read = kvBcfReader::readData(zip(entries));
    QVERIFY2(read.ok(), qPrintable(read.error));
    QCOMPARE(read.notes.first().measurements.size(), 1);
    const kvdReviewMeasurement& line = read.notes.first().measurements.first();
    QVERIFY(line.id != note.measurements.first().id);
    QVERIFY(line.author.isEmpty());
    // The start was not edited and has to be the same; only the ownership is lost.
    QCOMPARE(line.from, note.measurements.first().from);
}

// Writes twice to one path, first one note and then two. Reading two back shows that the second
// write replaced the first: appending would give three.
void tst_BcfFormat::writingReplacesTheFileWhole()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.bcf"));
    QVERIFY(kvBcfWriter::writeFile(path, {fullNote(1)}));
    const kvBcfReader::Result first = kvBcfReader::readFile(path);
    QVERIFY2(first.ok(), qPrintable(first.error));
    QCOMPARE(first.notes.size(), 1);
    QVERIFY(kvBcfWriter::writeFile(path, {fullNote(2), fullNote(3)}));
    QCOMPARE(kvBcfReader::readFile(path).notes.size(), 2);
    // A folder that is not there: an error naming the file, nothing written.
    QString error;
    const QString nowhere = dir.filePath(QStringLiteral("missing/out.bcf"));
    // The parent folder is missing and the writer must not create it. It returns false and puts
    // the full path into the error.
    QVERIFY(!kvBcfWriter::writeFile(nowhere, {fullNote(1)}, kvBcfOptions(), &error));
    QVERIFY2(error.contains(nowhere), qPrintable(error));
    QVERIFY(!QFile::exists(nowhere));
}

// The reader must go by the bytes of a snapshot and not by its name, and convert what is not PNG.
void tst_BcfFormat::jpegSnapshotBecomesAPng()
{
    // Some tools write JPEG under the snapshot's name; a note holds PNG.
    QImage image(32, 16, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(image.save(&buffer, "jpeg"));
    QMap<QString, QByteArray> entries = unzip(zipFixture(QStringLiteral("v20")));
    // Replaces the fixture's own picture under the same entry name, so the name still ends in .png
    // while the content is JPEG.
    entries[QStringLiteral("3f6ac03e-de8e-4c5e-b3f0-c7bf5f87fe51/snapshot.png")] = jpeg;
    const kvBcfReader::Result read = kvBcfReader::readData(zip(entries));
    QVERIFY2(read.ok(), qPrintable(read.error));
    const QByteArray png = read.notes.first().snapshotPng;
    // A PNG file begins with byte 0x89 and the letters PNG. The hex escape ends there because P is
    // not a hex digit.
    QVERIFY(png.startsWith("\x89PNG"));
    // Naming the format makes Qt decode the bytes as PNG only; the size of 32 by 16 shows that it
    // is the picture put in above.
    QCOMPARE(QImage::fromData(png, "png").size(), QSize(32, 16));
}

// The moc output is included below for the test class declared in this .cpp; without it the class
// would not link.
QTEST_MAIN(tst_BcfFormat)
#include "tst_bcfformat.moc"
