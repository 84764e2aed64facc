/*
 * Turns the session's participants into plain lists of markers, lines and name plates for the view
 * to show. draw() walks the others once, settles a colour and a strength for each, adds avatar,
 * plate and line of sight where an avatar is wanted, then their pointer, and adds the local
 * pointer last. It keeps no state between calls, so the result depends on the arguments alone. The
 * plates come out in the form that kvPresenceOverlay::layout() takes.
 */
#include "kvPresenceDrawing.h"

#include "kvPresenceRules.h"

#include <algorithm>

namespace {
// Strength travels separately in the opacity fields, so alpha is forced to full here. An invalid
// colour becomes white instead of passing on an unusable value.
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
    // The project checksum is the sole test: equal checksums count as the same scene.
    return local.getProjectCRC() != other.getProjectCRC();
}

bool kvPresenceDrawing::drawsAvatar(const kvdSessionUser& local, const kvdSessionUser& other)
{
    return other.getUserId() != local.getUserId()
        && !kvPresenceRules::hiddenInSharedRoom(local.getIsHmd(), local.getRoom(), other.getIsHmd(), other.getRoom());
}

QColor kvPresenceDrawing::dimmed(const QColor& color)
{
    // Going through opaque() first means an invalid colour is mixed as white and gives (191, 191,
    // 191); pure red gives (191, 64, 64).
    const QColor c = opaque(color);
    // Half way to grey: still their colour, but plainly not at full strength.
    return QColor((c.red() + 128) / 2, (c.green() + 128) / 2, (c.blue() + 128) / 2);
}

QVector3D kvPresenceDrawing::localPointerOrigin(const kvCamera& camera, const QVector3D& point)
{
    const float distance = (point - camera.position()).length();
    // The whole offset scales with the distance to the point, so the line starts at the same spot
    // on screen however far away the point is. At a distance of 1000 it starts 250 ahead, 87.5 to
    // the right and 75 down; at distance 0 it shrinks to the camera position.
    const QVector3D offset = camera.forward() + camera.right() * 0.35f - camera.up() * 0.3f;
    return camera.position() + offset * (0.25f * distance);
}

QString kvPresenceDrawing::stateLine(bool otherScene)
{
    return otherScene ? tr("(different scene)") : QString();
}

kvPresenceDrawing::Picture kvPresenceDrawing::draw(const Person& local, const QVector<Person>& others,
                                                   float opaqueDistance, float transparentDistance)
{
    // The stale flag keeps its default here, so this overload draws everyone as connected.
    Options options;
    options.opaqueDistance = opaqueDistance;
    options.transparentDistance = transparentDistance;
    return draw(local, others, options);
}

kvPresenceDrawing::Picture kvPresenceDrawing::draw(const Person& local, const QVector<Person>& others,
                                                   const Options& options)
{
    Picture picture;
    for (const Person& other : others) {
        // Skipping the own id keeps the local participant from getting an avatar, and their
        // pointer from being added twice.
        if (other.user.getUserId() == local.user.getUserId())
            continue;
        const bool otherScene = hasOtherScene(local.user, other.user);
        const QColor own = opaque(other.user.getUserColor());
        QColor color = otherScene ? dimmed(other.user.getUserColor()) : own;
        float share = otherScene ? kDimmedOpacity : 1.0f;
        // Staleness replaces the scene's colour and share instead of combining with them: someone
        // in another scene stays at 0.55 and does not drop to 0.55 * 0.55.
        if (options.stale) {
            color = staleColor();
            share = kDimmedOpacity;
        }
        // Marker, plate and line of sight depend on this test; the pointer further down does not.
        if (drawsAvatar(local.user, other.user)) {
            kvViewMarker marker;
            marker.pose = other.pose;
            marker.color = color;
            // The plate over the view carries the name (picture.plates).
            marker.shape = other.user.getIsHmd() ? kvViewMarker::Shape::Headset : kvViewMarker::Shape::Camera;
            const float distance = (other.pose.position() - local.pose.position()).length();
            // The fade follows the distance between the two eye points. A fade of 0 still yields a
            // marker and a plate, and layout() drops such a plate.
            const float fade =
                kvPresenceRules::fadeOpacity(distance, options.opaqueDistance, options.transparentDistance);
            marker.opacity = share * fade;
            picture.markers.push_back(marker);

            // Their plate stays in their own colour, legible: the state is a
            // line of its own, not a fainter label.
            kvPresenceOverlay::Person plate;
            plate.userId = other.user.getUserId();
            plate.name = other.user.getUserName().isEmpty() ? tr("(unnamed)") : other.user.getUserName();
            // While the connection is lost the name itself says so (the session
            // names everyone away then).
            plate.state = stateLine(otherScene);
            plate.color = options.stale ? staleColor() : own;
            plate.position = other.pose.position();
            // The anchor lies along their own up axis, so it tilts with their head: a marker size
            // of 100 puts it 80 above the eye.
            plate.plateAnchor = other.pose.position() + other.pose.up() * (other.markerSize * 0.8f);
            plate.size = other.markerSize;
            plate.opacity = fade;
            picture.plates.append(plate);

            // Where they look: to the model, or a short ray ahead. A
            // different scene's model is not this one.
            if (!otherScene) {
                kvViewLine sight;
                sight.from = other.pose.position();
                sight.color = color;
                // At full strength a line of sight has opacity 0.8; while stale it has 0.8 * 0.55
                // = 0.44, before fading.
                sight.opacity = 0.8f * share * fade;
                sight.width = kSightWidth;
                if (other.seesModel) {
                    sight.to = other.sight;
                    sight.markPixels = kSightMarkPixels;
                } else {
                    // The floor of 1 keeps the ray from collapsing when no size is known: size 0
                    // gives a length of 5, size 200 gives 1000.
                    const float length = std::max(other.markerSize, 1.0f) * kSightRayShapes;
                    sight.to = other.pose.position() + other.pose.forward() * length;
                    // The ray ends in empty space, so no end mark suggests a hit.
                    sight.markPixels = 0.0f;
                }
                if (sight.opacity > 0.0f)
                    picture.lines.push_back(sight);
            }
        }
        // What they point at stays in sight however near they stand.
        if (other.pointing) {
            kvViewLine line;
            line.from = other.pose.position();
            line.to = other.pointer;
            line.color = color;
            line.opacity = share;
            line.width = kPointerWidth;
            line.markPixels = kPointerMarkPixels;
            picture.lines.push_back(line);
        }
    }
    // The own pointer ignores staleness and scene differences and keeps the full own colour.
    if (local.pointing) {
        kvViewLine line;
        line.from = localPointerOrigin(local.pose, local.pointer);
        line.to = local.pointer;
        line.color = opaque(local.user.getUserColor());
        line.width = kPointerWidth;
        line.markPixels = kPointerMarkPixels;
        picture.lines.push_back(line);
    }
    return picture;
}
