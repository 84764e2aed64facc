#pragma once

#include <QCommandLineOption>
#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>

// The server's configuration file: `key = value` lines whose keys are the
// server's long options, blank lines and `#` comment lines. It becomes the
// equivalent command line ("--key=value", in the file's order), which goes
// before the real arguments so that the command line wins.
class kvServerConfigFile
{
    Q_DECLARE_TR_FUNCTIONS(kvServerConfigFile)

public:
    // A configuration is a page of text; anything much larger is not one.
    static constexpr qint64 MaxSize = 1024 * 1024;

    // `keys`: the long option names a file may set.
    explicit kvServerConfigFile(const QStringList& keys);

    // The arguments of the file at `path`; false with a message naming the
    // file (and the line) when it cannot be read or a line is wrong.
    bool read(const QString& path, QStringList* arguments, QString* error) const;
    // The same for text already read; `fileName` names it in messages.
    bool parse(const QByteArray& text, const QString& fileName, QStringList* arguments, QString* error) const;

    // The long names (more than one letter) of `options`.
    static QStringList longNames(const QList<QCommandLineOption>& options);
    // `commandLine` (the program first) with `fileArguments` right after the
    // program, so that a later, real argument overrides a file's.
    static QStringList withFileArguments(const QStringList& commandLine, const QStringList& fileArguments);

private:
    QStringList m_keys;
};
