/*
 * Shows item tooltips as literal text and answers size queries for a view's cells from a memo.
 * sizeHint turns the cell's style option into a SizeKey, looks it up in m_sizeHints and asks the
 * style only on a miss. The hash and the equality operator of SizeKey decide together when a
 * remembered size is reused, so anything new that affects an unwrapped cell's size has to enter
 * the key and its comparison.
 */
#include "kvSessionUserDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QStyle>
#include <QTextDocument>
#include <QToolTip>

namespace {
// Enough for the texts of a few thousand participants; beyond it the memo starts again.
constexpr int kMaxRememberedSizes = 8192;
} // namespace

kvSessionUserDelegate::kvSessionUserDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

kvSessionUserDelegate::~kvSessionUserDelegate() = default;

bool kvSessionUserDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                      const QModelIndex& index)
{
    if (!event || !view || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);

    const QString plain = index.isValid() ? index.data(Qt::ToolTipRole).toString() : QString();
    // An item without a tooltip also takes down the one still showing from its neighbour; the
    // ignored event and false report that nothing was shown.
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

QSize kvSessionUserDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // An explicit size hint on the item wins, as in the base class.
    const QVariant explicitHint = index.data(Qt::SizeHintRole);
    if (explicitHint.isValid())
        return explicitHint.toSize();

    QStyleOptionViewItem opt = option;
    // Fills the copy with the index's own text, font, icon and check state; the option passed in
    // lacks them, and the key is built from them.
    initStyleOption(&opt, index);
    // Wrapped text depends on the cell's width: not worth remembering.
    if (opt.features & QStyleOptionViewItem::WrapText)
        return QStyledItemDelegate::sizeHint(option, index);

    SizeKey key;
    // The widget's own style comes first and the application's is the fallback, so the pointer is
    // set before it is called below.
    key.style = opt.widget ? opt.widget->style() : QApplication::style();
    key.font = opt.font;
    key.decorationSize = opt.decorationSize;
    key.features = int(opt.features);
    key.decorationPosition = int(opt.decorationPosition);
    key.displayAlignment = int(opt.displayAlignment);
    key.checkState = int(opt.checkState);
    key.viewItemPosition = int(opt.viewItemPosition);
    key.text = opt.text;
    const auto found = m_sizeHints.constFind(key);
    if (found != m_sizeHints.constEnd())
        return *found;

    const QSize size = key.style->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), opt.widget);
    if (m_sizeHints.size() >= kMaxRememberedSizes)
        m_sizeHints.clear();
    m_sizeHints.insert(key, size);
    return size;
}

bool kvSessionUserDelegate::SizeKey::operator==(const SizeKey& other) const
{
    // The font is compared last, so that cheaper differences settle the result first.
    return style == other.style && decorationSize == other.decorationSize && features == other.features
        && decorationPosition == other.decorationPosition && displayAlignment == other.displayAlignment
        && checkState == other.checkState && viewItemPosition == other.viewItemPosition && text == other.text
        && font == other.font;
}

// decorationPosition and viewItemPosition are left out of the hash. Equal keys still hash equally,
// as QHash requires; keys that differ only there share a hash value and are told apart by
// operator==.
uint qHash(const kvSessionUserDelegate::SizeKey& key, uint seed)
{
    const auto combine = [&seed](uint hash) { seed ^= hash + 0x9e3779b9u + (seed << 6) + (seed >> 2); };
    combine(qHash(quintptr(key.style)));
    combine(qHash(key.font));
    combine(qHash(key.decorationSize.width()));
    combine(qHash(key.decorationSize.height()));
    combine(qHash(key.features));
    combine(qHash(key.displayAlignment));
    combine(qHash(key.checkState));
    combine(qHash(key.text));
    return seed;
}

QString kvSessionUserDelegate::toolTipText(const QString& plain)
{
    // Markup characters are escaped, so a name such as <b>x</b> appears with its tags visible;
    // WhiteSpacePre keeps runs of spaces as well as line breaks.
    return Qt::convertFromPlainText(plain, Qt::WhiteSpacePre);
}
