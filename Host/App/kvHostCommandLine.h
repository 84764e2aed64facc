#pragma once

#include <QString>
#include <QStringList>

// What kvhost was asked to do on its command line.
class kvHostCommandLine
{
public:
    bool quitAfterStart = false;
    bool noProgressDialog = false;
    // Empty: the folder beside the executable (kvPluginLoader::defaultPluginDirectory).
    QString pluginDirectory;
    // A session configuration (".kvs") given as the file argument.
    QString sessionConfigFile;
    // Any other file argument: a scene to open.
    QString sceneFile;

    // Parses the arguments (the program name first). False with a message
    // for arguments that make no sense; help and version are answered here too.
    bool parse(const QStringList& arguments, QString* error);

    // Reads a session configuration file as UTF-8 text, refusing files too
    // large to be one.
    static bool readSessionConfig(const QString& path, QString* text, QString* error);
};
