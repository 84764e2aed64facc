/*
 * Drives the note table directly, with no server, network or store around it. A test builds a
 * request, passes it to one operation with an acting author and a time, then checks the returned
 * outcome and what the table holds afterwards. A taken outcome carries the resulting note or
 * measurement, a refused one a reason code. Small helpers make requests with new ids and PNG
 * snapshots, some with an altered header. The refusals share one body fed by rows of data, which
 * compares the table before and after the call.
 */
#include "kvSessionNotes.h"

#include <QBuffer>
#include <QImage>
#include <QUuid>
#include <QtEndian>
#include <QtTest>

// A note is used as a column of test data, and addColumn and QFETCH find a column's type through
// Qt's meta-type system. The declaration has to stand before the first such use.
Q_DECLARE_METATYPE(kvSessionNote)

// One session's notes and live measurements as a plain table: what the
// server sets itself, who may change what, and every limit refused with its
// reason and nothing changed.
class tst_kvSessionNotes : public QObject
{
    Q_OBJECT
private slots:
    // QtTest runs the private slots as tests in the order they are declared. A slot ending in
    // _data is not a test itself: it fills the rows for the slot of the same name without the
    // ending, which then runs once per row.
    void aNewNoteIsTheSendersWhateverItClaims();
    void anImportKeepsTheFilesRecordButNotItsOwner();
    void onlyTheOwnerEditsAndRemovesAnyoneCommentsAndSetsTheStatus();
    void hostileNotesAreRefusedAndChangeNothing_data();
    void hostileNotesAreRefusedAndChangeNothing();
    void theSessionHoldsNoMoreThanItsLimits();
    void snapshotsQtWritesAreTaken_data();
    void snapshotsQtWritesAreTaken();
    void measurementsAreTheMeasurers();
    void restoredNotesKeepTheirNumbersAndNewOnesFollow();

private:
    // Gives the 36 characters of a UUID with hyphens and without braces. The form in braces is
    // refused, as a row below checks, so requests meant to be taken need this one.
    static QString id() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }
    static kvSessionNote note(const QString& title = QStringLiteral("Crack"));
    static QByteArray png(int width = 8, int height = 6, QImage::Format format = QImage::Format_RGB32);
    // A PNG whose header says width x height, with a little real data.
    static QByteArray pngClaiming(quint32 width, quint32 height);
    static quint32 crc(const QByteArray& bytes);

    // The two differ in id, name and colour, so a check on any of the three tells whose mark a
    // note or measurement carries.
    const kvSessionNotes::Author ann{1, QStringLiteral("Ann"), 0xFFE53935u};
    const kvSessionNotes::Author bob{2, QStringLiteral("Bob"), 0xFF1E88E5u};
};

// Makes a request that the table takes as it stands, with a new id per call, so that a test can
// change one field and know what a refusal is about. Fields the server sets, such as number and
// owner, are left at their defaults.
kvSessionNote tst_kvSessionNotes::note(const QString& title)
{
    kvSessionNote n;
    n.id = id();
    n.title = title;
    n.text = QStringLiteral("Along the beam");
    n.hasPoint = true;
    n.point = {{10, 20, 30}};
    n.hasViewpoint = true;
    n.position = {{0, 0, 5000}};
    return n;
}

// The buffer writes straight into bytes, which therefore holds the file once save returns. If the
// encoder wrote nothing the array is empty; snapshotsQtWritesAreTaken looks for that before it
// judges the bytes.
QByteArray tst_kvSessionNotes::png(int width, int height, QImage::Format format)
{
    QImage image(width, height, format);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The CRC-32 that PNG chunks use, worked out bit by bit from the lowest. 0u - (c & 1u) is a mask:
// all ones when the lowest bit is set, zero when it is not, so the polynomial goes in without a
// branch. The usual check input "123456789" gives 0xcbf43926.
quint32 tst_kvSessionNotes::crc(const QByteArray& bytes)
{
    quint32 c = 0xffffffffu;
    for (const char ch : bytes) {
        c ^= uchar(ch);
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

QByteArray tst_kvSessionNotes::pngClaiming(quint32 width, quint32 height)
{
    // A PNG starts with 8 signature bytes, then IHDR's 4-byte length and 4-byte type, so the
    // header's data begins at 16: the width at 16 to 19, the height at 20 to 23, both big-endian.
    QByteArray bytes = png(1, 1);
    // IHDR's width and height, then its checksum anew: a valid file that
    // stands for an image of any size.
    qToBigEndian(width, bytes.data() + 16);
    qToBigEndian(height, bytes.data() + 20);
    // The checksum covers the type and the 13 data bytes, 4 + 13 = 17 from offset 12, and lies
    // right behind them at 12 + 17 = 29. It has to be worked out after both sides are written, or
    // the file could be refused for its checksum and the size would go untested.
    qToBigEndian(crc(bytes.mid(12, 17)), bytes.data() + 29);
    return bytes;
}

void tst_kvSessionNotes::aNewNoteIsTheSendersWhateverItClaims()
{
    kvSessionNotes notes;
    kvSessionNote request = note();
    // The claims from here down to the planted comment differ from what the server must put in
    // their place, such as number 99 against 1 and owner 7 against 1. A value merely copied from
    // the request therefore fails a check.
    request.number = 99;
    request.author = QStringLiteral("Mallory");
    request.color = 0xFF000000u;
    request.created = 1;
    request.owner = 7;
    request.closed = true;
    request.comments.append({id(), QStringLiteral("Mallory"), 1, QStringLiteral("planted"), {}, 0});
    request.hasSnapshot = true;
    request.snapshot = png();
    // The second argument is false for a new note and true for an import. Author and time are
    // arguments of the call and not read from the request, which is how owner 7 and time 1 give
    // way to 1 and 1000.
    const kvSessionNotes::Outcome first = notes.add(request, false, ann, 1000);
    QVERIFY(first.taken());
    QCOMPARE(first.note.number, 1u);
    QCOMPARE(first.note.author, ann.name);
    QCOMPARE(first.note.color, ann.color);
    QCOMPARE(first.note.created, qint64(1000));
    QCOMPARE(first.note.owner, ann.userId);
    QVERIFY(!first.note.closed);
    QVERIFY(first.note.comments.isEmpty());
    // Title, point and snapshot are the sender's own content and come through unchanged.
    QCOMPARE(first.note.title, request.title);
    QCOMPARE(first.note.point, request.point);
    QCOMPARE(first.note.snapshot, request.snapshot);
    const kvSessionNotes::Outcome second = notes.add(note(), false, bob, 2000);
    QCOMPARE(second.note.number, 2u);
    QCOMPARE(notes.notes().size(), 2);
    // The outcome's note must equal the stored one, and Bob's later add must leave it as it was.
    QCOMPARE(notes.notes().at(0), first.note);
}

void tst_kvSessionNotes::anImportKeepsTheFilesRecordButNotItsOwner()
{
    kvSessionNotes notes;
    kvSessionNote request = note();
    request.author = QStringLiteral("someone@example.org");
    request.created = 1234;
    request.closed = true;
    request.statusAuthor = QStringLiteral("lead@example.org");
    request.comments.append({id(), QStringLiteral("x@example.org"), 1300, QStringLiteral("Seen"), {}, 0});
    request.owner = 9;
    // With true as the second argument the record in the request wins: created stays 1234 although
    // the call passes 5000, and the closed status and the comment, both dropped for a new note,
    // are kept.
    const kvSessionNotes::Outcome out = notes.add(request, true, bob, 5000);
    QVERIFY(out.taken());
    QCOMPARE(out.note.author, request.author);
    QCOMPARE(out.note.created, qint64(1234));
    QVERIFY(out.note.closed);
    QCOMPARE(out.note.comments, request.comments);
    // A file has no colour of ours: the importer's.
    QCOMPARE(out.note.color, bob.color);
    QCOMPARE(out.note.owner, bob.userId);
    // Rights follow who imported the note, not the author named in it nor the owner 9 it claims.
    // Ann has to try first, because Bob's removal takes the note away.
    QVERIFY(!notes.remove(out.note.id, ann).taken());
    QVERIFY(notes.remove(out.note.id, bob).taken());
}

void tst_kvSessionNotes::onlyTheOwnerEditsAndRemovesAnyoneCommentsAndSetsTheStatus()
{
    kvSessionNotes notes;
    const kvSessionNote added = notes.add(note(), false, ann, 1000).note;
    // Copied before the comment and the status change below, and used again for Ann's edit. By
    // then the copy is out of date: it has no comments and is still open.
    kvSessionNote edit = added;
    edit.title = QStringLiteral("Bob's title");
    // Wrapped in QByteArray, the codes are compared by their text and not by their address.
    QCOMPARE(QByteArray(notes.update(edit, bob, 2000).refusal), QByteArray(kvSessionProtocol::NoteRefusedNotAuthor));
    QCOMPARE(QByteArray(notes.remove(added.id, bob).refusal), QByteArray(kvSessionProtocol::NoteRefusedNotAuthor));
    QCOMPARE(notes.notes(), QVector<kvSessionNote>{added});

    // Bob does not own the note and may still comment on it and close it. The comment and the
    // status carry his name and the time of the call, 3000 and 4000, while the comment's id is
    // handed in.
    const kvSessionNotes::Outcome commented = notes.comment(added.id, QStringLiteral("Agreed"), bob, 3000, id());
    QVERIFY(commented.taken());
    QCOMPARE(commented.note.comments.size(), 1);
    QCOMPARE(commented.note.comments.at(0).author, bob.name);
    QCOMPARE(commented.note.comments.at(0).date, qint64(3000));
    const kvSessionNotes::Outcome closed = notes.setStatus(added.id, QStringLiteral("closed"), bob, 4000);
    QVERIFY(closed.note.closed);
    QCOMPARE(closed.note.statusAuthor, bob.name);
    QCOMPARE(closed.note.statusChanged, qint64(4000));

    edit.title = QStringLiteral("Ann's new title");
    edit.hasSnapshot = false;
    // The request is the old copy, so storing it whole would reopen the note and lose Bob's
    // comment. The update has to bring the edited fields into the stored note and leave the rest
    // alone.
    const kvSessionNotes::Outcome edited = notes.update(edit, ann, 5000);
    QVERIFY(edited.taken());
    QCOMPARE(edited.note.title, edit.title);
    QCOMPARE(edited.note.modifiedAuthor, ann.name);
    QCOMPARE(edited.note.modifiedDate, qint64(5000));
    // An edit keeps what is not the author's to edit.
    QCOMPARE(edited.note.comments.size(), 1);
    QVERIFY(edited.note.closed);
    QCOMPARE(edited.note.number, added.number);
    QVERIFY(notes.remove(added.id, ann).taken());
    QCOMPARE(notes.noteCount(), 0);
}

// A row names an operation, the note to send, a text and the reason expected. The text is the
// comment or the status word where the operation takes one; the body turns the operation's name
// into a call.
void tst_kvSessionNotes::hostileNotesAreRefusedAndChangeNothing_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<kvSessionNote>("request");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("reason");
    using namespace kvSessionProtocol;
    // Starts from a note that would be taken, so what gets a row refused is the change made to it.
    auto with = [](const std::function<void(kvSessionNote&)>& change) {
        kvSessionNote n = note();
        change(n);
        return n;
    };
    auto snapshot = [&with](const QByteArray& bytes) {
        return with([bytes](kvSessionNote& n) {
            n.hasSnapshot = true;
            n.snapshot = bytes;
        });
    };
    const QByteArray good = png(16, 16);
    QByteArray badCrc = good;
    // The file ends with IEND's 12 bytes, and the 4 before them are the checksum of the image
    // data. Counting 20 back therefore lands 4 bytes before that checksum, inside the data it
    // covers. XOR with a nonzero value is sure to change the byte.
    badCrc[good.size() - 20] = char(badCrc.at(good.size() - 20) ^ 0x55);

    QTest::newRow("id not a UUID") << "add" << with([](kvSessionNote& n) { n.id = QStringLiteral("pin-1"); })
                                   << QString() << QByteArray(NoteRefusedBadId);
    QTest::newRow("id in braces") << "add" << with([](kvSessionNote& n) { n.id = QLatin1Char('{') + n.id + '}'; })
                                  << QString() << QByteArray(NoteRefusedBadId);
    // Nothing is wrong with this note. The body adds it once beforehand, so the add under test
    // meets its own id.
    QTest::newRow("id of a note there is") << "add-twice" << note() << QString() << QByteArray(NoteRefusedDuplicate);
    QTest::newRow("title too long") << "add" << with([](kvSessionNote& n) { n.title = QString(257, 'x'); }) << QString()
                                    << QByteArray(NoteRefusedTitle);
    QTest::newRow("huge text") << "add" << with([](kvSessionNote& n) { n.text = QString(500000, 'x'); }) << QString()
                               << QByteArray(NoteRefusedText);
    QTest::newRow("kept too large") << "add"
                                    << with([](kvSessionNote& n) { n.kept = QByteArray(MaxKeptBytes + 1, 'k'); })
                                    << QString() << QByteArray(NoteRefusedKept);
    // Counting with <= makes one more than the limit. The ids are valid, so the number of
    // measurements is what is refused; the next row has a single one with a bad id.
    QTest::newRow("too many measurements") << "add" << with([](kvSessionNote& n) {
        for (int i = 0; i <= MaxMeasuresPerNote; ++i)
            n.measures.append({id(), {}, {}, {}, 0});
    }) << QString() << QByteArray(NoteRefusedMeasureLimit);
    QTest::newRow("measurement without a UUID") << "add" << with([](kvSessionNote& n) {
        n.measures.append({QStringLiteral("m"), {}, {}, {}, 0});
    }) << QString() << QByteArray(NoteRefusedBadId);
    // These bytes are no PNG either, yet the size is the reason expected: the length has to be
    // checked before the content.
    QTest::newRow("snapshot too many bytes")
        << "add" << snapshot(QByteArray(MaxSnapshotBytes + 1, 'p')) << QString() << QByteArray(NoteRefusedSnapshotSize);
    QTest::newRow("snapshot not a PNG") << "add" << snapshot(QByteArrayLiteral("GIF89a not at all")) << QString()
                                        << QByteArray(NoteRefusedSnapshotFormat);
    // Five bytes off the end take IEND's 4-byte checksum and the last letter of its name. The
    // image data is still whole, so the check has to read up to the very end of the file.
    QTest::newRow("snapshot cut short") << "add" << snapshot(good.left(good.size() - 5)) << QString()
                                        << QByteArray(NoteRefusedSnapshotFormat);
    QTest::newRow("snapshot with a broken checksum")
        << "add" << snapshot(badCrc) << QString() << QByteArray(NoteRefusedSnapshotFormat);
    QTest::newRow("snapshot with bytes after its end")
        << "add" << snapshot(good + "trailing") << QString() << QByteArray(NoteRefusedSnapshotFormat);
    // 60000 x 60000 is 3.6 billion pixels, 14.4 GB at 4 bytes each, claimed by a tiny file. The
    // refusal has to come from the header's numbers, before memory is taken for the image.
    QTest::newRow("PNG bomb") << "add" << snapshot(pngClaiming(60000, 60000)) << QString()
                              << QByteArray(NoteRefusedSnapshotPixels);
    QTest::newRow("snapshot too wide") << "add" << snapshot(pngClaiming(MaxSnapshotSide + 1, 2)) << QString()
                                       << QByteArray(NoteRefusedSnapshotPixels);
    // PNG allows sides from 1 to 2^31 - 1. This width, and the 0 of the next row, make the header
    // itself invalid, so the reason is the format and not the pixels. Read as a signed 32-bit
    // number, 0x80000000 would be negative and pass a plain upper limit.
    QTest::newRow("snapshot of 2^31 pixels wide")
        << "add" << snapshot(pngClaiming(0x80000000u, 1)) << QString() << QByteArray(NoteRefusedSnapshotFormat);
    QTest::newRow("snapshot of no pixels")
        << "add" << snapshot(pngClaiming(0, 10)) << QString() << QByteArray(NoteRefusedSnapshotFormat);
    // Sent as an import because a new note's comments are dropped, so that their length would not
    // matter there.
    QTest::newRow("imported comment too long") << "import" << with([](kvSessionNote& n) {
        n.comments.append({id(), QStringLiteral("x"), 1, QString(MaxCommentLength + 1, 'c'), {}, 0});
    }) << QString() << QByteArray(NoteRefusedComment);
    QTest::newRow("imported comments too many") << "import" << with([](kvSessionNote& n) {
        for (int i = 0; i <= MaxCommentsPerNote; ++i)
            n.comments.append({id(), QStringLiteral("x"), 1, QStringLiteral("c"), {}, 0});
    }) << QString() << QByteArray(NoteRefusedComments);
    // An author's name that is too long is reported with the title's code. For a new note the
    // sender's name would take its place.
    QTest::newRow("imported author too long")
        << "import" << with([](kvSessionNote& n) { n.author = QString(300, 'a'); }) << QString()
        << QByteArray(NoteRefusedTitle);
    QTest::newRow("edit of a note there is not") << "update" << note() << QString() << QByteArray(NoteRefusedUnknown);
    // The existing note is made in the body, after the rows, so the request gets that note's id
    // there.
    QTest::newRow("edit with a huge title")
        << "update-existing" << with([](kvSessionNote& n) { n.title = QString(1000, 't'); }) << QString()
        << QByteArray(NoteRefusedTitle);
    QTest::newRow("comment too long") << "comment" << note() << QString(MaxCommentLength + 1, 'c')
                                      << QByteArray(NoteRefusedComment);
    QTest::newRow("comment on no note") << "comment-nowhere" << note() << QStringLiteral("hi")
                                        << QByteArray(NoteRefusedUnknown);
    QTest::newRow("status of another word")
        << "status" << note() << QStringLiteral("resolved") << QByteArray(NoteRefusedBadStatus);
    QTest::newRow("status in capitals") << "status" << note() << QStringLiteral("CLOSED")
                                        << QByteArray(NoteRefusedBadStatus);
}

void tst_kvSessionNotes::hostileNotesAreRefusedAndChangeNothing()
{
    QFETCH(QString, operation);
    QFETCH(kvSessionNote, request);
    QFETCH(QString, text);
    QFETCH(QByteArray, reason);
    // Made anew for every row, so one row cannot affect the next. The comment and the live
    // measurement are there so that a refused call which touched them shows in the comparison.
    kvSessionNotes notes;
    // What is there before: one note of Ann's, commented, and a measurement.
    const kvSessionNote existing = notes.add(note(QStringLiteral("Existing")), false, ann, 1000).note;
    QVERIFY(notes.comment(existing.id, QStringLiteral("first"), bob, 1100, id()).taken());
    kvSessionMeasure live;
    live.id = id();
    QVERIFY(notes.addMeasure(live, bob).taken());
    const QVector<kvSessionNote> before = notes.notes();
    const QVector<kvSessionMeasure> measuresBefore = notes.measures();
    if (operation == QLatin1String("add-twice"))
        QVERIFY(notes.add(request, false, bob, 1200).taken());
    // Read after the extra add: in the add-twice row this holds two notes and before holds one,
    // while in the other rows the two are equal.
    const QVector<kvSessionNote> expected = notes.notes();

    kvSessionNotes::Outcome out;
    if (operation == QLatin1String("add") || operation == QLatin1String("add-twice")) {
        out = notes.add(request, false, bob, 2000);
    } else if (operation == QLatin1String("import")) {
        out = notes.add(request, true, bob, 2000);
    } else if (operation == QLatin1String("update")) {
        out = notes.update(request, ann, 2000);
    } else if (operation == QLatin1String("update-existing")) {
        // Ann owns this note, so the refusal can be about the title and not about her rights.
        request.id = existing.id;
        out = notes.update(request, ann, 2000);
    } else if (operation == QLatin1String("comment")) {
        out = notes.comment(existing.id, text, bob, 2000, id());
    } else if (operation == QLatin1String("comment-nowhere")) {
        out = notes.comment(request.id, text, bob, 2000, id());
    } else if (operation == QLatin1String("status")) {
        out = notes.setStatus(existing.id, text, bob, 2000);
    } else {
        // Without this, a misspelt operation in a row would go on to the checks with no call made.
        QFAIL("unknown operation");
    }
    QVERIFY(!out.taken());
    QCOMPARE(QByteArray(out.refusal), reason);
    QCOMPARE(notes.notes(), expected);
    QCOMPARE(notes.measures(), measuresBefore);
    if (operation != QLatin1String("add-twice"))
        QCOMPARE(notes.notes(), before);
    // A refusal names a sentence of its own.
    QVERIFY(kvSessionNotes::refusalText(out.refusal) != kvSessionNotes::refusalText("no-such-code"));
}

void tst_kvSessionNotes::theSessionHoldsNoMoreThanItsLimits()
{
    kvSessionNotes::Limits limits;
    limits.maxNotes = 2;
    limits.maxComments = 1;
    limits.maxLiveMeasures = 1;
    kvSessionNotes notes(limits);
    const kvSessionNote first = notes.add(note(), false, ann, 1).note;
    QVERIFY(notes.add(note(), false, bob, 2).taken());
    // A refused add uses up no number: the next note taken below gets 3 and not 4.
    QCOMPARE(QByteArray(notes.add(note(), false, bob, 3).refusal), QByteArray(kvSessionProtocol::NoteRefusedLimit));
    QCOMPARE(notes.noteCount(), 2);
    QVERIFY(notes.comment(first.id, QStringLiteral("one"), bob, 4, id()).taken());
    QCOMPARE(QByteArray(notes.comment(first.id, QStringLiteral("two"), bob, 5, id()).refusal),
             QByteArray(kvSessionProtocol::NoteRefusedComments));
    kvSessionMeasure m;
    m.id = id();
    QVERIFY(notes.addMeasure(m, ann).taken());
    // A new id, since the first one again would be refused as a duplicate and leave the limit
    // untested.
    m.id = id();
    QCOMPARE(QByteArray(notes.addMeasure(m, ann).refusal), QByteArray(kvSessionProtocol::NoteRefusedMeasureLimit));
    // A removed note makes room.
    QVERIFY(notes.remove(first.id, ann).taken());
    const kvSessionNotes::Outcome third = notes.add(note(), false, bob, 6);
    QVERIFY(third.taken());
    QCOMPARE(third.note.number, 3u); // numbers are not given twice

    // What the notes take in all is bounded too, whatever their count.
    kvSessionNotes::Limits small;
    small.maxBytes = 20000;
    kvSessionNotes heavy(small);
    kvSessionNote big = note();
    // One such note fits into 20000 bytes; two would need 24000 for this field alone.
    big.kept = QByteArray(12000, 'k');
    const kvSessionNote kept = heavy.add(big, false, ann, 1).note;
    big.id = id();
    QCOMPARE(QByteArray(heavy.add(big, false, ann, 2).refusal), QByteArray(kvSessionProtocol::NoteRefusedLimit));
    kvSessionNote grown = kept;
    // A QString holds 4000 letters in 8000 bytes. With the 12000 of kept that makes 20000 before
    // the title and the id.
    grown.text = QString(4000, 'g'); // within its own limit, not the session's
    QCOMPARE(QByteArray(heavy.update(grown, ann, 3).refusal), QByteArray(kvSessionProtocol::NoteRefusedLimit));
    QCOMPARE(heavy.notes(), QVector<kvSessionNote>{kept});
    // The total has to match the one note there is, so neither the refused add nor the refused
    // update was counted. A total that crept upwards would in time refuse notes that fit.
    QCOMPARE(heavy.bytes(), kvSessionNotes::bytesOf(kept));
    QVERIFY(heavy.remove(kept.id, ann).taken());
    QCOMPARE(heavy.bytes(), qint64(0));
    // The same request that was refused before is taken now: its id was not remembered, and the
    // removal gave the room back.
    QVERIFY(heavy.add(big, false, ann, 4).taken());
}

void tst_kvSessionNotes::snapshotsQtWritesAreTaken_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // The image formats make Qt write different kinds of PNG, with and without alpha, grey in 8
    // and 16 bits, and 1 bit per pixel. The checker must accept them all. At 1 bit, a row of 9
    // pixels fills one byte and starts a second.
    QTest::newRow("RGB") << png(640, 400, QImage::Format_RGB32);
    QTest::newRow("RGBA") << png(3, 5, QImage::Format_ARGB32);
    QTest::newRow("grey") << png(7, 2, QImage::Format_Grayscale8);
    QTest::newRow("grey 16 bit") << png(7, 2, QImage::Format_Grayscale16);
    QTest::newRow("1 bit") << png(9, 9, QImage::Format_Mono);
    // Exactly at the limit, the counterpart of the refused row that is one pixel wider.
    QTest::newRow("largest side") << png(kvSessionProtocol::MaxSnapshotSide, 1, QImage::Format_RGB32);
}

void tst_kvSessionNotes::snapshotsQtWritesAreTaken()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(!bytes.isEmpty());
    // A null pointer means no objection; otherwise the result is a reason code.
    QCOMPARE(kvSessionNotes::checkSnapshot(bytes, kvSessionNotes::Limits()), nullptr);
}

void tst_kvSessionNotes::measurementsAreTheMeasurers()
{
    kvSessionNotes notes;
    kvSessionMeasure live;
    live.id = id();
    live.to = {{1000, 0, 0}};
    live.author = QStringLiteral("Mallory");
    const kvSessionNotes::MeasureOutcome added = notes.addMeasure(live, bob);
    QCOMPARE(added.measure.author, bob.name);
    QCOMPARE(added.measure.color, bob.color);
    // The id alone decides: the same measurement from another member is still a duplicate.
    QCOMPARE(QByteArray(notes.addMeasure(live, ann).refusal), QByteArray(kvSessionProtocol::NoteRefusedDuplicate));
    // Kept on Ann's note, Bob's measurement stays Bob's; a new one is Ann's.
    kvSessionNote request = note();
    kvSessionMeasure fresh;
    fresh.id = id();
    fresh.author = QStringLiteral("Mallory");
    // Both entries come without a usable author, as live still says "Mallory" here. Bob's name can
    // therefore come only from the session's live measurement with the same id; the id of fresh is
    // unknown there, so it becomes Ann's.
    request.measures = {live, fresh};
    const kvSessionNote stored = notes.add(request, false, ann, 1).note;
    QCOMPARE(stored.measures.at(0).author, bob.name);
    QCOMPARE(stored.measures.at(1).author, ann.name);
    QCOMPARE(stored.measures.at(1).color, ann.color);
    // A live one is the session's: anyone removes it, once.
    QVERIFY(notes.removeMeasure(live.id).taken());
    // The removal just before was taken, so adding the note had copied the measurement and left
    // the live one in place. A second removal finds nothing.
    QCOMPARE(QByteArray(notes.removeMeasure(live.id).refusal),
             QByteArray(kvSessionProtocol::NoteRefusedUnknownMeasure));
    QVERIFY(notes.measures().isEmpty());
}

void tst_kvSessionNotes::restoredNotesKeepTheirNumbersAndNewOnesFollow()
{
    kvSessionNote three = note();
    three.number = 3;
    // This is Ann's userId, which the removal at the end relies on.
    three.owner = 1;
    kvSessionNote seven = note();
    seven.number = 7;
    kvSessionNote broken = note();
    broken.number = 8;
    broken.title = QString(5000, 'x');
    kvSessionNote unnumbered = note();
    kvSessionNotes notes;
    // The result counts the notes taken. The one with a title of 5000 letters and the one without
    // a number are left out, and the other two are still restored.
    QCOMPARE(notes.restore({seven, three, broken, unnumbered}), 2);
    QCOMPARE(notes.noteCount(), 2);
    // Given as 7 then 3, the notes come out in the order of their numbers.
    QCOMPARE(notes.notes().at(0).id, three.id);
    // Numbering goes on from the highest note taken, 7 + 1 = 8. The broken note's own 8 does not
    // count, or this would be 9.
    QCOMPARE(notes.add(note(), false, bob, 1).note.number, 8u);
    // Rights survive: the owner is kept.
    QVERIFY(notes.remove(three.id, ann).taken());
}

// Runs on a QCoreApplication, so no display is needed; QImage works without one.
QTEST_GUILESS_MAIN(tst_kvSessionNotes)
#include "tst_kvSessionNotes.moc"
