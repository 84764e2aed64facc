/*
 * A horizontal header whose context menu shows and hides columns. Each opening builds a new menu
 * from the model's current columns, and toggling an entry goes straight to setColumnVisible().
 * Without a model the menu is empty.
 */
#include "kvHeaderViewBase.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>

kvHeaderViewBase::kvHeaderViewBase(QAbstractItemModel* model, QWidget* parent)
    : QHeaderView(Qt::Horizontal, parent)
{
    if (model)
        setModel(model);
    setSectionsClickable(true);
    setSectionsMovable(true);
}

kvHeaderViewBase::~kvHeaderViewBase() = default;

QMenu* kvHeaderViewBase::createColumnMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("columnMenu"));
    QAbstractItemModel* source = viewModel();
    if (!source)
        return menu;

    const int columns = source->columnCount();
    // Counted before the entries are made, since each entry needs the total to know whether it is
    // the last visible column.
    int visible = 0;
    for (int column = 0; column < columns; ++column)
        if (isColumnVisible(column))
            ++visible;

    for (int column = 0; column < columns; ++column) {
        QString title = source->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        // Columns are counted from 0 but named from 1, so an untitled first column reads "Column
        // 1".
        if (title.isEmpty())
            title = tr("Column %1").arg(column + 1);
        QAction* action = menu->addAction(title);
        action->setCheckable(true);
        const bool shown = isColumnVisible(column);
        action->setChecked(shown);
        // Hiding the last visible column would leave nothing to right-click to get it back.
        action->setEnabled(!(shown && visible <= 1));
        action->setData(column);
        // Connected after setChecked(), so filling the menu does not change any column.
        connect(action, &QAction::toggled, this, [this, column](bool on) { setColumnVisible(column, on); });
    }
    return menu;
}

void kvHeaderViewBase::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createColumnMenu(this);
    // popup() returns at once, so the menu must delete itself on closing; otherwise each
    // right-click would leave one behind on the header.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}
