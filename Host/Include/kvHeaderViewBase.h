#pragma once

#include "kvHostExport.h"

#include <QHeaderView>

class QAbstractItemModel;
class QMenu;

// A horizontal header whose context menu lists the columns with check marks,
// so that the user can show and hide them. The view answers the three hooks.
class KVHOST_EXPORT kvHeaderViewBase : public QHeaderView
{
    Q_OBJECT
public:
    kvHeaderViewBase(QAbstractItemModel* model, QWidget* parent);
    ~kvHeaderViewBase() override;

    virtual void setColumnVisible(int column, bool visible) = 0;
    virtual bool isColumnVisible(int column) = 0;
    virtual QAbstractItemModel* viewModel() = 0;

    // The menu the context menu event shows; exposed so that it can be checked.
    QMenu* createColumnMenu(QWidget* parent);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};
