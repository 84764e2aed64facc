/*
 * Runs real review services of several clients against a real server in one process and compares
 * the lists they end up with. A change made through one member's service goes to the server and
 * comes back to the members as a signal and a list entry, so the tests wait with the QTRY macros
 * before they compare. Most tests first wait for isShared(), the point from which a service shows
 * the session's list instead of its own. Messages that the client service would not produce are
 * sent through a raw client. The fixture server is started before each test and reset after it, so
 * notes and numbers start afresh.
 */
#include "kvFreezableProxy.h"
#include "kvNetworkReviewService.h"
#include "kvNetworkSessionService.h"
#include "kvRawSessionClient.h"
#include "kvSessionCodec.h"
#include "kvSessionProtocol.h"
#include "kvSessionServer.h"
#include "kvSessionStore.h"
#include "kvSessionTestServer.h"

#include <QBuffer>
#include <QCborMap>
#include <QCborValue>
#include <QElapsedTimer>
#include <QImage>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

// Review notes and measurements between real clients through a real
// server: shared live with the server's numbers, the author's rights, the
// whole list for a latecomer and a returning client, kept over a restart
// for a protected session until its registration expires, and hostile
// notes refused to their sender alone.
class tst_kvSessionReviewNotes : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void aVersion3ClientIsRefusedAsBefore();
    void aNoteReachesEveryoneWithItsNumber();
    void anyoneCommentsAndClosesOnlyTheAuthorEditsAndRemoves();
    void measurementsAreSharedLiveAndLeavingKeepsTheNotes();
    void aLatecomerGetsEveryNoteAndMeasurement();
    void aLatecomerWhoseProgressRunsAnEventLoopGetsTheNotes();
    void anImportLargerThanTheServersBurstArrivesWhole();
    void aListOfSeveralPartsArrivesWhole();
    void aReturningClientGetsWhatChangedMeanwhile();
    void aProtectedSessionsNotesOutliveARestartUntilItExpires();
    void hostileNotesAreRefusedToTheSenderAlone_data();
    void hostileNotesAreRefusedToTheSenderAlone();
    void aMalformedNoteIsAProtocolErrorAndTheRateIsKept();

private:
    // Both pointers stay null when the join failed, so a test checks review before it uses either.
    struct Member
    {
        kvNetworkSessionService* session = nullptr;
        kvNetworkReviewService* review = nullptr;
    };
    Member join(const QString& name, const QString& link = QString(), const QString& password = QString());
    static kvdReviewNote draft(const QString& title);
    static QByteArray png(int width, int height);

    // Owns the clients that newClient() hands out. A test may reset it halfway and go on asking it
    // for clients, as the restart test does.
    kvSessionTestServer m_server;
};

void tst_kvSessionReviewNotes::init()
{
    // Has to come before the spies: QSignalSpy can record only argument types that the meta type
    // system knows.
    kvdReviewNote::registerMetaTypes();
    // A failure here makes Qt Test skip the test function, so no test runs without a server.
    QVERIFY(m_server.start());
}

void tst_kvSessionReviewNotes::cleanup()
{
    // Qt Test calls this after a failed test too, so clients left behind by an early return do not
    // reach the next data row.
    m_server.reset();
}

// Reports a failure by an empty Member, because QVERIFY returns without a value and cannot be used
// in a function that returns one. The review service is created before the join, so it is there
// when the server sends the first list.
tst_kvSessionReviewNotes::Member tst_kvSessionReviewNotes::join(const QString& name, const QString& link,
                                                                const QString& password)
{
    Member member;
    member.session = m_server.newClient();
    // A child of its session: it goes with the fixture's clients.
    member.review = new kvNetworkReviewService(member.session, member.session);
    // An empty link means the fixture's default session; the tests with a proxy, a password or a
    // second session pass their own.
    if (!m_server.join(member.session, link.isEmpty() ? m_server.link() : link, name, QColor(0, 0, 0, 0), QString(),
                       password))
        return Member();
    return member;
}

// Builds a note that the server accepts as it stands, with a new id on each call so that two
// drafts never collide. Number, author and creation date are left unset, since the server fills
// them in.
kvdReviewNote tst_kvSessionReviewNotes::draft(const QString& title)
{
    kvdReviewNote note;
    note.id = kvLocalReviewService::newId();
    note.title = title;
    note.text = QStringLiteral("Seen from the east stair");
    note.hasPoint = true;
    note.point = QVector3D(1200, 300, 45);
    note.viewpoint.valid = true;
    note.viewpoint.position = QVector3D(0, -5000, 1700);
    note.viewpoint.direction = QVector3D(0, 1, 0);
    note.viewpoint.up = QVector3D(0, 0, 1);
    note.viewpoint.fieldOfView = 50;
    // A real picture, because the server refuses a snapshot that is not a PNG.
    note.snapshotPng = png(32, 20);
    return note;
}

// The size is part of the PNG header, so pictures of different sizes differ in their bytes. The
// edit test relies on this to tell a 10 x 10 snapshot from the 32 x 20 one of draft().
QByteArray tst_kvSessionReviewNotes::png(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkYellow);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void tst_kvSessionReviewNotes::aVersion3ClientIsRefusedAsBefore()
{
    // The notes came with version 4: a client of version 3 hears the
    // version refusal any other version hears, and nothing of the notes.
    const Member ann = join(QStringLiteral("Ann"));
    QVERIFY(ann.review);
    // The refusal is checked twice: here as the client service reports it, and below with a raw
    // client that shows the server's message itself.
    kvNetworkSessionService* old = m_server.newClient();
    old->setProtocolVersion(3);
    QSignalSpy failed(old, &kvSessionService::joinFailed);
    old->join(m_server.link(), QStringLiteral("Old"), QColor(0, 0, 0, 0), QString(), QString(), 0);
    // Checked without waiting: join() returns only when the attempt is over.
    QVERIFY(!old->isConnected());
    QCOMPARE(failed.count(), 1);
    QVERIFY(failed.at(0).at(1).toBool());
    std::unique_ptr<kvRawSessionClient> raw = m_server.connectRaw();
    kvSessionMessage hello;
    hello.type = kvSessionMessage::Type::Hello;
    hello.version = 3;
    hello.sessionId = QStringLiteral("team");
    hello.profile.name = QStringLiteral("Old");
    raw->send(hello);
    // The refusal is sent before the close, so once the socket is closed everything the server had
    // to say has been received.
    QTRY_VERIFY(raw->closed);
    const kvSessionMessage refused = raw->first(kvSessionMessage::Type::Refused);
    QCOMPARE(refused.code, int(kvSessionProtocol::CloseVersionMismatch));
    QVERIFY(refused.versionMismatch);
    // The refusal carries the server's own version, 4, and not the 3 that the client sent.
    QCOMPARE(refused.version, qint64(4));
    QVERIFY(!raw->has(kvSessionMessage::Type::Notes));
    // Only Ann is counted: neither refused client took a seat.
    QCOMPARE(m_server.server()->participantCount(QStringLiteral("team")), 1);
}

void tst_kvSessionReviewNotes::aNoteReachesEveryoneWithItsNumber()
{
    const Member ann = join(QStringLiteral("Ann"));
    const Member bob = join(QStringLiteral("Bob"));
    QVERIFY(ann.review && bob.review);
    QTRY_VERIFY(ann.review->isShared() && bob.review->isShared());
    // The spies are set up after both services are shared, so signals from joining do not enter
    // the counts below.
    QSignalSpy annSees(ann.review, &kvReviewSessionService::noteChanged);
    QSignalSpy bobSees(bob.review, &kvReviewSessionService::noteChanged);

    kvdReviewNote first = draft(QStringLiteral("Crack in the slab"));
    first.author = QStringLiteral("Mallory"); // the server's to set
    ann.review->addNote(first);
    ann.review->addNote(draft(QStringLiteral("Missing railing")));
    QTRY_COMPARE(bob.review->notes().size(), 2);
    QTRY_COMPARE(ann.review->notes().size(), 2);
    // Two notes give two signals at each member, the sender included: Ann's own note is not
    // reported once locally and again when the server returns it.
    QCOMPARE(annSees.count(), 2);
    QCOMPARE(bobSees.count(), 2);
    const kvdReviewNote seen = bob.review->notes().at(0);
    QCOMPARE(seen.id, first.id);
    QCOMPARE(seen.number, 1);
    QCOMPARE(bob.review->notes().at(1).number, 2);
    QCOMPARE(seen.author, QStringLiteral("Ann"));
    QCOMPARE(seen.authorColor, ann.session->getLocalUser().getUserColor());
    QVERIFY(seen.created.isValid());
    QCOMPARE(seen.title, first.title);
    QCOMPARE(seen.point, first.point);
    QCOMPARE(seen.viewpoint, first.viewpoint);
    QCOMPARE(seen.snapshotPng, first.snapshotPng);
    // Comparing whole lists also covers the fields not named above, and the order of the notes.
    QCOMPARE(ann.review->notes(), bob.review->notes());
}

void tst_kvSessionReviewNotes::anyoneCommentsAndClosesOnlyTheAuthorEditsAndRemoves()
{
    const Member ann = join(QStringLiteral("Ann"));
    const Member bob = join(QStringLiteral("Bob"));
    QVERIFY(ann.review && bob.review);
    QTRY_VERIFY(ann.review->isShared() && bob.review->isShared());
    const kvdReviewNote note = draft(QStringLiteral("Door too narrow"));
    ann.review->addNote(note);
    QTRY_COMPARE(bob.review->notes().size(), 1);

    bob.review->addComment(note.id, QStringLiteral("Needs 900 mm"));
    bob.review->setStatus(note.id, kvdReviewNote::Status::Closed);
    // Waiting for the status is enough for the comment as well: Bob sent the comment first, over
    // the same connection.
    QTRY_VERIFY(ann.review->notes().at(0).status == kvdReviewNote::Status::Closed);
    kvdReviewNote atAnn = ann.review->notes().at(0);
    QCOMPARE(atAnn.comments.size(), 1);
    QCOMPARE(atAnn.comments.at(0).author, QStringLiteral("Bob"));
    QCOMPARE(atAnn.comments.at(0).text, QStringLiteral("Needs 900 mm"));
    QCOMPARE(atAnn.statusAuthor, QStringLiteral("Bob"));
    // A comment does not send the snapshot again, and it stays.
    QCOMPARE(atAnn.snapshotPng, note.snapshotPng);
    // Bob sees his own changes only when they come back from the server, so his list may lag
    // behind Ann's for a moment.
    QTRY_COMPARE(bob.review->notes(), ann.review->notes());

    // Bob may not edit or remove Ann's note: he is told, nobody else hears a thing.
    QSignalSpy annChanges(ann.review, &kvReviewSessionService::noteChanged);
    QSignalSpy annRemovals(ann.review, &kvReviewSessionService::noteRemoved);
    QSignalSpy annRefused(ann.review, &kvReviewSessionService::changeRefused);
    QSignalSpy bobRefused(bob.review, &kvReviewSessionService::changeRefused);
    // Starts from the current note and changes the title alone, so that authorship is the only
    // ground left for a refusal.
    kvdReviewNote hijack = atAnn;
    hijack.title = QStringLiteral("Bob's now");
    bob.review->updateNote(hijack);
    bob.review->removeNote(note.id);
    QTRY_COMPARE(bobRefused.count(), 2);
    // The expected text comes from the function that words the refusals, so a new wording does not
    // break the test.
    const QString notAuthor = kvNetworkReviewService::refusalText(kvSessionProtocol::NoteRefusedNotAuthor, QString());
    QCOMPARE(bobRefused.at(0).at(0).toString(), notAuthor);
    QCOMPARE(bobRefused.at(1).at(0).toString(), notAuthor);
    // Ann's own edit passes the refusals on the way: everything before it arrived.
    kvdReviewNote edit = ann.review->notes().at(0);
    edit.title = QStringLiteral("Door 800 mm, too narrow");
    edit.snapshotPng = png(10, 10);
    ann.review->updateNote(edit);
    QTRY_COMPARE(bob.review->notes().at(0).title, edit.title);
    // The one change is Ann's own edit; a second would mean that Bob's refused edit had been
    // passed on.
    QCOMPARE(annChanges.count(), 1);
    QCOMPARE(annRemovals.count(), 0);
    QCOMPARE(annRefused.count(), 0);
    QCOMPARE(bob.review->notes().at(0).snapshotPng, edit.snapshotPng);
    QCOMPARE(bob.review->notes().at(0).modifiedAuthor, QStringLiteral("Ann"));
    // An edit replaces title and snapshot but leaves the comments of others in place.
    QCOMPARE(bob.review->notes().at(0).comments.size(), 1);

    QSignalSpy bobRemovals(bob.review, &kvReviewSessionService::noteRemoved);
    ann.review->removeNote(note.id);
    QTRY_COMPARE(bobRemovals.count(), 1);
    QCOMPARE(bobRemovals.at(0).at(0).toString(), note.id);
    QTRY_VERIFY(ann.review->notes().isEmpty());
    // Needs no wait, as Bob's removal signal was already counted above.
    QVERIFY(bob.review->notes().isEmpty());
}

void tst_kvSessionReviewNotes::measurementsAreSharedLiveAndLeavingKeepsTheNotes()
{
    const Member ann = join(QStringLiteral("Ann"));
    QVERIFY(ann.review);
    // What Ann had before she joined stays hers, beside the session's after.
    Member bob;
    // Built by hand instead of with join(), because the note has to be added between creating the
    // service and joining.
    bob.session = m_server.newClient();
    bob.review = new kvNetworkReviewService(bob.session, bob.session);
    bob.review->addNote(draft(QStringLiteral("Bob's own")));
    // Without a session the note is in the list as soon as addNote() returns, so nothing is
    // awaited.
    QCOMPARE(bob.review->notes().size(), 1);
    QVERIFY(m_server.join(bob.session, m_server.link(), QStringLiteral("Bob")));
    QTRY_VERIFY(bob.review->isShared());
    // Once shared, the list shows the session's notes only. Bob's own note is set aside, not sent
    // to Ann, and comes back when he leaves.
    QVERIFY(bob.review->notes().isEmpty());

    kvdReviewMeasurement m;
    m.from = QVector3D(0, 0, 0);
    m.to = QVector3D(3000, 4000, 0);
    bob.review->addMeasurement(m);
    QTRY_COMPARE(ann.review->measurements().size(), 1);
    const kvdReviewMeasurement shared = ann.review->measurements().at(0);
    QCOMPARE(shared.author, QStringLiteral("Bob"));
    QCOMPARE(shared.color, bob.session->getLocalUser().getUserColor());
    // The sides 3000 and 4000 make a right triangle whose long side is exactly 5000.
    QCOMPARE(shared.length(), 5000.0f);
    QTRY_COMPARE(bob.review->measurements().size(), 1);
    ann.review->addNote(draft(QStringLiteral("Session note")));
    QTRY_COMPARE(bob.review->notes().size(), 1);
    // Ann removes a measurement that Bob made: unlike notes, measurements are not reserved to
    // their author.
    ann.review->removeMeasurement(shared.id);
    QTRY_VERIFY(bob.review->measurements().isEmpty());

    QSignalSpy reset(bob.review, &kvReviewSessionService::notesReset);
    bob.session->leave();
    QTRY_VERIFY(!bob.review->isShared());
    // At least one reset is asked for, not an exact number, since only the resulting list matters.
    QVERIFY(reset.count() >= 1);
    // The session's note comes first and Bob's own follows it, numbered 2 so that the merged list
    // has no number twice.
    QCOMPARE(bob.review->notes().size(), 2);
    QCOMPARE(bob.review->notes().at(0).title, QStringLiteral("Session note"));
    QCOMPARE(bob.review->notes().at(1).title, QStringLiteral("Bob's own"));
    QCOMPARE(bob.review->notes().at(1).number, 2);
    // Outside the session a change is this host's alone, at once.
    bob.review->addComment(bob.review->notes().at(0).id, QStringLiteral("offline"));
    QCOMPARE(bob.review->notes().at(0).comments.size(), 1);
}

// Cem joins after all changes are made, so what he holds can come only from the list sent on
// joining.
void tst_kvSessionReviewNotes::aLatecomerGetsEveryNoteAndMeasurement()
{
    const Member ann = join(QStringLiteral("Ann"));
    QVERIFY(ann.review);
    QTRY_VERIFY(ann.review->isShared());
    for (int i = 0; i < 5; ++i)
        ann.review->addNote(draft(QStringLiteral("Note %1").arg(i)));
    kvdReviewMeasurement m;
    m.to = QVector3D(0, 0, 2500);
    ann.review->addMeasurement(m);
    QTRY_COMPARE(ann.review->notes().size(), 5);
    QTRY_COMPARE(ann.review->measurements().size(), 1);
    // Changes the third note after it was added, so the list for the latecomer must hold the
    // current state and not the notes as first sent.
    ann.review->addComment(ann.review->notes().at(2).id, QStringLiteral("see also 4"));
    QTRY_COMPARE(ann.review->notes().at(2).comments.size(), 1);

    const Member cem = join(QStringLiteral("Cem"));
    QVERIFY(cem.review);
    QTRY_COMPARE(cem.review->notes().size(), 5);
    QCOMPARE(cem.review->notes(), ann.review->notes());
    // Compared without a wait: the measurements must be in place as soon as the notes are.
    QCOMPARE(cem.review->measurements(), ann.review->measurements());
}

void tst_kvSessionReviewNotes::aLatecomerWhoseProgressRunsAnEventLoopGetsTheNotes()
{
    const Member ann = join(QStringLiteral("Ann"));
    QVERIFY(ann.review);
    QTRY_VERIFY(ann.review->isShared());
    ann.review->addNote(draft(QStringLiteral("By the stair")));
    QTRY_COMPARE(ann.review->notes().size(), 1);

    // A progress window runs the event loop while it shows the join's end;
    // the list of notes follows the participants at once and must not be
    // taken for part of the handshake meanwhile.
    kvNetworkSessionService* session = m_server.newClient();
    // The service and the slot below must both exist before the join starts, which is why join()
    // of this class is not used.
    auto* review = new kvNetworkReviewService(session, session);
    // Each progress step holds up the join for 200 ms while a nested event loop delivers whatever
    // arrives, so the list of notes can come in before the join's own code has gone on.
    connect(session, &kvSessionService::progressChanged, session, [](const QString&, int) {
        QElapsedTimer spin;
        spin.start();
        while (spin.elapsed() < 200)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    });
    // Fails if the early list is taken for a wrong answer in the handshake.
    QVERIFY(m_server.join(session, m_server.link(), QStringLiteral("Cem"), QColor(0, 0, 0, 0), QString(), QString()));
    QTRY_VERIFY(review->isShared());
    QCOMPARE(review->notes().size(), 1);
}

// Checks that an import with more notes than the message burst allows loses none and meets no rate
// refusal.
void tst_kvSessionReviewNotes::anImportLargerThanTheServersBurstArrivesWhole()
{
    const Member ann = join(QStringLiteral("Ann"));
    const Member bob = join(QStringLiteral("Bob"));
    QVERIFY(ann.review && bob.review);
    QTRY_VERIFY(ann.review->isShared() && bob.review->isShared());
    // A file's topics: their authors, dates and comments are the file's.
    QVector<kvdReviewNote> topics;
    // 40 more notes than the burst, so sending one message per note all at once would exceed the
    // rate.
    for (int i = 0; i < kvSessionProtocol::NoteMessageBurst + 40; ++i) {
        kvdReviewNote topic;
        topic.id = kvLocalReviewService::newId();
        topic.title = QStringLiteral("Topic %1").arg(i);
        topic.author = QStringLiteral("someone@example.org");
        topic.created = QDateTime(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC);
        kvdReviewComment comment;
        comment.id = kvLocalReviewService::newId();
        comment.author = QStringLiteral("other@example.org");
        comment.date = QDateTime(QDate(2024, 3, 2), QTime(9, 0), Qt::UTC);
        comment.text = QStringLiteral("From the file");
        topic.comments.append(comment);
        topics.append(topic);
    }
    // Set up before the import starts, so that a refusal at any moment of it is counted.
    QSignalSpy refused(ann.review, &kvReviewSessionService::changeRefused);
    ann.review->importNotes(topics);
    // The default wait of five seconds could be too short for an import spread over time, hence 20
    // seconds.
    QTRY_COMPARE_WITH_TIMEOUT(bob.review->notes().size(), topics.size(), 20000);
    QCOMPARE(refused.count(), 0);
    const kvdReviewNote last = bob.review->notes().last();
    QCOMPARE(last.title, topics.last().title);
    // Numbers start at 1 in a new session, so the last number equals the count only if no number
    // was skipped or given twice.
    QCOMPARE(last.number, topics.size());
    // Unlike a note added by hand, whose author the server replaces with the sender, an imported
    // one keeps the name from its file.
    QCOMPARE(last.author, topics.last().author);
    QCOMPARE(last.created, topics.last().created);
    QCOMPARE(last.comments, topics.last().comments);
    // The importer owns them: only Ann may remove one.
    QSignalSpy bobRefused(bob.review, &kvReviewSessionService::changeRefused);
    bob.review->removeNote(last.id);
    QTRY_COMPARE(bobRefused.count(), 1);
    ann.review->removeNote(last.id);
    QTRY_COMPARE(bob.review->notes().size(), topics.size() - 1);
}

void tst_kvSessionReviewNotes::aListOfSeveralPartsArrivesWhole()
{
    const Member ann = join(QStringLiteral("Ann"));
    QVERIFY(ann.review);
    QTRY_VERIFY(ann.review->isShared());
    // Snapshots that do not compress: together more than one part of the list.
    QRandomGenerator random(23);
    qint64 bytes = 0;
    const int count = 16;
    for (int i = 0; i < count; ++i) {
        // 300 x 240 pixels with three random bytes each are 216,000 bytes that PNG cannot shrink,
        // so the 16 notes come to about 3.4 million bytes.
        QImage image(300, 240, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, random.generate() | 0xff000000u);
        kvdReviewNote note = draft(QStringLiteral("Heavy %1").arg(i));
        // Writes from the start over the small snapshot of draft(), which the far larger picture
        // covers completely.
        QBuffer buffer(&note.snapshotPng);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        bytes += note.snapshotPng.size();
        ann.review->addNote(note);
    }
    // Guards the premise of the test: if the part size is ever raised above this total, the test
    // fails here instead of passing with a single part.
    QVERIFY(bytes > kvSessionProtocol::NotesPartBytes);
    QTRY_COMPARE(ann.review->notes().size(), count);
    const Member cem = join(QStringLiteral("Cem"));
    QVERIFY(cem.review);
    QTRY_VERIFY(cem.review->isShared());
    // Compared right after isShared() turns true, so a service may report itself as shared only
    // when the last part has arrived.
    QCOMPARE(cem.review->notes(), ann.review->notes());
}

void tst_kvSessionReviewNotes::aReturningClientGetsWhatChangedMeanwhile()
{
    kvSessionServerOptions options = kvSessionTestServer::fastOptions();
    // Replaces the server that init() started. Bob's seat is kept for 5 seconds after his
    // connection is lost, so he can come back to it.
    options.seatGraceMs = 5000;
    QVERIFY(m_server.start(options));
    // Created after the restart above, because it needs the port of the server that is now
    // running.
    kvFreezableProxy proxy(m_server.server()->serverPort());
    const Member ann = join(QStringLiteral("Ann"));
    // Bob alone goes through the proxy, so cutting it leaves Ann connected. The path names the
    // same session that Ann joins by default.
    const Member bob = join(QStringLiteral("Bob"), QStringLiteral("127.0.0.1:%1/team").arg(proxy.port()));
    QVERIFY(ann.review && bob.review);
    ann.review->addNote(draft(QStringLiteral("Before")));
    QTRY_COMPARE(bob.review->notes().size(), 1);

    QSignalSpy back(bob.session, &kvNetworkSessionService::reconnected);
    // The proxy goes down before the connection is cut; in the other order Bob could be back
    // before Ann changes anything.
    proxy.setDown(true);
    proxy.cut();
    QTRY_VERIFY(bob.session->isReconnecting());
    // Changes Bob makes meanwhile wait for the connection.
    bob.review->addComment(ann.review->notes().at(0).id, QStringLiteral("from the train"));
    ann.review->addNote(draft(QStringLiteral("While Bob was away")));
    ann.review->setStatus(ann.review->notes().at(0).id, kvdReviewNote::Status::Closed);
    QTRY_COMPARE(ann.review->notes().size(), 2);
    // Bob still has only the first note, which shows that the second one reached Ann while he was
    // away.
    QCOMPARE(bob.review->notes().size(), 1);
    proxy.setDown(false);
    QTRY_COMPARE_WITH_TIMEOUT(back.count(), 1, 10000);
    QTRY_COMPARE(bob.review->notes().size(), 2);
    // The comment Bob made offline must reach Ann after his return, beside the changes that she
    // made and he missed.
    QTRY_COMPARE(ann.review->notes().at(0).comments.size(), 1);
    QTRY_COMPARE(bob.review->notes(), ann.review->notes());
    QVERIFY(bob.review->notes().at(0).status == kvdReviewNote::Status::Closed);
}

void tst_kvSessionReviewNotes::aProtectedSessionsNotesOutliveARestartUntilItExpires()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    kvSessionServerOptions options = kvSessionTestServer::fastOptions();
    // The file lies outside the server objects, so the servers created one after another from
    // these options all work on the same data.
    options.databasePath = dir.filePath(QStringLiteral("sessions.sqlite"));
    QVERIFY(m_server.start(options));
    // Remembered because the session's link names this port: the restarted server must listen on
    // it for the link to stay valid.
    const quint16 port = m_server.server()->serverPort();
    const kvSessionTestServer::ProtectedSession session = m_server.startProtectedSession();
    QVERIFY(session.owner);
    const Member bob = join(QStringLiteral("Bob"), session.link, session.password);
    QVERIFY(bob.review);
    QTRY_VERIFY(bob.review->isShared());
    bob.review->addNote(draft(QStringLiteral("Kept")));
    bob.review->addNote(draft(QStringLiteral("Removed")));
    QTRY_COMPARE(bob.review->notes().size(), 2);
    // The comment and the removal come after the notes were added, so the stored data must follow
    // later changes as well.
    bob.review->addComment(bob.review->notes().at(0).id, QStringLiteral("kept too"));
    bob.review->removeNote(bob.review->notes().at(1).id);
    QTRY_COMPARE(bob.review->notes().size(), 1);
    QTRY_COMPARE(bob.review->notes().at(0).comments.size(), 1);
    // Taken only after both changes have come back; an earlier copy would not match what the
    // server stored.
    const QVector<kvdReviewNote> before = bob.review->notes();
    // An open session on the same server keeps nothing.
    const Member cem = join(QStringLiteral("Cem"), m_server.link(QStringLiteral("open")));
    QVERIFY(cem.review);
    cem.review->addNote(draft(QStringLiteral("Gone with the process")));
    QTRY_COMPARE(cem.review->notes().size(), 1);

    m_server.reset();
    // A server of its own beside the fixture, which from here on only supplies clients.
    kvSessionServer restarted(options);
    QVERIFY(restarted.listen(QHostAddress::LocalHost, port));
    auto* dora = m_server.newClient();
    auto* doraReview = new kvNetworkReviewService(dora, dora);
    QVERIFY(m_server.join(dora, session.link, QStringLiteral("Dora"), kvSessionTestServer::red(), QString(),
                          session.password));
    QTRY_VERIFY(doraReview->isShared());
    // Equal in every compared field, so number, author, comment and snapshot have all passed
    // through the database.
    QCOMPARE(doraReview->notes(), before);
    auto* eve = m_server.newClient();
    auto* eveReview = new kvNetworkReviewService(eve, eve);
    QVERIFY(m_server.join(eve, QStringLiteral("127.0.0.1:%1/open").arg(port), QStringLiteral("Eve")));
    QTRY_VERIFY(eveReview->isShared());
    QVERIFY(eveReview->notes().isEmpty());
    // Numbers go on after the kept ones.
    doraReview->addNote(draft(QStringLiteral("After the restart")));
    QTRY_COMPARE(doraReview->notes().size(), 2);
    // Only a higher number is asked for, which leaves open whether the number of the removed note
    // is used again.
    QVERIFY(doraReview->notes().at(1).number > before.at(0).number);
    // The clients go first, so that the session count can fall to 0 before the server is closed.
    m_server.reset();
    QTRY_COMPARE(restarted.sessionCount(), 0);
    restarted.close();

    // Unused past its expiry, the registration goes, and its notes with it.
    options.registrationExpiryMs = 1;
    {
        // The block destroys this server before the store below opens the same database file.
        kvSessionServer expiring(options);
        QVERIFY(expiring.listen(QHostAddress::LocalHost, 0));
        QTRY_COMPARE(expiring.registrationCount(), 0);
    }
    kvSessionStore store;
    QString error;
    QVERIFY2(store.open(options.databasePath, &error), qPrintable(error));
    // Starts with one entry on purpose: an empty list afterwards shows that loadNotes() cleared it
    // and did not just leave it untouched.
    QVector<kvSessionNote> left{kvSessionNote()};
    QVERIFY(store.loadNotes(session.address.sessionId(), &left));
    QVERIFY(left.isEmpty());
}

// Each row is an acceptable draft with one field spoiled, so the reason expected for its refusal
// is known. Qt Test calls this before init(), so nothing here may use the server.
void tst_kvSessionReviewNotes::hostileNotesAreRefusedToTheSenderAlone_data()
{
    QTest::addColumn<kvdReviewNote>("note");
    QTest::addColumn<QString>("reason"); // empty: refused before it is sent
    using namespace kvSessionProtocol;
    auto with = [](const std::function<void(kvdReviewNote&)>& change) {
        kvdReviewNote n = draft(QStringLiteral("Hostile"));
        change(n);
        return n;
    };
    QTest::newRow("title too long") << with([](kvdReviewNote& n) { n.title = QString(MaxNoteTitleLength + 1, 'T'); })
                                    << QString::fromLatin1(NoteRefusedTitle);
    QTest::newRow("huge text") << with([](kvdReviewNote& n) { n.text = QString(200000, 'x'); })
                               << QString::fromLatin1(NoteRefusedText);
    QTest::newRow("not a UUID") << with([](kvdReviewNote& n) { n.id = QStringLiteral("../../etc"); })
                                << QString::fromLatin1(NoteRefusedBadId);
    QTest::newRow("snapshot not a PNG") << with([](kvdReviewNote& n) { n.snapshotPng = QByteArray(4000, '\xff'); })
                                        << QString::fromLatin1(NoteRefusedSnapshotFormat);
    QTest::newRow("PNG bomb") << with([](kvdReviewNote& n) {
        // A real PNG whose header claims 50000 x 50000 pixels, checksum and all.
        QByteArray bytes = png(1, 1);
        qToBigEndian(quint32(50000), bytes.data() + 16);
        qToBigEndian(quint32(50000), bytes.data() + 20);
        quint32 c = 0xffffffffu;
        for (const char ch : bytes.mid(12, 17)) {
            c ^= uchar(ch);
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
        }
        qToBigEndian(~c, bytes.data() + 29);
        n.snapshotPng = bytes;
    }) << QString::fromLatin1(NoteRefusedSnapshotPixels);
    // These bytes are no PNG either, so the size must be checked before the format for this reason
    // to be given.
    QTest::newRow("snapshot too many bytes")
        << with([](kvdReviewNote& n) { n.snapshotPng = QByteArray(MaxSnapshotBytes + 10, 'p'); })
        << QString::fromLatin1(NoteRefusedSnapshotSize);
    QTest::newRow("kept too large") << with([](kvdReviewNote& n) { n.kept = QByteArray(MaxKeptBytes + 1, 'k'); })
                                    << QString::fromLatin1(NoteRefusedKept);
    QTest::newRow("too many measurements") << with([](kvdReviewNote& n) {
        // The loop includes the limit itself and so adds one measurement too many.
        for (int i = 0; i <= MaxMeasuresPerNote; ++i) {
            kvdReviewMeasurement m;
            m.id = kvLocalReviewService::newId();
            n.measurements.append(m);
        }
    }) << QString::fromLatin1(NoteRefusedMeasureLimit);
    // 2 MiB of kept data also exceed the limit for that field, but the whole message is too large
    // to send, so the refusal comes from Bob's own service.
    QTest::newRow("over the message limit")
        << with([](kvdReviewNote& n) { n.kept = QByteArray(2 << 20, 'k'); }) << QString();
}

void tst_kvSessionReviewNotes::hostileNotesAreRefusedToTheSenderAlone()
{
    QFETCH(kvdReviewNote, note);
    QFETCH(QString, reason);
    const Member ann = join(QStringLiteral("Ann"));
    const Member bob = join(QStringLiteral("Bob"));
    QVERIFY(ann.review && bob.review);
    // Gives Bob a note on which he can make the harmless change that follows the hostile one.
    ann.review->addNote(draft(QStringLiteral("Ann's")));
    QTRY_COMPARE(bob.review->notes().size(), 1);
    const QVector<kvdReviewNote> before = ann.review->notes();
    QSignalSpy annChanges(ann.review, &kvReviewSessionService::noteChanged);
    QSignalSpy annRefused(ann.review, &kvReviewSessionService::changeRefused);
    QSignalSpy bobChanges(bob.review, &kvReviewSessionService::noteChanged);
    QSignalSpy bobRefused(bob.review, &kvReviewSessionService::changeRefused);

    bob.review->addNote(note);
    // A harmless change after it: when it is back, the hostile one was answered.
    bob.review->setStatus(before.at(0).id, kvdReviewNote::Status::Closed);
    QTRY_COMPARE(bobChanges.count(), 1);
    QTRY_COMPARE(annChanges.count(), 1);
    // Exactly one refusal in every row, whether it came from the server or from Bob's own service.
    QCOMPARE(bobRefused.count(), 1);
    if (!reason.isEmpty())
        QCOMPARE(bobRefused.at(0).at(0).toString(), kvNetworkReviewService::refusalText(reason, QString()));
    QCOMPARE(annRefused.count(), 0);
    QCOMPARE(ann.review->notes().size(), 1);
    QCOMPARE(bob.review->notes().size(), 1);
    // Only the id is compared, since the harmless change has altered the status of this note.
    QCOMPARE(ann.review->notes().at(0).id, before.at(0).id);
    QVERIFY(bob.session->isConnected() && !bob.session->isReconnecting());
    QCOMPARE(m_server.server()->participantCount(QStringLiteral("team")), 2);
}

void tst_kvSessionReviewNotes::aMalformedNoteIsAProtocolErrorAndTheRateIsKept()
{
    const Member ann = join(QStringLiteral("Ann"));
    QVERIFY(ann.review);
    // A raw client, because the test needs to send without any pacing and, further down, to send
    // bytes that the codec would not write.
    std::unique_ptr<kvRawSessionClient> raw = m_server.greetRaw();
    QTRY_VERIFY(raw->has(kvSessionMessage::Type::Notes));
    // More status changes than the rate allows: the rest are refused, and
    // the sender stays.
    ann.review->addNote(draft(QStringLiteral("Target")));
    QTRY_COMPARE(ann.review->notes().size(), 1);
    const QString target = ann.review->notes().at(0).id;
    const int burst = kvSessionProtocol::NoteMessageBurst;
    // Far more than a slow machine's sending could earn back meanwhile.
    for (int i = 0; i < burst + 100; ++i) {
        kvSessionMessage status;
        status.type = kvSessionMessage::Type::NoteStatus;
        status.itemId = target;
        // Alternates, closed for even and open for odd numbers, so that each message asks for a
        // different status than the one before.
        status.text = i % 2 ? QStringLiteral("open") : QStringLiteral("closed");
        raw->send(status);
    }
    QTRY_VERIFY(raw->count(kvSessionMessage::Type::NoteRefused) >= 1);
    const kvSessionMessage refused = raw->first(kvSessionMessage::Type::NoteRefused);
    QCOMPARE(refused.reasonCode, QString::fromLatin1(kvSessionProtocol::NoteRefusedRate));
    QCOMPARE(refused.itemId, target);
    QVERIFY(!raw->closed);
    // Accepted changes come back to the sender as notes. The bound lies five below the burst to
    // leave some slack.
    QTRY_VERIFY(raw->count(kvSessionMessage::Type::Note) >= burst - 5);

    // A note whose point is a text is no message of the protocol: 4400, as
    // for any malformed message; Ann's notes stay as they are.
    const QVector<kvdReviewNote> before = ann.review->notes();
    // Put together by hand, because the typed fields of a note cannot hold a text where the point
    // belongs.
    QCborMap note;
    note.insert(QStringLiteral("id"), kvLocalReviewService::newId());
    note.insert(QStringLiteral("pt"), QStringLiteral("here"));
    QCborMap message;
    message.insert(QStringLiteral("t"), QStringLiteral("note-add"));
    message.insert(QStringLiteral("note"), note);
    raw->socket.sendBinaryMessage(QCborValue(message).toCbor());
    QTRY_VERIFY(raw->closed);
    QCOMPARE(int(raw->socket.closeCode()), int(kvSessionProtocol::CloseBadRequest));
    // Ann's list is the measure that nothing of the malformed note was stored or passed on before
    // the sender was closed.
    QCOMPARE(ann.review->notes().size(), before.size());
    QCOMPARE(ann.review->notes().at(0).id, before.at(0).id);
    QVERIFY(ann.session->isConnected());
}

// Provides main() with an application object, which the event loops of clients and server need.
// The moc include after it is required because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(tst_kvSessionReviewNotes)
#include "tst_kvSessionReviewNotes.moc"
