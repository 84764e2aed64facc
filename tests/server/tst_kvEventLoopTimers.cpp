// The due-ordered timer table of the asio event loop, on times the test names.
#include "kvEventLoopTimers.h"

#include <QTest>
#include <QTimerEvent>

#include <functional>

class tst_kvEventLoopTimers : public QObject
{
    Q_OBJECT
private slots:
    void timersFireInDueOrderAndKeepTheirRhythm();
    void aTimerThatFellBehindStartsAfresh();
    void aTimerStoppedOrStartedByAnotherWaitsAsItShould();
    void removedAndQueriedTimers();
};

namespace {
// Notes the timers that fire at it, and may act on each.
class Recorder : public QObject
{
public:
    QList<int> fired;
    std::function<void(int)> onFire;

protected:
    void timerEvent(QTimerEvent* event) override
    {
        fired << event->timerId();
        if (onFire)
            onFire(event->timerId());
    }
};
} // namespace

void tst_kvEventLoopTimers::timersFireInDueOrderAndKeepTheirRhythm()
{
    kvEventLoopTimers timers;
    Recorder recorder;
    timers.add(1, 30, Qt::CoarseTimer, &recorder, 1000);
    timers.add(2, 10, Qt::PreciseTimer, &recorder, 1000);
    timers.add(3, 20, Qt::CoarseTimer, &recorder, 1000);
    QCOMPARE(timers.nextDueMs(), qint64(1010));
    QVERIFY(!timers.activate(1009));
    QVERIFY(recorder.fired.isEmpty());
    // Two milliseconds late: next due one interval after it was due, not after it fired.
    QVERIFY(timers.activate(1012));
    QCOMPARE(recorder.fired, QList<int>{2});
    QCOMPARE(timers.remainingMs(2, 1012), 8);
    recorder.fired.clear();
    // Several due at once fire soonest first.
    QVERIFY(timers.activate(1031));
    QCOMPARE(recorder.fired, (QList<int>{2, 3, 1}));
    QCOMPARE(timers.remainingMs(3, 1031), 9);
    QCOMPARE(timers.remainingMs(1, 1031), 29);
    QCOMPARE(timers.nextDueMs(), qint64(1040));
}

void tst_kvEventLoopTimers::aTimerThatFellBehindStartsAfresh()
{
    kvEventLoopTimers timers;
    Recorder recorder;
    timers.add(7, 10, Qt::CoarseTimer, &recorder, 0);
    // Five intervals late: it fires once, not five times, and is next due
    // one interval from now.
    QVERIFY(timers.activate(55));
    QCOMPARE(recorder.fired, QList<int>{7});
    QCOMPARE(timers.nextDueMs(), qint64(65));
    // One of interval 0 fires once a pass, and is due at once again.
    timers.add(8, 0, Qt::CoarseTimer, &recorder, 55);
    recorder.fired.clear();
    QVERIFY(timers.activate(56));
    QCOMPARE(recorder.fired, QList<int>{8});
    QCOMPARE(timers.nextDueMs(), qint64(56));
}

void tst_kvEventLoopTimers::aTimerStoppedOrStartedByAnotherWaitsAsItShould()
{
    kvEventLoopTimers timers;
    Recorder recorder;
    timers.add(1, 10, Qt::CoarseTimer, &recorder, 0);
    timers.add(2, 10, Qt::CoarseTimer, &recorder, 0);
    // The first to fire stops the second, due at the same time, and starts
    // one of interval 0: the second does not fire, the new one waits for the
    // next pass.
    recorder.onFire = [&](int id) {
        if (id == 1) {
            QVERIFY(timers.remove(2));
            timers.add(3, 0, Qt::CoarseTimer, &recorder, 10);
        }
    };
    QVERIFY(timers.activate(10));
    QCOMPARE(recorder.fired, QList<int>{1});
    recorder.onFire = nullptr;
    recorder.fired.clear();
    QVERIFY(timers.activate(11));
    QCOMPARE(recorder.fired, QList<int>{3});
    // A timer that removes itself while it fires is gone afterwards.
    recorder.onFire = [&](int id) { timers.remove(id); };
    recorder.fired.clear();
    QVERIFY(timers.activate(20));
    QCOMPARE(recorder.fired, (QList<int>{3, 1}));
    QVERIFY(timers.isEmpty());
}

void tst_kvEventLoopTimers::removedAndQueriedTimers()
{
    kvEventLoopTimers timers;
    Recorder a, b;
    timers.add(1, 10, Qt::CoarseTimer, &a, 0);
    timers.add(2, 20, Qt::PreciseTimer, &b, 0);
    timers.add(3, 30, Qt::VeryCoarseTimer, &a, 0);
    const QList<QAbstractEventDispatcher::TimerInfo> ofA = timers.timersOf(&a);
    QCOMPARE(ofA.size(), 2);
    for (const QAbstractEventDispatcher::TimerInfo& info : ofA) {
        QVERIFY(info.timerId == 1 || info.timerId == 3);
        QCOMPARE(info.interval, info.timerId * 10);
        QCOMPARE(info.timerType, info.timerId == 1 ? Qt::CoarseTimer : Qt::VeryCoarseTimer);
    }
    QVERIFY(timers.removeFor(&a));
    QVERIFY(!timers.removeFor(&a));
    QCOMPARE(timers.remainingMs(1, 0), -1);
    QCOMPARE(timers.remainingMs(2, 5), 15);
    QVERIFY(!timers.remove(1));
    QCOMPARE(timers.nextDueMs(), qint64(20));
    QVERIFY(timers.activate(100));
    QVERIFY(a.fired.isEmpty());
    QCOMPARE(b.fired, QList<int>{2});
}

QTEST_GUILESS_MAIN(tst_kvEventLoopTimers)
#include "tst_kvEventLoopTimers.moc"
