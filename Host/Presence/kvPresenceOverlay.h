#pragma once

#include "kvCamera.h"

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QStringList>
#include <QVector3D>
#include <QVector>

class QPainter;

// What the view shows of the others over the scene, in pixels: a name
// plate above each avatar in view, a marker at the view's edge for each one
// out of view (pointing where they are), and a banner at the top. Plain
// geometry that tests call without a window; the controller paints it into
// the view and asks it what a click hit.
class kvPresenceOverlay
{
public:
    struct Person
    {
        quint32 userId = 0;
        QString name;
        // A second line under the name ("(different scene)"); empty: none.
        QString state;
        QColor color{Qt::white};
        // Where they look from, and the world point their plate stands on.
        QVector3D position;
        QVector3D plateAnchor;
        // The size of their shape in world units (what a click may hit).
        float size = 0.0f;
        // The proximity fade; 0 shows no plate and takes no click.
        float opacity = 1.0f;
    };

    struct Item
    {
        enum class Kind { Plate, EdgeMarker, Avatar, Banner };
        Kind kind = Kind::Plate;
        quint32 userId = 0;
        QRectF rect;
        // EdgeMarker: the point on the edge and the direction (radians,
        // screen axes, y down) in which the person is.
        QPointF tip;
        float angle = 0.0f;
        QColor fill;
        QColor text;
        QStringList lines;
        float opacity = 1.0f;
    };

    // Pixels kept free between an edge marker and the view's border.
    static constexpr float kEdgeMargin = 6.0f;

    static QVector<Item> layout(const kvCamera& camera, const QSizeF& viewport, const QVector<Person>& people,
                                const QFont& font, const QStringList& banner = QStringList());
    static void paint(QPainter& painter, const QVector<Item>& items, const QFont& font);
    // The person whose plate, edge marker or avatar is at `point`; 0 for
    // none. Plates and markers before avatars, the topmost first.
    static quint32 hit(const QVector<Item>& items, const QPointF& point);

    // Black or white, whichever reads better on `fill` (the larger contrast
    // of relative luminances).
    static QColor textColorOn(const QColor& fill);
    // Where a marker for `point` goes at the edge of the viewport, inset by
    // `margin`, and the direction to the point; false when the point is in
    // view (in front of the camera and inside the viewport).
    static bool edgePoint(const kvCamera& camera, const QSizeF& viewport, const QVector3D& point, float margin,
                          QPointF* at, float* angle);
    // The size in pixels of something `worldSize` large at `point`; 0 behind the camera.
    static float pixelSize(const kvCamera& camera, const QSizeF& viewport, const QVector3D& point, float worldSize);
};
