/*
 * Drives the session panel against a scripted session service and checks the user's profile: the
 * name, room, address and colour the panel starts with, how the colour list and the colour button
 * follow each other, and which edits reach the service. Preferences, settings, environment
 * variables and palette colours that decide the start values are set before makePanel, because the
 * panel takes them over while it is built. After that a test changes widgets, invokes a slot by
 * name or lets the service report a session, and reads back the widgets and the recorded calls.
 * Many tests call clearCalls after their setup, so the counts cover only the step being tested.
 */
#include "kvSessionModuleGUIW.h"
#include "kvWorkflowTestUtils.h"

#include <QKVColor.h>
#include <QKVColorButton.h>
#include <kvKernelServiceFactory.h>
#include <kvModalAnswerer.h>
#include <kvPanelTestFixture.h>
#include <kvPreferencesService.h>
#include <kvSessionProfile.h>
#include <kvTestHost.h>

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

using namespace kvWorkflowTest;

namespace {

const QColor kBlue(0, 0, 255);
const QColor kGreen(0, 255, 0);
const QColor kRed(255, 0, 0);

kvPreferencesService* preferences()
{
    return kvKernelServiceFactory::the().getService<kvPreferencesService>();
}

// Sets or unsets USERNAME for one test and puts the old value back.
class EnvironmentScope
{
public:
    // A null value unsets the variable, while an empty value that is not null goes to qputenv, so
    // callers pass QByteArray() to mean unset. The old value and the was-set flag are read in the
    // initializer list, before the body changes the variable. Only the pointer to the name is
    // kept, so the name must outlive the scope, as a string literal does.
    EnvironmentScope(const char* name, const QByteArray& value)
        : m_name(name)
        , m_old(qgetenv(name))
        , m_wasSet(qEnvironmentVariableIsSet(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    // Runs on an early exit too: a failed QCOMPARE returns from the test function and the old
    // value still comes back. The flag separates a variable that was set but empty from one that
    // was not set at all, which m_old alone would not make plain.
    ~EnvironmentScope()
    {
        if (m_wasSet)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    QByteArray m_old;
    bool m_wasSet;
};

// Converts the button's QKVColor to a gamma space QColor, so that it can be compared directly with
// palette colours, item data and recorded call arguments.
QColor buttonColor(kvSessionModuleGUIW* panel)
{
    return panel->m_colorChooser->getColor().getGammaQColor();
}

using kvModuleTest::swatchColor;

} // namespace

// Qt Test runs a slot ending in _data first and then calls the slot of the same name once per row.
// init and cleanup run around each of these rows, so a row starts with a new fixture state and the
// palette set in init.
class tst_Profile : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startValues_data();
    void startValues();
    void withoutUserNameOrLoginTheAccountsName();
    void joinRefusesAnEmptyName_data();
    void joinRefusesAnEmptyName();
    void aSessionJoinedElsewhereShowsItsColourInTheList_data();
    void aSessionJoinedElsewhereShowsItsColourInTheList();
    void theOwnJoinWithAutoKeepsAuto();
    void startColour_data();
    void startColour();
    void constructionSendsNothing_data();
    void constructionSendsNothing();

    void colourListEntries();
    void refillingTheListNeitherDuplicatesNorSignals();
    void equalPaletteColoursSelectTheFirstName();
    void buttonColourInPaletteSelectsPaletteEntry();
    void buttonColourOutsidePaletteBecomesCustom();
    void autoPassesTransparentWhileConnected();
    void customBeforeAnyCustomColourPassesInvalid();
    void choosingWhileNotConnectedSendsNothing();

    void typingSendsOneCallPerKeystroke_data();
    void typingSendsOneCallPerKeystroke();

private:
    kvSessionModuleGUIW* makePanel();
    kvScriptedSessionService* session() const { return m_fixture.session(); }

    kvPanelTestFixture m_fixture;
    // A QPointer turns null when the panel is destroyed, so it does not dangle after a test.
    QPointer<kvSessionModuleGUIW> m_panel;
};

void tst_Profile::initTestCase()
{
    kvPanelTestFixture::nameApplication(QStringLiteral("tst_profile"));
}

void tst_Profile::init()
{
    m_fixture.init();
    // Sets the palette before a panel exists. The list puts these names behind Auto and Custom, so
    // Blue is entry 2, Green 3 and Red 4; the indexes in the tests below rely on this.
    session()->colors = {
        {QStringLiteral("Blue"), kBlue}, {QStringLiteral("Green"), kGreen}, {QStringLiteral("Red"), kRed}};
}

void tst_Profile::cleanup()
{
    m_fixture.cleanup();
}

// Called by the tests themselves and not by init, because preferences, settings, environment and
// palette have to be in place before the panel is built.
kvSessionModuleGUIW* tst_Profile::makePanel()
{
    m_panel = m_fixture.newPanel();
    return m_panel;
}

// The rows spell out an order of precedence. A name comes from the preference, then the remembered
// value, then USERNAME, then the login name, and blank or empty values are passed over. Room and
// address stop after the remembered value and end up empty; their rows still set USERNAME, which
// shows that it does not leak into those fields.
void tst_Profile::startValues_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("preference");
    QTest::addColumn<QString>("remembered");     // null: the key holds nothing
    QTest::addColumn<QByteArray>("userNameEnv"); // null: USERNAME unset
    QTest::addColumn<QString>("expected");

    const QByteArray env("envuser");
    QTest::newRow("name from the preference") << "name"
                                              << "Pref Name"
                                              << "Kept Name" << env << "Pref Name";
    QTest::newRow("name remembered when the preference is empty") << "name"
                                                                  << ""
                                                                  << "Kept Name" << env << "Kept Name";
    // An empty name is no name: it must not start the field empty.
    QTest::newRow("remembered empty name gives way to USERNAME") << "name"
                                                                 << ""
                                                                 << "" << env << "envuser";
    QTest::newRow("blank preference gives way to the remembered name") << "name"
                                                                       << "  "
                                                                       << "Kept Name" << env << "Kept Name";
    QTest::newRow("name from USERNAME") << "name"
                                        << "" << QString() << env << "envuser";
    // The two escaped bytes form one character in UTF-8, so the expected name has four characters.
    // Read as Latin-1 it would have five.
    QTest::newRow("USERNAME read as UTF-8") << "name"
                                            << "" << QString() << QByteArray("J\xc3\xb6rg") << "J\u00f6rg";
    QTest::newRow("no USERNAME: the login name") << "name"
                                                 << "" << QString() << QByteArray() << "loginuser";
    QTest::newRow("room from the preference") << "room"
                                              << "Lab 1"
                                              << "Lab 2" << env << "Lab 1";
    QTest::newRow("room remembered") << "room"
                                     << ""
                                     << "Lab 2" << env << "Lab 2";
    QTest::newRow("no room anywhere") << "room"
                                      << "" << QString() << env << "";
    QTest::newRow("address from the server preference") << "link"
                                                        << "server:1"
                                                        << "kept:2/x" << env << "server:1";
    QTest::newRow("address remembered") << "link"
                                        << ""
                                        << "kept:2/x" << env << "kept:2/x";
    QTest::newRow("no address anywhere") << "link"
                                         << "" << QString() << env << "";
}

void tst_Profile::startValues()
{
    QFETCH(QString, field);
    QFETCH(QString, preference);
    QFETCH(QString, remembered);
    QFETCH(QByteArray, userNameEnv);
    QFETCH(QString, expected);

    // Maps a field to its preference name first and its settings key second.
    const QMap<QString, QPair<QString, QString>> keys = {
        {"name", {"Collaboration name", "collaboration/userName"}},
        {"room", {"Collaboration room", "collaboration/room"}},
        {"link", {"Collaboration server", "collaboration/sessionLink"}},
    };
    // Both scopes must stand before makePanel and live until the comparison. USER gets the same
    // value in each row, so the result does not depend on the account that runs the test.
    const EnvironmentScope env("USERNAME", userNameEnv);
    const EnvironmentScope login("USER", QByteArray("loginuser"));
    // An empty string means that no preference is stored. The blank row still gets stored, since
    // two spaces are not empty, and so tests that the panel itself looks past white space.
    if (!preference.isEmpty())
        QVERIFY(preferences()->setString(keys[field].first, preference, true));
    // Tests for null and not for empty: the row with "" really writes an empty name under the key,
    // while QString() leaves the key absent. The QSettings object ends with this block, so its
    // value is written before the panel is built.
    if (!remembered.isNull()) {
        QSettings settings;
        settings.setValue(keys[field].second, remembered);
    }

    kvSessionModuleGUIW* panel = makePanel();
    QLineEdit* edit = field == QLatin1String("name") ? panel->m_userName
        : field == QLatin1String("room")             ? panel->m_room
                                                     : panel->m_sessionLink;
    QCOMPARE(edit->text(), expected);
}

// With both variables unset the last source of a name is left, the account name. startValues
// cannot cover it, because it always sets USER.
void tst_Profile::withoutUserNameOrLoginTheAccountsName()
{
    const QString account = kvSessionProfile::accountName();
    // Without an account name there is nothing to compare the field with.
    if (account.isEmpty())
        QSKIP("This process runs as a user id without an entry in the user database.");
    const EnvironmentScope env("USERNAME", QByteArray());
    const EnvironmentScope login("USER", QByteArray());
    QCOMPARE(makePanel()->m_userName->text(), account);
}

void tst_Profile::joinRefusesAnEmptyName_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << QString();
    QTest::newRow("blank") << QStringLiteral("  \t");
}

void tst_Profile::joinRefusesAnEmptyName()
{
    QFETCH(QString, name);
    kvSessionModuleGUIW* panel = makePanel();
    // The address is filled in, so that the refusal can only come from the name.
    panel->m_sessionLink->setText(QStringLiteral("127.0.0.1:7470/demo"));
    panel->m_userName->setText(name);
    QString text;
    kvModalAnswerer answerer;
    // Queued before the slot is invoked, because the message box is modal and join returns only
    // after it has been closed. clickStandardButton returns a handler, which is called here at
    // once with the dialog.
    answerer.enqueue([&text](QWidget* dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog))
            text = box->text();
        kvModalAnswerer::clickStandardButton(QMessageBox::Ok)(dialog);
    });
    // Calls the slot by name; the result is false if the panel has no such invokable method.
    QVERIFY(QMetaObject::invokeMethod(panel, "join"));
    // Nothing pending means that the box did appear and took the queued answer.
    QCOMPARE(answerer.pending(), 0);
    QVERIFY2(text.contains(QStringLiteral("name")), qPrintable(text));
    QVERIFY(m_fixture.session()->callsOf(QStringLiteral("join")).isEmpty());
    QVERIFY(m_fixture.session()->callsOf(QStringLiteral("checkPassword")).isEmpty());
}

void tst_Profile::aSessionJoinedElsewhereShowsItsColourInTheList_data()
{
    QTest::addColumn<QColor>("color");
    QTest::addColumn<int>("index");
    // Green is in the palette and selects its own entry, 3. The other colour is not, so it has to
    // land in Custom, entry 1, which then carries it as item data.
    QTest::newRow("a palette colour") << kGreen << 3;
    QTest::newRow("another colour") << QColor(0x12, 0x34, 0x56) << 1;
}

void tst_Profile::aSessionJoinedElsewhereShowsItsColourInTheList()
{
    QFETCH(QColor, color);
    QFETCH(int, index);
    kvSessionModuleGUIW* panel = makePanel();
    QCOMPARE(panel->m_colorSelection->currentIndex(), 0);
    // Drops the calls from construction, so the count at the end covers only the reaction to the
    // new session.
    session()->clearCalls();
    // The host joined from its command line with a colour of its own.
    session()->setSession({kvScriptedSessionService::makeUser(1, QStringLiteral("Me"), 0, QString(), QString(), color)},
                          QStringLiteral("s:1/x"));
    QCOMPARE(buttonColor(panel), color);
    QCOMPARE(panel->m_colorSelection->currentIndex(), index);
    QCOMPARE(panel->m_colorSelection->currentData().value<QColor>(), color);
    // Shown, not sent back.
    QCOMPARE(session()->count("setUserColor"), 0);
}

// The counterpart of the test above: the same green arrives, but through the panel's own join with
// Auto selected. Only the button takes the server's colour and the list stays on entry 0, so the
// user's choice of Auto is kept.
void tst_Profile::theOwnJoinWithAutoKeepsAuto()
{
    kvSessionModuleGUIW* panel = makePanel();
    panel->m_sessionLink->setText(QStringLiteral("s:1/x"));
    panel->m_userName->setText(QStringLiteral("Me"));
    // The server picks a colour for "Auto".
    session()->onJoin = [this](const QString&, const QString&) {
        session()->setSession(
            {kvScriptedSessionService::makeUser(1, QStringLiteral("Me"), 0, QString(), QString(), kGreen)},
            QStringLiteral("s:1/x"));
    };
    QVERIFY(QMetaObject::invokeMethod(panel, "join"));
    QCOMPARE(session()->count("join"), 1);
    QCOMPARE(buttonColor(panel), kGreen);
    QCOMPARE(panel->m_colorSelection->currentIndex(), 0);
}

void tst_Profile::startColour_data()
{
    QTest::addColumn<QColor>("preference"); // invalid: none stored
    QTest::addColumn<int>("index");
    // An invalid colour here means that the panel must hold no custom colour.
    QTest::addColumn<QColor>("custom");
    QTest::newRow("no colour preference selects Auto") << QColor() << 0 << QColor();
    QTest::newRow("transparent preference selects Auto") << QColor(Qt::transparent) << 0 << QColor();
    QTest::newRow("palette colour selects its entry") << kGreen << 3 << QColor();
    QTest::newRow("other colour becomes Custom") << QColor(10, 20, 30) << 1 << QColor(10, 20, 30);
}

void tst_Profile::startColour()
{
    QFETCH(QColor, preference);
    QFETCH(int, index);
    QFETCH(QColor, custom);
    // An invalid colour is not stored, so that row runs without the preference. Transparent is a
    // valid colour and does get stored.
    if (preference.isValid())
        QVERIFY(preferences()->setColor(QStringLiteral("Collaboration color"), preference, true));

    kvSessionModuleGUIW* panel = makePanel();
    // Auto, Custom and the three palette colours from init.
    QCOMPARE(panel->m_colorSelection->count(), 5);
    QCOMPARE(panel->m_colorSelection->currentIndex(), index);
    QCOMPARE(panel->m_customColor, custom);
    // With Auto selected the button shows black, also when the stored preference is transparent.
    const QColor shown = index == 0 ? QColor(0, 0, 0) : preference;
    QCOMPARE(buttonColor(panel), shown);
    if (custom.isValid()) {
        QCOMPARE(panel->m_colorSelection->itemData(1).value<QColor>(), custom);
        QCOMPARE(swatchColor(panel->m_colorSelection->itemIcon(1)), custom);
    }
}

void tst_Profile::constructionSendsNothing_data()
{
    QTest::addColumn<bool>("connected");
    QTest::newRow("no session") << false;
    QTest::newRow("a session already connected") << true;
}

void tst_Profile::constructionSendsNothing()
{
    QFETCH(bool, connected);
    QVERIFY(preferences()->setString(QStringLiteral("Collaboration name"), QStringLiteral("Pref"), true));
    QVERIFY(preferences()->setString(QStringLiteral("Collaboration room"), QStringLiteral("Room"), true));
    // The session is set before the panel is built, so the constructor already finds a connection.
    // The calls are cleared between the two, which leaves those of the construction in the record.
    if (connected)
        session()->setSession(threeParticipants(), QStringLiteral("s:1/x"));
    session()->clearCalls();
    makePanel();
    // The fields are filled before their edits are wired to the service.
    const QStringList sent = session()->actionNames();
    QVERIFY2(!sent.contains("setUserName") && !sent.contains("setRoom"), qPrintable(sent.join(',')));
    // The colour is checked only without a session; the connected row makes no statement about it.
    if (!connected)
        QVERIFY2(!sent.contains("setUserColor"), qPrintable(sent.join(',')));
}

void tst_Profile::colourListEntries()
{
    kvSessionModuleGUIW* panel = makePanel();
    QComboBox* list = panel->m_colorSelection;
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->itemText(i);
    QCOMPARE(texts, QStringList({"Auto", "Custom", "Blue", "Green", "Red"}));
    // Auto and Custom both stand for no palette colour but differ in their data: Auto holds
    // transparent, a valid colour with alpha 0, while Custom holds an invalid colour until one has
    // been chosen.
    QCOMPARE(list->itemData(0).value<QColor>(), QColor(Qt::transparent));
    QVERIFY(!list->itemData(1).value<QColor>().isValid());
    QCOMPARE(list->itemData(2).value<QColor>(), kBlue);
    QCOMPARE(list->itemData(3).value<QColor>(), kGreen);
    QCOMPARE(list->itemData(4).value<QColor>(), kRed);

    QCOMPARE(list->itemIcon(0).availableSizes(), QList<QSize>({QSize(12, 12)}));
    QCOMPARE(swatchColor(list->itemIcon(0)).alpha(), 0);
    QCOMPARE(swatchColor(list->itemIcon(3)), kGreen);
    QCOMPARE(swatchColor(list->itemIcon(4)), kRed);
}

void tst_Profile::refillingTheListNeitherDuplicatesNorSignals()
{
    kvSessionModuleGUIW* panel = makePanel();
    // The overload is named because QComboBox in Qt 5 has two signals called currentIndexChanged,
    // one with an int and one with a string.
    QSignalSpy changes(panel->m_colorSelection, QOverload<int>::of(&QComboBox::currentIndexChanged));
    session()->colors.insert(QStringLiteral("Amber"), QColor(255, 191, 0));
    // Filled twice, so that entries left over from the first run would show in the count. Two
    // fixed entries and four colours make six, and Amber sorts before Blue, which puts it at index
    // 2.
    panel->fillColorList();
    panel->fillColorList();
    QCOMPARE(panel->m_colorSelection->count(), 6);
    QCOMPARE(panel->m_colorSelection->itemText(2), QStringLiteral("Amber"));
    QCOMPARE(changes.count(), 0);
    // A block left on the list after refilling would silence the user's later choices.
    QVERIFY(!panel->m_colorSelection->signalsBlocked());
    QCOMPARE(session()->count("setUserColor"), 0);
}

void tst_Profile::equalPaletteColoursSelectTheFirstName()
{
    const QColor teal(0, 128, 128);
    // The entries appear sorted by name: Cyan is 2, Red 3 and Teal 4. Cyan and Teal share one
    // colour, so a search by colour finds Cyan first.
    session()->colors = {{QStringLiteral("Teal"), teal}, {QStringLiteral("Cyan"), teal}, {QStringLiteral("Red"), kRed}};
    kvSessionModuleGUIW* panel = makePanel();
    QCOMPARE(panel->m_colorSelection->itemText(2), QStringLiteral("Cyan"));

    // From the list: choosing the second of the twins selects the first.
    panel->m_colorSelection->setCurrentIndex(3);
    QCOMPARE(panel->m_colorSelection->currentText(), QStringLiteral("Red"));
    QCOMPARE(panel->m_colorSelection->itemText(4), QStringLiteral("Teal"));
    // Red was current before, so this is a real change of index. The panel looks up the colour of
    // entry 4 and moves the selection to entry 2, the first one with that colour, and leaves the
    // custom colour unset.
    panel->m_colorSelection->setCurrentIndex(4);
    QCOMPARE(panel->m_colorSelection->currentIndex(), 2);
    QCOMPARE(buttonColor(panel), teal);
    QVERIFY(!panel->m_customColor.isValid());
}

void tst_Profile::buttonColourInPaletteSelectsPaletteEntry()
{
    kvSessionModuleGUIW* panel = makePanel();
    session()->setSession(threeParticipants(), QStringLiteral("s:1/x"));
    session()->clearCalls();
    QKVColor green;
    green.setGammaRGB(0.0f, 1.0f, 0.0f);
    // setColor only puts the colour on the button; the emitted signal plays the part of the user
    // accepting it, without a colour dialog.
    panel->m_colorChooser->setColor(green);
    emit panel->m_colorChooser->userAccepted();

    QCOMPARE(panel->m_colorSelection->currentIndex(), 3);
    QVERIFY(!panel->m_customColor.isValid());
    QCOMPARE(panel->m_colorSelection->count(), 5);
    QCOMPARE(session()->count("setUserColor"), 1);
    QCOMPARE(session()->lastCall("setUserColor").args.at(0).value<QColor>(), kGreen);
}

void tst_Profile::buttonColourOutsidePaletteBecomesCustom()
{
    kvSessionModuleGUIW* panel = makePanel();
    QSignalSpy changes(panel->m_colorSelection, QOverload<int>::of(&QComboBox::currentIndexChanged));
    QKVColor odd;
    odd.setGammaRGB(0.2f, 0.4f, 0.6f);
    panel->m_colorChooser->setColor(odd);
    emit panel->m_colorChooser->userAccepted();

    // Taken from the same conversion that buttonColor uses, so rounding of the float components
    // cannot cause a difference.
    const QColor expected = odd.getGammaQColor();
    QCOMPARE(panel->m_colorSelection->currentIndex(), 1);
    QCOMPARE(panel->m_customColor, expected);
    QCOMPARE(panel->m_colorSelection->itemData(1).value<QColor>(), expected);
    // QColor compares the colour spec as well as the components, so the expected value is brought
    // to RGB first.
    QCOMPARE(swatchColor(panel->m_colorSelection->itemIcon(1)), expected.toRgb());
    QCOMPARE(panel->m_colorSelection->count(), 5);
    // Set with the list's signals blocked: the list slot did not run again.
    QCOMPARE(changes.count(), 0);
}

void tst_Profile::autoPassesTransparentWhileConnected()
{
    kvSessionModuleGUIW* panel = makePanel();
    // Moves away from Auto first, because setCurrentIndex emits no change for the entry that is
    // already current.
    panel->m_colorSelection->setCurrentIndex(4);
    QCOMPARE(buttonColor(panel), kRed);
    session()->setSession(threeParticipants(), QStringLiteral("s:1/x"));
    session()->clearCalls();

    panel->m_colorSelection->setCurrentIndex(0);

    QCOMPARE(session()->count("setUserColor"), 1);
    // The service gets the transparent colour as the mark for Auto, while the button shows black.
    QCOMPARE(session()->lastCall("setUserColor").args.at(0).value<QColor>(), QColor(Qt::transparent));
    QCOMPARE(buttonColor(panel), QColor(0, 0, 0));
    QCOMPARE(panel->m_colorSelection->currentIndex(), 0);
}

void tst_Profile::customBeforeAnyCustomColourPassesInvalid()
{
    kvSessionModuleGUIW* panel = makePanel();
    panel->m_colorSelection->setCurrentIndex(2);
    session()->setSession(threeParticipants(), QStringLiteral("s:1/x"));
    session()->clearCalls();

    // Custom can be chosen while it still has no colour. The selection stays there, the button
    // turns black, and the service gets an invalid colour, not black and not the blue from before.
    panel->m_colorSelection->setCurrentIndex(1);

    QCOMPARE(panel->m_colorSelection->currentIndex(), 1);
    QCOMPARE(panel->m_colorSelection->currentText(), QStringLiteral("Custom"));
    QCOMPARE(buttonColor(panel), QColor(0, 0, 0));
    QCOMPARE(session()->count("setUserColor"), 1);
    QVERIFY(!session()->lastCall("setUserColor").args.at(0).value<QColor>().isValid());
}

// Goes both ways of choosing a colour, first through the list and then through the button. The
// widgets follow each time, but without a session nothing is sent.
void tst_Profile::choosingWhileNotConnectedSendsNothing()
{
    kvSessionModuleGUIW* panel = makePanel();
    session()->clearCalls();
    panel->m_colorSelection->setCurrentIndex(2);
    QCOMPARE(buttonColor(panel), kBlue);
    QKVColor odd;
    odd.setGammaRGB(0.5f, 0.5f, 0.5f);
    panel->m_colorChooser->setColor(odd);
    emit panel->m_colorChooser->userAccepted();
    QCOMPARE(panel->m_colorSelection->currentIndex(), 1);
    QCOMPARE(session()->count("setUserColor"), 0);
}

void tst_Profile::typingSendsOneCallPerKeystroke_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("connected");
    QTest::newRow("name while connected") << "name" << true;
    QTest::newRow("name while not connected") << "name" << false;
    QTest::newRow("room while connected") << "room" << true;
    QTest::newRow("room while not connected") << "room" << false;
}

void tst_Profile::typingSendsOneCallPerKeystroke()
{
    QFETCH(QString, field);
    QFETCH(bool, connected);
    kvSessionModuleGUIW* panel = makePanel();
    if (connected)
        session()->setSession(threeParticipants(), QStringLiteral("s:1/x"));
    QLineEdit* edit = field == QLatin1String("name") ? panel->m_userName : panel->m_room;
    const QString call = field == QLatin1String("name") ? QStringLiteral("setUserName") : QStringLiteral("setRoom");
    // Read after the session has been set, since a connection can change the field. The expected
    // texts build on it: a field that holds "Me" gives "MeZ", "MeZo" and "MeZoe".
    const QString start = edit->text();
    session()->clearCalls();

    QTest::keyClicks(edit, QStringLiteral("Zoe"));

    QCOMPARE(edit->text(), start + QStringLiteral("Zoe"));
    QStringList sent;
    for (const auto& c : session()->callsOf(call))
        sent << c.args.at(0).toString();
    const QStringList expected = connected ? QStringList({start + "Z", start + "Zo", start + "Zoe"}) : QStringList();
    QCOMPARE(sent, expected);
    // Counts the calls of every kind, so a keystroke in one field must not send anything else.
    QCOMPARE(session()->actionNames().size(), expected.size());
}

// Provides main with a QApplication, which widgets need. The moc output is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_Profile)
#include "tst_profile.moc"
