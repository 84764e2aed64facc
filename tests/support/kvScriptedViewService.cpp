/*
 * Replaces the 3D view with plain data: requests to show viewpoints, pins and segments are stored
 * for the test to inspect, while picks and snapshots are answered from fields it sets. Overlays
 * are kept per owner, so clearing one owner's leaves the others'.
 */
#include "kvScriptedViewService.h"

kvScriptedViewService::kvScriptedViewService(QObject* parent)
    : kvViewService(parent)
{
}

void kvScriptedViewService::setViewpoint(const kvdReviewViewpoint& viewpoint, bool glide)
{
    shown.append({viewpoint, glide});
}

bool kvScriptedViewService::pick(const QPointF&, QVector3D* point)
{
    // `point` may be null, and it stays untouched on a miss.
    if (pickHits && point)
        *point = pickPoint;
    return pickHits;
}

void kvScriptedViewService::setPins(const QString& owner, const QVector<kvdViewPin>& list)
{
    // An empty list removes the owner's entry, so `pins` holds no empty lists.
    if (list.isEmpty())
        pins.remove(owner);
    else
        pins.insert(owner, list);
}

void kvScriptedViewService::setSegments(const QString& owner, const QVector<kvdViewSegment>& list)
{
    if (list.isEmpty())
        segments.remove(owner);
    else
        segments.insert(owner, list);
}

void kvScriptedViewService::clearOverlay(const QString& owner)
{
    pins.remove(owner);
    segments.remove(owner);
}

QImage kvScriptedViewService::snapshot(const QSize& maximum)
{
    snapshotSizes << maximum;
    if (picture.isNull())
        return QImage();
    // Pictures are shrunk but never enlarged: 2000 x 1000 within 1024 x 768 becomes 1024 x 512.
    return picture.width() <= maximum.width() && picture.height() <= maximum.height()
        ? picture
        : picture.scaled(maximum, Qt::KeepAspectRatio);
}
