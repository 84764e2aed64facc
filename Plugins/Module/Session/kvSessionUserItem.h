#pragma once

#include <kvdSessionUser.h>

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QTreeWidgetItem>

// A participant row. The row owns the copy of the participant's record that
// its column 0 points to (Qt::UserRole holds a kvdSessionUser*), so the copy
// lives exactly as long as the row: removing the rows releases the copies.
class kvSessionUserItem : public QTreeWidgetItem
{
public:
    enum { Type = QTreeWidgetItem::UserType + 1 };

    explicit kvSessionUserItem(const kvdSessionUser& user);
    kvSessionUserItem(const kvSessionUserItem& other);
    ~kvSessionUserItem() override;

    QTreeWidgetItem* clone() const override;

    const kvdSessionUser& user() const { return m_user; }
    // Replaces the record; the row keeps pointing at it.
    void setUser(const kvdSessionUser& user) { m_user = user; }

    // The record a row points to, or null for a row without one.
    static kvdSessionUser* userOf(const QTreeWidgetItem* item);

    // The device image as a one-colour silhouette: every pixel that is fully
    // transparent stays transparent, every other pixel takes `color`. Null
    // for an empty image.
    static QPixmap silhouette(const QImage& deviceImage, const QColor& color);

private:
    kvSessionUserItem& operator=(const kvSessionUserItem&) = delete;
    void pointAtOwnCopy();

    kvdSessionUser m_user;
};
