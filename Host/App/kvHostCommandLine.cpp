#include "kvHostCommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

namespace {
// A configuration carries one address; anything this large is not one.
constexpr qint64 kMaxSessionConfigSize = 64 * 1024;

QString tr(const char* text)
{
    return QCoreApplication::translate("kvHostCommandLine", text);
}
} // namespace

bool kvHostCommandLine::parse(const QStringList& arguments, QString* error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(tr("Kalvo host: loads the plug-ins and docks their panels."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption quit(QStringLiteral("quit-after-start"),
                                  tr("Start, process pending events and quit."));
    const QCommandLineOption noProgress(QStringLiteral("no-progress-dialog"),
                                        tr("Show no connection progress window."));
    const QCommandLineOption pluginDir(QStringLiteral("plugin-dir"),
                                       tr("Load the plug-ins from <folder>."), tr("folder"));
    parser.addOption(quit);
    parser.addOption(noProgress);
    parser.addOption(pluginDir);
    parser.addPositionalArgument(QStringLiteral("file"),
                                 tr("A session configuration (.kvs) or a scene to open."),
                                 QStringLiteral("[file]"));

    // Help and version are answered at once, and the process ends, as with any command line tool.
    if (!parser.parse(arguments)) {
        if (error)
            *error = parser.errorText();
        return false;
    }
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();

    quitAfterStart = parser.isSet(quit);
    noProgressDialog = parser.isSet(noProgress);
    pluginDirectory = parser.value(pluginDir);
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        if (error)
            *error = tr("Give at most one file.");
        return false;
    }
    if (!files.isEmpty()) {
        const QString file = files.first();
        if (file.endsWith(QStringLiteral(".kvs"), Qt::CaseInsensitive))
            sessionConfigFile = file;
        else
            sceneFile = file;
    }
    return true;
}

bool kvHostCommandLine::readSessionConfig(const QString& path, QString* text, QString* error)
{
    auto fail = [error](const QString& message) {
        if (error)
            *error = message;
        return false;
    };
    QFile file(path);
    if (!QFileInfo(path).isFile())
        return fail(tr("The session file \"%1\" does not exist.").arg(path));
    if (file.size() > kMaxSessionConfigSize)
        return fail(tr("The file \"%1\" is too large to be a session file.").arg(path));
    if (!file.open(QIODevice::ReadOnly))
        return fail(tr("The session file \"%1\" could not be opened: %2").arg(path, file.errorString()));
    const QByteArray bytes = file.read(kMaxSessionConfigSize + 1);
    if (bytes.size() > kMaxSessionConfigSize)
        return fail(tr("The file \"%1\" is too large to be a session file.").arg(path));
    QTextCodec::ConverterState state;
    const QString decoded = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0)
        return fail(tr("The session file \"%1\" is not UTF-8 text.").arg(path));
    if (text)
        *text = decoded;
    return true;
}
