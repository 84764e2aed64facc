#include "kvSessionUserItem.h"

kvSessionUserItem::kvSessionUserItem(const kvdSessionUser& user)
    : QTreeWidgetItem(Type)
    , m_user(user)
{
    pointAtOwnCopy();
}

kvSessionUserItem::kvSessionUserItem(const kvSessionUserItem& other)
    : QTreeWidgetItem(other)
    , m_user(other.m_user)
{
    // The base copied the other row's pointer; a copy must point at its own record.
    pointAtOwnCopy();
}

kvSessionUserItem::~kvSessionUserItem() = default;

QTreeWidgetItem* kvSessionUserItem::clone() const
{
    return new kvSessionUserItem(*this);
}

kvdSessionUser* kvSessionUserItem::userOf(const QTreeWidgetItem* item)
{
    return item ? item->data(0, Qt::UserRole).value<kvdSessionUser*>() : nullptr;
}

void kvSessionUserItem::pointAtOwnCopy()
{
    setData(0, Qt::UserRole, QVariant::fromValue(&m_user));
}

QPixmap kvSessionUserItem::silhouette(const QImage& deviceImage, const QColor& color)
{
    if (deviceImage.isNull())
        return QPixmap();
    // Worked on the image rather than through a pixmap mask: the same pixels,
    // without a round trip through a bitmap for every row of every refresh.
    const QImage source = deviceImage.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage result(source.size(), QImage::Format_ARGB32_Premultiplied);
    result.fill(color);
    const int width = source.width();
    for (int y = 0; y < source.height(); ++y) {
        const QRgb* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        QRgb* out = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < width; ++x)
            if (qAlpha(in[x]) == 0)
                out[x] = 0;
    }
    return QPixmap::fromImage(result);
}
