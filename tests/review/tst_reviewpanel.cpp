// The Review plug-in's panel against scripted notes and view services,
// offscreen: adding a note at a picked point with the viewpoint and snapshot
// of that moment, measuring, N/M/Esc, the list and its filter, what only the
// author may do, the panel without a notes service, and its German texts.
#include "kvBcfReader.h"
#include "kvReviewBcfTransfer.h"
#include "kvReviewNoteFilter.h"
#include "kvReviewNoteModel.h"
#include "kvReviewOverlay.h"
#include "kvReviewPanel.h"
#include "kvReviewTool.h"
#include "kvReviewTranslation.h"

#include <kvFakeReviewSessionService.h>
#include <kvModalAnswerer.h>
#include <kvScriptedSessionService.h>
#include <kvScriptedViewService.h>
#include <kvTestTranslations.h>

#include <QAbstractItemView>
#include <QAction>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTreeView>
#include <QtTest>

#include <memory>

namespace {
// Notes built here follow from their number, so a test can rebuild one to compare with: number 2
// gives the point (20, 0, 0) and a viewpoint at (0, 0, 2000) looking down -Z. Author "Alice"
// matches the local user set in init(), which makes her notes the tester's own; other authors get
// blue.
kvdReviewNote makeNote(const QString& id, int number, const QString& author, kvdReviewNote::Status status,
                       int comments = 0)
{
    kvdReviewNote note;
    note.id = id;
    note.number = number;
    note.title = QStringLiteral("Note %1").arg(number);
    note.author = author;
    note.authorColor = author == QLatin1String("Alice") ? QColor(Qt::red) : QColor(Qt::blue);
    note.created = QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
    note.status = status;
    note.hasPoint = true;
    note.point = QVector3D(number * 10.0f, 0, 0);
    note.viewpoint.valid = true;
    note.viewpoint.position = QVector3D(0, 0, 1000.0f * number);
    note.viewpoint.direction = QVector3D(0, 0, -1);
    note.viewpoint.up = QVector3D(0, 1, 0);
    // Comment ids start again at c0 in every note, so they are unique within one note but not
    // across notes.
    for (int i = 0; i < comments; ++i) {
        kvdReviewComment comment;
        comment.id = QStringLiteral("c%1").arg(i);
        comment.author = QStringLiteral("Bob");
        comment.text = QStringLiteral("comment %1").arg(i);
        note.comments << comment;
    }
    return note;
}

// The buffer writes straight into bytes, which is therefore declared first and outlives it.
QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The checksum PNG chunks carry, worked out bit by bit without a table: it starts from all ones
// and is inverted at the end.
quint32 crc32(const QByteArray& data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        // The cast keeps a byte of 0x80 or more from being sign-extended where char is signed;
        // 0x89 would otherwise become 0xFFFFFF89 and disturb the upper 24 bits.
        crc ^= quint8(byte);
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied just for set bits without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A small PNG whose header claims width x height: a picture that would
// unpack to far more than its file.
QByteArray claimingPng(quint32 width, quint32 height)
{
    // A real 1 x 1 picture is encoded first, so that everything but the claimed size stays valid
    // PNG.
    QImage tiny(1, 1, QImage::Format_RGB32);
    tiny.fill(Qt::white);
    QByteArray bytes = png(tiny);
    // The IHDR chunk follows the 8-byte signature: length, type, data (width and height first), CRC.
    for (int i = 0; i < 4; ++i) {
        // Big-endian, highest byte first. A width of 60000 is 0xEA60: the shifts 24, 16, 8 and 0
        // give 00 00 EA 60 at offsets 16 to 19, and the height follows at 20 to 23.
        bytes[16 + i] = char((width >> (24 - 8 * i)) & 0xFF);
        bytes[20 + i] = char((height >> (24 - 8 * i)) & 0xFF);
    }
    // The CRC covers the chunk's type and data but not its length: 4 + 13 = 17 bytes from offset
    // 12, which puts the CRC itself at offset 29. Without the new value a decoder could reject the
    // picture for its checksum, and the claimed size would not be what is tested.
    const quint32 crc = crc32(bytes.mid(12, 17));
    for (int i = 0; i < 4; ++i)
        bytes[29 + i] = char((crc >> (24 - 8 * i)) & 0xFF);
    return bytes;
}

// A note dialog answered with a title and a text.
kvModalAnswerer::Handler fillNote(const QString& title, const QString& text)
{
    // Title and text are captured by value, because the handler runs later, when the dialog opens,
    // and the caller's strings may be gone by then.
    return [title, text](QWidget* dialog) {
        dialog->findChild<QLineEdit*>(QStringLiteral("titleEdit"))->setText(title);
        dialog->findChild<QPlainTextEdit*>(QStringLiteral("textEdit"))->setPlainText(text);
        // Queued, so the dialog closes from its event loop after this handler has returned. The
        // call goes by name because a plain QWidget has no accept().
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    };
}
} // namespace

// Drives a real panel between fakes. Clicks and keys go in through the window or m_view, the panel
// sends its requests to m_notes, which records them, and what the service announces comes back as
// list rows and as pins and segments in m_view. Qt Test calls init() and cleanup() around every
// test function and every data row, so each starts with a fresh panel and empty services.
// Functions run in the order declared here, which matters for the German test near the end.
class tst_ReviewPanel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void addingANoteSendsThePointViewpointAndSnapshot();
    void aCancelledDialogAddsNothing();
    // Qt Test pairs a function with the one of the same name plus _data: that one fills the table,
    // and the test then runs once for each row.
    void keysStartAndCancelTheTools_data();
    void keysStartAndCancelTheTools();
    void measuringSharesALabelledLine();
    void aMeasurementIsKeptOnTheAuthorsNote();
    void theListShowsNotesAndFilters_data();
    void theListShowsNotesAndFilters();
    void onlyTheAuthorEditsAndDeletes();
    void anyoneCommentsAndChangesTheStatus();
    void goToAndPinsLeadToTheNote();
    void aNoteIsShownWhole();
    void notesGoToBcfAndComeBack();
    void bcfTakesTheFilesUpAxis();
    void aBrokenBcfFileChangesNothing();
    void refusalsAreShown();
    void withoutANotesServiceThePanelSaysWhy();
    void everyTextHasAGermanTranslation_data();
    void everyTextHasAGermanTranslation();
    void theCatalogCoversTheSources();

private:
    // Looked up on each call instead of being stored, since init() builds a new panel for every
    // test. The string is the widget's object name, so renaming the widget in the panel means
    // renaming it here.
    QTreeView* list() const { return m_panel->findChild<QTreeView*>(QStringLiteral("notesView")); }
    QStringList listedIds() const;
    // findChild() gives null for an unknown name and the callers use the result unchecked, so the
    // names must match the panel's object names exactly.
    QPushButton* button(const char* name) const { return m_panel->findChild<QPushButton*>(QLatin1String(name)); }

    std::unique_ptr<QMainWindow> m_window;
    // Owned by m_window as its central widget; this pointer must not be deleted and is valid just
    // as long as the window is.
    kvReviewPanel* m_panel = nullptr;
    // Handed to the panel as a plain pointer, like the view and the session: the fixture keeps
    // ownership. One test resets it early to see how the panel takes the loss.
    std::unique_ptr<kvFakeReviewSessionService> m_notes;
    std::unique_ptr<kvScriptedViewService> m_view;
    std::unique_ptr<kvScriptedSessionService> m_session;
};

// Runs once before the first test, so the note types are registered before any panel or service
// exists.
void tst_ReviewPanel::initTestCase()
{
    kvdReviewNote::registerMetaTypes();
}

// The services come first because the panel's constructor takes their plain pointers, and the
// user's name is set before the panel can ask whose notes are whose.
void tst_ReviewPanel::init()
{
    m_notes = std::make_unique<kvFakeReviewSessionService>();
    m_view = std::make_unique<kvScriptedViewService>();
    m_session = std::make_unique<kvScriptedSessionService>();
    m_session->localUser.setUserName(QStringLiteral("Alice"));
    m_view->currentViewpoint.valid = true;
    m_view->currentViewpoint.position = QVector3D(100, 200, 3000);
    m_view->currentViewpoint.direction = QVector3D(0, 0, -1);
    m_view->currentViewpoint.up = QVector3D(0, 1, 0);
    m_view->currentViewpoint.fieldOfView = 45.0f;
    // Larger than a note keeps, so that the panel must bound it.
    m_view->picture = QImage(1600, 1000, QImage::Format_RGB32);
    m_view->picture.fill(QColor(10, 20, 200));
    m_window = std::make_unique<QMainWindow>();
    // Created without a parent; setCentralWidget() on the next line hands ownership to the window.
    m_panel = new kvReviewPanel(m_notes.get(), m_view.get(), m_session.get());
    m_window->setCentralWidget(m_panel);
    m_window->resize(500, 700);
    m_window->show();
    m_window->activateWindow();
    // Shortcuts and keyboard focus need an active window. If this fails, Qt Test skips the test
    // function instead of letting its key presses go nowhere.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

// The window goes first and takes the panel with it while the services the panel points to still
// exist. Resetting m_notes again after a test has already done so does no harm.
void tst_ReviewPanel::cleanup()
{
    m_window.reset();
    m_panel = nullptr;
    m_notes.reset();
    m_view.reset();
    m_session.reset();
}

// Reads the model the view shows, so the ids come in displayed order and without the rows the
// filter hides.
QStringList tst_ReviewPanel::listedIds() const
{
    QStringList ids;
    const QAbstractItemModel* model = list()->model();
    for (int row = 0; row < model->rowCount(); ++row)
        ids << model->index(row, 0).data(kvReviewNoteModel::IdRole).toString();
    return ids;
}

void tst_ReviewPanel::addingANoteSendsThePointViewpointAndSnapshot()
{
    // The key goes to the window, not to the panel or a button, so the shortcut itself is tested.
    QTest::keyClick(m_window.get(), Qt::Key_N);
    QCOMPARE(m_panel->toolMode(), kvReviewTool::Mode::PlaceNote);
    // What the view showed when the point was picked, not after the dialog.
    const kvdReviewViewpoint atClick = m_view->currentViewpoint;
    kvModalAnswerer answerer;
    answerer.enqueue(
        [this, title = QStringLiteral("Gap at the flange"), text = QStringLiteral("3 mm too wide")](QWidget* dialog) {
            // The view moves during the dialog. A panel that read the viewpoint after OK would
            // send position (9, 9, 9) in place of (100, 200, 3000), and the comparison with
            // atClick would fail.
            m_view->currentViewpoint.position = QVector3D(9, 9, 9);
            fillNote(title, text)(dialog);
        });
    // The dialog opens, is answered and closes within this call, which is why the checks below
    // follow without waiting.
    m_view->clickModel(QVector3D(12.5f, -3, 40));
    QCOMPARE(answerer.pending(), 0);

    QCOMPARE(m_notes->addedNotes.size(), 1);
    const kvdReviewNote sent = m_notes->addedNotes.front();
    QVERIFY(!sent.id.isEmpty());
    // QUuid::toString() puts braces around an id unless told otherwise; the note's id must come
    // without them.
    QVERIFY(!sent.id.contains(QLatin1Char('{')));
    QCOMPARE(sent.title, QStringLiteral("Gap at the flange"));
    QCOMPARE(sent.text, QStringLiteral("3 mm too wide"));
    QVERIFY(sent.hasPoint);
    QCOMPARE(sent.point, QVector3D(12.5f, -3, 40));
    QCOMPARE(sent.viewpoint, atClick);
    QImage snapshot;
    // Decoding with the format named also proves that the bytes are PNG.
    QVERIFY(snapshot.loadFromData(sent.snapshotPng, "PNG"));
    QVERIFY(snapshot.width() <= kvReviewPanel::snapshotSize().width());
    QVERIFY(snapshot.height() <= kvReviewPanel::snapshotSize().height());
    // The scripted picture has a single colour and PNG is lossless, so after scaling the middle
    // pixel must still match exactly.
    QCOMPARE(snapshot.pixelColor(snapshot.width() / 2, snapshot.height() / 2), QColor(10, 20, 200));
    // The tool places one note and then switches itself off.
    QCOMPARE(m_panel->toolMode(), kvReviewTool::Mode::None);

    // The session's answer is listed and pinned: number, author's colour, title.
    QCOMPARE(listedIds(), QStringList{sent.id});
    // And shown whole.
    QCOMPARE(m_panel->selectedNoteId(), sent.id);
    // The panel sent no number of its own to check; the 1 in "1. " and in the pin below is what
    // the session gave the first note.
    QCOMPARE(m_panel->findChild<QLabel*>(QStringLiteral("titleLabel"))->text(), QStringLiteral("1. Gap at the flange"));
    const QVector<kvdViewPin> pins = m_view->pins.value(kvReviewOverlay::notesOwner());
    QCOMPARE(pins.size(), 1);
    QCOMPARE(pins.front().number, 1);
    QCOMPARE(pins.front().color, m_notes->localColor);
    QCOMPARE(pins.front().point, sent.point);
    QCOMPARE(pins.front().label, sent.title);
}

// Both halves end with no call to the service at all, which is stricter than checking that no note
// was added.
void tst_ReviewPanel::aCancelledDialogAddsNothing()
{
    m_panel->startAddNote();
    kvModalAnswerer answerer;
    answerer.enqueue(kvModalAnswerer::rejectDialog());
    m_view->clickModel(QVector3D(1, 2, 3));
    QCOMPARE(answerer.pending(), 0);
    QVERIFY(m_notes->calls.isEmpty());
    // And a title is needed: OK stays off without one.
    m_panel->startAddNote();
    // Starts as true, the value that fails, so the check below cannot pass unless the handler
    // really looked at the button.
    bool okEnabled = true;
    answerer.enqueue([&okEnabled](QWidget* dialog) {
        // Read before anything is typed, so the title is still empty.
        okEnabled = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled();
        QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
    });
    m_view->clickModel(QVector3D(1, 2, 3));
    QCOMPARE(answerer.pending(), 0);
    QVERIFY(!okEnabled);
    QVERIFY(m_notes->calls.isEmpty());
}

void tst_ReviewPanel::keysStartAndCancelTheTools_data()
{
    // Keys and modes travel as int, because a column's type has to be known to Qt's meta-type
    // system; the test casts them back.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("clicksBeforeEscape");
    QTest::addColumn<int>("mode");
    QTest::newRow("N") << int(Qt::Key_N) << 0 << int(kvReviewTool::Mode::PlaceNote);
    QTest::newRow("M") << int(Qt::Key_M) << 0 << int(kvReviewTool::Mode::MeasureFrom);
    // The first click moves the tool from MeasureFrom to MeasureTo, so Escape is also tried with
    // half a measurement made.
    QTest::newRow("M, one point") << int(Qt::Key_M) << 1 << int(kvReviewTool::Mode::MeasureTo);
}

void tst_ReviewPanel::keysStartAndCancelTheTools()
{
    QFETCH(int, key);
    QFETCH(int, clicksBeforeEscape);
    QFETCH(int, mode);
    QTest::keyClick(m_window.get(), Qt::Key(key));
    // No clicks for the first two rows; the third clicks once, at the origin.
    for (int i = 0; i < clicksBeforeEscape; ++i)
        m_view->clickModel(QVector3D(i, 0, 0));
    QCOMPARE(int(m_panel->toolMode()), mode);
    QVERIFY(m_panel->cancelAction()->isEnabled());
    // With the first point set, the tool marks it with a pin of its own under this owner, and
    // Escape has to take that pin away again.
    if (mode == int(kvReviewTool::Mode::MeasureTo))
        QVERIFY(m_view->pins.contains(QStringLiteral("review.tool")));

    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    QCOMPARE(m_panel->toolMode(), kvReviewTool::Mode::None);
    QVERIFY(!m_panel->cancelAction()->isEnabled());
    QVERIFY(!m_view->pins.contains(QStringLiteral("review.tool")));
    // Clicks on the model mean nothing now.
    kvModalAnswerer answerer;
    // Two clicks, because a tool still running would show either way: one click is enough to open
    // the note dialog, two to finish a measurement.
    m_view->clickModel(QVector3D(5, 5, 5));
    m_view->clickModel(QVector3D(6, 6, 6));
    // Time for anything posted to the event loop to appear before the test says nothing happened.
    QTest::qWait(50);
    QVERIFY(answerer.answered().isEmpty());
    QVERIFY(m_notes->calls.isEmpty());

    // A letter typed into a field stays a letter.
    auto* comment = m_panel->findChild<QLineEdit*>(QStringLiteral("commentEdit"));
    // A note is listed and selected first, so that the comment field has a note to belong to.
    m_notes->resetTo({makeNote("a", 1, "Alice", kvdReviewNote::Status::Open)});
    m_panel->selectNote(QStringLiteral("a"));
    comment->setFocus();
    // The same key that started a tool above. The field must win over the shortcut, so the mode
    // stays None and one character arrives.
    QTest::keyClick(comment, Qt::Key(key));
    QCOMPARE(m_panel->toolMode(), kvReviewTool::Mode::None);
    QCOMPARE(comment->text().size(), 1);
}

void tst_ReviewPanel::measuringSharesALabelledLine()
{
    QTest::keyClick(m_window.get(), Qt::Key_M);
    m_view->clickModel(QVector3D(0, 0, 0));
    // The length is the root of 1000² + 234.5² = 1054990.25, about 1027.13, shown with one decimal
    // as "1027.1 mm".
    m_view->clickModel(QVector3D(1000, 0, 234.5f));
    QCOMPARE(m_panel->toolMode(), kvReviewTool::Mode::None);
    QCOMPARE(m_notes->addedMeasurements.size(), 1);
    const kvdReviewMeasurement sent = m_notes->addedMeasurements.front();
    QCOMPARE(sent.from, QVector3D(0, 0, 0));
    QCOMPARE(sent.to, QVector3D(1000, 0, 234.5f));
    QVERIFY(!sent.id.isEmpty());

    // Shown as the session announced it: the measurer's colour and the length.
    const QVector<kvdViewSegment> lines = m_view->segments.value(kvReviewOverlay::measurementsOwner());
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.front().color, m_notes->localColor);
    QCOMPARE(lines.front().label, QStringLiteral("1027.1 mm"));
    auto* measurements = m_panel->findChild<QListWidget*>(QStringLiteral("measurementsList"));
    QCOMPARE(measurements->count(), 1);
    QVERIFY(measurements->item(0)->text().contains(QStringLiteral("1027.1 mm")));

    // Until removed, for everyone.
    measurements->setCurrentRow(0);
    // The button depends on the selected row, hence setCurrentRow() before it.
    QVERIFY(button("removeMeasurementButton")->isEnabled());
    button("removeMeasurementButton")->click();
    QCOMPARE(m_notes->calls.last(), QStringLiteral("removeMeasurement ") + sent.id);
    // contains() asks for the owner's entry itself: it has to be gone, not merely empty.
    QVERIFY(!m_view->segments.contains(kvReviewOverlay::measurementsOwner()));
    QCOMPARE(measurements->count(), 0);
}

void tst_ReviewPanel::aMeasurementIsKeptOnTheAuthorsNote()
{
    // Bob's measurement, from the default start at the origin to (300, 400, 0): a 3-4-5 triangle
    // with a length of 500. What decides whether it may be kept is the author of the note, not who
    // measured.
    kvdReviewMeasurement live;
    live.id = QStringLiteral("m1");
    live.to = QVector3D(300, 400, 0);
    live.author = QStringLiteral("Bob");
    live.color = Qt::green;
    m_notes->resetTo({makeNote("own", 1, "Alice", kvdReviewNote::Status::Open),
                      makeNote("bobs", 2, "Bob", kvdReviewNote::Status::Open)},
                     {live});
    auto* measurements = m_panel->findChild<QListWidget*>(QStringLiteral("measurementsList"));
    // Keeping needs both a selected measurement and a selected note of one's own, so with the row
    // fixed here just the note changes below.
    measurements->setCurrentRow(0);
    m_panel->selectNote(QStringLiteral("bobs"));
    QVERIFY(!button("keepMeasurementButton")->isEnabled());
    m_panel->selectNote(QStringLiteral("own"));
    QVERIFY(button("keepMeasurementButton")->isEnabled());
    button("keepMeasurementButton")->click();
    QCOMPARE(m_notes->updatedNotes.size(), 1);
    QCOMPARE(m_notes->updatedNotes.front().id, QStringLiteral("own"));
    // The whole measurement is compared, so Bob's name and colour must come through as they were,
    // not be replaced by Alice's.
    QCOMPARE(m_notes->updatedNotes.front().measurements, QVector<kvdReviewMeasurement>{live});
    // The selected note's kept measurements are drawn with it.
    const QVector<kvdViewSegment> kept = m_view->segments.value(kvReviewOverlay::selectedOwner());
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.front().label, QStringLiteral("500.0 mm"));
    // Kept once only.
    button("keepMeasurementButton")->click();
    QCOMPARE(m_notes->updatedNotes.size(), 1);
}

void tst_ReviewPanel::theListShowsNotesAndFilters_data()
{
    // The filter is the combo box's index: 0 for all, 1 for open, 2 for closed. Reordering the
    // box's entries would break these rows and the pin test, which uses index 1.
    QTest::addColumn<int>("filter");
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("all") << 0 << QStringList{"a", "b", "c", "d"};
    QTest::newRow("open") << 1 << QStringList{"a", "c"};
    QTest::newRow("closed") << 2 << QStringList{"b", "d"};
}

void tst_ReviewPanel::theListShowsNotesAndFilters()
{
    QFETCH(int, filter);
    QFETCH(QStringList, ids);
    // Given out of order: the list goes by number.
    m_notes->resetTo({makeNote("c", 3, "Alice", kvdReviewNote::Status::Open),
                      makeNote("a", 1, "Bob", kvdReviewNote::Status::Open, 2),
                      makeNote("d", 4, "Bob", kvdReviewNote::Status::Closed),
                      makeNote("b", 2, "Alice", kvdReviewNote::Status::Closed)});
    m_panel->findChild<QComboBox*>(QStringLiteral("filterCombo"))->setCurrentIndex(filter);
    QCOMPARE(listedIds(), ids);

    // The columns: number, title, author, status, comments.
    const QAbstractItemModel* model = list()->model();
    // Note "a" is open, so under the closed filter indexOf() gives -1 and the column checks are
    // skipped.
    const int row = ids.indexOf(QStringLiteral("a"));
    if (row >= 0) {
        // The columns are read through the displayed model, so this also checks that the filter
        // maps rows to the right notes.
        QCOMPARE(model->index(row, kvReviewNoteModel::NumberColumn).data().toInt(), 1);
        QCOMPARE(model->index(row, kvReviewNoteModel::TitleColumn).data().toString(), QStringLiteral("Note 1"));
        QCOMPARE(model->index(row, kvReviewNoteModel::AuthorColumn).data().toString(), QStringLiteral("Bob"));
        QCOMPARE(model->index(row, kvReviewNoteModel::StatusColumn).data().toString(), QStringLiteral("Open"));
        QCOMPARE(model->index(row, kvReviewNoteModel::CommentsColumn).data().toInt(), 2);
    }

    // A note that changes status moves in or out of the filtered list at once.
    m_panel->selectNote(QStringLiteral("c"));
    m_notes->setStatus(QStringLiteral("c"), kvdReviewNote::Status::Closed);
    // Closing "c" takes it out of the open list (filter 1), leaves it in the full one and brings
    // it into the closed one.
    QCOMPARE(listedIds().contains(QStringLiteral("c")), filter != 1);
    // A removed one goes.
    m_notes->removeNote(QStringLiteral("d"));
    QVERIFY(!listedIds().contains(QStringLiteral("d")));
    // Three pins in every row of the table: four notes less the removed "d". The pins do not
    // follow the list's filter.
    QCOMPARE(m_view->pins.value(kvReviewOverlay::notesOwner()).size(), 3);
}

void tst_ReviewPanel::onlyTheAuthorEditsAndDeletes()
{
    m_notes->resetTo({makeNote("own", 1, "Alice", kvdReviewNote::Status::Open),
                      makeNote("bobs", 2, "Bob", kvdReviewNote::Status::Open)});
    m_panel->selectNote(QStringLiteral("bobs"));
    // isVisibleTo() asks whether the button would show if the panel did, so the answer does not
    // depend on the window's own state.
    QVERIFY(!button("editButton")->isVisibleTo(m_panel));
    QVERIFY(!button("deleteButton")->isVisibleTo(m_panel));
    // Hidden and disabled as well, so the button cannot be triggered while out of sight.
    QVERIFY(!button("editButton")->isEnabled());

    m_panel->selectNote(QStringLiteral("own"));
    QVERIFY(button("editButton")->isVisibleTo(m_panel));
    QVERIFY(button("deleteButton")->isEnabled());
    kvModalAnswerer answerer;
    answerer.enqueue(fillNote(QStringLiteral("Renamed"), QStringLiteral("New text")));
    button("editButton")->click();
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(m_notes->updatedNotes.size(), 1);
    QCOMPARE(m_notes->updatedNotes.front().title, QStringLiteral("Renamed"));
    QCOMPARE(m_notes->updatedNotes.front().text, QStringLiteral("New text"));
    // The rest of the note as it was.
    QCOMPARE(m_notes->updatedNotes.front().point, makeNote("own", 1, "Alice", {}).point);

    // Delete asks first; No keeps the note.
    answerer.enqueue(kvModalAnswerer::clickStandardButton(QMessageBox::No));
    button("deleteButton")->click();
    // Checked between the two answers: after the Yes the call would be there in any case.
    QVERIFY(!m_notes->calls.contains(QStringLiteral("removeNote own")));
    answerer.enqueue(kvModalAnswerer::clickStandardButton(QMessageBox::Yes));
    button("deleteButton")->click();
    QCOMPARE(answerer.pending(), 0);
    QVERIFY(m_notes->calls.contains(QStringLiteral("removeNote own")));
    QCOMPARE(listedIds(), QStringList{"bobs"});

    // Another name in the session: the same note is no longer one's own.
    m_notes->resetTo({makeNote("own", 1, "Alice", kvdReviewNote::Status::Open)});
    // Changes the name on the scripted session alone. The comment added below makes the service
    // report the note, and the panel has to judge it again under the new name.
    m_session->localUser.setUserName(QStringLiteral("Carol"));
    m_panel->selectNote(QStringLiteral("own"));
    m_notes->addComment(QStringLiteral("own"), QStringLiteral("refresh"));
    QVERIFY(!button("deleteButton")->isVisibleTo(m_panel));

    // Outside a session the notes are this host's alone: anyone's may be changed.
    m_notes->shared = false;
    m_notes->resetTo({makeNote("bobs", 1, "Bob", kvdReviewNote::Status::Open)});
    m_panel->selectNote(QStringLiteral("bobs"));
    QVERIFY(button("deleteButton")->isVisibleTo(m_panel));
}

void tst_ReviewPanel::anyoneCommentsAndChangesTheStatus()
{
    m_notes->resetTo({makeNote("bobs", 1, "Bob", kvdReviewNote::Status::Open)});
    m_panel->selectNote(QStringLiteral("bobs"));
    auto* comment = m_panel->findChild<QLineEdit*>(QStringLiteral("commentEdit"));
    // The field is still empty, and an empty comment cannot be sent.
    QVERIFY(!button("addCommentButton")->isEnabled());
    QTest::keyClicks(comment, QStringLiteral("Checked, agreed"));
    button("addCommentButton")->click();
    QCOMPARE(m_notes->calls.last(), QStringLiteral("addComment bobs Checked, agreed"));
    // The field is cleared after sending, so the same text is not sent twice by a second click.
    QVERIFY(comment->text().isEmpty());
    auto* caption = m_panel->findChild<QLabel*>(QStringLiteral("commentsCaption"));
    // The note was made without comments, so the 1 is the comment just added.
    QVERIFY(caption->text().contains(QLatin1Char('1')));

    // One button for both directions: it closes an open note and reopens a closed one.
    button("statusButton")->click();
    QCOMPARE(m_notes->calls.last(), QStringLiteral("setStatus bobs closed"));
    button("statusButton")->click();
    QCOMPARE(m_notes->calls.last(), QStringLiteral("setStatus bobs open"));
    // Who set it is shown.
    auto* info = m_panel->findChild<QLabel*>(QStringLiteral("infoLabel"));
    // The note is Bob's, so Alice's name can come just from her having set the status.
    QVERIFY2(info->text().contains(QStringLiteral("Alice")), qPrintable(info->text()));
}

void tst_ReviewPanel::goToAndPinsLeadToTheNote()
{
    m_notes->resetTo({makeNote("a", 1, "Alice", kvdReviewNote::Status::Open),
                      makeNote("b", 2, "Bob", kvdReviewNote::Status::Closed)});
    // A double click glides to the note's viewpoint.
    const QModelIndex second = list()->model()->index(1, kvReviewNoteModel::TitleColumn);
    const QRect rect = list()->visualRect(second);
    // visualRect() is in the viewport's coordinates, so the events go to the viewport and not to
    // the view itself. The plain click comes first and must not move the view: one viewpoint is
    // expected after both.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, rect.center());
    QCOMPARE(m_view->shown.size(), 1);
    QCOMPARE(m_view->shown.front().viewpoint, makeNote("b", 2, "Bob", {}).viewpoint);
    QVERIFY(m_view->shown.front().glide);
    // So does Go To, for the selected note.
    m_panel->selectNote(QStringLiteral("a"));
    button("goToButton")->click();
    QCOMPARE(m_view->shown.size(), 2);
    // Note "a" has number 1, so its viewpoint stands at 1000 × 1 on Z.
    QCOMPARE(m_view->shown.last().viewpoint.position, QVector3D(0, 0, 1000));

    // A click on a pin selects its note, even one the filter hides.
    m_panel->findChild<QComboBox*>(QStringLiteral("filterCombo"))->setCurrentIndex(1);
    // Index 1 lists open notes and "b" is closed, so it has no row here but still has a pin.
    m_view->clickPin(kvReviewOverlay::notesOwner(), QStringLiteral("b"));
    QCOMPARE(m_panel->selectedNoteId(), QStringLiteral("b"));
    // Another owner's pin is not the review's.
    m_view->clickPin(QStringLiteral("someone.else"), QStringLiteral("a"));
    QCOMPARE(m_panel->selectedNoteId(), QStringLiteral("b"));
}

void tst_ReviewPanel::aNoteIsShownWhole()
{
    kvdReviewNote note = makeNote("a", 4, "Bob", kvdReviewNote::Status::Open, 1);
    note.text = QStringLiteral("The bracket touches the pipe.");
    // Tags in the text would vanish from toPlainText() if the view took them as HTML, so finding
    // them there below proves they were escaped.
    note.comments.front().text = QStringLiteral("<b>not bold</b>");
    QImage picture(640, 480, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    note.snapshotPng = png(picture);
    kvdReviewMeasurement kept;
    // Measured from the default start at the origin, so the length is 250.
    kept.to = QVector3D(0, 0, 250);
    note.measurements << kept;
    kvdReviewNote hostile = makeNote("b", 5, "Bob", kvdReviewNote::Status::Open);
    // 60000 × 60000 pixels at 4 bytes each would take 14.4 GB, while the file itself holds a
    // single pixel.
    hostile.snapshotPng = claimingPng(60000, 60000);
    m_notes->resetTo({note, hostile});
    m_panel->selectNote(QStringLiteral("a"));

    const auto label = [this](const char* name) { return m_panel->findChild<QLabel*>(QLatin1String(name)); };
    QCOMPARE(label("titleLabel")->text(), QStringLiteral("4. Note 4"));
    QCOMPARE(label("textLabel")->text(), note.text);
    QVERIFY(label("infoLabel")->text().contains(QStringLiteral("Bob")));
    QVERIFY(label("infoLabel")->text().contains(QStringLiteral("Open")));
    QVERIFY(label("measurementsLabel")->text().contains(QStringLiteral("250.0 mm")));
    // The snapshot, shown small; the comment as written, not as markup.
    QVERIFY(label("snapshotLabel")->isVisibleTo(m_panel));
    // The 640 × 480 picture is halved to a width of 320.
    QCOMPARE(label("snapshotLabel")->pixmap(Qt::ReturnByValue).width(), 320);
    const auto* comments = m_panel->findChild<QTextBrowser*>(QStringLiteral("commentsView"));
    QVERIFY2(comments->toPlainText().contains(QStringLiteral("<b>not bold</b>")), qPrintable(comments->toPlainText()));

    // A snapshot that claims a huge picture is not unpacked; the note is still shown.
    m_panel->selectNote(QStringLiteral("b"));
    // Note "a" showed its snapshot a moment ago, so this also checks that the old picture does not
    // stay on the next note.
    QVERIFY(!label("snapshotLabel")->isVisibleTo(m_panel));
    QCOMPARE(label("titleLabel")->text(), QStringLiteral("5. Note 5"));
}

void tst_ReviewPanel::notesGoToBcfAndComeBack()
{
    // With no notes there is nothing to export, so the action stays off until resetTo() below.
    QVERIFY(!m_panel->exportBcfAction()->isEnabled());
    // Ids in GUID form, since BCF identifies its topics by GUID.
    kvdReviewNote first = makeNote("3f2a7c1e-0000-4000-8000-000000000001", 1, "Alice", kvdReviewNote::Status::Open, 1);
    first.created = QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
    kvdReviewNote second = makeNote("3f2a7c1e-0000-4000-8000-000000000002", 2, "Bob", kvdReviewNote::Status::Closed);
    m_notes->resetTo({first, second});
    QVERIFY(m_panel->exportBcfAction()->isEnabled());

    QTemporaryDir dir;
    // No suffix given: the file gets its own.
    const QString chosen = dir.filePath(QStringLiteral("review"));
    kvModalAnswerer answerer;
    answerer.enqueue(kvModalAnswerer::chooseFile(chosen));
    m_panel->exportBcfAction()->trigger();
    QCOMPARE(answerer.pending(), 0);
    // wait() lets the background work end, but its result reaches the panel through the event
    // loop. QTRY_VERIFY keeps that loop running until the action is enabled again.
    m_panel->bcfTransfer()->wait();
    QTRY_VERIFY(m_panel->exportBcfAction()->isEnabled());
    const QString written = chosen + QStringLiteral(".bcf");
    // Read with the library directly, so that a fault in the panel's import cannot hide one in its
    // export.
    const kvBcfReader::Result read = kvBcfReader::readFile(written);
    QVERIFY2(read.ok(), qPrintable(read.error));
    QCOMPARE(read.notes.size(), 2);
    QCOMPARE(read.notes.at(0).title, first.title);
    QCOMPARE(read.notes.at(1).status, kvdReviewNote::Status::Closed);
    QCOMPARE(read.notes.at(0).comments.size(), 1);
    // Read back on the same axes, the viewpoint is the note's.
    QVERIFY(qAbs(read.notes.at(0).viewpoint.direction.z() + 1.0f) < 1e-4f);

    // And read back in, as the notes of the session.
    answerer.enqueue(kvModalAnswerer::chooseFile(written));
    m_panel->importBcfAction()->trigger();
    QCOMPARE(answerer.pending(), 0);
    m_panel->bcfTransfer()->wait();
    QTRY_COMPARE(m_notes->calls.filter(QStringLiteral("importNotes")), QStringList{"importNotes 2"});
    // The import adds to what is there: the two notes already listed and the two from the file
    // make four, although the file was written from those same two.
    QCOMPARE(listedIds().size(), 4);
}

void tst_ReviewPanel::bcfTakesTheFilesUpAxis()
{
    // The notes are in a Z-up file's coordinates: BCF's axes are the file's.
    m_view->upAxis = kvViewService::UpAxis::Z;
    kvdReviewNote note = makeNote("3f2a7c1e-0000-4000-8000-000000000003", 1, "Alice", kvdReviewNote::Status::Open);
    note.viewpoint.direction = QVector3D(0, 0, -1);
    note.viewpoint.up = QVector3D(0, 1, 0);
    note.point = QVector3D(100, 200, 300);
    m_notes->resetTo({note});
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("z.bcf"));
    kvModalAnswerer answerer;
    answerer.enqueue(kvModalAnswerer::chooseFile(path));
    m_panel->exportBcfAction()->trigger();
    m_panel->bcfTransfer()->wait();
    QTRY_VERIFY(QFileInfo::exists(path));
    kvBcfOptions zUp;
    zUp.sceneUp = kvBcfFrame::Up::Z;
    const kvBcfReader::Result asZ = kvBcfReader::readFile(path, zUp);
    QVERIFY2(asZ.ok(), qPrintable(asZ.error));
    QVERIFY((asZ.notes.front().viewpoint.direction - note.viewpoint.direction).length() < 1e-4f);
    // A looser bound than for the direction: coordinates in the hundreds round more coarsely than
    // the parts of a unit vector.
    QVERIFY((asZ.notes.front().point - note.point).length() < 1e-2f);
    // Read as if Y were up, the same file turns: it was written Z-up.
    const kvBcfReader::Result asY = kvBcfReader::readFile(path);
    // Read with default options, so with Y up. The quarter turn between the two frames takes (0,
    // 0, -1) onto the Y axis, about 1.41 away, well above the 0.5 asked for.
    QVERIFY((asY.notes.front().viewpoint.direction - note.viewpoint.direction).length() > 0.5f);
}

void tst_ReviewPanel::aBrokenBcfFileChangesNothing()
{
    m_notes->resetTo({makeNote("a", 1, "Alice", kvdReviewNote::Status::Open)});
    QTemporaryDir dir;
    const QString broken = dir.filePath(QStringLiteral("broken.bcf"));
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The first four bytes are a ZIP entry's signature, so the file looks like an archive at its
    // start and fails on what follows. The space after \x04 also ends the escape; a hex digit
    // there would be read as part of it.
    file.write("PK\x03\x04 this is no archive");
    // Closed before the import, so that the bytes are on disk when the panel reads them.
    file.close();
    kvModalAnswerer answerer;
    answerer.enqueue(kvModalAnswerer::chooseFile(broken));
    QString told;
    // Answers are used in the order queued: the file dialog first, then the message box. A dialog
    // of another kind leaves told empty, and the check on the file name then fails.
    answerer.enqueue([&told](QWidget* box) {
        told = qobject_cast<QMessageBox*>(box) ? qobject_cast<QMessageBox*>(box)->text() : QString();
        kvModalAnswerer::clickStandardButton(QMessageBox::Ok)(box);
    });
    m_panel->importBcfAction()->trigger();
    m_panel->bcfTransfer()->wait();
    // The box appears once the transfer's result is delivered, after wait() has returned, so the
    // queue is polled until the box too has been answered.
    QTRY_COMPARE(answerer.pending(), 0);
    QVERIFY2(told.contains(QStringLiteral("broken.bcf")), qPrintable(told));
    QVERIFY(m_notes->calls.filter(QStringLiteral("importNotes")).isEmpty());
    QCOMPARE(listedIds(), QStringList{"a"});

    // A file that cannot be written is said so; nothing is left behind.
    answerer.enqueue(kvModalAnswerer::chooseFile(dir.filePath(QStringLiteral("missing/folder/out.bcf"))));
    told.clear();
    answerer.enqueue([&told](QWidget* box) {
        told = qobject_cast<QMessageBox*>(box) ? qobject_cast<QMessageBox*>(box)->text() : QString();
        kvModalAnswerer::clickStandardButton(QMessageBox::Ok)(box);
    });
    m_panel->exportBcfAction()->trigger();
    m_panel->bcfTransfer()->wait();
    QTRY_COMPARE(answerer.pending(), 0);
    QVERIFY2(told.contains(QStringLiteral("out.bcf")), qPrintable(told));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
}

void tst_ReviewPanel::refusalsAreShown()
{
    // Set before the second click, which is what sends the measurement. The text is the service's
    // own, and the panel must show it unchanged.
    m_notes->refusal = QStringLiteral("The session holds no more notes.");
    m_panel->startMeasure();
    m_view->clickModel(QVector3D());
    m_view->clickModel(QVector3D(1, 0, 0));
    auto* message = m_panel->findChild<QLabel*>(QStringLiteral("messageLabel"));
    QVERIFY(message->isVisibleTo(m_panel));
    QCOMPARE(message->text(), m_notes->refusal);
    // A line drawn at the click and not at the service's answer would remain here after the
    // refusal.
    QVERIFY(!m_view->segments.contains(kvReviewOverlay::measurementsOwner()));
}

void tst_ReviewPanel::withoutANotesServiceThePanelSaysWhy()
{
    // This panel is never shown, which is why its label is checked with isVisibleTo() and not
    // isVisible().
    kvReviewPanel panel(nullptr, m_view.get(), m_session.get());
    auto* reason = panel.findChild<QLabel*>(QStringLiteral("unavailableLabel"));
    QVERIFY(reason->isVisibleTo(&panel));
    QVERIFY(reason->text().contains(QStringLiteral("not available")));
    QVERIFY(!panel.addNoteAction()->isEnabled());
    QVERIFY(!panel.measureAction()->isEnabled());
    QVERIFY(!panel.findChild<QTreeView*>(QStringLiteral("notesView"))->isEnabled());
    // Called directly, past the disabled action: the function itself has to refuse as well.
    panel.startAddNote();
    QCOMPARE(panel.toolMode(), kvReviewTool::Mode::None);

    // Notes without a view: read and discuss, but nothing to pick on.
    kvReviewPanel noView(m_notes.get(), nullptr, m_session.get());
    reason = noView.findChild<QLabel*>(QStringLiteral("unavailableLabel"));
    QVERIFY(reason->isVisibleTo(&noView));
    QVERIFY(!noView.addNoteAction()->isEnabled());
    // The list works without a view, since reading notes needs the notes service alone.
    QVERIFY(noView.findChild<QTreeView*>(QStringLiteral("notesView"))->isEnabled());

    // A notes service that goes away takes the panel's tools with it.
    m_panel->startAddNote();
    // Nothing is called on the panel between this and the checks, so it has to notice the
    // service's end by itself and drop its pointer.
    m_notes.reset();
    QCOMPARE(m_panel->toolMode(), kvReviewTool::Mode::None);
    QVERIFY(!m_panel->addNoteAction()->isEnabled());
    QVERIFY(m_panel->findChild<QLabel*>(QStringLiteral("unavailableLabel"))->isVisibleTo(m_panel));
}

void tst_ReviewPanel::everyTextHasAGermanTranslation_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("translation");
    QTest::addColumn<bool>("finished");
    // KV_SOURCE_DIR must expand to a string literal, since it is joined to the path at compile
    // time.
    const QString ts = QStringLiteral(KV_SOURCE_DIR "/translations/kvReviewModule_de.ts");
    const QList<kvTestTranslations::Message> messages = kvTestTranslations::readTs(ts);
    QVERIFY2(!messages.isEmpty(), qPrintable(ts));
    for (const kvTestTranslations::Message& m : messages)
        QTest::newRow(qPrintable(m.context + QLatin1String(": ") + m.source.left(40)))
            << m.context << m.source << m.translation << m.finished;
}

void tst_ReviewPanel::everyTextHasAGermanTranslation()
{
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, translation);
    QFETCH(bool, finished);
    QVERIFY(finished);
    QVERIFY(!translation.isEmpty());
    // A translation that lost a placeholder would leave arg() no place for its value, and one too
    // many would stay visible in the text.
    QCOMPARE(kvTestTranslations::placeholders(translation), kvTestTranslations::placeholders(source));
    // The built catalog beside the plug-in carries it.
    static bool installed = [] {
        // Set before the install call, which is given a folder but no language.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        return kvInstallReviewTranslation(QFileInfo(QStringLiteral(KV_REVIEW_PLUGIN)).absolutePath()
                                          + QStringLiteral("/translations"));
    }();
    QVERIFY(installed);
    // translate() returns the source text when it finds no entry, so a message missing from the
    // built catalog shows up here as the English text.
    QCOMPARE(QCoreApplication::translate(context.toUtf8().constData(), source.toUtf8().constData()), translation);
}

void tst_ReviewPanel::theCatalogCoversTheSources()
{
    // A text of the sources the catalog lacks comes back from lupdate as a
    // new unfinished entry; one it has no longer goes.
    const QString ts = QStringLiteral(KV_SOURCE_DIR "/translations/kvReviewModule_de.ts");
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("kvReviewModule_de.ts"));
    // lupdate writes into the file it is given, so it works on a copy and the source tree stays
    // untouched.
    QVERIFY(QFile::copy(ts, copy));
    // The plug-in's own files: the BCF library below it has a catalog of its own.
    QStringList arguments{QStringLiteral("-locations"), QStringLiteral("none"), QStringLiteral("-no-obsolete")};
    const QDir sources(QStringLiteral(KV_SOURCE_DIR "/Plugins/Module/Review"));
    // entryList() does not go into subfolders, so sources placed in one would not be covered here.
    for (const QString& name :
         sources.entryList({QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.ui")}, QDir::Files))
        arguments << sources.filePath(name);
    arguments << QStringLiteral("-ts") << copy;
    QProcess lupdate;
    lupdate.setWorkingDirectory(QStringLiteral(KV_SOURCE_DIR));
    lupdate.start(QStringLiteral(KV_LUPDATE), arguments);
    // False as well when the program could not be started, not just after the 60 seconds.
    QVERIFY(lupdate.waitForFinished(60000));
    QVERIFY2(lupdate.exitCode() == 0, lupdate.readAllStandardError().constData());
    const QList<kvTestTranslations::Message> before = kvTestTranslations::readTs(ts);
    const QList<kvTestTranslations::Message> after = kvTestTranslations::readTs(copy);
    QStringList unfinished;
    for (const kvTestTranslations::Message& m : after)
        if (!m.finished)
            unfinished << m.context + QLatin1String(": ") + m.source;
    QVERIFY2(unfinished.isEmpty(), qPrintable(unfinished.join(QLatin1Char('\n'))));
    // Together the two checks catch both directions. A new text fails above as unfinished; one
    // dropped from the sources leaves the copy an entry short, which the count shows. A changed
    // text is both at once and may keep the count equal, but it is unfinished.
    QCOMPARE(after.size(), before.size());
}

// The .moc file is included below because the class with Q_OBJECT is defined in this source file
// and not in a header.
QTEST_MAIN(tst_ReviewPanel)
#include "tst_reviewpanel.moc"
