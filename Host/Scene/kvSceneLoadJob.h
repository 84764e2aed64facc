#pragma once

#include "kvSceneLoader.h"

#include <QFutureWatcher>
#include <QObject>
#include <QTimer>

#include <memory>

// One scene load on a worker thread, watched from the GUI thread: progress
// while it runs, one finished() at the end. Cancelling answers at once; the
// worker stops at its next check and its result is dropped. Deleting the job
// cancels it too.
class kvSceneLoadJob : public QObject
{
    Q_OBJECT
public:
    kvSceneLoadJob(const QString& path, const kvSceneLoader::Options& options, QObject* parent = nullptr);
    ~kvSceneLoadJob() override;

    QString path() const { return m_path; }
    bool isRunning() const { return m_running; }
    void start();
    void cancel();

signals:
    void progressChanged(int permille);
    // Exactly once per started job, also after cancel().
    void finished(const kvSceneLoader::Result& result);

private:
    void poll();
    void done();

    QString m_path;
    kvSceneLoader::Options m_options;
    std::shared_ptr<kvSceneLoader::Progress> m_progress;
    QFutureWatcher<kvSceneLoader::Result> m_watcher;
    QTimer m_poll;
    int m_lastPermille = -1;
    bool m_running = false;
};
