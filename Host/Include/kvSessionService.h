/*
 * Abstract interface between the host's tools and a collaboration session. Calls ask for something
 * and mostly return nothing; what came of it is read from the getters or arrives through the
 * signals. A caller therefore connects the signals first and then reads the present state once, as
 * the presence controller does.
 */
#pragma once

#include "kvBaseService.h"
#include "kvdSessionUser.h"

#include <QColor>
#include <QList>
#include <QMap>
#include <QString>

// The host's collaboration component: server connection and participants.
class KVHOST_EXPORT kvSessionService : public kvBaseService
{
    Q_OBJECT
public:
    using kvBaseService::kvBaseService;
    ~kvSessionService() override;

    // Synchronous: the attempt is over on return; callers then ask isConnected().
    virtual void join(const QString& link, const QString& userName, const QColor& color, const QString& room,
                      const QString& password, int flag) = 0;
    virtual void leave() = 0;
    virtual void endSessionForAll() = 0;
    virtual bool isConnected() = 0;
    virtual void sendSceneToAll() = 0;
    virtual void sendNetworkSceneToAll(const QString& path) = 0;
    virtual void abortConnecting() = 0;
    virtual QString getSessionUrl() = 0;
    virtual kvdSessionUser getLocalUser() = 0;
    // Callers who want only the others compare ids with getLocalUser(), as the presence controller
    // does.
    virtual QList<kvdSessionUser> getUsers() = 0;
    virtual QString createSecureLink(const QString& server, const QString& password) = 0;
    // True for an empty password means the link needs none.
    virtual bool checkPassword(const QString& password, const QString& link) = 0;
    virtual void setUserName(const QString& userName) = 0;
    virtual void setUserColor(const QColor& color) = 0;
    virtual void setPointerToolActive(bool on) = 0;
    virtual void setRoom(const QString& room) = 0;
    virtual QMap<QString, QColor> getColors() = 0;
    virtual void setOpaqueProximityDistance(float distance) = 0;
    virtual void setTransparentProximityDistance(float distance) = 0;
    // (true, id) follows that participant, (true, 0) is spectating with no one chosen yet, and
    // (false, 0) stops.
    virtual void spectate(bool on, unsigned int userId) = 0;

signals:
    // Carries no data: receivers ask isConnected(), getLocalUser() and getUsers() again.
    void statusChanged();
    void userArrives(kvdSessionUser user);
    void userLeaves(kvdSessionUser user);
    void pointerToolActiveChanged(bool on);
    void joinFailed(QString message, bool versionMismatch);
    void receivedSessionConfig(QString config);
    void spectateChanged(bool on, unsigned int userId);
    // A negative progress asks for a busy indicator.
    void progressChanged(QString title, int progress);
    void progressFinished();
};
