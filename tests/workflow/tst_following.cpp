/*
 * Tests how the panel's spectator and pointer actions and the session service keep each other up
 * to date. Apart from the test without a session, each one starts from makeConnectedPanel(), with
 * the local user as 1, Ann as 2 and Bob as 3. What the user does must show up in the scripted
 * service's record of calls. Signals emitted in the service's name must change the panel without
 * being sent back.
 */
#include "kvSessionModuleGUIW.h"
#include "kvWorkflowTestUtils.h"

#include <kvPanelTestFixture.h>
#include <kvTestHost.h>

#include <QAction>
#include <QPointer>
#include <QTreeWidget>
#include <QtTest>

using namespace kvWorkflowTest;

class tst_Following : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void switchingOnWithOwnRowSelected();
    void switchingOnWithAnotherParticipantSelected_data();
    void switchingOnWithAnotherParticipantSelected();
    void switchingOffEnablesOwnRow();
    void choosingRowsWhileSpectating();
    void choosingRowsWhileNotSpectatingSendsNothing();
    void serviceReportsSpectateState();
    void serviceReportsSpectateStateDeselectsEveryOtherRow();
    void refreshWhileSpectatingKeepsTheChoice();
    void modesDoNothingWhileNotConnected();
    void pointerFollowsTheService();
    void pointerSwitchedByTheUser();

private:
    kvSessionModuleGUIW* makeConnectedPanel();
    kvScriptedSessionService* session() const { return m_fixture.session(); }
    QStringList spectateCalls() const;

    kvPanelTestFixture m_fixture;
    // Reads as null once the panel is deleted, whoever deletes it.
    QPointer<kvSessionModuleGUIW> m_panel;
};

void tst_Following::initTestCase()
{
    kvPanelTestFixture::nameApplication(QStringLiteral("tst_following"));
}

void tst_Following::init()
{
    // Qt Test calls this before every test function and every data row, so no panel or recorded
    // call carries over.
    m_fixture.init();
}

void tst_Following::cleanup()
{
    m_fixture.cleanup();
}

kvSessionModuleGUIW* tst_Following::makeConnectedPanel()
{
    m_panel = m_fixture.newPanel();
    // The panel exists before the session arrives, so it fills its list from the service's update.
    session()->setSession(threeParticipants(), QStringLiteral("s:1/x"));
    // Drops the calls made during set-up, so the tests can compare the complete record.
    session()->clearCalls();
    return m_panel;
}

// "on:id" for every spectate call, in order.
QStringList tst_Following::spectateCalls() const
{
    QStringList calls;
    // The flag is written as a number: spectating participant 2 gives "1:2" and switching off
    // gives "0:2".
    for (const auto& call : session()->callsOf("spectate"))
        calls << QStringLiteral("%1:%2").arg(call.args.at(0).toBool()).arg(call.args.at(1).toUInt());
    return calls;
}

void tst_Following::switchingOnWithOwnRowSelected()
{
    kvSessionModuleGUIW* panel = makeConnectedPanel();
    QTreeWidgetItem* own = rowOf(panel, 1);
    QVERIFY(own);
    panel->m_userList->setCurrentItem(own);
    QVERIFY(own->isSelected());
    // Selecting a row alone sends nothing while spectating is off.
    QVERIFY(spectateCalls().isEmpty());

    panel->m_spectatorAction->trigger();

    QVERIFY(panel->m_spectatorAction->isChecked());
    // Users cannot spectate themselves, so the own row loses its selection and is disabled.
    QVERIFY(!own->isSelected());
    QVERIFY(!(own->flags() & Qt::ItemIsEnabled));
    // The own row was the only one selected, so the call carries 0 for no participant.
    QCOMPARE(spectateCalls(), QStringList({"1:0"}));
    // Signals left blocked would keep later row choices from reaching the service.
    QVERIFY(!panel->m_userList->signalsBlocked());
}

void tst_Following::switchingOnWithAnotherParticipantSelected_data()
{
    QTest::addColumn<quint32>("id");
    QTest::newRow("Ann") << 2u;
    QTest::newRow("Bob") << 3u;
}

void tst_Following::switchingOnWithAnotherParticipantSelected()
{
    QFETCH(quint32, id);
    kvSessionModuleGUIW* panel = makeConnectedPanel();
    panel->m_userList->setCurrentItem(rowOf(panel, id));

    panel->m_spectatorAction->trigger();

    // The row chosen beforehand goes out with the switch itself, in one call.
    QCOMPARE(spectateCalls(), QStringList({QStringLiteral("1:%1").arg(id)}));
    QVERIFY(!(rowOf(panel, 1)->flags() & Qt::ItemIsEnabled));
    QCOMPARE(selectedIds(panel), QList<quint32>({id}));
}

void tst_Following::switchingOffEnablesOwnRow()
{
    kvSessionModuleGUIW* panel = makeConnectedPanel();
    panel->m_userList->setCurrentItem(rowOf(panel, 2));
    panel->m_spectatorAction->trigger();
    // The second trigger switches spectating off again.
    panel->m_spectatorAction->trigger();

    QVERIFY(!panel->m_spectatorAction->isChecked());
    QVERIFY(rowOf(panel, 1)->flags() & Qt::ItemIsEnabled);
    // The call that switches off still names the selected participant.
    QCOMPARE(spectateCalls(), QStringList({"1:2", "0:2"}));
}

void tst_Following::choosingRowsWhileSpectating()
{
    kvSessionModuleGUIW* panel = makeConnectedPanel();
    panel->m_spectatorAction->trigger();
    // Removes the "1:0" of switching on, so that only row choices are compared below.
    session()->clearCalls();

    panel->m_userList->setCurrentItem(rowOf(panel, 3));
    QCOMPARE(spectateCalls(), QStringList({"1:3"}));

    // And with a real click on the row.
    panel->show();
    // The click needs a shown window with its rows laid out, because its position comes from
    // visualItemRect().
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    QTreeWidgetItem* ann = rowOf(panel, 2);
    // Item views take mouse events on their viewport, and visualItemRect() uses the viewport's
    // coordinates.
    QTest::mouseClick(panel->m_userList->viewport(), Qt::LeftButton, Qt::NoModifier,
                      panel->m_userList->visualItemRect(ann).center());
    QCOMPARE(spectateCalls(), QStringList({"1:3", "1:2"}));

    // The own row cannot be chosen while spectating.
    QTreeWidgetItem* own = rowOf(panel, 1);
    QTest::mouseClick(panel->m_userList->viewport(), Qt::LeftButton, Qt::NoModifier,
                      panel->m_userList->visualItemRect(own).center());
    // The list is unchanged, so the click on the disabled own row sent nothing, and Ann stays
    // selected.
    QCOMPARE(spectateCalls(), QStringList({"1:3", "1:2"}));
    QCOMPARE(selectedIds(panel), QList<quint32>({2}));
}

void tst_Following::choosingRowsWhileNotSpectatingSendsNothing()
{
    kvSessionModuleGUIW* panel = makeConnectedPanel();
    panel->m_userList->setCurrentItem(rowOf(panel, 3));
    panel->m_userList->setCurrentItem(rowOf(panel, 2));
    // The own row is included because it can be selected while spectating is off.
    panel->m_userList->setCurrentItem(rowOf(panel, 1));
    QVERIFY(spectateCalls().isEmpty());
}

void tst_Following::serviceReportsSpectateState()
{
    kvSessionModuleGUIW* panel = makeConnectedPanel();
    // Starts on the own row, so the service's signal has to move the selection away from it.
    panel->m_userList->setCurrentItem(rowOf(panel, 1));
    QSignalSpy triggered(panel->m_spectatorAction, &QAction::triggered);
    QSignalSpy toggled(panel->m_spectatorAction, &QAction::toggled);

    emit session()->spectateChanged(true, 3);
    QVERIFY(panel->m_spectatorAction->isChecked());
    QCOMPARE(selectedIds(panel), QList<quint32>({3}));
    QVERIFY(!(rowOf(panel, 1)->flags() & Qt::ItemIsEnabled));

    // Spectating is already on, so only the participant changes and the selection must follow.
    emit session()->spectateChanged(true, 2);
    QCOMPARE(selectedIds(panel), QList<quint32>({2}));

    emit session()->spectateChanged(false, 2);
    QVERIFY(!panel->m_spectatorAction->isChecked());
    QVERIFY(rowOf(panel, 1)->flags() & Qt::ItemIsEnabled);
    // Switching off enables the own row again but leaves the selection on Ann.
    QCOMPARE(selectedIds(panel), QList<quint32>({2}));

    // Mirrored with signals blocked: nothing was echoed to the service.
    QVERIFY(spectateCalls().isEmpty());
    QCOMPARE(triggered.count(), 0);
    // toggled() is also emitted when code changes the checked state, while triggered() is not, so
    // only this count shows that the action's signals were blocked.
    QCOMPARE(toggled.count(), 0);
    QVERIFY(!panel->m_spectatorAction->signalsBlocked());
    QVERIFY(!panel->m_userList->signalsBlocked());
}

void tst_Following::serviceReportsSpectateStateDeselectsEveryOtherRow()
{
    kvSessionModuleGUIW* panel = makeConnectedPanel();
    // In this mode several rows can be selected at once; with single selection, selecting the
    // stray row would itself deselect Ann.
    panel->m_userList->setSelectionMode(QAbstractItemView::MultiSelection);
    // A row that carries no participant record is one of "all others" too.
    auto* stray = new QTreeWidgetItem(QStringList({QStringLiteral("stray")}));
    panel->m_userList->addTopLevelItem(stray);
    rowOf(panel, 2)->setSelected(true);
    stray->setSelected(true);

    emit session()->spectateChanged(true, 3);

    QCOMPARE(selectedIds(panel), QList<quint32>({3}));
    // selectedIds() skips rows without a record, so the stray row needs its own check.
    QVERIFY(!stray->isSelected());
    QVERIFY(spectateCalls().isEmpty());

    // Switched off, the selection is left as it is.
    stray->setSelected(true);
    emit session()->spectateChanged(false, 0);
    QVERIFY(stray->isSelected());
    QVERIFY(rowOf(panel, 3)->isSelected());
}

void tst_Following::refreshWhileSpectatingKeepsTheChoice()
{
    kvSessionModuleGUIW* panel = makeConnectedPanel();
    // This signal causes no call, so the "1:3" at the end can only come from the refresh.
    emit session()->spectateChanged(true, 3);
    QCOMPARE(selectedIds(panel), QList<quint32>({3}));

    // Ann leaves: the refresh rebuilds the rows and keeps Bob chosen, and the
    // restored choice reaches the service as a user's would.
    session()->setSession({user(1, "Me"), user(3, "Bob")}, QStringLiteral("s:1/x"));
    QCOMPARE(selectedIds(panel), QList<quint32>({3}));
    // The own row was built anew and enabled by default, so the refresh has to disable it again.
    QVERIFY(!(rowOf(panel, 1)->flags() & Qt::ItemIsEnabled));
    QVERIFY(panel->m_spectatorAction->isChecked());
    QCOMPARE(spectateCalls(), QStringList({"1:3"}));
}

void tst_Following::modesDoNothingWhileNotConnected()
{
    m_panel = m_fixture.newPanel();
    session()->clearCalls();
    // invokeMethod() finds the slot by name and returns false when none matches. Without this
    // check a renamed slot would let the empty record below pass.
    QVERIFY(QMetaObject::invokeMethod(m_panel, "spectatorMode", Q_ARG(bool, true)));
    QVERIFY(QMetaObject::invokeMethod(m_panel, "activatePointerTool", Q_ARG(bool, true)));
    QCOMPARE(session()->actionNames(), QStringList());
}

void tst_Following::pointerFollowsTheService()
{
    kvSessionModuleGUIW* panel = makeConnectedPanel();
    QSignalSpy triggered(panel->m_pointerAction, &QAction::triggered);
    emit session()->pointerToolActiveChanged(true);
    QVERIFY(panel->m_pointerAction->isChecked());
    emit session()->pointerToolActiveChanged(false);
    QVERIFY(!panel->m_pointerAction->isChecked());
    // Mirroring the service's state must not send that state back to it.
    QCOMPARE(session()->count("setPointerToolActive"), 0);
    QCOMPARE(triggered.count(), 0);
    QVERIFY(!panel->m_pointerAction->signalsBlocked());
}

void tst_Following::pointerSwitchedByTheUser()
{
    kvSessionModuleGUIW* panel = makeConnectedPanel();
    panel->m_pointerAction->trigger();
    // Plays the service's answer to the first trigger. The action is already checked, so this must
    // neither switch it off nor send another call.
    emit session()->pointerToolActiveChanged(true);
    panel->m_pointerAction->trigger();
    QList<bool> sent;
    for (const auto& call : session()->callsOf("setPointerToolActive"))
        sent << call.args.at(0).toBool();
    // Two triggers give two calls; an echo of the service's signal would add a third.
    QCOMPARE(sent, QList<bool>({true, false}));
    QVERIFY(!panel->m_pointerAction->isChecked());
}

QTEST_MAIN(tst_Following)
#include "tst_following.moc"
