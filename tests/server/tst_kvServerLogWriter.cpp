#include "kvServerLogWriter.h"

#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

// The server's log writer on a pipe that the test reads only when it wants:
// a reader that stops reading must cost lines, never the caller's time.
class tst_kvServerLogWriter : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void aFullQueueDropsAndTheCountFollows_data();
    void aFullQueueDropsAndTheCountFollows();
    void endsWhileNobodyReads();
    void writesTheQtMessagesWithTheirPattern();

private:
    // What the pipe holds now, appended to m_received.
    void readAvailable();
    int m_pipe[2] = {-1, -1};
    QByteArray m_received;
};

void tst_kvServerLogWriter::init()
{
    QVERIFY(::pipe2(m_pipe, O_CLOEXEC) == 0);
    // The smallest pipe the system gives: a page.
    ::fcntl(m_pipe[1], F_SETPIPE_SZ, 4096);
    ::fcntl(m_pipe[0], F_SETFL, O_NONBLOCK);
    m_received.clear();
}

void tst_kvServerLogWriter::cleanup()
{
    for (int& fd : m_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void tst_kvServerLogWriter::readAvailable()
{
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(m_pipe[0], buffer, sizeof buffer)) > 0)
        m_received.append(buffer, int(n));
}

void tst_kvServerLogWriter::aFullQueueDropsAndTheCountFollows_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("lineLength");
    QTest::addColumn<int>("lines");
    QTest::newRow("long lines, a short queue") << 4 << 1000 << 300;
    QTest::newRow("short lines, a longer queue") << 64 << 20 << 3000;
}

void tst_kvServerLogWriter::aFullQueueDropsAndTheCountFollows()
{
    QFETCH(int, capacity);
    QFETCH(int, lineLength);
    QFETCH(int, lines);
    // What must come out: every line taken, in order, and in place of each
    // run of dropped lines one notice that counts them.
    QStringList expected;
    quint64 refused = 0;
    bool dropping = false;
    int runLength = 0;
    {
        kvServerLogWriter writer(m_pipe[1], capacity);
        // Nobody reads yet: the pipe fills, the thread waits on it, the
        // queue fills; every further line is dropped at once.
        for (int i = 0; i < lines; ++i) {
            const QString line = QStringLiteral("line %1 ").arg(i).leftJustified(lineLength, QLatin1Char('.'));
            if (writer.write(line.toLatin1())) {
                expected.append(line);
                dropping = false;
                continue;
            }
            ++refused;
            runLength = dropping ? runLength + 1 : 1;
            if (dropping)
                expected.removeLast();
            expected.append(QStringLiteral("dropped %1").arg(runLength));
            dropping = true;
        }
        QVERIFY(refused > 0);
        QCOMPARE(writer.dropped(), refused);
        // Read now: the rest arrives, the last notice too.
        QTRY_COMPARE_WITH_TIMEOUT((readAvailable(), m_received.count('\n')), expected.size(), 10000);
        QCOMPARE(writer.dropped(), refused);
    }
    readAvailable();
    QStringList written;
    const QRegularExpression notice(QStringLiteral("^kvsession-server: (\\d+) log lines were dropped"));
    for (const QString& line : QString::fromLatin1(m_received).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = notice.match(line);
        written.append(match.hasMatch() ? QStringLiteral("dropped %1").arg(match.captured(1)) : line);
    }
    QCOMPARE(written, expected);
}

void tst_kvServerLogWriter::endsWhileNobodyReads()
{
    {
        kvServerLogWriter writer(m_pipe[1], 16);
        for (int i = 0; i < 100; ++i)
            writer.write(QByteArray(1000, 'x'));
        // The reader never comes: the writer gives up when it ends, and
        // leaves the descriptor (standard error) open for the rest.
    }
    QVERIFY(::fcntl(m_pipe[1], F_GETFD) != -1);
    readAvailable();
    // What went out went whole: lines are never torn.
    QVERIFY(!m_received.isEmpty());
    QCOMPARE(m_received.size() % 1001, 0);
    QCOMPARE(m_received.count('x'), m_received.size() / 1001 * 1000);
}

void tst_kvServerLogWriter::writesTheQtMessagesWithTheirPattern()
{
    qSetMessagePattern(QStringLiteral("%{type} %{category}: %{message}"));
    {
        kvServerLogWriter writer(m_pipe[1]);
        kvServerLogWriter::install(&writer);
        QLoggingCategory category("kalvo.test.log");
        qCWarning(category) << "the session" << 7 << "started";
        kvServerLogWriter::install(nullptr);
        qCWarning(category) << "not through the writer";
        QTRY_VERIFY((readAvailable(), m_received.contains('\n')));
    }
    qSetMessagePattern(QString());
    readAvailable();
    QCOMPARE(m_received, QByteArray("warning kalvo.test.log: the session 7 started\n"));
}

QTEST_GUILESS_MAIN(tst_kvServerLogWriter)
#include "tst_kvServerLogWriter.moc"
