#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QLibrary;

// Loads the host's plug-ins: shared libraries that export the C functions
// initPlugin and initPreferencesPlugin, called once each after loading.
// A library that does not load or lacks an entry point is reported and
// skipped; the others go on loading.
class kvPluginLoader
{
public:
    struct Result
    {
        QString path;
        bool loaded = false;
        // Why it was skipped; empty when it loaded.
        QString error;
    };

    kvPluginLoader();
    ~kvPluginLoader();
    kvPluginLoader(const kvPluginLoader&) = delete;
    kvPluginLoader& operator=(const kvPluginLoader&) = delete;

    // <directory of the executable>/../lib/kalvo/plugins (with the installed
    // library folder's name): the same rule holds in the build tree and in an
    // installed tree.
    static QString defaultPluginDirectory();

    // Loads every library of the folder in file name order.
    QList<Result> loadDirectory(const QString& directory);
    Result load(const QString& path);

    // Paths of the libraries kept loaded, in load order: those that started,
    // and those whose entry point failed (they may own widgets by then).
    QStringList loadedPlugins() const;

    // Unloads in reverse order. Call while the application object exists and
    // after the widgets that the plug-ins made are gone: their statics are
    // destroyed here.
    void unloadAll();

private:
    std::vector<std::unique_ptr<QLibrary>> m_libraries;
};
