/*
 * Points the XDG variables and the user paths of QSettings at subfolders of a temporary folder,
 * and restores the variables at the end.
 */
#include "kvTestSettingsScope.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

kvTestSettingsScope::kvTestSettingsScope()
{
    m_oldXdgConfig = qgetenv("XDG_CONFIG_HOME");
    m_oldXdgData = qgetenv("XDG_DATA_HOME");
    m_oldHome = qgetenv("HOME");
    const QString config = m_dir.path() + QStringLiteral("/config");
    const QString data = m_dir.path() + QStringLiteral("/data");
    QDir().mkpath(config);
    QDir().mkpath(data);
    qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
    qputenv("XDG_DATA_HOME", data.toLocal8Bit());
    // Affects only QSettings objects created afterwards, so the scope must exist before the code
    // under test makes one.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
}

kvTestSettingsScope::~kvTestSettingsScope()
{
    auto restore = [](const char* name, const QByteArray& value) {
        // qgetenv() gives a null array for an unset variable, which differs from one that is set
        // but empty.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    };
    restore("XDG_CONFIG_HOME", m_oldXdgConfig);
    restore("XDG_DATA_HOME", m_oldXdgData);
    restore("HOME", m_oldHome);
}
