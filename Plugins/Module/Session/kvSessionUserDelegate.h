#pragma once

#include <QStyledItemDelegate>

// Shows an item's tooltip as plain text. Item tooltips are otherwise taken as
// rich text whenever they look like it, and the texts of a participant list
// come from other people's machines.
class kvPlainToolTipDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit kvPlainToolTipDelegate(QObject* parent = nullptr);
    ~kvPlainToolTipDelegate() override;

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The rich text that a tooltip widget shows as exactly `plain`, line breaks kept.
    static QString toolTipText(const QString& plain);
};
