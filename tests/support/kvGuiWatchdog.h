#pragma once

#include <QThread>

#include <atomic>

// Fails the whole run instead of hanging it when the GUI thread is stuck:
// while it lives, the process exits with a message once `seconds` pass.
class kvGuiWatchdog : public QThread
{
public:
    explicit kvGuiWatchdog(int seconds);
    ~kvGuiWatchdog() override;

protected:
    void run() override;

private:
    int m_seconds;
    std::atomic<bool> m_done{false};
};
