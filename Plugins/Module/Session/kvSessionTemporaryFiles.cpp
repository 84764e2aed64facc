#include "kvSessionTemporaryFiles.h"

#include "kvInvitation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QStringList kvSessionTemporaryFilePaths()
{
    bool folderExists = false;
    const QDir temp(kvInvitationFolder(&folderExists));
    // Without a temporary folder nothing of ours is anywhere (an empty
    // QDir::tempPath() would name the current directory and the user's files).
    if (!folderExists)
        return {};
    // The configuration under the name it is attached with, and the calendar invitation.
    return {temp.filePath(kvInvitationAttachmentName), temp.filePath(kvCalendarInvitationFileName)};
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
