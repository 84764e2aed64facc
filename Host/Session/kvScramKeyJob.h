#pragma once

#include "kvScram.h"

#include <QFutureWatcher>
#include <QObject>

#include <memory>

// The PBKDF2 rounds of a password on a worker thread. They take long enough
// (far longer still under a sanitizer) that the thread asking for them would
// stop serving everything else meanwhile: the panel, its connections'
// heartbeats, a server in the same process. finished() comes back on this
// object's thread; an object destroyed before that never hears of the
// result, and the worker touches nothing but the request it was given.
class kvScramKeyJob : public QObject
{
    Q_OBJECT
public:
    explicit kvScramKeyJob(QObject* parent = nullptr);
    ~kvScramKeyJob() override;

    // Starts the derivation; once per job. The password goes to the worker,
    // which overwrites it when done.
    void start(kvScram::KeyRequest request);
    bool isRunning() const { return m_running; }
    // Derivations of the whole process that were started and are not done
    // on their worker yet (whether anyone still waits for them or not).
    static int pending();

signals:
    void finished(const kvScram::ClientKeys& keys);

private:
    void onFinished();

    // A result nobody takes is overwritten as it goes (the deleter).
    QFutureWatcher<std::shared_ptr<kvScram::ClientKeys>> m_watcher;
    bool m_started = false;
    bool m_running = false;
};
