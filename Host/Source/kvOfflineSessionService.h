/*
 * Declares a session service that overrides the session interface without adding any data members.
 * The palette and the failure text are static, so they can be had without an instance, and
 * getColors and join use those same functions.
 */
#pragma once

#include "kvHostExport.h"
#include "kvSessionService.h"

// The session service of a host without a collaboration server: never
// connected; a join fails at once with a message that says why.
class KVHOST_EXPORT kvOfflineSessionService : public kvSessionService
{
    Q_OBJECT
public:
    using kvSessionService::kvSessionService;
    ~kvOfflineSessionService() override;

    // The named colours offered to participants.
    static QMap<QString, QColor> defaultPalette();
    // Translated on each call, so it follows the language in force at that moment.
    static QString joinFailureMessage();

    // Reports its outcome through signals, not a return value, and ignores all its arguments.
    void join(const QString& link, const QString& userName, const QColor& color, const QString& room,
              const QString& password, int flag) override;
    void leave() override;
    void endSessionForAll() override;
    bool isConnected() override;
    void sendSceneToAll() override;
    void sendNetworkSceneToAll(const QString& path) override;
    void abortConnecting() override;
    QString getSessionUrl() override;
    kvdSessionUser getLocalUser() override;
    QList<kvdSessionUser> getUsers() override;
    // Returns an empty string and logs the reason.
    QString createSecureLink(const QString& server, const QString& password) override;
    // True for an empty password only.
    bool checkPassword(const QString& password, const QString& link) override;
    void setUserName(const QString& userName) override;
    void setUserColor(const QColor& color) override;
    void setPointerToolActive(bool on) override;
    void setRoom(const QString& room) override;
    QMap<QString, QColor> getColors() override;
    void setOpaqueProximityDistance(float distance) override;
    void setTransparentProximityDistance(float distance) override;
    void spectate(bool on, unsigned int userId) override;
};
