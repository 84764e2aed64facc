#pragma once

#include "kvBaseService.h"
#include "kvdReviewNote.h"
#include "kvdViewOverlay.h"

#include <QImage>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QVector3D>
#include <QVector>

class QWidget;

// The host's 3D view as a plug-in sees it: its camera, what lies under a
// position, pins and lines laid over it, and a picture of it. Overlays are
// kept per caller key, so that callers replace or clear their own set and
// never touch another's. Every point, camera and viewpoint here is in the
// scene file's own coordinates (millimetres), whichever way up the view
// shows the file: the same place on every host.
class KVHOST_EXPORT kvViewService : public kvBaseService
{
    Q_OBJECT
public:
    using kvBaseService::kvBaseService;
    ~kvViewService() override;

    enum class UpAxis { Y, Z };

    // The view widget (for a cursor or a focus), or null when the host shows none.
    virtual QWidget* viewWidget() = 0;
    // Which axis of the scene file points up (for converting to formats
    // with an up axis of their own, as BCF's Z).
    virtual UpAxis sceneUpAxis() = 0;

    // The camera the view shows or is on its way to.
    virtual kvdReviewViewpoint viewpoint() = 0;
    // glide: move there smoothly within about a second; else jump. An
    // invalid viewpoint is ignored.
    virtual void setViewpoint(const kvdReviewViewpoint& viewpoint, bool glide = true) = 0;

    // The scene point under a position of the view widget (logical pixels);
    // false when no part of the model is there (or it cannot be picked yet).
    virtual bool pick(const QPointF& position, QVector3D* point) = 0;

    // Replaces the pins or segments of `owner`; an empty list removes them.
    virtual void setPins(const QString& owner, const QVector<kvdViewPin>& pins) = 0;
    virtual void setSegments(const QString& owner, const QVector<kvdViewSegment>& segments) = 0;
    // Removes both of `owner`'s sets.
    virtual void clearOverlay(const QString& owner) = 0;

    // The view as it is drawn now, scaled down to fit `maximum` (never up);
    // a null image when there is nothing to show.
    virtual QImage snapshot(const QSize& maximum = QSize(1024, 768)) = 0;

signals:
    // A click (press and release without a drag) on one of `owner`'s pins.
    void pinClicked(QString owner, QString pinId);
    // A click on the model, off every pin; `position` in the view widget.
    void modelClicked(QVector3D point, QPointF position);
    // A click off the model and off every pin.
    void emptyClicked(QPointF position);
};
