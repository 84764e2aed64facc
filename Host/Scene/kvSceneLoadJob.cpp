/*
 * Runs one load on a worker and reports it through signals. The worker and the job share only the
 * progress object: the worker's permille is read by a timer, and the cancel flag is set from here.
 * m_running decides whether cancel() or done() sends the final signal.
 */
#include "kvSceneLoadJob.h"

#include <QtConcurrent/QtConcurrentRun>

kvSceneLoadJob::kvSceneLoadJob(const QString& path, const kvSceneLoader::Options& options, QObject* parent)
    : QObject(parent)
    , m_path(path)
    , m_options(options)
    , m_progress(std::make_shared<kvSceneLoader::Progress>())
{
    // finished() may meet a queued connection or a signal spy.
    qRegisterMetaType<kvSceneLoader::Result>();
    m_poll.setInterval(50);
    connect(&m_poll, &QTimer::timeout, this, &kvSceneLoadJob::poll);
    // Connected before start() sets the future, so even a very quick load is noticed.
    connect(&m_watcher, &QFutureWatcherBase::finished, this, &kvSceneLoadJob::done);
}

kvSceneLoadJob::~kvSceneLoadJob()
{
    m_progress->cancelled = true;
}

void kvSceneLoadJob::start()
{
    if (m_running)
        return;
    m_running = true;
    // The worker holds its own share of the progress, so that it may outlive the job.
    std::shared_ptr<kvSceneLoader::Progress> progress = m_progress;
    const QString path = m_path;
    const kvSceneLoader::Options options = m_options;
    // Everything is captured by value and nothing through this, since the job may be deleted while
    // the load runs.
    m_watcher.setFuture(
        QtConcurrent::run([path, options, progress] { return kvSceneLoader::load(path, options, progress.get()); }));
    m_poll.start();
}

void kvSceneLoadJob::cancel()
{
    if (!m_running)
        return;
    m_progress->cancelled = true;
    m_running = false;
    m_poll.stop();
    // Keeps the worker's later end from reaching done().
    disconnect(&m_watcher, nullptr, this, nullptr);
    kvSceneLoader::Result result;
    result.cancelled = true;
    emit finished(result);
}

void kvSceneLoadJob::poll()
{
    const int permille = m_progress->permille.load();
    // The timer may stop before the last value is read, so listeners must take the end from
    // finished().
    if (permille != m_lastPermille) {
        m_lastPermille = permille;
        emit progressChanged(permille);
    }
}

void kvSceneLoadJob::done()
{
    if (!m_running)
        return;
    m_running = false;
    m_poll.stop();
    kvSceneLoader::Result result = m_watcher.result();
    if (m_progress->cancelled) {
        result = kvSceneLoader::Result();
        result.cancelled = true;
    }
    emit finished(result);
}
