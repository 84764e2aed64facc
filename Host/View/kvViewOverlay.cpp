/*
 * Keeps pins and labelled segments per owner, projects them to the screen, draws them and finds
 * the pin under a position. paint() places everything for a camera, strokes the lines and then
 * draws labels and pins from pictures cached in m_sprites; layer() wraps it and keeps the result
 * until content, camera, viewport or pixel ratio change. Both setters end in trimSprites(), which
 * raises m_generation: a change to the maps that skipped it would leave layer() returning the old
 * picture. pinAt() shares placement and label box with the drawing, so clicks match what is seen
 * only when it gets the same camera and viewport.
 */
#include "kvViewOverlay.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {
// Closest a segment's end is drawn in front of the camera, in millimetres.
constexpr float kNearDistance = 1.0f;
// The label beside a pin is cut to this many characters.
constexpr int kLabelCharacters = 32;

QFont overlayFont()
{
    QFont font = QGuiApplication::font();
    font.setBold(true);
    return font;
}

// Text that stands out on the colour.
QColor textOn(const QColor& color)
{
    // HSL lightness is the mean of the largest and the smallest channel: (200, 200, 255) gives
    // about 0.89 and takes dark text, pure red gives 0.5 and takes white.
    return color.lightnessF() > 0.6 ? QColor(20, 20, 20) : QColor(Qt::white);
}
} // namespace

void kvViewOverlay::setPins(const QString& owner, const QVector<kvdViewPin>& pins)
{
    // The list replaces the owner's whole set. An empty one removes the entry instead of storing
    // it, because isEmpty() looks only at whether the maps have entries.
    if (pins.isEmpty())
        m_pins.erase(owner);
    else
        m_pins[owner] = pins;
    trimSprites();
}

void kvViewOverlay::trimSprites()
{
    // Tells layer() that its kept picture is out of date, whether or not any sprites are dropped
    // below.
    ++m_generation;
    int count = 0;
    for (const auto& entry : m_pins)
        count += entry.second.size();
    for (const auto& entry : m_segments)
        count += entry.second.size();
    // Pictures of looks no longer shown stay until this limit: with 10 pins and 5 segments the
    // cache is emptied once it holds more than 94. Emptying it costs only a redraw, since the next
    // paint() makes again what it needs.
    if (m_sprites.size() > 2 * count + 64)
        m_sprites.clear();
}

void kvViewOverlay::setSegments(const QString& owner, const QVector<kvdViewSegment>& segments)
{
    if (segments.isEmpty())
        m_segments.erase(owner);
    else
        m_segments[owner] = segments;
    trimSprites();
}

void kvViewOverlay::clear(const QString& owner)
{
    setPins(owner, {});
    setSegments(owner, {});
}

QVector<kvdViewPin> kvViewOverlay::pins(const QString& owner) const
{
    const auto found = m_pins.find(owner);
    return found == m_pins.end() ? QVector<kvdViewPin>() : found->second;
}

QVector<kvdViewSegment> kvViewOverlay::segments(const QString& owner) const
{
    const auto found = m_segments.find(owner);
    return found == m_segments.end() ? QVector<kvdViewSegment>() : found->second;
}

float kvViewOverlay::pinRadius(int number)
{
    const int digits = QString::number(std::abs(number)).size();
    // One or two digits fit the basic circle; each further one adds 3.5: 7 gives 11, 123 gives
    // 14.5 and 1234 gives 18.
    return digits <= 2 ? 11.0f : 11.0f + 3.5f * float(digits - 2);
}

std::vector<kvViewOverlay::PlacedPin> kvViewOverlay::placePins(const kvCamera& camera, const QSizeF& viewport) const
{
    std::vector<PlacedPin> placed;
    const QVector3D forward = camera.forward();
    for (const auto& entry : m_pins)
        for (const kvdViewPin& pin : entry.second) {
            // Depth runs along the viewing direction, not straight to the pin. Points at or behind
            // the camera are dropped before project() is asked.
            const float depth = QVector3D::dotProduct(pin.point - camera.position(), forward);
            QPointF where;
            if (depth <= 0.0f || !camera.project(pin.point, viewport, &where))
                continue;
            const float radius = pinRadius(pin.number);
            // The circle decides, not its centre: with radius 11 a pin at x = -10 still shows an
            // edge and stays, one at x = -12 goes, and its label with it.
            if (where.x() < -radius || where.y() < -radius || where.x() > viewport.width() + radius
                || where.y() > viewport.height() + radius)
                continue;
            placed.push_back({entry.first, pin, where, radius, depth});
        }
    // Stable, so that pins of equal depth keep the order of the map (by owner, then as given).
    // paint() and pinAt() thus agree on which of them lies on top.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const PlacedPin& a, const PlacedPin& b) { return a.depth > b.depth; });
    return placed;
}

kvViewOverlay::Hit kvViewOverlay::pinAt(const kvCamera& camera, const QSizeF& viewport, const QPointF& position) const
{
    const std::vector<PlacedPin> placed = placePins(camera, viewport);
    // The last drawn lies on top.
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
        const QPointF offset = position - it->centre;
        // A little slack around the circle: a pin is a small target.
        const qreal reach = it->radius + 2.0;
        // Squares save the root: a radius of 11 reaches 13, so an offset of (5, 12) just hits, as
        // 25 + 144 = 169.
        if (offset.x() * offset.x() + offset.y() * offset.y() <= reach * reach)
            return {true, it->owner, it->pin.id};
        // Its label is part of it.
        if (labelBox(shownLabel(it->pin.label), it->centre, it->radius).contains(position))
            return {true, it->owner, it->pin.id};
    }
    return {};
}

QString kvViewOverlay::shownLabel(const QString& label)
{
    QString shown = label.left(kLabelCharacters);
    if (shown.size() < label.size())
        shown += QChar(0x2026);
    return shown;
}

QRectF kvViewOverlay::labelBox(const QString& shownLabel, const QPointF& centre, float radius)
{
    if (shownLabel.isEmpty())
        return QRectF();
    const QFontMetricsF metrics(overlayFont());
    const qreal height = metrics.height() + 4;
    // The box starts 3 pixels right of the circle and is centred on it in height: for a centre of
    // (100, 50) and radius 11 its left edge is at 114. sprite() draws by this box and pinAt()
    // tests it, so a change here moves both.
    return QRectF(centre.x() + radius + 3, centre.y() - height / 2, metrics.horizontalAdvance(shownLabel) + 10, height);
}

bool kvViewOverlay::clipToFront(const kvCamera& camera, const QVector3D& from, const QVector3D& to, float nearDistance,
                                QVector3D* clippedFrom, QVector3D* clippedTo)
{
    const QVector3D forward = camera.forward();
    // Signed distances past the near plane; negative means too close or behind. Where the signs
    // differ, a / (a - b) is the fraction of the way at which the plane is met, and the divisor
    // can't be zero. With nearDistance 1 and ends at depths -3 and 5, a = -4 and b = 4, so the cut
    // lies halfway, at depth 1. The outputs are written only when something is left.
    const float a = QVector3D::dotProduct(from - camera.position(), forward) - nearDistance;
    const float b = QVector3D::dotProduct(to - camera.position(), forward) - nearDistance;
    if (a < 0.0f && b < 0.0f)
        return false;
    QVector3D start = from;
    QVector3D end = to;
    if (a < 0.0f)
        start = from + (to - from) * (a / (a - b));
    else if (b < 0.0f)
        end = from + (to - from) * (a / (a - b));
    *clippedFrom = start;
    *clippedTo = end;
    return true;
}

QPointF kvViewOverlay::labelCentre(const QPointF& from, const QPointF& to, const QSizeF& viewport, float margin)
{
    const QPointF middle = (from + to) / 2.0;
    // std::clamp needs its upper bound not to be below the lower one. In a viewport 30 wide with
    // margin 24 the bound would be 6, so it is raised to 24. With a width of 800, a middle at 1000
    // moves to 776.
    const qreal right = std::max(viewport.width() - margin, qreal(margin));
    const qreal bottom = std::max(viewport.height() - margin, qreal(margin));
    return QPointF(std::clamp(middle.x(), qreal(margin), right), std::clamp(middle.y(), qreal(margin), bottom));
}

std::vector<kvViewOverlay::PlacedSegment> kvViewOverlay::placeSegments(const kvCamera& camera,
                                                                       const QSizeF& viewport) const
{
    std::vector<PlacedSegment> placed;
    for (const auto& entry : m_segments)
        for (const kvdViewSegment& segment : entry.second) {
            QVector3D from, to;
            // Cutting comes before projecting, because an end behind the camera has no sensible
            // place on screen. The label is then centred on the part that is left, not on the
            // whole segment.
            if (!clipToFront(camera, segment.from, segment.to, kNearDistance, &from, &to))
                continue;
            QPointF a, b;
            if (!camera.project(from, viewport, &a) || !camera.project(to, viewport, &b))
                continue;
            placed.push_back({entry.first, segment, a, b, labelCentre(a, b, viewport, 24.0f)});
        }
    return placed;
}

QImage kvViewOverlay::sprite(const kvdViewPin& pin, qreal devicePixelRatio)
{
    // Owner, id and position aren't part of the key, so pins of equal colour, number and label
    // share a picture. The label is filled in last: each arg() replaces the lowest place marker in
    // the string, and a label holding "%1" would otherwise catch a later value.
    const QString key = QStringLiteral("%1|%2|%3|%4")
                            .arg(pin.color.name(QColor::HexArgb))
                            .arg(pin.number)
                            .arg(devicePixelRatio)
                            .arg(pin.label.left(kLabelCharacters));
    const auto found = m_sprites.constFind(key);
    if (found != m_sprites.constEnd())
        return *found;

    const QFont font = overlayFont();
    const float radius = pinRadius(pin.number);
    const QString label = shownLabel(pin.label);
    // Measured around a centre at the origin, then moved by the real centre when drawn.
    const QRectF box = labelBox(label, QPointF(), radius);
    const qreal height = std::max(qreal(2 * radius + 2), box.height());
    // The circle's centre sits at (radius + 1, height / 2): paint() puts it on the point.
    const QSizeF logical(2 * radius + 2 + (box.isEmpty() ? 0 : box.width() + 3), height);
    QImage image((logical * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    // Set before the painter opens, so that all drawing below is in logical pixels.
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    const QPointF centre(radius + 1, height / 2);
    if (!box.isEmpty()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 150));
        const QRectF placed = box.translated(centre);
        painter.drawRoundedRect(placed, 3, 3);
        painter.setPen(Qt::white);
        painter.drawText(placed, Qt::AlignCenter, label);
    }
    painter.setPen(QPen(QColor(255, 255, 255, 230), 1.5));
    painter.setBrush(pin.color);
    painter.drawEllipse(centre, radius, radius);
    painter.setPen(textOn(pin.color));
    painter.drawText(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), Qt::AlignCenter,
                     QString::number(pin.number));
    painter.end();
    m_sprites.insert(key, image);
    return image;
}

QImage kvViewOverlay::labelSprite(const QString& text, const QColor& color, qreal devicePixelRatio)
{
    // The "label|" prefix keeps these keys apart from those of pins, which begin with the # of a
    // colour name. Unlike a pin's label, the text is used uncut.
    const QString key =
        QStringLiteral("label|%1|%2|%3").arg(color.name(QColor::HexArgb)).arg(devicePixelRatio).arg(text);
    const auto found = m_sprites.constFind(key);
    if (found != m_sprites.constEnd())
        return *found;
    const QFont font = overlayFont();
    const QFontMetricsF metrics(font);
    const QSizeF logical(metrics.horizontalAdvance(text) + 12, metrics.height() + 6);
    QImage image((logical * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    // Inset by half a pixel so that the 1 wide border lies wholly inside the picture.
    const QRectF box(QPointF(0.5, 0.5), logical - QSizeF(1, 1));
    painter.setBrush(QColor(0, 0, 0, 170));
    painter.setPen(QPen(color, 1.0));
    painter.drawRoundedRect(box, 4, 4);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, text);
    painter.end();
    m_sprites.insert(key, image);
    return image;
}

void kvViewOverlay::paint(QPainter& painter, const kvCamera& camera, const QSizeF& viewport, qreal devicePixelRatio)
{
    painter.save();
    // Lines in one call per colour, over one dark call for all: a thousand
    // separate strokes cost the software renderer a frame's time.
    const std::vector<PlacedSegment> segments = placeSegments(camera, viewport);
    if (!segments.empty()) {
        painter.setRenderHint(QPainter::Antialiasing);
        QVector<QLineF> all;
        QHash<QRgb, QVector<QLineF>> byColor;
        for (const PlacedSegment& placed : segments) {
            const QLineF line(placed.from, placed.to);
            all << line;
            byColor[placed.segment.color.rgba()] << line;
        }
        // All dark strokes go down before any colour, so no segment's border covers another's
        // colour where they cross. A width of 4 under 2 leaves a rim of 1 on each side.
        painter.setPen(QPen(QColor(0, 0, 0, 140), 4.0, Qt::SolidLine, Qt::RoundCap));
        painter.drawLines(all);
        for (auto it = byColor.cbegin(); it != byColor.cend(); ++it) {
            painter.setPen(QPen(QColor::fromRgba(it.key()), 2.0, Qt::SolidLine, Qt::RoundCap));
            painter.drawLines(it.value());
        }
    }
    // Pictures at whole pixels: sharp, and no filtering to pay for.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Rounds in device pixels and returns logical ones: at a ratio of 1.5, 10.3 becomes 15.45,
    // then 15, then 10.
    const auto snap = [devicePixelRatio](const QPointF& point) {
        return QPointF(std::round(point.x() * devicePixelRatio) / devicePixelRatio,
                       std::round(point.y() * devicePixelRatio) / devicePixelRatio);
    };
    for (const PlacedSegment& placed : segments) {
        if (placed.segment.label.isEmpty())
            continue;
        const QImage image = labelSprite(placed.segment.label, placed.segment.color, devicePixelRatio);
        // The image's size is in device pixels, the painter's coordinates are logical.
        const QSizeF size = QSizeF(image.size()) / devicePixelRatio;
        painter.drawImage(snap(placed.labelCentre - QPointF(size.width() / 2, size.height() / 2)), image);
    }
    for (const PlacedPin& placed : placePins(camera, viewport)) {
        const QImage image = sprite(placed.pin, devicePixelRatio);
        const qreal height = image.height() / devicePixelRatio;
        // Takes back the offset of the circle's centre inside the sprite, (radius + 1, height /
        // 2), so that the centre lands on the pin's point.
        painter.drawImage(snap(QPointF(placed.centre.x() - placed.radius - 1, placed.centre.y() - height / 2)), image);
    }
    painter.restore();
}

QImage kvViewOverlay::layer(const kvCamera& camera, const QSizeF& viewport, qreal devicePixelRatio)
{
    // m_generation stands for the pins and segments, which saves comparing them. m_layerGeneration
    // starts at -1 and m_generation at 0, so the first call draws.
    if (m_layerGeneration == m_generation && m_layerViewport == viewport && m_layerRatio == devicePixelRatio
        && m_layerCamera.position() == camera.position() && m_layerCamera.orientation() == camera.orientation()
        && m_layerCamera.verticalFov() == camera.verticalFov())
        return m_layer;
    // A new picture each time, not the old one painted over: the OpenGL
    // painter keeps a texture per picture until the picture itself goes.
    QImage image((viewport * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(painter, camera, viewport, devicePixelRatio);
    painter.end();
    m_layer = image;
    // These values describe m_layer and have to change together with it, or the test above would
    // accept a picture drawn for something else.
    m_layerGeneration = m_generation;
    m_layerCamera = camera;
    m_layerViewport = viewport;
    m_layerRatio = devicePixelRatio;
    return m_layer;
}
