#pragma once

#include "kvCamera.h"
#include "kvSceneModel.h"

#include <QQuaternion>
#include <QString>
#include <QVector3D>

#include <memory>

// Which axis of a scene file points up. The view's world is Y-up; a Z-up
// file is turned by a quarter turn about X for it (its +Z becomes +Y).
// What the session shares (poses, pointed points) stays in the file's own
// coordinates, so that two hosts that turn the same file differently still
// meet in one place. Plain functions, tested without a window.
class kvUpAxis
{
public:
    enum class Axis { Y, Z };

    // Z for the formats that mostly come from CAD and scanners (STL, PLY,
    // 3DS); Y for the others (glTF is Y-up by definition).
    static Axis defaultFor(const QString& path);
    // The turn from the file's coordinates into the view's.
    static QQuaternion fileToView(Axis axis);

    static QVector3D toView(Axis axis, const QVector3D& filePoint);
    static QVector3D toFile(Axis axis, const QVector3D& viewPoint);
    static kvCamera toView(Axis axis, const kvCamera& fileCamera);
    static kvCamera toFile(Axis axis, const kvCamera& viewCamera);

    // The model turned into the view's coordinates (the same model for Y).
    static std::shared_ptr<const kvSceneModel> turned(const std::shared_ptr<const kvSceneModel>& model, Axis axis);

    // The settings key under which the choice for a file is remembered.
    static QString settingsKey(const QString& path);
    static QString name(Axis axis);
};
