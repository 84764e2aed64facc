#include "kvPresenceDrawing.h"

#include "kvPresenceRules.h"

namespace {
QColor opaque(QColor color)
{
    if (!color.isValid())
        return QColor(Qt::white);
    color.setAlpha(255);
    return color;
}
} // namespace

bool kvPresenceDrawing::hasOtherScene(const kvdSessionUser& local, const kvdSessionUser& other)
{
    return local.getProjectCRC() != other.getProjectCRC();
}

bool kvPresenceDrawing::drawsAvatar(const kvdSessionUser& local, const kvdSessionUser& other)
{
    return other.getUserId() != local.getUserId()
        && !kvPresenceRules::hiddenInSharedRoom(local.getIsHmd(), local.getRoom(), other.getIsHmd(), other.getRoom());
}

QString kvPresenceDrawing::label(const kvdSessionUser& user, bool otherScene)
{
    const QString name = user.getUserName().isEmpty() ? tr("(unnamed)") : user.getUserName();
    return otherScene ? tr("%1 (different scene)").arg(name) : name;
}

QColor kvPresenceDrawing::dimmed(const QColor& color)
{
    const QColor c = opaque(color);
    // Half way to grey: still their colour, but plainly not at full strength.
    return QColor((c.red() + 128) / 2, (c.green() + 128) / 2, (c.blue() + 128) / 2);
}

QVector3D kvPresenceDrawing::localPointerOrigin(const kvCamera& camera, const QVector3D& point)
{
    const float distance = (point - camera.position()).length();
    const QVector3D offset = camera.forward() + camera.right() * 0.35f - camera.up() * 0.3f;
    return camera.position() + offset * (0.25f * distance);
}

kvPresenceDrawing::Picture kvPresenceDrawing::draw(const Person& local, const QVector<Person>& others,
                                                   float opaqueDistance, float transparentDistance)
{
    Picture picture;
    for (const Person& other : others) {
        if (other.user.getUserId() == local.user.getUserId())
            continue;
        const bool otherScene = hasOtherScene(local.user, other.user);
        const QColor color = otherScene ? dimmed(other.user.getUserColor()) : opaque(other.user.getUserColor());
        const float share = otherScene ? kDimmedOpacity : 1.0f;
        if (drawsAvatar(local.user, other.user)) {
            kvViewMarker marker;
            marker.pose = other.pose;
            marker.color = color;
            marker.label = label(other.user, otherScene);
            marker.shape = other.user.getIsHmd() ? kvViewMarker::Shape::Headset : kvViewMarker::Shape::Camera;
            const float distance = (other.pose.position() - local.pose.position()).length();
            marker.opacity = share * kvPresenceRules::fadeOpacity(distance, opaqueDistance, transparentDistance);
            picture.markers.push_back(marker);
        }
        // What they point at stays in sight however near they stand.
        if (other.pointing) {
            kvViewLine line;
            line.from = other.pose.position();
            line.to = other.pointer;
            line.color = color;
            line.opacity = share;
            picture.lines.push_back(line);
        }
    }
    if (local.pointing) {
        kvViewLine line;
        line.from = localPointerOrigin(local.pose, local.pointer);
        line.to = local.pointer;
        line.color = opaque(local.user.getUserColor());
        picture.lines.push_back(line);
    }
    return picture;
}
