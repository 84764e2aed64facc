#pragma once

#include <QSemaphore>
#include <QTimer>

#include <functional>

// Holds the global thread pool with a task of the test's own, so that the
// clients' key derivations (kvScramKeyJob) wait there until release(): what
// a test does meanwhile happens while a derivation is surely outstanding,
// however fast the machine, and a derivation that should not be needed at
// all shows as pending.
class kvDerivationHold
{
public:
    kvDerivationHold();
    ~kvDerivationHold();
    kvDerivationHold(const kvDerivationHold&) = delete;
    kvDerivationHold& operator=(const kvDerivationHold&) = delete;

    // `action` runs once, from the event loop, as soon as a derivation waits.
    void whenWaiting(std::function<void()> action);
    bool actionRan() const { return m_ran; }
    void release();
    // Released, the derivations done and what they posted delivered.
    void drain();

private:
    QSemaphore m_gate;
    QTimer m_poll;
    int m_maxThreads = 0;
    bool m_released = false;
    bool m_ran = false;
};
