/*
 * Checks what joining, leaving and ending a session do, from the panel's slots and buttons to the
 * calls recorded by a scripted service, the dialogs shown and the values remembered in the
 * settings. A test fills a panel with fixed values, queues the answers to the modal dialogs in the
 * order in which they will appear, and only then starts the action, since a modal dialog blocks
 * the slot until it is answered. The service's onJoin hook runs inside the join call in the same
 * way. Several tests change the fields or the session from such a handler or hook, so the panel
 * must go by the state it finds afterwards, not by what held when the action began.
 */
#include "kvSessionModuleGUIW.h"
#include "kvSessionProgressGUIW.h"
#include "kvWorkflowTestUtils.h"

#include <kvLog.h>
#include <kvModalAnswerer.h>
#include <kvPanelTestFixture.h>
#include <kvStderrCapture.h>
#include <kvTestHost.h>

#include <QAbstractButton>
#include <QAction>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

using namespace kvWorkflowTest;

namespace {

// This text and the next are compared as a whole, line breaks included, so new wording in the
// panel has to be repeated here.
const QString kIncorrectPassword =
    QStringLiteral("The password entered is incorrect.\nPlease check the password and try again.");
const QString kEndForAllText = QStringLiteral(
    "Continuing will end the session for all users.\nThis action cannot be undone. Do you want to continue?");

// What a handler saw of the dialog it answered.
struct Seen
{
    // observe fills these while the dialog is open, because the dialog may no longer exist when
    // the test goes on. A field whose widget is not found in the dialog keeps its default.
    QString title;
    QString text;
    QStringList buttons;
    QMap<QString, QMessageBox::ButtonRole> roles;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString defaultButton;
    QString info;
    // Starts as Normal, so a check for Password fails if no password field was found.
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    QString password;
};

// Wraps an answer so that the dialog is recorded before it is answered. The handler copies the
// answer but keeps only a pointer to seen, which therefore has to live until the dialog has been
// handled.
kvModalAnswerer::Handler observe(Seen* seen, kvModalAnswerer::Handler answer)
{
    return [seen, answer](QWidget* dialog) {
        seen->title = dialog->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            seen->text = box->text();
            seen->buttons = kvModalAnswerer::buttonTexts(box);
            for (QAbstractButton* button : box->buttons())
                seen->roles.insert(button->text(), box->buttonRole(button));
            seen->format = box->textFormat();
            seen->icon = box->icon();
            // A box without a default button leaves an empty string here.
            seen->defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        }
        // Message boxes and the password prompt pass through the same handler; the object names
        // tell which of the prompt's widgets are there.
        if (auto* info = dialog->findChild<QLabel*>(QStringLiteral("m_info")))
            seen->info = info->text();
        if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("m_password"))) {
            seen->echo = edit->echoMode();
            // Read before the answer types into the field, so this shows what the prompt was
            // opened with.
            seen->password = edit->text();
        }
        // Comes last because answering closes the dialog.
        answer(dialog);
    };
}

} // namespace

class tst_SessionActions : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void openAddressJoinsWithoutPrompt();
    void pressingJoinJoinsAtMouseDown();
    void wrongThenRightPassword();
    void eachPromptIsGoneBeforeThePasswordIsChecked();
    void joinReadsTheFieldsAfterThePrompt();
    void cancelledPrompt_data();
    void cancelledPrompt();
    void joinColour_data();
    void joinColour();
    void connectedJoinRemembersTheValuesItUsed();
    void failedJoinKeepsRememberedValues();
    void passwordIsNeverStoredOrPrinted();

    void leave();
    void endForAll_data();
    void endForAll();
    void endForAllWhileNotConnectedShowsNothing();
    void sessionEndingWhileConfirmationIsOpenEndsNothing();
    void spectateChangedWhileConfirmationIsOpen();

    void sessionButtonRule_data();
    void sessionButtonRule();
    void joinFailureBox_data();
    void joinFailureBox();
    void versionMismatchEndForAllRunsEndForAll();
    void versionMismatchEndForAllWhileNotConnectedAsksNothing();
    void failureBoxInsideJoinWhileSessionDrops();
    void progressAndStatusArriveInsideJoin();
    void abortPressedInsideJoin();

private:
    kvSessionModuleGUIW* makePanel();
    kvScriptedSessionService* session() const { return m_fixture.session(); }
    void connectOnJoin();

    kvPanelTestFixture m_fixture;
    // Turns null when the panel is deleted; passwordIsNeverStoredOrPrinted deletes it in the
    // middle of the test.
    QPointer<kvSessionModuleGUIW> m_panel;
};

void tst_SessionActions::initTestCase()
{
    kvPanelTestFixture::nameApplication(QStringLiteral("tst_sessionactions"));
}

void tst_SessionActions::init()
{
    m_fixture.init();
}

void tst_SessionActions::cleanup()
{
    m_fixture.cleanup();
}

// Overwrites the start values with fixed ones, so that the joins below do not depend on remembered
// settings or the environment. The calls are cleared last, after construction and these edits, so
// the record a test sees starts empty.
kvSessionModuleGUIW* tst_SessionActions::makePanel()
{
    m_panel = m_fixture.newPanel();
    m_panel->m_userName->setText(QStringLiteral("Alice"));
    m_panel->m_room->setText(QStringLiteral("Studio"));
    m_panel->m_sessionLink->setText(QStringLiteral("collab.example:7000/abc"));
    session()->clearCalls();
    return m_panel;
}

// The service connects inside join, as a real one reports it.
void tst_SessionActions::connectOnJoin()
{
    // The session is set before the service's join call returns, so the panel refreshes while its
    // own join is still running. Tests that do not install a hook get a join that ends without a
    // connection.
    session()->onJoin = [this](const QString& link, const QString&) {
        session()->setSession(threeParticipants(), link);
    };
}

void tst_SessionActions::openAddressJoinsWithoutPrompt()
{
    kvSessionModuleGUIW* panel = makePanel();
    connectOnJoin();
    kvModalAnswerer answerer;
    // Set before the spy is created. setChecked does not emit triggered in any case; that signal
    // stands for an activation by the user, so the spy stays at zero as long as the panel clears
    // the mark through setChecked too.
    panel->m_spectatorAction->setChecked(true);
    QSignalSpy spectatorTriggered(panel->m_spectatorAction, &QAction::triggered);

    QVERIFY(QMetaObject::invokeMethod(panel, "join"));

    QVERIFY(answerer.answered().isEmpty());
    // The panel first tries the address with an empty password. The service accepts it, so no
    // prompt appears and the same empty password goes on to join.
    QCOMPARE(session()->count("checkPassword"), 1);
    QCOMPARE(session()->lastCall("checkPassword").args,
             QVariantList({QString(), QStringLiteral("collab.example:7000/abc")}));
    QCOMPARE(session()->count("join"), 1);
    const QVariantList args = session()->lastCall("join").args;
    QCOMPARE(args.at(0).toString(), QStringLiteral("collab.example:7000/abc"));
    QCOMPARE(args.at(1).toString(), QStringLiteral("Alice"));
    QCOMPARE(args.at(3).toString(), QStringLiteral("Studio"));
    QCOMPARE(args.at(4).toString(), QString());
    QCOMPARE(args.at(5).toInt(), 0);
    // The spectator mark is cleared without switching spectator mode off at the service.
    QVERIFY(!panel->m_spectatorAction->isChecked());
    QCOMPARE(spectatorTriggered.count(), 0);
    QCOMPARE(session()->count("spectate"), 0);
}

void tst_SessionActions::pressingJoinJoinsAtMouseDown()
{
    kvSessionModuleGUIW* panel = makePanel();
    connectOnJoin();
    panel->show();
    // The window has to be on screen before simulated mouse events are sent to it.
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    QVERIFY(panel->m_joinSession->isEnabled());
    // The press alone has to start the join. The count is taken again after the release, to show
    // that the full click does not join a second time.
    QTest::mousePress(panel->m_joinSession, Qt::LeftButton);
    QCOMPARE(session()->count("join"), 1);
    QTest::mouseRelease(panel->m_joinSession, Qt::LeftButton);
    QCOMPARE(session()->count("join"), 1);
    QVERIFY(!panel->m_joinSession->isEnabled());
    QVERIFY(panel->m_leaveSession->isEnabled());
}

void tst_SessionActions::wrongThenRightPassword()
{
    kvSessionModuleGUIW* panel = makePanel();
    // Rejects the empty password as well, which is what brings up the first prompt.
    session()->passwordCheck = [](const QString& password, const QString&) {
        return password == QLatin1String("right");
    };
    connectOnJoin();
    kvModalAnswerer answerer;
    Seen first, second;
    // Answers are used in the order of the queue: the first prompt gets the wrong password and the
    // second the right one.
    answerer.enqueue(
        observe(&first, kvModalAnswerer::typeAndAccept(QStringLiteral("wrong"), QStringLiteral("m_password"))));
    answerer.enqueue(
        observe(&second, kvModalAnswerer::typeAndAccept(QStringLiteral("right"), QStringLiteral("m_password"))));

    QVERIFY(QMetaObject::invokeMethod(panel, "join"));

    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(first.title, QStringLiteral("Session Password Required..."));
    // The first prompt carries no message, because the rejected empty password was not typed by
    // the user. The text about a wrong password belongs to the second.
    QCOMPARE(first.info, QString());
    QCOMPARE(first.password, QString());
    QCOMPARE(first.echo, QLineEdit::Password);
    QCOMPARE(second.info, kIncorrectPassword);
    // Every prompt is a new one: the wrong password is not offered again.
    QCOMPARE(second.password, QString());

    QStringList checked;
    for (const auto& call : session()->callsOf("checkPassword"))
        checked << call.args.at(0).toString();
    // Three checks, the empty try and the two typed passwords, lead to a single join with the
    // password that passed.
    QCOMPARE(checked, QStringList({QString(), QStringLiteral("wrong"), QStringLiteral("right")}));
    QCOMPARE(session()->count("join"), 1);
    QCOMPARE(session()->lastCall("join").args.at(4).toString(), QStringLiteral("right"));
}

void tst_SessionActions::eachPromptIsGoneBeforeThePasswordIsChecked()
{
    kvSessionModuleGUIW* panel = makePanel();
    // Prompts alive when the service is asked: each must be destroyed first.
    QList<int> livePrompts;
    // Counts the prompts by object name among the panel's children at the moment of each check.
    // This works because the panel is their parent, which the list of parents below confirms.
    session()->passwordCheck = [&](const QString& password, const QString&) {
        livePrompts << panel->findChildren<QDialog*>(QStringLiteral("kvSessionPasswordDialog")).size();
        return password == QLatin1String("third");
    };
    QList<QWidget*> parents;
    auto answer = [&](const QString& text) {
        // The text is captured by value, since the reference it came in by is gone when the dialog
        // opens later. The list of parents lives in the test and can be captured by reference.
        return [&parents, text](QWidget* dialog) {
            parents << dialog->parentWidget();
            kvModalAnswerer::typeAndAccept(text, QStringLiteral("m_password"))(dialog);
        };
    };
    kvModalAnswerer answerer;
    answerer.enqueue(answer(QStringLiteral("first")));
    answerer.enqueue(answer(QStringLiteral("second")));
    answerer.enqueue(answer(QStringLiteral("third")));

    QVERIFY(QMetaObject::invokeMethod(panel, "join"));

    QCOMPARE(answerer.pending(), 0);
    // One entry per check: the empty password, then first, second and third. A prompt that was
    // only hidden, or left for a later deletion, would still be counted here.
    QCOMPARE(livePrompts, QList<int>({0, 0, 0, 0}));
    QCOMPARE(parents, QList<QWidget*>({panel, panel, panel}));
    QCOMPARE(session()->lastCall("join").args.at(4).toString(), QStringLiteral("third"));
    QVERIFY(panel->findChildren<QDialog*>(QStringLiteral("kvSessionPasswordDialog")).isEmpty());
}

void tst_SessionActions::joinReadsTheFieldsAfterThePrompt()
{
    // With a single colour in the palette, Blue is entry 2, right behind Auto and Custom. The
    // handler below selects it by that index.
    session()->colors = {{QStringLiteral("Blue"), QColor(0, 0, 255)}};
    kvSessionModuleGUIW* panel = makePanel();
    // Only "pw" passes, so the first try with an empty password opens the prompt in which the
    // handler can change the fields.
    session()->passwordCheck = [](const QString& password, const QString&) { return password == QLatin1String("pw"); };
    kvModalAnswerer answerer;
    // The panel changes under the open prompt (a refresh or a received
    // configuration would): the join takes what the fields hold afterwards.
    answerer.enqueue([panel](QWidget* dialog) {
        panel->m_sessionLink->setText(QStringLiteral("other:9/z"));
        panel->m_userName->setText(QStringLiteral("Bea"));
        panel->m_colorSelection->setCurrentIndex(2);
        panel->m_room->setText(QStringLiteral("Hall"));
        kvModalAnswerer::typeAndAccept(QStringLiteral("pw"), QStringLiteral("m_password"))(dialog);
    });

    QVERIFY(QMetaObject::invokeMethod(panel, "join"));

    QCOMPARE(answerer.pending(), 0);
    // The whole argument list is compared. The address, name, colour and room are the ones set by
    // the handler, and none of the values from makePanel remain.
    QCOMPARE(session()->lastCall("join").args,
             QVariantList({QStringLiteral("other:9/z"), QStringLiteral("Bea"), QColor(0, 0, 255),
                           QStringLiteral("Hall"), QStringLiteral("pw"), 0}));
}

void tst_SessionActions::cancelledPrompt_data()
{
    QTest::addColumn<int>("wrongAnswersFirst");
    QTest::addColumn<QString>("how");
    QTest::newRow("cancel button on the first prompt") << 0 << QStringLiteral("cancel");
    QTest::newRow("escape on the first prompt") << 0 << QStringLiteral("escape");
    QTest::newRow("cancel after a wrong password") << 1 << QStringLiteral("cancel");
}

void tst_SessionActions::cancelledPrompt()
{
    QFETCH(int, wrongAnswersFirst);
    QFETCH(QString, how);
    kvSessionModuleGUIW* panel = makePanel();
    session()->passwordCheck = [](const QString& password, const QString&) {
        return password == QLatin1String("right");
    };
    // Installed although no join should happen: a join that slipped through would connect and
    // store its values, and the check for stored keys would catch it.
    connectOnJoin();
    kvModalAnswerer answerer;
    for (int i = 0; i < wrongAnswersFirst; ++i)
        answerer.enqueue(kvModalAnswerer::typeAndAccept(QStringLiteral("wrong"), QStringLiteral("m_password")));
    // The cancelling answer is queued behind the wrong ones, so it meets the last prompt.
    answerer.enqueue(how == QLatin1String("escape") ? kvModalAnswerer::pressEscape()
                                                    : kvModalAnswerer::clickStandardButton(QMessageBox::Cancel));
    panel->m_spectatorAction->setChecked(true);

    QVERIFY(QMetaObject::invokeMethod(panel, "join"));

    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(session()->count("join"), 0);
    // One check with the empty password and one for each wrong answer; cancelling adds none. The
    // last row gives two.
    QCOMPARE(session()->count("checkPassword"), 1 + wrongAnswersFirst);
    QVERIFY(collaborationKeys().isEmpty());
    // The spectator mark goes even though the join was given up.
    QVERIFY(!panel->m_spectatorAction->isChecked());
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

void tst_SessionActions::joinColour_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QColor>("expected");
    QTest::newRow("Auto passes the transparent colour") << 0 << QColor(Qt::transparent);
    // The index -1 leaves the combo box without a current entry, so no colour can be read from it.
    QTest::newRow("no current entry passes an invalid colour") << -1 << QColor();
    QTest::newRow("Custom before any custom colour is invalid") << 1 << QColor();
    QTest::newRow("first palette entry") << 2 << QColor(0, 0, 255);
    QTest::newRow("second palette entry") << 3 << QColor(255, 0, 0);
}

void tst_SessionActions::joinColour()
{
    QFETCH(int, index);
    QFETCH(QColor, expected);
    session()->colors = {{QStringLiteral("Blue"), QColor(0, 0, 255)}, {QStringLiteral("Red"), QColor(255, 0, 0)}};
    kvSessionModuleGUIW* panel = makePanel();
    // For Auto this changes nothing, since entry 0 is already current, and join has to read the
    // colour from the list itself.
    panel->m_colorSelection->setCurrentIndex(index);

    QVERIFY(QMetaObject::invokeMethod(panel, "join"));

    QCOMPARE(session()->count("join"), 1);
    const QVariant color = session()->lastCall("join").args.at(2);
    // Checks the type first: value<QColor>() gives an invalid colour for a variant that holds no
    // colour at all, so the comparison below could pass for the wrong reason.
    QCOMPARE(color.userType(), int(QMetaType::QColor));
    QCOMPARE(color.value<QColor>(), expected);
    QCOMPARE(color.value<QColor>().isValid(), expected.isValid());
}

void tst_SessionActions::connectedJoinRemembersTheValuesItUsed()
{
    kvSessionModuleGUIW* panel = makePanel();
    // The refresh inside join writes the session's name into the field;
    // what is remembered is what the user joined with.
    connectOnJoin();
    QVERIFY(QMetaObject::invokeMethod(panel, "join"));

    QVERIFY(session()->connected);
    // The field now shows the name from the session, while the settings checked below hold Alice,
    // so the values were taken before the refresh changed the field.
    QCOMPARE(panel->m_userName->text(), QStringLiteral("Me"));
    QSettings settings;
    QCOMPARE(settings.value(QStringLiteral("collaboration/sessionLink")).toString(),
             QStringLiteral("collab.example:7000/abc"));
    QCOMPARE(settings.value(QStringLiteral("collaboration/userName")).toString(), QStringLiteral("Alice"));
    QCOMPARE(settings.value(QStringLiteral("collaboration/room")).toString(), QStringLiteral("Studio"));
    // Exactly the three keys above, so neither the password nor the colour is remembered.
    QCOMPARE(collaborationKeys().size(), 3);
}

void tst_SessionActions::failedJoinKeepsRememberedValues()
{
    {
        // Stored before the panel exists, and the object ends with the block, so the values are
        // written by then.
        QSettings settings;
        settings.setValue(QStringLiteral("collaboration/sessionLink"), QStringLiteral("old:1/old"));
        settings.setValue(QStringLiteral("collaboration/userName"), QStringLiteral("Old Name"));
        settings.setValue(QStringLiteral("collaboration/room"), QStringLiteral("Old Room"));
    }
    kvSessionModuleGUIW* panel = makePanel();
    session()->onJoin = nullptr; // the attempt ends without a connection
    QVERIFY(QMetaObject::invokeMethod(panel, "join"));

    QCOMPARE(session()->count("join"), 1);
    QSettings settings;
    // makePanel had put other values into the fields, such as Alice for the name. Saving them
    // after a failed attempt would have replaced the old entries.
    QCOMPARE(settings.value(QStringLiteral("collaboration/sessionLink")).toString(), QStringLiteral("old:1/old"));
    QCOMPARE(settings.value(QStringLiteral("collaboration/userName")).toString(), QStringLiteral("Old Name"));
    QCOMPARE(settings.value(QStringLiteral("collaboration/room")).toString(), QStringLiteral("Old Room"));
}

void tst_SessionActions::passwordIsNeverStoredOrPrinted()
{
    // Two unusual strings, unlike anything else in the files or the output, so a match can only
    // come from the password fields.
    const QString secret = QStringLiteral("Tr0ub4dor-secret");
    const QString wrongSecret = QStringLiteral("first-guess-xyz");
    QStringList logLines;
    kvLog::setHandler([&logLines](const QString& line) { logLines << line; });
    // Starts before the panel is built, so output from the constructor is covered too.
    kvStderrCapture capture;

    kvSessionModuleGUIW* panel = makePanel();
    session()->passwordCheck = [secret](const QString& password, const QString&) { return password == secret; };
    connectOnJoin();
    kvModalAnswerer answerer;
    answerer.enqueue(kvModalAnswerer::typeAndAccept(wrongSecret, QStringLiteral("m_password")));
    answerer.enqueue(kvModalAnswerer::typeAndAccept(secret, QStringLiteral("m_password")));
    QVERIFY(QMetaObject::invokeMethod(panel, "join"));
    QCOMPARE(session()->lastCall("join").args.at(4).toString(), secret);
    QVERIFY(session()->connected);

    // Forces the settings to disk, because the search below reads files and would not see values
    // that are still in memory. The status and the file's existence are checked so that a failed
    // write does not pass as a good result.
    panel->m_settings.sync();
    QCOMPARE(panel->m_settings.status(), QSettings::NoError);
    QVERIFY(QFile::exists(panel->m_settings.fileName()));
    // Deleted before the output is read and the files are searched, so whatever the destructor
    // prints or writes is included.
    delete m_panel.data();
    const QByteArray printed = capture.text();
    // Removes the handler, which refers to the local list of lines.
    kvLog::setHandler({});

    // Nothing under the test's settings and data folders holds either password.
    int files = 0;
    // Hidden files have to be asked for, since QDir::Files alone leaves them out.
    QDirIterator it(m_fixture.host()->tempPath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        ++files;
        QVERIFY2(!content.contains(secret.toUtf8()), qPrintable(file.fileName()));
        QVERIFY2(!content.contains(wrongSecret.toUtf8()), qPrintable(file.fileName()));
    }
    // Guards against a pass that comes only from an empty folder.
    QVERIFY(files > 0);
    QVERIFY(!printed.contains(secret.toUtf8()));
    QVERIFY(!printed.contains(wrongSecret.toUtf8()));
    for (const QString& line : logLines) {
        QVERIFY(!line.contains(secret));
        QVERIFY(!line.contains(wrongSecret));
    }
}

void tst_SessionActions::leave()
{
    kvSessionModuleGUIW* panel = makePanel();
    // The first call comes without a session and must send nothing.
    QVERIFY(QMetaObject::invokeMethod(panel, "leave"));
    QCOMPARE(session()->actionNames(), QStringList());

    session()->setSession(threeParticipants(), QStringLiteral("collab.example:7000/abc"));
    panel->m_spectatorAction->setChecked(true);
    QSignalSpy spectatorTriggered(panel->m_spectatorAction, &QAction::triggered);
    QVERIFY(QMetaObject::invokeMethod(panel, "leave"));
    // The calls have not been cleared since makePanel, so this also shows that the first attempt
    // and the refresh for the new session sent nothing.
    QCOMPARE(session()->actionNames(), QStringList({"leave"}));
    QVERIFY(!panel->m_spectatorAction->isChecked());
    // The mark is cleared without the signal that a user's click on the action would emit.
    QCOMPARE(spectatorTriggered.count(), 0);
}

void tst_SessionActions::endForAll_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("ended");
    QTest::newRow("Cancel") << QStringLiteral("cancel") << 0;
    QTest::newRow("Escape") << QStringLiteral("escape") << 0;
    QTest::newRow("OK") << QStringLiteral("ok") << 1;
}

void tst_SessionActions::endForAll()
{
    QFETCH(QString, answer);
    QFETCH(int, ended);
    kvSessionModuleGUIW* panel = makePanel();
    session()->setSession(threeParticipants(), QStringLiteral("collab.example:7000/abc"));
    kvModalAnswerer answerer;
    Seen seen;
    // Escape must count as Cancel, so both expect no call; only OK ends the session.
    kvModalAnswerer::Handler respond = answer == QLatin1String("escape")
        ? kvModalAnswerer::pressEscape()
        : kvModalAnswerer::clickStandardButton(answer == QLatin1String("ok") ? QMessageBox::Ok : QMessageBox::Cancel);
    answerer.enqueue(observe(&seen, respond));

    QVERIFY(QMetaObject::invokeMethod(panel, "endForAll"));

    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(seen.title, QStringLiteral("End Session for All Users"));
    QCOMPARE(seen.text, kEndForAllText);
    QCOMPARE(seen.icon, QMessageBox::Warning);
    QCOMPARE(seen.buttons.size(), 2);
    // The button text may come with or without the ampersand that marks its shortcut key, so both
    // forms are accepted.
    QVERIFY(seen.buttons.contains(QStringLiteral("&OK")) || seen.buttons.contains(QStringLiteral("OK")));
    QVERIFY(seen.buttons.contains(QStringLiteral("&Cancel")) || seen.buttons.contains(QStringLiteral("Cancel")));
    // Cancel is the default, so pressing Enter without reading does not end the session for
    // everyone.
    QVERIFY(seen.defaultButton.contains(QStringLiteral("Cancel")));
    QCOMPARE(session()->count("endSessionForAll"), ended);
    // The total equals the one expected call or none, so the panel sends nothing else.
    QCOMPARE(session()->actionNames().size(), ended);
}

void tst_SessionActions::endForAllWhileNotConnectedShowsNothing()
{
    kvSessionModuleGUIW* panel = makePanel();
    kvModalAnswerer answerer;
    // Queued although no box should come. If one did, it would be answered with OK, the pending
    // count would drop to 0, and the test would fail without waiting for a user.
    answerer.enqueue(kvModalAnswerer::clickStandardButton(QMessageBox::Ok));
    QVERIFY(QMetaObject::invokeMethod(panel, "endForAll"));
    QCOMPARE(answerer.pending(), 1);
    QVERIFY(answerer.answered().isEmpty());
    QCOMPARE(session()->actionNames(), QStringList());
}

void tst_SessionActions::sessionEndingWhileConfirmationIsOpenEndsNothing()
{
    kvSessionModuleGUIW* panel = makePanel();
    session()->setSession(threeParticipants(), QStringLiteral("collab.example:7000/abc"));
    kvModalAnswerer answerer;
    // The session goes away before OK is clicked, so the user's consent arrives for a session that
    // no longer exists. The panel has to look at the connection again after the box closes, not
    // only before it opens.
    answerer.enqueue([this](QWidget* dialog) {
        // The connection drops while the user reads the question.
        session()->clearSession();
        kvModalAnswerer::clickStandardButton(QMessageBox::Ok)(dialog);
    });

    QVERIFY(QMetaObject::invokeMethod(panel, "endForAll"));

    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(session()->count("endSessionForAll"), 0);
    // The refresh that ran inside the box left the panel disconnected.
    QCOMPARE(panel->m_userList->topLevelItemCount(), 0);
    // Leave and End are off and Join is on again, with the address open for editing.
    QVERIFY(!panel->m_leaveSession->isEnabled());
    QVERIFY(!panel->m_endSessionForAll->isEnabled());
    QVERIFY(panel->m_joinSession->isEnabled());
    QVERIFY(!panel->m_sessionLink->isReadOnly());
}

void tst_SessionActions::spectateChangedWhileConfirmationIsOpen()
{
    kvSessionModuleGUIW* panel = makePanel();
    session()->setSession(threeParticipants(), QStringLiteral("collab.example:7000/abc"));
    session()->clearCalls();
    kvModalAnswerer answerer;
    // The service reports spectating of participant 3 while the question is open. The box is then
    // cancelled, so any recorded call would come from the panel's reaction to the report.
    answerer.enqueue([this](QWidget* dialog) {
        emit session()->spectateChanged(true, 3);
        kvModalAnswerer::clickStandardButton(QMessageBox::Cancel)(dialog);
    });

    QVERIFY(QMetaObject::invokeMethod(panel, "endForAll"));

    QCOMPARE(answerer.pending(), 0);
    QVERIFY(panel->m_spectatorAction->isChecked());
    // The list follows the service: participant 3 is selected, and the row of participant 1, the
    // user's own, is disabled.
    QCOMPARE(selectedIds(panel), QList<quint32>({3}));
    QVERIFY(!(rowOf(panel, 1)->flags() & Qt::ItemIsEnabled));
    // Mirrored, not echoed: neither spectate nor the end was sent.
    QCOMPARE(session()->actionNames(), QStringList());
}

void tst_SessionActions::sessionButtonRule_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("address");
    QTest::newRow("not connected, empty address") << false << QString();
    QTest::newRow("not connected, address") << false << QStringLiteral("a:1/b");
    QTest::newRow("connected, empty address") << true << QString();
    QTest::newRow("connected, address") << true << QStringLiteral("a:1/b");
}

void tst_SessionActions::sessionButtonRule()
{
    QFETCH(bool, connected);
    QFETCH(QString, address);
    kvSessionModuleGUIW* panel = makePanel();
    if (connected)
        session()->setSession(threeParticipants(), QStringLiteral("collab.example:7000/abc"));
    // Flip the text both ways so that the rule runs on the final value.
    panel->m_sessionLink->setText(address.isEmpty() ? QStringLiteral("x") : QString());
    // setText emits no change for text that is already there, so the line above first sets the
    // opposite: "x" before an empty address, or an empty text before "a:1/b".
    panel->m_sessionLink->setText(address);

    const bool hasAddress = !address.isEmpty();
    // The invitation widgets depend on the address alone and leaving and ending on the connection
    // alone. Joining needs an address and no connection, so it is enabled in just one of the four
    // rows.
    QCOMPARE(panel->m_invitationLabel->isEnabled(), hasAddress);
    QCOMPARE(panel->m_invitationType->isEnabled(), hasAddress);
    QCOMPARE(panel->m_invite->isEnabled(), hasAddress);
    QCOMPARE(panel->m_joinSession->isEnabled(), hasAddress && !connected);
    QCOMPARE(panel->m_leaveSession->isEnabled(), connected);
    QCOMPARE(panel->m_endSessionForAll->isEnabled(), connected);
}

void tst_SessionActions::joinFailureBox_data()
{
    QTest::addColumn<bool>("versionMismatch");
    QTest::addColumn<QString>("title");
    // The number of buttons: OK alone, or OK and "End for All" when the versions differ.
    QTest::addColumn<int>("buttons");
    QTest::newRow("server refused") << false << QStringLiteral("Cannot Connect to Session Server") << 1;
    QTest::newRow("version mismatch") << true << QStringLiteral("Incorrect Kalvo Version") << 2;
}

void tst_SessionActions::joinFailureBox()
{
    QFETCH(bool, versionMismatch);
    QFETCH(QString, title);
    QFETCH(int, buttons);
    makePanel();
    // Connected on purpose: "End for All" would have an effect now, so the empty record at the end
    // means something.
    session()->setSession(threeParticipants(), QStringLiteral("collab.example:7000/abc"));
    session()->clearCalls();
    // Server text that would turn into a link and bold text if read as markup.
    const QString message = QStringLiteral("<b>Refused</b> by <a href=\"http://evil\">server</a> &amp; more");

    // Closes the box once with OK and once with Escape, with a new answerer and record each time.
    for (const QString& how : {QStringLiteral("ok"), QStringLiteral("escape")}) {
        kvModalAnswerer answerer;
        Seen seen;
        answerer.enqueue(observe(&seen,
                                 how == QLatin1String("ok") ? kvModalAnswerer::clickStandardButton(QMessageBox::Ok)
                                                            : kvModalAnswerer::pressEscape()));
        // The signal is delivered directly and the box is modal, so emit returns only after the
        // box has been answered.
        emit session()->joinFailed(message, versionMismatch);

        QCOMPARE(answerer.pending(), 0);
        QCOMPARE(seen.title, title);
        // The text must arrive character for character, with tags and entity intact, and the plain
        // text format below keeps the box from treating it as markup.
        QCOMPARE(seen.text, message);
        QCOMPARE(seen.format, Qt::PlainText);
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QCOMPARE(seen.buttons.size(), buttons);
        QVERIFY(seen.buttons.contains(QStringLiteral("&OK")) || seen.buttons.contains(QStringLiteral("OK")));
        // The extra button has to be there for a version mismatch and absent for any other
        // failure, so its presence is compared with the flag.
        QCOMPARE(seen.buttons.contains(QStringLiteral("End for All")), versionMismatch);
        if (versionMismatch)
            QCOMPARE(seen.roles.value(QStringLiteral("End for All")), QMessageBox::YesRole);
        // OK and Escape close the box and do nothing more.
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QCOMPARE(session()->actionNames(), QStringList());
    }
}

void tst_SessionActions::versionMismatchEndForAllRunsEndForAll()
{
    makePanel();
    session()->setSession(threeParticipants(), QStringLiteral("collab.example:7000/abc"));
    kvModalAnswerer answerer;
    // Two boxes follow each other: the button in the failure box opens the usual confirmation,
    // which takes the second answer. The session ends only after that second OK.
    answerer.enqueue(kvModalAnswerer::clickButtonText(QStringLiteral("End for All")));
    Seen confirmation;
    answerer.enqueue(observe(&confirmation, kvModalAnswerer::clickStandardButton(QMessageBox::Ok)));

    emit session()->joinFailed(QStringLiteral("Version 2 required"), true);

    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(confirmation.title, QStringLiteral("End Session for All Users"));
    QCOMPARE(session()->count("endSessionForAll"), 1);
}

void tst_SessionActions::versionMismatchEndForAllWhileNotConnectedAsksNothing()
{
    makePanel();
    kvModalAnswerer answerer;
    answerer.enqueue(kvModalAnswerer::clickButtonText(QStringLiteral("End for All")));
    emit session()->joinFailed(QStringLiteral("Version 2 required"), true);
    QCOMPARE(answerer.pending(), 0);
    // Only the failure box was answered. Without a session the button leads to no confirmation and
    // to no call, just as endForAll does when it is invoked directly.
    QCOMPARE(answerer.answered().size(), 1);
    QCOMPARE(session()->actionNames(), QStringList());
}

void tst_SessionActions::failureBoxInsideJoinWhileSessionDrops()
{
    kvSessionModuleGUIW* panel = makePanel();
    // The service connects, then reports a failure from inside join; while the
    // box is open the connection drops.
    session()->onJoin = [this](const QString& link, const QString&) {
        session()->setSession(threeParticipants(), link);
        emit session()->joinFailed(QStringLiteral("Connection lost"), false);
    };
    bool connectedWhileBoxOpen = false;
    kvModalAnswerer answerer;
    answerer.enqueue([&](QWidget* dialog) {
        // Looks at the panel while the box is open. It must already show the three participants,
        // so the refresh has taken place inside join and before the failure was reported.
        connectedWhileBoxOpen = panel->m_leaveSession->isEnabled() && panel->m_userList->topLevelItemCount() == 3;
        session()->clearSession();
        kvModalAnswerer::clickStandardButton(QMessageBox::Ok)(dialog);
    });

    panel->m_joinAction->setChecked(true); // the quick action's path into join()

    QCOMPARE(answerer.pending(), 0);
    QVERIFY(connectedWhileBoxOpen);
    QCOMPARE(session()->count("join"), 1);
    // Although the session was connected for a moment, it is gone when join returns, so nothing is
    // remembered.
    QVERIFY(collaborationKeys().isEmpty());
    // The action falls back to unchecked. The check on leave at the end makes sure that this reset
    // is not taken for the user asking to leave.
    QVERIFY(!panel->m_joinAction->isChecked());
    QVERIFY(panel->m_joinSession->isEnabled());
    QVERIFY(!panel->m_leaveSession->isEnabled());
    QCOMPARE(panel->m_userList->topLevelItemCount(), 0);
    QVERIFY(!panel->m_sessionLink->isReadOnly());
    QCOMPARE(session()->count("leave"), 0);
}

void tst_SessionActions::progressAndStatusArriveInsideJoin()
{
    kvSessionModuleGUIW* panel = makePanel();
    // The progress window belongs to the host's window and not to the panel. It gets no calls from
    // the test and has to follow the service's signals by itself.
    QPointer<kvSessionProgressGUIW> progress = new kvSessionProgressGUIW(m_fixture.host()->window(), QString());
    bool progressShownInsideJoin = false;
    session()->onJoin = [&](const QString& link, const QString&) {
        emit session()->progressChanged(QStringLiteral("Connecting"), -1);
        // Noted inside the hook, because the window is hidden again by the time join returns.
        progressShownInsideJoin = progress->isVisible();
        emit session()->progressChanged(QStringLiteral("Loading participants"), 60);
        session()->setSession(threeParticipants(), link);
        emit session()->progressFinished();
    };

    QVERIFY(QMetaObject::invokeMethod(panel, "join"));

    QVERIFY(progressShownInsideJoin);
    QVERIFY(!progress->isVisible());
    // What arrived during the join has to last after it: the participants are listed, the buttons
    // have switched, and the joined name is stored.
    QCOMPARE(panel->m_userList->topLevelItemCount(), 3);
    QCOMPARE(rowOf(panel, 1)->text(0), QStringLiteral("(self)"));
    QVERIFY(panel->m_leaveSession->isEnabled());
    QVERIFY(!panel->m_joinSession->isEnabled());
    QCOMPARE(QSettings().value(QStringLiteral("collaboration/userName")).toString(), QStringLiteral("Alice"));
    QCOMPARE(session()->count("abortConnecting"), 0);
}

void tst_SessionActions::abortPressedInsideJoin()
{
    kvSessionModuleGUIW* panel = makePanel();
    QPointer<kvSessionProgressGUIW> progress = new kvSessionProgressGUIW(m_fixture.host()->window(), QString());
    // Captures by reference are fine here, since the join that runs this hook ends before the
    // local variables do.
    session()->onJoin = [&](const QString&, const QString&) {
        emit session()->progressChanged(QStringLiteral("Connecting"), -1);
        // The user presses Abort twice while the service still waits.
        for (int i = 0; i < 2; ++i) {
            // The centre is given in the button's own coordinates, as QMouseEvent expects for its
            // local position.
            const QPoint centre = progress->_abort->rect().center();
            // Posted events wait in the queue until events are processed, like real clicks that
            // arrive while join is busy. postEvent takes ownership of the event, which is why it
            // is created with new and not deleted here.
            QCoreApplication::postEvent(
                progress->_abort,
                new QMouseEvent(QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
            QCoreApplication::postEvent(
                progress->_abort,
                new QMouseEvent(QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
            // Each pair of clicks is followed by another progress report from inside join. The
            // calls are counted right after join returns, so the clicks have to be handled while
            // it is still running.
            emit session()->progressChanged(QStringLiteral("Connecting"), -1);
        }
        emit session()->progressFinished();
    };

    QVERIFY(QMetaObject::invokeMethod(panel, "join"));

    // Two presses make one request; the second press finds the abort already asked for.
    QCOMPARE(session()->count("abortConnecting"), 1);
    QVERIFY(!progress->isVisible());
    // The aborted attempt never connected, so no values are stored and the user can join again.
    QVERIFY(collaborationKeys().isEmpty());
    QVERIFY(panel->m_joinSession->isEnabled());
}

// Supplies main with a QApplication for the widgets and dialogs. The moc file has to follow here
// because the test class lives in this source file.
QTEST_MAIN(tst_SessionActions)
#include "tst_sessionactions.moc"
