/*
 * Shows the other participants of a session in the 3D view and tells the session where this host's
 * camera and pointer are. Incoming poses are kept per user id in an interpolator, in the scene
 * file's coordinates; a timer plays them back, moves the camera towards a followed participant and
 * redraws, and stops once nothing moves. Status changes rebuild the participant list that drawing,
 * menus and names read. redraw() builds markers, lines and name plates, and the overlay paints and
 * hit-tests those same plates. View and session may each be null.
 */
#include "kvPresenceController.h"

#include "kvPresenceDrawing.h"
#include "kvSceneRenderer.h"
#include "kvSceneView.h"

#include "kvNetworkSessionService.h"

#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStatusBar>

#include <algorithm>
#include <cmath>

namespace {
// A frame's time while something moves.
constexpr int kTickMs = 16;
// How long the followed pose takes to be reached (time constant): long
// enough to hide the steps of 30 poses a second, short enough to keep up.
constexpr float kFollowSeconds = 0.06f;
// No pose arrived for this long: the others stand where they are drawn.
constexpr int kQuietMs = 250;
} // namespace

// Signals are connected first and the present state is read afterwards, so a controller made in
// the middle of a session starts with its participants, poses and followed user.
kvPresenceController::kvPresenceController(kvNetworkSessionService* session, kvSceneView* view, QStatusBar* statusBar,
                                           QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_view(view)
{
    m_clock.start();
    m_tick.setInterval(kTickMs);
    m_tick.setTimerType(Qt::PreciseTimer);
    connect(&m_tick, &QTimer::timeout, this, &kvPresenceController::tick);
    // Never early: a coarse timer may fire a little before the quiet time is over.
    m_quiet.setSingleShot(true);
    m_quiet.setTimerType(Qt::PreciseTimer);
    // Ten milliseconds past kQuietMs: after a pose at 1000 ms showsEveryone() can be true from
    // 1250 ms on, and the signal at about 1260 ms lets listeners ask again.
    m_quiet.setInterval(kQuietMs + 10);
    connect(&m_quiet, &QTimer::timeout, this, &kvPresenceController::presenceChanged);

    if (statusBar) {
        m_followersLabel = new QLabel(statusBar);
        m_followersLabel->setObjectName(QStringLiteral("followersLabel"));
        statusBar->addPermanentWidget(m_followersLabel);
        m_followersLabel->hide();
    }
    if (m_view) {
        // The cursor is followed for the pointer tool even without a button held.
        m_view->setMouseTracking(true);
        m_view->installEventFilter(this);
        connect(m_view, &kvSceneView::shownCameraChanged, this, &kvPresenceController::onShownCameraChanged);
        connect(m_view, &kvSceneView::userMovedCamera, this, &kvPresenceController::onUserMovedCamera);
        m_view->setOverlayPainter([this](QPainter& painter) { paintOverlay(painter); });
    }
    if (m_session) {
        connect(m_session, &kvSessionService::statusChanged, this, &kvPresenceController::onStatusChanged);
        connect(m_session, &kvNetworkSessionService::remotePoseChanged, this, &kvPresenceController::onRemotePose);
        connect(m_session, &kvSessionService::spectateChanged, this, &kvPresenceController::onSpectateChanged);
        connect(m_session, &kvSessionService::pointerToolActiveChanged, this,
                &kvPresenceController::onPointerToolChanged);
        connect(m_session, &kvNetworkSessionService::proximityDistancesChanged, this, &kvPresenceController::redraw);
        // The others turn grey while the connection is lost, and back.
        connect(m_session, &kvNetworkSessionService::connectionLost, this, &kvPresenceController::redraw);
        connect(m_session, &kvNetworkSessionService::reconnected, this, &kvPresenceController::redraw);
        // spectateChanged may have fired before this object existed. onStatusChanged() below sets
        // this back to 0 when the session is not connected.
        m_following = m_session->spectatedUser();
    }
    // Participants come before poses: with m_others filled, onRemotePose() knows the senders and
    // need not rebuild the list for them.
    onStatusChanged();
    if (m_session) {
        const QHash<quint32, kvSessionPose> poses = m_session->remotePoses();
        for (auto it = poses.cbegin(); it != poses.cend(); ++it)
            onRemotePose(it.key(), it.value());
    }
    // The session has a pose to send from the start, also before a join.
    sendLocalPose();
}

kvPresenceController::~kvPresenceController()
{
    // The painter function holds `this`, so a view that outlives the controller would call into a
    // destroyed object if it stayed. Markers and lines are emptied because nothing else here would
    // take the last picture away.
    if (m_view) {
        m_view->removeEventFilter(this);
        m_view->setMarkers({});
        m_view->setLines({});
        m_view->setOverlayPainter({});
    }
    delete m_followersLabel.data();
}

// A pose carries its quaternion as x, y, z, scalar, while QQuaternion takes the scalar first;
// toPose() writes the same order, so the two must change together. The up axis is not converted
// here: callers do that with kvUpAxis.
kvCamera kvPresenceController::toCamera(const kvSessionPose& pose)
{
    const QQuaternion rotation(float(pose.orientation[3]), float(pose.orientation[0]), float(pose.orientation[1]),
                               float(pose.orientation[2]));
    // A zero quaternion says nothing about a direction: the rest orientation.
    const QQuaternion usable = rotation.lengthSquared() > 1e-12f ? rotation : QQuaternion();
    // Clamping brings 0 to 1 degree and an infinite angle to 1 or 179, but NaN passes through
    // std::clamp unchanged; the isfinite test below turns it into 45.
    const float fov = std::clamp(float(pose.fieldOfView), 1.0f, 179.0f);
    return kvCamera(QVector3D(float(pose.position[0]), float(pose.position[1]), float(pose.position[2])), usable,
                    std::isfinite(fov) ? fov : 45.0f);
}

kvSessionPose kvPresenceController::toPose(const kvCamera& camera, bool pointing, const QVector3D& point)
{
    kvSessionPose pose;
    pose.position = {{camera.position().x(), camera.position().y(), camera.position().z()}};
    const QQuaternion q = camera.orientation();
    pose.orientation = {{q.x(), q.y(), q.z(), q.scalar()}};
    pose.fieldOfView = camera.verticalFov();
    pose.pointing = pointing;
    // Without pointing the pointer keeps its default, so callers may pass an old `point`.
    if (pointing)
        pose.pointer = {{point.x(), point.y(), point.z()}};
    return pose;
}

QString kvPresenceController::followersMessage(const QStringList& names)
{
    if (names.isEmpty())
        return QString();
    if (names.size() == 1)
        return tr("%1 is following your view").arg(names.first());
    // A, B and C give "A, B and C are following your view". The two-argument arg() fills both
    // places in one pass, so a name that contains %2 stays as it is.
    return tr("%1 and %2 are following your view")
        .arg(QStringList(names.mid(0, names.size() - 1)).join(QStringLiteral(", ")), names.last());
}

QString kvPresenceController::followersText() const
{
    if (!m_session || !m_session->isConnected())
        return QString();
    // Follower ids with no participant in m_others are left out.
    QStringList names;
    for (quint32 id : m_session->followers())
        for (const kvdSessionUser& user : m_others)
            if (user.getUserId() == id)
                names << user.getUserName();
    return followersMessage(names);
}

// True when the picture is at rest: whoever gets an avatar has a pose whose playback has ended,
// and no pose came for kQuietMs. Someone who should be drawn but has no pose here yet keeps it
// false. A negative m_lastRemoteChange counts as quiet.
bool kvPresenceController::showsEveryone() const
{
    if (!m_session || !m_session->isConnected() || !m_view)
        return false;
    const qint64 now = m_clock.elapsed();
    for (const kvdSessionUser& user : m_others) {
        if (!kvPresenceDrawing::drawsAvatar(m_localUser, user))
            continue;
        const auto it = m_remotes.constFind(user.getUserId());
        if (it == m_remotes.constEnd() || !it->motion.isSettled(now))
            return false;
    }
    return m_lastRemoteChange < 0 || now - m_lastRemoteChange >= kQuietMs;
}

// Reads everything from the session again instead of applying single changes, so it may be called
// at any time. m_choosing is not reset here; redraw() does that when disconnected.
void kvPresenceController::onStatusChanged()
{
    m_others.clear();
    if (!m_session || !m_session->isConnected()) {
        m_localUser = kvdSessionUser();
        m_remotes.clear();
        m_following = 0;
        // The session's pose keeps no point this host no longer shows.
        if (m_pointing) {
            m_pointing = false;
            sendLocalPose();
        }
    } else {
        m_localUser = m_session->getLocalUser();
        for (const kvdSessionUser& user : m_session->getUsers())
            if (user.getUserId() != m_localUser.getUserId())
                m_others.append(user);
        // Whoever left took their pose along.
        const QHash<quint32, kvSessionPose> poses = m_session->remotePoses();
        // erase() hands back the next entry, so the loop moves on in both branches without
        // touching a dead iterator.
        for (auto it = m_remotes.begin(); it != m_remotes.end();)
            it = poses.contains(it.key()) ? std::next(it) : m_remotes.erase(it);
    }
    if (m_followersLabel) {
        const QString text = followersText();
        m_followersLabel->setText(text);
        m_followersLabel->setVisible(!text.isEmpty());
    }
    redraw();
}

// The pose is stamped with this host's clock on arrival, so the senders' clocks need not agree. It
// is stored in the file's coordinates and converted only where it is shown.
void kvPresenceController::onRemotePose(quint32 userId, const kvSessionPose& pose)
{
    const bool known = std::any_of(m_others.cbegin(), m_others.cend(),
                                   [userId](const kvdSessionUser& u) { return u.getUserId() == userId; });
    // The list is read again before the entry is made, because onStatusChanged() may erase from
    // m_remotes and could invalidate the reference taken below.
    if (!known)
        onStatusChanged();
    const qint64 now = m_clock.elapsed();
    Remote& remote = m_remotes[userId];
    remote.motion.add(now, toCamera(pose));
    remote.pointing = pose.pointing;
    remote.pointer = QVector3D(float(pose.pointer[0]), float(pose.pointer[1]), float(pose.pointer[2]));
    m_lastRemoteChange = now;
    m_quiet.start();
    startTicking();
}

// In m_following 0 means nobody: (true, 5) follows user 5, (true, 0) is choosing, (false, 0) is
// neither. Stopping leaves the camera where it is.
void kvPresenceController::onSpectateChanged(bool on, unsigned int userId)
{
    m_following = on ? userId : 0;
    // Spectator mode without anyone chosen: the banner says how to choose.
    m_choosing = on && userId == 0;
    // The timer may have stopped while everyone rested; without a start here the camera would not
    // set out until the next pose arrived.
    if (m_following)
        startTicking();
    redraw();
}

QString kvPresenceController::nameOf(quint32 userId) const
{
    for (const kvdSessionUser& user : m_others)
        if (user.getUserId() == userId)
            return user.getUserName().isEmpty() ? kvPresenceDrawing::tr("(unnamed)") : user.getUserName();
    return QString();
}

QStringList kvPresenceController::bannerLines() const
{
    QStringList lines;
    if (!m_session || !m_session->isConnected())
        return lines;
    if (m_session->isReconnecting())
        lines << tr("Connection lost — reconnecting…");
    if (m_following != 0)
        lines << tr("Following %1 — drag or Esc to stop").arg(nameOf(m_following));
    else if (m_choosing)
        lines << tr("Choose whom to follow: click their avatar or name here, or their row in the participant list");
    const QString followers = followersText();
    if (!followers.isEmpty())
        lines << followers;
    return lines;
}

// Painting and hit tests both use this layout, so a click meets a plate where it is drawn. The
// plates are those of the last redraw(), placed for the present camera and size.
QVector<kvPresenceOverlay::Item> kvPresenceController::overlayItems() const
{
    if (!m_view)
        return {};
    return kvPresenceOverlay::layout(m_view->shownCamera(), QSizeF(m_view->size()), m_plates, m_view->font(),
                                     bannerLines());
}

void kvPresenceController::paintOverlay(QPainter& painter)
{
    if (!m_view)
        return;
    kvPresenceOverlay::paint(painter, overlayItems(), m_view->font());
}

// False when the user has no pose here. Following ends before the glide starts, or the next ticks
// would pull the camera back to the followed participant.
bool kvPresenceController::goTo(quint32 userId)
{
    const auto remote = m_remotes.constFind(userId);
    if (!m_view || !m_session || remote == m_remotes.constEnd())
        return false;
    // Going there is not following: the camera is the user's again after.
    if (m_session->spectatedUser() != 0 || m_choosing)
        m_session->spectate(false, 0);
    m_view->glideTo(kvUpAxis::toView(upAxis(), remote->motion.at(m_clock.elapsed())));
    return true;
}

// True when an overlay item was hit, which makes the event filter take the press; id 0 stands for
// no hit.
bool kvPresenceController::clickAt(const QPointF& position)
{
    if (!m_session || !m_session->isConnected())
        return false;
    const quint32 userId = kvPresenceOverlay::hit(overlayItems(), position);
    if (userId == 0)
        return false;
    // While choosing or following, a click chooses whom to follow.
    if (m_choosing || m_following != 0)
        m_session->spectate(true, userId);
    else
        goTo(userId);
    return true;
}

void kvPresenceController::fillGoToMenu(QMenu* menu)
{
    if (!menu)
        return;
    menu->clear();
    for (const kvdSessionUser& user : qAsConst(m_others)) {
        const quint32 id = user.getUserId();
        if (!m_remotes.contains(id))
            continue;
        // The action keeps the id, not the participant: m_others may be rebuilt while the menu is
        // open, and goTo() looks the id up again and does nothing when it is gone.
        menu->addAction(tr("Go to %1").arg(nameOf(id)), this, [this, id] { goTo(id); });
    }
    if (menu->isEmpty())
        menu->addAction(tr("No one to go to"))->setEnabled(false);
}

void kvPresenceController::showParticipantMenu(const QPoint& globalPosition)
{
    QMenu menu(m_view);
    for (const kvdSessionUser& user : qAsConst(m_others)) {
        const quint32 id = user.getUserId();
        if (!m_remotes.contains(id))
            continue;
        menu.addAction(tr("Go to %1").arg(nameOf(id)), this, [this, id] { goTo(id); });
        menu.addAction(tr("Follow %1").arg(nameOf(id)), this, [this, id] {
            if (m_session)
                m_session->spectate(true, id);
        });
        menu.addSeparator();
    }
    if (m_following != 0 || m_choosing)
        menu.addAction(tr("Stop following"), this, [this] {
            if (m_session)
                m_session->spectate(false, 0);
        });
    if (!menu.isEmpty())
        menu.exec(globalPosition);
}

void kvPresenceController::onPointerToolChanged(bool on)
{
    if (on && m_cursorInView)
        repick();
    else
        m_pointing = false;
    // The pose goes to the session before redraw(), which reads the own pointer back from
    // sharedPose(); in the other order the picture would show the previous pointer state.
    sendLocalPose();
    redraw();
}

// Choosing mode survives a camera move, since spectatedUser() is 0 then: the user can look around
// for someone to follow, and Esc still ends it.
void kvPresenceController::onUserMovedCamera()
{
    // Taking the camera ends following, as it does with other tools.
    if (m_session && m_session->spectatedUser() != 0)
        m_session->spectate(false, 0);
}

void kvPresenceController::onShownCameraChanged()
{
    // The scene moved under a resting cursor: it points somewhere else now.
    if (isPointerActive())
        repick();
    sendLocalPose();
    redraw();
}

// Sees the view's events before the view does; returning true keeps an event from it. Cursor
// tracking takes none, so dragging the camera works on as before.
bool kvPresenceController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton && mouse->modifiers() == Qt::NoModifier
                && clickAt(mouse->localPos())) {
                // The matching release is taken too, or the view would get a release without its
                // press.
                m_clickTaken = true;
                return true;
            }
            break;
        }
        case QEvent::MouseButtonRelease:
            if (m_clickTaken && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                m_clickTaken = false;
                return true;
            }
            break;
        case QEvent::KeyPress:
            // Esc is taken only while there is something to end; otherwise it passes on to the
            // view.
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && m_session
                && (m_session->spectatedUser() != 0 || m_choosing)) {
                m_session->spectate(false, 0);
                return true;
            }
            break;
        case QEvent::ContextMenu:
            if (m_session && m_session->isConnected() && !m_others.isEmpty()) {
                showParticipantMenu(static_cast<QContextMenuEvent*>(event)->globalPos());
                return true;
            }
            break;
        case QEvent::MouseMove:
            m_cursorInView = true;
            m_cursor = static_cast<QMouseEvent*>(event)->localPos();
            if (isPointerActive()) {
                repick();
                sendLocalPose();
                redraw();
            }
            break;
        // Entering only notes the position; the point under it is picked at the next move, camera
        // change or switching on of the tool.
        case QEvent::Enter:
            m_cursorInView = true;
            m_cursor = static_cast<QEnterEvent*>(event)->localPos();
            break;
        case QEvent::Leave:
        case QEvent::Hide:
            m_cursorInView = false;
            if (m_pointing) {
                m_pointing = false;
                sendLocalPose();
                redraw();
            }
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

kvUpAxis::Axis kvPresenceController::upAxis() const
{
    return m_view ? m_view->upAxis() : kvUpAxis::Axis::Y;
}

bool kvPresenceController::isPointerActive() const
{
    return m_session && m_session->isConnected() && m_session->isPointerToolActive() && m_cursorInView;
}

// Picks in the view's coordinates; sendLocalPose() converts to the file's. On a miss m_pointing
// turns false and toPose() leaves m_point out.
void kvPresenceController::repick()
{
    if (!m_view) {
        m_pointing = false;
        return;
    }
    const kvRayHit hit = m_view->pickAt(m_cursor);
    m_pointing = hit.hit;
    m_point = hit.point;
}

void kvPresenceController::sendLocalPose()
{
    if (!m_session || !m_view)
        return;
    // Where the cursor rests; the session leaves the point out while the
    // pointer tool is off.
    // Shared in the file's coordinates: the same place whichever way up each host shows the file.
    m_session->setLocalPose(
        toPose(kvUpAxis::toFile(upAxis(), m_view->shownCamera()), m_pointing, kvUpAxis::toFile(upAxis(), m_point)));
}

// Does nothing while the timer runs, so any arriving pose may call it. Resetting m_lastTick keeps
// the idle time out of the first step, which therefore lasts about zero seconds and hardly moves
// the camera.
void kvPresenceController::startTicking()
{
    if (m_tick.isActive())
        return;
    m_lastTick = m_clock.elapsed();
    // Started before the first tick(), so that tick() can stop it again when nothing moves.
    m_tick.start();
    tick();
}

void kvPresenceController::tick()
{
    const qint64 now = m_clock.elapsed();
    // A stalled frame counts as 0.1 s at most. A 16 ms step covers 1 - exp(-0.016 / 0.06), about
    // 23 % of the remaining way, and a capped one about 81 %, so a stall does not become a full
    // jump.
    const float seconds = std::min(float(now - m_lastTick) / 1000.0f, 0.1f);
    m_lastTick = now;
    bool moving = false;
    const auto followed = m_remotes.constFind(m_following);
    if (m_view && m_following != 0 && followed != m_remotes.constEnd()) {
        const kvCamera target = kvUpAxis::toView(upAxis(), followed->motion.at(now));
        const kvCamera shown = m_view->shownCamera();
        // Each step covers only a fraction of the rest and would never quite arrive. Within the
        // tolerance the camera is put on the target, so that following comes to rest and the timer
        // can stop.
        if (!kvCamera::isClose(shown, target, 0.05f, 0.01f)) {
            kvCamera next = kvPoseInterpolator::approach(shown, target, seconds, kFollowSeconds);
            if (kvCamera::isClose(next, target, 0.05f, 0.01f))
                next = target;
            m_view->setCamera(next, false);
            moving = true;
        }
    }
    for (const Remote& remote : qAsConst(m_remotes))
        moving = moving || !remote.motion.isSettled(now);
    // Drawn before the timer may stop, so the resting picture is the last one shown.
    redraw();
    if (!moving)
        m_tick.stop();
}

// Builds the whole picture anew from the present state. presenceChanged follows whether connected
// or not, but not without a view.
void kvPresenceController::redraw()
{
    if (!m_view)
        return;
    if (!m_session || !m_session->isConnected()) {
        m_plates.clear();
        m_choosing = false;
        if (!m_view->markers().empty())
            m_view->setMarkers({});
        if (!m_view->lines().empty())
            m_view->setLines({});
        emit presenceChanged();
        return;
    }
    const qint64 now = m_clock.elapsed();
    kvPresenceDrawing::Person local;
    local.user = m_localUser;
    local.pose = m_view->shownCamera();
    // The own pointer is drawn where the others see it, and only then.
    const kvSessionPose shared = m_session->sharedPose();
    local.pointing = shared.pointing;
    local.pointer = kvUpAxis::toView(
        upAxis(), QVector3D(float(shared.pointer[0]), float(shared.pointer[1]), float(shared.pointer[2])));
    QVector<kvPresenceDrawing::Person> others;
    // At least 1, so that a view without height does not give markerSize() a zero.
    const float viewportHeight = float(std::max(m_view->height(), 1));
    for (const kvdSessionUser& user : qAsConst(m_others)) {
        const auto it = m_remotes.constFind(user.getUserId());
        if (it == m_remotes.constEnd())
            continue;
        kvPresenceDrawing::Person person;
        person.user = user;
        // The camera pose is the smoothed, slightly late one, while pointing and pointer are the
        // newest received, without interpolation.
        person.pose = kvUpAxis::toView(upAxis(), it->motion.at(now));
        person.pointing = it->pointing;
        person.pointer = kvUpAxis::toView(upAxis(), it->pointer);
        person.markerSize =
            kvSceneRenderer::markerSize(local.pose, person.pose.position(), m_view->model().get(), viewportHeight);
        // The line of sight is picked in this host's model, so it means something only for a
        // participant with the same scene.
        if (!kvPresenceDrawing::hasOtherScene(m_localUser, user)) {
            const kvRayHit sight = m_view->pickAlong(person.pose);
            person.seesModel = sight.hit;
            person.sight = sight.point;
        }
        others.append(person);
    }
    kvPresenceDrawing::Options options;
    options.opaqueDistance = m_session->opaqueProximityDistance();
    options.transparentDistance = m_session->transparentProximityDistance();
    options.stale = m_session->isReconnecting();
    kvPresenceDrawing::Picture picture = kvPresenceDrawing::draw(local, others, options);
    // Kept for overlayItems(), which needs the plates between redraws. Markers and lines are moved
    // out next, so the picture must not be read after that.
    m_plates = picture.plates;
    m_view->setMarkers(std::move(picture.markers));
    m_view->setLines(std::move(picture.lines));
    emit presenceChanged();
}
