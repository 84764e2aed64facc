/*
 * Stands in for a live session: the service calls are written to `calls` with their arguments, and
 * the answers come from fields the test fills in. Actions change none of those fields themselves;
 * a test moves the state with setSession(), clearSession() or the onJoin hook. The code under test
 * then learns of it through statusChanged() and asks again through the getters. count(),
 * callsOf(), lastCall() and actionNames() read the record back.
 */
#include "kvScriptedSessionService.h"

kvScriptedSessionService::kvScriptedSessionService(QObject* parent)
    : kvSessionService(parent)
{
    kvdSessionUser::registerMetaTypes();
}

kvScriptedSessionService::~kvScriptedSessionService() = default;

void kvScriptedSessionService::setSession(const QList<kvdSessionUser>& participants, const QString& url)
{
    connected = true;
    users = participants;
    localUser = participants.isEmpty() ? kvdSessionUser() : participants.first();
    sessionUrl = url;
    // Emitted last, because slots may call the getters at once and must see the new state as a
    // whole.
    emit statusChanged();
}

void kvScriptedSessionService::clearSession()
{
    // Just the session state is reset; the colours, the secure link, the hooks and the recorded
    // calls stay.
    connected = false;
    users.clear();
    localUser = kvdSessionUser();
    sessionUrl.clear();
    emit statusChanged();
}

int kvScriptedSessionService::count(const QString& name) const
{
    int n = 0;
    for (const Call& call : calls)
        n += call.name == name ? 1 : 0;
    return n;
}

QList<kvScriptedSessionService::Call> kvScriptedSessionService::callsOf(const QString& name) const
{
    QList<Call> result;
    for (const Call& call : calls)
        if (call.name == name)
            result << call;
    return result;
}

kvScriptedSessionService::Call kvScriptedSessionService::lastCall(const QString& name) const
{
    for (auto it = calls.crbegin(); it != calls.crend(); ++it)
        if (it->name == name)
            return *it;
    // With no such call the result has an empty name and no arguments, so check the name or
    // count() before reading args by index.
    return {};
}

QStringList kvScriptedSessionService::actionNames() const
{
    // The calls isConnected, join, getUsers, leave give "join", "leave". createSecureLink is not
    // in this list and so counts as an action.
    static const QStringList questions = {"isConnected", "getSessionUrl", "getLocalUser",
                                          "getUsers",    "getColors",     "checkPassword"};
    QStringList names;
    for (const Call& call : calls)
        if (!questions.contains(call.name))
            names << call.name;
    return names;
}

kvdSessionUser kvScriptedSessionService::makeUser(quint32 id, const QString& name, quint32 crc, const QString& project,
                                                  const QString& room, const QColor& color)
{
    kvdSessionUser user;
    user.setUserId(id);
    user.setUserName(name);
    user.setProjectCRC(crc);
    user.setProjectName(project);
    user.setRoom(room);
    user.setUserColor(color);
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Fills pixels 4 to 11 both ways: an 8 x 8 white square with a transparent border of 4 pixels
    // on each side of the 16 x 16 image.
    for (int y = 4; y < 12; ++y)
        for (int x = 4; x < 12; ++x)
            image.setPixelColor(x, y, Qt::white);
    user.setDeviceImage(image);
    return user;
}

void kvScriptedSessionService::record(const QString& name, const QVariantList& args)
{
    calls.append({name, args});
}

void kvScriptedSessionService::join(const QString& link, const QString& userName, const QColor& color,
                                    const QString& room, const QString& password, int flag)
{
    // Arguments keep the order of the parameters, so the link is at index 0, the colour at 2 and
    // the password at 4.
    record("join", {link, userName, QVariant::fromValue(color), room, password, flag});
    // The hook runs after the recording, so it finds this join in `calls`. It may call
    // setSession(), and the status change then arrives before join() returns.
    if (onJoin)
        onJoin(link, password);
}

void kvScriptedSessionService::leave()
{
    record("leave");
}

void kvScriptedSessionService::endSessionForAll()
{
    record("endSessionForAll");
}

bool kvScriptedSessionService::isConnected()
{
    record("isConnected");
    return connected;
}

void kvScriptedSessionService::sendSceneToAll()
{
    record("sendSceneToAll");
}

void kvScriptedSessionService::sendNetworkSceneToAll(const QString& path)
{
    record("sendNetworkSceneToAll", {path});
}

void kvScriptedSessionService::abortConnecting()
{
    record("abortConnecting");
}

QString kvScriptedSessionService::getSessionUrl()
{
    record("getSessionUrl");
    return sessionUrl;
}

kvdSessionUser kvScriptedSessionService::getLocalUser()
{
    record("getLocalUser");
    return localUser;
}

QList<kvdSessionUser> kvScriptedSessionService::getUsers()
{
    record("getUsers");
    return users;
}

QString kvScriptedSessionService::createSecureLink(const QString& server, const QString& password)
{
    // The answer does not depend on the arguments; a test checks those in the record.
    record("createSecureLink", {server, password});
    return secureLink;
}

bool kvScriptedSessionService::checkPassword(const QString& password, const QString& link)
{
    record("checkPassword", {password, link});
    // The call is recorded whichever way it is answered. Without a hook, "" gives true and "x"
    // gives false.
    if (passwordCheck)
        return passwordCheck(password, link);
    return password.isEmpty();
}

void kvScriptedSessionService::setUserName(const QString& userName)
{
    // Recorded only: localUser keeps its old name, and no signal is emitted.
    record("setUserName", {userName});
}

void kvScriptedSessionService::setUserColor(const QColor& color)
{
    record("setUserColor", {QVariant::fromValue(color)});
}

void kvScriptedSessionService::setPointerToolActive(bool on)
{
    record("setPointerToolActive", {on});
}

void kvScriptedSessionService::setRoom(const QString& room)
{
    record("setRoom", {room});
}

QMap<QString, QColor> kvScriptedSessionService::getColors()
{
    record("getColors");
    return colors;
}

void kvScriptedSessionService::setOpaqueProximityDistance(float distance)
{
    // The value stays a float in the QVariant. Compare it with toFloat(), since 0.1f widened to
    // double does not equal 0.1.
    record("setOpaqueProximityDistance", {QVariant::fromValue(distance)});
}

void kvScriptedSessionService::setTransparentProximityDistance(float distance)
{
    record("setTransparentProximityDistance", {QVariant::fromValue(distance)});
}

void kvScriptedSessionService::spectate(bool on, unsigned int userId)
{
    // The user id is recorded even when `on` is false.
    record("spectate", {on, userId});
}
