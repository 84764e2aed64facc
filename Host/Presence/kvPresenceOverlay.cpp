/*
 * Works out where labels about other participants go over the scene, paints them, and tells which
 * one a click meets. layout() turns each visible person into either one edge marker, when they are
 * out of view, or an avatar circle with a plate, and adds the banner at the end. paint() and hit()
 * both read that item list, so clicks match what was painted as long as they get the same list.
 * layout() and paint() need the same font, because the box sizes come from its metrics.
 */
#include "kvPresenceOverlay.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace {
constexpr qreal kPadX = 6.0;
constexpr qreal kPadY = 3.0;
constexpr qreal kArrow = 9.0;
// The smallest circle around an avatar that a click hits, in pixels.
constexpr float kLeastAvatarRadius = 12.0f;

// Undoes the sRGB transfer curve for a channel in 0..1, since luminance must be summed from linear
// light. A channel of 0.5 becomes about 0.21; values near black use the straight segment.
double linear(double channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

QRectF textBox(const QFontMetricsF& metrics, const QStringList& lines)
{
    // The widest line sets the width and each line adds one font height, so two lines of height 15
    // need 30 + 6 = 36 pixels.
    qreal width = 0.0;
    for (const QString& line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    return QRectF(0, 0, width + 2 * kPadX, metrics.height() * lines.size() + 2 * kPadY);
}
// Moves the box without resizing it. Right and bottom are checked last, so a box larger than the
// bounds ends flush there and sticks out at the left or top.
QRectF keptInside(QRectF box, const QSizeF& viewport)
{
    const qreal margin = kvPresenceOverlay::kEdgeMargin;
    const QRectF bounds = QRectF(QPointF(0, 0), viewport).adjusted(margin, margin, -margin, -margin);
    if (box.left() < bounds.left())
        box.moveLeft(bounds.left());
    if (box.right() > bounds.right())
        box.moveRight(bounds.right());
    if (box.top() < bounds.top())
        box.moveTop(bounds.top());
    if (box.bottom() > bounds.bottom())
        box.moveBottom(bounds.bottom());
    return box;
}
} // namespace

QColor kvPresenceOverlay::textColorOn(const QColor& fill)
{
    // An invalid fill counts as white and so gets black text.
    const QColor c = fill.isValid() ? fill.toRgb() : QColor(Qt::white);
    // The two contrasts balance at a luminance of about 0.18. A grey of 150 has about 0.3, giving
    // roughly 7 against black and 3 against white, so black is chosen.
    const double luminance = 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    // Contrast with black (L + 0.05) / 0.05 against white 1.05 / (L + 0.05).
    return (luminance + 0.05) / 0.05 >= 1.05 / (luminance + 0.05) ? QColor(Qt::black) : QColor(Qt::white);
}

float kvPresenceOverlay::pixelSize(const kvCamera& camera, const QSizeF& viewport, const QVector3D& point,
                                   float worldSize)
{
    // Depth is measured along the viewing direction, not as straight distance, because that is
    // what perspective divides by. Points beside or behind the camera give 0, which also avoids
    // dividing by zero.
    const float depth = QVector3D::dotProduct(point - camera.position(), camera.forward());
    if (depth <= 0.0f || viewport.height() <= 0.0)
        return 0.0f;
    // The height of the world seen at that depth. With a 90 degree angle and depth 1000 it is
    // 2000, so a size of 100 covers 40 pixels of an 800 pixel high view.
    const float visible = 2.0f * depth * std::tan(qDegreesToRadians(camera.verticalFov()) * 0.5f);
    return worldSize / visible * float(viewport.height());
}

// Returns false, leaving both outputs untouched, when the point projects inside the viewport.
// Otherwise it gives the place on the margin frame towards the point; either output may be null.
bool kvPresenceOverlay::edgePoint(const kvCamera& camera, const QSizeF& viewport, const QVector3D& point, float margin,
                                  QPointF* at, float* angle)
{
    const QPointF centre(viewport.width() / 2.0, viewport.height() / 2.0);
    QPointF projected;
    QPointF direction;
    if (camera.project(point, viewport, &projected)) {
        // The test uses the full viewport without the margin, so someone in the outer strip still
        // counts as in view.
        const QRectF inside(QPointF(0, 0), viewport);
        if (inside.contains(projected))
            return false;
        direction = projected - centre;
    } else {
        // Behind: the side they are on, as seen from here.
        const QVector3D local = camera.orientation().conjugated().rotatedVector(point - camera.position());
        // The inverse camera rotation brings the offset into camera axes; y is flipped because
        // screen y grows downwards. Someone exactly behind has no side, so the marker goes to the
        // bottom.
        direction = QPointF(local.x(), -local.y());
        if (std::hypot(direction.x(), direction.y()) < 1e-6)
            direction = QPointF(0, 1);
    }
    // At least 1 pixel is kept so that a view smaller than its margins does not turn the direction
    // round.
    const qreal halfWidth = std::max<qreal>(viewport.width() / 2.0 - margin, 1.0);
    const qreal halfHeight = std::max<qreal>(viewport.height() / 2.0 - margin, 1.0);
    const qreal dx = std::abs(direction.x());
    const qreal dy = std::abs(direction.y());
    // Stretches or shrinks the direction until it meets the nearer frame side. In an 800 x 600
    // view with margin 20, direction (760, 100) gives min(0.5, 2.8) = 0.5 and the point (780,
    // 350). An axis with almost no movement sets no limit.
    const qreal scale = std::min(dx > 1e-9 ? halfWidth / dx : 1e300, dy > 1e-9 ? halfHeight / dy : 1e300);
    if (at)
        *at = centre + direction * scale;
    // In radians with y downwards: 0 points right, a quarter turn points down.
    if (angle)
        *angle = float(std::atan2(direction.y(), direction.x()));
    return true;
}

QVector<kvPresenceOverlay::Item> kvPresenceOverlay::layout(const kvCamera& camera, const QSizeF& viewport,
                                                           const QVector<Person>& people, const QFont& font,
                                                           const QStringList& banner)
{
    QVector<Item> items;
    const QFontMetricsF metrics(font);
    for (const Person& person : people) {
        // Someone faded out completely gets no item at all, so they cannot be clicked either.
        if (person.opacity <= 0.0f)
            continue;
        const QString name = person.name;
        QPointF at;
        float angle = 0.0f;
        // The eye position decides between marker and plate, not the plate's anchor.
        if (edgePoint(camera, viewport, person.position, kEdgeMargin, &at, &angle)) {
            Item marker;
            marker.kind = Item::Kind::EdgeMarker;
            marker.userId = person.userId;
            marker.fill = person.color;
            marker.text = textColorOn(person.color);
            marker.lines = QStringList{name};
            marker.tip = at;
            marker.angle = angle;
            marker.opacity = 1.0f;
            // The name inward from the arrow's tip, inside the view.
            QRectF box = textBox(metrics, marker.lines);
            const QPointF inward(-std::cos(angle), -std::sin(angle));
            // Half the longer side plus the arrow's length clears the arrow in whichever direction
            // it points: a 60 x 20 box has its centre 39 pixels inward. keptInside() may then
            // shift it.
            QPointF centre = at + inward * (kArrow + std::max(box.width(), box.height()) / 2.0);
            box.moveCenter(centre);
            marker.rect = keptInside(box, viewport);
            items.append(marker);
            continue;
        }
        QPointF eye;
        // edgePoint() returns false only after this same projection succeeded; it is repeated here
        // for the coordinates.
        if (!camera.project(person.position, viewport, &eye))
            continue;
        Item avatar;
        avatar.kind = Item::Kind::Avatar;
        avatar.userId = person.userId;
        // The minimum keeps distant people, and those with size 0, clickable within 12 pixels of
        // their eye point.
        const qreal radius = std::max(kLeastAvatarRadius, pixelSize(camera, viewport, person.position, person.size));
        avatar.rect = QRectF(eye.x() - radius, eye.y() - radius, 2 * radius, 2 * radius);
        avatar.opacity = person.opacity;
        items.append(avatar);

        // The anchor can fail to project although the eye does, for example very close to the
        // camera; the plate then sits at the eye.
        QPointF anchor;
        if (!camera.project(person.plateAnchor, viewport, &anchor))
            anchor = eye;
        Item plate;
        plate.kind = Item::Kind::Plate;
        plate.userId = person.userId;
        plate.fill = person.color;
        plate.text = textColorOn(person.color);
        plate.lines = QStringList{name};
        if (!person.state.isEmpty())
            plate.lines << person.state;
        plate.opacity = person.opacity;
        QRectF box = textBox(metrics, plate.lines);
        // Half the height is subtracted so that the plate's bottom edge rests on the anchor.
        box.moveCenter(QPointF(anchor.x(), anchor.y() - box.height() / 2.0));
        // Whole inside the view, also for someone near its edge.
        plate.rect = keptInside(box, viewport);
        items.append(plate);
    }
    // Appended last, so the banner is painted over plates and markers it overlaps.
    if (!banner.isEmpty()) {
        Item top;
        top.kind = Item::Kind::Banner;
        top.fill = QColor(20, 24, 32, 215);
        top.text = Qt::white;
        top.lines = banner;
        QRectF box = textBox(metrics, banner).adjusted(0, 0, 2 * kPadX, 2 * kPadY);
        box.moveCenter(QPointF(viewport.width() / 2.0, kEdgeMargin + box.height() / 2.0));
        top.rect = box;
        items.append(top);
    }
    return items;
}

void kvPresenceOverlay::paint(QPainter& painter, const QVector<Item>& items, const QFont& font)
{
    // Font, pen, brush and opacity all change below; saving the state hands the painter back as it
    // came.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    for (const Item& item : items) {
        // Avatar items serve only as click targets for hit() and have nothing to paint here.
        if (item.kind == Item::Kind::Avatar)
            continue;
        painter.setOpacity(std::clamp(item.opacity, 0.0f, 1.0f));
        // A dark rim keeps a light plate apart from a light model.
        painter.setPen(QPen(QColor(0, 0, 0, 170), 1.0));
        painter.setBrush(item.fill);
        if (item.kind == Item::Kind::EdgeMarker) {
            // This unit vector points outwards, to the tip. With angle 0 and the tip at (780,
            // 350), the base centre is (771, 350) and its corners lie 6.3 pixels above and below.
            const QPointF back(std::cos(item.angle), std::sin(item.angle));
            const QPointF side(-back.y(), back.x());
            const QPointF base = item.tip - back * kArrow;
            QPolygonF arrow;
            arrow << item.tip << base + side * (kArrow * 0.7) << base - side * (kArrow * 0.7);
            painter.drawPolygon(arrow);
        }
        // Drawn after the arrow, so the box covers it wherever keptInside() pushed the two
        // together.
        painter.drawRoundedRect(item.rect, 4.0, 4.0);
        painter.setPen(item.text);
        for (int i = 0; i < item.lines.size(); ++i) {
            // Each line gets a strip of one font height across the full box, matching how
            // textBox() counted the height.
            const QRectF line(item.rect.left(), item.rect.top() + kPadY + i * metrics.height(), item.rect.width(),
                              metrics.height());
            painter.drawText(line, Qt::AlignCenter, item.lines.at(i));
        }
    }
    painter.restore();
}

quint32 kvPresenceOverlay::hit(const QVector<Item>& items, const QPointF& point)
{
    // The first pass tries plates and edge markers, the second the rest, so a label wins over an
    // avatar circle beneath it, whoever it belongs to.
    for (int pass = 0; pass < 2; ++pass) {
        // Runs backwards because later items are painted on top; the topmost of two overlapping
        // labels gets the click.
        for (int i = items.size() - 1; i >= 0; --i) {
            const Item& item = items.at(i);
            const bool label = item.kind == Item::Kind::Plate || item.kind == Item::Kind::EdgeMarker;
            // Id 0 means no one and is also the result for a miss, so such items are passed over.
            if (item.userId == 0 || (pass == 0) != label)
                continue;
            if (item.kind == Item::Kind::Avatar) {
                // The avatar's square only carries its circle, so a click in a corner beyond the
                // radius misses.
                const QPointF d = point - item.rect.center();
                if (std::hypot(d.x(), d.y()) <= item.rect.width() / 2.0)
                    return item.userId;
            } else if (item.rect.contains(point)) {
                return item.userId;
            }
        }
    }
    return 0;
}
