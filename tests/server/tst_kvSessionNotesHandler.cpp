/*
 * Feeds note messages to the handler as a server would and records what it sends, through
 * callbacks in place of the network and the clocks. Changes arrive in one list and answers to the
 * sender in another, so a test can tell who heard what. Joiners are played by a callback that
 * collects parts and a number standing for the bytes still queued. The tests on storage use a real
 * store, in which a session must be registered before its notes are kept, and read it back
 * directly or through a second handler.
 */
#include "kvSessionNotesHandler.h"
#include "kvSessionStore.h"
#include "kvTestPostgres.h"

#include <QUuid>
#include <QtTest>

// The note messages of a server without its network: who hears what, the
// joiner's list in parts that follow its queue and the changes meanwhile,
// the rate, and what a protected session keeps in the store.
class tst_kvSessionNotesHandler : public QObject
{
    Q_OBJECT
private slots:
    // QtTest calls this before every test function and every data row, so the recorded messages
    // and the steady time start afresh.
    void init();
    void aChangeGoesToAllARefusalToTheSenderAlone();
    void theListComesInPartsAsTheQueueEmpties();
    void theRateIsPerMember();
    void aProtectedSessionsNotesAreStoredWithItsRegistration_data();
    void aProtectedSessionsNotesAreStoredWithItsRegistration();
    void writesToTheStoreDoNotHoldUpTheSession();

private:
    static QString id() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }
    // A default argument is evaluated anew at each call, so messages made without an id get
    // different ones.
    static kvSessionMessage add(const QString& title, const QString& noteId = id());
    // Without a store the handler keeps notes in memory alone, which is enough for the tests on
    // messages, parts and rate.
    std::unique_ptr<kvSessionNotesHandler> handler(kvSessionStore* store = nullptr,
                                                   kvSessionNotesHandler::Options options = {});
    kvSessionNotesHandler::Send reply()
    {
        return [this](const kvSessionMessage& m) { m_replies.append(m); };
    }

    // The callback drops the session's id, so messages to different sessions end up in this one
    // list in the order they were sent.
    QList<kvSessionMessage> m_broadcasts;
    QList<kvSessionMessage> m_replies;
    // Milliseconds that move only when a test adds to them. The rate is measured on this clock,
    // not on the fixed 1000 that dates the notes.
    qint64 m_steady = 0;
    const kvSessionNotes::Author ann{1, QStringLiteral("Ann"), 0xFFE53935u};
    const kvSessionNotes::Author bob{2, QStringLiteral("Bob"), 0xFF1E88E5u};
};

void tst_kvSessionNotesHandler::init()
{
    m_broadcasts.clear();
    m_replies.clear();
    m_steady = 0;
}

kvSessionMessage tst_kvSessionNotesHandler::add(const QString& title, const QString& noteId)
{
    kvSessionMessage m;
    m.type = kvSessionMessage::Type::NoteAdd;
    m.note.id = noteId;
    m.note.title = title;
    m.note.text = QString(1000, 'x');
    return m;
}

std::unique_ptr<kvSessionNotesHandler> tst_kvSessionNotesHandler::handler(kvSessionStore* store,
                                                                          kvSessionNotesHandler::Options options)
{
    // The callbacks are, in order, the broadcast, the time for dates and the steady time. Two of
    // them capture this test object, which has to outlive the handler.
    return std::make_unique<kvSessionNotesHandler>(
        store, [this](const QString&, const kvSessionMessage& m) { m_broadcasts.append(m); }, [] { return 1000; },
        [this] { return m_steady; }, options);
}

void tst_kvSessionNotesHandler::aChangeGoesToAllARefusalToTheSenderAlone()
{
    auto notes = handler();
    const kvSessionMessage first = add(QStringLiteral("One"));
    notes->handle(QStringLiteral("s"), false, ann, first, reply());
    QCOMPARE(m_broadcasts.size(), 1);
    QCOMPARE(m_broadcasts.at(0).type, kvSessionMessage::Type::Note);
    QCOMPARE(m_broadcasts.at(0).from, ann.userId);
    QCOMPARE(m_broadcasts.at(0).note.number, 1u);
    QVERIFY(m_replies.isEmpty());

    kvSessionMessage remove;
    remove.type = kvSessionMessage::Type::NoteRemove;
    remove.itemId = first.note.id;
    // Ann owns the note, so Bob's removal is refused. The number of broadcasts stays at 1, and the
    // one reply names the note and carries both the code and a sentence to show.
    notes->handle(QStringLiteral("s"), false, bob, remove, reply());
    QCOMPARE(m_broadcasts.size(), 1);
    QCOMPARE(m_replies.size(), 1);
    QCOMPARE(m_replies.at(0).type, kvSessionMessage::Type::NoteRefused);
    QCOMPARE(m_replies.at(0).reasonCode, QString::fromLatin1(kvSessionProtocol::NoteRefusedNotAuthor));
    QCOMPARE(m_replies.at(0).itemId, first.note.id);
    QVERIFY(!m_replies.at(0).reason.isEmpty());
    // A comment does not send the snapshot again.
    kvSessionMessage comment;
    comment.type = kvSessionMessage::Type::NoteComment;
    comment.itemId = first.note.id;
    comment.text = QStringLiteral("ok");
    notes->handle(QStringLiteral("s"), false, bob, comment, reply());
    QCOMPARE(m_broadcasts.size(), 2);
    QVERIFY(!m_broadcasts.at(1).note.hasSnapshot);
    QVERIFY(m_broadcasts.at(0).note.hasSnapshot);
    // Another session has notes of its own.
    QCOMPARE(notes->notesOf(QStringLiteral("s"))->noteCount(), 1);
    // Asking for a session that has had no notes gives null and does not create it.
    QCOMPARE(notes->notesOf(QStringLiteral("t")), nullptr);
}

void tst_kvSessionNotesHandler::theListComesInPartsAsTheQueueEmpties()
{
    kvSessionNotesHandler::Options options;
    // Each note has 1000 letters of text, 2000 bytes in a QString, so 20 of them cannot fit into
    // one part of 3000.
    options.partBytes = 3000;
    options.queueRoom = 5000;
    auto notes = handler(nullptr, options);
    QStringList ids;
    // The steady time stays at 0 here, so nothing is refilled. Ann sends 22 messages in this test,
    // 20 notes, a measurement and a removal, and the default burst has to cover them.
    for (int i = 0; i < 20; ++i) {
        ids << id();
        notes->handle(QStringLiteral("s"), false, ann, add(QString::number(i), ids.last()), reply());
    }
    m_broadcasts.clear();
    kvSessionMeasure live;
    live.id = id();
    kvSessionMessage measure;
    measure.type = kvSessionMessage::Type::MeasureAdd;
    measure.measure = live;
    notes->handle(QStringLiteral("s"), false, ann, measure, reply());

    QList<kvSessionMessage> parts;
    // 1 << 20 is 1048576, far above the room of 5000.
    qint64 queued = 1 << 20; // the joiner reads nothing yet
    // Only the address is used, as the key that ties sendAll, drained and forget to the same
    // joiner.
    const int joiner = 0;
    // The first part goes out at once even though the queue is full, and it brings the live
    // measurements. Later parts wait for drained. The handler calls both callbacks after this call
    // has returned, so what they capture has to live until the last part or forget.
    notes->sendAll(
        &joiner, QStringLiteral("s"), false, [&parts](const kvSessionMessage& m) { parts.append(m); },
        [&queued] { return queued; });
    QCOMPARE(parts.size(), 1);
    QVERIFY(parts.at(0).firstPart && !parts.at(0).lastPart);
    QCOMPARE(parts.at(0).measures.size(), 1);
    const int firstCount = parts.at(0).notes.size();
    QVERIFY(firstCount >= 1 && firstCount < 20);
    // Drained is a question, not a promise of room: the queue is still above its limit, so nothing
    // follows.
    notes->drained(&joiner);
    QCOMPARE(parts.size(), 1);

    // Meanwhile one note that the joiner has goes, one it has not yet goes,
    // and one comes: the later parts hold the notes as they are then.
    kvSessionMessage remove;
    remove.type = kvSessionMessage::Type::NoteRemove;
    // This is the twentieth note, which the joiner has not been sent yet. It has to be missing
    // from the later parts, so the list cannot be a copy made when the joiner came.
    remove.itemId = ids.last();
    notes->handle(QStringLiteral("s"), false, ann, remove, reply());
    const QString late = id();
    notes->handle(QStringLiteral("s"), false, bob, add(QStringLiteral("late"), late), reply());
    queued = 0;
    // One call is enough for the rest: the pretended queue stays at 0 whatever is sent, so the
    // handler goes on until the last part.
    notes->drained(&joiner);
    QVERIFY(parts.size() > 2);
    QVERIFY(parts.last().lastPart);
    QStringList received;
    for (const kvSessionMessage& part : parts) {
        QCOMPARE(part.type, kvSessionMessage::Type::Notes);
        // No part is empty, so the last one is marked as it is filled and not followed by a bare
        // end mark.
        QVERIFY(part.notes.size() >= 1);
        for (const kvSessionNote& note : part.notes)
            received << note.id;
    }
    QVERIFY(!received.contains(ids.last()));
    QCOMPARE(received.last(), late);
    // 20 notes, less the one removed, plus the late one.
    QCOMPARE(received.size(), 20);
    // Done: nothing more comes.
    notes->drained(&joiner);
    QVERIFY(parts.last().lastPart);
    const int total = parts.size();
    notes->drained(&joiner);
    QCOMPARE(parts.size(), total);

    // A joiner that goes stops its list; a session without notes is one part.
    parts.clear();
    queued = 1 << 20;
    notes->sendAll(
        &joiner, QStringLiteral("s"), false, [&parts](const kvSessionMessage& m) { parts.append(m); },
        [&queued] { return queued; });
    // The queue has room afterwards, so only forget can be the reason that drained sends nothing
    // more.
    notes->forget(&joiner);
    queued = 0;
    notes->drained(&joiner);
    QCOMPARE(parts.size(), 1);
    parts.clear();
    notes->sendAll(
        &joiner, QStringLiteral("empty"), false, [&parts](const kvSessionMessage& m) { parts.append(m); },
        [&queued] { return queued; });
    QCOMPARE(parts.size(), 1);
    // The single part is first and last at once, which tells the joiner that the list is complete
    // and has no notes in it.
    QVERIFY(parts.at(0).firstPart && parts.at(0).lastPart && parts.at(0).notes.isEmpty());
}

void tst_kvSessionNotesHandler::theRateIsPerMember()
{
    kvSessionNotesHandler::Options options;
    options.burst = 3;
    options.perSecond = 2;
    auto notes = handler(nullptr, options);
    // The burst of 3 lets the first three through, and the fourth is refused because no time has
    // passed.
    for (int i = 0; i < 4; ++i)
        notes->handle(QStringLiteral("s"), false, ann, add(QString::number(i)), reply());
    QCOMPARE(m_broadcasts.size(), 3);
    QCOMPARE(m_replies.size(), 1);
    QCOMPARE(m_replies.at(0).reasonCode, QString::fromLatin1(kvSessionProtocol::NoteRefusedRate));
    // Bob's share is his own; Ann's comes back with time.
    notes->handle(QStringLiteral("s"), false, bob, add(QStringLiteral("b")), reply());
    QCOMPARE(m_broadcasts.size(), 4);
    // Half a second at 2 per second gives back one message: the next is taken and the one after it
    // refused. The earlier refusal cost Ann nothing, or this one would not get through.
    m_steady += 500;
    notes->handle(QStringLiteral("s"), false, ann, add(QStringLiteral("later")), reply());
    QCOMPARE(m_broadcasts.size(), 5);
    notes->handle(QStringLiteral("s"), false, ann, add(QStringLiteral("too soon")), reply());
    QCOMPARE(m_replies.size(), 2);
}

void tst_kvSessionNotesHandler::aProtectedSessionsNotesAreStoredWithItsRegistration_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::newRow("SQLite") << false;
    QTest::newRow("PostgreSQL") << true;
}

void tst_kvSessionNotesHandler::aProtectedSessionsNotesAreStoredWithItsRegistration()
{
    QFETCH(bool, postgres);
    kvTestPostgres cluster;
    kvSessionDatabaseSetting setting;
    QString error;
    if (postgres) {
        // Where no PostgreSQL can be started, this row alone is skipped and the SQLite row still
        // counts.
        if (!cluster.start(&error))
            QSKIP(qPrintable(error));
        QVERIFY2(kvSessionDatabaseSetting::parse(cluster.url(), &setting, &error), qPrintable(error));
        setting.password = cluster.password();
    } else {
        // A SQLite database in memory lasts as long as its connection, so the same open store has
        // to serve both handlers below.
        QVERIFY(kvSessionDatabaseSetting::parse(QStringLiteral(":memory:"), &setting, &error));
    }
    kvSessionStore store;
    QVERIFY2(store.open(setting, &error), qPrintable(error));
    const QString sid = QStringLiteral("q7Zb0Kx3T9mRw2LsYc4ZkA");
    // The session is registered before any note is sent, because notes under an id without a
    // registration are not stored.
    QCOMPARE(store.add(sid, kvScram::makeVerifier(QStringLiteral("pw"), kvScram::randomBytes(16), 1000)),
             kvSessionStore::AddResult::Added);
    {
        // The handler lives in a block of its own. It is gone before the store is read, so what is
        // found there was really written.
        auto notes = handler(&store);
        const kvSessionMessage kept = add(QStringLiteral("kept"));
        const kvSessionMessage gone = add(QStringLiteral("gone"));
        notes->handle(sid, true, ann, kept, reply());
        notes->handle(sid, true, ann, gone, reply());
        kvSessionMessage comment;
        comment.type = kvSessionMessage::Type::NoteComment;
        comment.itemId = kept.note.id;
        comment.text = QStringLiteral("stays");
        notes->handle(sid, true, bob, comment, reply());
        kvSessionMessage remove;
        remove.type = kvSessionMessage::Type::NoteRemove;
        remove.itemId = gone.note.id;
        notes->handle(sid, true, ann, remove, reply());
        // An open session's notes are not stored, nor those of an id without registration.
        notes->handle(QStringLiteral("open"), false, ann, add(QStringLiteral("open")), reply());
        notes->handle(QStringLiteral("unregistered"), true, ann, add(QStringLiteral("x")), reply());
        // The notes of the open and the unregistered session were taken like any others; they are
        // merely not stored.
        QVERIFY(m_replies.isEmpty());
    }
    QVector<kvSessionNote> stored;
    QVERIFY(store.loadNotes(sid, &stored));
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.at(0).title, QStringLiteral("kept"));
    QCOMPARE(stored.at(0).comments.size(), 1);
    QCOMPARE(stored.at(0).owner, ann.userId);
    QVERIFY(store.loadNotes(QStringLiteral("open"), &stored));
    // The vector still held a note from the load before, so loadNotes has to replace what it is
    // given. An id without notes counts as success with an empty result.
    QVERIFY(stored.isEmpty());
    QVERIFY(store.loadNotes(QStringLiteral("unregistered"), &stored));
    QVERIFY(stored.isEmpty());

    // A new server reads them back, rights and numbers with them.
    auto again = handler(&store);
    QList<kvSessionMessage> parts;
    const int joiner = 0;
    again->sendAll(
        &joiner, sid, true, [&parts](const kvSessionMessage& m) { parts.append(m); }, [] { return 0; });
    QCOMPARE(parts.size(), 1);
    QCOMPARE(parts.at(0).notes.size(), 1);
    QCOMPARE(parts.at(0).notes.at(0).number, 1u);
    again->handle(sid, true, bob, add(QStringLiteral("third")), reply());
    // The only note read back has number 1, so the highest plus one would give 2. That number
    // belonged to the removed note, and getting 3 shows that the store remembers it.
    QCOMPARE(m_broadcasts.last().note.number, 3u);

    // Expired with its registration, the notes go.
    QCOMPARE(store.expire(-1), 1);
    // This handler has worked with one session, so the two are its notes, the one read back and
    // Bob's. The registration has to expire in the store first, as that is what the handler goes
    // by.
    QCOMPARE(again->forgetExpired(), 2);
    QVERIFY(store.loadNotes(sid, &stored));
    QVERIFY(stored.isEmpty());
}

void tst_kvSessionNotesHandler::writesToTheStoreDoNotHoldUpTheSession()
{
    kvSessionDatabaseSetting setting;
    QString error;
    QVERIFY(kvSessionDatabaseSetting::parse(QStringLiteral(":memory:"), &setting, &error));
    kvSessionStore store;
    QVERIFY2(store.open(setting, &error), qPrintable(error));
    const QString sid = QStringLiteral("q7Zb0Kx3T9mRw2LsYc4ZkA");
    QCOMPARE(store.add(sid, kvScram::makeVerifier(QStringLiteral("pw"), kvScram::randomBytes(16), 1000)),
             kvSessionStore::AddResult::Added);
    // A database that does not answer: its queue is run only when the test says.
    QVector<std::function<void()>> queued;
    auto notes = handler(&store);
    // From here the handler passes its writes to this function instead of running them itself. The
    // list is declared before the handler, so it is still there for as long as the handler can add
    // to it.
    notes->setStoreQueue([&queued](std::function<void()> work) { queued.append(std::move(work)); });
    const kvSessionMessage kept = add(QStringLiteral("kept"));
    const kvSessionMessage gone = add(QStringLiteral("gone"));
    notes->handle(sid, true, ann, kept, reply());
    notes->handle(sid, true, ann, gone, reply());
    kvSessionMessage remove;
    remove.type = kvSessionMessage::Type::NoteRemove;
    remove.itemId = gone.note.id;
    notes->handle(sid, true, ann, remove, reply());
    // Everyone heard of every change while nothing was written yet.
    QCOMPARE(m_broadcasts.size(), 3);
    QCOMPARE(m_broadcasts.last().type, kvSessionMessage::Type::NoteRemoved);
    // One piece of work per change, including the removal of a note whose own write is still
    // waiting.
    QCOMPARE(queued.size(), 3);
    QVector<kvSessionNote> stored;
    QVERIFY(store.loadNotes(sid, &stored));
    QVERIFY(stored.isEmpty());
    // When the database answers, the writes land in the order they were made.
    for (const auto& work : qAsConst(queued))
        work();
    QVERIFY(store.loadNotes(sid, &stored));
    // The order matters: had the removal run before the write of the same note, that note would be
    // left behind and there would be two.
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.at(0).title, QStringLiteral("kept"));
}

QTEST_GUILESS_MAIN(tst_kvSessionNotesHandler)
#include "tst_kvSessionNotesHandler.moc"
