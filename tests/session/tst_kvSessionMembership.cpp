// End to end: a real server on a loopback port and real clients in one process.
// Who is in a session and what they see of each other: joining, profiles, leaving, ending.
#include "kvNetworkSessionService.h"
#include "kvSessionTestServer.h"

#include <QApplication>
#include <QTcpServer>
#include <QtTest>

#include <functional>

namespace {
// Both the colour passed to join() and the one expected back, so requests and checks can't drift
// apart.
const QColor kRed = kvSessionTestServer::red();
// Alpha 0 is how these tests ask for an automatic colour. The server must answer with an opaque
// one, so this value should not come back in a participant list.
const QColor kAuto(0, 0, 0, 0);
} // namespace

// QtTest calls init() before and cleanup() after each test function, and also around each data
// row. So every run starts on a freshly started server, and ids, sessions and clients don't carry
// over although m_server is one member shared by all tests. The tests never delete a client they
// get from newClient().
class tst_kvSessionMembership : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void twoClientsSeeEachOther();
    void userIdsAreUniqueAndNonZero();
    void sessionsAreSeparate();
    void profileEditReachesTheOthers();
    void staleListDoesNotUndoALocalEdit();
    void callsWhileNotConnectedAreHarmless();
    void nestedCallsDuringJoin_data();
    void nestedCallsDuringJoin();
    void differentSceneChecksumIsReported();
    void leaveReachesEveryone();
    void endForAllReachesEveryone();
    void spectatingFollowsTheParticipantList();
    void sessionConfigTextIsAnnounced();

private:
    kvSessionTestServer m_server;
};

void tst_kvSessionMembership::init()
{
    // A failing check here makes QtTest skip the test function, so the tests can rely on a running
    // server.
    QVERIFY(m_server.start());
}

void tst_kvSessionMembership::cleanup()
{
    // The reset comes before the window check: what is still listed afterwards has outlived the
    // clients, for example a progress window left open by a join.
    m_server.reset();
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_kvSessionMembership::twoClientsSeeEachOther()
{
    kvNetworkSessionService* a = m_server.newClient();
    kvNetworkSessionService* b = m_server.newClient();
    // The spies must exist before join(), because the progress signals they count are emitted
    // while it runs.
    QSignalSpy aStatus(a, &kvSessionService::statusChanged);
    QSignalSpy aArrives(a, &kvSessionService::userArrives);
    QSignalSpy progress(a, &kvSessionService::progressChanged);
    QSignalSpy finished(a, &kvSessionService::progressFinished);

    QVERIFY(m_server.join(a, m_server.link(), QStringLiteral("Ann"), kRed, QStringLiteral("Lab")));
    QCOMPARE(finished.count(), 1);
    // At least two reports are needed, or first() and last() below would be the same one and could
    // not be both -1 and 100.
    QVERIFY(progress.count() >= 2);
    QCOMPARE(progress.first().at(1).toInt(), -1); // busy while connecting
    QCOMPARE(progress.last().at(1).toInt(), 100);
    QVERIFY(aStatus.count() >= 1);
    QCOMPARE(a->getSessionUrl(), m_server.link());

    QVERIFY(m_server.join(b, m_server.link(), QStringLiteral("Bob"), kAuto, QStringLiteral("Office")));
    // Ann hears of Bob through the server, so her list is polled. Bob's own list is compared once,
    // without waiting.
    QTRY_COMPARE(a->getUsers().size(), 2);
    QCOMPARE(b->getUsers().size(), 2);
    // The spy was already there when Ann joined, so a count of 1 also proves that her own joining
    // is not announced to her as an arrival.
    QCOMPARE(aArrives.count(), 1);
    QCOMPARE(aArrives.first().first().value<kvdSessionUser>().getUserName(), QStringLiteral("Bob"));

    // The same checks run on both clients, since each keeps its own copy of the list and the two
    // must agree.
    for (kvNetworkSessionService* client : {a, b}) {
        QHash<QString, kvdSessionUser> byName;
        for (const kvdSessionUser& user : client->getUsers())
            byName.insert(user.getUserName(), user);
        QCOMPARE(byName.value(QStringLiteral("Ann")).getRoom(), QStringLiteral("Lab"));
        QCOMPARE(byName.value(QStringLiteral("Bob")).getRoom(), QStringLiteral("Office"));
        QCOMPARE(byName.value(QStringLiteral("Ann")).getUserColor(), kRed);
        // "Auto" becomes a palette colour that Ann does not wear.
        const QColor bob = byName.value(QStringLiteral("Bob")).getUserColor();
        QCOMPARE(bob.alpha(), 255);
        QVERIFY(bob != kRed);
        // QColor's comparison covers alpha and colour spec too. Going through rgb() gives a plain
        // opaque RGB value that can be matched against the palette.
        QVERIFY(a->getColors().values().contains(QColor(bob.rgb())));
    }
    QCOMPARE(a->getLocalUser().getUserName(), QStringLiteral("Ann"));
    QCOMPARE(b->getLocalUser().getUserName(), QStringLiteral("Bob"));
    // The local participant is exactly one row of the list, and the same.
    for (kvNetworkSessionService* client : {a, b}) {
        const kvdSessionUser local = client->getLocalUser();
        int rows = 0;
        for (const kvdSessionUser& user : client->getUsers()) {
            // Rows are matched by id, and the count is compared after the loop: 0 would mean the
            // local user is missing from the list, 2 that it is listed twice.
            if (user.getUserId() != local.getUserId())
                continue;
            ++rows;
            QCOMPARE(user.getUserName(), local.getUserName());
            QCOMPARE(user.getRoom(), local.getRoom());
            QCOMPARE(user.getUserColor(), local.getUserColor());
        }
        QCOMPARE(rows, 1);
    }
    // "Auto" is answered with the colour the server chose, not transparent.
    QCOMPARE(b->getLocalUser().getUserColor().alpha(), 255);
    // Every participant has a device image for the panel's icon.
    QVERIFY(!a->getUsers().first().getDeviceImage().isNull());
    // The server's own count, so the result doesn't rest on the clients' lists alone.
    QCOMPARE(m_server.server()->participantCount(QStringLiteral("team")), 2);
}

void tst_kvSessionMembership::userIdsAreUniqueAndNonZero()
{
    // A set drops duplicates: three joins that leave fewer than three entries mean an id was
    // handed out twice.
    QSet<quint32> ids;
    for (int i = 0; i < 3; ++i) {
        kvNetworkSessionService* client = m_server.newClient();
        QVERIFY(m_server.join(client, m_server.link(), QStringLiteral("User %1").arg(i)));
        QVERIFY(client->getLocalUser().getUserId() != 0);
        ids.insert(client->getLocalUser().getUserId());
    }
    QCOMPARE(ids.size(), 3);
    // A rejoin gets a fresh id, not one still shown by the others.
    m_server.clients().at(0)->leave();
    QVERIFY(m_server.join(m_server.clients().at(0), m_server.link(), QStringLiteral("User 0")));
    // The set still holds this client's earlier id as well as those of the two who stayed, so
    // neither a reused nor a clashing id passes.
    QVERIFY(!ids.contains(m_server.clients().at(0)->getLocalUser().getUserId()));
}

void tst_kvSessionMembership::sessionsAreSeparate()
{
    kvNetworkSessionService* a = m_server.newClient();
    kvNetworkSessionService* b = m_server.newClient();
    kvNetworkSessionService* c = m_server.newClient();
    QVERIFY(m_server.join(a, m_server.link(), QStringLiteral("Ann")));
    // The appended 2 names a different session on the same server, so Bob must end up alone.
    QVERIFY(m_server.join(b, m_server.link() + QStringLiteral("2"), QStringLiteral("Bob")));
    QVERIFY(m_server.join(c, m_server.link(), QStringLiteral("Cy")));
    // Waiting until Ann sees Cy means that his arrival has already been sent round when Bob's list
    // is checked for strangers.
    QTRY_COMPARE(a->getUsers().size(), 2);
    QCOMPARE(b->getUsers().size(), 1);
    QCOMPARE(m_server.server()->sessionCount(), 2);
    // Ids are per session: each session starts at 1.
    QCOMPARE(a->getLocalUser().getUserId(), 1u);
    // Ann and Bob both hold id 1 at the same moment, so an id identifies a participant only
    // together with the session.
    QCOMPARE(b->getLocalUser().getUserId(), 1u);
}

void tst_kvSessionMembership::profileEditReachesTheOthers()
{
    kvNetworkSessionService* a = m_server.newClient();
    kvNetworkSessionService* b = m_server.newClient();
    QVERIFY(m_server.join(a, m_server.link(), QStringLiteral("Ann")));
    QVERIFY(m_server.join(b, m_server.link(), QStringLiteral("Bob")));
    // Created after both joins, so the refreshes of Bob's own joining are not counted.
    QSignalSpy bStatus(b, &kvSessionService::statusChanged);

    a->setUserName(QStringLiteral("Annette"));
    a->setRoom(QStringLiteral("Studio"));
    a->setUserColor(QColor(Qt::blue));
    a->setLocalDevice(QStringLiteral("Headset"), true);
    // Ann is looked up by id because her name is one of the things being changed. The QTRY macros
    // call this again on each poll, so they see the current list; a default-built user stands for
    // "not in the list".
    auto annOnB = [b, a] {
        for (const kvdSessionUser& user : b->getUsers())
            if (user.getUserId() == a->getLocalUser().getUserId())
                return user;
        return kvdSessionUser();
    };
    // The colour was set after the name and the room. Once blue has arrived those two must be
    // there as well, so they are compared without waiting.
    QTRY_COMPARE(annOnB().getUserColor(), QColor(Qt::blue));
    QCOMPARE(annOnB().getUserName(), QStringLiteral("Annette"));
    QCOMPARE(annOnB().getRoom(), QStringLiteral("Studio"));
    // The device was set last and may come in a later list than the colour, so it gets its own
    // wait.
    QTRY_VERIFY(annOnB().getIsHmd());
    QCOMPARE(annOnB().getDeviceName(), QStringLiteral("Headset"));
    QVERIFY(bStatus.count() >= 1);
    QCOMPARE(a->getLocalUser().getUserName(), QStringLiteral("Annette"));

    // Not connected: edits go nowhere and nothing breaks.
    a->leave();
    a->setUserName(QStringLiteral("Nobody"));
    // An edit after leave() must not put a row back into the emptied list.
    QCOMPARE(a->getUsers().size(), 0);
}

void tst_kvSessionMembership::staleListDoesNotUndoALocalEdit()
{
    // The panel sends every keystroke and writes getLocalUser() back into
    // its fields on every statusChanged(): a list that the server sent
    // before it saw an edit must neither show nor send the older profile.
    kvNetworkSessionService* a = m_server.newClient();
    kvNetworkSessionService* b = m_server.newClient();
    QVERIFY(m_server.join(a, m_server.link(), QStringLiteral("Ann")));
    QVERIFY(m_server.join(b, m_server.link(), QStringLiteral("Bob")));
    QTRY_COMPARE(a->getUsers().size(), 2);
    // Kept as a value so that the slots and the lookup below find Ann's row whatever she is called
    // by then.
    const quint32 annId = a->getLocalUser().getUserId();

    // When the server sends the list with Bob's new room, Ann (still "Ann"
    // there) renames herself: that list reaches her after her edit.
    QMetaObject::Connection onList;
    // The server lives in this process, so its signal can serve as a hook to place Ann's edit
    // between the sending of a list and its arrival.
    onList = connect(m_server.server(), &kvSessionServer::participantsChanged, this, [&] {
        // Disconnected first, because Ann's own edit makes the server announce the list again and
        // this slot must run once.
        disconnect(onList);
        a->setUserName(QStringLiteral("Annette"));
    });
    // The first refresh after that: another edit, as the next keystroke.
    QStringList shown;
    // Set before setRoom() is called, so a statusChanged() raised by that call cannot send the
    // room a second time.
    bool roomSet = false;
    connect(a, &kvSessionService::statusChanged, this, [&] {
        // "Ann" is still correct before the rename takes effect, so it is skipped until then.
        // Later it is recorded: with "Annette" seen and roomSet true, a stale list that turns the
        // name back adds "Ann" and fails the final check.
        if (a->getLocalUser().getUserName() != QStringLiteral("Ann") || roomSet)
            shown.append(a->getLocalUser().getUserName());
        if (!roomSet && a->getLocalUser().getUserName() != QStringLiteral("Ann")) {
            roomSet = true;
            a->setRoom(QStringLiteral("Studio"));
        }
        // The rows are recorded without that condition: no refresh after this connect may still
        // list Ann under her old name.
        for (const kvdSessionUser& user : a->getUsers())
            if (user.getUserId() == annId)
                shown.append(QStringLiteral("row ") + user.getUserName());
    });
    // This starts the chain: Bob's room makes the server send a list, the hook renames Ann, her
    // next refresh sets her room, and that edit travels back to Bob.
    b->setRoom(QStringLiteral("Office"));
    auto annOnB = [b, annId] {
        for (const kvdSessionUser& user : b->getUsers())
            if (user.getUserId() == annId)
                return user;
        return kvdSessionUser();
    };
    // The room is the last edit of the chain, so seeing it at Bob means the earlier steps have
    // run.
    QTRY_COMPARE(annOnB().getRoom(), QStringLiteral("Studio"));
    // Nothing is awaited here: a list still on its way must not undo the
    // edits, so give one a moment to arrive.
    QTest::qWait(100);
    QCOMPARE(annOnB().getUserName(), QStringLiteral("Annette"));
    QCOMPARE(a->getLocalUser().getUserName(), QStringLiteral("Annette"));
    // Without this the test could pass although the second edit was never made.
    QVERIFY(roomSet);
    QVERIFY2(!shown.contains(QStringLiteral("Ann")) && !shown.contains(QStringLiteral("row Ann")),
             qPrintable(shown.join(QStringLiteral(", "))));
}

void tst_kvSessionMembership::callsWhileNotConnectedAreHarmless()
{
    kvNetworkSessionService* client = m_server.newClient();
    // One spy for each kind of signal the calls below could raise. All of them must stay at 0.
    QSignalSpy status(client, &kvSessionService::statusChanged);
    QSignalSpy failed(client, &kvSessionService::joinFailed);
    QSignalSpy finished(client, &kvSessionService::progressFinished);
    QSignalSpy pointer(client, &kvSessionService::pointerToolActiveChanged);
    QSignalSpy spectate(client, &kvSessionService::spectateChanged);
    QSignalSpy transfer(client, &kvNetworkSessionService::sceneTransferFailed);
    client->leave();
    client->endSessionForAll();
    client->abortConnecting();
    client->setUserName(QStringLiteral("Nobody"));
    client->setRoom(QStringLiteral("Nowhere"));
    client->setUserColor(Qt::green);
    client->setPointerToolActive(true);
    // Id 1 is what the first participant of a session gets, so it is a plausible target, but there
    // is no session to follow anyone in.
    client->spectate(true, 1);
    client->sendSceneToAll();
    client->sendNetworkSceneToAll(QStringLiteral("//share/x"));
    for (QSignalSpy* spy : {&status, &failed, &finished, &pointer, &spectate, &transfer})
        QCOMPARE(spy->count(), 0);
    QVERIFY(!client->isConnected());
    QVERIFY(client->getUsers().isEmpty());
    QCOMPARE(client->getLocalUser().getUserId(), 0u);
    QVERIFY(client->getSessionUrl().isEmpty());
    QVERIFY(!client->isPointerToolActive());
    // None of it leaks into the next session.
    QVERIFY(m_server.join(client, m_server.link(), QStringLiteral("Ann"), kRed, QStringLiteral("Lab")));
    // The earlier "Nobody", "Nowhere" and green must not win over the values given to join().
    QCOMPARE(client->getLocalUser().getUserName(), QStringLiteral("Ann"));
    QCOMPARE(client->getLocalUser().getRoom(), QStringLiteral("Lab"));
    QCOMPARE(client->getLocalUser().getUserColor(), kRed);
}

void tst_kvSessionMembership::nestedCallsDuringJoin_data()
{
    QTest::addColumn<QString>("call");
    // firstFails sends the outer join() to a port where nobody listens. The three columns after it
    // are the state expected once that call has returned.
    QTest::addColumn<bool>("firstFails");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("joinFailures");
    // Both counters cover the outer and the nested attempt together. In the last row the first
    // attempt fails and ends, then the nested one succeeds and ends: 1 failure, 2 finishes.
    QTest::addColumn<int>("finishes");

    // Slots run by the progress window while join() waits.
    QTest::newRow("join again while joining") << "join" << false << true << 0 << 1;
    // Leaving cancels the attempt: the progress ends, but it is not reported as a failed join.
    QTest::newRow("leave while joining") << "leave" << false << false << 0 << 1;
    // Ending for all has no effect before the client is in the session, so the join carries on and
    // succeeds.
    QTest::newRow("end for all while joining") << "end" << false << true << 0 << 1;
    QTest::newRow("profile edit while joining") << "profile" << false << true << 0 << 1;
    // A receiver of the end of a failed attempt starts the next one.
    QTest::newRow("join from the end of a failed join") << "join when finished" << true << true << 1 << 2;
}

void tst_kvSessionMembership::nestedCallsDuringJoin()
{
    QFETCH(QString, call);
    QFETCH(bool, firstFails);
    QFETCH(bool, connected);
    QFETCH(int, joinFailures);
    QFETCH(int, finishes);

    kvNetworkSessionService* client = m_server.newClient();
    QSignalSpy failed(client, &kvSessionService::joinFailed);
    QSignalSpy finished(client, &kvSessionService::progressFinished);
    bool called = false;
    // The nested join emits the same signals as the outer one. The flag is set before the call, so
    // the slot does not start another attempt from within itself.
    auto once = [&](const std::function<void()>& what) {
        if (!called) {
            called = true;
            what();
        }
    };
    if (call == QLatin1String("join when finished")) {
        connect(client, &kvSessionService::progressFinished, this, [&] {
            // Uses the working link, while the outer attempt went to the dead port.
            once([&] { client->join(m_server.link(), QStringLiteral("Ann"), kRed, QString(), QString(), 0); });
        });
    } else {
        connect(client, &kvSessionService::progressChanged, this, [&] {
            once([&] {
                // The nested calls use the name "Eve", so the check for "Ann" at the end shows
                // that the outer join() was the one that counted.
                if (call == QLatin1String("join"))
                    client->join(m_server.link(), QStringLiteral("Eve"), kRed, QString(), QString(), 0);
                else if (call == QLatin1String("leave"))
                    client->leave();
                else if (call == QLatin1String("end"))
                    client->endSessionForAll();
                else if (call == QLatin1String("profile"))
                    client->setUserName(QStringLiteral("Eve"));
            });
        });
    }
    QString link = m_server.link();
    if (firstFails) {
        // Port 0 lets the system pick a free port. The probe closes at the end of this block, so
        // its number then belongs to a port without a listener and the connection is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        link = QStringLiteral("127.0.0.1:%1/team").arg(probe.serverPort());
    }
    client->join(link, QStringLiteral("Ann"), kRed, QString(), QString(), 0);
    // Proves that the slot ran during join(); otherwise the rows would test an ordinary join.
    QVERIFY(called);
    QCOMPARE(client->isConnected(), connected);
    QCOMPARE(failed.count(), joinFailures);
    // The failure reported is the first attempt's own.
    if (joinFailures)
        QVERIFY2(failed.first().first().toString().contains(QLatin1String("Cannot connect")),
                 qPrintable(failed.first().first().toString()));
    QCOMPARE(finished.count(), finishes);
    if (connected) {
        QCOMPARE(client->getLocalUser().getUserName(), QStringLiteral("Ann"));
        // One participant and not two: the nested join must not have opened a second connection to
        // the session.
        QTRY_COMPARE(m_server.server()->participantCount(QStringLiteral("team")), 1);
        QCOMPARE(client->getUsers().size(), 1);
    } else {
        // The server, too, must forget a client that left halfway through joining.
        QTRY_COMPARE(m_server.server()->participantCount(QStringLiteral("team")), 0);
    }
}

void tst_kvSessionMembership::differentSceneChecksumIsReported()
{
    kvNetworkSessionService* a = m_server.newClient();
    kvNetworkSessionService* b = m_server.newClient();
    // Ann sets her scene before joining and Bob after it, so both ways of announcing a checksum
    // are covered. The file name is the same, so only the checksum tells the scenes apart.
    a->setLocalScene(QStringLiteral("car.kvscene"), 0x1111, QString());
    QVERIFY(m_server.join(a, m_server.link(), QStringLiteral("Ann")));
    QVERIFY(m_server.join(b, m_server.link(), QStringLiteral("Bob")));
    b->setLocalScene(QStringLiteral("car.kvscene"), 0x2222, QString());
    // A missing name gives 0, which matches neither checksum. The literal is unsigned because the
    // return statements of the lambda must agree on one type.
    auto crcOf = [](kvNetworkSessionService* client, const QString& name) {
        for (const kvdSessionUser& user : client->getUsers())
            if (user.getUserName() == name)
                return user.getProjectCRC();
        return 0u;
    };
    QTRY_COMPARE(crcOf(a, QStringLiteral("Bob")), 0x2222u);
    QCOMPARE(crcOf(a, QStringLiteral("Ann")), 0x1111u);
    QCOMPARE(crcOf(b, QStringLiteral("Ann")), 0x1111u);
    for (const kvdSessionUser& user : a->getUsers())
        QCOMPARE(user.getProjectName(), QStringLiteral("car.kvscene"));
}

void tst_kvSessionMembership::leaveReachesEveryone()
{
    kvNetworkSessionService* a = m_server.newClient();
    kvNetworkSessionService* b = m_server.newClient();
    QVERIFY(m_server.join(a, m_server.link(), QStringLiteral("Ann")));
    QVERIFY(m_server.join(b, m_server.link(), QStringLiteral("Bob")));
    QTRY_COMPARE(a->getUsers().size(), 2);
    // Both spies are created when the joining is over, so they count what the leaving causes.
    QSignalSpy aLeaves(a, &kvSessionService::userLeaves);
    QSignalSpy bStatus(b, &kvSessionService::statusChanged);

    b->leave();
    // At once on the leaver's side.
    QVERIFY(!b->isConnected());
    // Exactly one refresh, emitted before leave() returns.
    QCOMPARE(bStatus.count(), 1);
    QVERIFY(b->getUsers().isEmpty());
    QVERIFY(b->getSessionUrl().isEmpty());
    // Ann learns of it through the server, so this side is polled.
    QTRY_COMPARE(a->getUsers().size(), 1);
    QCOMPARE(aLeaves.count(), 1);
    QCOMPARE(aLeaves.first().first().value<kvdSessionUser>().getUserName(), QStringLiteral("Bob"));
    QVERIFY(a->isConnected());
}

void tst_kvSessionMembership::endForAllReachesEveryone()
{
    kvNetworkSessionService* a = m_server.newClient();
    kvNetworkSessionService* b = m_server.newClient();
    kvNetworkSessionService* c = m_server.newClient();
    QVERIFY(m_server.join(a, m_server.link(), QStringLiteral("Ann")));
    QVERIFY(m_server.join(b, m_server.link(), QStringLiteral("Bob")));
    QVERIFY(m_server.join(c, m_server.link(), QStringLiteral("Cy")));
    QSignalSpy bStatus(b, &kvSessionService::statusChanged);

    // The caller is disconnected when the call returns; the other two are told by the server and
    // are waited for.
    a->endSessionForAll();
    QVERIFY(!a->isConnected());
    QTRY_VERIFY(!b->isConnected());
    QTRY_VERIFY(!c->isConnected());
    QVERIFY(bStatus.count() >= 1);
    // Waiting for 0 makes sure that the server has dropped the session before the rejoin below,
    // which must be refused even so.
    QTRY_COMPARE(m_server.server()->sessionCount(), 0);

    // The ended session stays closed.
    QSignalSpy failed(b, &kvSessionService::joinFailed);
    QVERIFY(!m_server.join(b, m_server.link(), QStringLiteral("Bob")));
    QCOMPARE(failed.count(), 1);
    // The text tells this refusal apart from an ordinary connection failure.
    QVERIFY2(failed.first().first().toString().contains(QLatin1String("ended")),
             qPrintable(failed.first().first().toString()));
}

void tst_kvSessionMembership::spectatingFollowsTheParticipantList()
{
    kvNetworkSessionService* a = m_server.newClient();
    kvNetworkSessionService* b = m_server.newClient();
    QVERIFY(m_server.join(a, m_server.link(), QStringLiteral("Ann")));
    QVERIFY(m_server.join(b, m_server.link(), QStringLiteral("Bob")));
    QTRY_COMPARE(a->getUsers().size(), 2);
    QSignalSpy spectate(a, &kvSessionService::spectateChanged);
    QSignalSpy pointer(a, &kvSessionService::pointerToolActiveChanged);
    // Read while Bob is still connected, since the id is needed after the call to compare the
    // signal's argument.
    const quint32 bob = b->getLocalUser().getUserId();
    a->spectate(true, bob);
    QCOMPARE(spectate.count(), 1);
    QCOMPARE(spectate.last().at(0).toBool(), true);
    QCOMPARE(spectate.last().at(1).toUInt(), bob);
    a->setPointerToolActive(true);
    QCOMPARE(pointer.count(), 1);
    QVERIFY(a->isPointerToolActive());
    // The followed participant leaves: following stops.
    b->leave();
    // Nobody calls spectate(false) here: the second signal has to come from the list that no
    // longer contains Bob.
    QTRY_COMPARE(spectate.count(), 2);
    QCOMPARE(spectate.last().at(0).toBool(), false);
    // Id 0 means nobody, which works because participants never get 0 as their id.
    QCOMPARE(spectate.last().at(1).toUInt(), 0u);
    // The pointer tool belongs to the session: leaving switches it off.
    a->leave();
    // The spy saw on and then off, which makes 2. It is compared without waiting because leave()
    // switches the tool off before it returns.
    QCOMPARE(pointer.count(), 2);
    QCOMPARE(pointer.last().at(0).toBool(), false);
    QVERIFY(!a->isPointerToolActive());
}

void tst_kvSessionMembership::sessionConfigTextIsAnnounced()
{
    // No join() in this test: the configuration text and the palette must be available without a
    // session.
    kvNetworkSessionService* a = m_server.newClient();
    QSignalSpy config(a, &kvSessionService::receivedSessionConfig);
    const QString text = QStringLiteral("<kalvo_collaboration version=\"1\" link=\"h:1/a\"/>");
    a->openSessionConfigText(text);
    QCOMPARE(config.count(), 1);
    // The text is handed on unchanged, with its quotes and markup.
    QCOMPARE(config.first().first().toString(), text);
    QVERIFY(a->getColors().size() >= 10);
    QVERIFY(a->checkPassword(QString(), QStringLiteral("h:1/a")));
}

// Creates the QApplication that the widget check in cleanup() needs. The moc include has to follow
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_kvSessionMembership)
#include "tst_kvSessionMembership.moc"
