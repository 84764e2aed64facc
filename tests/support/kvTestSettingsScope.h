#pragma once

#include <QString>
#include <QTemporaryDir>

// Sends every QSettings and QStandardPaths location of the process into a
// fresh temporary folder for the life of the scope, so that tests neither see
// nor touch the user's own settings and preferences.
class kvTestSettingsScope
{
public:
    kvTestSettingsScope();
    ~kvTestSettingsScope();

    QString path() const { return m_dir.path(); }
    bool isValid() const { return m_dir.isValid(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldXdgConfig;
    QByteArray m_oldXdgData;
    QByteArray m_oldHome;
};
