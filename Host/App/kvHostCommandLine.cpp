/*
 * Turns the arguments of kvhost into the fields of one kvHostCommandLine and refuses combinations
 * that contradict each other. parse() first lets takeServeOption() lift --serve out of a copy of
 * the list, then gives the rest to QCommandLineParser, and then fills and checks the fields in an
 * order where later checks rely on earlier values. The first problem ends it through fail(), so
 * after false the fields may be half filled. handsFileOver() has meaning only after parse(), while
 * readSessionConfig() is static and reads a file that parse() merely names.
 */
#include "kvHostCommandLine.h"

#include "kvSessionServer.h"

#include <kvSessionDefaults.h>

#include <QColor>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

namespace {
// The class has no tr() of its own, so its methods find this one by unqualified lookup. The
// context string is what translations are looked up by, so changing it would lose the ones made
// for it.
QString tr(const char* text)
{
    return QCoreApplication::translate("kvHostCommandLine", text);
}

// Returns false so that a caller can report and leave in one statement, return fail(...). A null
// error just drops the message.
bool fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

// A count given on the command line: a whole number in [minimum, maximum].
bool readCount(const QString& text, int minimum, int maximum, int* value)
{
    // toInt() reports text that is no whole number, such as "2.5" or "12x", and numbers too large
    // for an int through ok, so a 0 from a failure is not mistaken for a count. *value is written
    // only after the range check: a refused text leaves the caller's default in place.
    bool ok = false;
    const int number = text.toInt(&ok);
    if (!ok || number < minimum || number > maximum)
        return false;
    *value = number;
    return true;
}
} // namespace

bool kvHostCommandLine::takeServeOption(QStringList* arguments, bool* given, QString* listenAddress, QString* error)
{
    *given = false;
    listenAddress->clear();
    const QString name = QStringLiteral("--serve");
    const QString withValue = QStringLiteral("--serve=");
    // The program name stays; "--" ends the options.
    for (int i = 1; i < arguments->size();) {
        const QString argument = arguments->at(i);
        if (argument == QLatin1String("--"))
            break;
        // The equals sign is part of the prefix, so a longer option name such as --server is left
        // for the parser to judge.
        if (argument != name && !argument.startsWith(withValue)) {
            ++i;
            continue;
        }
        if (*given)
            return fail(error, tr("Give --serve once."));
        *given = true;
        // i is not advanced after a removal: the following argument has moved into its place, and
        // ++i would skip it.
        arguments->removeAt(i);
        if (argument.startsWith(withValue)) {
            *listenAddress = argument.mid(withValue.size());
            if (listenAddress->isEmpty())
                return fail(error, tr("--serve= needs an address, a port or address:port."));
            continue;
        }
        // The next argument is the value only when it reads as an address:
        // "kvhost --serve scene.obj" serves on the default address and opens the scene.
        if (i < arguments->size()) {
            const QString next = arguments->at(i);
            QHostAddress address;
            quint16 port = 0;
            // A next argument that is no address is no mistake here, so the message of
            // parseListenSpec() is dropped.
            QString ignored;
            if (!next.startsWith(QLatin1Char('-')) && !next.isEmpty()
                && kvSessionServer::parseListenSpec(next, &address, &port, &ignored)) {
                *listenAddress = next;
                arguments->removeAt(i);
            }
        }
    }
    return true;
}

bool kvHostCommandLine::joinsOwnServer() const
{
    // A full address has a slash before the session (server:port/session), so its absence marks a
    // bare session name. With my-review this is true, with host:4000/my-review false, and with no
    // --join at all false as well.
    return !joinAddress.isEmpty() && !joinAddress.contains(QLatin1Char('/'));
}

// Expects a freshly made object: several options leave the default of their field when they are
// absent, and notes and measurements are appended to their lists, so a second call would add to
// the first.
bool kvHostCommandLine::parse(const QStringList& originalArguments, QString* error)
{
    QStringList arguments = originalArguments;
    QString serveSpec;
    if (!takeServeOption(&arguments, &serve, &serveSpec, error))
        return false;

    QCommandLineParser parser;
    parser.setApplicationDescription(tr("Kalvo host: loads the plug-ins and docks their panels."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption quit(QStringLiteral("quit-after-start"), tr("Start, process pending events and quit."));
    const QCommandLineOption noProgress(QStringLiteral("no-progress-dialog"),
                                        tr("Show no connection progress window."));
    const QCommandLineOption newInstanceOption(
        QStringLiteral("new-instance"),
        tr("Start a kvhost of its own even when one runs already (a file is otherwise handed to it)."));
    const QCommandLineOption pluginDir(QStringLiteral("plugin-dir"), tr("Load the plug-ins from <folder>."),
                                       tr("folder"));
    // Listed for the help text only: takeServeOption() has taken it out already.
    const QCommandLineOption serveOption(QStringLiteral("serve"),
                                         tr("Serve collaboration sessions from this host, at [address:port] when given "
                                            "(default: 127.0.0.1 and the standard port; port 0 picks a free one)."));
    const QCommandLineOption joinOption(QStringLiteral("join"),
                                        tr("Join the session at <address> once started; with --serve a "
                                           "bare session name joins this host's own server."),
                                        tr("address"));
    // "--name" is also one of the X11 platform's own options, which takes it
    // away from the program there: "--user-name" works everywhere.
    const QCommandLineOption nameOption(QStringList{QStringLiteral("user-name"), QStringLiteral("name")},
                                        tr("Join under the name <text>."), tr("text"));
    const QCommandLineOption passwordFileOption(
        QStringLiteral("password-file"),
        tr("Read the password of a protected --join address from the first line of <file> "
           "(else it is asked on the terminal)."),
        tr("file"));
    const QCommandLineOption roomOption(QStringLiteral("room"), tr("Join from the room <text>."), tr("text"));
    const QCommandLineOption colorOption(QStringLiteral("color"),
                                         tr("Join with the colour <color>: a colour name or #rrggbb."), tr("color"));
    const QCommandLineOption headsetOption(
        QStringLiteral("headset"),
        tr("Join as a head-mounted display (a headset avatar; the room rule applies) without one."));
    const QCommandLineOption screenshotOption(
        QStringLiteral("screenshot"),
        tr("Once the scene has loaded (and, with --join, the session has enough participants), save "
           "the main window to <file> (PNG) and quit."),
        tr("file"));
    const QCommandLineOption waitParticipantsOption(
        QStringLiteral("wait-participants"), tr("The number of participants the screenshot waits for (default 2)."),
        tr("count"));
    const QCommandLineOption waitTimeoutOption(
        QStringLiteral("wait-timeout"), tr("Give up on the screenshot after <seconds> (default 30)."), tr("seconds"));
    const QCommandLineOption addNoteOption(
        QStringLiteral("add-note"),
        tr("Add a note titled <title> at the scene point x,y,z (millimetres) once in the session (or, "
           "without --join, once the scene has loaded), with the view's viewpoint and snapshot. May be "
           "given more than once."),
        tr("x,y,z:title"));
    const QCommandLineOption addMeasurementOption(
        QStringLiteral("add-measurement"),
        tr("Measure from one scene point to another (millimetres), shown to everyone, as --add-note "
           "adds its note. May be given more than once."),
        tr("x,y,z:x,y,z"));
    const QCommandLineOption waitNotesOption(QStringLiteral("wait-notes"),
                                             tr("The screenshot also waits for this many review notes."), tr("count"));
    const QCommandLineOption waitMeasurementsOption(
        QStringLiteral("wait-measurements"), tr("The screenshot also waits for this many measurements."), tr("count"));
    const QCommandLineOption viewOption(
        QStringLiteral("view"),
        tr("Start the scene view from the standard view <name>: front, back, left, right, top, "
           "bottom or iso (default iso)."),
        tr("name"));
    const QCommandLineOption importReviewOption(
        QStringLiteral("import-review"),
        tr("Read the review notes of the BCF file <file> (2.0, 2.1 or 3.0) without a window; with "
           "--export-review write them out again."),
        tr("file"));
    const QCommandLineOption exportReviewOption(
        QStringLiteral("export-review"), tr("Write the notes of --import-review to <file> as BCF 2.1."), tr("file"));
    const QCommandLineOption upAxisOption(QStringLiteral("up-axis"),
                                          tr("The scene's up axis for --import-review: y (default) or z."), tr("axis"));
    parser.addOption(quit);
    parser.addOption(importReviewOption);
    parser.addOption(exportReviewOption);
    parser.addOption(upAxisOption);
    parser.addOption(noProgress);
    parser.addOption(pluginDir);
    parser.addOption(newInstanceOption);
    parser.addOption(serveOption);
    parser.addOption(joinOption);
    parser.addOption(nameOption);
    parser.addOption(passwordFileOption);
    parser.addOption(roomOption);
    parser.addOption(colorOption);
    parser.addOption(headsetOption);
    parser.addOption(screenshotOption);
    parser.addOption(waitParticipantsOption);
    parser.addOption(waitTimeoutOption);
    parser.addOption(addNoteOption);
    parser.addOption(addMeasurementOption);
    parser.addOption(waitNotesOption);
    parser.addOption(waitMeasurementsOption);
    parser.addOption(viewOption);
    parser.addPositionalArgument(QStringLiteral("file"), tr("A session configuration (.kvs) or a scene to open."),
                                 QStringLiteral("[file]"));

    // Help and version are answered at once, and the process ends, as with any command line tool.
    if (!parser.parse(arguments))
        return fail(error, parser.errorText());
    // This stands before the checks of combinations, so --help is answered even next to options
    // that would be refused below. An option the parser does not know has already ended in its
    // error.
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();

    quitAfterStart = parser.isSet(quit);
    newInstance = parser.isSet(newInstanceOption);
    // takeServeOption() has removed --serve from what the parser saw, so optionNames() cannot list
    // it and it is added by hand. Without that, kvhost --serve scene.obj would look like a plain
    // file to handsFileOver().
    m_otherOptions = !parser.optionNames().isEmpty() || serve;
    noProgressDialog = parser.isSet(noProgress);
    pluginDirectory = parser.value(pluginDir);

    // serveSpec is empty for a plain --serve and is passed on all the same, so address and port
    // are settled by parseListenSpec() whenever a server is asked for.
    if (serve && !kvSessionServer::parseListenSpec(serveSpec, &serveAddress, &servePort, error))
        return false;
    // Trimmed before the tests below, so an address of blanks counts as none and is refused by the
    // check on --join.
    joinAddress = parser.value(joinOption).trimmed();
    userName = parser.value(nameOption);
    passwordFile = parser.value(passwordFileOption);
    room = parser.value(roomOption);
    userColor = parser.value(colorOption).trimmed();
    screenshotFile = parser.value(screenshotOption);
    if (parser.isSet(joinOption) && joinAddress.isEmpty())
        return fail(error, tr("--join needs a session address."));
    if (joinsOwnServer() && !serve)
        return fail(error,
                    tr("\"%1\" is no session address (server:port/session); a bare session "
                       "name needs --serve.")
                        .arg(joinAddress));
    if (!joinAddress.isEmpty() && quitAfterStart)
        return fail(error, tr("--quit-after-start quits before --join could join."));
    // These options mean nothing without a session. names().first() is the spelling used in the
    // message: for --name it says --user-name, the first of the two.
    for (const QCommandLineOption* option :
         {&nameOption, &roomOption, &colorOption, &passwordFileOption, &waitParticipantsOption}) {
        if (parser.isSet(*option) && joinAddress.isEmpty())
            return fail(error, tr("--%1 goes with --join.").arg(option->names().first()));
    }
    headset = parser.isSet(headsetOption);
    if (headset && joinAddress.isEmpty())
        return fail(error, tr("--headset goes with --join."));
    // Headsets share a physical room or none: the room is what the rule reads.
    if (headset && room.trimmed().isEmpty())
        return fail(error, tr("--headset needs --room: the room the headset is in."));
    if (!userColor.isEmpty() && !QColor::isValidColor(userColor))
        return fail(error, tr("\"%1\" is no colour: give a colour name or #rrggbb.").arg(userColor));
    if (parser.isSet(screenshotOption) && screenshotFile.isEmpty())
        return fail(error, tr("--screenshot needs a file name."));
    // values() returns the occurrences in the order given, so the notes keep that order. One that
    // cannot be read refuses the whole command line.
    for (const QString& value : parser.values(addNoteOption)) {
        kvHostReviewScript::Note note;
        if (!kvHostReviewScript::parseNote(value, &note))
            return fail(error, tr("\"%1\" is no note: give x,y,z:title, the point in millimetres.").arg(value));
        addNotes << note;
    }
    for (const QString& value : parser.values(addMeasurementOption)) {
        kvHostReviewScript::Measurement measurement;
        if (!kvHostReviewScript::parseMeasurement(value, &measurement))
            return fail(error, tr("\"%1\" is no measurement: give x,y,z:x,y,z, the points in millimetres.").arg(value));
        addMeasurements << measurement;
    }
    // The count is read only when the option is set, because value() would otherwise give an empty
    // text and readCount() would refuse it.
    if (parser.isSet(waitNotesOption) && !readCount(parser.value(waitNotesOption), 0, 10000, &waitNotes))
        return fail(error, tr("--wait-notes needs a number from 0 to 10000."));
    if (parser.isSet(waitMeasurementsOption)
        && !readCount(parser.value(waitMeasurementsOption), 0, 10000, &waitMeasurements))
        return fail(error, tr("--wait-measurements needs a number from 0 to 10000."));
    // --wait-participants is in this list and in the one for --join above, so it needs both
    // options.
    for (const QCommandLineOption* option :
         {&waitParticipantsOption, &waitTimeoutOption, &waitNotesOption, &waitMeasurementsOption}) {
        if (parser.isSet(*option) && screenshotFile.isEmpty())
            return fail(error, tr("--%1 goes with --screenshot.").arg(option->names().first()));
    }
    if (parser.isSet(waitParticipantsOption)
        && !readCount(parser.value(waitParticipantsOption), 1, 1000, &waitParticipants))
        return fail(error, tr("--wait-participants needs a number from 1 to 1000."));
    if (parser.isSet(waitTimeoutOption)
        && !readCount(parser.value(waitTimeoutOption), 1, 24 * 3600, &waitTimeoutSeconds))
        return fail(error, tr("--wait-timeout needs a number of seconds from 1 to 86400."));
    if (parser.isSet(viewOption)) {
        if (!parseViewName(parser.value(viewOption), &startView))
            return fail(error,
                        tr("\"%1\" is no view: give front, back, left, right, top, bottom or iso.")
                            .arg(parser.value(viewOption)));
        // Kept apart from startView, because --view iso gives the same value as the default and
        // would otherwise look like no --view.
        hasStartView = true;
    }
    importReviewFile = parser.value(importReviewOption);
    exportReviewFile = parser.value(exportReviewOption);
    if (parser.isSet(importReviewOption) && importReviewFile.isEmpty())
        return fail(error, tr("--import-review needs a file name."));
    if (parser.isSet(exportReviewOption) && (exportReviewFile.isEmpty() || importReviewFile.isEmpty()))
        return fail(error, tr("--export-review needs a file name and --import-review."));
    if (parser.isSet(upAxisOption)) {
        if (importReviewFile.isEmpty())
            return fail(error, tr("--up-axis goes with --import-review."));
        if (!kvBcfFrame::parseUp(parser.value(upAxisOption), &reviewUp))
            return fail(error, tr("\"%1\" is no up axis: give y or z.").arg(parser.value(upAxisOption)));
    }
    if (!importReviewFile.isEmpty()
        && (serve || !joinAddress.isEmpty() || !screenshotFile.isEmpty() || !parser.positionalArguments().isEmpty()))
        return fail(error,
                    tr("--import-review runs without a window: give it no file, --serve, --join or "
                       "--screenshot."));
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1)
        return fail(error, tr("Give at most one file."));
    if (!files.isEmpty()) {
        const QString file = files.first();
        // Only the ending decides which of the two fields is filled, and the other stays empty;
        // whether the file exists is not asked here.
        if (isSessionConfigFile(file))
            sessionConfigFile = file;
        else
            sceneFile = file;
    }
    return true;
}

// Compares whole names without regard to case or outer blanks: " TOP " gives Top, while "to" gives
// false. On false *view is untouched, and a null view only asks whether the name is known.
bool kvHostCommandLine::parseViewName(const QString& name, kvCamera::View* view)
{
    static const struct
    {
        const char* name;
        kvCamera::View view;
    } names[] = {
        {"front", kvCamera::View::Front},   {"back", kvCamera::View::Back},
        {"left", kvCamera::View::Left},     {"right", kvCamera::View::Right},
        {"top", kvCamera::View::Top},       {"bottom", kvCamera::View::Bottom},
        {"iso", kvCamera::View::Isometric}, {"isometric", kvCamera::View::Isometric},
    };
    const QString wanted = name.trimmed();
    for (const auto& entry : names)
        if (wanted.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0) {
            if (view)
                *view = entry.view;
            return true;
        }
    return false;
}

bool kvHostCommandLine::handsFileOver() const
{
    // m_otherOptions is what parse() noted: kvhost scene.obj gives true, kvhost --view top
    // scene.obj false, since only the path is handed over and the option would be lost.
    // --new-instance counts as an option too and so keeps the file here.
    return !m_otherOptions && (!sceneFile.isEmpty() || !sessionConfigFile.isEmpty());
}

bool kvHostCommandLine::isSessionConfigFile(const QString& path)
{
    return path.endsWith(QStringLiteral(".kvs"), Qt::CaseInsensitive);
}

bool kvHostCommandLine::readSessionConfig(const QString& path, QString* text, QString* error)
{
    QFile file(path);
    // isFile() is false for a folder as well as for a missing path, so both end here.
    if (!QFileInfo(path).isFile())
        return fail(error, tr("The session file \"%1\" does not exist.").arg(path));
    // Refuses a huge file by its size, before it is opened or read into memory. A file of exactly
    // the maximum size passes.
    if (file.size() > kvSessionDefaults::MaxSessionConfigSize)
        return fail(error, tr("The file \"%1\" is too large to be a session file.").arg(path));
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, tr("The session file \"%1\" could not be opened: %2").arg(path, file.errorString()));
    // The file may have grown since its size was read.
    const QByteArray bytes = file.read(kvSessionDefaults::MaxSessionConfigSize + 1);
    // One byte more than the maximum was asked for: getting it proves that the file is over the
    // limit, and no more than that is taken into memory, however large the file has become.
    if (bytes.size() > kvSessionDefaults::MaxSessionConfigSize)
        return fail(error, tr("The file \"%1\" is too large to be a session file.").arg(path));
    // The state counts what the codec could not decode; without it such bytes would silently
    // become replacement characters in the text.
    QTextCodec::ConverterState state;
    const QString decoded = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0)
        return fail(error, tr("The session file \"%1\" is not UTF-8 text.").arg(path));
    if (text)
        *text = decoded;
    return true;
}
