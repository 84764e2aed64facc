#pragma once

#include "kvHeaderViewBase.h"

#include <QPointer>

// kvHeaderViewBase for a concrete view type that has setColumnHidden,
// isColumnHidden and model (QTreeView, QTreeWidget, QTableView ...).
template <class View>
class kvHeaderView : public kvHeaderViewBase
{
public:
    kvHeaderView(View* view, QWidget* parent)
        : kvHeaderViewBase(view ? view->model() : nullptr, parent)
        , m_view(view)
    {
    }
    ~kvHeaderView() override = default;

    void setColumnVisible(int column, bool visible) override
    {
        if (m_view)
            m_view->setColumnHidden(column, !visible);
    }
    bool isColumnVisible(int column) override { return m_view && !m_view->isColumnHidden(column); }
    QAbstractItemModel* viewModel() override { return m_view ? m_view->model() : nullptr; }

private:
    QPointer<View> m_view;
};
