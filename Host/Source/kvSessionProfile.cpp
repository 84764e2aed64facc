/*
 * Picks the user name a session starts with. startUserName() takes the first usable name of the
 * preference and the remembered setting, and otherwise asks systemUserName(), which tries the
 * environment before the account database. The result is empty when none of these gives a name.
 */
#include "kvSessionProfile.h"

#include "kvPreferencesService.h"
#include "kvSessionDefaults.h"

#include <QSettings>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>

#include <vector>
#endif

QString kvSessionProfile::accountName()
{
#ifdef Q_OS_UNIX
    // sysconf() answers -1 when it knows no limit; 16384 bytes serve then. The strings in entry
    // point into buffer, so the name is converted while buffer still lives.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(std::size_t(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
#endif
    return QString();
}

QString kvSessionProfile::systemUserName()
{
    for (const char* variable : {"USERNAME", "USER"}) {
        // UTF-8, as the environment holds it on the desktops we run on.
        const QString value = QString::fromUtf8(qgetenv(variable)).trimmed();
        if (!value.isEmpty())
            return value;
    }
    return accountName();
}

bool kvSessionProfile::isUsableName(const QString& name)
{
    return !name.trimmed().isEmpty();
}

QString kvSessionProfile::startUserName(const QString& preferred, const QString& remembered)
{
    // Blanks count only for the test: " Ada " is usable and is returned untrimmed.
    if (isUsableName(preferred))
        return preferred;
    if (isUsableName(remembered))
        return remembered;
    return systemUserName();
}

QString kvSessionProfile::startUserName(kvPreferencesService* preferences, const QSettings& settings)
{
    const QString preferred = preferences
        ? preferences->getString(QString::fromLatin1(kvSessionDefaults::NamePreference), QString())
        : QString();
    return startUserName(preferred, settings.value(QString::fromLatin1(kvSessionDefaults::UserNameSetting)).toString());
}
