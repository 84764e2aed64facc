#pragma once

// What the Collaboration module's widgets show, read the same way by every
// suite of the module. Header-only: the support library itself does not link
// the module, and only the module's suites include this.
#include "kvSessionUserItem.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QTreeWidget>

namespace kvModuleTest {

// The row of the participant with that id, or null.
inline QTreeWidgetItem* rowOf(QTreeWidget* list, quint32 id)
{
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = list->topLevelItem(i);
        const kvdSessionUser* user = kvSessionUserItem::userOf(row);
        if (user && user->getUserId() == id)
            return row;
    }
    return nullptr;
}

// The colour at the centre of a colour list entry's 12 x 12 swatch.
inline QColor swatchColor(const QIcon& icon)
{
    return icon.pixmap(12, 12).toImage().pixelColor(6, 6);
}

} // namespace kvModuleTest
