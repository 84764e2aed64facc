/*
 * Runs one reader process from start to exit and reduces what happened to a single End. run()
 * starts the program, lets kvSceneStreamReader pull the stream through Watch::read, waits for the
 * exit, and then judges stream outcome and exit status together. Watch is where Cancel and the
 * time limit act: once either fires, it kills the process and remembers which it was, and run()
 * asks for that before it looks at the exit status.
 */
#include "kvSceneReaderProcess.h"

#include "kvSceneStreamReader.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>

#include <csignal>

Q_LOGGING_CATEGORY(lcSceneReader, "kalvo.scene.reader", QtWarningMsg)

namespace {
// How often a wait looks at Cancel and the clock.
constexpr int kPollMs = 25;
// After its result, the reader has this long to end by itself.
constexpr int kExitGraceMs = 2000;

class Watch
{
public:
    // The clock starts here, after the process has started, so the time spent on starting it is
    // not charged to the timeout.
    Watch(QProcess* process, int timeoutSeconds, const std::atomic<bool>* cancelled)
        : m_process(process)
        , m_timeoutMs(qint64(timeoutSeconds) * 1000)
        , m_cancelled(cancelled)
    {
        m_clock.start();
    }

    // False once cancelled or late; the reader is then ended.
    bool carryOn()
    {
        if (m_stopped)
            return false;
        if (m_cancelled && m_cancelled->load(std::memory_order_relaxed))
            m_wasCancelled = true;
        else if (m_clock.elapsed() > m_timeoutMs)
            m_timedOut = true;
        else
            return true;
        stop();
        return false;
    }

    // Waits without limit after the kill, so that the process has ended and its exit status is
    // there when this returns.
    void stop()
    {
        m_stopped = true;
        m_process->kill();
        m_process->waitForFinished(-1);
    }

    // Fills the whole buffer or returns false: on a stop, a read error, or a process that has
    // ended with nothing left to read. A request for 100 bytes with 40 buffered takes the 40,
    // waits up to 25 ms at a time, and goes on from byte 40.
    bool read(char* data, std::size_t size)
    {
        while (size > 0) {
            const qint64 n = m_process->read(data, qint64(size));
            if (n < 0)
                return false;
            data += n;
            size -= std::size_t(n);
            if (size == 0)
                break;
            if (!carryOn())
                return false;
            // A failed wait alone may be a mere 25 ms timeout, and a process that has ended may
            // have left bytes in the buffer; it takes all three conditions to know that no more
            // will come.
            if (!m_process->waitForReadyRead(kPollMs) && m_process->state() == QProcess::NotRunning
                && m_process->bytesAvailable() == 0)
                return false;
        }
        return true;
    }

    // A reader that overstays the grace is killed and counts as ended, hence true; false means
    // that carryOn() stopped it.
    bool waitForEnd(int graceMs)
    {
        QElapsedTimer grace;
        grace.start();
        while (m_process->state() != QProcess::NotRunning) {
            if (!carryOn())
                return false;
            if (grace.elapsed() > graceMs) {
                stop();
                return true;
            }
            m_process->waitForFinished(kPollMs);
        }
        return true;
    }

    qint64 elapsed() const { return m_clock.elapsed(); }
    bool wasCancelled() const { return m_wasCancelled; }
    bool timedOut() const { return m_timedOut; }

private:
    QProcess* m_process;
    QElapsedTimer m_clock;
    qint64 m_timeoutMs;
    const std::atomic<bool>* m_cancelled;
    bool m_stopped = false;
    bool m_wasCancelled = false;
    bool m_timedOut = false;
};

kvSceneReaderProcess::Outcome ended(kvSceneReaderProcess::End end)
{
    kvSceneReaderProcess::Outcome outcome;
    outcome.end = end;
    return outcome;
}
} // namespace

kvSceneReaderProcess::Outcome kvSceneReaderProcess::run(const QString& folder, const QString& fileName,
                                                        const Settings& settings, std::atomic<int>* permille,
                                                        const std::atomic<bool>* cancelled)
{
    QProcess process;
    process.setProgram(settings.program);
    // The processor limit is five seconds above the wall-clock limit, so 60 gives 65;
    // kvSceneLoader::readerFailure repeats the sum in its message.
    process.setArguments({QStringLiteral("--folder"), folder, QStringLiteral("--file"), fileName,
                          QStringLiteral("--memory"), QString::number(settings.memoryLimit), QStringLiteral("--cpu"),
                          QString::number(settings.timeoutSeconds + 5), QStringLiteral("--read-budget"),
                          QString::number(settings.readBudget)});
    process.setStandardInputFile(QProcess::nullDevice());
    // What Assimp prints about a hostile file is not for the host's terminal.
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(10000)) {
        qCWarning(lcSceneReader) << "the scene reader" << settings.program << "did not start:" << process.errorString();
        return ended(End::NotStarted);
    }

    Watch watch(&process, settings.timeoutSeconds, cancelled);
    kvSceneStreamReader::Limits limits;
    // At least 1 MiB, which also keeps a negative setting from turning into a huge unsigned limit.
    limits.maxModelBytes = std::uint64_t(std::max<qint64>(settings.memoryLimit, 1 << 20));
    kvSceneStreamReader reader(limits);
    const auto outcome = reader.read([&watch](char* data, std::size_t size) { return watch.read(data, size); },
                                     [permille](int value) {
                                         if (permille)
                                             permille->store(value, std::memory_order_relaxed);
                                     });
    qCDebug(lcSceneReader, "the reader's stream took %lld ms", watch.elapsed());
    if (outcome == kvSceneStreamReader::Outcome::Invalid) {
        qCWarning(lcSceneReader) << "the scene reader handed back an invalid result:" << reader.invalidReason();
        watch.stop();
        Outcome invalid = ended(End::Invalid);
        invalid.detail = reader.invalidReason();
        return invalid;
    }
    // After a truncated stream the reader may take until the overall timeout to end, so that its
    // exit status can tell why it stopped; after a complete stream it has 2 seconds.
    const bool ended = watch.waitForEnd(outcome == kvSceneStreamReader::Outcome::Truncated ? INT_MAX : kExitGraceMs);
    // Both come before the exit status: a process killed by Watch ends with SIGKILL and would
    // otherwise be reported as Killed.
    if (watch.wasCancelled())
        return ::ended(End::Cancelled);
    if (watch.timedOut() || !ended)
        return ::ended(End::TimedOut);

    const bool crashed = process.exitStatus() == QProcess::CrashExit;
    const int code = process.exitCode();
    if (crashed) {
        // Qt gives the signal as the exit code of a process that crashed.
        Outcome result = ::ended(code == SIGXCPU       ? End::CpuLimit
                                     : code == SIGKILL ? End::Killed
                                     : code == SIGSYS  ? End::Forbidden
                                                       : End::Crashed);
        result.signal = code;
        return result;
    }
    if (code == kvSceneStream::kExitOutOfMemory)
        return ::ended(End::OutOfMemory);
    // Stream and status must agree: a model needs status 0, an error record status 2. A complete
    // model followed by status 1 falls through to Invalid.
    if (outcome == kvSceneStreamReader::Outcome::Model && code == 0) {
        Outcome result = ::ended(End::Model);
        result.model = reader.takeModel();
        result.skipped = reader.skippedFiles();
        return result;
    }
    if (outcome == kvSceneStreamReader::Outcome::ReaderError && code == kvSceneStream::kExitError) {
        Outcome result = ::ended(End::ReaderError);
        result.code = reader.errorCode();
        result.detail = reader.errorDetail();
        // The reader's memory ran out inside Assimp, which caught it.
        if (result.detail.contains(QLatin1String("bad_alloc")))
            result.end = End::OutOfMemory;
        return result;
    }
    Outcome invalid = ::ended(End::Invalid);
    invalid.detail = QStringLiteral("exit status %1 after %2").arg(code).arg(int(outcome));
    return invalid;
}
