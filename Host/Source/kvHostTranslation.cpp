// The host's translations, installed into the application per catalog.
#include "kvHost.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QTranslator>

#include <map>
#include <memory>

#ifdef Q_OS_UNIX
#include <dlfcn.h>
#endif

namespace kvHost {

QString translationDirectory()
{
    QString library;
#ifdef Q_OS_UNIX
    // The host library may be installed anywhere; its translations travel with it.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&translationDirectory), &info) && info.dli_fname)
        library = QFile::decodeName(info.dli_fname);
#endif
    if (library.isEmpty())
        library = QCoreApplication::applicationFilePath();
    return QFileInfo(library).absolutePath() + QStringLiteral("/kalvo/translations");
}

bool installTranslation(const QString& catalog, const QString& directory)
{
    // Live as long as the library; each removes itself from the application
    // when it is destroyed.
    static std::map<QString, std::unique_ptr<QTranslator>> installed;
    if (installed.count(catalog))
        return true;
    if (!QCoreApplication::instance() || catalog.isEmpty())
        return false;
    auto translator = std::make_unique<QTranslator>();
    const QString folder = directory.isEmpty() ? translationDirectory() : directory;
    if (!translator->load(QLocale(), catalog, QStringLiteral("_"), folder))
        return false;
    if (!QCoreApplication::installTranslator(translator.get()))
        return false;
    installed.emplace(catalog, std::move(translator));
    return true;
}

} // namespace kvHost
