// kvhost --import-review IN --export-review OUT, as a script runs it: no
// window or display, a message and a status that say what happened.
#include "kvBcfTestArchive.h"

#include "kvBcfReader.h"
#include "kvHostCommandLine.h"
#include "kvHostProcessEnvironment.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace kvBcfTestArchive;

namespace {

// The status tells three cases apart: -1 when the process did not start or finish in time, -2 when
// it crashed, otherwise its own exit code.
struct Run
{
    int status = -1;
    QString out;
    QString err;
};

// Runs the real program with the environment made for the given home and collects both output
// channels. With withoutDisplay the platform and display variables are removed, so the program can
// neither pick a Qt platform from them nor find a display through them.
Run kvhost(const QStringList& arguments, const QString& home, bool withoutDisplay = false)
{
    QProcess process;
    QProcessEnvironment environment = kvHostProcessEnvironment::forHome(home);
    if (withoutDisplay)
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(QLatin1String(name));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(KV_KVHOST), arguments);
    Run run;
    // Also false when the program could not be started. The default Run goes back with status -1
    // and empty texts, and QProcess kills a child still running when it is destroyed.
    if (!process.waitForFinished(60000))
        return run;
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// A short write counts as failure. The file is closed on return, so a process started next sees
// all of it.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty, the same as an empty file.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Runs the program as a separate process on files in a temporary folder and checks exit status,
// messages and what is left on disk. Status 0 is success, 1 a file that could not be read or
// written, 2 arguments that do not go together.
class tst_BcfCommandLine : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void convertsWithoutADisplay_data();
    void convertsWithoutADisplay();
    void unreadableInputEndsWithAMessage_data();
    void unreadableInputEndsWithAMessage();
    void unwritableOutputEndsWithAMessage();
    void argumentsThatMakeNoSense_data();
    void argumentsThatMakeNoSense();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString& name) const { return m_dir->filePath(name); }
};

void tst_BcfCommandLine::init()
{
    // Qt Test calls init before each test function and each data row, so each starts in an empty
    // folder; the assignment removes the one before.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_BcfCommandLine::convertsWithoutADisplay_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("withoutDisplay");
    QTest::newRow("3.0, offscreen") << "v30" << false;
    QTest::newRow("2.0, no display at all") << "v20" << true;
}

// Converts a fixture, then reads input and output with the same reader and expects equal notes.
void tst_BcfCommandLine::convertsWithoutADisplay()
{
    QFETCH(QString, fixture);
    QFETCH(bool, withoutDisplay);
    const QString in = path(QStringLiteral("in.bcfzip"));
    const QString out = path(QStringLiteral("out.bcf"));
    QVERIFY(writeFile(in, zipFixture(fixture)));
    const Run run = kvhost({QStringLiteral("--import-review"), in, QStringLiteral("--export-review"), out},
                           path(QStringLiteral("home")), withoutDisplay);
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QVERIFY2(run.out.contains(out), qPrintable(run.out));
    const kvBcfReader::Result original = kvBcfReader::readFile(in);
    const kvBcfReader::Result converted = kvBcfReader::readFile(out);
    QVERIFY2(converted.ok(), qPrintable(converted.error));
    // The sizes must match first, as the loop indexes both lists by the original's size.
    QCOMPARE(converted.notes.size(), original.notes.size());
    for (int i = 0; i < original.notes.size(); ++i)
        QVERIFY(converted.notes.at(i) == original.notes.at(i));
    const QString problems = schemaProblems(readFile(out));
    QVERIFY2(problems.isEmpty() || problems == QLatin1String("skip"), qPrintable(problems));
}

void tst_BcfCommandLine::unreadableInputEndsWithAMessage_data()
{
    QTest::addColumn<QByteArray>("input"); // empty: no file at all
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << QByteArray() << "does not exist";
    QTest::newRow("no zip") << QByteArray("not a zip") << "no zip archive";
    // The entry name climbs out of the archive's folder; the reader has to refuse it.
    QTest::newRow("outside entry") << zip({{QStringLiteral("../evil"), "x"}}) << "points outside";
}

// The error must name the reason and the input file, and an existing output must keep its bytes.
void tst_BcfCommandLine::unreadableInputEndsWithAMessage()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, message);
    const QString in = path(QStringLiteral("in.bcf"));
    if (!input.isEmpty())
        QVERIFY(writeFile(in, input));
    // An OUT that is there stays as it was.
    const QString out = path(QStringLiteral("out.bcf"));
    QVERIFY(writeFile(out, "the notes of yesterday"));
    const Run run = kvhost({QStringLiteral("--import-review"), in, QStringLiteral("--export-review"), out},
                           path(QStringLiteral("home")));
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("in.bcf")), qPrintable(run.err));
    QCOMPARE(readFile(out), QByteArray("the notes of yesterday"));
    // Counts the files left: the output alone when there was no input, input and output otherwise.
    // A leftover temporary file would raise the count; the home folder is not counted, being a
    // directory.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files).size(), input.isEmpty() ? 1 : 2);
}

// The input is good, so the failure can only come from the output, whose parent folders do not
// exist. The message names the output path.
void tst_BcfCommandLine::unwritableOutputEndsWithAMessage()
{
    const QString in = path(QStringLiteral("in.bcf"));
    QVERIFY(writeFile(in, zipFixture(QStringLiteral("v21"))));
    const QString out = path(QStringLiteral("no/such/folder/out.bcf"));
    const Run run = kvhost({QStringLiteral("--import-review"), in, QStringLiteral("--export-review"), out},
                           path(QStringLiteral("home")));
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(out), qPrintable(run.err));
    QVERIFY(!QFile::exists(out));
}

// Each row is a combination the parser must refuse, with a piece of the text it must give.
void tst_BcfCommandLine::argumentsThatMakeNoSense_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("export alone") << QStringList{"--export-review", "out.bcf"} << "--import-review";
    QTest::newRow("no such axis") << QStringList{"--import-review", "in.bcf", "--up-axis", "w"} << "no up axis";
    QTest::newRow("axis alone") << QStringList{"--up-axis", "z", "--quit-after-start"} << "--import-review";
    QTest::newRow("with a scene") << QStringList{"--import-review", "in.bcf", "scene.obj"} << "without a window";
}

// Tests each row twice, first on the parser in this process and then on the program itself, so a
// message lost between the two would show.
void tst_BcfCommandLine::argumentsThatMakeNoSense()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    // The parser says so; kvhost ends with status 2 and the message.
    kvHostCommandLine options;
    QString error;
    // The program name goes first, as in argv, because the parser gets the whole command line.
    QVERIFY(!options.parse(QStringList{QStringLiteral("kvhost")} + arguments, &error));
    QVERIFY2(error.contains(message), qPrintable(error));
    if (arguments.contains(QStringLiteral("--quit-after-start")))
        return; // would start the window
    const Run run = kvhost(arguments, path(QStringLiteral("home")));
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
}

// QTEST_MAIN supplies main. The moc file is included below because the Q_OBJECT class is declared
// in this .cpp and not in a header.
QTEST_MAIN(tst_BcfCommandLine)
#include "tst_bcfcommandline.moc"
