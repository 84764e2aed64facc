/*
 * Runs a thread beside the GUI thread that polls a stop flag every 20 ms and ends the process once
 * the time limit has passed.
 */
#include "kvGuiWatchdog.h"

#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>

kvGuiWatchdog::kvGuiWatchdog(int seconds)
    : m_seconds(seconds)
{
    start();
}

kvGuiWatchdog::~kvGuiWatchdog()
{
    // The thread reads members of this object, so it must have left run() before they are
    // destroyed; the wait takes about one 20 ms sleep.
    m_done = true;
    wait();
}

void kvGuiWatchdog::run()
{
    QElapsedTimer timer;
    timer.start();
    while (!m_done) {
        if (timer.elapsed() > m_seconds * 1000) {
            std::fprintf(stderr, "FAIL: the GUI thread hangs\n");
            std::_Exit(3);
        }
        msleep(20);
    }
}
