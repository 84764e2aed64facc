#include "kvScramKeyJob.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>

namespace {
std::atomic<int> g_pending{0};
} // namespace

kvScramKeyJob::kvScramKeyJob(QObject* parent)
    : QObject(parent)
{
    connect(&m_watcher, &QFutureWatcherBase::finished, this, &kvScramKeyJob::onFinished);
}

// The watcher lets go of the future; a derivation still running ends on its
// own and its result is dropped with the future.
kvScramKeyJob::~kvScramKeyJob() = default;

void kvScramKeyJob::start(kvScram::KeyRequest request)
{
    if (m_started)
        return;
    m_started = true;
    m_running = true;
    // One shared copy, so that the buffer the worker overwrites is the only one.
    auto shared = std::make_shared<kvScram::KeyRequest>(std::move(request));
    ++g_pending;
    m_watcher.setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [shared] {
        std::shared_ptr<kvScram::ClientKeys> keys(new kvScram::ClientKeys(kvScram::deriveKeys(shared.get())),
                                                  [](kvScram::ClientKeys* k) {
                                                      k->clear();
                                                      delete k;
                                                  });
        --g_pending;
        return keys;
    }));
}

int kvScramKeyJob::pending()
{
    return g_pending;
}

void kvScramKeyJob::onFinished()
{
    m_running = false;
    const std::shared_ptr<kvScram::ClientKeys> result = m_watcher.result();
    kvScram::ClientKeys keys = result ? std::move(*result) : kvScram::ClientKeys();
    emit finished(keys);
    // What no receiver kept is overwritten.
    keys.clear();
}
