#include "kvPlainToolTipDelegate.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>

kvPlainToolTipDelegate::kvPlainToolTipDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

kvPlainToolTipDelegate::~kvPlainToolTipDelegate() = default;

bool kvPlainToolTipDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                       const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (!event || !view || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);

    const QString plain = index.isValid() ? index.data(Qt::ToolTipRole).toString() : QString();
    if (plain.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    const QRect visual = view->visualRect(index);
    const QRect area(view->viewport()->mapToGlobal(visual.topLeft()), visual.size());
    QToolTip::showText(event->globalPos(), toolTipText(plain), view, area);
    event->accept();
    return true;
}

QString kvPlainToolTipDelegate::toolTipText(const QString& plain)
{
    return Qt::convertFromPlainText(plain, Qt::WhiteSpacePre);
}
