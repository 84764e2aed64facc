#pragma once

#include <QFont>
#include <QHash>
#include <QSize>
#include <QStyledItemDelegate>

class QStyle;

// The participant list's delegate.
// - Tooltips are shown as plain text: item tooltips are otherwise taken as
//   rich text whenever they look like it, and the names, projects and rooms
//   of a participant list come from other people's machines.
// - Size hints are remembered by what they depend on (text, font, icon size,
//   layout features), because every refresh rebuilds all rows and fits the
//   columns, and laying out the same texts again costs far more than the rest
//   of the refresh.
class kvSessionUserDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit kvSessionUserDelegate(QObject* parent = nullptr);
    ~kvSessionUserDelegate() override;

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The rich text that a tooltip widget shows as exactly `plain`, line breaks kept.
    static QString toolTipText(const QString& plain);

    // Everything the style's size of a cell depends on when its text does not wrap.
    struct SizeKey
    {
        const QStyle* style = nullptr;
        QFont font;
        QSize decorationSize;
        int features = 0;
        int decorationPosition = 0;
        int displayAlignment = 0;
        int checkState = 0;
        int viewItemPosition = 0;
        QString text;
        bool operator==(const SizeKey& other) const;
    };
    friend uint qHash(const SizeKey& key, uint seed);

private:
    mutable QHash<SizeKey, QSize> m_sizeHints;
};
