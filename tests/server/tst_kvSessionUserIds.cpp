#include "kvSessionUserIds.h"

#include <QtTest>

#include <limits>
#include <set>

// The ids of one session: given once while it lives, whatever members ask for.
class tst_kvSessionUserIds : public QObject
{
    Q_OBJECT
private slots:
    void claimsAndNewIds_data();
    void claimsAndNewIds();
    void theGapsStayBounded();
    void afterTheLastIdTheSkippedOnesAreNew();
};

namespace {
// A step: "n" takes a new id, "c<id>" asks for one; each with what it gives
// (0: refused).
struct Step
{
    char kind;
    quint32 id;
    quint32 expected;
};
} // namespace

Q_DECLARE_METATYPE(QVector<Step>)

void tst_kvSessionUserIds::claimsAndNewIds_data()
{
    QTest::addColumn<QVector<Step>>("steps");
    QTest::newRow("new ids count up from 1") << QVector<Step>{{'n', 0, 1}, {'n', 0, 2}, {'n', 0, 3}};
    QTest::newRow("an id given is not given again")
        << QVector<Step>{{'n', 0, 1}, {'n', 0, 2}, {'c', 2, 0}, {'c', 1, 0}, {'n', 0, 3}};
    QTest::newRow("an id asked for first is given, and new ones follow it")
        << QVector<Step>{{'c', 5, 5}, {'n', 0, 6}, {'c', 5, 0}};
    QTest::newRow("the ids skipped below it can be asked for, once each") << QVector<Step>{
        {'c', 5, 5}, {'c', 1, 1}, {'c', 3, 3}, {'c', 4, 4}, {'c', 3, 0}, {'c', 2, 2}, {'c', 2, 0}, {'n', 0, 6}};
    QTest::newRow("0 is never an id") << QVector<Step>{{'c', 0, 0}, {'n', 0, 1}};
    QTest::newRow("several jumps ahead") << QVector<Step>{{'c', 10, 10}, {'c', 20, 20}, {'c', 15, 15}, {'c', 11, 11},
                                                          {'c', 19, 19}, {'c', 20, 0},  {'n', 0, 21},  {'c', 12, 12}};
}

void tst_kvSessionUserIds::claimsAndNewIds()
{
    QFETCH(QVector<Step>, steps);
    kvSessionUserIds ids;
    std::set<quint32> given;
    for (const Step& step : steps) {
        const quint32 got = step.kind == 'n' ? ids.next() : (ids.claim(step.id) ? step.id : 0);
        QCOMPARE(got, step.expected);
        if (got != 0) {
            QVERIFY2(given.insert(got).second, "an id was given twice");
            QVERIFY(ids.wasGiven(got));
        }
    }
}

void tst_kvSessionUserIds::theGapsStayBounded()
{
    // Every second id asked for leaves a gap: past the bound a request that
    // would leave another is refused, and new ids still come.
    kvSessionUserIds ids;
    quint32 id = 1;
    for (int i = 0; i < kvSessionUserIds::MaxGaps; ++i, id += 2)
        QVERIFY(ids.claim(id + 1));
    QVERIFY(!ids.claim(id + 1));
    // One that leaves no new gap is still given: the next in line, and one
    // at the edge of a gap.
    QVERIFY(ids.claim(id));
    QVERIFY(ids.claim(1));
    QVERIFY(!ids.wasGiven(3));
    const quint32 fresh = ids.next();
    QVERIFY(fresh != 0);
    QVERIFY(!ids.claim(fresh));
}

void tst_kvSessionUserIds::afterTheLastIdTheSkippedOnesAreNew()
{
    kvSessionUserIds ids;
    const quint32 last = std::numeric_limits<quint32>::max();
    QCOMPARE(ids.next(), 1u);
    QVERIFY(ids.claim(last - 1));
    QCOMPARE(ids.next(), last);
    // Counted to the end: the ids skipped on the way come next, in order.
    QCOMPARE(ids.next(), 2u);
    QCOMPARE(ids.next(), 3u);
    QVERIFY(!ids.claim(2));
    QVERIFY(ids.claim(100));
    QCOMPARE(ids.next(), 4u);
}

QTEST_APPLESS_MAIN(tst_kvSessionUserIds)
#include "tst_kvSessionUserIds.moc"
