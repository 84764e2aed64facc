/*
 * Runs one BCF import or export at a time through QtConcurrent and reports its Result by signal.
 * The worker gets copies of path, options and notes. When it is done, the watcher calls finished,
 * which picks the signal by m_importing.
 */
#include "kvReviewBcfTransfer.h"

#include "kvBcfReader.h"
#include "kvBcfWriter.h"

#include <QtConcurrent/QtConcurrentRun>

kvReviewBcfTransfer::kvReviewBcfTransfer(QObject* parent)
    : QObject(parent)
{
    connect(&m_watcher, &QFutureWatcherBase::finished, this, &kvReviewBcfTransfer::finished);
}

kvReviewBcfTransfer::~kvReviewBcfTransfer()
{
    // The worker holds nothing of this object, but its file must be whole.
    wait();
}

bool kvReviewBcfTransfer::startImport(const QString& path, const kvBcfOptions& options)
{
    if (isRunning())
        return false;
    // Remembered for finished, as both directions deliver the same Result type.
    m_importing = true;
    m_watcher.setFuture(QtConcurrent::run([path, options] {
        const kvBcfReader::Result read = kvBcfReader::readFile(path, options);
        Result result;
        result.ok = read.ok();
        result.notes = read.notes;
        result.error = read.error;
        return result;
    }));
    return true;
}

bool kvReviewBcfTransfer::startExport(const QString& path, const QVector<kvdReviewNote>& notes,
                                      const kvBcfOptions& options)
{
    if (isRunning())
        return false;
    m_importing = false;
    m_watcher.setFuture(QtConcurrent::run([path, notes, options] {
        Result result;
        result.ok = kvBcfWriter::writeFile(path, notes, options, &result.error);
        return result;
    }));
    return true;
}

// Blocks until the worker is done; the signal still comes later, through the event loop.
void kvReviewBcfTransfer::wait()
{
    m_watcher.waitForFinished();
}

void kvReviewBcfTransfer::finished()
{
    const Result result = m_watcher.result();
    if (m_importing)
        emit imported(result);
    else
        emit exported(result);
}
