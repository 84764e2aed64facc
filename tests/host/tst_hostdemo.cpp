// kvhost's own session: --serve, --join and the screenshot of the panel,
// from the command line table to two real hosts that meet.
#include "kvHostCommandLine.h"
#include "kvHostScreenshot.h"

#include "kvNetworkSessionService.h"
#include "kvScriptedSessionService.h"
#include "kvSessionServer.h"

#include "kvHostProcessEnvironment.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Tests the host at three levels: option parsing inside the test process, the screenshot object
// fed by a scripted session and a plain label, and whole host processes started from the
// executable path compiled in as KV_KVHOST. The process tests judge a host by its exit code, its
// output and the picture it saves, and some also by what a server or a watching client in the test
// process sees. Where that server lives here, waiting has to keep the event loop running, so those
// tests poll with QTRY macros; the others can block in waitForFinished. Every process runs in the
// environment that kvHostProcessEnvironment::forHome builds for a temporary home.
const QString kHost = QStringLiteral(KV_KVHOST);
// The macro has to expand to a string literal, because the file name is joined to it at compile
// time. Both hosts of the two-host test open this scene.
const QString kShippedScene = QStringLiteral(KV_DATA_DIR "/assembly.gltf");

// Reads standard output until a line starts with `prefix`; answers the rest of that line.
QString waitForLine(QProcess& process, const QByteArray& prefix, int timeoutMs, QByteArray* seen)
{
    // One clock bounds the whole wait, however many lines arrive. It is read once per round, so a
    // last wait begun at 59900 of 60000 ms can end near 60100.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        // Drains every complete line before waiting again. A line still without its line end stays
        // in the process buffer until the rest arrives.
        while (process.canReadLine()) {
            const QByteArray line = process.readLine();
            // Recorded before the prefix test, so `seen` also holds the matching line. Callers
            // search it for earlier output and print it when a check fails; lines after the match
            // stay unread in the process.
            seen->append(line);
            if (line.startsWith(prefix))
                return QString::fromLocal8Bit(line.mid(prefix.size())).trimmed();
        }
        // Tested only after the buffer is drained, so the last lines of a process that has already
        // ended are still found.
        if (process.state() == QProcess::NotRunning)
            break;
        // The short limit brings a silent process back to the clock and the state check. The
        // result is not needed: the next round looks at the buffer itself.
        process.waitForReadyRead(200);
    }
    // A null string stands for both a time-out and an early end. A matching line with nothing
    // after the prefix gives an empty answer too.
    return QString();
}

// True when some pixel of `image` is within a few steps of `rgb` in every channel.
bool containsColor(const QImage& image, QRgb rgb)
{
    // In this format each pixel is one QRgb with its colours not multiplied by alpha, which is
    // what the cast below and the channel comparison rely on.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    // A null image has height 0, so it falls through to false.
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        // Alpha is ignored. The limit of 6 holds per channel, not for the sum: (0xFB, 0x8C, 0x00)
        // and (0xFF, 0xA5, 0x00) differ by 4, 25 and 0, so the green channel alone keeps them
        // apart.
        for (int x = 0; x < argb.width(); ++x)
            if (qAbs(qRed(line[x]) - qRed(rgb)) <= 6 && qAbs(qGreen(line[x]) - qGreen(rgb)) <= 6
                && qAbs(qBlue(line[x]) - qBlue(rgb)) <= 6)
                return true;
    }
    return false;
}

// A loopback port that nothing listens on (free a moment ago).
quint16 closedPort()
{
    // Listening on port 0 makes the system choose a free port, which is then given up again.
    QTcpServer probe;
    // 0 reports failure, as it is no port a client could join; the caller checks for it.
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    // Read before close(), since a closed server reports port 0.
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}
} // namespace

// Qt Test finds the private slots by name: a slot ending in _data fills the table for the slot of
// the same name without the ending, which then runs once per row. A renamed test therefore needs
// its _data slot renamed with it.
class tst_HostDemo : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void parsesSessionOptions_data();
    void parsesSessionOptions();
    void refusesSessionOptions_data();
    void refusesSessionOptions();

    void namesAndPasswordFile_data();
    void namesAndPasswordFile();
    void aProtectedJoinTakesThePasswordFromAFileNotTheCommandLine();

    void screenshotWaitsForTheParticipants();
    void screenshotWaitsAgainWhenSomeoneLeavesBeforeTheGrab();
    void screenshotGivesUpAfterTheTimeout();
    void screenshotReportsAnUnwritableFile();

    void twoHostsWithOneSceneMeetAndTheSecondSavesItsWindow();
    void serveRefusesAPortInUse();
    void failedJoinEndsAHostThatNoOneWatches();
    void commandLineJoinTakesTheNameThePanelWould_data();
    void commandLineJoinTakesTheNameThePanelWould();
    void commandLineJoinRefusesToGoNameless();
    void aSimulatedHeadsetJoinsAsOne();
};

// Qt Test calls this by its name after each test function, and after each row of one with a table.
void tst_HostDemo::cleanup()
{
    // Retries while events are processed, so widgets that are deleted later get the chance to go.
    // A window left over would otherwise reach into the next test.
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

// Each row lists the arguments without the program name, then the expected values in the order the
// columns are added. The types must match the columns exactly, because the values are fetched by
// type as well as by name.
void tst_HostDemo::parsesSessionOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("serve");
    // Address and port are compared only in rows that serve. Loopback and 0 in the other rows are
    // there to fill the columns.
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("join");
    QTest::addColumn<bool>("ownServer");
    QTest::addColumn<QString>("sceneFile");
    QTest::addColumn<int>("waitParticipants");
    QTest::addColumn<int>("waitTimeout");

    const QString loopback = QStringLiteral("127.0.0.1");
    const QString own = QStringLiteral("demo");
    // A full address with host, port and session name. These rows only parse it; nothing connects
    // to it.
    const QString remote = QStringLiteral("10.1.2.3:7470/team");
    // Fixes the defaults that most rows repeat: 2 participants to wait for and 30 seconds to wait.
    QTest::newRow("no session options") << QStringList() << false << loopback << 0 << QString() << false << QString()
                                        << 2 << 30;
    QTest::newRow("bare --serve: loopback and the standard port")
        << QStringList{"--serve"} << true << loopback << 7470 << QString() << false << QString() << 2 << 30;
    // The value after --serve is optional, so the parser has to tell by its form whether the next
    // argument belongs to it. This row, the port-only row and the scene file row mark that border.
    QTest::newRow("--serve address:port as the next argument")
        << QStringList{"--serve", "0.0.0.0:9000"} << true << "0.0.0.0" << 9000 << QString() << false << QString() << 2
        << 30;
    QTest::newRow("--serve=address:port, port 0 picks one")
        << QStringList{"--serve=127.0.0.1:0"} << true << loopback << 0 << QString() << false << QString() << 2 << 30;
    // A number alone replaces the port and leaves the address at loopback.
    QTest::newRow("--serve with a port only")
        << QStringList{"--serve", "7555"} << true << loopback << 7555 << QString() << false << QString() << 2 << 30;
    // The brackets part the colons of the address from the one before the port; the parsed address
    // is expected without them.
    QTest::newRow("--serve=[IPv6]:port") << QStringList{"--serve=[::1]:7000"} << true << "::1" << 7000 << QString()
                                         << false << QString() << 2 << 30;
    // "scene.obj" is neither an address nor a port, so --serve falls back to loopback and 7470 and
    // the word remains the scene file.
    QTest::newRow("--serve followed by a scene file keeps the file")
        << QStringList{"--serve", "scene.obj"} << true << loopback << 7470 << QString() << false << "scene.obj" << 2
        << 30;
    // "demo" has no host or port. Together with --serve it names a session on the host's own
    // server, so this is the one row that expects ownServer to be true.
    QTest::newRow("--serve followed by another option")
        << QStringList{"--serve", "--join", "demo"} << true << loopback << 7470 << own << true << QString() << 2 << 30;
    QTest::newRow("--join a full address without --serve")
        << QStringList{"--join", remote, "--name", "Bob", "--room", "Lab", "--color", "#ff8800"} << false << loopback
        << 0 << remote << false << QString() << 2 << 30;
    QTest::newRow("--screenshot with its defaults")
        << QStringList{"--join", remote, "--screenshot", "shot.png"} << false << loopback << 0 << remote << false
        << QString() << 2 << 30;
    // Here 3 and 5 differ from the defaults 2 and 30, which shows that both options are really
    // read.
    QTest::newRow("--screenshot with a count and a time-out")
        << QStringList{"--join", remote, "--screenshot", "shot.png", "--wait-participants", "3", "--wait-timeout", "5"}
        << false << loopback << 0 << remote << false << QString() << 3 << 5;
    QTest::newRow("--screenshot of a scene alone") << QStringList{"--screenshot", "shot.png", "part.stl"} << false
                                                   << loopback << 0 << QString() << false << "part.stl" << 2 << 30;
}

void tst_HostDemo::parsesSessionOptions()
{
    QFETCH(QStringList, arguments);
    // The table leaves out the program name, so it is put in front here as in a real argument
    // list.
    arguments.prepend(QStringLiteral("kvhost"));
    kvHostCommandLine options;
    QString error;
    QVERIFY2(options.parse(arguments, &error), qPrintable(error));
    // QTEST compares with the column of that name in the current row, so those columns need no
    // QFETCH of their own.
    QTEST(options.serve, "serve");
    if (options.serve) {
        QTEST(options.serveAddress.toString(), "address");
        // The cast matches the column type: QTEST needs both sides to have the same type.
        QTEST(int(options.servePort), "port");
    }
    QTEST(options.joinAddress, "join");
    QTEST(options.joinsOwnServer(), "ownServer");
    QTEST(options.sceneFile, "sceneFile");
    QTEST(options.waitParticipants, "waitParticipants");
    QTEST(options.waitTimeoutSeconds, "waitTimeout");
}

// Each row pairs arguments that must fail with a piece of text the error has to contain, mostly
// the option or value at fault. Matching a part leaves the wording free to change while still
// telling one refusal from another.
void tst_HostDemo::refusesSessionOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("errorPart");

    const QString remote = QStringLiteral("10.1.2.3:7470/team");
    QTest::newRow("--serve twice") << QStringList{"--serve", "--serve=7471"} << "once";
    QTest::newRow("--serve= without a value") << QStringList{"--serve="} << "--serve=";
    // A host name is refused even with a valid port: --serve takes a numeric address to listen on.
    QTest::newRow("--serve on a host name") << QStringList{"--serve=example.org:80"} << "example.org";
    // 70000 lies above 65535, the highest port number.
    QTest::newRow("--serve on a port out of range") << QStringList{"--serve=127.0.0.1:70000"} << "70000";
    // Without --serve there is no own server that a bare session name could belong to.
    QTest::newRow("a bare session name needs --serve") << QStringList{"--join", "demo"} << "--serve";
    // The argument is one space, so blank text has to count as an empty address.
    QTest::newRow("--join with an empty address") << QStringList{"--join", " "} << "--join";
    QTest::newRow("--name without --join") << QStringList{"--name", "Bob"} << "goes with --join";
    QTest::newRow("--user-name without --join") << QStringList{"--user-name", "Bob"} << "--user-name";
    QTest::newRow("--password-file without --join")
        << QStringList{"--password-file", "secret.txt"} << "--password-file";
    QTest::newRow("--wait-participants without --join")
        << QStringList{"--screenshot", "a.png", "--wait-participants", "2"} << "--wait-participants";
    QTest::newRow("--wait-participants without --screenshot")
        << QStringList{"--join", remote, "--wait-participants", "2"} << "--wait-participants";
    // The other options of this row are valid, so the zero is the only reason left for a refusal.
    QTest::newRow("--wait-participants of zero")
        << QStringList{"--join", remote, "--screenshot", "a.png", "--wait-participants", "0"} << "--wait-participants";
    QTest::newRow("--wait-timeout that is no number")
        << QStringList{"--join", remote, "--screenshot", "a.png", "--wait-timeout", "soon"} << "--wait-timeout";
    QTest::newRow("a colour that is none") << QStringList{"--join", remote, "--color", "#12"} << "#12";
    QTest::newRow("--headset without --join") << QStringList{"--headset"} << "--headset";
    // --join is present here, unlike in the row before, so what is refused is the missing room.
    QTest::newRow("--headset without a room") << QStringList{"--join", remote, "--headset"} << "--room";
    QTest::newRow("--join with --quit-after-start")
        << QStringList{"--join", remote, "--quit-after-start"} << "--quit-after-start";
}

void tst_HostDemo::refusesSessionOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, errorPart);
    arguments.prepend(QStringLiteral("kvhost"));
    kvHostCommandLine options;
    QString error;
    QVERIFY(!options.parse(arguments, &error));
    // Failing is not enough: the error text must also name the right cause, or a row could pass on
    // another rule.
    QVERIFY2(error.contains(errorPart), qPrintable(error));
}

// Runs the screenshot through its normal course: one participant of two, then both, then a status
// change after the report.
void tst_HostDemo::screenshotWaitsForTheParticipants()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    kvScriptedSessionService session;
    session.setSession({kvScriptedSessionService::makeUser(1, QStringLiteral("Alice"))},
                       QStringLiteral("127.0.0.1:7470/demo"));
    QLabel panel(QStringLiteral("participants"));
    panel.resize(320, 200);
    panel.show();

    const QString path = dir.filePath(QStringLiteral("shot.png"));
    // The arguments are the session, a function that returns the widget to grab, the file, the
    // number of participants and the time-out in milliseconds. A minute is far longer than the
    // test runs, so a report cannot come from the time-out.
    kvHostScreenshot screenshot(
        &session, [&panel] { return &panel; }, path, 2, 60000);
    // Set up before start(), so that a report sent from within start() would be counted too.
    QSignalSpy finished(&screenshot, &kvHostScreenshot::finished);
    screenshot.start();
    // Proves that one participant is not enough: nothing to wait for.
    QTest::qWait(50);
    QCOMPARE(finished.count(), 0);
    QVERIFY(!QFileInfo::exists(path));

    // Replaces the whole list of users, so Alice has to be named again next to Bob. The count now
    // reaches the 2 asked for.
    session.setSession({kvScriptedSessionService::makeUser(1, QStringLiteral("Alice")),
                        kvScriptedSessionService::makeUser(2, QStringLiteral("Bob"))},
                       QStringLiteral("127.0.0.1:7470/demo"));
    // Polls, because the grab runs from the event loop some time after the session changes.
    QTRY_COMPARE(finished.count(), 1);
    // The signal carries a success flag first and the message second.
    QVERIFY(finished.first().at(0).toBool());
    const QString message = finished.first().at(1).toString();
    QCOMPARE(message,
             QStringLiteral("Screenshot of the Collaboration panel with 2 participants: %1")
                 .arg(QFileInfo(path).absoluteFilePath()));
    QImage image;
    // Naming the format makes the load fail for a file in another format, whatever its suffix.
    QVERIFY(image.load(path, "PNG"));
    // Compared with a fresh grab and not with 320 x 200, because a grab is in device pixels: at a
    // pixel ratio of 2 it would be 640 x 400.
    QCOMPARE(image.size(), panel.grab().size());

    // One report only, whatever happens later.
    session.emitStatus();
    // Proves that no second report follows.
    QTest::qWait(20);
    QCOMPARE(finished.count(), 1);
}

// Covers the gap between reaching the count and grabbing: the count has to hold when the grab
// runs, and a failed attempt must leave the screenshot waiting for the next one.
void tst_HostDemo::screenshotWaitsAgainWhenSomeoneLeavesBeforeTheGrab()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    kvScriptedSessionService session;
    QLabel panel(QStringLiteral("participants"));
    panel.show();
    const QString path = dir.filePath(QStringLiteral("shot.png"));
    kvHostScreenshot screenshot(
        &session, [&panel] { return &panel; }, path, 2, 60000);
    QSignalSpy finished(&screenshot, &kvHostScreenshot::finished);
    // Started with no users set, so the count is first reached by the change below.
    screenshot.start();

    const QList<kvdSessionUser> two{kvScriptedSessionService::makeUser(1, QStringLiteral("Alice")),
                                    kvScriptedSessionService::makeUser(2, QStringLiteral("Bob"))};
    // Two are in, and one leaves before the grab could run.
    session.setSession(two, QStringLiteral("127.0.0.1:7470/demo"));
    // Follows the call above with no event loop in between; otherwise the grab could run while
    // both are still in.
    session.setSession({two.first()}, QStringLiteral("127.0.0.1:7470/demo"));
    // Proves that the grab does not run for the one who left.
    QTest::qWait(50);
    QCOMPARE(finished.count(), 0);
    QVERIFY(!QFileInfo::exists(path));

    // Both are in again, which has to bring about a new grab without another start().
    session.setSession(two, QStringLiteral("127.0.0.1:7470/demo"));
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(finished.first().at(0).toBool());
    QVERIFY(QFileInfo::exists(path));
}

void tst_HostDemo::screenshotGivesUpAfterTheTimeout()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    kvScriptedSessionService session;
    session.setSession({kvScriptedSessionService::makeUser(1, QStringLiteral("Alice"))},
                       QStringLiteral("127.0.0.1:7470/demo"));
    QLabel panel;
    const QString path = dir.filePath(QStringLiteral("shot.png"));
    // One participant is in and 3 are asked for, so only the 100 ms time-out can end this wait.
    kvHostScreenshot screenshot(
        &session, [&panel] { return &panel; }, path, 3, 100);
    QSignalSpy finished(&screenshot, &kvHostScreenshot::finished);
    screenshot.start();
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(!finished.first().at(0).toBool());
    const QString message = finished.first().at(1).toString();
    // The message gives the number reached and the number wanted, so a reader of the log sees how
    // far the session got.
    QVERIFY2(message.contains(QStringLiteral("1 of 3 participants")), qPrintable(message));
    QVERIFY(!QFileInfo::exists(path));
}

void tst_HostDemo::screenshotReportsAnUnwritableFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    kvScriptedSessionService session;
    session.setSession({kvScriptedSessionService::makeUser(1, QStringLiteral("Alice"))},
                       QStringLiteral("127.0.0.1:7470/demo"));
    QLabel panel(QStringLiteral("participants"));
    panel.show();
    // The folder is never created, so the write fails although the temporary folder around it is
    // usable.
    const QString path = dir.filePath(QStringLiteral("no-such-folder/shot.png"));
    // One participant is asked for and one is in, so the grab is due right after start() and the
    // file is the only obstacle.
    kvHostScreenshot screenshot(
        &session, [&panel] { return &panel; }, path, 1, 60000);
    QSignalSpy finished(&screenshot, &kvHostScreenshot::finished);
    screenshot.start();
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(!finished.first().at(0).toBool());
    const QString message = finished.first().at(1).toString();
    QVERIFY2(message.contains(QStringLiteral("could not be written")) && message.contains(path), qPrintable(message));
}

// Alice's host serves and joins itself; the address it prints is all that Bob's host needs to find
// it. Bob's picture then has to show both participants.
void tst_HostDemo::twoHostsWithOneSceneMeetAndTheSecondSavesItsWindow()
{
    // Separate homes keep the two hosts from sharing settings. Declared before the processes, the
    // folders are destroyed after them, so a host is gone before its home is removed.
    QTemporaryDir alice;
    QTemporaryDir bob;
    QTemporaryDir output;
    QVERIFY(alice.isValid() && bob.isValid() && output.isValid());

    // Alice serves on a port the system picks and joins her own server.
    QProcess serving;
    serving.setProcessEnvironment(kvHostProcessEnvironment::forHome(alice.path()));
    serving.setStandardErrorFile(alice.filePath(QStringLiteral("stderr.txt")));
    // Port 0 leaves the choice to the system, so the real port is known only from the output. The
    // bare name "demo" joins the server that this same process opens.
    serving.start(kHost,
                  {QStringLiteral("--serve"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--join"),
                   QStringLiteral("demo"), QStringLiteral("--name"), QStringLiteral("Alice"), QStringLiteral("--room"),
                   QStringLiteral("Lab"), QStringLiteral("--color"), QStringLiteral("Orange"),
                   QStringLiteral("--no-progress-dialog"), kShippedScene});
    QVERIFY(serving.waitForStarted(30000));
    QByteArray servingOutput;
    // Blocking is fine here: server and client both live in the other process and need no events
    // from this one.
    const QString address = waitForLine(serving, "Session address: ", 60000, &servingOutput);
    QVERIFY2(address.startsWith(QStringLiteral("127.0.0.1:")) && address.endsWith(QStringLiteral("/demo")),
             servingOutput.constData());
    QVERIFY2(!address.contains(QStringLiteral(":0/")), qPrintable(address));
    // Only lines up to the session address have been read, so this also requires the serving line
    // to come before it.
    QVERIFY2(servingOutput.contains("Serving collaboration sessions at 127.0.0.1:"), servingOutput.constData());

    // Bob joins the address she printed, with the same scene, and saves his
    // window once both are in and the scene has loaded.
    const QString shot = output.filePath(QStringLiteral("collaboration.png"));
    QProcess joining;
    joining.setProcessEnvironment(kvHostProcessEnvironment::forHome(bob.path()));
    joining.start(kHost,
                  {QStringLiteral("--join"), address, QStringLiteral("--name"), QStringLiteral("Bob"),
                   QStringLiteral("--room"), QStringLiteral("Office"), QStringLiteral("--color"),
                   QStringLiteral("#1e88e5"), QStringLiteral("--screenshot"), shot,
                   QStringLiteral("--wait-participants"), QStringLiteral("2"), QStringLiteral("--wait-timeout"),
                   QStringLiteral("90"), kShippedScene});
    // Longer than the 90 seconds given to the host, so that a host still waiting for participants
    // can report its own time-out before this wait ends.
    QVERIFY(joining.waitForFinished(120000));
    const QByteArray out = joining.readAllStandardOutput();
    const QByteArray errors = joining.readAllStandardError();
    QCOMPARE(joining.exitStatus(), QProcess::NormalExit);
    // Both streams go into the failure text, since either may hold the reason.
    QVERIFY2(joining.exitCode() == 0, (out + errors).constData());
    QVERIFY2(out.contains("Screenshot of the main window with 2 participants: " + shot.toLocal8Bit()), out.constData());
    QVERIFY2(!errors.contains("Could not open the scene"), errors.constData());
    // Alice is still there: the second host did not take the server with it.
    QCOMPARE(serving.state(), QProcess::Running);

    QImageReader reader(shot);
    // Asked before read(), while the reader is still at the start of the file.
    QCOMPARE(reader.format(), QByteArray("png"));
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    // Only rough limits, because the size of the window depends on the platform and its fonts.
    QVERIFY2(image.width() >= 300 && image.height() >= 200 && image.width() <= 4000 && image.height() <= 4000,
             qPrintable(QStringLiteral("%1x%2").arg(image.width()).arg(image.height())));
    // Each participant's row carries a figure in that participant's colour:
    // Alice's is the session palette's orange (not the SVG one), Bob's the blue he asked for.
    QVERIFY(containsColor(image, qRgb(0xFB, 0x8C, 0x00)));
    // This is the SVG value of the word "Orange". Its green, 165, is 25 away from the palette's
    // 140, beyond the limit of 6, so finding it would mean the name had been looked up in the
    // wrong table.
    QVERIFY(!containsColor(image, qRgb(0xFF, 0xA5, 0x00)));
    QVERIFY(containsColor(image, qRgb(0x1E, 0x88, 0xE5)));

    // Asks the host to close and then waits, so that it has ended before its home folder is
    // removed.
    serving.terminate();
    QVERIFY(serving.waitForFinished(30000));
}

// An option that is not given is expected to leave its field empty.
void tst_HostDemo::namesAndPasswordFile_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("passwordFile");
    const QString remote = QStringLiteral("10.1.2.3:7470/team");
    QTest::newRow("--user-name") << QStringList{"--join", remote, "--user-name", "Zoë"} << "Zoë" << QString();
    // The list goes straight to parse(), so no platform plugin can take --name out of it first.
    // Both spellings fill the same field.
    QTest::newRow("--name where the platform leaves it")
        << QStringList{"--join", remote, "--name", "Bob"} << "Bob" << QString();
    // What is expected is the path itself, not the content of the file.
    QTest::newRow("--password-file") << QStringList{"--join", remote, "--password-file", "/run/pw"} << QString()
                                     << "/run/pw";
}

void tst_HostDemo::namesAndPasswordFile()
{
    QFETCH(QStringList, arguments);
    arguments.prepend(QStringLiteral("kvhost"));
    kvHostCommandLine options;
    QString error;
    QVERIFY2(options.parse(arguments, &error), qPrintable(error));
    QTEST(options.userName, "userName");
    QTEST(options.passwordFile, "passwordFile");
}

// Runs the host three times on one protected link: without a password, with a wrong one and with
// the right one. Only the last may get in.
void tst_HostDemo::aProtectedJoinTakesThePasswordFromAFileNotTheCommandLine()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // The braces matter: with round brackets this would declare a function and not a server. The
    // same holds for the servers in the tests below.
    kvSessionServer server{kvSessionServerOptions()};
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    kvNetworkSessionService creator;
    // Makes the link without joining, so the only participant in the session is the host under
    // test.
    const QString link = creator.createSecureLink(server.serverUrl(), QStringLiteral("s3cret"));
    QVERIFY(!link.isEmpty());

    // -2 stands for a run that did not finish and -1 for a crash; neither is an exit code the
    // checks below accept.
    int code = -2;
    QByteArray errors;
    auto run = [&](const QStringList& extra) {
        // A failed QTRY check returns only from this lambda, not from the test. Setting the code
        // back first keeps the result of the run before from passing for this one.
        code = -2;
        QProcess host;
        host.setProcessEnvironment(kvHostProcessEnvironment::forHome(home.path()));
        // Standard input is no terminal here: nothing can be asked.
        host.start(kHost,
                   QStringList{QStringLiteral("--join"), link, QStringLiteral("--screenshot"),
                               home.filePath(QStringLiteral("shot.png")), QStringLiteral("--wait-participants"),
                               QStringLiteral("1")}
                       + extra);
        // The server lives in this process: keep its events flowing.
        QTRY_VERIFY_WITH_TIMEOUT(host.state() == QProcess::NotRunning, 90000);
        errors = host.readAllStandardError();
        code = host.exitStatus() == QProcess::NormalExit ? host.exitCode() : -1;
    };
    // The file is closed when this returns, so its content is on disk before run() starts the host
    // with that name.
    auto passwordFile = [&](const QString& name, const QByteArray& content) {
        QFile file(home.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(content);
        return file.fileName();
    };

    // The link alone is not enough, and the host has to point to the option that would help.
    run({});
    QCOMPARE(code, 1);
    QVERIFY2(errors.contains("--password-file"), errors.constData());
    // The file is read and its password tried, so the error has to be about the join and no longer
    // about a missing password.
    run({QStringLiteral("--password-file"), passwordFile(QStringLiteral("wrong"), "guess\n")});
    QCOMPARE(code, 1);
    QVERIFY2(errors.contains("cannot join"), errors.constData());
    // The file ends in a line break, yet the password is "s3cret": the line end must not count as
    // part of it.
    run({QStringLiteral("--password-file"), passwordFile(QStringLiteral("right"), "s3cret\n")});
    QCOMPARE(code, 0);
    QVERIFY(QFileInfo::exists(home.filePath(QStringLiteral("shot.png"))));
}

void tst_HostDemo::serveRefusesAPortInUse()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // Holds the port until the test ends. It only has to listen, so the test may block while the
    // host runs.
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
    const QString listenAddress = QStringLiteral("127.0.0.1:%1").arg(occupant.serverPort());

    QProcess host;
    host.setProcessEnvironment(kvHostProcessEnvironment::forHome(home.path()));
    host.start(kHost, {QStringLiteral("--serve"), listenAddress, QStringLiteral("--join"), QStringLiteral("demo")});
    QVERIFY(host.waitForFinished(60000));
    const QByteArray errors = host.readAllStandardError();
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    // The host has to end with an error and not carry on without its server.
    QCOMPARE(host.exitCode(), 1);
    QVERIFY2(errors.contains("kvhost: Cannot serve collaboration sessions at " + listenAddress.toLatin1()),
             errors.constData());
    // Success must not be announced before the port is really held.
    QVERIFY(!host.readAllStandardOutput().contains("Serving"));
}

void tst_HostDemo::failedJoinEndsAHostThatNoOneWatches()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const quint16 port = closedPort();
    QVERIFY(port != 0);
    const QString address = QStringLiteral("127.0.0.1:%1/demo").arg(port);

    // The panel opens its message box about the failure too; offscreen no one
    // could close it, so the host must not wait on it.
    QProcess host;
    host.setProcessEnvironment(kvHostProcessEnvironment::forHome(home.path()));
    // The host would wait 600 seconds for participants but gets 90 to end, so an end in time comes
    // from the failed join and not from the screenshot's time-out.
    host.start(kHost,
               {QStringLiteral("--join"), address, QStringLiteral("--screenshot"),
                home.filePath(QStringLiteral("shot.png")), QStringLiteral("--wait-timeout"), QStringLiteral("600")});
    QVERIFY(host.waitForFinished(90000));
    const QByteArray errors = host.readAllStandardError();
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QCOMPARE(host.exitCode(), 1);
    QVERIFY2(errors.contains("kvhost: cannot join " + address.toLatin1()), errors.constData());
    QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral("shot.png"))));
}

// Lists the sources of the name in falling order. Each row empties one more from the top and keeps
// all those below filled, so it shows that a source wins over the rest and not just that it is
// read.
void tst_HostDemo::commandLineJoinTakesTheNameThePanelWould_data()
{
    QTest::addColumn<QString>("preferred");  // the preference "Collaboration name"; empty: none
    QTest::addColumn<QString>("remembered"); // the last join's name; empty: none
    QTest::addColumn<QString>("userNameVariable");
    QTest::addColumn<QString>("userVariable");
    QTest::addColumn<QString>("expected");
    QTest::newRow("the preference first") << "Pref Name"
                                          << "Kept Name"
                                          << "envname"
                                          << "login"
                                          << "Pref Name";
    QTest::newRow("then the remembered name") << ""
                                              << "Kept Name"
                                              << "envname"
                                              << "login"
                                              << "Kept Name";
    QTest::newRow("then USERNAME") << ""
                                   << ""
                                   << "envname"
                                   << "login"
                                   << "envname";
    QTest::newRow("then the login name") << ""
                                         << ""
                                         << ""
                                         << "login"
                                         << "login";
}

void tst_HostDemo::commandLineJoinTakesTheNameThePanelWould()
{
    QFETCH(QString, preferred);
    QFETCH(QString, remembered);
    QFETCH(QString, userNameVariable);
    QFETCH(QString, userVariable);
    QFETCH(QString, expected);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // An empty column means that nothing is written at all, not that an empty name is stored.
    if (!preferred.isEmpty()) {
        // The braces end the life of the settings object, which writes the file to disk before the
        // host starts. The path has to match the place where a host with this home looks for it.
        QSettings store(home.filePath(QStringLiteral("config/Kalvo/kvhost/preferences.ini")), QSettings::IniFormat);
        store.setValue(QStringLiteral("Preferences/Collaboration name"), preferred);
    }
    if (!remembered.isEmpty()) {
        QSettings settings(home.filePath(QStringLiteral("config/Kalvo/kvhost.conf")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("collaboration/userName"), remembered);
    }
    kvSessionServer server{kvSessionServerOptions()};
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const QString address = server.serverUrl() + QStringLiteral("/names");
    kvNetworkSessionService watcher;
    // A second client in the session tells the test under which name the host comes in.
    watcher.join(address, QStringLiteral("Watcher"), QColor(), QString(), QString(), 0);
    QVERIFY(watcher.isConnected());

    QProcessEnvironment environment = kvHostProcessEnvironment::forHome(home.path());
    // Set after forHome so that these values win over whatever it put there. An empty column gives
    // a variable that exists but is empty, which has to count as no name.
    environment.insert(QStringLiteral("USERNAME"), userNameVariable);
    environment.insert(QStringLiteral("USER"), userVariable);
    QProcess host;
    host.setProcessEnvironment(environment);
    // No name is given on the command line. The 600 seconds outlast the 90 of the check below, so
    // the host's own time-out cannot end it first.
    host.start(kHost,
               {QStringLiteral("--join"), address, QStringLiteral("--screenshot"),
                home.filePath(QStringLiteral("shot.png")), QStringLiteral("--wait-timeout"), QStringLiteral("600")});
    // The watcher counts as one user, so 2 means that the host is in. The second condition ends
    // the wait at once if the host fails.
    QTRY_VERIFY_WITH_TIMEOUT(watcher.getUsers().size() == 2 || host.state() == QProcess::NotRunning, 90000);
    QStringList names;
    // The watcher is left out by its id, since a name need not be unique.
    for (const kvdSessionUser& user : watcher.getUsers())
        if (user.getUserId() != watcher.getLocalUser().getUserId())
            names << user.getUserName();
    // Comes before the comparison, because a failed QCOMPARE leaves the function. The host has
    // shown its name and need not finish its screenshot.
    host.kill();
    host.waitForFinished(30000);
    // Comparing lists also catches a host that never came in: the list is then empty.
    QCOMPARE(names, QStringList{expected});
}

void tst_HostDemo::commandLineJoinRefusesToGoNameless()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    kvSessionServer server{kvSessionServerOptions()};
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const QString address = server.serverUrl() + QStringLiteral("/nameless");
    QProcess host;
    host.setProcessEnvironment(kvHostProcessEnvironment::forHome(home.path()));
    // The name is given but is two spaces. It has to be refused and not replaced by a name from
    // another source.
    host.start(kHost,
               {QStringLiteral("--join"), address, QStringLiteral("--user-name"), QStringLiteral("  "),
                QStringLiteral("--screenshot"), home.filePath(QStringLiteral("shot.png"))});
    // The server lives in this process: keep its events flowing.
    QTRY_VERIFY_WITH_TIMEOUT(host.state() == QProcess::NotRunning, 90000);
    QCOMPARE(host.exitCode(), 1);
    const QByteArray errors = host.readAllStandardError();
    QVERIFY2(errors.contains("no name to join under"), errors.constData());
    // The server's own count confirms that the host is not in the session under some blank name.
    QCOMPARE(server.totalParticipantCount(), 0);
}

void tst_HostDemo::aSimulatedHeadsetJoinsAsOne()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    kvSessionServer server{kvSessionServerOptions()};
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const QString address = server.serverUrl() + QStringLiteral("/room");
    kvNetworkSessionService watcher;
    // The watcher names the same room as the host, "Lab".
    watcher.join(address, QStringLiteral("Watcher"), QColor(), QStringLiteral("Lab"), QString(), 0);
    QVERIFY(watcher.isConnected());
    QProcess host;
    host.setProcessEnvironment(kvHostProcessEnvironment::forHome(home.path()));
    host.start(kHost,
               {QStringLiteral("--join"), address, QStringLiteral("--user-name"), QStringLiteral("Hedda"),
                QStringLiteral("--room"), QStringLiteral("Lab"), QStringLiteral("--headset"),
                QStringLiteral("--screenshot"), home.filePath(QStringLiteral("shot.png")),
                QStringLiteral("--wait-timeout"), QStringLiteral("600")});
    QTRY_VERIFY_WITH_TIMEOUT(watcher.getUsers().size() == 2 || host.state() == QProcess::NotRunning, 90000);
    // Stays a default user if the host never comes in; the comparison of the name below then fails
    // first and shows it.
    kvdSessionUser hedda;
    for (const kvdSessionUser& user : watcher.getUsers())
        if (user.getUserName() == QLatin1String("Hedda"))
            hedda = user;
    // The user was copied above, so the host can go before the checks run.
    host.kill();
    host.waitForFinished(30000);
    QCOMPARE(hedda.getUserName(), QStringLiteral("Hedda"));
    QVERIFY(hedda.getIsHmd());
    QCOMPARE(hedda.getRoom(), QStringLiteral("Lab"));
}

// Supplies main() with a QApplication, which the labels need. The include after it is required
// because a class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(tst_HostDemo)
#include "tst_hostdemo.moc"
