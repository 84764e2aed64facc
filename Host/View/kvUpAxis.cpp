/*
 * Converts points, cameras and whole models between a scene file's coordinates and the view's Y-up
 * world. The point and camera conversions share the quaternion of fileToView() and go back by its
 * conjugate, while turned() makes the same turn by swapping components. The two have to agree, or
 * a point picked on the turned model would convert to the wrong place in the file.
 */
#include "kvUpAxis.h"

#include <QCryptographicHash>
#include <QFileInfo>

kvUpAxis::Axis kvUpAxis::defaultFor(const QString& path)
{
    // The file isn't opened and only the last suffix counts, in any case: PART.STL gives Z, a name
    // without a suffix Y.
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("stl") || suffix == QLatin1String("ply") || suffix == QLatin1String("3ds") ? Axis::Z
                                                                                                              : Axis::Y;
}

QQuaternion kvUpAxis::fileToView(Axis axis)
{
    return axis == Axis::Z ? QQuaternion::fromAxisAndAngle(QVector3D(1, 0, 0), -90.0f) : QQuaternion();
}

QVector3D kvUpAxis::toView(Axis axis, const QVector3D& filePoint)
{
    return fileToView(axis).rotatedVector(filePoint);
}

QVector3D kvUpAxis::toFile(Axis axis, const QVector3D& viewPoint)
{
    // The conjugate of a unit quaternion is its inverse: with Z up, (1, 2, 3) goes to (1, 3, -2)
    // and comes back here.
    return fileToView(axis).conjugated().rotatedVector(viewPoint);
}

kvCamera kvUpAxis::toView(Axis axis, const kvCamera& fileCamera)
{
    const QQuaternion turn = fileToView(axis);
    // Multiplied from the left, the turn acts after the camera's own rotation, about the world's
    // axes.
    return kvCamera(turn.rotatedVector(fileCamera.position()), (turn * fileCamera.orientation()).normalized(),
                    fileCamera.verticalFov());
}

kvCamera kvUpAxis::toFile(Axis axis, const kvCamera& viewCamera)
{
    const QQuaternion back = fileToView(axis).conjugated();
    return kvCamera(back.rotatedVector(viewCamera.position()), (back * viewCamera.orientation()).normalized(),
                    viewCamera.verticalFov());
}

std::shared_ptr<const kvSceneModel> kvUpAxis::turned(const std::shared_ptr<const kvSceneModel>& model, Axis axis)
{
    if (!model || axis == Axis::Y)
        return model;
    // The given model is shared and const, so the turn works on a copy.
    auto copy = std::make_shared<kvSceneModel>(*model);
    // A quarter turn about X: (x, y, z) becomes (x, z, -y), exactly.
    kvBounds bounds;
    for (kvSceneVertex& vertex : copy->vertices) {
        const float y = vertex.position[1];
        vertex.position[1] = vertex.position[2];
        vertex.position[2] = -y;
        const float ny = vertex.normal[1];
        vertex.normal[1] = vertex.normal[2];
        vertex.normal[2] = -ny;
        bounds.add(QVector3D(vertex.position[0], vertex.position[1], vertex.position[2]));
    }
    // Without vertices the new box has taken in no point, so the model's own is kept.
    copy->bounds = copy->vertices.empty() ? model->bounds : bounds;
    return copy;
}

QString kvUpAxis::settingsKey(const QString& path)
{
    // The file's place, not its name: two "part.stl" may lie differently.
    const QString canonical = QFileInfo(path).absoluteFilePath();
    // The hash gives 40 hex digits for any path, so slashes in the path add no levels to the key.
    return QStringLiteral("upAxis/")
        + QString::fromLatin1(QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha1).toHex());
}

QString kvUpAxis::name(Axis axis)
{
    return axis == Axis::Z ? QStringLiteral("Z") : QStringLiteral("Y");
}
