/*
 * Drives a session panel, its header, its row items and its two dialogs through Qt Test, with a
 * scripted session service in place of a network. The fixture sets up that service and builds a
 * new panel before each test function and data row. A test then either changes the service and
 * announces a status change, reading the result from the widgets, or acts on a widget and reads
 * the service's log of calls. The log also holds what the preparation caused, so tests clear it
 * just before the step they judge. Data functions supply the rows, and the free functions at the
 * top turn icons, rich text and list rows into values that can be compared.
 */
#include "kvMajorityChecksum.h"
#include "kvSessionDialogW.h"
#include "kvSessionModuleGUIW.h"
#include "kvSessionPasswordDialogImpl.h"
#include "kvSessionUserDelegate.h"
#include "kvSessionUserItem.h"

#include <kvModalAnswerer.h>
#include <kvModuleTestViews.h>
#include <kvPanelTestFixture.h>
#include <kvTestHost.h>

#include <QKVCollapsibleFrame.h>
#include <QKVColorButton.h>
#include <QKVToolBar.h>
#include <kvHeaderView.h>
#include <kvHeaderViewBase.h>
#include <kvIconManager.h>
#include <kvPlatform.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBitmap>
#include <QBoxLayout>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QStatusBar>
#include <QTextDocument>
#include <QToolBar>
#include <QToolTip>
#include <QTreeWidget>
#include <QtTest>

#include <functional>
#include <memory>

using User = kvdSessionUser;

namespace {

// Forwards to the scripted service's maker, so that a test spells out just the fields it is about.
// The defaults matter: participants made with them share the checksum 7, so none of their rows is
// marked as differing unless a test passes another number.
User makeUser(quint32 id, const QString& name, quint32 crc = 7, const QString& project = QStringLiteral("scene"),
              const QString& room = QString(), const QColor& color = Qt::red)
{
    return kvScriptedSessionService::makeUser(id, name, crc, project, room, color);
}

using kvModuleTest::rowOf;

// Reads the mark of a differing model from column 1: the foreground must be exactly this red,
// opaque, and an icon must be set. A row with one of the two prints a warning and counts as
// unmarked, so a caller that expects no mark has to look at both roles itself, as checksumMarks
// does.
bool isMarked(QTreeWidgetItem* row)
{
    const QVariant foreground = row->data(1, Qt::ForegroundRole);
    const bool red = foreground.isValid() && foreground.value<QBrush>().color() == QColor(252, 91, 93, 255);
    const bool icon = !row->icon(1).isNull();
    // The colour and the icon go together; a half-marked row is a fault too.
    if (red != icon)
        qWarning("row %s: colour %d, icon %d", qPrintable(row->text(0)), red, icon);
    return red && icon;
}

// Parses the text as HTML and reads back what a user would see. Escapes such as &lt; and line
// break tags become plain characters again, so the result can be compared directly with the text
// that went in.
QString plainOfRich(const QString& text)
{
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

// The same picture at a small size: tells the host's icons apart by what they show.
bool sameIcon(const QIcon& shown, const char* name)
{
    // QIcon has no comparison of its own, so both sides are drawn at 16 by 16 and compared as
    // images. The null check comes first because two null images are equal: a name without a
    // picture would otherwise match an empty icon.
    const QImage expected = kvIconManager::getIcon(name, "").pixmap(16, 16).toImage();
    return !expected.isNull() && shown.pixmap(16, 16).toImage() == expected;
}

// Reaches the protected members that the connection checks name.
struct PanelAccess : kvSessionModuleGUIW
{
    using kvSessionModuleGUIW::chooseFile;
    using kvSessionModuleGUIW::clearFile;
    using kvSessionModuleGUIW::createLink;
    using kvSessionModuleGUIW::endForAll;
    using kvSessionModuleGUIW::invite;
    using kvSessionModuleGUIW::upload;
};

// How many connections leave a signal, whatever their kind.
struct ConnectionCount : QObject
{
    using QObject::receivers;
};
// Counts the connections on a signal. The signal must be written with SIGNAL(), because
// receivers() expects the prefixed text that the macro makes, and spelled with the full parameter
// list, as in SIGNAL(clicked(bool)).
int connectionsOf(const QObject* sender, const char* signal)
{
    // receivers() is protected in QObject. The using declaration in ConnectionCount makes the name
    // reachable, yet the pointer still has the type of a QObject member, so it can be called on
    // any sender without casting that sender to a class it is not.
    int (QObject::*count)(const char*) const = &ConnectionCount::receivers;
    return (sender->*count)(signal);
}

// Qt offers no access to its tooltip window, so it is searched among the top-level widgets by the
// name of its private class, QTipLabel. The result is null while no tip is shown, which lets a
// caller poll this function with QTRY_VERIFY.
QWidget* visibleToolTip()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("QTipLabel") && widget->isVisible())
            return widget;
    return nullptr;
}

// Makes participants whose fields follow from their index alone, so two calls with the same
// arguments give equal lists. Numbers are padded to three digits, as in "Guest 007", so that text
// order equals number order. Indexes 2, 7, 12 and so on get checksum 8 and the rest 7: of 40
// participants, 8 carry 8 and 32 carry 7. Projects repeat after three, rooms after four.
QList<User> crowd(int count, const QString& prefix, quint32 firstId = 1)
{
    QList<User> users;
    for (int i = 0; i < count; ++i)
        users << makeUser(firstId + quint32(i), QString("%1 %2").arg(prefix).arg(i, 3, 10, QLatin1Char('0')),
                          i % 5 == 2 ? 8 : 7, QString("Scene %1").arg(i % 3), QString("Room %1").arg(i % 4));
    return users;
}

// Gives a short fingerprint of a picture: its size and a hash of its pixels at 32 by 32. The
// conversion to one format comes first because equal pictures may be stored differently. An icon
// that is null gives "none", which stays distinct from an icon that merely draws nothing.
QString pixelsOf(const QIcon& icon)
{
    if (icon.isNull())
        return QStringLiteral("none");
    const QImage image = icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    const QByteArray bytes(reinterpret_cast<const char*>(image.constBits()), int(image.sizeInBytes()));
    return QString("%1x%2:%3").arg(image.width()).arg(image.height()).arg(qHash(bytes));
}

// Everything a row shows, in the list's order, and the fitted widths.
QStringList shownRows(QTreeWidget* list)
{
    QStringList lines;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = list->topLevelItem(i);
        // The record can be null here, and the line then says "null" in place of an id, so a row
        // without a record shows up as a difference in the compared texts and does not end the
        // run.
        const kvdSessionUser* user = kvSessionUserItem::userOf(row);
        QStringList cells;
        // One line of text per row lets a failing comparison show which cell differs. Whether the
        // decoration roles are valid is written besides the icons, because a role holding an empty
        // icon and a role never set look alike through icon(). The last entry compares addresses:
        // it is 1 only where the row points at the record it holds itself, not at an equal one
        // elsewhere.
        cells << QString::number(row->type()) << (user ? QString::number(user->getUserId()) : QString("null"))
              << row->text(0) << pixelsOf(row->icon(0)) << row->text(1) << row->toolTip(1) << row->text(2)
              << QString("fg %1").arg(row->data(1, Qt::ForegroundRole).isValid()
                                          ? row->data(1, Qt::ForegroundRole).value<QBrush>().color().name()
                                          : QString("none"))
              << QString("mark %1").arg(pixelsOf(row->icon(1)))
              << QString("decoration1 %1").arg(row->data(1, Qt::DecorationRole).isValid())
              << QString("decoration0 %1").arg(row->data(0, Qt::DecorationRole).isValid())
              << QString("flags %1").arg(int(row->flags()))
              << QString("own copy %1").arg(user == &static_cast<kvSessionUserItem*>(row)->user());
        lines << cells.join(" | ");
    }
    // Column 1 is left out because it takes whatever width the other two leave, so it depends on
    // the window and not on the rows. Columns 0 and 2 are fitted to their contents and must agree
    // between two lists with the same rows.
    lines << QString("widths %1 %2").arg(list->columnWidth(0)).arg(list->columnWidth(2));
    return lines;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot whose name ends in
// _data feeds the slot of the same name without that ending, and init and cleanup run around each
// of its rows, so a row starts with a new panel and not with what the row before it left behind.
class tst_Panel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Layout and construction
    void objectTree_data();
    void objectTree();
    void gridPositions_data();
    void gridPositions();
    void windowAndFormBasics();
    void slotTable();
    void signatureConnections();
    void memberPointerConnections();
    void colorButtonFollowsDpiScale_data();
    void colorButtonFollowsDpiScale();
    void smallIconButtonsFollowPlatformScale();
    void headerIsInstalledAndSorts();
    void headerWithoutTree();
    void constructionWhileConnectedSendsNothing();
    void joinAndLeaveActOnPress();

    // Status refresh
    void controlStates_data();
    void controlStates();
    void refreshWhileConnectedWritesProfileWithoutEcho();
    void selfRowAndColumns();
    void silhouetteInParticipantColour();
    void checksumMarks_data();
    void checksumMarks();
    void majorityChecksum_data();
    void majorityChecksum();
    void untitledProject();
    void remoteTextsStayPlain();
    void rememberedSizeHintsMatchTheStyle();
    void everyColumnShowsAtTheDefaultSize();
    void formsKeepTheirWidthWhenThereIsRoom();
    void currentRowKeptAcrossRefresh();
    void refreshedRowsMatchFreshRows_data();
    void refreshedRowsMatchFreshRows();
    void currentRowLostWhenParticipantLeft();
    void ownRowDisabledWhileSpectating();
    void recordCopiesLiveExactlyAsLongAsTheirRows();
    void addressRuleOnTyping();
    void addressRuleWhileConnected();
    void clearButtonEmptiesAddress();

    // Menus and quick actions
    void fileMenu();
    void quickActionBar();
    void quickActionStates_data();
    void quickActionStates();
    void joinToggleUncheckedAgainWhenJoinDidNotConnect();
    void joinToggleStaysCheckedWhenJoinConnected();
    void joinToggleLeavesOnUncheck();
    void joinToggleUncheckWhileNotConnectedDoesNothing();

    // Secure link and password dialogs
    void secureLinkServerPart_data();
    void secureLinkServerPart();
    void secureLinkCancelChangesNothing();
    void secureLinkEmptyResultEmptiesAddress();
    void sessionDialogForm();
    void passwordDialogForm();

    // Destruction
    void destructorLeavesConnectedSession();
    void destructorAsksOnlyIsConnectedWhenNotConnected();

private:
    // These helpers stand outside the slots section on purpose: a private slot without parameters
    // would be run as a test of its own.
    void rebuildPanel();
    kvScriptedSessionService* session() const { return m_fixture.session(); }

    kvPanelTestFixture m_fixture;
    // The panel under test, set by init and by rebuildPanel. A test that deletes it sets it to
    // null or builds another one in its place, so that nothing afterwards works on a deleted
    // panel.
    kvSessionModuleGUIW* m_panel = nullptr;
};

// Runs once before the first init, so the application has its name before any panel exists.
void tst_Panel::initTestCase()
{
    kvPanelTestFixture::nameApplication(QStringLiteral("tst_panel"));
}

// The fixture has to be set up before it is asked for a panel, because the panel talks to the
// fixture's services already while it is being built.
void tst_Panel::init()
{
    m_fixture.init();
    m_panel = m_fixture.newPanel();
}

void tst_Panel::cleanup()
{
    m_fixture.cleanup();
    m_panel = nullptr;
}

// For tests that change platform values which the panel from init has already read. The old panel
// goes first, so there are not two panels listening to the same service, and what its destructor
// does happens before the new one is built.
void tst_Panel::rebuildPanel()
{
    delete m_panel;
    m_panel = m_fixture.newPanel();
}

// ---------------------------------------------------------------- layout

void tst_Panel::objectTree_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("toolTip");

    // The tips are compared character for character. A label and its field have the same words but
    // different line breaks, hence two constants for most of them: the ones ending in 1 are the
    // labels' single-line texts. The blank before the break in linkTip and inviteTip is part of
    // the expected text as well.
    const QString nameTip = "Sets a name to help identify participants within the Collaboration Session.";
    const QString roomTip1 =
        "Identifies the participants using HMDs in the same physical, room-scale space. Kalvo uses the entered "
        "room name to display and identify participants in the same physical space. Setting this correctly "
        "enables Safety Avatars to help users avoid collisions during the session.";
    const QString roomTip =
        "Identifies the participants using HMDs in the same physical, room-scale space. Kalvo uses the entered\n"
        "room name to display and identify participants in the same physical space. Setting this correctly "
        "enables\nSafety Avatars to help users avoid collisions during the session.";
    const QString colorTip = "Sets a color to help identify participants within the collaboration session.";
    const QString linkTip1 = "Displays the URL used for a session. Participants can paste a received session URL "
                             "here to join a session.";
    const QString linkTip = "Displays the URL used for a session. Participants can paste a received \n"
                            "session URL here to join a session.";
    const QString inviteTip1 = "Sends your session URL as an invite to your calendar, an email to participants, or "
                               "to the clipboard for copying into an invitation.";
    const QString inviteTip = "Sends your session URL as an invite to your calendar, an email to participants, \n"
                              "or to the clipboard for copying into an invitation.";
    // The sending tip exists in three forms: one line for the label, a second break before
    // "participants." for the choice box, and a second break before "other" for the button.
    // Joining them into one constant would fail two of the rows.
    const QString sendTip1 =
        "Uploads your currently loaded scene or the filename of a file on a shared network location to the "
        "collaboration server. A download of the provided scene or file will be automatically initiated for all "
        "other participants.";
    const QString sendTypeTip =
        "Uploads your currently loaded scene or the filename of a file on a shared network location to the\n"
        "collaboration server. A download of the provided scene or file will be automatically initiated for all "
        "other\nparticipants.";
    const QString uploadTip =
        "Uploads your currently loaded scene or the filename of a file on a shared network location to the\n"
        "collaboration server. A download of the provided scene or file will be automatically initiated for all "
        "\nother participants.";

    // The widget's name serves as the row's tag too, so a failure names the widget. Qt Test stores
    // a plain C string as a QString, which is what the three name columns are declared as.
    auto row = [](const char* name, const char* cls, const char* parent, const QString& text, const QString& tip) {
        QTest::newRow(name) << name << cls << parent << text << tip;
    };

    // The third value is the direct parent widget. Layouts do not count as parents of the widgets
    // they arrange, so m_file belongs to m_fileFrame and not to the box layout inside it.
    row("centralwidget", "QWidget", "kvSessionModuleGUI", "", "");
    row("splitter", "QSplitter", "centralwidget", "", "");
    row("m_userList", "QTreeWidget", "splitter", "", "");
    row("layoutWidget", "QWidget", "splitter", "", "");
    row("collapsibleFrame", "QKVCollapsibleFrame", "layoutWidget", "My Profile", "");
    row("page", "QWidget", "collapsibleFrame", "", "");
    row("label_4", "QLabel", "page", "Name", nameTip);
    row("m_userName", "QLineEdit", "page", "", nameTip);
    row("label_3", "QLabel", "page", "Room", roomTip1);
    row("m_room", "QLineEdit", "page", "", roomTip);
    row("label_2", "QLabel", "page", "Color", colorTip);
    row("m_colorSelection", "QComboBox", "page", "", colorTip);
    row("m_colorChooser", "QKVColorButton", "page", "", colorTip);
    row("collapsibleFrame_2", "QKVCollapsibleFrame", "layoutWidget", "Session", "");
    row("page_2", "QWidget", "collapsibleFrame_2", "", "");
    row("m_sessionLinkLabel", "QLabel", "page_2", "Address", linkTip1);
    row("m_sessionLink", "QLineEdit", "page_2", "", linkTip);
    row("m_secureSession", "QPushButton", "page_2", "",
        "Create a new session URL with a hash encrypted postfix. For further security, \n"
        "it is possible to optionally provide a password.");
    row("m_clearSession", "QPushButton", "page_2", "", "Clears the session URL.");
    row("m_invitationLabel", "QLabel", "page_2", "Invitation", inviteTip1);
    row("m_invitationType", "QComboBox", "page_2", "Calendar|Email|Text", inviteTip);
    row("m_invite", "QPushButton", "page_2", "Invite", inviteTip);
    row("line", "QFrame", "page_2", "", "");
    row("m_joinSession", "QPushButton", "page_2", "Join", "");
    row("m_leaveSession", "QPushButton", "page_2", "Leave", "");
    row("m_endSessionForAll", "QPushButton", "page_2", "End for all", "Ends the session for all participants.");
    row("collapsibleFrame_3", "QKVCollapsibleFrame", "layoutWidget", "Model Management", "");
    row("page_3", "QWidget", "collapsibleFrame_3", "", "");
    row("m_sendLabel", "QLabel", "page_3", "Send", sendTip1);
    row("m_sendType", "QComboBox", "page_3", "Current Scene to All|Shared Network Scene to All", sendTypeTip);
    row("m_upload", "QPushButton", "page_3", "Upload", uploadTip);
    row("m_fileFrame", "QWidget", "page_3", "", "");
    row("m_file", "QLineEdit", "m_fileFrame", "", "");
    row("m_chooseFile", "QPushButton", "m_fileFrame", "", "Opens the file dialog.");
    row("m_clearFile", "QPushButton", "m_fileFrame", "", "Clears the file name.");
    row("statusbar", "QStatusBar", "kvSessionModuleGUI", "", "");
    row("m_toolBar", "QToolBar", "kvSessionModuleGUI", "", "");
}

void tst_Panel::objectTree()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(QString, text);
    QFETCH(QString, toolTip);

    // The search takes all descendants with the name and demands exactly one. A findChild would
    // return the first of several and so let a doubled name pass unnoticed.
    const QList<QWidget*> found = m_panel->findChildren<QWidget*>(name);
    QCOMPARE(found.size(), 1);
    QWidget* widget = found.first();
    // The class is that of the object as built, not of a base it could be cast to. That is how a
    // plain QPushButton standing where a QKVColorButton is expected is noticed.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    QVERIFY(widget->parentWidget());
    QCOMPARE(widget->parentWidget()->objectName(), parentName);

    QString shown;
    // Picks the text that the widget kind shows to the user; a choice box gives its entries joined
    // by a bar, as in "Calendar|Email|Text". A widget of none of these kinds, the splitter for
    // example, leaves the text empty, which is what its row in the table expects.
    if (auto* frame = qobject_cast<QKVCollapsibleFrame*>(widget)) {
        shown = frame->caption();
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        shown = items.join(QLatin1Char('|'));
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        shown = label->text();
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        shown = button->text();
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        shown = edit->text();
    }
    // The colour list and the name are filled by the profile code, not by the form.
    if (name != QLatin1String("m_colorSelection") && name != QLatin1String("m_userName"))
        QCOMPARE(shown, text);
    QCOMPARE(widget->toolTip(), toolTip);
}

void tst_Panel::gridPositions_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("item");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("rowSpan");
    QTest::addColumn<int>("columnSpan");
    QTest::addColumn<int>("hPolicy");
    QTest::addColumn<int>("vPolicy");
    QTest::addColumn<int>("hStretch");
    QTest::addColumn<int>("vStretch");

    // The policies are held as int because the table's columns are int, and Qt Test requires the
    // type that is streamed in to match the declared column exactly.
    const int P = QSizePolicy::Preferred, E = QSizePolicy::Expanding, F = QSizePolicy::Fixed;
    const int none = -1; // a layout, not a widget: no size policy to compare
    // The numbers are, in this order: row, column, row span, column span, horizontal and vertical
    // policy, horizontal and vertical stretch. The entry for "line", for example, starts in row 2
    // at column 0 and covers all three columns of its grid.
    auto row = [](const char* layout, const char* item, int r, int c, int rs, int cs, int h, int v, int hs, int vs) {
        QTest::newRow(item) << layout << item << r << c << rs << cs << h << v << hs << vs;
    };
    row("gridLayout_5", "splitter", 0, 0, 1, 1, none, none, 0, 0);
    row("gridLayout_3", "label_4", 0, 0, 1, 1, P, P, 0, 0);
    row("gridLayout_3", "m_userName", 0, 1, 1, 2, none, none, 0, 0);
    row("gridLayout_3", "label_3", 1, 0, 1, 1, P, P, 0, 0);
    row("gridLayout_3", "m_room", 1, 1, 1, 2, none, none, 0, 0);
    row("gridLayout_3", "label_2", 2, 0, 1, 1, P, P, 0, 0);
    row("gridLayout_3", "m_colorSelection", 2, 1, 1, 1, E, P, 0, 0);
    row("gridLayout_3", "m_colorChooser", 2, 2, 1, 1, P, P, 0, 0);
    row("gridLayout_4", "m_sessionLinkLabel", 0, 0, 1, 1, P, P, 0, 0);
    row("gridLayout_4", "horizontalLayout", 0, 1, 1, 2, none, none, 0, 0);
    row("gridLayout_4", "m_invitationLabel", 1, 0, 1, 1, P, P, 0, 0);
    row("gridLayout_4", "m_invitationType", 1, 1, 1, 1, E, F, 0, 0);
    row("gridLayout_4", "m_invite", 1, 2, 1, 1, none, none, 0, 0);
    row("gridLayout_4", "line", 2, 0, 1, 3, none, none, 0, 0);
    row("gridLayout_4", "horizontalLayout_3", 3, 0, 1, 3, none, none, 0, 0);
    row("gridLayout", "m_sendLabel", 0, 0, 1, 1, P, P, 0, 0);
    row("gridLayout", "m_sendType", 0, 1, 1, 1, E, F, 0, 0);
    row("gridLayout", "m_upload", 0, 2, 1, 1, none, none, 0, 0);
    row("gridLayout", "m_fileFrame", 1, 1, 1, 2, none, none, 0, 0);
}

void tst_Panel::gridPositions()
{
    QFETCH(QString, layout);
    QFETCH(QString, item);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, rowSpan);
    QFETCH(int, columnSpan);
    QFETCH(int, hPolicy);
    QFETCH(int, vPolicy);
    QFETCH(int, hStretch);
    QFETCH(int, vStretch);

    auto* grid = m_panel->findChild<QGridLayout*>(layout);
    QVERIFY(grid);
    int index = -1;
    for (int i = 0; i < grid->count(); ++i) {
        QLayoutItem* entry = grid->itemAt(i);
        // A grid entry is a widget, a nested layout or a spacer. Both casts go to QObject so that
        // the two branches have one type, and a spacer gives null, which the next condition skips.
        // Looking at layouts too is what lets the table name "horizontalLayout" as an entry.
        const QObject* object =
            entry->widget() ? static_cast<QObject*>(entry->widget()) : static_cast<QObject*>(entry->layout());
        if (object && object->objectName() == item)
            index = i;
    }
    QVERIFY2(index >= 0, qPrintable(item));
    int r, c, rs, cs;
    // Grid positions are looked up by entry index and not by widget, because a nested layout has a
    // position as well. The index was checked just before, since with -1 the four numbers would
    // stay unset.
    grid->getItemPosition(index, &r, &c, &rs, &cs);
    QCOMPARE(r, row);
    QCOMPARE(c, column);
    QCOMPARE(rs, rowSpan);
    QCOMPARE(cs, columnSpan);

    if (QWidget* widget = grid->itemAt(index)->widget()) {
        // Applies to any label in the table without a column of its own: labels stand
        // right-aligned against their field and centred in height.
        if (auto* label = qobject_cast<QLabel*>(widget))
            QCOMPARE(label->alignment(), Qt::AlignRight | Qt::AlignVCenter);
        // A negative policy skips the comparison of policies. That is used for nested layouts and
        // also for widgets whose policy the form does not set, such as m_userName. The stretches
        // are compared for these widgets all the same.
        if (hPolicy >= 0) {
            QCOMPARE(int(widget->sizePolicy().horizontalPolicy()), hPolicy);
            QCOMPARE(int(widget->sizePolicy().verticalPolicy()), vPolicy);
        }
        QCOMPARE(widget->sizePolicy().horizontalStretch(), hStretch);
        QCOMPARE(widget->sizePolicy().verticalStretch(), vStretch);
    }
}

void tst_Panel::windowAndFormBasics()
{
    QCOMPARE(m_panel->objectName(), QStringLiteral("kvSessionModuleGUI"));
    QCOMPARE(m_panel->windowTitle(), QStringLiteral("MainWindow"));
    QCOMPARE(m_panel->size(), QSize(612, 561));
    QCOMPARE(m_panel->sizeHint(), QSize(800, 600));
    QVERIFY(m_panel->acceptDrops());
    QVERIFY(m_panel->qt_metacast("kvSessionModuleGUIW"));
    // The panel inherits from the form class besides QMainWindow, so the form part may lie at
    // another address than the panel itself. The cast to the form class comes before the one to
    // void*, because that first step is what adjusts the address.
    QCOMPARE(m_panel->qt_metacast("Ui::kvSessionModuleGUI"),
             static_cast<void*>(static_cast<Ui::kvSessionModuleGUI*>(m_panel)));
    QCOMPARE(m_panel->centralWidget(), m_panel->centralwidget);
    QCOMPARE(m_panel->statusBar(), m_panel->statusbar);

    // Size policies with stretch.
    QCOMPARE(m_panel->m_userList->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(m_panel->m_userList->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(m_panel->m_userList->sizePolicy().horizontalStretch(), 3);
    // The first two frames have a vertical stretch of 1 and the last has 0, while the height
    // policy is Fixed for all three. The page has to be set because the frame shows its contents
    // through it.
    for (auto* frame : {m_panel->collapsibleFrame, m_panel->collapsibleFrame_2, m_panel->collapsibleFrame_3}) {
        QCOMPARE(frame->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
        QCOMPARE(frame->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(frame->sizePolicy().verticalStretch(), frame == m_panel->collapsibleFrame_3 ? 0 : 1);
        QVERIFY(frame->page());
    }
    QCOMPARE(m_panel->collapsibleFrame->page(), m_panel->page);
    QCOMPARE(m_panel->splitter->orientation(), Qt::Horizontal);
    QCOMPARE(m_panel->splitter->widget(0), static_cast<QWidget*>(m_panel->m_userList));
    QCOMPARE(m_panel->splitter->widget(1), m_panel->layoutWidget);
    QCOMPARE(m_panel->m_colorSelection->iconSize(), QSize(16, 16));
    QCOMPARE(m_panel->m_colorSelection->view()->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);

    // The participant list: flat, three columns.
    QTreeWidget* list = m_panel->m_userList;
    QVERIFY(!list->rootIsDecorated());
    QVERIFY(!list->itemsExpandable());
    QVERIFY(!list->expandsOnDoubleClick());
    QCOMPARE(list->columnCount(), 3);
    QCOMPARE(list->headerItem()->text(0), QStringLiteral("Participants"));
    QCOMPARE(list->headerItem()->text(1), QStringLiteral("Model"));
    QCOMPARE(list->headerItem()->text(2), QStringLiteral("Room"));

    // The box rows: the address row and the session buttons between two spacers.
    auto* addressRow = m_panel->findChild<QHBoxLayout*>("horizontalLayout");
    QVERIFY(addressRow);
    QCOMPARE(addressRow->itemAt(0)->widget(), static_cast<QWidget*>(m_panel->m_sessionLink));
    QCOMPARE(addressRow->itemAt(1)->widget(), static_cast<QWidget*>(m_panel->m_secureSession));
    QCOMPARE(addressRow->itemAt(2)->widget(), static_cast<QWidget*>(m_panel->m_clearSession));
    auto* buttons = m_panel->findChild<QHBoxLayout*>("horizontalLayout_3");
    QVERIFY(buttons);
    QCOMPARE(buttons->count(), 5);
    QVERIFY(buttons->itemAt(0)->spacerItem());
    QCOMPARE(buttons->itemAt(1)->widget(), static_cast<QWidget*>(m_panel->m_joinSession));
    QCOMPARE(buttons->itemAt(2)->widget(), static_cast<QWidget*>(m_panel->m_leaveSession));
    QCOMPARE(buttons->itemAt(3)->widget(), static_cast<QWidget*>(m_panel->m_endSessionForAll));
    QVERIFY(buttons->itemAt(4)->spacerItem());
    // The spacers at both ends expand equally and so keep the three session buttons in the middle
    // of their row.
    for (int i : {0, 4}) {
        QSpacerItem* spacer = buttons->itemAt(i)->spacerItem();
        QCOMPARE(spacer->sizeHint(), QSize(40, 20));
        QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
    }
    // 16777215 is Qt's own value for "no limit", so the width of these buttons is capped at 100
    // and their height is left free.
    for (QPushButton* button :
         {m_panel->m_joinSession, m_panel->m_leaveSession, m_panel->m_endSessionForAll, m_panel->m_upload})
        QCOMPARE(button->maximumSize(), QSize(100, 16777215));
    QCOMPARE(m_panel->line->frameShape(), QFrame::HLine);
    QCOMPARE(m_panel->line->frameShadow(), QFrame::Sunken);
    auto* column = m_panel->findChild<QVBoxLayout*>("verticalLayout");
    QVERIFY(column);
    QCOMPARE(column->count(), 4);
    // The last entry is an expanding spacer. It takes the height that remains, so the three frames
    // stay together at the top of the column.
    QSpacerItem* bottom = column->itemAt(3)->spacerItem();
    QVERIFY(bottom);
    QCOMPARE(bottom->sizeHint(), QSize(20, 40));
    QCOMPARE(bottom->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    QCOMPARE(bottom->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(column->itemAt(0)->widget(), static_cast<QWidget*>(m_panel->collapsibleFrame));
    QCOMPARE(column->itemAt(1)->widget(), static_cast<QWidget*>(m_panel->collapsibleFrame_2));
    QCOMPARE(column->itemAt(2)->widget(), static_cast<QWidget*>(m_panel->collapsibleFrame_3));
    QCOMPARE(column->contentsMargins(), QMargins());
    auto* fileRow = m_panel->findChild<QHBoxLayout*>("horizontalLayout_2");
    QVERIFY(fileRow);
    QCOMPARE(fileRow->contentsMargins(), QMargins());
    QCOMPARE(fileRow->itemAt(0)->widget(), static_cast<QWidget*>(m_panel->m_file));

    // The form's tool bar stays empty: the quick actions have their own bar.
    QVERIFY(m_panel->m_toolBar->actions().isEmpty());
    QVERIFY(!m_panel->m_toolBar->isMovable());
    QVERIFY(!m_panel->m_toolBar->isFloatable());
    QCOMPARE(m_panel->m_toolBar->windowTitle(), QStringLiteral("toolBar"));
    QCOMPARE(m_panel->toolBarArea(m_panel->m_toolBar), Qt::BottomToolBarArea);

    // Applying the texts again (a language change) keeps one entry per kind.
    m_panel->retranslateUi(m_panel);
    // Entries that were appended anew, and not set again, would make this 6 and the next one 4.
    QCOMPARE(m_panel->m_invitationType->count(), 3);
    QCOMPARE(m_panel->m_sendType->count(), 2);
    QCOMPARE(m_panel->collapsibleFrame_2->caption(), QStringLiteral("Session"));

    // The choice boxes ask for room for their whole entries ("Current S", "Shared N").
    for (QComboBox* box : {m_panel->m_sendType, m_panel->m_invitationType, m_panel->m_colorSelection}) {
        QCOMPARE(box->sizeAdjustPolicy(), QComboBox::AdjustToContents);
        // The widest entry is measured in the box's own font. The box must ask for at least that
        // much; it normally asks for more, since frame and arrow need room too, hence the
        // comparison with >=.
        int widest = 0;
        for (int i = 0; i < box->count(); ++i)
            widest = qMax(widest, box->fontMetrics().horizontalAdvance(box->itemText(i)));
        QVERIFY2(
            box->sizeHint().width() >= widest,
            qPrintable(QStringLiteral("%1: %2 < %3").arg(box->objectName()).arg(box->sizeHint().width()).arg(widest)));
    }
}

void tst_Panel::formsKeepTheirWidthWhenThereIsRoom()
{
    // The wanted width is read before the window is resized and shown, so the demand stays that of
    // the forms themselves and does not follow from the size they were given.
    QWidget* forms = m_panel->splitter->widget(1);
    const int wanted = forms->sizeHint().width();
    // Room for the forms and a useful list: the forms get what they ask for.
    m_panel->resize(wanted + 400, 600);
    m_panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_panel));
    // The sizes settle only after the event loop has handled the resize, so the check is repeated
    // until it holds or times out. value(1) gives 0 if the splitter has no second entry, which
    // fails the check without reading past the list.
    QTRY_VERIFY(m_panel->splitter->sizes().value(1) >= wanted);
    QVERIFY(m_panel->m_sendType->width() >= m_panel->m_sendType->sizeHint().width());
    QVERIFY(m_panel->m_userList->width() >= 160);
}

// The walk starts at methodOffset(), so only what the class adds itself is looked at. A signal, a
// plain invokable or a public slot ends the test at once. Handlers that are connected by member
// pointer and are no slots, showJoinFailure for example, must therefore not appear in this table.
void tst_Panel::slotTable()
{
    // The slots are the class's method table: their order is part of its interface.
    const QMetaObject* meta = &kvSessionModuleGUIW::staticMetaObject;
    QCOMPARE(meta->superClass(), &QMainWindow::staticMetaObject);
    QStringList slotSignatures;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        QVERIFY2(method.methodType() == QMetaMethod::Slot, method.methodSignature().constData());
        QVERIFY2(method.access() == QMetaMethod::Protected, method.methodSignature().constData());
        slotSignatures << QString::fromLatin1(method.methodSignature());
    }
    // The signatures are in Qt's normalized form: a parameter declared as const QString& reads
    // "QString" here. Other code in this class depends on these spellings, both in the SLOT()
    // texts and where "update" is invoked by name.
    QCOMPARE(slotSignatures,
             QStringList({"join()",
                          "leave()",
                          "endForAll()",
                          "spectatorMode(bool)",
                          "activatePointerTool(bool)",
                          "actorMode()",
                          "update()",
                          "updateModelManagementControls()",
                          "invite()",
                          "upload()",
                          "chooseFile()",
                          "clearFile()",
                          "createLink()",
                          "setUserName(QString)",
                          "setRoom(QString)",
                          "updatePointerTool(bool)",
                          "newSession()",
                          "loadSession()",
                          "saveSession()",
                          "saveAsSession()",
                          "playArrivesSound(kvdSessionUser)",
                          "playLeavesSound(kvdSessionUser)",
                          "setColorFromButton()",
                          "setColorFromList(int)"}));
    // Equal count and offset mean that the class adds no property of its own to those of its base.
    QCOMPARE(meta->propertyCount(), meta->propertyOffset());
}

// A disconnect by signature removes only connections made by signature, one by
// member pointer only those made by member pointer: each succeeding, and
// taking away exactly one connection, shows the kind and that there is one.
void tst_Panel::signatureConnections()
{
    struct Expect
    {
        QObject* sender;
        const char* signal;
        QObject* receiver;
        const char* slot;
    };
    QObject* panel = m_panel;
    QObject* service = session();
    const Expect expected[] = {
        {m_panel->m_userName, SIGNAL(textChanged(QString)), panel, SLOT(setUserName(QString))},
        {m_panel->m_colorChooser, SIGNAL(userAccepted()), panel, SLOT(setColorFromButton())},
        {m_panel->m_colorSelection, SIGNAL(currentIndexChanged(int)), panel, SLOT(setColorFromList(int))},
        {m_panel->m_room, SIGNAL(textChanged(QString)), panel, SLOT(setRoom(QString))},
        {m_panel->m_sendType, SIGNAL(currentIndexChanged(int)), panel, SLOT(updateModelManagementControls())},
        {m_panel->m_joinSession, SIGNAL(pressed()), panel, SLOT(join())},
        {m_panel->m_leaveSession, SIGNAL(pressed()), panel, SLOT(leave())},
        {m_panel->m_newAction, SIGNAL(triggered(bool)), panel, SLOT(newSession())},
        {m_panel->m_loadAction, SIGNAL(triggered(bool)), panel, SLOT(loadSession())},
        {m_panel->m_saveAction, SIGNAL(triggered(bool)), panel, SLOT(saveSession())},
        {m_panel->m_saveAsAction, SIGNAL(triggered(bool)), panel, SLOT(saveAsSession())},
        {m_panel->m_spectatorAction, SIGNAL(triggered(bool)), panel, SLOT(spectatorMode(bool))},
        {m_panel->m_pointerAction, SIGNAL(triggered(bool)), panel, SLOT(activatePointerTool(bool))},
        {service, SIGNAL(statusChanged()), panel, SLOT(update())},
        {service, SIGNAL(userArrives(kvdSessionUser)), panel, SLOT(playArrivesSound(kvdSessionUser))},
        {service, SIGNAL(userLeaves(kvdSessionUser)), panel, SLOT(playLeavesSound(kvdSessionUser))},
        {service, SIGNAL(pointerToolActiveChanged(bool)), panel, SLOT(updatePointerTool(bool))},
    };
    // The loop takes the connections away as it checks them. The panel no longer reacts to its
    // widgets afterwards, which does no harm because the next test gets a new one.
    for (const Expect& e : expected) {
        // SIGNAL() puts one code character before the signature. Adding 1 skips it, so the message
        // shows the signature alone.
        const QString what = QString("%1 %2").arg(e.sender->objectName(), e.signal + 1);
        // Other receivers may listen to the same signal, so the count is compared with the one
        // before the disconnect and not with zero.
        const int before = connectionsOf(e.sender, e.signal);
        QVERIFY2(QObject::disconnect(e.sender, e.signal, e.receiver, e.slot), qPrintable(what));
        QVERIFY2(connectionsOf(e.sender, e.signal) == before - 1, qPrintable(what));
    }
    // Join and Leave act on the press alone: no click connection besides it.
    QCOMPARE(connectionsOf(m_panel->m_joinSession, SIGNAL(clicked(bool))), 0);
    QCOMPARE(connectionsOf(m_panel->m_leaveSession, SIGNAL(clicked(bool))), 0);
}

void tst_Panel::memberPointerConnections()
{
    // Each disconnect names its own pair of member pointer types, which no common field could
    // hold. Wrapping the call in a function object gives all entries one shape and lets the loop
    // count the connections immediately before and after it.
    struct Expect
    {
        const char* what;
        QObject* sender;
        const char* signal;
        std::function<bool()> disconnect;
    };
    kvSessionModuleGUIW* p = m_panel;
    kvScriptedSessionService* s = session();
    // PanelAccess makes the protected slots nameable from here. A pointer taken through it still
    // has the type of a member of kvSessionModuleGUIW, so it equals the pointer the panel
    // connected, and the disconnect finds that connection although the panel is no PanelAccess.
    const Expect expected[] = {
        {"m_secureSession", p->m_secureSession, SIGNAL(clicked(bool)),
         [=] { return QObject::disconnect(p->m_secureSession, &QPushButton::clicked, p, &PanelAccess::createLink); }},
        {"m_clearSession", p->m_clearSession, SIGNAL(clicked(bool)),
         [=] {
             // The receiver is the address field and not the panel: the button clears the field
             // directly, and everything else follows from the field's textChanged signal.
             return QObject::disconnect(p->m_clearSession, &QPushButton::clicked, p->m_sessionLink, &QLineEdit::clear);
         }},
        {"m_invite", p->m_invite, SIGNAL(clicked(bool)),
         [=] { return QObject::disconnect(p->m_invite, &QPushButton::clicked, p, &PanelAccess::invite); }},
        {"m_endSessionForAll", p->m_endSessionForAll, SIGNAL(clicked(bool)),
         [=] { return QObject::disconnect(p->m_endSessionForAll, &QPushButton::clicked, p, &PanelAccess::endForAll); }},
        {"m_upload", p->m_upload, SIGNAL(clicked(bool)),
         [=] { return QObject::disconnect(p->m_upload, &QPushButton::clicked, p, &PanelAccess::upload); }},
        {"m_chooseFile", p->m_chooseFile, SIGNAL(clicked(bool)),
         [=] { return QObject::disconnect(p->m_chooseFile, &QPushButton::clicked, p, &PanelAccess::chooseFile); }},
        {"m_clearFile", p->m_clearFile, SIGNAL(clicked(bool)),
         [=] { return QObject::disconnect(p->m_clearFile, &QPushButton::clicked, p, &PanelAccess::clearFile); }},
        {"m_userList", p->m_userList, SIGNAL(currentItemChanged(QTreeWidgetItem*, QTreeWidgetItem*)),
         [=] {
             return QObject::disconnect(p->m_userList, &QTreeWidget::currentItemChanged, p,
                                        &kvSessionModuleGUIW::spectateCurrentUser);
         }},
        {"joinFailed", s, SIGNAL(joinFailed(QString, bool)),
         [=] {
             return QObject::disconnect(s, &kvSessionService::joinFailed, p, &kvSessionModuleGUIW::showJoinFailure);
         }},
        {"receivedSessionConfig", s, SIGNAL(receivedSessionConfig(QString)),
         [=] {
             return QObject::disconnect(s, &kvSessionService::receivedSessionConfig, p,
                                        &kvSessionModuleGUIW::setSessionConfig);
         }},
        {"spectateChanged", s, SIGNAL(spectateChanged(bool, unsigned int)),
         [=] {
             return QObject::disconnect(s, &kvSessionService::spectateChanged, p,
                                        &kvSessionModuleGUIW::followSpectateState);
         }},
    };
    for (const Expect& e : expected) {
        const int before = connectionsOf(e.sender, e.signal);
        QVERIFY2(e.disconnect(), e.what);
        QVERIFY2(connectionsOf(e.sender, e.signal) == before - 1, e.what);
    }
    // The two handlers are function objects on their senders.
    QVERIFY(connectionsOf(p->m_sessionLink, SIGNAL(textChanged(QString))) >= 1);
    // A function object cannot be named in a disconnect, so for these two handlers the check can
    // only be that something is connected at all.
    QVERIFY(connectionsOf(p->m_joinAction, SIGNAL(toggled(bool))) >= 1);
}

void tst_Panel::colorButtonFollowsDpiScale_data()
{
    // The expected size is 62 by 16 times the scale, with fractions cut off. At 1.25 the width is
    // 77.5 and becomes 77, where rounding would give 78; the height is exactly 20. At 1.5 both
    // come out whole, 93 and 24.
    QTest::addColumn<double>("scale");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("1.0") << 1.0 << QSize(62, 16);
    QTest::newRow("1.25 truncates 77.5") << 1.25 << QSize(77, 20);
    QTest::newRow("1.5") << 1.5 << QSize(93, 24);
}

void tst_Panel::colorButtonFollowsDpiScale()
{
    QFETCH(double, scale);
    QFETCH(QSize, expected);
    // The scale is set first and the panel built again after it, because the panel from init was
    // built with the former scale.
    kvPlatform::setDpiScaleX(scale);
    rebuildPanel();
    // Minimum and maximum are the same, which leaves a layout no room to stretch or shrink the
    // button.
    QCOMPARE(m_panel->m_colorChooser->minimumSize(), expected);
    QCOMPARE(m_panel->m_colorChooser->maximumSize(), expected);
}

void tst_Panel::smallIconButtonsFollowPlatformScale()
{
    kvScriptedPlatformService* platform = m_fixture.host()->platform();
    // The two scales differ from each other, and so do icon width and height. Code that took one
    // for the other would therefore produce a size unlike the expected 31 by 24 for the button or
    // 20 by 18 for the icon.
    platform->scaleX = 1.3;
    platform->scaleY = 1.0;
    platform->smallIconWidth = 20;
    platform->smallIconHeight = 18;
    // The log is emptied immediately before the rebuild, so its first four entries belong to the
    // rebuild. Only these four are compared, with their order; what the panel asks the platform
    // later is left open.
    platform->calls.clear();
    rebuildPanel();

    QCOMPARE(platform->calls.mid(0, 4),
             QStringList({"getScaleX", "getScaleY", "getSmallIconWidth", "getSmallIconHeight"}));
    for (QPushButton* button :
         {m_panel->m_secureSession, m_panel->m_clearSession, m_panel->m_chooseFile, m_panel->m_clearFile}) {
        QCOMPARE(button->minimumSize(), QSize(31, 24));
        QCOMPARE(button->maximumSize(), QSize(31, 24));
        QCOMPARE(button->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(button->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(button->iconSize(), QSize(20, 18));
        QVERIFY2(!button->icon().isNull(), qPrintable(button->objectName()));
        QVERIFY(button->text().isEmpty());
    }
    QVERIFY(sameIcon(m_panel->m_secureSession->icon(), "Lock"));
    QVERIFY(sameIcon(m_panel->m_clearSession->icon(), "Delete"));
    QVERIFY(sameIcon(m_panel->m_chooseFile->icon(), "FileOpen"));
    QVERIFY(sameIcon(m_panel->m_clearFile->icon(), "Delete"));
    // The counter-check to the four lines above: it shows that "Lock" and "Delete" really draw
    // differently. If names without a picture of their own all gave the same image, the
    // comparisons above would prove nothing.
    QVERIFY(!sameIcon(m_panel->m_secureSession->icon(), "Delete"));
}

void tst_Panel::headerIsInstalledAndSorts()
{
    QTreeWidget* list = m_panel->m_userList;
    // The cast gives null if the list still has the header that Qt installs by default, so this is
    // the proof that the panel put in its own.
    auto* header = qobject_cast<kvHeaderViewBase*>(list->header());
    QVERIFY(header);
    QVERIFY(list->isSortingEnabled());
    QVERIFY(header->isSortIndicatorShown());
    QVERIFY(header->sectionsClickable());
    QCOMPARE(header->viewModel(), list->model());

    header->setColumnVisible(1, false);
    QVERIFY(list->isColumnHidden(1));
    QVERIFY(!header->isColumnVisible(1));
    header->setColumnVisible(1, true);
    QVERIFY(header->isColumnVisible(1));

    // Rows follow the sort column, not the service's order (in either direction).
    session()->setSession({makeUser(1, "Mia"), makeUser(2, "Zoe"), makeUser(3, "Ann"), makeUser(4, "Kim")}, "s:1/a");
    QStringList shown;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        shown << list->topLevelItem(i)->text(0);
    // The expected order is worked out from the texts the rows show and not from the names passed
    // in, because the own participant's row shows "(self)" in place of a name.
    QStringList ascending = shown;
    std::sort(ascending.begin(), ascending.end(),
              [](const QString& a, const QString& b) { return a.localeAwareCompare(b) < 0; });
    QStringList descending = ascending;
    std::reverse(descending.begin(), descending.end());
    QVERIFY2(shown == ascending || shown == descending, qPrintable(shown.join(',')));

    // A click on another section re-sorts by it.
    session()->setSession({makeUser(1, "Mia", 7, "b"), makeUser(2, "Zoe", 7, "a"), makeUser(3, "Ann", 7, "c")},
                          "s:1/a");
    // The projects were given as b, a, c. Sorted ascending by the model column, a comes first and
    // c last, and this must still hold after the status change below has written the rows again.
    list->sortByColumn(1, Qt::AscendingOrder);
    session()->emitStatus();
    QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("a"));
    QCOMPARE(list->topLevelItem(2)->text(1), QStringLiteral("c"));
}

void tst_Panel::headerWithoutTree()
{
    // With no tree to serve, the header must answer without touching one: no model, no visible
    // column, and showing a column has no effect.
    kvHeaderView<QTreeWidget> header(nullptr, nullptr);
    QVERIFY(!header.viewModel());
    QVERIFY(!header.isColumnVisible(0));
    header.setColumnVisible(0, true);
    QVERIFY(!header.isColumnVisible(0));

    // A tree that goes before its header leaves the header serving none.
    auto* tree = new QTreeWidget;
    tree->setColumnCount(2);
    kvHeaderView<QTreeWidget> served(tree, nullptr);
    QVERIFY(served.isColumnVisible(1));
    // The header was made without a parent and was not installed in the tree, so it outlives this
    // delete. It has to notice by itself that its tree has gone; a kept pointer would be read
    // after the tree's end in the checks below.
    delete tree;
    QVERIFY(!served.viewModel());
    QVERIFY(!served.isColumnVisible(1));
}

void tst_Panel::constructionWhileConnectedSendsNothing()
{
    session()->setSession({makeUser(1, "From session", 7, "scene", "Lab", Qt::green), makeUser(2, "Other")}, "h:1/x");
    delete m_panel;
    // Deleting a panel while connected makes it ask the service to leave. The log is therefore
    // cleared between the delete and the new panel, or the count of "leave" below would include
    // the old panel's farewell.
    session()->clearCalls();
    m_panel = m_fixture.newPanel();
    QCOMPARE(m_panel->m_userList->topLevelItemCount(), 2);
    QCOMPARE(m_panel->m_userName->text(), QStringLiteral("From session"));
    // The name and room written by the first refresh reach no profile slot.
    // (The colour defaults go through the profile's own selection rule.)
    for (const char* call : {"setUserName", "setRoom", "join", "leave", "spectate", "setPointerToolActive"})
        QVERIFY2(session()->count(call) == 0, call);
    // The first refresh brought the quick actions in line.
    QVERIFY(m_panel->m_joinAction->isChecked());
    QVERIFY(m_panel->m_spectatorAction->isEnabled());
}

void tst_Panel::joinAndLeaveActOnPress()
{
    m_panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_panel));
    // The address is needed before the press: without one, Join is disabled and a mouse press on
    // it is ignored.
    m_panel->m_sessionLink->setText("h:1/x");
    session()->clearCalls();
    // Mouse down is enough; the button is released outside, which would cancel a click.
    QTest::mousePress(m_panel->m_joinSession, Qt::LeftButton);
    // One press gives one join. The same count is compared again after the release, which shows
    // that the release adds no second one.
    QCOMPARE(session()->count("join"), 1);
    QTest::mouseRelease(m_panel->m_joinSession, Qt::LeftButton, {}, QPoint(-50, -50));
    QCOMPARE(session()->count("join"), 1);

    session()->setSession({makeUser(1, "Me")}, "h:1/x");
    QVERIFY(m_panel->m_leaveSession->isEnabled());
    session()->clearCalls();
    QTest::mousePress(m_panel->m_leaveSession, Qt::LeftButton);
    // actionNames() leaves out mere queries such as isConnected, so comparing the whole list shows
    // that the press asked the service to leave and to do nothing besides.
    QCOMPARE(session()->actionNames(), QStringList({"leave"}));
    QTest::mouseRelease(m_panel->m_leaveSession, Qt::LeftButton, {}, QPoint(-50, -50));
    m_panel->hide();
}

// ---------------------------------------------------------------- refresh

void tst_Panel::controlStates_data()
{
    // sendType is the index in the sending choice box: 0 is the current scene and 1 the shared
    // network scene, the kind that needs a file name and therefore shows the file row.
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("sendType");

    QTest::newRow("not connected, no address") << false << "" << 0;
    QTest::newRow("not connected, address, network kind") << false << "host:1/a" << 1;
    QTest::newRow("connected") << true << "host:1/a" << 0;
    QTest::newRow("connected, network kind") << true << "host:1/a" << 1;
}

void tst_Panel::controlStates()
{
    QFETCH(bool, connected);
    QFETCH(QString, address);
    QFETCH(int, sendType);

    // The fields get typed values first, so the checks can tell the two outcomes apart: a refresh
    // while connected replaces them by the session's values, one without a connection leaves them
    // alone.
    m_panel->m_userName->setText("Typed name");
    m_panel->m_room->setText("Typed room");
    m_panel->m_sendType->setCurrentIndex(sendType);
    if (connected) {
        User local = makeUser(5, "Session name", 7, "scene", "Session room", QColor(10, 200, 30));
        session()->setSession({local, makeUser(6, "Other")}, address);
    } else {
        // The address is typed before the session is cleared, so it must also survive the refresh
        // that follows from the clearing.
        m_panel->m_sessionLink->setText(address);
        session()->clearSession();
    }
    const bool hasAddress = !address.isEmpty();

    QCOMPARE(m_panel->m_userName->text(), connected ? QString("Session name") : QString("Typed name"));
    QCOMPARE(m_panel->m_room->text(), connected ? QString("Session room") : QString("Typed room"));
    QCOMPARE(m_panel->m_userList->topLevelItemCount(), connected ? 2 : 0);
    if (connected)
        QCOMPARE(m_panel->m_colorChooser->getColor().getGammaQColor(), QColor(10, 200, 30));
    QCOMPARE(m_panel->m_sessionLink->text(), address);
    QCOMPARE(m_panel->m_sessionLink->isReadOnly(), connected);
    QCOMPARE(m_panel->m_secureSession->isEnabled(), !connected);
    QCOMPARE(m_panel->m_clearSession->isEnabled(), !connected);
    // The invitation needs only an address, whether connected or not. Join needs an address and no
    // connection, and leaving, ending and sending need a connection. The four rows of the table
    // run through these combinations.
    QCOMPARE(m_panel->m_invitationLabel->isEnabled(), hasAddress);
    QCOMPARE(m_panel->m_invitationType->isEnabled(), hasAddress);
    QCOMPARE(m_panel->m_invite->isEnabled(), hasAddress);
    QCOMPARE(m_panel->m_joinSession->isEnabled(), !connected && hasAddress);
    QCOMPARE(m_panel->m_leaveSession->isEnabled(), connected);
    QCOMPARE(m_panel->m_endSessionForAll->isEnabled(), connected);
    QCOMPARE(m_panel->m_sendLabel->isEnabled(), connected);
    QCOMPARE(m_panel->m_sendType->isEnabled(), connected);
    QCOMPARE(m_panel->m_upload->isEnabled(), connected);
    QCOMPARE(m_panel->m_fileFrame->isEnabled(), connected);
    // The panel is not shown in this test, so isVisible() would be false for any child.
    // isVisibleTo() asks whether the frame would be visible if the panel were.
    QCOMPARE(m_panel->m_fileFrame->isVisibleTo(m_panel), sendType == 1);

    // Ending the session keeps the network row visible, but disabled.
    if (connected) {
        session()->clearSession();
        QCOMPARE(m_panel->m_userList->topLevelItemCount(), 0);
        QCOMPARE(m_panel->m_fileFrame->isVisibleTo(m_panel), sendType == 1);
        QVERIFY(!m_panel->m_fileFrame->isEnabled());
        QVERIFY(!m_panel->m_sessionLink->isReadOnly());
        // The name taken over from the session stays in the profile after the session has ended;
        // the name typed before it does not come back.
        QCOMPARE(m_panel->m_userName->text(), QString("Session name"));
    }
}

void tst_Panel::refreshWhileConnectedWritesProfileWithoutEcho()
{
    m_panel->m_userName->setText("Field");
    m_panel->m_room->setText("Field room");
    // The spies stand on the widgets themselves and would record any change signal that the
    // refresh lets out, whether or not the panel has a handler for it.
    QSignalSpy nameSpy(m_panel->m_userName, &QLineEdit::textChanged);
    QSignalSpy roomSpy(m_panel->m_room, &QLineEdit::textChanged);
    QSignalSpy colorSpy(m_panel->m_colorChooser, &QKVColorButton::userAccepted);
    // A widget that was blocked before the refresh stays blocked after it.
    m_panel->m_room->blockSignals(true);
    session()->clearCalls();

    session()->setSession({makeUser(1, "Session", 7, "scene", "Lab", Qt::blue)}, "h:1/x");

    QCOMPARE(m_panel->m_userName->text(), QStringLiteral("Session"));
    QCOMPARE(m_panel->m_room->text(), QStringLiteral("Lab"));
    // The texts have changed, as the lines above show, but no signal was sent. The room field is
    // blocked by the test all along, so it is the name field and the colour button that show the
    // refresh doing the blocking itself.
    QCOMPARE(nameSpy.count(), 0);
    QCOMPARE(roomSpy.count(), 0);
    QCOMPARE(colorSpy.count(), 0);
    QVERIFY(!m_panel->m_userName->signalsBlocked());
    QVERIFY(m_panel->m_room->signalsBlocked());
    QVERIFY(!m_panel->m_colorChooser->signalsBlocked());
    m_panel->m_room->blockSignals(false);
    // If the written values came back through the profile slots, the service would be told its own
    // data as though the user had typed it. All these counts staying at zero rules out that loop.
    for (const char* call : {"setUserName", "setRoom", "setUserColor", "join", "spectate"})
        QCOMPARE(session()->count(call), 0);

    // The signals work again afterwards: the blocking was restored.
    m_panel->m_userName->setText("Typed later");
    QCOMPARE(nameSpy.count(), 1);
}

void tst_Panel::selfRowAndColumns()
{
    User local = makeUser(42, "Local Name", 7, "Tower", "Lab 1");
    User other = makeUser(43, "Other Name", 7, "Tower", "Lab 2");
    session()->setSession({other, local}, "h:1/x");
    // The own participant is given second in the list and then named as the local user directly.
    // The row showing "(self)" is thereby shown to be chosen by who the participant is and not by
    // the place in the list.
    session()->localUser = local;
    session()->emitStatus();

    QTreeWidget* list = m_panel->m_userList;
    QCOMPARE(list->topLevelItemCount(), 2);
    QTreeWidgetItem* self = rowOf(list, 42);
    QTreeWidgetItem* row = rowOf(list, 43);
    QVERIFY(self && row);
    QCOMPARE(self->text(0), QStringLiteral("(self)"));
    QCOMPARE(row->text(0), QStringLiteral("Other Name"));
    QCOMPARE(self->text(1), QStringLiteral("Tower"));
    QCOMPARE(self->toolTip(1), QStringLiteral("Tower"));
    QCOMPARE(self->text(2), QStringLiteral("Lab 1"));
    QCOMPARE(row->text(2), QStringLiteral("Lab 2"));
    QVERIFY(!self->icon(0).isNull());
    QVERIFY(self->flags() & Qt::ItemIsEnabled);
    // The comparison is by value: the row's record must carry the participant's data, whatever
    // object the row keeps it in.
    QCOMPARE(*kvSessionUserItem::userOf(self), local);
    QCOMPARE(*kvSessionUserItem::userOf(row), other);
}

void tst_Panel::silhouetteInParticipantColour()
{
    // A device image with a transparent border, a half-transparent pixel and
    // a transparent pixel whose colour bits are not zero.
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(QColor(0, 0, 0, 0));
    // Fills the square from 2 to 5 in both directions and leaves a transparent border of two
    // pixels, so the position (3, 3) is inside the shape and (1, 1) outside.
    for (int y = 2; y < 6; ++y)
        for (int x = 2; x < 6; ++x)
            image.setPixel(x, y, qRgba(255, 255, 255, 255));
    image.setPixel(0, 0, qRgba(0, 0, 0, 128));
    image.setPixel(7, 7, qRgba(255, 255, 255, 0));
    const QColor color(20, 120, 220);

    // What masking a pixmap filled with the colour gives.
    QPixmap reference = QPixmap::fromImage(image);
    const QBitmap mask = reference.createMaskFromColor(Qt::transparent, Qt::MaskInColor);
    reference.fill(color);
    reference.setMask(mask);

    // Both pictures are brought to the same format, because the loop below compares raw pixel
    // values and those are only comparable within one format.
    const QImage expected = reference.toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage actual = kvSessionUserItem::silhouette(image, color).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(actual.size(), expected.size());
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            QVERIFY2(actual.pixel(x, y) == expected.pixel(x, y), qPrintable(QString("%1,%2").arg(x).arg(y)));
    // Stated results besides the comparison with the reference, which alone would not show a
    // mistake common to both. Inside the square the colour appears, the border stays transparent,
    // and the half-transparent corner counts as part of the shape and comes out in the full
    // colour.
    QCOMPARE(QColor::fromRgba(actual.pixel(3, 3)), color);
    QCOMPARE(qAlpha(actual.pixel(1, 1)), 0);
    QCOMPARE(QColor::fromRgba(actual.pixel(0, 0)), color);

    // An image that is null gives a null pixmap and not a filled rectangle, which is what leaves
    // the icon empty for a participant without a picture.
    QVERIFY(kvSessionUserItem::silhouette(QImage(), color).isNull());

    // A participant without a device image gets no icon.
    User plain = makeUser(1, "Plain");
    plain.setDeviceImage(QImage());
    session()->setSession({plain}, "h:1/x");
    QVERIFY(m_panel->m_userList->topLevelItem(0)->icon(0).isNull());
}

void tst_Panel::checksumMarks_data()
{
    // The two lists match by position: marked[i] belongs to the participant with checksums[i].
    // Rows that differ from the most frequent checksum are marked, and on a tie the checksum seen
    // first counts as the majority. With 22, 11, 11, 22 both occur twice and 22 came first, so the
    // two rows with 11 are marked.
    QTest::addColumn<QList<quint32>>("checksums");
    QTest::addColumn<QList<bool>>("marked");

    QTest::newRow("x,y: the second differs") << QList<quint32>{11, 22} << QList<bool>{false, true};
    QTest::newRow("x,y,y: the first differs") << QList<quint32>{11, 22, 22} << QList<bool>{true, false, false};
    QTest::newRow("x,y,z: the first wins the tie") << QList<quint32>{11, 22, 33} << QList<bool>{false, true, true};
    QTest::newRow("y,x,x,y: tie by order, not value")
        << QList<quint32>{22, 11, 11, 22} << QList<bool>{false, true, true, false};
    QTest::newRow("all equal") << QList<quint32>{5, 5, 5} << QList<bool>{false, false, false};
    // Zero is an ordinary value here: participants that all report zero agree with each other, so
    // nobody is marked.
    QTest::newRow("all zero") << QList<quint32>{0, 0} << QList<bool>{false, false};
    QTest::newRow("one") << QList<quint32>{0xFFFFFFFFu} << QList<bool>{false};
}

void tst_Panel::checksumMarks()
{
    QFETCH(QList<quint32>, checksums);
    QFETCH(QList<bool>, marked);

    QList<User> users;
    for (int i = 0; i < checksums.size(); ++i)
        users << makeUser(100 + i, QString("P%1").arg(i), checksums.at(i));
    session()->setSession(users, "h:1/x");

    QTreeWidget* list = m_panel->m_userList;
    QCOMPARE(list->topLevelItemCount(), checksums.size());
    for (int i = 0; i < checksums.size(); ++i) {
        // The list is sorted, so row i need not be participant i. The ids 100, 101 and so on lead
        // from the input position back to the right row.
        QTreeWidgetItem* row = rowOf(list, 100 + i);
        QVERIFY(row);
        QVERIFY2(isMarked(row) == marked.at(i), qPrintable(QString("participant %1").arg(i)));
        // isMarked also returns false for a row with only a colour or only an icon. For an
        // unmarked row, both are therefore checked to be absent.
        if (!marked.at(i)) {
            QVERIFY(!row->data(1, Qt::ForegroundRole).isValid());
            QVERIFY(row->icon(1).isNull());
        }
    }
}

void tst_Panel::majorityChecksum_data()
{
    // An empty list gives 0. In "late majority" the value 3 appears three times against two for 2
    // and one for 1, so it wins although it is seen last. In 2, 1, 1, 2 the value 1 reaches a
    // count of two sooner, but both end with two, and then 2 wins for having been seen first.
    QTest::addColumn<QVector<quint32>>("checksums");
    QTest::addColumn<quint32>("majority");

    QTest::newRow("none") << QVector<quint32>{} << 0u;
    QTest::newRow("one") << QVector<quint32>{9} << 9u;
    QTest::newRow("x,y") << QVector<quint32>{1, 2} << 1u;
    QTest::newRow("x,y,y") << QVector<quint32>{1, 2, 2} << 2u;
    QTest::newRow("x,y,z") << QVector<quint32>{3, 2, 1} << 3u;
    QTest::newRow("late majority") << QVector<quint32>{1, 2, 3, 3, 2, 3} << 3u;
    QTest::newRow("tie by first seen, not last count") << QVector<quint32>{2, 1, 1, 2} << 2u;
    QTest::newRow("tie, leader overtaken then caught up") << QVector<quint32>{5, 6, 6, 5} << 5u;
    QTest::newRow("extremes") << QVector<quint32>{0, 0xFFFFFFFFu, 0xFFFFFFFFu} << 0xFFFFFFFFu;
}

void tst_Panel::majorityChecksum()
{
    QFETCH(QVector<quint32>, checksums);
    QFETCH(quint32, majority);
    QCOMPARE(kvMajorityChecksum(checksums), majority);

    // The same numbers go through the second function, which reads them from participant records.
    // All records share one id and one name, so the result can depend on nothing but the checksum
    // and the order.
    QList<User> users;
    for (quint32 checksum : checksums)
        users << makeUser(1, "u", checksum);
    QCOMPARE(kvMajorityProjectCRC(users), majority);
}

void tst_Panel::untitledProject()
{
    session()->setSession({makeUser(1, "A", 7, QString()), makeUser(2, "B", 7, "Named")}, "h:1/x");
    QTreeWidgetItem* row = rowOf(m_panel->m_userList, 1);
    QVERIFY(row);
    // An empty project name is replaced in both the cell and its tooltip; a project that has a
    // name is shown as it is.
    QCOMPARE(row->text(1), QStringLiteral("untitled"));
    QCOMPARE(row->toolTip(1), QStringLiteral("untitled"));
    QCOMPARE(rowOf(m_panel->m_userList, 2)->text(1), QStringLiteral("Named"));
}

void tst_Panel::remoteTextsStayPlain()
{
    // These texts come from another participant and look like markup. They must be shown letter
    // for letter: "&amp;" has to stay five characters, and the image tag must appear as text and
    // not cause a file to be loaded.
    const QString name = "<b>x</b>";
    const QString project = "<img src=\"file:///etc/passwd\">&amp;<br>two";
    const QString room = "<i>room</i>";
    session()->setSession({makeUser(1, "Me"), makeUser(2, name, 7, project, room)}, "h:1/x");
    m_panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_panel));

    QTreeWidgetItem* row = rowOf(m_panel->m_userList, 2);
    QVERIFY(row);
    QCOMPARE(row->text(0), name);
    QCOMPARE(row->text(1), project);
    QCOMPARE(row->text(2), room);

    // What the tooltip widget receives is read back as exactly the plain text.
    const QString rich = kvSessionUserDelegate::toolTipText(project);
    // Qt decides by this same function whether a tooltip is rich text. If it took the prepared
    // text for plain, the user would see the escapes themselves; so the text must be recognised as
    // rich and, once parsed, give the original.
    QVERIFY(Qt::mightBeRichText(rich));
    QCOMPARE(plainOfRich(rich), project);
    QCOMPARE(plainOfRich(kvSessionUserDelegate::toolTipText("line one\nline two")), QString("line one\nline two"));

    // And through the list's own tooltip route.
    QTreeWidget* list = m_panel->m_userList;
    // visualItemRect() covers the row across its columns. Cutting it with a strip as wide as
    // column 1 leaves the model cell; the height of 100000 just means that the strip does not
    // limit the row vertically.
    const QRect cell = list->visualItemRect(row).intersected(
        QRect(list->header()->sectionViewportPosition(1), 0, list->header()->sectionSize(1), 100000));
    QVERIFY(!cell.isEmpty());
    const QPoint local = cell.center();
    // Item views receive help events on their viewport, so both the local position and the target
    // of the event are the viewport and not the list around it.
    QHelpEvent event(QEvent::ToolTip, local, list->viewport()->mapToGlobal(local));
    QApplication::sendEvent(list->viewport(), &event);
    // The tip may need a turn of the event loop to appear, so its presence is polled before the
    // label is taken and read.
    QTRY_VERIFY(visibleToolTip());
    auto* tip = qobject_cast<QLabel*>(visibleToolTip());
    QVERIFY(tip);
    QCOMPARE(plainOfRich(tip->text()), project);
    // The tip is a top-level window of its own and is not closed with the panel. It is taken away
    // here so that a later search for a visible tip does not find this one.
    QToolTip::hideText();
    m_panel->hide();
}

void tst_Panel::rememberedSizeHintsMatchTheStyle()
{
    session()->setSession({makeUser(1, "Me", 7, "a"), makeUser(2, "A much longer participant name", 8, ""),
                           makeUser(3, "x", 7, "scene", "Room with a long name")},
                          "h:1/x");
    QTreeWidget* list = m_panel->m_userList;
    auto* delegate = qobject_cast<kvSessionUserDelegate*>(list->itemDelegate());
    QVERIFY(delegate);
    // The standard delegate remembers nothing and serves as the reference for each size.
    QStyledItemDelegate plain;

    auto compareAll = [&] {
        for (int row = 0; row < list->topLevelItemCount(); ++row) {
            for (int column = 0; column < 3; ++column) {
                const QModelIndex index = list->model()->index(row, column);
                QStyleOptionViewItem option;
                option.initFrom(list);
                // initFrom() sets the font metrics but not the font of an item view option, so the
                // font is set by hand. Both delegates are asked with the same option; otherwise
                // their answers could not be compared.
                option.font = list->font();
                option.decorationSize = list->iconSize().isValid() ? list->iconSize() : QSize(16, 16);
                option.widget = list;
                // Asked twice: the second answer comes from the memo.
                const QSize first = delegate->sizeHint(option, index);
                // Equality with the first answer shows that remembering does not alter a size; the
                // comparison after it shows that the size was right to begin with.
                QCOMPARE(delegate->sizeHint(option, index), first);
                QCOMPARE(first, plain.sizeHint(option, index));
            }
        }
    };
    compareAll();
    const int narrow = list->columnWidth(0);

    // A larger font must not be answered from sizes remembered for the smaller one.
    QFont font = list->font();
    font.setPointSize(font.pointSize() * 3);
    list->setFont(font);
    compareAll();
    // The columns are fitted to their contents during a refresh, so the wider column can be
    // expected only after this status change.
    session()->emitStatus();
    QVERIFY(list->columnWidth(0) > narrow);
}

void tst_Panel::everyColumnShowsAtTheDefaultSize()
{
    session()->setSession({makeUser(1, "Me", 7, "assembly.gltf", "Office"),
                           makeUser(2, "Alexandra", 7, "assembly.gltf", "Lab 2"),
                           makeUser(3, "Bob", 8, "a scene with a long name.gltf", "Meeting room")},
                          "h:1/x");
    m_panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_panel));
    QTreeWidget* list = m_panel->m_userList;
    QHeaderView* header = list->header();
    // The viewport's width is read after the window is exposed, since before that the layout has
    // not yet given the list its real size.
    const int viewport = list->viewport()->width();
    // Names and rooms whole, and the last column inside the list.
    for (const int column : {0, 2}) {
        // QTreeView narrows the access of sizeHintForColumn() to protected, while it is public in
        // QAbstractItemView. The cast to the base is what makes the call possible from here.
        QVERIFY2(header->sectionSize(column) >= static_cast<const QAbstractItemView*>(list)->sizeHintForColumn(column),
                 qPrintable(QString::number(column)));
        QVERIFY2(header->sectionViewportPosition(column) + header->sectionSize(column) <= viewport,
                 qPrintable(QStringLiteral("column %1 ends at %2 of %3")
                                .arg(column)
                                .arg(header->sectionViewportPosition(column) + header->sectionSize(column))
                                .arg(viewport)));
    }
    // The model takes what is left, and something is left for it.
    QVERIFY(header->sectionSize(1) >= header->minimumSectionSize());
    // The sum is compared exactly: a larger one would bring a horizontal scroll bar, a smaller one
    // would leave a gap to the right of the last column.
    QCOMPARE(header->sectionSize(0) + header->sectionSize(1) + header->sectionSize(2), viewport);

    // Where list and forms both fit beside each other, they stand so.
    QCOMPARE(m_panel->splitter->orientation(), Qt::Vertical);
    // The panel starts with the list above the forms. A width of 1400 puts them beside each other,
    // and 500 must stack them again, so the change is tested in both directions. The orientation
    // follows a resize through the event loop, hence the polling.
    m_panel->resize(1400, m_panel->height());
    QTRY_COMPARE(m_panel->splitter->orientation(), Qt::Horizontal);
    QVERIFY(m_panel->layoutWidget->width() >= m_panel->layoutWidget->minimumSizeHint().width());
    QVERIFY(header->sectionViewportPosition(2) + header->sectionSize(2) <= list->viewport()->width());
    m_panel->resize(500, m_panel->height());
    QTRY_COMPARE(m_panel->splitter->orientation(), Qt::Vertical);
    m_panel->hide();
}

void tst_Panel::currentRowKeptAcrossRefresh()
{
    session()->setSession({makeUser(1, "Me"), makeUser(2, "Bea"), makeUser(3, "Cy")}, "h:1/x");
    QTreeWidget* list = m_panel->m_userList;
    list->setCurrentItem(rowOf(list, 3));
    // The connection is made after the choice of Cy, so the list records only what the refresh
    // announces and not the choice made by the test.
    QList<QTreeWidgetItem*> announced;
    connect(list, &QTreeWidget::currentItemChanged, this,
            [&announced](QTreeWidgetItem* current, QTreeWidgetItem*) { announced << current; });

    // Cy moves in the sort order: renamed, and a participant added before.
    session()->users = {makeUser(1, "Me"), makeUser(4, "Al"), makeUser(3, "Aaron"), makeUser(2, "Bea")};
    session()->emitStatus();

    QTreeWidgetItem* current = list->currentItem();
    QVERIFY(current);
    // The participant is followed by id. Id 3 has another name and another place in the order
    // after the refresh, so keeping the row number or the text would have chosen somebody else.
    QCOMPARE(kvSessionUserItem::userOf(current)->getUserId(), 3u);
    QCOMPARE(current->text(0), QStringLiteral("Aaron"));
    QVERIFY(current->isSelected());
    QCOMPARE(list->selectedItems().size(), 1);
    // The restored choice is announced like a user's.
    QVERIFY(!announced.isEmpty());
    QCOMPARE(announced.last(), current);
}

void tst_Panel::refreshedRowsMatchFreshRows_data()
{
    // The columns are the participants before and after the refresh, the id of the own participant
    // afterwards, whether spectator mode is on, and the id chosen before the refresh. Ids start at
    // 1, so a chosen id of 0 means that nothing is chosen.
    QTest::addColumn<QList<User>>("before");
    QTest::addColumn<QList<User>>("after");
    QTest::addColumn<quint32>("localAfter");
    QTest::addColumn<bool>("spectating");
    QTest::addColumn<quint32>("chosen");

    const QList<User> three = {makeUser(1, "Me", 7, "scene", "Lab"), makeUser(2, "Bea", 7, "scene", "Lab"),
                               makeUser(3, "Cy", 8, "other", "Hall")};
    // Changes one record in a copy of the three, so the rows of the table do not affect one
    // another. The number is the position and not the id: position 2 is Cy, who has id 3.
    auto changed = [&three](int index, const std::function<void(User&)>& change) {
        QList<User> users = three;
        change(users[index]);
        return users;
    };
    QImage big(32, 32, QImage::Format_ARGB32);
    big.fill(Qt::white);

    QTest::newRow("nothing changes") << three << three << 1u << false << 2u;
    QTest::newRow("renamed: moves in the order")
        << three << changed(2, [](User& u) { u.setUserName("Aaron"); }) << 1u << false << 3u;
    QTest::newRow("arrival and departure")
        << three << QList<User>{three[0], three[2], makeUser(4, "Al", 7, "scene", "Annex")} << 1u << false << 2u;
    QTest::newRow("colour") << three << changed(1, [](User& u) { u.setUserColor(Qt::blue); }) << 1u << false << 0u;
    QTest::newRow("device image dropped")
        << three << changed(1, [](User& u) { u.setDeviceImage(QImage()); }) << 1u << false << 0u;
    QTest::newRow("device image larger") << three << changed(1, [&big](User& u) { u.setDeviceImage(big); }) << 1u
                                         << false << 0u;
    QTest::newRow("device image given") << changed(1, [](User& u) { u.setDeviceImage(QImage()); }) << three << 1u
                                        << false << 0u;
    // Checksums 7, 7, 8 become 7, 8, 8. The majority moves from 7 to 8, so the mark has to leave
    // Cy's row and appear on the own one, though neither of these two records has changed.
    QTest::newRow("majority moves: marks swap")
        << three << changed(1, [](User& u) { u.setProjectCRC(8); }) << 1u << false << 0u;
    // The records stay the same and only the local user changes. Two rows must change even so:
    // "(self)" leaves row 1 and goes to row 2.
    QTest::newRow("another local participant") << three << three << 2u << false << 0u;
    QTest::newRow("project emptied") << three << changed(2, [](User& u) { u.setProjectName(QString()); }) << 1u << false
                                     << 0u;
    QTest::newRow("longer room") << three
                                 << changed(1, [](User& u) { u.setRoom("A room with a far longer name than before"); })
                                 << 1u << false << 0u;
    QTest::newRow("longer name") << three
                                 << changed(1, [](User& u) { u.setUserName("Beatrice with a much longer name"); }) << 1u
                                 << false << 0u;
    QTest::newRow("spectating") << three << three << 1u << true << 2u;
    QTest::newRow("other order") << three << QList<User>{three[2], three[0], three[1]} << 1u << false << 3u;
    // A doubled id must still give one row per entry, four in all, so matching earlier rows by id
    // must not fold the two into one.
    QTest::newRow("one id twice") << three << QList<User>{three[0], three[1], three[1], three[2]} << 1u << false << 0u;
    QTest::newRow("everyone replaced") << three
                                       << QList<User>{makeUser(4, "Dee"), makeUser(5, "Eve"), makeUser(6, "Fay")} << 4u
                                       << false << 2u;
    // Position 5 gets a name that moves it in the order, position 17 gets another room, and
    // position 30 goes from checksum 7 to 99 and so becomes marked. The chosen id 18 is position
    // 17, so the current row is itself one of the changed ones.
    QList<User> few = crowd(40, "Guest");
    few[5].setUserName("Aardvark");
    few[17].setRoom("Cellar");
    few[30].setProjectCRC(99);
    QTest::newRow("a few of many changed") << crowd(40, "Guest") << few << 1u << false << 18u;
    // Only the names differ here, while the ids 1 to 40 remain, so the choice of id 18 must
    // survive although no name does.
    QTest::newRow("all of many renamed") << crowd(40, "Guest") << crowd(40, "Visitor") << 1u << false << 18u;
    QTest::newRow("many arrive") << crowd(3, "Guest") << crowd(40, "Guest") << 1u << false << 2u;
    QTest::newRow("many leave") << crowd(40, "Guest") << crowd(3, "Guest") << 1u << false << 2u;
}

void tst_Panel::refreshedRowsMatchFreshRows()
{
    QFETCH(QList<User>, before);
    QFETCH(QList<User>, after);
    QFETCH(quint32, localAfter);
    QFETCH(bool, spectating);
    QFETCH(quint32, chosen);

    // A refresh over earlier rows must show what rows built from nothing show.
    QTreeWidget* list = m_panel->m_userList;
    session()->setSession(before, "h:1/x");
    if (chosen != 0)
        list->setCurrentItem(rowOf(list, chosen));
    // The service's fields are changed directly, which announces nothing. The panel sees the
    // participants, the local user and the spectator mark together, at the single status change
    // below.
    session()->users = after;
    for (const User& user : after)
        if (user.getUserId() == localAfter)
            session()->localUser = user;
    {
        // Sets the mark without a signal, so the refresh finds it as a given state and nothing
        // reacts to the change itself. The braces end the blocking before the status change, which
        // has to run with working signals.
        const QSignalBlocker blocker(m_panel->m_spectatorAction);
        m_panel->m_spectatorAction->setChecked(spectating);
    }
    session()->emitStatus();
    // The shown rows are written down as text before a second panel exists, so nothing that
    // happens later can alter them.
    const QStringList refreshed = shownRows(list);

    // Built while connected, so from no rows at all.
    kvSessionModuleGUIW fresh(nullptr);
    if (spectating) {
        // Emptied and built again, this time in spectator mode.
        session()->connected = false;
        // update() is a protected slot, so it is called by name. The connection flag is changed
        // without announcing it, so that just the new panel is refreshed, and the one whose rows
        // were recorded keeps its rows and its choice.
        QVERIFY(QMetaObject::invokeMethod(&fresh, "update"));
        QCOMPARE(fresh.m_userList->topLevelItemCount(), 0);
        {
            const QSignalBlocker blocker(fresh.m_spectatorAction);
            fresh.m_spectatorAction->setChecked(true);
        }
        session()->connected = true;
        QVERIFY(QMetaObject::invokeMethod(&fresh, "update"));
    }
    QCOMPARE(refreshed, shownRows(fresh.m_userList));

    // Each row holds the service's record of its participant.
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const kvdSessionUser* user = kvSessionUserItem::userOf(list->topLevelItem(i));
        QVERIFY(user);
        // The row's record must equal one of the current records as a whole. A row that was kept
        // from before and not brought up to date would still hold the former one.
        QVERIFY(std::find(after.cbegin(), after.cend(), *user) != after.cend());
    }
    // The choice survives exactly when its participant does.
    const bool stays = chosen != 0 && rowOf(fresh.m_userList, chosen) && !(spectating && chosen == localAfter);
    // Id 0 stands for no current row on both sides. In "everyone replaced", the chosen id 2 is
    // gone and 0 is expected; in "many leave", id 2 is among the three who stay and must still be
    // current.
    QCOMPARE(list->currentItem() ? kvSessionUserItem::userOf(list->currentItem())->getUserId() : 0u,
             stays ? chosen : 0u);
    QCOMPARE(list->selectedItems().size(), stays ? 1 : 0);
}

void tst_Panel::currentRowLostWhenParticipantLeft()
{
    session()->setSession({makeUser(1, "Me"), makeUser(2, "Bea"), makeUser(3, "Cy")}, "h:1/x");
    QTreeWidget* list = m_panel->m_userList;
    list->setCurrentItem(rowOf(list, 2));

    session()->users = {makeUser(1, "Me"), makeUser(3, "Cy")};
    session()->emitStatus();
    QCOMPARE(list->topLevelItemCount(), 2);
    // When the chosen participant leaves, the choice must not pass to a neighbouring row. Being
    // current is what makes a participant the one to spectate, so a silent move would switch the
    // view to somebody the user did not choose.
    QVERIFY(!list->currentItem());
    QVERIFY(list->selectedItems().isEmpty());

    // Nothing chosen before: nothing chosen after.
    session()->emitStatus();
    QVERIFY(!list->currentItem());
}

void tst_Panel::ownRowDisabledWhileSpectating()
{
    session()->setSession({makeUser(1, "Me"), makeUser(2, "Bea")}, "h:1/x");
    QTreeWidget* list = m_panel->m_userList;
    QVERIFY(rowOf(list, 1)->flags() & Qt::ItemIsEnabled);

    {
        const QSignalBlocker blocker(m_panel->m_spectatorAction);
        m_panel->m_spectatorAction->setChecked(true);
    }
    session()->emitStatus();
    QVERIFY(m_panel->m_spectatorAction->isChecked());
    // Only the own row loses its enabled flag, since one cannot follow one's own view; the other
    // participant's row stays selectable.
    QVERIFY(!(rowOf(list, 1)->flags() & Qt::ItemIsEnabled));
    QVERIFY(rowOf(list, 2)->flags() & Qt::ItemIsEnabled);
    // A click on the own row chooses nothing.
    m_panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_panel));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(rowOf(list, 1)).center());
    QVERIFY(!rowOf(list, 1)->isSelected());
    m_panel->hide();

    {
        const QSignalBlocker blocker(m_panel->m_spectatorAction);
        m_panel->m_spectatorAction->setChecked(false);
    }
    session()->emitStatus();
    // Disabling is undone by the refresh after spectator mode ends, so a row that is reused must
    // have its flags set in both directions.
    QVERIFY(rowOf(list, 1)->flags() & Qt::ItemIsEnabled);
}

void tst_Panel::recordCopiesLiveExactlyAsLongAsTheirRows()
{
    // The image data is shared by every copy of the record, so it is detached
    // again only when every copy that the rows made has been released.
    QImage device(4, 4, QImage::Format_ARGB32);
    device.fill(Qt::white);
    User user = makeUser(7, "Tracked");
    user.setDeviceImage(device);
    session()->setSession({makeUser(1, "Me"), user}, "h:1/x");
    // The test's own copy of the record is released here. From now on only the service and the
    // rows hold copies, and device must still be shared with them.
    user = User();
    QVERIFY(!device.isDetached());

    // Many refreshes with unchanged participants: a single record left behind by any of them would
    // keep the image data shared and make the last check of this test fail.
    for (int i = 0; i < 2000; ++i)
        session()->emitStatus();

    // Each row points at a record that is alive and its own.
    QTreeWidget* list = m_panel->m_userList;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        auto* row = static_cast<kvSessionUserItem*>(list->topLevelItem(i));
        // The type is checked first because the cast above it is unchecked and holds only for rows
        // of this class.
        QCOMPARE(row->type(), int(kvSessionUserItem::Type));
        QCOMPARE(kvSessionUserItem::userOf(row), &row->user());
    }
    QTreeWidgetItem* tracked = rowOf(list, 7);
    QVERIFY(tracked);
    QCOMPARE(kvSessionUserItem::userOf(tracked)->getUserName(), QStringLiteral("Tracked"));

    // A cloned row owns a copy of its own.
    std::unique_ptr<QTreeWidgetItem> clone(tracked->clone());
    QVERIFY(kvSessionUserItem::userOf(clone.get()) != kvSessionUserItem::userOf(tracked));
    QCOMPARE(*kvSessionUserItem::userOf(clone.get()), *kvSessionUserItem::userOf(tracked));
    // The clone holds a copy of the record and with it a share of the image, so it has to go
    // before the image is expected to be detached.
    clone.reset();

    // Clears the service's list and, through the refresh, the rows. These were the last holders of
    // copies, so device is the only one left with its data.
    session()->clearSession();
    QCOMPARE(list->topLevelItemCount(), 0);
    QVERIFY(device.isDetached());
}

void tst_Panel::addressRuleOnTyping()
{
    QLineEdit* link = m_panel->m_sessionLink;
    link->clear();
    // Clearing the field updates the buttons, but the quick action is brought in line only at a
    // status change. This one gives both the same starting state.
    session()->emitStatus();
    QVERIFY(!m_panel->m_joinSession->isEnabled());
    QVERIFY(!m_panel->m_joinAction->isEnabled());

    m_panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_panel));
    link->setFocus();
    // A single character is enough: the rule looks at whether the address is empty and not at
    // whether it could be joined.
    QTest::keyClicks(link, "h");
    QVERIFY(m_panel->m_joinSession->isEnabled());
    QVERIFY(m_panel->m_invite->isEnabled());
    QVERIFY(m_panel->m_invitationType->isEnabled());
    QVERIFY(m_panel->m_invitationLabel->isEnabled());
    QVERIFY(!m_panel->m_leaveSession->isEnabled());
    QVERIFY(!m_panel->m_endSessionForAll->isEnabled());
    // The quick action follows at the next status change only.
    QVERIFY(!m_panel->m_joinAction->isEnabled());
    session()->emitStatus();
    QVERIFY(m_panel->m_joinAction->isEnabled());

    QTest::keyClick(link, Qt::Key_Backspace);
    QVERIFY(link->text().isEmpty());
    QVERIFY(!m_panel->m_joinSession->isEnabled());
    QVERIFY(!m_panel->m_invite->isEnabled());
    QVERIFY(!m_panel->m_invitationType->isEnabled());
    QVERIFY(!m_panel->m_invitationLabel->isEnabled());
    m_panel->hide();
}

void tst_Panel::addressRuleWhileConnected()
{
    session()->setSession({makeUser(1, "Me")}, "h:1/x");
    QVERIFY(!m_panel->m_joinSession->isEnabled());
    // The service may drop the connection before announcing it: the rule asks anew.
    session()->connected = false;
    session()->clearCalls();
    // The field is read-only while the panel believes it is connected. That holds back a user's
    // typing but not setText(), so the rule for a changed address can still be started from here.
    m_panel->m_sessionLink->setText("h:1/y");
    // Shows that the handler asked the service during this change. An answer kept from the last
    // refresh would still say connected and would leave Join disabled.
    QVERIFY(session()->count("isConnected") >= 1);
    QVERIFY(m_panel->m_joinSession->isEnabled());
    QVERIFY(!m_panel->m_leaveSession->isEnabled());

    session()->connected = true;
    m_panel->m_sessionLink->setText("h:1/z");
    QVERIFY(!m_panel->m_joinSession->isEnabled());
    QVERIFY(m_panel->m_leaveSession->isEnabled());
    QVERIFY(m_panel->m_endSessionForAll->isEnabled());
    QVERIFY(session()->actionNames().isEmpty());
}

void tst_Panel::clearButtonEmptiesAddress()
{
    m_panel->m_sessionLink->setText("h:1/x");
    // The click reaches the field's own clear(), and the resulting text change switches Join off
    // in the same call, without a status change.
    m_panel->m_clearSession->click();
    QVERIFY(m_panel->m_sessionLink->text().isEmpty());
    QVERIFY(!m_panel->m_joinSession->isEnabled());
}

// ---------------------------------------------------------------- actions

void tst_Panel::fileMenu()
{
    QMenuBar* bar = m_panel->menuBar();
    // A menu bar of the window itself is demanded, since on some platforms Qt would otherwise move
    // the menu out of the panel.
    QVERIFY(!bar->isNativeMenuBar());
    QCOMPARE(bar->actions().size(), 1);
    QMenu* menu = bar->actions().first()->menu();
    QVERIFY(menu);
    QCOMPARE(menu->title(), QStringLiteral("&File"));
    QCOMPARE(menu->parent(), static_cast<QObject*>(m_panel));
    QVERIFY(menu->isTearOffEnabled());

    const QList<QAction*> entries = menu->actions();
    // The list is compared as a whole, so an additional entry, a separator or another order fails
    // too.
    QCOMPARE(
        entries,
        QList<QAction*>({m_panel->m_newAction, m_panel->m_loadAction, m_panel->m_saveAction, m_panel->m_saveAsAction}));
    QStringList texts;
    for (QAction* action : entries) {
        texts << action->text();
        QCOMPARE(action->parent(), static_cast<QObject*>(m_panel));
        QVERIFY(!action->isCheckable());
        QVERIFY(action->isEnabled());
    }
    QCOMPARE(texts, QStringList({"New", "Load Session...", "Save Session...", "Save Session As..."}));
    QVERIFY(!m_panel->m_newAction->icon().isNull());
    QVERIFY(!m_panel->m_loadAction->icon().isNull());
    QVERIFY(!m_panel->m_saveAction->icon().isNull());
    QVERIFY(m_panel->m_saveAsAction->icon().isNull());
    QVERIFY(sameIcon(m_panel->m_newAction->icon(), "FileNew"));
    QVERIFY(sameIcon(m_panel->m_loadAction->icon(), "FileOpen"));
    QVERIFY(sameIcon(m_panel->m_saveAction->icon(), "Save"));

    m_panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_panel));
    menu->showTearOffMenu();
    QVERIFY(menu->isTearOffMenuVisible());
    // The torn-off menu is a window of its own, so it is hidden by its own call and would not be
    // covered by hiding the panel.
    menu->hideTearOffMenu();
    QVERIFY(!menu->isTearOffMenuVisible());
    m_panel->hide();
}

void tst_Panel::quickActionBar()
{
    // The search goes by type and name, because the form's own tool bar lies in the same bottom
    // area and stays empty.
    auto* bar = m_panel->findChild<QKVToolBar*>(QStringLiteral("QuickActionBar"));
    QVERIFY(bar);
    QCOMPARE(bar->parent(), static_cast<QObject*>(m_panel));
    QCOMPARE(bar->windowTitle(), QStringLiteral("QuickActions"));
    QCOMPARE(bar->allowedAreas(), Qt::BottomToolBarArea);
    QVERIFY(!bar->isMovable());
    QVERIFY(!bar->isFloatable());
    // With this policy, Qt builds the bar's context menu from the bar's own actions, so the three
    // quick actions are offered there as well.
    QCOMPARE(bar->contextMenuPolicy(), Qt::ActionsContextMenu);
    QCOMPARE(m_panel->toolBarArea(bar), Qt::BottomToolBarArea);
    QCOMPARE(bar->actions(),
             QList<QAction*>({m_panel->m_joinAction, m_panel->m_spectatorAction, m_panel->m_pointerAction}));

    struct Expect
    {
        QAction* action;
        const char* text;
        const char* toolTip;
        const char* icon;
    } expected[] = {
        {m_panel->m_joinAction, "Join", "Join/Leave session.", "Rendering"},
        {m_panel->m_spectatorAction, "Spectator", "Show current view of selected user", "ToolsFollowMe"},
        {m_panel->m_pointerAction, "Pointer", "Show pointer", "ToolsLazerPointer"},
    };
    for (const Expect& e : expected) {
        QCOMPARE(e.action->text(), QString(e.text));
        QCOMPARE(e.action->toolTip(), QString(e.toolTip));
        QVERIFY(e.action->isCheckable());
        QVERIFY(!e.action->icon().isNull());
        QVERIFY2(sameIcon(e.action->icon(), e.icon), e.icon);
        QCOMPARE(e.action->parent(), static_cast<QObject*>(m_panel));
    }
}

void tst_Panel::quickActionStates_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("address");
    QTest::newRow("not connected, no address") << false << "";
    QTest::newRow("not connected, address") << false << "h:1/x";
    QTest::newRow("connected") << true << "h:1/x";
}

void tst_Panel::quickActionStates()
{
    QFETCH(bool, connected);
    QFETCH(QString, address);

    // Spectator and Pointer checked beforehand, as the service's reports would leave them.
    session()->setSession({makeUser(1, "Me")}, "h:1/before");
    for (QAction* action : {m_panel->m_spectatorAction, m_panel->m_pointerAction}) {
        const QSignalBlocker blocker(action);
        action->setChecked(true);
    }
    // The spies are attached after the marks have been prepared, so anything they record comes
    // from the refresh under test.
    QSignalSpy joinSpy(m_panel->m_joinAction, &QAction::toggled);
    QSignalSpy spectatorSpy(m_panel->m_spectatorAction, &QAction::toggled);
    QSignalSpy pointerSpy(m_panel->m_pointerAction, &QAction::toggled);
    session()->clearCalls();

    if (connected) {
        session()->setSession({makeUser(1, "Me")}, address);
    } else {
        session()->clearSession();
        // The wanted address replaces that of the session set up above; for the first row this
        // empties the field. The status change after it is needed because the quick actions follow
        // the service's announcements and not the text in the field.
        m_panel->m_sessionLink->setText(address);
        session()->emitStatus();
    }

    // The join action stays enabled while connected, because unchecking it is the way to leave. It
    // therefore depends on the address alone, unlike the Join button.
    QCOMPARE(m_panel->m_joinAction->isEnabled(), !address.isEmpty());
    QCOMPARE(m_panel->m_joinAction->isChecked(), connected);
    QCOMPARE(m_panel->m_spectatorAction->isEnabled(), connected);
    QCOMPARE(m_panel->m_pointerAction->isEnabled(), connected);
    // While connected the marks stay as the service left them; otherwise they go.
    QCOMPARE(m_panel->m_spectatorAction->isChecked(), connected);
    QCOMPARE(m_panel->m_pointerAction->isChecked(), connected);
    // None of it reaches a handler or the service.
    QCOMPARE(joinSpy.count(), 0);
    QCOMPARE(spectatorSpy.count(), 0);
    QCOMPARE(pointerSpy.count(), 0);
    QVERIFY2(session()->actionNames().isEmpty(), qPrintable(session()->actionNames().join(',')));
}

void tst_Panel::joinToggleUncheckedAgainWhenJoinDidNotConnect()
{
    // The join action is enabled only by a refresh that finds an address, and trigger() does
    // nothing on a disabled action, so both steps are needed before it.
    m_panel->m_sessionLink->setText("h:1/x");
    session()->emitStatus();
    QVERIFY(m_panel->m_joinAction->isEnabled());
    QSignalSpy toggled(m_panel->m_joinAction, &QAction::toggled);
    session()->clearCalls();

    m_panel->m_joinAction->trigger();

    // The check joined; the join did not connect, so the mark went again.
    QCOMPARE(session()->count("join"), 1);
    QVERIFY(!m_panel->m_joinAction->isChecked());
    // Only the check by the user was announced, not the uncheck.
    QCOMPARE(toggled.count(), 1);
    QCOMPARE(toggled.first().first().toBool(), true);
    QVERIFY(session()->count("isConnected") >= 1);
    // The question about the connection must come after the join and not before it, since its
    // answer decides whether the mark stays.
    QCOMPARE(session()->calls.last().name, QStringLiteral("isConnected"));
    QCOMPARE(session()->count("leave"), 0);
}

void tst_Panel::joinToggleStaysCheckedWhenJoinConnected()
{
    m_panel->m_sessionLink->setText("h:1/x");
    session()->emitStatus();
    kvScriptedSessionService* service = session();
    // Plays a join that connects at once. The fields are filled before the status is announced,
    // because the panel reads them during that announcement, which runs while the action's own
    // handler has not returned yet.
    service->onJoin = [service](const QString&, const QString&) {
        service->connected = true;
        service->users = {kvScriptedSessionService::makeUser(1, "Me")};
        service->localUser = service->users.first();
        service->sessionUrl = "h:1/x";
        service->emitStatus();
    };
    session()->clearCalls();

    m_panel->m_joinAction->trigger();

    QCOMPARE(session()->count("join"), 1);
    // The refresh within the join and the check after it both find a connection, so neither takes
    // the mark away, and no leave is sent by undoing it.
    QVERIFY(m_panel->m_joinAction->isChecked());
    QCOMPARE(session()->count("leave"), 0);
}

void tst_Panel::joinToggleLeavesOnUncheck()
{
    session()->setSession({makeUser(1, "Me")}, "h:1/x");
    QVERIFY(m_panel->m_joinAction->isChecked());
    {
        const QSignalBlocker blocker(m_panel->m_spectatorAction);
        m_panel->m_spectatorAction->setChecked(true);
    }
    // The spectator mark goes before the service is asked to leave.
    QStringList order;
    connect(m_panel->m_spectatorAction, &QAction::toggled, this,
            [&](bool on) { order << QString("spectator %1 after %2 calls").arg(on).arg(session()->count("leave")); });
    session()->clearCalls();

    // The action is checked at this point, so triggering it unchecks it, and unchecking while
    // connected means leaving.
    m_panel->m_joinAction->trigger();

    QVERIFY(!m_panel->m_joinAction->isChecked());
    QVERIFY(!m_panel->m_spectatorAction->isChecked());
    // The text records how many leave calls there were at the moment the spectator mark went:
    // none. Had the panel left first, the entry would read "after 1 calls".
    QCOMPARE(order, QStringList({"spectator 0 after 0 calls"}));
    QCOMPARE(session()->actionNames(), QStringList({"leave"}));
    // Taking the mark away by code sends toggled but not triggered, and spectatorMode is connected
    // to triggered. So the service hears of leaving only, and of no change in spectating.
    QCOMPARE(session()->count("spectate"), 0);
}

void tst_Panel::joinToggleUncheckWhileNotConnectedDoesNothing()
{
    m_panel->m_sessionLink->setText("h:1/x");
    session()->emitStatus();
    {
        // Brings about a state that normal use does not leave standing: the mark is set although
        // there is no connection. Blocking the signals keeps this from starting a join.
        const QSignalBlocker blocker(m_panel->m_joinAction);
        m_panel->m_joinAction->setChecked(true);
    }
    session()->clearCalls();
    m_panel->m_joinAction->trigger();
    QVERIFY(!m_panel->m_joinAction->isChecked());
    QVERIFY(session()->actionNames().isEmpty());
    // The handler asks once, learns that there is no connection and stops, so no leave is sent to
    // a service that has no session.
    QCOMPARE(session()->count("isConnected"), 1);
}

// ---------------------------------------------------------------- dialogs

void tst_Panel::secureLinkServerPart_data()
{
    // The server part is what stands before the first slash. "host:4711/abc/def" gives
    // "host:4711", an address without a slash is taken whole, and "/abc" gives an empty server,
    // which the dialog must accept like any other.
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("server");
    QTest::newRow("host, port and id") << "host:4711/abc"
                                       << "host:4711";
    QTest::newRow("several slashes") << "host:4711/abc/def"
                                     << "host:4711";
    QTest::newRow("no slash") << "host:4711"
                              << "host:4711";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("leading slash") << "/abc"
                                   << "";
}

void tst_Panel::secureLinkServerPart()
{
    QFETCH(QString, address);
    QFETCH(QString, server);

    m_panel->m_sessionLink->setText(address);
    session()->secureLink = "made:1/secure";
    session()->clearCalls();

    QString seenServer, seenPassword, seenTitle;
    int echo = -1;
    kvModalAnswerer answerer;
    // The answer has to be queued before the click, because the click opens a modal dialog and
    // returns only when that dialog has been closed. The function given here runs meanwhile,
    // inside the dialog's event loop.
    answerer.enqueue([&](QWidget* widget) {
        auto* dialog = qobject_cast<kvSessionDialogW*>(widget);
        if (!dialog) {
            qWarning("not the secure link dialog: %s", widget->metaObject()->className());
            // A dialog of another class is closed as well, so that the click returns and the
            // comparisons below fail with a message, where the test would otherwise wait for good.
            static_cast<QDialog*>(widget)->reject();
            return;
        }
        seenTitle = dialog->windowTitle();
        seenServer = dialog->m_server->text();
        seenPassword = dialog->m_passwd->text();
        echo = dialog->m_passwd->echoMode();
        // The blank inside the password must reach the service unchanged, as the comparison of the
        // arguments below shows.
        dialog->m_passwd->setText("pa ss");
        dialog->buttonBox->button(QDialogButtonBox::Ok)->click();
    });
    m_panel->m_secureSession->click();

    // Nothing pending means that a dialog did appear and was answered. Without this check, a click
    // that opens nothing would fail later with a less telling message.
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(seenTitle, QStringLiteral("Create secure session ID"));
    QCOMPARE(seenServer, server);
    QCOMPARE(seenPassword, QString());
    QCOMPARE(echo, int(QLineEdit::Password));
    QCOMPARE(session()->count("createSecureLink"), 1);
    QCOMPARE(session()->lastCall("createSecureLink").args, QVariantList({server, QString("pa ss")}));
    QCOMPARE(m_panel->m_sessionLink->text(), QStringLiteral("made:1/secure"));
    // The new address runs the usual address handling.
    QVERIFY(m_panel->m_joinSession->isEnabled());
}

void tst_Panel::secureLinkCancelChangesNothing()
{
    m_panel->m_sessionLink->setText("host:4711/abc");
    session()->secureLink = "made:1/secure";
    session()->clearCalls();
    kvModalAnswerer answerer;
    // Cancelling is tried twice, by rejecting the dialog and by the Escape key. In both cases the
    // old address stays and the service is not asked for a link.
    answerer.enqueue(kvModalAnswerer::rejectDialog());
    m_panel->m_secureSession->click();
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(m_panel->m_sessionLink->text(), QStringLiteral("host:4711/abc"));
    QCOMPARE(session()->count("createSecureLink"), 0);
    QVERIFY(session()->actionNames().isEmpty());

    answerer.enqueue(kvModalAnswerer::pressEscape());
    m_panel->m_secureSession->click();
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(m_panel->m_sessionLink->text(), QStringLiteral("host:4711/abc"));
    QCOMPARE(session()->count("createSecureLink"), 0);
}

void tst_Panel::secureLinkEmptyResultEmptiesAddress()
{
    m_panel->m_sessionLink->setText("host:4711/abc");
    // The service returns an empty link here. After an accepted dialog the result is taken over
    // even so, in contrast to cancelling, which keeps the old address.
    session()->secureLink.clear();
    kvModalAnswerer answerer;
    answerer.enqueue(kvModalAnswerer::acceptDialog());
    m_panel->m_secureSession->click();
    QCOMPARE(answerer.pending(), 0);
    // An empty password is passed on and does not stop the request.
    QCOMPARE(session()->lastCall("createSecureLink").args, QVariantList({QString("host:4711"), QString()}));
    QVERIFY(m_panel->m_sessionLink->text().isEmpty());
    QVERIFY(!m_panel->m_joinSession->isEnabled());
}

void tst_Panel::sessionDialogForm()
{
    kvSessionDialogW dialog(nullptr);
    QCOMPARE(dialog.objectName(), QStringLiteral("kvSessionDialog"));
    QCOMPARE(dialog.size(), QSize(447, 135));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Dialog"));
    QVERIFY(dialog.isModal());
    QVERIFY(dialog.qt_metacast("kvSessionDialogW"));
    QVERIFY(dialog.qt_metacast("Ui::kvSessionDialog"));
    QCOMPARE(dialog.metaObject()->superClass(), &QDialog::staticMetaObject);
    // Equal count and offset mean that the dialog adds no signals, slots or properties of its own
    // to QDialog.
    QCOMPARE(dialog.metaObject()->methodCount(), dialog.metaObject()->methodOffset());
    QCOMPARE(dialog.metaObject()->propertyCount(), dialog.metaObject()->propertyOffset());
    QCOMPARE(dialog.label->text(), QStringLiteral("Server"));
    QCOMPARE(dialog.label_3->text(), QStringLiteral("Password"));
    QCOMPARE(dialog.m_server->echoMode(), QLineEdit::Normal);
    QCOMPARE(dialog.m_passwd->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog.buttonBox->orientation(), Qt::Horizontal);
    QCOMPARE(dialog.buttonBox->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    int r, c, rs, cs;
    dialog.gridLayout->getItemPosition(dialog.gridLayout->indexOf(dialog.m_server), &r, &c, &rs, &cs);
    // The point holds column and row in that order, so (1, 0) means the second column of the first
    // row.
    QCOMPARE(QPoint(c, r), QPoint(1, 0));
    dialog.gridLayout->getItemPosition(dialog.gridLayout->indexOf(dialog.label_3), &r, &c, &rs, &cs);
    QCOMPARE(QPoint(c, r), QPoint(0, 1));
    dialog.gridLayout->getItemPosition(dialog.gridLayout->indexOf(dialog.label), &r, &c, &rs, &cs);
    QCOMPARE(QPoint(c, r), QPoint(0, 0));
    dialog.gridLayout->getItemPosition(dialog.gridLayout->indexOf(dialog.horizontalLayout), &r, &c, &rs, &cs);
    QCOMPARE(QPoint(c, r), QPoint(1, 1));
    // The password field stands in a nested layout, and it is this layout that has the place in
    // the grid. Its position is therefore checked in two steps.
    QCOMPARE(dialog.horizontalLayout->indexOf(dialog.m_passwd), 0);
    QCOMPARE(dialog.verticalLayout->itemAt(0)->layout(), static_cast<QLayout*>(dialog.gridLayout));
    QSpacerItem* spacer = dialog.verticalLayout->itemAt(1)->spacerItem();
    QVERIFY(spacer);
    QCOMPARE(spacer->sizeHint(), QSize(20, 23));
    QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(dialog.verticalLayout->itemAt(2)->widget(), static_cast<QWidget*>(dialog.buttonBox));

    // OK accepts and Cancel rejects, with empty fields too.
    kvModalAnswerer answerer;
    // The button is given as a QMessageBox value although the dialog has a QDialogButtonBox: Qt
    // defines both sets of standard buttons with the same numbers.
    answerer.enqueue(kvModalAnswerer::clickStandardButton(QMessageBox::Ok));
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    // A second dialog is used for Cancel, so that its result cannot be something left over from
    // the first one.
    kvSessionDialogW second(nullptr);
    answerer.enqueue(kvModalAnswerer::clickStandardButton(QMessageBox::Cancel));
    QCOMPARE(second.exec(), int(QDialog::Rejected));
}

void tst_Panel::passwordDialogForm()
{
    kvSessionPasswordDialogImpl dialog(nullptr);
    QCOMPARE(dialog.objectName(), QStringLiteral("kvSessionPasswordDialog"));
    // No object macro of its own: it answers as a plain dialog.
    QCOMPARE(dialog.metaObject(), &QDialog::staticMetaObject);
    QCOMPARE(dialog.size(), QSize(286, 86));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Session Password Required..."));
    QCOMPARE(dialog.m_password->echoMode(), QLineEdit::Password);
    QVERIFY(dialog.m_password->text().isEmpty());
    QVERIFY(dialog.m_info->text().isEmpty());
    QCOMPARE(dialog.m_info->alignment(), Qt::AlignLeft | Qt::AlignTop);
    QCOMPARE(dialog.m_info->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(dialog.m_info->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(dialog.m_buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    for (QWidget* widget : {static_cast<QWidget*>(dialog.m_password), static_cast<QWidget*>(dialog.m_info),
                            static_cast<QWidget*>(dialog.m_buttons)}) {
        int r, c, rs, cs;
        dialog.gridLayout->getItemPosition(dialog.gridLayout->indexOf(widget), &r, &c, &rs, &cs);
        QCOMPARE(c, 0);
        // All three widgets share column 0; from top to bottom they are the password field, the
        // information text and the buttons.
        QCOMPARE(r, widget == dialog.m_password ? 0 : widget == dialog.m_info ? 1 : 2);
    }

    kvModalAnswerer answerer;
    answerer.enqueue(kvModalAnswerer::typeAndAccept("secret", "m_password"));
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    // The dialog has already closed here, but the object still exists, and the typed text has to
    // remain readable from it. That is how a caller gets the password.
    QCOMPARE(dialog.m_password->text(), QStringLiteral("secret"));
    // What is typed is never shown.
    QVERIFY(!dialog.m_password->displayText().contains("secret"));
    kvSessionPasswordDialogImpl second(nullptr);
    answerer.enqueue(kvModalAnswerer::pressEscape());
    QCOMPARE(second.exec(), int(QDialog::Rejected));
}

// ---------------------------------------------------------------- destruction

void tst_Panel::destructorLeavesConnectedSession()
{
    session()->setSession({makeUser(1, "Me")}, "h:1/x");
    {
        const QSignalBlocker blocker(m_panel->m_spectatorAction);
        m_panel->m_spectatorAction->setChecked(true);
    }
    QStringList order;
    kvScriptedSessionService* service = session();
    // The handler runs in the middle of the panel's destructor. It uses the captured service
    // pointer and its own argument, and does not touch the panel that is just going away.
    connect(m_panel->m_spectatorAction, &QAction::toggled, this, [&order, service](bool on) {
        order << QString("spectator %1, leave %2").arg(on).arg(service->count("leave"));
    });
    session()->clearCalls();

    delete m_panel;
    m_panel = nullptr;

    // The spectator mark is removed while no leave has been sent yet, the same order as when the
    // user unchecks the join action.
    QCOMPARE(order, QStringList({"spectator 0, leave 0"}));
    QCOMPARE(session()->actionNames(), QStringList({"leave"}));
}

void tst_Panel::destructorAsksOnlyIsConnectedWhenNotConnected()
{
    // Clearing the session refreshes the panel, which asks the service again, so the log is
    // emptied after it and not before.
    session()->clearSession();
    session()->clearCalls();
    delete m_panel;
    m_panel = nullptr;
    // The complete log is checked here, queries included: the destructor asks once whether there
    // is a connection and, hearing that there is none, does nothing more with the service.
    QCOMPARE(session()->calls.size(), 1);
    QCOMPARE(session()->calls.first().name, QStringLiteral("isConnected"));
}

// Supplies main() with an application object and runs the test class. The include after it is
// needed because a class with Q_OBJECT is declared in this source file and not in a header, so the
// code that moc generates has to be compiled along with it.
QTEST_MAIN(tst_Panel)
#include "tst_panel.moc"
