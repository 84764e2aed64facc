#include "kvSessionMessageBudget.h"

#include <QtTest>

// The budget of messages per client address, on a clock the test moves.
class tst_kvSessionMessageBudget : public QObject
{
    Q_OBJECT
private slots:
    void eachAddressHasItsOwnBucket_data();
    void eachAddressHasItsOwnBucket();
    void noBudgetPassesEverything();
    void aFloodOfNewAddressesStaysBoundedAndForgetsNoSpender();
};

namespace {
// `count` messages from `address` at `at` ms, of which `passing` pass.
struct Send
{
    qint64 at;
    QString address;
    int count;
    int passing;
};
} // namespace

Q_DECLARE_METATYPE(QVector<Send>)

void tst_kvSessionMessageBudget::eachAddressHasItsOwnBucket_data()
{
    // 100 a second, bursts of one second's worth: a token every 10 ms.
    QTest::addColumn<QVector<Send>>("sends");
    QTest::newRow("a second's worth passes at once, no more")
        << QVector<Send>{{0, "10.0.0.1", 100, 100}, {0, "10.0.0.1", 5, 0}};
    QTest::newRow("another address is not held back by a spent one")
        << QVector<Send>{{0, "10.0.0.1", 150, 100}, {0, "10.0.0.2", 100, 100}};
    QTest::newRow("tokens come back at the rate") << QVector<Send>{
        {0, "10.0.0.1", 100, 100}, {9, "10.0.0.1", 1, 0}, {10, "10.0.0.1", 2, 1}, {500, "10.0.0.1", 60, 49}};
    QTest::newRow("a quiet address refills to one burst, not more")
        << QVector<Send>{{0, "10.0.0.1", 1, 1}, {60000, "10.0.0.1", 120, 100}};
    QTest::newRow("a steady sender at the rate loses nothing")
        << QVector<Send>{{0, "10.0.0.1", 1, 1}, {10, "10.0.0.1", 1, 1}, {20, "10.0.0.1", 1, 1}, {30, "10.0.0.1", 1, 1}};
}

void tst_kvSessionMessageBudget::eachAddressHasItsOwnBucket()
{
    QFETCH(QVector<Send>, sends);
    qint64 now = 1000000;
    kvSessionMessageBudget budget(100, [&now] { return now; });
    for (const Send& send : sends) {
        now = 1000000 + send.at;
        int passed = 0;
        for (int i = 0; i < send.count; ++i)
            passed += budget.spend(send.address) ? 1 : 0;
        QCOMPARE(passed, send.passing);
    }
}

void tst_kvSessionMessageBudget::noBudgetPassesEverything()
{
    kvSessionMessageBudget budget(0, [] { return qint64(0); });
    for (int i = 0; i < 100000; ++i)
        QVERIFY(budget.spend(QStringLiteral("10.0.0.1")));
    QCOMPARE(budget.addresses(), 0);
}

void tst_kvSessionMessageBudget::aFloodOfNewAddressesStaysBoundedAndForgetsNoSpender()
{
    qint64 now = 1000000;
    const qint64 start = now;
    kvSessionMessageBudget budget(10, [&now] { return now; });
    const QString flooder = QStringLiteral("10.0.0.1");
    int flooderPassed = 0;
    // Ever new addresses, one message each, a millisecond apart in tens,
    // while the flooder sends all it can: were it forgotten, it would come
    // back with a full bucket.
    for (int i = 0; i < 2 * kvSessionMessageBudget::MaxAddresses; ++i) {
        budget.spend(QStringLiteral("2001:db8::%1").arg(i, 0, 16));
        if (i % 10 == 0) {
            ++now;
            while (budget.spend(flooder))
                ++flooderPassed;
        }
        QVERIFY(budget.addresses() <= kvSessionMessageBudget::MaxAddresses);
    }
    // One burst and the rate over the time, within a token of rounding.
    QVERIFY2(flooderPassed <= 10 + (now - start) * 10 / 1000 + 1, qPrintable(QString::number(flooderPassed)));
}

QTEST_GUILESS_MAIN(tst_kvSessionMessageBudget)
#include "tst_kvSessionMessageBudget.moc"
