#include "kvReviewTranslation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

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
    // Lives as long as the library and removes itself from the application
    // when it is destroyed, so an unloaded plug-in leaves nothing behind.
    static std::unique_ptr<QTranslator> translator;
    if (translator)
        return true;
    if (!QCoreApplication::instance())
        return false;
    auto candidate = std::make_unique<QTranslator>();
    const QString folder = directory.isEmpty() ? kvReviewTranslationDirectory() : directory;
    // No file for the locale (English, or a language without a translation)
    // leaves the source texts.
    if (!candidate->load(QLocale(), QStringLiteral("kvReviewModule"), QStringLiteral("_"), folder))
        return false;
    if (!QCoreApplication::installTranslator(candidate.get()))
        return false;
    translator = std::move(candidate);
    return true;
}
