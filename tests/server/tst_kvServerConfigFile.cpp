// The server's configuration file: what its lines become, what it refuses,
// and the server started with it under a command line that overrides it.
#include "kvServerConfigFile.h"

#include <QCommandLineParser>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The option table for the tests that call the class directly: kvServerConfigFile::longNames turns
// it into the accepted keys, and the parser in commandLineWins gets the same table. Every entry
// names a value, so the parser expects one after the option. Only address and port also have a
// short name, which the rows with "p = 1" and "-a" depend on.
const QList<QCommandLineOption> kOptions{
    QCommandLineOption({QStringLiteral("a"), QStringLiteral("address")}, QString(), QStringLiteral("a")),
    QCommandLineOption({QStringLiteral("p"), QStringLiteral("port")}, QString(), QStringLiteral("p")),
    QCommandLineOption(QStringLiteral("tls-key"), QString(), QStringLiteral("file")),
    QCommandLineOption(QStringLiteral("database"), QString(), QStringLiteral("file|url")),
    QCommandLineOption(QStringLiteral("trusted-proxy"), QString(), QStringLiteral("address"))};

} // namespace

// Qt Test runs each _data slot before the slot it is named after, then calls that slot once per
// row with QFETCH reading the columns. The first tests call parse() on text in memory, then read()
// on paths, and the last starts the real server as a separate process.
class tst_kvServerConfigFile : public QObject
{
    Q_OBJECT
private slots:
    void linesBecomeArguments_data();
    void linesBecomeArguments();
    void wrongLinesAreRefused_data();
    void wrongLinesAreRefused();
    void commandLineWins_data();
    void commandLineWins();
    void unreadableFilesAreRefused_data();
    void unreadableFilesAreRefused();
    void serverReadsTheFile_data();
    void serverReadsTheFile();

private:
    // Shared by all rows and removed with the test object. It has to be a member because the _data
    // slots write files here that are read only after those slots have returned.
    QTemporaryDir m_dir;
};

void tst_kvServerConfigFile::linesBecomeArguments_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("arguments");
    // Port comes before address here, the reverse of kOptions, so the result has to follow the
    // lines of the file and not the option table.
    QTest::newRow("in the file's order") << QByteArray("port = 7480\naddress=0.0.0.0\n")
                                         << QStringList{"--port=7480", "--address=0.0.0.0"};
    QTest::newRow("comments and blank lines")
        << QByteArray("# The port.\n\n   # indented\n\t\nport = 1\n#address = ::1\n") << QStringList{"--port=1"};
    // Only the first = of a line separates key from value. The database value holds two more, in
    // sslmode= and connect_timeout=, and they stay. Spaces around the value go, while the one in
    // "my keys" is kept.
    QTest::newRow("a value keeps its = and inner spaces")
        << QByteArray("database = postgresql://k@db/k?sslmode=verify-full&connect_timeout=5\n"
                      "tls-key =  /etc/my keys/server.key  \n")
        << QStringList{"--database=postgresql://k@db/k?sslmode=verify-full&connect_timeout=5",
                       "--tls-key=/etc/my keys/server.key"};
    QTest::newRow("a # after a value is part of it")
        << QByteArray("port = 7470 # default") << QStringList{"--port=7470 # default"};
    // Left in place, the three mark bytes would become part of the first key and port would be
    // unknown; a kept carriage return would end up in each value.
    QTest::newRow("byte order mark and CRLF line ends")
        << QByteArray("\xef\xbb\xbfport = 1\r\naddress = ::1\r\n") << QStringList{"--port=1", "--address=::1"};
    QTest::newRow("a list setting repeated") << QByteArray("trusted-proxy = 10.0.0.1\ntrusted-proxy = 10.0.0.2")
                                             << QStringList{"--trusted-proxy=10.0.0.1", "--trusted-proxy=10.0.0.2"};
    // The bytes C3 A4 are one character, U+00E4, so the value must be decoded as UTF-8 and not
    // byte by byte.
    QTest::newRow("UTF-8 value") << QByteArray("database = /srv/s\xc3\xa4tze.sqlite")
                                 << QStringList{QStringLiteral("--database=/srv/s\u00e4tze.sqlite")};
    QTest::newRow("nothing but comments") << QByteArray("# nothing\n") << QStringList{};
}

void tst_kvServerConfigFile::linesBecomeArguments()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, arguments);
    const kvServerConfigFile file(kvServerConfigFile::longNames(kOptions));
    // Filled beforehand so that the comparison shows parse() replacing the list, not appending to
    // it. The row with nothing but comments expects an empty list, so this entry must go even when
    // no setting is found.
    QStringList out{QStringLiteral("untouched")};
    QString error;
    QVERIFY2(file.parse(text, QStringLiteral("server.conf"), &out, &error), qPrintable(error));
    QCOMPARE(out, arguments);
    QCOMPARE(error, QString());
}

void tst_kvServerConfigFile::wrongLinesAreRefused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("messagePart");
    QTest::newRow("unknown key, counted with the blank lines")
        << QByteArray("port = 1\n\n# x\nporto = 2\n") << "server.conf:4:"
        << "\"porto\"";
    QTest::newRow("a key with its dashes") << QByteArray("--port = 1") << "server.conf:1:"
                                           << "\"--port\"";
    QTest::newRow("a short name") << QByteArray("p = 1") << "server.conf:1:"
                                  << "\"p\"";
    QTest::newRow("no configuration from a configuration") << QByteArray("config = /etc/other.conf") << "server.conf:1:"
                                                           << "\"config\"";
    QTest::newRow("keys are case-sensitive") << QByteArray("Port = 1") << "server.conf:1:"
                                             << "\"Port\"";
    QTest::newRow("no = at all") << QByteArray("port 7470") << "server.conf:1:"
                                 << "key = value";
    QTest::newRow("no key") << QByteArray("= 7470") << "server.conf:1:"
                            << "\"\"";
    // The value is only spaces, so nothing is left once it is trimmed. That is refused and not
    // passed on as an empty setting.
    QTest::newRow("no value") << QByteArray("address = ::1\nport =  \n") << "server.conf:2:"
                              << "port has no value";
    QTest::newRow("a bad line after good ones") << QByteArray("port = 1\naddress = 2\nx\n") << "server.conf:3:"
                                                << "\"x\"";
}

void tst_kvServerConfigFile::wrongLinesAreRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, where);
    QFETCH(QString, messagePart);
    const kvServerConfigFile file(kvServerConfigFile::longNames(kOptions));
    const QStringList before{QStringLiteral("untouched")};
    QStringList out = before;
    QString error;
    QVERIFY(!file.parse(text, QStringLiteral("server.conf"), &out, &error));
    QVERIFY2(error.startsWith(where), qPrintable(error));
    QVERIFY2(error.contains(messagePart), qPrintable(error));
    // Nothing of a refused file is taken.
    QCOMPARE(out, before);
}

void tst_kvServerConfigFile::commandLineWins_data()
{
    QTest::addColumn<QStringList>("commandLine");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QStringList>("values");
    // The values column lists everything the parser collected, in order; the last entry is the one
    // that takes effect. With port = 1 in the file and --port 2 on the command line it is 1, 2,
    // and the port is 2.
    QTest::newRow("the file alone") << QStringList{"server"} << QByteArray("port = 1") << "port" << QStringList{"1"};
    QTest::newRow("the command line over the file")
        << QStringList{"server", "--port", "2"} << QByteArray("port = 1") << "port" << QStringList{"1", "2"};
    // The parser files -a and --address under one option, so the value given by the short name
    // lands after the file's.
    QTest::newRow("a short option over the file")
        << QStringList{"server", "-a", "::1"} << QByteArray("address = 0.0.0.0") << "address"
        << QStringList{"0.0.0.0", "::1"};
    QTest::newRow("what the command line leaves out")
        << QStringList{"server", "--port", "2"} << QByteArray("port = 1\naddress = ::1") << "address"
        << QStringList{"::1"};
    QTest::newRow("a list: the file's, then the command line's")
        << QStringList{"server", "--trusted-proxy", "10.0.0.3"}
        << QByteArray("trusted-proxy = 10.0.0.1\ntrusted-proxy = 10.0.0.2") << "trusted-proxy"
        << QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3"};
}

void tst_kvServerConfigFile::commandLineWins()
{
    QFETCH(QStringList, commandLine);
    QFETCH(QByteArray, text);
    QFETCH(QString, option);
    QFETCH(QStringList, values);
    QStringList fileArguments;
    QString error;
    QVERIFY(kvServerConfigFile(kvServerConfigFile::longNames(kOptions))
                .parse(text, QStringLiteral("server.conf"), &fileArguments, &error));
    // The parser the server uses: its value is the last one given.
    QCommandLineParser parser;
    parser.addOptions(kOptions);
    // QCommandLineParser skips the first argument as the program name, so the file's arguments
    // have to go after "server" and before the rest: server --port=1 --port 2. The other order
    // would let the file win. parse() is used because process() would end the test program on an
    // error.
    QVERIFY2(parser.parse(kvServerConfigFile::withFileArguments(commandLine, fileArguments)),
             qPrintable(parser.errorText()));
    QCOMPARE(parser.values(option), values);
    QCOMPARE(parser.value(option), values.constLast());
}

void tst_kvServerConfigFile::unreadableFilesAreRefused_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("messagePart");
    QVERIFY(m_dir.isValid());
    // No test creates this file, and the row holds only as long as that stays so.
    const QString missing = m_dir.filePath(QStringLiteral("missing.conf"));
    QTest::newRow("missing") << missing << missing;
    QTest::newRow("a folder") << m_dir.path() << m_dir.path() + QStringLiteral(": it is a folder");
    // Reading this device never reaches an end, so a reader that waits for one would hang. The row
    // expects the size limit to stop it, and the message to state that limit in bytes.
    QTest::newRow("a device that never ends") << "/dev/zero"
                                              << "larger than 1048576 bytes";
    const QString large = m_dir.filePath(QStringLiteral("large.conf"));
    QFile file(large);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // One byte over the limit, and all # characters: as text this is a single valid comment, so
    // only its size can be the reason for refusal.
    QByteArray comments(kvServerConfigFile::MaxSize + 1, '#');
    file.write(comments);
    file.close();
    QTest::newRow("too large") << large << large + QStringLiteral(" is larger than");
}

void tst_kvServerConfigFile::unreadableFilesAreRefused()
{
    QFETCH(QString, path);
    QFETCH(QString, messagePart);
    QStringList out;
    QString error;
    QVERIFY(!kvServerConfigFile(kvServerConfigFile::longNames(kOptions)).read(path, &out, &error));
    QVERIFY2(error.contains(messagePart), qPrintable(error));
}

void tst_kvServerConfigFile::serverReadsTheFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("messagePart"); // empty: the server serves
    // 99999 is above 65535, the highest port. The server can only complain about this number if it
    // took it from the file.
    QTest::newRow("the file's setting is used")
        << QByteArray("# A port no system has.\nport = 99999\n") << QStringList{} << "\"99999\" is not a port number";
    // Both settings in the file are unusable, so the server can start only if the command line
    // replaces both. Port 0 lets the system pick a free port, which avoids a clash with anything
    // already running.
    QTest::newRow("the command line overrides it") << QByteArray("port = 99999\naddress = nowhere\n")
                                                   << QStringList{"--port", "0", "--address", "127.0.0.1"} << "";
    // The next row names this file as a setting, so it is written before the server starts.
    const QString password = m_dir.filePath(QStringLiteral("password"));
    QFile passwordFile(password);
    QVERIFY(passwordFile.open(QIODevice::WriteOnly));
    passwordFile.write("unused with SQLite\n");
    passwordFile.close();
    // An unknown key would end the server, so reaching the serving state shows that each key here
    // is accepted. The in-memory database leaves no file behind. The password path is joined on
    // before the row is streamed, as + binds tighter than <<, and it forms a last line without a
    // line end.
    QTest::newRow("the server's long options are its keys")
        << QByteArray("address = 127.0.0.1\nport = 0\nmax-sessions = 10\nmax-participants = 5\n"
                      "max-connections = 50\nmax-message-size = 2000000\nheartbeat = 4000\n"
                      "ended-memory = 60\nseat-grace = 0\ndatabase = :memory:\n"
                      "max-connections-per-address = 20\nmax-sessions-per-address = 5\n"
                      "max-registrations-per-address = 5\nmax-queue = 33554432\n"
                      "max-total-queue = 67108864\nscene-timeout = 1000\n"
                      "registration-expiry-days = 3\ntrusted-proxy = 127.0.0.2\n"
                      "metrics = 127.0.0.1:0\ndatabase-password-file = ")
            + password.toUtf8()
        << QStringList{} << "";
    // The key lacks the final s of max-sessions. The expected text relies on the file name that
    // serverReadsTheFile() gives the configuration.
    QTest::newRow("an unknown key, named with the file and line")
        << QByteArray("port = 0\nmax-session = 3\n") << QStringList{} << "kvsession-server.conf:2:";
}

void tst_kvServerConfigFile::serverReadsTheFile()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, arguments);
    QFETCH(QString, messagePart);
    const QString path = m_dir.filePath(QStringLiteral("kvsession-server.conf"));
    QFile file(path);
    // Each row writes to the same path, so the text of the row before must be cut off. The file is
    // closed before the server starts so that buffered text is on disk by then.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();

    QProcess server;
    server.setProcessChannelMode(QProcess::SeparateChannels);
    // The server program is expected in the same folder as this test program. The row's own
    // arguments follow --config.
    server.start(QCoreApplication::applicationDirPath() + QStringLiteral("/kvsession-server"),
                 QStringList{QStringLiteral("--config"), path} + arguments);
    QVERIFY(server.waitForStarted());
    // A row with a message expects a refusal: the process ends by itself with code 2 and explains
    // why on standard error.
    if (!messagePart.isEmpty()) {
        QVERIFY2(server.waitForFinished(10000), "the server should exit at once");
        QCOMPARE(server.exitCode(), 2);
        const QString errors = QString::fromLocal8Bit(server.readAllStandardError());
        QVERIFY2(errors.contains(messagePart), qPrintable(errors));
        return;
    }
    QString url;
    // The comma expression assigns url and then tests it, again and again until the line appears
    // or ten seconds pass. peek() leaves the output in the buffer, so a line that arrives in
    // pieces is seen whole on a later try; reading would lose its first part.
    QTRY_VERIFY2_WITH_TIMEOUT((url = QRegularExpression(QStringLiteral("serving sessions at (\\S+)"))
                                         .match(QString::fromLocal8Bit(server.peek(4096)))
                                         .captured(1),
                               !url.isEmpty()),
                              qPrintable(QString::fromLocal8Bit(server.readAllStandardError())), 10000);
    // Only the address is compared, since the system chose the port.
    QVERIFY2(url.startsWith(QLatin1String("127.0.0.1:")), qPrintable(url));
    // A serving process does not end by itself. Waiting after the kill makes sure it is gone
    // before the QProcess object is destroyed and the next row starts.
    server.kill();
    QVERIFY(server.waitForFinished(5000));
}

// A core application without a display is enough, and it supplies the program folder and the event
// handling that the QProcess test uses.
QTEST_GUILESS_MAIN(tst_kvServerConfigFile)
#include "tst_kvServerConfigFile.moc"
