// The configuration format and the invitation texts, called as plain
// functions with fixed inputs.
#include "kvInvitation.h"
#include "kvQuotedPrintableDecoder.h"
#include "kvSessionConfig.h"
#include "kvStandardReaders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// The separator line of the invitation: 65 asterisks.
const QString kRule = QString(65, QLatin1Char('*'));

// Spells the expected invitation out by plain concatenation, so that percent signs in the values
// have no effect here. It has nine lines with a break between them and none after the last; br
// decides which kind of break is used.
QString expectedText(const QString& name, const QString& link, const QString& password, const QString& br)
{
    return name + QStringLiteral(" invited you to a scheduled Kalvo Meeting.") + br + kRule + br
        + QStringLiteral("Join Kalvo Session: ") + link + br + QStringLiteral("Join Audio: ORGANIZER-TO-ADD") + br
        + QStringLiteral("Model Location: ORGANIZER-TO-ADD") + br + kRule + br
        + QStringLiteral("Kalvo Version: ORGANIZER-TO-ADD") + br + QStringLiteral("Password: ") + password + br + kRule;
}

// One iCalendar content line split by the RFC 5545 grammar:
// name *(";" param) ":" value, with quoted parameter values.
struct ContentLine
{
    QString name;
    // Each entry is the raw text between the separators, such as RELATED=START, with any quotation
    // marks left in.
    QStringList params;
    // Everything after the separating colon, still escaped; unescapeText decodes it.
    QString value;
    // Set only when the whole line fits the grammar. Until then the other fields may hold what was
    // read before the fault.
    bool valid = false;
};

// Reads from left to right with one index. TRIGGER;RELATED=START:-PT00H15M00S gives the name
// TRIGGER, the single parameter RELATED=START and the value -PT00H15M00S.
ContentLine parseContentLine(const QString& line)
{
    ContentLine result;
    int i = 0;
    while (i < line.size() && (line.at(i).isLetterOrNumber() || line.at(i) == QLatin1Char('-')))
        ++i;
    result.name = line.left(i);
    if (result.name.isEmpty())
        return result;
    while (i < line.size() && line.at(i) == QLatin1Char(';')) {
        // Steps over the semicolon, so the parameter starts at the character after it.
        const int start = ++i;
        bool quoted = false;
        while (i < line.size()) {
            const QChar c = line.at(i);
            // Between quotation marks a colon or semicolon belongs to the parameter, so it must
            // not end it.
            if (c == QLatin1Char('"'))
                quoted = !quoted;
            else if (!quoted && (c == QLatin1Char(';') || c == QLatin1Char(':')))
                break;
            ++i;
        }
        result.params << line.mid(start, i - start);
    }
    // Either the text has run out or a character other than the colon follows, so there is no
    // value and the result stays invalid.
    if (i >= line.size() || line.at(i) != QLatin1Char(':'))
        return result;
    // The first colon outside quotes is the separator; later ones, as in an address like h:1/s,
    // stay in the value.
    result.value = line.mid(i + 1);
    result.valid = true;
    return result;
}

// Unescapes an RFC 5545 TEXT value as a calendar reader does; an escape
// other than the four defined ones makes the value invalid.
bool unescapeText(const QString& value, QString* out)
{
    // Cleared first, so an earlier result does not mix in. After a return of false it holds only
    // the part decoded up to the fault and must not be used.
    out->clear();
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char(';') || c == QLatin1Char(','))
            return false; // must have been escaped
        if (c != QLatin1Char('\\')) {
            *out += c;
            continue;
        }
        // Moves on to the character after the backslash. A backslash at the very end has no
        // partner and is an error.
        if (++i >= value.size())
            return false;
        const QChar e = value.at(i);
        // Each escape is consumed as a pair, so two backslashes followed by n give one backslash
        // and the letter n, not a line break.
        if (e == QLatin1Char('n') || e == QLatin1Char('N'))
            *out += QLatin1Char('\n');
        else if (e == QLatin1Char('\\') || e == QLatin1Char(';') || e == QLatin1Char(','))
            *out += e;
        else
            return false;
    }
    return true;
}

// The content lines of a calendar file; fails the test unless every line
// ends with CR LF and no bare CR or LF occurs.
QStringList calendarLines(const QString& calendar)
{
    // QVERIFY and QCOMPARE leave their function with a bare return, which a function returning a
    // list cannot contain, hence the lambda. A failure is recorded for the test, but the code
    // after the lambda still runs.
    [&] {
        QVERIFY(calendar.endsWith(QLatin1String("\r\n")));
        // Equal counts mean that each LF belongs to a CR LF pair; the next line shows the same for
        // each CR.
        QCOMPARE(calendar.count(QLatin1Char('\n')), calendar.count(QLatin1String("\r\n")));
        QCOMPARE(calendar.count(QLatin1Char('\r')), calendar.count(QLatin1String("\r\n")));
    }();
    QStringList lines = calendar.split(QStringLiteral("\r\n"));
    // The text ends with CR LF, so the split leaves an empty last element that is not a line.
    lines.removeLast();
    return lines;
}

// The 18 property names in file order. The first DESCRIPTION belongs to the event and the second
// to the alarm nested in it; the three END entries close alarm, event and calendar.
const QStringList kCalendarNames = {"BEGIN",   "VERSION",     "PRODID",  "BEGIN",       "UID",    "DTSTAMP",
                                    "DTSTART", "DTEND",       "SUMMARY", "DESCRIPTION", "ATTACH", "BEGIN",
                                    "ACTION",  "DESCRIPTION", "TRIGGER", "END",         "END",    "END"};

// Runs the test's code in another time zone and restores the previous one.
class TimeZoneScope
{
public:
    // The old value is saved in the initialisers, before the body overwrites it. The environment
    // belongs to the whole process, so only one zone can be in force at a time.
    explicit TimeZoneScope(const QByteArray& zone)
        : m_had(qEnvironmentVariableIsSet("TZ"))
        , m_old(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        // Makes the C library read TZ again; changing the variable alone need not reach a zone it
        // has already set up.
        tzset();
    }
    // Runs also when a failed check returns early from the test, so later tests get their own zone
    // back.
    ~TimeZoneScope()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    // Needed besides the value, because qgetenv returns an empty array both for an unset variable
    // and for an empty one, and the two have different meanings for the time zone.
    bool m_had;
    QByteArray m_old;
};

} // namespace

// Calls the format, invitation and file functions directly, without panel, session or window. Most
// results are compared with literal texts or taken apart by the small parsers above. In addition
// the calendar and the e-mail are handed to independent readers, and those tests are skipped where
// the readers cannot be used.
class tst_SessionFormat : public QObject
{
    Q_OBJECT
private slots:
    void emptyAddressIsWrittenAsEmptyLink();
    void addressRoundTrips_data();
    void addressRoundTrips();
    void readerIgnoresNameAndVersion_data();
    void readerIgnoresNameAndVersion();

    void fileRoundTripsAsUtf8();
    void fileReadRefuses_data();
    void fileReadRefuses();
    void fileReadDoesNotBlockOnFifo();
    void fileWriteFailureKeepsPreviousFile();
    void fileWriteReplacesLongerContent();
    void saveAsCompletesName_data();
    void saveAsCompletesName();

    void invitationTextLines_data();
    void invitationTextLines();
    void percentSequencesStayLiteral();

    void calendarTimes_data();
    void calendarTimes();
    void calendarTimesAcrossClockChanges_data();
    void calendarTimesAcrossClockChanges();
    void uidIsBareLowerCaseUuid();
    void calendarEscaping_data();
    void calendarEscaping();
    void calendarStructure_data();
    void calendarStructure();
    void calendarParsesInICalendar_data();
    void calendarParsesInICalendar();

    void quotedPrintable_data();
    void quotedPrintable();
    void emailStructure_data();
    void emailStructure();
    void emailParsesInPythonMime_data();
    void emailParsesInPythonMime();

    void invitationFileIsWrittenExactly();
    void invitationFileNeverFollowsLinks_data();
    void invitationFileNeverFollowsLinks();
    void invitationFileFailures();
};

// ---------------------------------------------------------------- format

void tst_SessionFormat::emptyAddressIsWrittenAsEmptyLink()
{
    const QString text = kvWriteSessionConfig(QString());
    QCOMPARE(text.trimmed(), QStringLiteral("<kalvo_collaboration version=\"1\" link=\"\"/>"));
    // A written empty address reads back as empty, the same result the reader gives for unusable
    // text, so callers cannot tell the two apart by the link.
    QCOMPARE(kvReadSessionConfigLink(text), QString());
    // The version attribute comes first.
    QVERIFY(text.indexOf(QLatin1String("version=")) < text.indexOf(QLatin1String("link=")));
}

void tst_SessionFormat::addressRoundTrips_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("plain") << QStringLiteral("kalvo.example:7000/abc");
    // The end of this address already looks like an escaped ampersand. It has to be escaped once
    // more, or it would read back as a single character.
    QTest::newRow("xml specials") << QStringLiteral("a&b<c>\"d\"'e'&amp;");
    QTest::newRow("non-ascii") << QStringLiteral("räum:1/ü€");
    QTest::newRow("line break") << QStringLiteral("x\r\nBEGIN:VEVENT");
    // A raw tab in an attribute is read back as a space, so it must be written as a character
    // reference. Leading and trailing spaces must survive as well.
    QTest::newRow("tab and spaces") << QStringLiteral(" a\tb  ");
    // Placeholder-like text would be altered if the document were filled in by repeated calls of
    // QString::arg.
    QTest::newRow("percent") << QStringLiteral("%1%2");
}

void tst_SessionFormat::addressRoundTrips()
{
    QFETCH(QString, address);
    const QString text = kvWriteSessionConfig(address);
    QCOMPARE(kvReadSessionConfigLink(text), address);
    // Line breaks must be escaped in the text, or a reader normalises them away.
    QVERIFY(!text.trimmed().contains(QLatin1Char('\n')));
}

void tst_SessionFormat::readerIgnoresNameAndVersion_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("link");
    QTest::newRow("other root name") << "<session link=\"h:1/x\"/>"
                                     << "h:1/x";
    QTest::newRow("version 2") << "<kalvo_collaboration version=\"2\" link=\"h:1/y\"/>"
                               << "h:1/y";
    QTest::newRow("no version") << "<kalvo_collaboration link=\"h:1/z\"/>"
                                << "h:1/z";
    // Shows several liberties at once: an XML declaration, link before version, an unknown
    // attribute, and child content. Only the link counts.
    QTest::newRow("attributes reversed, children") << "<?xml version=\"1.0\"?>\n<kalvo_collaboration link=\"q\" "
                                                      "version=\"1\" extra=\"e\"><c/>t</kalvo_collaboration>"
                                                   << "q";
    // Character references are exempt from the normalising of white space in attributes, so CR LF
    // arrives intact.
    QTest::newRow("escaped line break") << "<kalvo_collaboration version=\"1\" link=\"a&#13;&#10;b\"/>"
                                        << "a\r\nb";
    QTest::newRow("not xml") << "abc"
                             << "";
    QTest::newRow("empty text") << ""
                                << "";
    QTest::newRow("no link attribute") << "<kalvo_collaboration version=\"1\"/>"
                                       << "";
    // The text breaks off inside the attribute value. The part already seen, a single h, must not
    // be returned as an address.
    QTest::newRow("truncated document") << "<kalvo_collaboration version=\"1\" link=\"h"
                                        << "";
}

void tst_SessionFormat::readerIgnoresNameAndVersion()
{
    QFETCH(QString, config);
    QFETCH(QString, link);
    QCOMPARE(kvReadSessionConfigLink(config), link);
}

void tst_SessionFormat::fileRoundTripsAsUtf8()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.kvs"));
    const QString config = kvWriteSessionConfig(QStringLiteral("ü&<"));
    QVERIFY(kvWriteSessionConfigFile(path, config));
    // Read with a plain QFile, so the bytes on disk are compared: no byte order mark and no
    // converted line ends. Going through the reader function alone could hide a matching error in
    // both directions.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), config.toUtf8());
    QString read;
    QVERIFY(kvReadSessionConfigFile(path, &read));
    QCOMPARE(read, config);
}

void tst_SessionFormat::fileReadRefuses_data()
{
    // The size also selects the set-up: -1 creates nothing, -2 creates a directory of that name,
    // and any other value a file of that many bytes.
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("missing") << "missing.kvs" << qint64(-1) << false;
    QTest::newRow("directory") << "dir.kvs" << qint64(-2) << false;
    // The limit itself is still accepted; the next row shows that one byte more is not.
    QTest::newRow("exactly the limit") << "limit.kvs" << kvSessionConfigMaxSize << true;
    QTest::newRow("one byte over the limit") << "over.kvs" << kvSessionConfigMaxSize + 1 << false;
    // An empty file is read successfully and gives an empty text. Judging the content is left to
    // kvReadSessionConfigLink.
    QTest::newRow("empty") << "empty.kvs" << qint64(0) << true;
}

void tst_SessionFormat::fileReadRefuses()
{
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    if (size == -2) {
        QVERIFY(QDir(dir.path()).mkdir(name));
    } else if (size >= 0) {
        // The block closes the file, which flushes the buffered bytes to disk before the function
        // under test opens it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(QByteArray(int(size), 'k')), size);
    }
    // A marker value, to show that a refused read leaves the caller's string as it was.
    QString config = QStringLiteral("untouched");
    QCOMPARE(kvReadSessionConfigFile(path, &config), accepted);
    // The content is a run of the letter k and not XML, so acceptance here depends on the file and
    // its size, never on the format.
    if (accepted)
        QCOMPARE(config, QString(int(size), QLatin1Char('k')));
    else
        QCOMPARE(config, QStringLiteral("untouched"));
}

void tst_SessionFormat::fileReadDoesNotBlockOnFifo()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pipe.kvs"));
    // Opening a pipe for reading normally waits until someone opens it for writing. Nobody does
    // here, so a reader that opens it in the ordinary way would hang the test.
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    QString config;
    QVERIFY(!kvReadSessionConfigFile(path, &config)); // returns at once instead of waiting for a writer
}

void tst_SessionFormat::fileWriteFailureKeepsPreviousFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("keep.kvs"));
    const QByteArray previous = "<kalvo_collaboration version=\"1\" link=\"old\"/>";
    {
        // Closed at the end of the block, so the old content is on disk before the size limit
        // takes effect.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(previous);
    }
    // A file size limit makes the write itself fail, as a full disk would.
    struct rlimit old;
    // The limit applies to the whole process, so the old one is kept and put back right after the
    // call.
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Exceeding the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
    // write return an error that the function has to handle.
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered; an unprivileged process may raise that again up to the
    // unchanged hard limit. The start of the root tag alone is 20 characters, so no configuration
    // fits into 16 bytes.
    small.rlim_cur = 16;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is only stored here. A check before the limit and the signal handler are restored
    // could return early and leave both in force for the following tests.
    const bool saved = kvWriteSessionConfigFile(path, kvWriteSessionConfig(QStringLiteral("new:1/address")));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!saved);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The old bytes are still complete, so the function may not truncate the target before the new
    // content has been written successfully.
    QCOMPARE(file.readAll(), previous);
    // No half-written temporary file is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("keep.kvs")});

    // The parent folders do not exist; the write is expected to report failure.
    QVERIFY(!kvWriteSessionConfigFile(dir.filePath(QStringLiteral("no/such/folder.kvs")), QStringLiteral("x")));
    // A directory with the target's name must make the write fail and must itself remain.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("adir.kvs")));
    QVERIFY(!kvWriteSessionConfigFile(dir.filePath(QStringLiteral("adir.kvs")), QStringLiteral("x")));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("adir.kvs"))).isDir());
}

void tst_SessionFormat::fileWriteReplacesLongerContent()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.kvs"));
    // The first content is 500 characters, longer than the configuration that follows. If the file
    // were overwritten without being shortened, the rest of the x characters would show up in the
    // comparison.
    QVERIFY(kvWriteSessionConfigFile(path, QString(500, QLatin1Char('x'))));
    const QString config = kvWriteSessionConfig(QStringLiteral("short"));
    QVERIFY(kvWriteSessionConfigFile(path, config));
    QString read;
    QVERIFY(kvReadSessionConfigFile(path, &read));
    QCOMPARE(read, config);
}

void tst_SessionFormat::saveAsCompletesName_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    QTest::newRow("no extension") << "/x/meeting"
                                  << "/x/meeting.kvs";
    QTest::newRow("other extension") << "/x/notes.txt"
                                     << "/x/notes.kvs";
    // Everything from the first dot of the file name is replaced, not just the last extension:
    // team.review.txt becomes team.kvs, and not team.review.kvs.
    QTest::newRow("two dots") << "/x/team.review.txt"
                              << "/x/team.kvs";
    // An extension that matches kvs in any mixture of cases is left as typed, so the function
    // returns the name unchanged.
    QTest::newRow("upper case kept") << "/x/Session.KVS"
                                     << "/x/Session.KVS";
    QTest::newRow("mixed case kept") << "/x/a.Kvs"
                                     << "/x/a.Kvs";
    QTest::newRow("already right") << "/x/a.kvs"
                                   << "/x/a.kvs";
}

void tst_SessionFormat::saveAsCompletesName()
{
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    // Works on the name alone: the folder /x is not created by this test.
    QCOMPARE(kvCompleteSessionFileName(chosen), written);
}

// ---------------------------------------------------------------- text

void tst_SessionFormat::invitationTextLines_data()
{
    QTest::addColumn<QString>("lineBreak");
    QTest::newRow("text LF") << "\n";
    QTest::newRow("e-mail CR LF") << "\r\n";
    // Two characters, a backslash and the letter n: the form in which a line break stands inside a
    // calendar TEXT value.
    QTest::newRow("calendar backslash n") << "\\n";
}

void tst_SessionFormat::invitationTextLines()
{
    QFETCH(QString, lineBreak);
    const QString text =
        kvInvitationText(QStringLiteral("Ada"), QStringLiteral("h:1/s"), QStringLiteral("not required"), lineBreak);
    QCOMPARE(text,
             expectedText(QStringLiteral("Ada"), QStringLiteral("h:1/s"), QStringLiteral("not required"), lineBreak));
    // Nine lines make eight breaks. The count would be ten if a break followed the last line,
    // which the next check rules out by itself.
    QCOMPARE(text.split(lineBreak).size(), 9);
    QVERIFY(!text.endsWith(lineBreak));
}

void tst_SessionFormat::percentSequencesStayLiteral()
{
    // Name and address both contain placeholders. Filled in by one arg call after another, the %2
    // inside the name would be taken for the place of a later value.
    const QString text = kvInvitationText(QStringLiteral("Eve %2 %3 %4 %1"), QStringLiteral("link%1"),
                                          QStringLiteral("required"), QStringLiteral("\n"));
    QVERIFY(text.startsWith(QLatin1String("Eve %2 %3 %4 %1 invited you")));
    QVERIFY(text.contains(QLatin1String("Join Kalvo Session: link%1\n")));
    // Counted once, so the address was inserted in a single place and was not also put where the
    // name's own %2 stands.
    QCOMPARE(text.count(QLatin1String("link%1")), 1);
}

// ---------------------------------------------------------------- calendar

void tst_SessionFormat::calendarTimes_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("stamp");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    // The stamp is the time itself to the second. The start is the hour cut down, 09:00, and the
    // end the next full hour, 10:00.
    QTest::newRow("09:41:07") << QDateTime(QDate(2024, 3, 5), QTime(9, 41, 7)) << "20240305T094107"
                              << "20240305T090000"
                              << "20240305T100000";
    QTest::newRow("08:10") << QDateTime(QDate(2024, 3, 5), QTime(8, 10)) << "20240305T081000"
                           << "20240305T080000"
                           << "20240305T090000";
    // The end may fall on another day, month and year: one hour after 23:00 on 31 December is
    // midnight of 1 January 2025.
    QTest::newRow("23:30 on 31 December") << QDateTime(QDate(2024, 12, 31), QTime(23, 30)) << "20241231T233000"
                                          << "20241231T230000"
                                          << "20250101T000000";
    QTest::newRow("23:59:59 on 28 February of a leap year")
        << QDateTime(QDate(2024, 2, 28), QTime(23, 59, 59, 999)) << "20240228T235959"
        << "20240228T230000"
        << "20240229T000000";
    // At a full hour the start equals the present time and is not moved, and the end still lies
    // one hour later.
    QTest::newRow("midnight") << QDateTime(QDate(2024, 6, 30), QTime(0, 0)) << "20240630T000000"
                              << "20240630T000000"
                              << "20240630T010000";
}

void tst_SessionFormat::calendarTimes()
{
    QFETCH(QDateTime, now);
    QFETCH(QString, stamp);
    QFETCH(QString, start);
    QFETCH(QString, end);
    // The time is a parameter, so the result does not depend on when the test runs.
    const kvCalendarTimes times = kvCalendarTimesAt(now);
    QCOMPARE(times.stamp, stamp);
    QCOMPARE(times.start, start);
    QCOMPARE(times.end, end);
}

void tst_SessionFormat::calendarTimesAcrossClockChanges_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("stamp");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    // The instants are given in UTC, so that the local clock's doubled hour
    // in autumn is named without doubt.
    const auto utc = [](int y, int mo, int d, int h, int mi) {
        // Builds a UTC instant from year, month, day, hour and minute. The function under test
        // therefore has to convert to local time by itself before it formats.
        return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC);
    };
    // Berlin, 31 March 2024: 02:00 CET becomes 03:00 CEST.
    QTest::newRow("01:30 before the clocks go forward")
        << QByteArray("Europe/Berlin") << utc(2024, 3, 31, 0, 30) << "20240331T013000"
        << "20240331T010000"
        << "20240331T030000";
    // 01:30 UTC is 03:30 in Berlin at two hours ahead. The start is the 03:00 at which the clock
    // arrived after its jump.
    QTest::newRow("03:30 after the clocks went forward")
        << QByteArray("Europe/Berlin") << utc(2024, 3, 31, 1, 30) << "20240331T033000"
        << "20240331T030000"
        << "20240331T040000";
    // Berlin, 27 October 2024: 03:00 CEST becomes 02:00 CET, 02:xx comes twice.
    QTest::newRow("01:30 before the clocks go back")
        << QByteArray("Europe/Berlin") << utc(2024, 10, 26, 23, 30) << "20241027T013000"
        << "20241027T010000"
        << "20241027T020000";
    // 00:30 UTC is still summer time, two hours ahead. An hour of real time after the start the
    // clock would read 02:00 again, but the end must read 03:00, or the event would have no length
    // on paper.
    QTest::newRow("the first 02:30") << QByteArray("Europe/Berlin") << utc(2024, 10, 27, 0, 30) << "20241027T023000"
                                     << "20241027T020000"
                                     << "20241027T030000";
    // One hour later, at 01:30 UTC and one hour ahead, the clock shows 02:30 again. The texts
    // carry no zone, so all three equal those of the first 02:30.
    QTest::newRow("the second 02:30") << QByteArray("Europe/Berlin") << utc(2024, 10, 27, 1, 30) << "20241027T023000"
                                      << "20241027T020000"
                                      << "20241027T030000";
    // Lord Howe Island, 6 October 2024: 02:00 +1030 becomes 02:30 +11. The
    // end is a whole hour all the same, the next one that the clock shows.
    QTest::newRow("half an hour forward")
        << QByteArray("Australia/Lord_Howe") << utc(2024, 10, 5, 14, 45) << "20241006T011500"
        << "20241006T010000"
        << "20241006T030000";
    // 15:45 UTC at eleven hours ahead is 02:45. The start of 02:00 is a reading the clock skipped
    // that night, so it must come from cutting the shown hour and not from a search for a valid
    // instant.
    QTest::newRow("after half an hour forward")
        << QByteArray("Australia/Lord_Howe") << utc(2024, 10, 5, 15, 45) << "20241006T024500"
        << "20241006T020000"
        << "20241006T030000";
    // 7 April 2024: 02:00 +11 becomes 01:30 +1030, 01:30 to 02:00 comes twice.
    QTest::newRow("half an hour back, the first 01:45")
        << QByteArray("Australia/Lord_Howe") << utc(2024, 4, 6, 14, 45) << "20240407T014500"
        << "20240407T010000"
        << "20240407T020000";
    // 15:15 UTC at ten and a half hours ahead is 01:45 for the second time. The expected texts are
    // the same as for the first, half an hour of real time earlier.
    QTest::newRow("half an hour back, the second 01:45")
        << QByteArray("Australia/Lord_Howe") << utc(2024, 4, 6, 15, 15) << "20240407T014500"
        << "20240407T010000"
        << "20240407T020000";
}

void tst_SessionFormat::calendarTimesAcrossClockChanges()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, now);
    QFETCH(QString, stamp);
    QFETCH(QString, start);
    QFETCH(QString, end);
    // Without the zone's data the C library would silently use UTC, and the rows would fail for a
    // reason that has nothing to do with the code.
    if (!QFileInfo::exists(QStringLiteral("/usr/share/zoneinfo/") + QString::fromLatin1(zone)))
        QSKIP("the time zone database (tzdata) is not installed");
    // Has to stay in scope until the conversion is done; it is named because an unnamed temporary
    // would restore the old zone at the end of this line.
    const TimeZoneScope scope(zone);
    const kvCalendarTimes times = kvCalendarTimesAt(now);
    QCOMPARE(times.stamp, stamp);
    QCOMPARE(times.start, start);
    QCOMPARE(times.end, end);
}

void tst_SessionFormat::uidIsBareLowerCaseUuid()
{
    // A fixed UUID in capitals and braces shows both changes: the letters become lower case and
    // the braces go.
    QCOMPARE(kvCalendarUid(QUuid(QStringLiteral("{67C8770B-44F1-410A-AB9A-F9B5446F13EE}"))),
             QStringLiteral("67c8770b-44f1-410a-ab9a-f9b5446f13ee"));
    const QString a = kvCalendarUid(QUuid::createUuid());
    const QString b = kvCalendarUid(QUuid::createUuid());
    QVERIFY(a != b);
    // Groups of 8, 4, 4, 4 and 12 hexadecimal digits, anchored at both ends so that nothing may
    // surround them.
    const QRegularExpression form(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    QVERIFY2(form.match(a).hasMatch(), qPrintable(a));
    QVERIFY2(form.match(b).hasMatch(), qPrintable(b));
}

void tst_SessionFormat::calendarEscaping_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("escaped");
    // The strings are C++ literals: one backslash goes in and two come out.
    QTest::newRow("backslash") << "a\\b"
                               << "a\\\\b";
    QTest::newRow("semicolon and comma") << "a;b,c"
                                         << "a\\;b\\,c";
    QTest::newRow("LF") << "a\nb"
                        << "a\\nb";
    // The pair must be treated as a unit. Replacing CR and LF one by one would give two breaks.
    QTest::newRow("CR LF is one break") << "a\r\nb"
                                        << "a\\nb";
    QTest::newRow("lone CR") << "a\rb"
                             << "a\\nb";
    // Control characters 01 and 7F vanish without a substitute, while the tab passes unchanged.
    QTest::newRow("other controls dropped, tab kept") << QStringLiteral("a\x01\x7f\tb") << "a\tb";
    QTest::newRow("colon and quote stay") << "h:1/\"x\""
                                          << "h:1/\"x\"";
    QTest::newRow("non-ascii stays") << "Zoë €"
                                     << "Zoë €";
    // The input is a backslash and an n, not a line break. Doubling the backslash makes a calendar
    // reader return those two characters.
    QTest::newRow("escape already escaped") << "\\n"
                                            << "\\\\n";
    // These three characters are line ends in Unicode, though not in the calendar format. Each
    // becomes one space, so a reader that breaks lines at them sees a single line.
    QTest::newRow("line and paragraph separators, next line") << QStringLiteral("a\u2028b\u2029c\u0085d") << "a b c d";
}

void tst_SessionFormat::calendarEscaping()
{
    QFETCH(QString, text);
    QFETCH(QString, escaped);
    QCOMPARE(kvCalendarEscapeText(text), escaped);
}

void tst_SessionFormat::calendarStructure_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("link");
    QTest::newRow("plain") << "Ada"
                           << "h:1/s";
    // If the line breaks got through, the address would close the event and open a second one. The
    // fixed list of property names would then no longer match.
    QTest::newRow("address with a line break and BEGIN") << "Ada"
                                                         << "h:1/s\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nSUMMARY:Evil";
    QTest::newRow("address with a bare LF and ATTACH") << "Ada"
                                                       << "h:1/s\nATTACH:http://evil/x";
    QTest::newRow("name with TEXT specials") << "Doe, John; \\Jr"
                                             << "h:1/s";
    // The name looks like arg placeholders, and the address contains both a quoted-printable
    // sequence and a percent sign. All must come through literally.
    QTest::newRow("address with =3D and percent") << "%6 %5"
                                                  << "h:1/s?a=3D%2";
}

void tst_SessionFormat::calendarStructure()
{
    QFETCH(QString, name);
    QFETCH(QString, link);
    const QString text = kvInvitationText(name, link, QStringLiteral("required"), QStringLiteral("\n"));
    const QString config = kvWriteSessionConfig(link);
    const QString base64 = kvConfigBase64(config);
    // A fixed time makes the three date lines below predictable: 09:41:07 as stamp, 09:00 to 10:00
    // as the event.
    const kvCalendarTimes times = kvCalendarTimesAt(QDateTime(QDate(2024, 3, 5), QTime(9, 41, 7)));
    const QString calendar =
        kvCalendarInvitation(QStringLiteral("67c8770b-44f1-410a-ab9a-f9b5446f13ee"), times, text, base64);

    const QStringList lines = calendarLines(calendar);
    QCOMPARE(lines.size(), kCalendarNames.size());
    QStringList names;
    QMap<QString, ContentLine> byName;
    for (const QString& line : lines) {
        const ContentLine parsed = parseContentLine(line);
        QVERIFY2(parsed.valid, qPrintable(line));
        names << parsed.name;
        // Keeps the first line of each name, so DESCRIPTION means the invitation text of the event
        // and not the REMINDER of the alarm that follows.
        if (!byName.contains(parsed.name))
            byName.insert(parsed.name, parsed);
    }
    // Comparing the complete sequence also shows that no value has brought in a line of its own.
    QCOMPARE(names, kCalendarNames);
    QCOMPARE(lines.at(0), QStringLiteral("BEGIN:VCALENDAR"));
    QCOMPARE(lines.at(1), QStringLiteral("VERSION:2.0"));
    QCOMPARE(lines.at(2), QStringLiteral("PRODID:-//Palemar GmbH//Kalvo Collaboration//EN"));
    QCOMPARE(lines.at(3), QStringLiteral("BEGIN:VEVENT"));
    QCOMPARE(lines.at(4), QStringLiteral("UID:67c8770b-44f1-410a-ab9a-f9b5446f13ee"));
    QCOMPARE(lines.at(5), QStringLiteral("DTSTAMP:20240305T094107"));
    QCOMPARE(lines.at(6), QStringLiteral("DTSTART:20240305T090000"));
    QCOMPARE(lines.at(7), QStringLiteral("DTEND:20240305T100000"));
    QCOMPARE(lines.at(8), QStringLiteral("SUMMARY:Kalvo Meeting"));
    QCOMPARE(lines.mid(11),
             (QStringList{"BEGIN:VALARM", "ACTION:DISPLAY", "DESCRIPTION:REMINDER",
                          "TRIGGER;RELATED=START:-PT00H15M00S", "END:VALARM", "END:VEVENT", "END:VCALENDAR"}));

    // The description is one physical line whose TEXT value reads back as
    // the invitation, line breaks included.
    QString description;
    QVERIFY(unescapeText(byName.value(QStringLiteral("DESCRIPTION")).value, &description));
    QString expected = text;
    // Escaping writes CR LF, LF and a lone CR all as the same break, so the original has to be
    // brought to LF before it can equal the decoded text. CR LF goes first, or each pair would
    // become two breaks.
    expected.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QCOMPARE(description, expected);
    // The invitation has nine lines, and each break inside the address adds one. The row with
    // three CR LF pairs therefore gives twelve.
    QCOMPARE(description.split(QLatin1Char('\n')).size(), 9 + link.count(QLatin1Char('\n')));

    const ContentLine attach = byName.value(QStringLiteral("ATTACH"));
    QCOMPARE(attach.params, (QStringList{"ENCODING=BASE64", "VALUE=BINARY", "X-FILENAME=Kalvo-Collaboration.kvs"}));
    // With this option a foreign character or wrong padding gives an empty result, where the
    // default would skip over it, so the comparison below also checks that the encoding is strict.
    const QByteArray decoded = QByteArray::fromBase64(attach.value.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    QCOMPARE(QString::fromUtf8(decoded), config);
    QCOMPARE(kvReadSessionConfigLink(QString::fromUtf8(decoded)), link);
    QVERIFY(!lines.at(2).contains(base64));
}

void tst_SessionFormat::calendarParsesInICalendar_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    // Shared by the rows in which the time does not matter.
    const QDateTime morning(QDate(2024, 3, 5), QTime(9, 41, 7));
    QTest::newRow("plain") << "Ada"
                           << "h:1/s" << morning << "2024-03-05T09:00:00"
                           << "2024-03-05T10:00:00";
    QTest::newRow("address with a line break and BEGIN")
        << "Ada"
        << "h:1/s\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nSUMMARY:Evil" << morning << "2024-03-05T09:00:00"
        << "2024-03-05T10:00:00";
    QTest::newRow("address with a bare LF and ATTACH")
        << "Ada"
        << "h:1/s\nATTACH:http://evil/x" << morning << "2024-03-05T09:00:00"
        << "2024-03-05T10:00:00";
    // python3-icalendar 4 misreads a backslash before "n", "," or ";": none here.
    QTest::newRow("name with TEXT specials") << "Doe, John; \\Jr"
                                             << "h:1/a,b;c\\d" << morning << "2024-03-05T09:00:00"
                                             << "2024-03-05T10:00:00";
    QTest::newRow("23:30 on 31 December")
        << "Ada"
        << "h:1/s" << QDateTime(QDate(2024, 12, 31), QTime(23, 30)) << "2024-12-31T23:00:00"
        << "2025-01-01T00:00:00";
}

void tst_SessionFormat::calendarParsesInICalendar()
{
    QFETCH(QString, name);
    QFETCH(QString, link);
    QFETCH(QDateTime, now);
    QFETCH(QString, start);
    QFETCH(QString, end);
    // Returns the reason why the calendar reader cannot be used, or an empty text if it can. The
    // e-mail test asks the same with false.
    const QString missing = kvStandardReaders::unavailable(true);
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    const QString text = kvInvitationText(name, link, QStringLiteral("required"), QStringLiteral("\n"));
    const QString config = kvWriteSessionConfig(link);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("c.ics"));
    // Takes the whole path to a file: invitation built as text, encoded in UTF-8 and written by
    // the function meant for invitation files, so the reader sees the bytes a recipient would.
    QVERIFY(kvWriteInvitationFile(path,
                                  kvCalendarInvitation(QStringLiteral("67c8770b-44f1-410a-ab9a-f9b5446f13ee"),
                                                       kvCalendarTimesAt(now), text, kvConfigBase64(config))
                                      .toUtf8()));

    QString error;
    const QJsonObject cal = kvStandardReaders::readCalendar(path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(cal.value("errors").toArray(), QJsonArray());
    QCOMPARE(cal.value("components").toVariant().toStringList(), (QStringList{"VCALENDAR", "VEVENT", "VALARM"}));
    // One event only, even in the row whose address contains END:VEVENT and BEGIN:VEVENT.
    QCOMPARE(cal.value("events").toInt(), 1);
    QCOMPARE(cal.value("eventProperties").toVariant().toStringList(),
             (QStringList{"UID", "DTSTAMP", "DTSTART", "DTEND", "SUMMARY", "DESCRIPTION", "ATTACH"}));
    QCOMPARE(cal.value("uid").toString(), QStringLiteral("67c8770b-44f1-410a-ab9a-f9b5446f13ee"));
    QCOMPARE(cal.value("prodid").toString(), QStringLiteral("-//Palemar GmbH//Kalvo Collaboration//EN"));
    // Floating times: no zone in the reader's values.
    QCOMPARE(cal.value("dtstamp").toString(), now.toString(Qt::ISODate).left(19));
    QCOMPARE(cal.value("dtstart").toString(), start);
    QCOMPARE(cal.value("dtend").toString(), end);
    QString expected = text;
    // Replacing CR LF is enough here, because no row contains a lone CR.
    expected.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QCOMPARE(cal.value("description").toString(), expected);
    QCOMPARE(QString::fromUtf8(QByteArray::fromBase64(cal.value("attachment").toString().toLatin1())), config);
}

// ---------------------------------------------------------------- e-mail

void tst_SessionFormat::quotedPrintable_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("encoded");
    // The equals sign introduces an escape in this encoding, so it must itself be written as its
    // code, 3D.
    QTest::newRow("equals sign") << "a=b" << QByteArray("a=3Db");
    // Text that already looks encoded is encoded again: its equals sign becomes =3D and the 3D
    // behind it stays, so that decoding returns k=3D and not k=.
    QTest::newRow("encoded-looking text") << "k=3D" << QByteArray("k=3D3D");
    // The letter ë is two bytes in UTF-8, C3 and AB, and each is escaped by itself.
    QTest::newRow("non-ascii") << "Zoë" << QByteArray("Zo=C3=AB");
    // All three kinds of line break come out as CR LF, the only one that mail uses.
    QTest::newRow("hard breaks") << "a\r\nb\nc\rd" << QByteArray("a\r\nb\r\nc\r\nd");
    // White space at the end of a line may be stripped in transport, so it is written as its code
    // there, both before a break and at the end of the text. Inside a line, as the next row shows,
    // a space stays as it is.
    QTest::newRow("trailing space and tab") << "a \r\nb\t" << QByteArray("a=20\r\nb=09");
    QTest::newRow("inner space stays") << "a b" << QByteArray("a b");
    // Encoding the first dash of the line is enough: the line then begins with an equals sign and
    // cannot be taken for a boundary, while it still decodes to the same text.
    QTest::newRow("boundary-like line") << "--textmessage--" << QByteArray("=2D-textmessage--");
    QTest::newRow("dash inside stays") << "a-b" << QByteArray("a-b");
    QTest::newRow("control character") << QStringLiteral("a\x01") << QByteArray("a=01");
}

void tst_SessionFormat::quotedPrintable()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, encoded);
    QCOMPARE(kvQuotedPrintable(text), encoded);
}

void tst_SessionFormat::emailStructure_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("link");
    QTest::newRow("plain") << "Ada"
                           << "h:1/s";
    QTest::newRow("address with =3D") << "Ada"
                                      << "h:1/s?x=3D1";
    // The name appears only in the body text, so its line break must not give rise to a Bcc
    // header.
    QTest::newRow("name adding a header") << "Eve\r\nBcc: all@example.com"
                                          << "h:1/s";
    QTest::newRow("address adding a part")
        << "Ada"
        << "h:1/s\r\n--textmessage\r\nContent-Type: text/html\r\n\r\n<b>x</b>\r\n--textmessage--";
    // Covers wrapping in two ways. Each ü takes six characters encoded, so 120 of them need 720
    // and must be spread over many lines. The 200 dashes have to be wrapped without any continued
    // line beginning with two dashes.
    QTest::newRow("long non-ascii name") << QString(120, QChar(0x00FC)) << QString(200, QLatin1Char('-'));
}

void tst_SessionFormat::emailStructure()
{
    QFETCH(QString, name);
    QFETCH(QString, link);
    // CR LF as the break, the form for mail. Breaks inside the name or address keep their own form
    // until kvEmailInvitation encodes the text.
    const QString text = kvInvitationText(name, link, QStringLiteral("required"), QStringLiteral("\r\n"));
    const QString config = kvWriteSessionConfig(link);
    const QString mail = kvEmailInvitation(text, kvConfigBase64(config));

    QVERIFY(mail.endsWith(QLatin1String("\r\n")));
    QCOMPARE(mail.count(QLatin1Char('\n')), mail.count(QLatin1String("\r\n")));
    QCOMPARE(mail.count(QLatin1Char('\r')), mail.count(QLatin1String("\r\n")));
    QStringList lines = mail.split(QStringLiteral("\r\n"));
    lines.removeLast();

    // Header, preamble and the head of the text part are fixed and take eleven lines, so the
    // encoded text starts at index 11.
    QCOMPARE(
        lines.mid(0, 11),
        (QStringList{"Subject: Kalvo Meeting", "MIME-Version: 1.0",
                     "Content-Type: multipart/mixed; boundary=\"textmessage\"", "X-Unsent: 1", "",
                     "This is a multi-part message in MIME format.", "", "--textmessage",
                     "Content-Type: text/plain;charset=\"utf-8\"", "Content-Transfer-Encoding: quoted-printable", ""}));
    // Exactly three boundary lines: the two part starts and the end.
    const QStringList boundaries = lines.filter(QRegularExpression(QStringLiteral("^--")));
    QCOMPARE(boundaries, (QStringList{"--textmessage", "--textmessage", "--textmessage--"}));
    // Finds whole list elements, so the closing line with its two extra dashes does not match, and
    // the result is the start of the attachment part.
    const int second = lines.lastIndexOf(QStringLiteral("--textmessage"));
    // Seven lines up to the end. The base64 text is expected on a single line, however long it is.
    QCOMPARE(lines.mid(second),
             (QStringList{"--textmessage", "Content-Type: application/octet-stream; name=\"Kalvo-Collaboration.kvs\"",
                          "Content-Transfer-Encoding: base64",
                          "Content-Disposition: attachment; filename=\"Kalvo-Collaboration.kvs\"", "",
                          kvConfigBase64(config), "--textmessage--"}));
    // The line before the second boundary is empty. It ends the text part, so the body below is
    // taken from index 11 up to the line before it, which is second - 12 lines.
    QCOMPARE(lines.at(second - 1), QString());

    // The text part: ASCII only, short lines, and decoding gives the text.
    const QStringList body = lines.mid(11, second - 12);
    for (const QString& line : body) {
        // At most 75 characters, within the 76 that quoted-printable allows.
        QVERIFY2(line.size() < 76, qPrintable(line));
        for (const QChar c : line)
            QVERIFY(c.unicode() >= 32 && c.unicode() < 127);
    }
    // The lines are joined again with CR LF before decoding, because a soft break consists of an
    // equals sign and the line end after it. The original is brought to CR LF for the comparison,
    // as the encoder does.
    QCOMPARE(QString::fromUtf8(decodeQp(body.join(QStringLiteral("\r\n")).toLatin1())),
             QString(text)
                 .replace(QLatin1String("\r\n"), QLatin1String("\n"))
                 .replace(QLatin1Char('\r'), QLatin1Char('\n'))
                 .replace(QLatin1Char('\n'), QLatin1String("\r\n")));

    // The last line is the closing boundary, so the attachment is the one before it.
    const QByteArray attachment =
        QByteArray::fromBase64(lines.at(lines.size() - 2).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    QCOMPARE(QString::fromUtf8(attachment), config);
}

void tst_SessionFormat::emailParsesInPythonMime_data()
{
    // Uses the same table, so every name and address that passes the structural check is also
    // tried with an independent reader.
    emailStructure_data();
}

void tst_SessionFormat::emailParsesInPythonMime()
{
    QFETCH(QString, name);
    QFETCH(QString, link);
    // Asks without the calendar part, so this test can run where only the calendar reader is
    // lacking.
    const QString missing = kvStandardReaders::unavailable(false);
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    const QString text = kvInvitationText(name, link, QStringLiteral("required"), QStringLiteral("\r\n"));
    const QString config = kvWriteSessionConfig(link);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("m.eml"));
    QVERIFY(kvWriteInvitationFile(path, kvEmailInvitation(text, kvConfigBase64(config)).toUtf8()));

    // Python's own MIME reader, strict policy: any defect raises.
    QString error;
    const QJsonObject out = kvStandardReaders::readEmail(path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The complete list of headers in order: the name that contains a Bcc line has added none.
    QCOMPARE(out.value("keys").toVariant().toStringList(),
             (QStringList{"Subject", "MIME-Version", "Content-Type", "X-Unsent"}));
    QCOMPARE(out.value("subject").toString(), QStringLiteral("Kalvo Meeting"));
    QCOMPARE(out.value("unsent").toString(), QStringLiteral("1"));
    QCOMPARE(out.value("partTypes").toVariant().toStringList(),
             (QStringList{"text/plain", "application/octet-stream"}));
    QCOMPARE(out.value("defects").toInt(), 0);
    // Every line break of the text, also one inside a value, reads back as
    // CR LF; the part's own closing line end follows.
    QString expected = text;
    // First everything is reduced to LF, then LF is widened to CR LF. Widening directly would
    // double the CR of the pairs that are already there.
    expected.replace(QLatin1String("\r\n"), QLatin1String("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'))
        .replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    QCOMPARE(out.value("content").toString(), expected + QLatin1String("\r\n"));
    // The same text once more, delivered by the reader in base64, which carries it byte for byte.
    QCOMPARE(QString::fromUtf8(QByteArray::fromBase64(out.value("text").toString().toLatin1())),
             expected + QLatin1String("\r\n"));
    QCOMPARE(out.value("filename").toString(), QStringLiteral("Kalvo-Collaboration.kvs"));
    QCOMPARE(QString::fromUtf8(QByteArray::fromBase64(out.value("attachment").toString().toLatin1())), config);
}

// ---------------------------------------------------------------- invitation file

void tst_SessionFormat::invitationFileIsWrittenExactly()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Kalvo-Collaboration.ics"));
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // 4096 old bytes are far more than the new content, so anything left over from them would
        // be noticed.
        old.write(QByteArray(4096, 'o'));
    }
    // Contains CR LF and a letter of two bytes, so both a conversion of line ends and a change of
    // encoding would alter the file.
    const QByteArray content = QStringLiteral("A\r\nü\r\n").toUtf8();
    QVERIFY(kvWriteInvitationFile(path, content));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
    // Masks out two permission bits: users outside owner and group may neither read nor write the
    // invitation, which can contain the session's address.
    QCOMPARE(int(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::WriteOther)), 0);
}

void tst_SessionFormat::invitationFileNeverFollowsLinks_data()
{
    QTest::addColumn<bool>("targetExists");
    // Writing through this link would overwrite the target; through the dangling one it would
    // create it. The two rows cover both effects.
    QTest::newRow("link to an existing file") << true;
    QTest::newRow("dangling link") << false;
}

void tst_SessionFormat::invitationFileNeverFollowsLinks()
{
    QFETCH(bool, targetExists);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("victim"));
    const QString path = dir.filePath(QStringLiteral("Kalvo-Collaboration.eml"));
    if (targetExists) {
        // The block closes the file, so its content is on disk before the link is made and the
        // invitation written.
        QFile victim(target);
        QVERIFY(victim.open(QIODevice::WriteOnly));
        victim.write("precious");
    }
    // QFile::link creates the second name pointing to the first, so the path of the invitation is
    // the link and victim is its target.
    QVERIFY(QFile::link(target, path));

    QVERIFY(kvWriteInvitationFile(path, "invitation"));

    const QFileInfo info(path);
    // Success means that the link itself was replaced by a regular file, not merely that the
    // target was spared.
    QVERIFY(!info.isSymLink());
    QVERIFY(info.isFile());
    if (targetExists) {
        QFile victim(target);
        QVERIFY(victim.open(QIODevice::ReadOnly));
        QCOMPARE(victim.readAll(), QByteArray("precious"));
    } else {
        QVERIFY(!QFileInfo::exists(target));
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("invitation"));
}

void tst_SessionFormat::invitationFileFailures()
{
    QTemporaryDir dir;
    // A directory in the way is not removed and not written into.
    const QString blocked = dir.filePath(QStringLiteral("Kalvo-Collaboration.ics"));
    // Creates a directory under the invitation's own name and another inside it, so that a removal
    // of either would be visible.
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("Kalvo-Collaboration.ics/inner")));
    QVERIFY(!kvWriteInvitationFile(blocked, "x"));
    QVERIFY(QFileInfo(blocked + QStringLiteral("/inner")).isDir());
    // A parent folder that does not exist makes the write fail.
    QVERIFY(!kvWriteInvitationFile(dir.filePath(QStringLiteral("missing/x.eml")), "x"));
}

// Starts only a QCoreApplication, since nothing here uses widgets, so the test needs no display.
QTEST_GUILESS_MAIN(tst_SessionFormat)
#include "tst_sessionformat.moc"
