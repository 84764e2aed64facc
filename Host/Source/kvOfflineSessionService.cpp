/*
 * Implements the session interface with no session behind it. Queries return empty or default
 * values, and requests to send, leave or change settings do nothing and store nothing. Three calls
 * give a real answer: join reports failure through signals, createSecureLink logs an error, and
 * getColors hands out the built-in palette. No state is kept, so the order of calls does not
 * matter.
 */
#include "kvOfflineSessionService.h"

#include "kvLog.h"

#include <QCoreApplication>

kvOfflineSessionService::~kvOfflineSessionService() = default;

// The map is keyed by translated name, so its order follows the current language rather than the
// table below. Two names translated alike would collapse into one entry, the later colour winning.
QMap<QString, QColor> kvOfflineSessionService::defaultPalette()
{
    // QT_TRANSLATE_NOOP only marks the names for the translation tools. The lookup happens in the
    // loop on each call, so a translator installed later still takes effect.
    static const struct
    {
        const char* name;
        QRgb rgb;
    } palette[] = {
        {QT_TRANSLATE_NOOP("kvOfflineSessionService", "Blue"), qRgb(0x1f, 0x77, 0xb4)},
        {QT_TRANSLATE_NOOP("kvOfflineSessionService", "Green"), qRgb(0x2c, 0xa0, 0x2c)},
        {QT_TRANSLATE_NOOP("kvOfflineSessionService", "Orange"), qRgb(0xff, 0x7f, 0x0e)},
        {QT_TRANSLATE_NOOP("kvOfflineSessionService", "Pink"), qRgb(0xe3, 0x77, 0xc2)},
        {QT_TRANSLATE_NOOP("kvOfflineSessionService", "Purple"), qRgb(0x94, 0x67, 0xbd)},
        {QT_TRANSLATE_NOOP("kvOfflineSessionService", "Red"), qRgb(0xd6, 0x27, 0x28)},
        {QT_TRANSLATE_NOOP("kvOfflineSessionService", "Teal"), qRgb(0x17, 0xbe, 0xcf)},
        {QT_TRANSLATE_NOOP("kvOfflineSessionService", "Yellow"), qRgb(0xbc, 0xbd, 0x22)},
    };
    // The names are shown in the panel's colour list.
    QMap<QString, QColor> colors;
    for (const auto& entry : palette)
        colors.insert(QCoreApplication::translate("kvOfflineSessionService", entry.name), QColor(entry.rgb));
    return colors;
}

QString kvOfflineSessionService::joinFailureMessage()
{
    return QCoreApplication::translate("kvOfflineSessionService",
                                       "This host has no connection to a collaboration server, "
                                       "so it cannot join a session.");
}

// Both signals are emitted before join returns, so directly connected listeners run inside the
// call; connect them first. Progress ends before the failure is reported, so a progress display
// can close ahead of the message.
void kvOfflineSessionService::join(const QString& link, const QString& userName, const QColor& color,
                                   const QString& room, const QString& password, int flag)
{
    Q_UNUSED(link)
    Q_UNUSED(userName)
    Q_UNUSED(color)
    Q_UNUSED(room)
    Q_UNUSED(password)
    Q_UNUSED(flag)
    emit progressFinished();
    emit joinFailed(joinFailureMessage(), false);
}

// There is no session to leave, so no signal is emitted either; don't wait for one after this
// call.
void kvOfflineSessionService::leave()
{
}
void kvOfflineSessionService::endSessionForAll()
{
}

bool kvOfflineSessionService::isConnected()
{
    return false;
}

void kvOfflineSessionService::sendSceneToAll()
{
}
void kvOfflineSessionService::sendNetworkSceneToAll(const QString& path)
{
    Q_UNUSED(path)
}

void kvOfflineSessionService::abortConnecting()
{
}

QString kvOfflineSessionService::getSessionUrl()
{
    return QString();
}

// A default-constructed user, which carries nothing passed earlier to setUserName or setUserColor.
kvdSessionUser kvOfflineSessionService::getLocalUser()
{
    return kvdSessionUser();
}

QList<kvdSessionUser> kvOfflineSessionService::getUsers()
{
    return {};
}

// The empty string is the failure result, so callers must test for it before showing or copying a
// link.
QString kvOfflineSessionService::createSecureLink(const QString& server, const QString& password)
{
    Q_UNUSED(server)
    Q_UNUSED(password)
    // Making a link that no server will admit would only fail later and less clearly.
    kvLog::error("No secure link can be made: this host has no collaboration server connection.");
    return QString();
}

// An empty password is accepted and any other is refused, whatever the link.
bool kvOfflineSessionService::checkPassword(const QString& password, const QString& link)
{
    Q_UNUSED(link)
    // No link of ours asks for a password; the join itself then says why it fails.
    return password.isEmpty();
}

// The name is dropped, here as in join; the setters below treat their values the same way.
void kvOfflineSessionService::setUserName(const QString& userName)
{
    Q_UNUSED(userName)
}

void kvOfflineSessionService::setUserColor(const QColor& color)
{
    Q_UNUSED(color)
}

void kvOfflineSessionService::setPointerToolActive(bool on)
{
    Q_UNUSED(on)
}

void kvOfflineSessionService::setRoom(const QString& room)
{
    Q_UNUSED(room)
}

QMap<QString, QColor> kvOfflineSessionService::getColors()
{
    return defaultPalette();
}

void kvOfflineSessionService::setOpaqueProximityDistance(float distance)
{
    Q_UNUSED(distance)
}

void kvOfflineSessionService::setTransparentProximityDistance(float distance)
{
    Q_UNUSED(distance)
}

void kvOfflineSessionService::spectate(bool on, unsigned int userId)
{
    Q_UNUSED(on)
    Q_UNUSED(userId)
}
