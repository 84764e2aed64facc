#include "kvHostProcessEnvironment.h"

QProcessEnvironment kvHostProcessEnvironment::forHome(const QString& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    // QTemporaryDir makes the folder private, as the runtime folder must be.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    // Received scenes and the module's files too, whatever the host leaves of them.
    environment.insert(QStringLiteral("TMPDIR"), home);
    return environment;
}
