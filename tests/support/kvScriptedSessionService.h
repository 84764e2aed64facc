#pragma once

#include <kvSessionService.h>

#include <QVariantList>

#include <functional>

// A session service for tests: records every call with its arguments and
// answers from fields the test sets. It emits nothing by itself except where
// a test asks for it (emitStatus, or the join hook).
class kvScriptedSessionService : public kvSessionService
{
    Q_OBJECT
public:
    struct Call
    {
        QString name;
        QVariantList args;
    };

    explicit kvScriptedSessionService(QObject* parent = nullptr);
    ~kvScriptedSessionService() override;

    // --- what the test sets
    bool connected = false;
    QString sessionUrl;
    kvdSessionUser localUser;
    QList<kvdSessionUser> users;
    QMap<QString, QColor> colors;
    QString secureLink;
    // Answers checkPassword; the default accepts only the empty password.
    std::function<bool(const QString& password, const QString& link)> passwordCheck;
    // Runs inside join(); the default does nothing (the join "fails" silently).
    std::function<void(const QString& link, const QString& password)> onJoin;

    // Sets connected and the users (the first is the local one) and emits statusChanged().
    void setSession(const QList<kvdSessionUser>& participants, const QString& url);
    void clearSession();
    void emitStatus() { emit statusChanged(); }

    // --- what the test reads
    QList<Call> calls;
    int count(const QString& name) const;
    QList<Call> callsOf(const QString& name) const;
    Call lastCall(const QString& name) const;
    // Names of the calls, leaving out the read-only questions.
    QStringList actionNames() const;
    void clearCalls() { calls.clear(); }

    static kvdSessionUser makeUser(quint32 id, const QString& name, quint32 crc = 0, const QString& project = QString(),
                                   const QString& room = QString(), const QColor& color = Qt::red);

    // --- kvSessionService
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
    QString createSecureLink(const QString& server, const QString& password) override;
    bool checkPassword(const QString& password, const QString& link) override;
    void setUserName(const QString& userName) override;
    void setUserColor(const QColor& color) override;
    void setPointerToolActive(bool on) override;
    void setRoom(const QString& room) override;
    QMap<QString, QColor> getColors() override;
    void setOpaqueProximityDistance(float distance) override;
    void setTransparentProximityDistance(float distance) override;
    void spectate(bool on, unsigned int userId) override;

private:
    void record(const QString& name, const QVariantList& args = {});
};
