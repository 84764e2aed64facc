#include "kvSessionTemporaryFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QStringList kvSessionTemporaryFilePaths()
{
    const QString temp = QDir::tempPath();
    return {temp + QStringLiteral("/Kalvo-Collaboration.kvs"),
            temp + QStringLiteral("/Kalvo-Collaboration.ics")};
}

void kvRemoveSessionTemporaryFiles()
{
    for (const QString& path : kvSessionTemporaryFilePaths()) {
        // exists() follows links; a dangling link left at the path is ours to remove too.
        const QFileInfo info(path);
        if (info.exists() || info.isSymLink())
            QFile::remove(path); // failures are of no consequence at shutdown
    }
}
