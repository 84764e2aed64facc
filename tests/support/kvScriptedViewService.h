#pragma once

#include <kvViewService.h>

#include <QMap>
#include <QPointer>
#include <QWidget>

// A view service for tests without a window: it answers with the viewpoint,
// picture and widget a test sets, keeps the overlays it is given, records
// the viewpoints it is asked to show, and lets the test click.
class kvScriptedViewService : public kvViewService
{
    Q_OBJECT
public:
    explicit kvScriptedViewService(QObject* parent = nullptr);

    kvdReviewViewpoint currentViewpoint;
    QImage picture;
    QPointer<QWidget> widget;
    // What pick() answers for any position.
    bool pickHits = true;
    QVector3D pickPoint;

    struct ShownViewpoint
    {
        kvdReviewViewpoint viewpoint;
        bool glide = false;
    };
    QVector<ShownViewpoint> shown;
    QVector<QSize> snapshotSizes;
    QMap<QString, QVector<kvdViewPin>> pins;
    QMap<QString, QVector<kvdViewSegment>> segments;

    void clickModel(const QVector3D& point) { emit modelClicked(point, QPointF(10, 10)); }
    void clickPin(const QString& owner, const QString& id) { emit pinClicked(owner, id); }

    UpAxis upAxis = UpAxis::Y;

    QWidget* viewWidget() override { return widget; }
    UpAxis sceneUpAxis() override { return upAxis; }
    kvdReviewViewpoint viewpoint() override { return currentViewpoint; }
    void setViewpoint(const kvdReviewViewpoint& viewpoint, bool glide = true) override;
    bool pick(const QPointF& position, QVector3D* point) override;
    void setPins(const QString& owner, const QVector<kvdViewPin>& list) override;
    void setSegments(const QString& owner, const QVector<kvdViewSegment>& list) override;
    void clearOverlay(const QString& owner) override;
    QImage snapshot(const QSize& maximum = QSize(1024, 768)) override;
};
