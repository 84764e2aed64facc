#pragma once

#include "kvCamera.h"
#include "kvHostReviewScript.h"

#include "kvBcfFrame.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

// What kvhost was asked to do on its command line.
class kvHostCommandLine
{
public:
    bool quitAfterStart = false;
    // --new-instance: never hand the file to a running kvhost, and take no
    // files from later ones.
    bool newInstance = false;
    bool noProgressDialog = false;
    // Empty: the folder beside the executable (kvPluginLoader::defaultPluginDirectory).
    QString pluginDirectory;
    // A session configuration (".kvs") given as the file argument.
    QString sessionConfigFile;
    // Any other file argument: a scene to open.
    QString sceneFile;

    // --serve [address:port]: a session server inside this process.
    bool serve = false;
    QHostAddress serveAddress = QHostAddress(QHostAddress::LocalHost);
    quint16 servePort = 0; // set from the protocol's default port by parse()
    // --join: a session address, or with --serve a bare session id on this
    // host's own server.
    QString joinAddress;
    QString userName;
    QString room;
    // --password-file: where the password of a protected --join address is;
    // empty: asked on the terminal.
    QString passwordFile;
    // A colour name of the session's palette, an SVG name or #rrggbb; empty:
    // the server picks one.
    QString userColor;
    // --headset: join as a head-mounted display (its avatar, the room rule)
    // without one; goes with --join and --room.
    bool headset = false;
    // --screenshot: once waitParticipants are in the session, the panel is
    // saved to this PNG and the host quits; after waitTimeoutSeconds it gives up.
    QString screenshotFile;
    int waitParticipants = 2;
    int waitTimeoutSeconds = 30;
    // --add-note, --add-measurement: added through the notes service once
    // the host is in its session (or, without --join, has its scene).
    QVector<kvHostReviewScript::Note> addNotes;
    QVector<kvHostReviewScript::Measurement> addMeasurements;
    // --wait-notes, --wait-measurements: the screenshot also waits until the
    // notes service holds this many.
    int waitNotes = 0;
    int waitMeasurements = 0;
    // --view: the standard view the scene view starts from (else isometric).
    bool hasStartView = false;
    kvCamera::View startView = kvCamera::View::Isometric;
    // --import-review / --export-review: BCF in, BCF 2.1 out, no window
    // (kvHostReviewCommand); --up-axis: the scene's up axis for both.
    QString importReviewFile;
    QString exportReviewFile;
    kvBcfFrame::Up reviewUp = kvBcfFrame::Up::Y;

    // Parses the arguments (the program name first). False with a message
    // for arguments that make no sense; help and version are answered here too.
    bool parse(const QStringList& arguments, QString* error);

    // True when the command line is just a file, as the desktop opens one:
    // that file goes to a running kvhost if there is one.
    bool handsFileOver() const;
    // True for a file name that is a session configuration, not a scene.
    static bool isSessionConfigFile(const QString& path);

    // True for a --join address without a server part: a session on the
    // server that this host runs itself.
    bool joinsOwnServer() const;

    // Takes "--serve", "--serve=address:port" and "--serve address:port" (when the next
    // argument reads as an address) out of `arguments`, since
    // QCommandLineParser has no options with an optional value.
    static bool takeServeOption(QStringList* arguments, bool* given, QString* listenAddress, QString* error);

    // A view name of --view (front, back, left, right, top, bottom, iso or
    // isometric; case ignored).
    static bool parseViewName(const QString& name, kvCamera::View* view);

    // Reads a session configuration file as UTF-8 text, refusing files too
    // large to be one.
    static bool readSessionConfig(const QString& path, QString* text, QString* error);

private:
    bool m_otherOptions = false; // any option besides the file
};
