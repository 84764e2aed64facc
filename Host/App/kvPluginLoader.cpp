/*
 * Loads plug-in libraries from one folder or path, runs their two entry points and reports each
 * attempt as a Result. loadDirectory passes each library it finds to load, which refuses
 * duplicates, checks both exports before it runs either, and keeps the library in m_libraries once
 * an entry point has been called. Nothing is unloaded on destruction, so the owner calls unloadAll
 * while the application object still exists.
 */
#include "kvPluginLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <exception>

namespace {
using EntryPoint = void (*)();

QString tr(const char* text)
{
    return QCoreApplication::translate("kvPluginLoader", text);
}

// Runs an entry point; a plug-in's exception must not take the host down.
bool call(EntryPoint entry, const char* name, QString* error)
{
    // The catch order matters: the text of a std::exception goes into the message, and anything
    // else thrown falls through to the fixed text. Either way control reaches the final return
    // false with *error filled in.
    try {
        entry();
        return true;
    } catch (const std::exception& exception) {
        *error = tr("%1 failed: %2").arg(QLatin1String(name), QString::fromLocal8Bit(exception.what()));
    } catch (...) {
        *error = tr("%1 failed with an unknown exception.").arg(QLatin1String(name));
    }
    return false;
}
} // namespace

kvPluginLoader::kvPluginLoader() = default;

// Deleting a QLibrary leaves its library loaded: unloading is the owner's
// explicit step (see unloadAll).
kvPluginLoader::~kvPluginLoader() = default;

QString kvPluginLoader::defaultPluginDirectory()
{
    // cleanPath folds the "..": with the executable in /opt/k/bin the fallback result is
    // /opt/k/lib/kalvo/plugins.
    const QString root = QCoreApplication::applicationDirPath() + QStringLiteral("/../");
    // An installed tree may use a multiarch library folder (lib/x86_64-linux-gnu);
    // the build tree always uses lib.
#ifdef KVHOST_PLUGIN_SUBDIR
    const QString installed = QDir::cleanPath(root + QStringLiteral(KVHOST_PLUGIN_SUBDIR));
    if (QFileInfo(installed).isDir())
        return installed;
#endif
    return QDir::cleanPath(root + QStringLiteral("lib/kalvo/plugins"));
}

QList<kvPluginLoader::Result> kvPluginLoader::loadDirectory(const QString& directory)
{
    QList<Result> results;
    const QDir dir(directory);
    // A missing folder gives one failed Result, whereas an existing folder without libraries gives
    // an empty list, so callers can tell the two apart.
    if (!dir.exists()) {
        Result result;
        result.path = directory;
        result.error = tr("The plug-in folder \"%1\" does not exist.").arg(directory);
        results.append(result);
        return results;
    }
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo& entry : entries) {
        // Judged by the file name's suffix alone, without opening the file. Other files are passed
        // over silently and get no Result.
        if (!QLibrary::isLibrary(entry.fileName()))
            continue;
        results.append(load(entry.absoluteFilePath()));
    }
    return results;
}

kvPluginLoader::Result kvPluginLoader::load(const QString& path)
{
    Result result;
    result.path = QFileInfo(path).absoluteFilePath();
    // Canonical paths resolve symbolic links, so a second name for a loaded file is caught too and
    // its entry points don't run twice.
    for (const std::unique_ptr<QLibrary>& library : m_libraries) {
        if (QFileInfo(library->fileName()).canonicalFilePath() == QFileInfo(path).canonicalFilePath()) {
            result.error = tr("The plug-in \"%1\" is already loaded.").arg(result.path);
            return result;
        }
    }

    auto library = std::make_unique<QLibrary>(result.path);
    if (!library->load()) {
        result.error = tr("The plug-in \"%1\" could not be loaded: %2").arg(result.path, library->errorString());
        return result;
    }
    // Both symbols are resolved before either is called, so a library that lacks one never gets to
    // run its initPlugin.
    const auto initPlugin = reinterpret_cast<EntryPoint>(library->resolve("initPlugin"));
    const auto initPreferences = reinterpret_cast<EntryPoint>(library->resolve("initPreferencesPlugin"));
    if (!initPlugin || !initPreferences) {
        QStringList missing;
        if (!initPlugin)
            missing << QStringLiteral("initPlugin");
        if (!initPreferences)
            missing << QStringLiteral("initPreferencesPlugin");
        result.error = tr("\"%1\" is not a plug-in of this host: it does not export %2.")
                           .arg(result.path, missing.join(QStringLiteral(", ")));
        // Nothing of it ran, so it can go at once.
        library->unload();
        return result;
    }

    QString error;
    // The && stops at the first failure: if initPlugin throws, initPreferencesPlugin isn't called
    // and error keeps the message from initPlugin.
    const bool ok = call(initPlugin, "initPlugin", &error) && call(initPreferences, "initPreferencesPlugin", &error);
    // Even a failed entry point may have handed widgets to the host, so the
    // library stays loaded in any case.
    m_libraries.push_back(std::move(library));
    if (!ok) {
        result.error = tr("The plug-in \"%1\" did not start: %2").arg(result.path, error);
        return result;
    }
    result.loaded = true;
    return result;
}

QStringList kvPluginLoader::loadedPlugins() const
{
    QStringList paths;
    for (const std::unique_ptr<QLibrary>& library : m_libraries)
        paths << library->fileName();
    return paths;
}

void kvPluginLoader::unloadAll()
{
    while (!m_libraries.empty()) {
        // Unload explicitly before pop_back, because destroying the QLibrary object alone would
        // leave the library mapped.
        m_libraries.back()->unload();
        m_libraries.pop_back();
    }
}
