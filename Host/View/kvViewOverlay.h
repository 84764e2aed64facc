#pragma once

#include "kvCamera.h"
#include "kvdViewOverlay.h"

#include <QHash>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVector>

#include <map>
#include <vector>

class QPainter;

// The pins and labelled segments laid over the view, one set of each per
// caller key, and where they land on screen. Pins keep one screen size at
// every distance; segments are cut where they pass behind the camera. Plain
// except for paint(), which draws with any painter.
class kvViewOverlay
{
public:
    struct PlacedPin
    {
        QString owner;
        kvdViewPin pin;
        QPointF centre; // logical pixels
        float radius = 0.0f;
        float depth = 0.0f; // in front of the camera
    };
    struct PlacedSegment
    {
        QString owner;
        kvdViewSegment segment;
        QPointF from; // logical pixels, after cutting at the camera
        QPointF to;
        QPointF labelCentre;
    };
    struct Hit
    {
        bool hit = false;
        QString owner;
        QString id;
    };

    void setPins(const QString& owner, const QVector<kvdViewPin>& pins);
    void setSegments(const QString& owner, const QVector<kvdViewSegment>& segments);
    void clear(const QString& owner);
    bool isEmpty() const { return m_pins.empty() && m_segments.empty(); }
    QVector<kvdViewPin> pins(const QString& owner) const;
    QVector<kvdViewSegment> segments(const QString& owner) const;

    // The screen radius of a pin (logical pixels): room for its number.
    static float pinRadius(int number);
    // The pins in front of the camera whose circle touches the viewport, in
    // drawing order: far ones first, so that the nearest lies on top.
    std::vector<PlacedPin> placePins(const kvCamera& camera, const QSizeF& viewport) const;
    // The topmost pin whose circle or label holds `position`.
    Hit pinAt(const kvCamera& camera, const QSizeF& viewport, const QPointF& position) const;
    // The segments with some part in front of the camera.
    std::vector<PlacedSegment> placeSegments(const kvCamera& camera, const QSizeF& viewport) const;

    // The part of from-to at least `nearDistance` in front of the camera;
    // false when none is.
    static bool clipToFront(const kvCamera& camera, const QVector3D& from, const QVector3D& to, float nearDistance,
                            QVector3D* clippedFrom, QVector3D* clippedTo);
    // Where a segment's label goes: its middle on screen, moved inside the
    // viewport (by `margin`) when the middle lies outside.
    static QPointF labelCentre(const QPointF& from, const QPointF& to, const QSizeF& viewport, float margin);

    // A pin's label as drawn (long ones cut), and its box beside a pin at
    // `centre` (empty for none).
    static QString shownLabel(const QString& label);
    static QRectF labelBox(const QString& shownLabel, const QPointF& centre, float radius);

    // Segments and their labels first, then the pins (far to near) with theirs.
    void paint(QPainter& painter, const kvCamera& camera, const QSizeF& viewport, qreal devicePixelRatio);
    // The whole overlay as one transparent picture of the viewport, drawn
    // again only when the overlay, the camera or the viewport changed: one
    // picture costs an OpenGL painter far less than a thousand.
    QImage layer(const kvCamera& camera, const QSizeF& viewport, qreal devicePixelRatio);

private:
    QImage sprite(const kvdViewPin& pin, qreal devicePixelRatio);
    // Drops the pictures once they far outnumber what is shown.
    void trimSprites();
    QImage labelSprite(const QString& text, const QColor& color, qreal devicePixelRatio);

    std::map<QString, QVector<kvdViewPin>> m_pins;
    std::map<QString, QVector<kvdViewSegment>> m_segments;
    // Drawn pins by their looks, so that a frame draws images, not text;
    // dropped when it grows well past the pins there are.
    QHash<QString, QImage> m_sprites;
    // What the last layer was drawn for.
    int m_generation = 0;
    int m_layerGeneration = -1;
    kvCamera m_layerCamera;
    QSizeF m_layerViewport;
    qreal m_layerRatio = 0.0;
    QImage m_layer;
};
