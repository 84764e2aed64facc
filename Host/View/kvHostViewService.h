#pragma once

#include "kvCamera.h"
#include "kvViewService.h"

#include <QPointer>

class kvSceneView;

// The view service over the host's scene view. Without a view (gone, or
// never given) it answers as a view with nothing in it.
class kvHostViewService : public kvViewService
{
    Q_OBJECT
public:
    explicit kvHostViewService(kvSceneView* view, QObject* parent = nullptr);
    ~kvHostViewService() override;

    QWidget* viewWidget() override;
    UpAxis sceneUpAxis() override;
    kvdReviewViewpoint viewpoint() override;
    void setViewpoint(const kvdReviewViewpoint& viewpoint, bool glide = true) override;
    bool pick(const QPointF& position, QVector3D* point) override;
    void setPins(const QString& owner, const QVector<kvdViewPin>& pins) override;
    void setSegments(const QString& owner, const QVector<kvdViewSegment>& segments) override;
    void clearOverlay(const QString& owner) override;
    QImage snapshot(const QSize& maximum = QSize(1024, 768)) override;

    // Between the view's camera and the SDK's viewpoint record. An invalid
    // viewpoint, or one with no direction, gives `fallback`.
    static kvdReviewViewpoint toViewpoint(const kvCamera& camera);
    static kvCamera toCamera(const kvdReviewViewpoint& viewpoint, const kvCamera& fallback = kvCamera());
    // An image no larger than `maximum`, its shape kept; never enlarged.
    static QImage bounded(const QImage& image, const QSize& maximum);

private:
    QPointer<kvSceneView> m_view;
};
