#pragma once

#include "kvCamera.h"
#include "kvPoseInterpolator.h"
#include "kvPresenceOverlay.h"
#include "kvSessionPose.h"
#include "kvUpAxis.h"

#include "kvdSessionUser.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVector3D>
#include <QVector>

class QLabel;
class QMenu;
class QPainter;
class QStatusBar;
class kvNetworkSessionService;
class kvSceneView;

// Presence between the scene view and the session: streams the view's
// camera (and, with the pointer tool on, the scene point under the cursor)
// to the session, draws the others' avatars and pointers and your own
// pointer, moves the camera along with the participant being followed, and
// says in the status bar who follows this view.
class kvPresenceController : public QObject
{
    Q_OBJECT
public:
    // `statusBar` may be null: then no one is told about followers.
    kvPresenceController(kvNetworkSessionService* session, kvSceneView* view, QStatusBar* statusBar,
                         QObject* parent = nullptr);
    ~kvPresenceController() override;

    // True when every other participant who is to be drawn is drawn where
    // their newest pose puts them and nothing moved for a moment: what a
    // screenshot waits for. presenceChanged() tells when it may have become true.
    bool showsEveryone() const;
    // The status bar's text about followers (empty when no one follows).
    QString followersText() const;

    // A camera and a pose are the same thing in millimetres.
    static kvCamera toCamera(const kvSessionPose& pose);
    static kvSessionPose toPose(const kvCamera& camera, bool pointing, const QVector3D& point);
    // "Bob is following your view" for the names given; empty for none.
    static QString followersMessage(const QStringList& names);
    // The lines of the banner over the view: whom this view follows (or how
    // to choose someone), who follows it, and a lost connection.
    QStringList bannerLines() const;
    // What the view shows over the scene now (plates, edge markers, banner).
    QVector<kvPresenceOverlay::Item> overlayItems() const;

    // Glides the camera to the viewpoint of that participant, without
    // following them (following stops). False when their pose is unknown.
    bool goTo(quint32 userId);
    // One entry per other participant whose pose is known: go there.
    void fillGoToMenu(QMenu* menu);

signals:
    void presenceChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Remote
    {
        kvPoseInterpolator motion;
        bool pointing = false;
        QVector3D pointer;
    };

    void onStatusChanged();
    void paintOverlay(QPainter& painter);
    // A click on a plate, an edge marker or an avatar: go there, or follow
    // them while choosing whom to follow. True when it hit someone.
    bool clickAt(const QPointF& position);
    void showParticipantMenu(const QPoint& globalPosition);
    QString nameOf(quint32 userId) const;
    void onRemotePose(quint32 userId, const kvSessionPose& pose);
    void onSpectateChanged(bool on, unsigned int userId);
    void onPointerToolChanged(bool on);
    void onUserMovedCamera();
    void onShownCameraChanged();
    void tick();
    void startTicking();
    void redraw();
    void repick();
    void sendLocalPose();
    bool isPointerActive() const;
    // How the view turns the file: poses are shared in the file's coordinates.
    kvUpAxis::Axis upAxis() const;

    QPointer<kvNetworkSessionService> m_session;
    QPointer<kvSceneView> m_view;
    QPointer<QLabel> m_followersLabel;
    kvdSessionUser m_localUser;
    QVector<kvdSessionUser> m_others;
    QVector<kvPresenceOverlay::Person> m_plates;
    // Spectator mode is on but no one is chosen yet.
    bool m_choosing = false;
    // A left press that hit someone: its release is this controller's too.
    bool m_clickTaken = false;
    QHash<quint32, Remote> m_remotes;
    quint32 m_following = 0;
    QElapsedTimer m_clock;
    qint64 m_lastTick = 0;
    qint64 m_lastRemoteChange = -1;
    QTimer m_tick;
    QTimer m_quiet;
    bool m_cursorInView = false;
    QPointF m_cursor;
    bool m_pointing = false;
    QVector3D m_point;
};
