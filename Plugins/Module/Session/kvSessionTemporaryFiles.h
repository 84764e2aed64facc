#pragma once

#include <QString>
#include <QStringList>

// Files the module leaves in the system's temporary directory that must go
// when it shuts down. The e-mail invitation is deliberately not among them:
// the mail application may still have it open.
QStringList kvSessionTemporaryFilePaths();
void kvRemoveSessionTemporaryFiles();
