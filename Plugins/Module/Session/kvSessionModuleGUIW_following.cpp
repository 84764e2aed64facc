/*
 * Carries spectating and the pointer tool between the panel and the session service, in both
 * directions. spectatorMode and activatePointerTool pass the user's switches on, and
 * spectateCurrentUser changes the target when another row becomes current. followSpectateState and
 * updatePointerTool bring the service's state back into the actions and rows, with signals blocked
 * so that no request loops back.
 */
#include "kvSessionModuleGUIW.h"

#include "kvSessionLookup.h"
#include "kvSessionUserItem.h"

#include <kvKernelServiceFactory.h>
#include <kvSessionService.h>

#include <QAction>
#include <QSignalBlocker>
#include <QTreeWidgetItem>

namespace {

void setRowEnabled(QTreeWidgetItem* row, bool enabled)
{
    row->setFlags(enabled ? row->flags() | Qt::ItemIsEnabled : row->flags() & ~Qt::ItemIsEnabled);
}

} // namespace

void kvSessionModuleGUIW::spectatorMode(bool on)
{
    kvSessionService* session = sessionService();
    if (!session || !session->isConnected())
        return;

    // Selection and flag changes here are ours, not the user's choice of a row.
    const QSignalBlocker blocker(m_userList);

    if (QTreeWidgetItem* localRow = rowOfUser(session->getLocalUser().getUserId())) {
        // One cannot follow one's own view.
        if (localRow->isSelected())
            localRow->setSelected(false);
        // Comes after the deselection and before the target is read, so the local user is never
        // the target taken from the selection below.
        setRowEnabled(localRow, !on);
    }

    // Stays 0 when no row is selected or the selected row has no user record, for instance after
    // only the local row was selected.
    unsigned int target = 0;
    const QList<QTreeWidgetItem*> selection = m_userList->selectedItems();
    if (!selection.isEmpty()) {
        if (const kvdSessionUser* user = kvSessionUserItem::userOf(selection.first()))
            target = user->getUserId();
    }
    session->spectate(on, target);
}

void kvSessionModuleGUIW::activatePointerTool(bool on)
{
    kvSessionService* session = sessionService();
    if (session && session->isConnected())
        session->setPointerToolActive(on);
}

void kvSessionModuleGUIW::updatePointerTool(bool on)
{
    const QSignalBlocker blocker(m_pointerAction);
    m_pointerAction->setChecked(on);
}

void kvSessionModuleGUIW::followSpectateState(bool on, unsigned int userId)
{
    // Mirrors the service's state; nothing here may echo back to it.
    const QSignalBlocker actionBlocker(m_spectatorAction);
    m_spectatorAction->setChecked(on);

    kvSessionService* session = sessionService();
    const QSignalBlocker listBlocker(m_userList);
    if (!session)
        return;
    const quint32 localId = session->getLocalUser().getUserId();
    const int count = m_userList->topLevelItemCount();
    // Walks all rows instead of using rowOfUser, as each row's selection must be settled. With
    // local id 3 and followed id 7, row 3 is disabled, row 7 selected and the rest deselected;
    // switching off enables row 3 and leaves the selection as it is.
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem* row = m_userList->topLevelItem(i);
        const kvdSessionUser* user = kvSessionUserItem::userOf(row);
        if (user && user->getUserId() == localId)
            setRowEnabled(row, !on);
        // Only the followed participant stays selected, whatever else the row holds.
        if (on)
            row->setSelected(user && user->getUserId() == userId);
    }
}

void kvSessionModuleGUIW::spectateCurrentUser(QTreeWidgetItem* current, QTreeWidgetItem* previous)
{
    Q_UNUSED(previous)
    if (!current || !m_spectatorAction->isChecked())
        return;
    kvSessionService* session = sessionService();
    if (!session || !session->isConnected())
        return;
    if (const kvdSessionUser* user = kvSessionUserItem::userOf(current))
        session->spectate(true, user->getUserId());
}
