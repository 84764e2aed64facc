/*
 * Helpers for the panel tests: they make participant records, find and read rows of the user list,
 * and list the stored collaboration settings.
 */
#pragma once

#include "kvSessionModuleGUIW.h"
#include "kvSessionUserItem.h"

#include <kvModuleTestViews.h>
#include <kvScriptedSessionService.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QTreeWidget>

namespace kvWorkflowTest {

// Only the id and the name vary, so records from this function differ in nothing else.
inline kvdSessionUser user(quint32 id, const QString& name)
{
    return kvScriptedSessionService::makeUser(id, name, 7, QStringLiteral("scene.kvs"), QStringLiteral("Lab"),
                                              Qt::blue);
}

// The local participant first, as kvScriptedSessionService::setSession expects.
inline QList<kvdSessionUser> threeParticipants()
{
    return {user(1, QStringLiteral("Me")), user(2, QStringLiteral("Ann")), user(3, QStringLiteral("Bob"))};
}

inline QTreeWidgetItem* rowOf(kvSessionModuleGUIW* panel, quint32 id)
{
    return kvModuleTest::rowOf(panel->m_userList, id);
}

inline QList<quint32> selectedIds(kvSessionModuleGUIW* panel)
{
    QList<quint32> ids;
    // Rows without a participant record are skipped, so an empty result does not prove that
    // nothing is selected.
    for (QTreeWidgetItem* row : panel->m_userList->selectedItems())
        if (const kvdSessionUser* record = kvSessionUserItem::userOf(row))
            ids << record->getUserId();
    return ids;
}

inline QStringList collaborationKeys()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("collaboration"));
    // The keys are relative to the group and include those of its subgroups: "collaboration/a/b"
    // is listed as "a/b".
    return settings.allKeys();
}

} // namespace kvWorkflowTest
