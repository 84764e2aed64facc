/*
 * Turns a text of key = value lines into command-line arguments. read() loads the file up to a
 * size limit and hands it to parse(), which checks each line against the keys given to the
 * constructor and stops at the first bad one. withFileArguments() then places the result between
 * the program name and the real arguments.
 */
#include "kvServerConfigFile.h"

#include <QFile>
#include <QFileInfo>

kvServerConfigFile::kvServerConfigFile(const QStringList& keys)
    : m_keys(keys)
{
}

bool kvServerConfigFile::read(const QString& path, QStringList* arguments, QString* error) const
{
    if (QFileInfo(path).isDir()) {
        *error = tr("Cannot read the configuration file %1: it is a folder.").arg(path);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = tr("Cannot read the configuration file %1: %2").arg(path, file.errorString());
        return false;
    }
    // One byte more than allowed tells a file that is too large, whatever
    // it is (a device never ends).
    const QByteArray text = file.read(MaxSize + 1);
    if (text.size() > MaxSize) {
        *error = tr("The configuration file %1 is larger than %2 bytes.").arg(path).arg(MaxSize);
        return false;
    }
    return parse(text, path, arguments, error);
}

bool kvServerConfigFile::parse(const QByteArray& text, const QString& fileName, QStringList* arguments,
                               QString* error) const
{
    // Collected apart, so that *arguments stays untouched when a later line fails.
    QStringList out;
    QString content = QString::fromUtf8(text);
    // A byte order mark left here would become part of the first key, or hide a leading #.
    if (content.startsWith(QChar(0xfeff)))
        content.remove(0, 1);
    const QStringList lines = content.split(QLatin1Char('\n'));
    for (int index = 0; index < lines.size(); ++index) {
        // Trimming also takes the \r of a Windows line ending.
        const QString line = lines.at(index).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QString where = QStringLiteral("%1:%2").arg(fileName).arg(index + 1);
        // The first = splits the line, so "a = b=c" gives the key "a" and the value "b=c".
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) {
            *error = tr("%1: \"%2\" is not a setting; write key = value.").arg(where, line);
            return false;
        }
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (!m_keys.contains(key)) {
            *error = tr("%1: unknown setting \"%2\"; the settings are the long options of "
                        "kvsession-server --help, without the dashes.")
                         .arg(where, key);
            return false;
        }
        if (value.isEmpty()) {
            *error = tr("%1: %2 has no value; leave the line out (or comment it out with #) for "
                        "the default.")
                         .arg(where, key);
            return false;
        }
        // A value with spaces stays one argument, and a repeated key adds one argument per line.
        out << QStringLiteral("--%1=%2").arg(key, value);
    }
    *arguments = out;
    return true;
}

QStringList kvServerConfigFile::longNames(const QList<QCommandLineOption>& options)
{
    QStringList names;
    for (const QCommandLineOption& option : options) {
        for (const QString& name : option.names()) {
            // The keys are written out with two dashes, so one-letter names cannot be among them.
            if (name.size() > 1)
                names << name;
        }
    }
    return names;
}

QStringList kvServerConfigFile::withFileArguments(const QStringList& commandLine, const QStringList& fileArguments)
{
    // value(0) gives an empty string for an empty command line, where at(0) would be out of range.
    QStringList out{commandLine.value(0)};
    out << fileArguments << commandLine.mid(1);
    return out;
}
