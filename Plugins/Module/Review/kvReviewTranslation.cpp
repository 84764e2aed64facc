#include "kvReviewTranslation.h"

#include "kvHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <dlfcn.h>
#endif

QString kvReviewTranslationDirectory()
{
    QString library;
#ifdef Q_OS_UNIX
    // The plug-in may be loaded from anywhere; its translations travel with it.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&kvReviewTranslationDirectory), &info) && info.dli_fname)
        library = QFile::decodeName(info.dli_fname);
#endif
    if (library.isEmpty())
        library = QCoreApplication::applicationFilePath();
    return QFileInfo(library).absolutePath() + QStringLiteral("/translations");
}

bool kvInstallReviewTranslation(const QString& directory)
{
    // The host keeps one translator per catalog and answers true once it is in.
    return kvHost::installTranslation(QStringLiteral("kvReviewModule"),
                                      directory.isEmpty() ? kvReviewTranslationDirectory() : directory);
}
