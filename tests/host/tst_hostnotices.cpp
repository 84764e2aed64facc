/*
 * Drives real session clients against a real kvSessionServer on the loopback address, all in one
 * process, and checks what kvHostNotices makes of it. init() sets up a server, a window and the
 * notices; a test then joins clients through joined(), attaches the notices to one of them and
 * lets another act. The outcome is read from history(), mostly through QTRY macros, because they
 * keep the event loop turning that the sockets depend on. Two tests need no session and check the
 * static text functions directly, and the last one looks at the client signals alone.
 */
#include "kvHostNotices.h"
#include "kvNetworkSessionService.h"
#include "kvSessionServer.h"

#include "kvFreezableProxy.h"

#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

// The host's session notices: their texts, and what a real session makes
// them say.
class tst_hostnotices : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void progressText_data();
    void progressText();
    void sentTextCountsReceivers();

    void arrivalsDeparturesAndTheEnd();
    void aLostConnectionIsTold();
    void aRestartedServerTellsNoComingsAndGoings();
    void aDepartureNamesThePersonNotTheirState();
    void whoDoesNotReturnIsToldLate();
    void eachTransferOutcomeIsTold();
    void aSharedPathIsLoadedByItsSenderToo();

private:
    kvNetworkSessionService* joined(const QString& name, const QString& server = QString());
    void restartServer();
    QString writeScene(const QString& name, int size);

    std::unique_ptr<kvSessionServer> m_server;
    // Owns the clients a test has joined. The raw pointers from joined() stay valid while the
    // vector grows, because only the unique_ptrs move; they end with cleanup().
    std::vector<std::unique_ptr<kvNetworkSessionService>> m_clients;
    std::unique_ptr<QMainWindow> m_window;
    std::unique_ptr<kvHostNotices> m_notices;
    // One folder for the whole run: downloads, written scenes and Bob's cache outlast a single
    // test function.
    QTemporaryDir m_dir;
};

// QtTest calls this before each test function and each data row, so notices of one test cannot
// show up in the history of the next.
void tst_hostnotices::init()
{
    m_server = std::make_unique<kvSessionServer>(kvSessionServerOptions());
    // Port 0 lets the system pick a free port; serverUrl() and serverPort() tell which one it was.
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    m_window = std::make_unique<QMainWindow>();
    m_notices = std::make_unique<kvHostNotices>(m_window->statusBar());
}

void tst_hostnotices::cleanup()
{
    // The order matters. The notices were given the window's status bar and a client, so they go
    // before both; the clients go before the server, so that its end is not a lost connection to
    // them.
    m_notices.reset();
    m_clients.clear();
    m_window.reset();
    m_server.reset();
    // A top-level widget still alive here was left behind by the test, for example a dialog
    // without a parent.
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

// Joins a new client to the session "review" and returns it, or nullptr if it is not connected
// once join() returns. An empty `server` means the direct way to m_server; a test that has to cut
// off one participant passes the address of a kvFreezableProxy instead.
kvNetworkSessionService* tst_hostnotices::joined(const QString& name, const QString& server)
{
    auto client = std::make_unique<kvNetworkSessionService>();
    client->setJoinTimeout(5000);
    client->setDownloadDirectory(m_dir.path());
    client->join((server.isEmpty() ? m_server->serverUrl() : server) + QStringLiteral("/review"), name,
                 QColor(0, 0, 0, 0), QStringLiteral("Lab"), QString(), 0);
    if (!client->isConnected())
        return nullptr;
    m_clients.push_back(std::move(client));
    return m_clients.back().get();
}

// Writes `size` bytes of 'k', which is enough for a transfer but is no scene to open. Returns an
// empty path if the file cannot be created. The file closes on return, so its content is written
// out before the caller uses the path.
QString tst_hostnotices::writeScene(const QString& name, int size)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(QByteArray(size, 'k'));
    return path;
}

void tst_hostnotices::progressText_data()
{
    QTest::addColumn<bool>("sending");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QString>("expected");
    // 500000 bytes in 500 ms make 1000000 bytes a second, shown as 1.0 MB/s: the units are
    // decimal.
    QTest::newRow("sending, half, 1 MB/s")
        << true << qint64(500000) << qint64(1000000) << qint64(500) << "Sending \"part.glb\": 50 % (1.0 MB/s)";
    // Without elapsed time there is no rate to work out, so the bracket is left off.
    QTest::newRow("receiving, no time yet")
        << false << qint64(10) << qint64(1000) << qint64(0) << "Receiving \"part.glb\": 1 %";
    // A size of 0 allows no division; the share is then 100 %, not 0 %.
    QTest::newRow("an empty scene is complete")
        << false << qint64(0) << qint64(0) << qint64(0) << "Receiving \"part.glb\": 100 %";
    // 2000 of 1000 bytes would be 200 %. The share is capped, but the rate still counts the 2000
    // bytes over one second.
    QTest::newRow("never over 100") << true << qint64(2000) << qint64(1000) << qint64(1000)
                                    << "Sending \"part.glb\": 100 % (2.0 kB/s)";
}

void tst_hostnotices::progressText()
{
    QFETCH(bool, sending);
    QFETCH(qint64, bytes);
    QFETCH(qint64, size);
    QFETCH(qint64, elapsedMs);
    QFETCH(QString, expected);
    // The expected texts have a decimal point, so the default locale is set to C. It stays that
    // way for the tests that follow.
    QLocale::setDefault(QLocale::c());
    QCOMPARE(kvHostNotices::progressText(sending, QStringLiteral("part.glb"), bytes, size, elapsedMs), expected);
}

void tst_hostnotices::sentTextCountsReceivers()
{
    QCOMPARE(kvHostNotices::sentText(QStringLiteral("a.stl"), 1),
             QStringLiteral("Scene \"a.stl\" sent to 1 participant"));
    QCOMPARE(kvHostNotices::sentText(QStringLiteral("a.stl"), 3),
             QStringLiteral("Scene \"a.stl\" sent to 3 participants"));
    // Those that held it already are named, one or several.
    QCOMPARE(kvHostNotices::sentText(QStringLiteral("a.stl"), 3, 2),
             QStringLiteral("Scene \"a.stl\" sent to 3 participants (2 had it already)"));
    // The remark in brackets counts how many of the receivers had the file; it is not added to the
    // 3.
    QCOMPARE(kvHostNotices::sentText(QStringLiteral("a.stl"), 3, 1),
             QStringLiteral("Scene \"a.stl\" sent to 3 participants (1 had it already)"));
    QCOMPARE(kvHostNotices::sentText(QStringLiteral("a.stl"), 1, 1),
             QStringLiteral("Scene \"a.stl\" sent to 1 participant, who had it already"));
}

void tst_hostnotices::arrivalsDeparturesAndTheEnd()
{
    kvNetworkSessionService* ann = joined(QStringLiteral("Ann"));
    QVERIFY(ann);
    // Attached before Bob joins, so that his arrival is a change to tell.
    m_notices->attach(ann);
    kvNetworkSessionService* bob = joined(QStringLiteral("Bob"));
    QVERIFY(bob);
    QTRY_VERIFY(m_notices->history().contains(QStringLiteral("Bob joined")));
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("Bob joined"));
    bob->leave();
    QTRY_VERIFY(m_notices->history().contains(QStringLiteral("Bob left")));

    kvNetworkSessionService* cem = joined(QStringLiteral("Cem"));
    QVERIFY(cem);
    QTRY_VERIFY(m_notices->history().contains(QStringLiteral("Cem joined")));
    cem->endSessionForAll();
    // Ann is told who ended it, not that the connection broke.
    QTRY_VERIFY(m_notices->history().contains(QStringLiteral("Cem ended the session for everyone")));
    QVERIFY(!ann->isConnected());
    QVERIFY(!m_notices->history().contains(kvHostNotices::connectionLostText()));
}

void tst_hostnotices::aLostConnectionIsTold()
{
    kvNetworkSessionService* ann = joined(QStringLiteral("Ann"));
    QVERIFY(ann);
    m_notices->attach(ann);
    QSignalSpy lost(ann, &kvNetworkSessionService::connectionLost);
    // Destroying the server drops Ann's connection without any word that the session has ended,
    // unlike endSessionForAll() above.
    m_server.reset();
    // Still in the session while it tries to take its seat back; Leave stops that.
    QTRY_VERIFY(ann->isReconnecting());
    QCOMPARE(lost.count(), 1);
    QVERIFY(m_notices->history().contains(kvHostNotices::connectionLostText()));
    // isConnected() means "has a place in the session", not "has a working socket": it stays true
    // during the attempts to reconnect and turns false with leave().
    QVERIFY(ann->isConnected());
    ann->leave();
    QVERIFY(!ann->isConnected());
    QVERIFY(!ann->isReconnecting());

    // Leaving oneself is no loss.
    m_server = std::make_unique<kvSessionServer>(kvSessionServerOptions());
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    kvNetworkSessionService* bob = joined(QStringLiteral("Bob"));
    QVERIFY(bob);
    QSignalSpy bobLost(bob, &kvNetworkSessionService::connectionLost);
    bob->leave();
    QVERIFY(!bob->isConnected());
    QCOMPARE(bobLost.count(), 0);
}

void tst_hostnotices::restartServer()
{
    // The port is read before the old server goes, and the old server goes before the new one
    // listens, since both use the same port. Clients and proxies keep trying that port and so find
    // the new server.
    const quint16 port = m_server->serverPort();
    m_server.reset();
    // A new process that knows nothing of the session.
    m_server = std::make_unique<kvSessionServer>(kvSessionServerOptions());
    QVERIFY(m_server->listen(QHostAddress::LocalHost, port));
}

void tst_hostnotices::aRestartedServerTellsNoComingsAndGoings()
{
    kvNetworkSessionService* ann = joined(QStringLiteral("Ann"));
    QVERIFY(ann);
    m_notices->attach(ann);
    // Bob's way to the server stays down until Ann is back: the server
    // first has Ann alone, then Bob comes back too.
    kvFreezableProxy bobsWay(m_server->serverPort());
    // Bob reaches the same server and session as Ann, but through a proxy that can be shut for him
    // alone.
    kvNetworkSessionService* bob = joined(QStringLiteral("Bob"), QStringLiteral("127.0.0.1:%1").arg(bobsWay.port()));
    QVERIFY(bob);
    QTRY_COMPARE(ann->getUsers().size(), 2);
    QTRY_VERIFY(m_notices->history().contains(QStringLiteral("Bob joined")));
    QSignalSpy annBack(ann, &kvNetworkSessionService::reconnected);
    QSignalSpy bobBack(bob, &kvNetworkSessionService::reconnected);

    // Shut before the restart, or Bob could be back first and the gap under test would not arise.
    bobsWay.setDown(true);
    restartServer();
    QTRY_COMPARE_WITH_TIMEOUT(annBack.count(), 1, 20000);
    // Ann's list now lacks Bob, although he has not left. This is the moment at which a plain
    // comparison of lists would tell "Bob left".
    QTRY_COMPARE(ann->getUsers().size(), 1);
    bobsWay.setDown(false);
    QTRY_COMPARE_WITH_TIMEOUT(bobBack.count(), 1, 20000);
    QTRY_COMPARE(ann->getUsers().size(), 2);
    // The one entry is from his first arrival; coming back adds none.
    QCOMPARE(m_notices->history().count(QStringLiteral("Bob joined")), 1);
    QVERIFY(!m_notices->history().contains(QStringLiteral("Bob left")));
    QVERIFY(m_notices->history().contains(kvHostNotices::reconnectedText()));
    bob->leave();
    // Going after coming back is news again, at once.
    QTRY_VERIFY(m_notices->history().contains(QStringLiteral("Bob left")));
}

void tst_hostnotices::aDepartureNamesThePersonNotTheirState()
{
    // Replaces the server from init() before anyone has joined. A seat is kept for only 300 ms, so
    // the departure comes well within the five seconds QTRY_VERIFY waits.
    m_server = std::make_unique<kvSessionServer>([] {
        kvSessionServerOptions options;
        options.seatGraceMs = 300;
        return options;
    }());
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    kvNetworkSessionService* ann = joined(QStringLiteral("Ann"));
    QVERIFY(ann);
    m_notices->attach(ann);
    kvFreezableProxy bobsWay(m_server->serverPort());
    kvNetworkSessionService* bob = joined(QStringLiteral("Bob"), QStringLiteral("127.0.0.1:%1").arg(bobsWay.port()));
    QVERIFY(bob);
    // Otherwise Bob could take his seat back and there would be no departure to tell.
    bob->setReconnectEnabled(false);
    // Bob drops off; his seat is kept for a moment, then given up.
    bobsWay.cut();
    QTRY_VERIFY(m_notices->history().contains(QStringLiteral("Bob left")));
    for (const QString& notice : m_notices->history())
        QVERIFY2(!notice.contains(QStringLiteral("reconnecting")), qPrintable(notice));
}

void tst_hostnotices::whoDoesNotReturnIsToldLate()
{
    kvNetworkSessionService* ann = joined(QStringLiteral("Ann"));
    QVERIFY(ann);
    m_notices->attach(ann);
    // Shortens the time an absent participant is given to return after a restart, so that the test
    // need not wait out the default.
    m_notices->setReturnGraceMs(1500);
    kvFreezableProxy bobsWay(m_server->serverPort());
    kvNetworkSessionService* bob = joined(QStringLiteral("Bob"), QStringLiteral("127.0.0.1:%1").arg(bobsWay.port()));
    QVERIFY(bob);
    QTRY_COMPARE(ann->getUsers().size(), 2);
    QSignalSpy annBack(ann, &kvNetworkSessionService::reconnected);
    bobsWay.setDown(true);
    restartServer();
    QTRY_COMPARE_WITH_TIMEOUT(annBack.count(), 1, 20000);
    QTRY_COMPARE(ann->getUsers().size(), 1);
    // Bob never comes back: once the grace is over, that is told.
    QTRY_VERIFY_WITH_TIMEOUT(m_notices->history().contains(QStringLiteral("Bob left")), 10000);
    // Bob is still trying to reconnect; leaving stops that before the proxy goes out of scope.
    bob->leave();
}

void tst_hostnotices::eachTransferOutcomeIsTold()
{
    kvNetworkSessionService* ann = joined(QStringLiteral("Ann"));
    kvNetworkSessionService* bob = joined(QStringLiteral("Bob"));
    kvNetworkSessionService* cem = joined(QStringLiteral("Cem"));
    QVERIFY(ann && bob && cem);
    m_notices->attach(ann);
    // A second set of notices, for Bob's side, with its own history. It shares the status bar with
    // m_notices, so this test reads histories and not the bar.
    kvHostNotices atBob(m_window->statusBar());
    atBob.attach(bob);
    // Ann must know both others before she sends to all, or the counts below would not hold.
    QTRY_COMPARE(ann->getUsers().size(), 3);

    // Nothing loaded: said, not silently dropped.
    ann->sendSceneToAll();
    QTRY_VERIFY(!m_notices->history().isEmpty());
    QVERIFY2(m_notices->history().last().contains(QStringLiteral("no scene is loaded")),
             qPrintable(m_notices->history().last()));

    // Cem takes no scene this large; Bob does, and keeps it.
    cem->setMaxSceneSize(1000);
    bob->enableSceneCache(m_dir.filePath(QStringLiteral("bob-cache")), qint64(1) << 30);
    const QString scene = writeScene(QStringLiteral("part.glb"), 600 * 1024);
    ann->setLocalScene(QStringLiteral("part.glb"), 1, scene);
    QSignalSpy progress(ann, &kvNetworkSessionService::sceneTransferProgress);
    ann->sendSceneToAll();
    // Of the two others only Bob is counted, as Cem took nothing.
    QTRY_VERIFY(m_notices->history().contains(QStringLiteral("Scene \"part.glb\" sent to 1 participant")));
    const QString declined = QStringLiteral("Cem could not receive \"part.glb\": ");
    QVERIFY(std::any_of(m_notices->history().cbegin(), m_notices->history().cend(), [&](const QString& n) {
        return n.startsWith(declined) && n.contains(QStringLiteral("larger"));
    }));
    QVERIFY(progress.count() > 0);
    // The last progress signal carries the full 614400 bytes in its fourth argument.
    QCOMPARE(progress.last().at(3).toLongLong(), qint64(600 * 1024));
    QTRY_VERIFY(atBob.history().contains(QStringLiteral("Received \"part.glb\" from Ann")));
    // No progress line stays behind.
    QVERIFY(m_notices->transferText().isEmpty());

    // Sent again: Bob holds it and gets nothing but the word to load it.
    ann->sendSceneToAll();
    QTRY_VERIFY(
        m_notices->history().contains(QStringLiteral("Scene \"part.glb\" sent to 1 participant, who had it already")));
    // No scene data went out the second time, yet Bob is told of the scene again, which makes two
    // entries in his history.
    QCOMPARE(ann->lastSceneWireBytes(), qint64(0));
    QTRY_COMPARE(atBob.history().count(QStringLiteral("Received \"part.glb\" from Ann")), 2);
}

void tst_hostnotices::aSharedPathIsLoadedByItsSenderToo()
{
    kvNetworkSessionService* ann = joined(QStringLiteral("Ann"));
    kvNetworkSessionService* bob = joined(QStringLiteral("Bob"));
    QVERIFY(ann && bob);
    QTRY_COMPARE(bob->getUsers().size(), 2);
    QSignalSpy sent(ann, &kvNetworkSessionService::networkSceneSent);
    QSignalSpy asked(bob, &kvNetworkSessionService::networkSceneReceived);
    QSignalSpy askedAnn(ann, &kvNetworkSessionService::networkSceneReceived);
    // No file is made at this path: what travels is the text of the path, not a scene.
    ann->sendNetworkSceneToAll(QStringLiteral("/srv/models/part.glb"));
    // Checked without waiting: the sender's signal comes during the call itself. It is Ann's cue,
    // as she gets no networkSceneReceived of her own.
    QCOMPARE(sent.count(), 1);
    QCOMPARE(sent.at(0).at(0).toString(), QStringLiteral("/srv/models/part.glb"));
    QTRY_COMPARE(asked.count(), 1);
    // Bob's host can name who asks.
    QCOMPARE(asked.at(0).at(1).toString(), QStringLiteral("Ann"));
    QCOMPARE(askedAnn.count(), 0);
}

QTEST_MAIN(tst_hostnotices)
#include "tst_hostnotices.moc"
