/*
 * Serves review notes and measurements from the local store until a session's list has arrived,
 * then from the session. While shared, an edit is not applied here: it becomes a message that goes
 * through queue() and pump() to the server, and the store changes only when the server's own
 * message comes back through onMessage(). A list from the server may come in parts, gathered aside
 * and swapped in by enterShared(); losing the connection runs leaveShared(), which merges the
 * session's notes with those set aside on entry. m_shared and m_receiving decide where an edit or
 * an incoming change goes.
 */
#include "kvNetworkReviewService.h"

#include "kvNetworkSessionService.h"
#include "kvReviewNoteWire.h"
#include "kvSessionCodec.h"
#include "kvSessionProtocol.h"

#include <QLoggingCategory>
#include <QSet>

#include <algorithm>

Q_DECLARE_LOGGING_CATEGORY(lcSessionClient)

using Type = kvSessionMessage::Type;

namespace {

// What a new note or an edit sends: the fields the server takes from a
// client, nothing of what it sets itself.
kvSessionNote requestOf(const kvdReviewNote& note)
{
    kvSessionNote wire = kvReviewNoteWire::toWire(note);
    // Copied field by field from a blank note, so a field added to kvSessionNote later stays
    // unsent by addNote() and updateNote() until it is copied here too.
    kvSessionNote request;
    request.id = wire.id;
    request.title = wire.title;
    request.text = wire.text;
    request.hasPoint = wire.hasPoint;
    request.point = wire.point;
    request.hasViewpoint = wire.hasViewpoint;
    request.position = wire.position;
    request.direction = wire.direction;
    request.up = wire.up;
    request.fieldOfView = wire.fieldOfView;
    request.hasSnapshot = wire.hasSnapshot;
    request.snapshot = wire.snapshot;
    request.measures = wire.measures;
    request.kept = wire.kept;
    return request;
}

} // namespace

kvNetworkReviewService::kvNetworkReviewService(kvNetworkSessionService* session, QObject* parent)
    : kvLocalReviewService(parent)
    , m_session(session)
{
    // Three quarters of the protocol's burst and four fifths of its rate, so that pump() stays
    // under the server's own count. Multiplying comes first because these are integers: 10 * 3 / 4
    // gives 7, while 3 / 4 alone would give 0.
    setSendRate(kvSessionProtocol::NoteMessageBurst * 3 / 4, kvSessionProtocol::NoteMessagesPerSecond * 4 / 5);
    // Started after setSendRate(), which sets m_refilled to 0 while the clock is not yet valid;
    // both then count from zero.
    m_clock.start();
    m_pump.setSingleShot(true);
    connect(&m_pump, &QTimer::timeout, this, &kvNetworkReviewService::pump);
    if (m_session) {
        m_session->setReviewHandler([this](const kvSessionMessage& message) { onMessage(message); });
        connect(m_session, &kvSessionService::statusChanged, this, &kvNetworkReviewService::onSessionStatus);
        // The session may be connected already, and then no statusChanged would come to set the
        // local author.
        onSessionStatus();
    }
}

kvNetworkReviewService::~kvNetworkReviewService()
{
    // The handler holds a bare pointer to this object, so a message arriving after destruction
    // would call into freed memory.
    if (m_session)
        m_session->setReviewHandler(nullptr);
}

void kvNetworkReviewService::setSendRate(int burst, int perSecond)
{
    // At least 1 for both: pump() sends only with a whole token, which a burst of 0 would never
    // allow, and it divides by the rate to work out its wait.
    m_burst = qMax(1, burst);
    m_perSecond = qMax(1, perSecond);
    m_tokens = m_burst;
    m_refilled = m_clock.isValid() ? m_clock.elapsed() : 0;
}

bool kvNetworkReviewService::isShared()
{
    // Becomes true with the last part of the first list, not with the connection; edits made
    // between the two still go to the local store.
    return m_shared;
}

QString kvNetworkReviewService::refusalText(const QString& reasonCode, const QString& serverText)
{
    using namespace kvSessionProtocol;
    // A known code gets its translated sentence and the server's own text is ignored; that text
    // appears only when none of the codes below match.
    const QByteArray code = reasonCode.toLatin1();
    if (code == NoteRefusedLimit)
        return tr("The session has the most notes the collaboration server keeps.");
    if (code == NoteRefusedMeasureLimit)
        return tr("There are more measurements than the collaboration server keeps.");
    if (code == NoteRefusedTitle)
        return tr("The note's title or a name in it is too long.");
    if (code == NoteRefusedText)
        return tr("The note's text is too long.");
    if (code == NoteRefusedComment)
        return tr("The comment is too long.");
    if (code == NoteRefusedComments)
        return tr("The note has the most comments the collaboration server keeps.");
    if (code == NoteRefusedKept)
        return tr("The note carries more imported data than the collaboration server keeps.");
    if (code == NoteRefusedSnapshotSize)
        return tr("The note's snapshot is too large for the session.");
    if (code == NoteRefusedSnapshotFormat)
        return tr("The note's snapshot is not a PNG image the collaboration server accepts.");
    if (code == NoteRefusedSnapshotPixels)
        return tr("The note's snapshot has more pixels than the collaboration server accepts.");
    if (code == NoteRefusedNotAuthor)
        return tr("Only the author of a note may change or remove it.");
    if (code == NoteRefusedUnknown)
        return tr("The session has no such note (any more).");
    if (code == NoteRefusedUnknownMeasure)
        return tr("The session has no such measurement (any more).");
    if (code == NoteRefusedDuplicate)
        return tr("The session already has a note or measurement of this id.");
    if (code == NoteRefusedBadId)
        return tr("The note, one of its comments or measurements has an id the session does not accept.");
    if (code == NoteRefusedBadStatus)
        return tr("The collaboration server does not know this status of a note.");
    if (code == NoteRefusedRate)
        return tr("Notes were changed faster than the collaboration server allows; the change was not made.");
    if (code == NoteRefusedUnavailable)
        return tr("The collaboration server cannot read the session's notes just now. Join again later.");
    // A newer server's case: its own sentence, else a general one.
    return serverText.isEmpty() ? tr("The collaboration server did not take the change.")
                                : tr("The collaboration server did not take the change: %1").arg(serverText);
}

void kvNetworkReviewService::refuseLocally(const QString& message)
{
    emit changeRefused(message);
}

void kvNetworkReviewService::queue(const kvSessionMessage& message)
{
    // Over the server's message limit the server would drop the connection.
    if (kvSessionCodec::encode(message).size() > kvNetworkSessionService::maxMessageSize()) {
        refuseLocally(tr("The note is too large to share in the session."));
        return;
    }
    // First in, first out, so an edit cannot overtake the addition it builds on. With a token left
    // and nothing waiting ahead, pump() sends the message within this same call.
    m_outgoing.enqueue(message);
    pump();
}

void kvNetworkReviewService::pump()
{
    if (!m_session)
        return;
    const qint64 now = m_clock.elapsed();
    // A token bucket, refilled by the time passed and capped at the burst. At 8 per second, 500 ms
    // add 500 * 8 / 1000.0 = 4 tokens; dividing by a floating-point number keeps the fractions of
    // shorter intervals.
    m_tokens = qMin(m_burst, m_tokens + (now - m_refilled) * m_perSecond / 1000.0);
    m_refilled = now;
    while (!m_outgoing.isEmpty() && m_tokens >= 1.0) {
        // Not connected just now (the seat is being taken back): later.
        if (!m_session->sendReviewMessage(m_outgoing.head())) {
            // The message stays at the head and costs no token, so the order holds and the next
            // attempt starts with the same one.
            m_pump.start(200);
            return;
        }
        m_outgoing.dequeue();
        m_tokens -= 1.0;
    }
    // Sleeps until one whole token is there: with 0.2 tokens at 8 per second, 0.8 * 1000 / 8 = 100
    // ms. Cutting to whole milliseconds can wake it slightly early: at 3 per second from zero, 333
    // ms give 0.999 tokens. The minimum of 1 ms then makes it wait once more instead of spinning
    // on a zero interval.
    if (!m_outgoing.isEmpty())
        m_pump.start(int(qMax(1.0, (1.0 - m_tokens) * 1000.0 / m_perSecond)));
}

void kvNetworkReviewService::addNote(const kvdReviewNote& note)
{
    if (!m_shared) {
        kvLocalReviewService::addNote(note);
        return;
    }
    kvSessionMessage message;
    message.type = Type::NoteAdd;
    message.note = requestOf(note);
    // An id the caller chose is kept. Later updates, comments and removals name the note by it.
    if (message.note.id.isEmpty())
        message.note.id = newId();
    queue(message);
}

void kvNetworkReviewService::importNotes(const QVector<kvdReviewNote>& notes)
{
    if (!m_shared) {
        kvLocalReviewService::importNotes(notes);
        return;
    }
    // One message and one token for each note, so a large import trickles out: with a burst of 15
    // and 8 per second, 100 notes send 15 at once and the other 85 over roughly 11 seconds. A note
    // too large is refused alone and the rest still go.
    for (const kvdReviewNote& note : notes) {
        kvSessionMessage message;
        message.type = Type::NoteAdd;
        message.imported = true;
        // The whole wire form, not the selection requestOf() makes, since an imported note brings
        // more than a client sends for a new one. Only its number is reset.
        message.note = kvReviewNoteWire::toWire(note);
        message.note.number = 0;
        if (message.note.id.isEmpty())
            message.note.id = newId();
        queue(message);
    }
}

void kvNetworkReviewService::updateNote(const kvdReviewNote& note)
{
    if (!m_shared) {
        kvLocalReviewService::updateNote(note);
        return;
    }
    kvSessionMessage message;
    message.type = Type::NoteUpdate;
    message.note = requestOf(note);
    // The snapshot travels only when it changed.
    const kvdReviewNote* current = findNote(note.id);
    // Compared with the stored note, which is the last state the server sent. A snapshot taken
    // away counts as a change too: the flag is then true with empty bytes, whereas false tells the
    // receiver to keep what it has, as onNote() does.
    message.note.hasSnapshot = !current || current->snapshotPng != note.snapshotPng;
    if (!message.note.hasSnapshot)
        message.note.snapshot.clear();
    queue(message);
}

void kvNetworkReviewService::removeNote(const QString& noteId)
{
    if (!m_shared) {
        kvLocalReviewService::removeNote(noteId);
        return;
    }
    kvSessionMessage message;
    message.type = Type::NoteRemove;
    message.itemId = noteId;
    queue(message);
}

void kvNetworkReviewService::addComment(const QString& noteId, const QString& text)
{
    if (!m_shared) {
        kvLocalReviewService::addComment(noteId, text);
        return;
    }
    kvSessionMessage message;
    message.type = Type::NoteComment;
    message.itemId = noteId;
    message.text = text;
    queue(message);
}

void kvNetworkReviewService::setStatus(const QString& noteId, kvdReviewNote::Status status)
{
    if (!m_shared) {
        kvLocalReviewService::setStatus(noteId, status);
        return;
    }
    kvSessionMessage message;
    message.type = Type::NoteStatus;
    message.itemId = noteId;
    // The wire knows the status as text; whatever is not Closed goes out as open.
    message.text = status == kvdReviewNote::Status::Closed ? QStringLiteral("closed") : QStringLiteral("open");
    queue(message);
}

void kvNetworkReviewService::addMeasurement(const kvdReviewMeasurement& measurement)
{
    if (!m_shared) {
        kvLocalReviewService::addMeasurement(measurement);
        return;
    }
    kvSessionMessage message;
    message.type = Type::MeasureAdd;
    message.measure = kvReviewNoteWire::toWire(measurement);
    // Author and colour are left out of the request; what gets stored is the measurement as it
    // comes back through onMeasure().
    message.measure.author.clear();
    message.measure.color = 0;
    if (message.measure.id.isEmpty())
        message.measure.id = newId();
    queue(message);
}

void kvNetworkReviewService::removeMeasurement(const QString& measurementId)
{
    if (!m_shared) {
        kvLocalReviewService::removeMeasurement(measurementId);
        return;
    }
    kvSessionMessage message;
    message.type = Type::MeasureRemove;
    message.itemId = measurementId;
    queue(message);
}

void kvNetworkReviewService::onMessage(const kvSessionMessage& message)
{
    switch (message.type) {
    case Type::Notes:
        onNotesPart(message);
        return;
    case Type::Note:
        onNote(message);
        return;
    case Type::NoteRemoved:
        onNoteRemoved(message.itemId);
        return;
    case Type::Measure:
        onMeasure(kvReviewNoteWire::fromWire(message.measure));
        return;
    case Type::MeasureRemoved:
        onMeasureRemoved(message.itemId);
        return;
    case Type::NoteRefused:
        // Nothing has to be undone: the change was never applied to the store, so telling the user
        // is enough.
        qCInfo(lcSessionClient) << "the server refused a note change:" << message.reasonCode;
        emit changeRefused(refusalText(message.reasonCode, message.reason));
        return;
    default:
        return;
    }
}

// While a list comes in parts, changes apply to it: it is the state that
// everything shows once its last part is here.
void kvNetworkReviewService::onNotesPart(const kvSessionMessage& message)
{
    // A first part always starts over, dropping a list left half received. Measurements are read
    // from this part only, notes from each part. One message may be first and last at once and
    // then passes through the whole function.
    if (message.firstPart) {
        m_receiving = true;
        m_incoming.clear();
        m_incomingMeasurements.clear();
        for (const kvSessionMeasure& m : message.measures)
            m_incomingMeasurements.append(kvReviewNoteWire::fromWire(m));
    }
    if (!m_receiving)
        return; // a part without its beginning
    for (const kvSessionNote& note : message.notes)
        upsert(&m_incoming, kvReviewNoteWire::fromWire(note));
    if (message.lastPart) {
        // Until here the store still shows its former content; enterShared() replaces it in one
        // step, so listeners never see half a list.
        m_receiving = false;
        enterShared(m_incoming, m_incomingMeasurements);
        m_incoming.clear();
        m_incomingMeasurements.clear();
    }
}

void kvNetworkReviewService::onNote(const kvSessionMessage& message)
{
    kvdReviewNote note = kvReviewNoteWire::fromWire(message.note);
    // Without a snapshot in the message the one there is stays.
    if (!message.note.hasSnapshot) {
        const auto incoming = std::find_if(m_incoming.cbegin(), m_incoming.cend(),
                                           [&note](const kvdReviewNote& n) { return n.id == note.id; });
        // The list being received is newer than the store, so it is asked first. The m_receiving
        // test matters because leaveShared() ends receiving without emptying m_incoming, which
        // could then still hold an old match.
        if (m_receiving && incoming != m_incoming.cend())
            note.snapshotPng = incoming->snapshotPng;
        else if (const kvdReviewNote* current = findNote(note.id))
            note.snapshotPng = current->snapshotPng;
    }
    if (m_receiving) {
        upsert(&m_incoming, note);
    } else if (m_shared) {
        // Stored before the signal, so a listener that asks for the note gets the new state. A
        // note that arrives while neither receiving nor shared is ignored.
        storeNote(note);
        emit noteChanged(note);
    }
}

void kvNetworkReviewService::onNoteRemoved(const QString& noteId)
{
    // While a list is coming in, the note is taken out of that list only and no signal is sent;
    // the notesReset after the last part covers it. Otherwise the signal goes out only if
    // dropNote() answers true.
    if (m_receiving)
        m_incoming.erase(std::remove_if(m_incoming.begin(), m_incoming.end(),
                                        [&noteId](const kvdReviewNote& n) { return n.id == noteId; }),
                         m_incoming.end());
    else if (m_shared && dropNote(noteId))
        emit noteRemoved(noteId);
}

void kvNetworkReviewService::onMeasure(const kvdReviewMeasurement& measurement)
{
    if (m_receiving) {
        m_incomingMeasurements.append(measurement);
    } else if (m_shared) {
        storeMeasurement(measurement);
        emit measurementChanged(measurement);
    }
}

void kvNetworkReviewService::onMeasureRemoved(const QString& measurementId)
{
    if (m_receiving)
        m_incomingMeasurements.erase(
            std::remove_if(m_incomingMeasurements.begin(), m_incomingMeasurements.end(),
                           [&measurementId](const kvdReviewMeasurement& m) { return m.id == measurementId; }),
            m_incomingMeasurements.end());
    else if (m_shared && dropMeasurement(measurementId))
        emit measurementRemoved(measurementId);
}

void kvNetworkReviewService::upsert(QVector<kvdReviewNote>* notes, const kvdReviewNote& note)
{
    const auto it =
        std::find_if(notes->begin(), notes->end(), [&note](const kvdReviewNote& n) { return n.id == note.id; });
    // Replacing in place keeps the note's position in the list; only an unknown id goes to the
    // end.
    if (it != notes->end())
        *it = note;
    else
        notes->append(note);
}

void kvNetworkReviewService::onSessionStatus()
{
    if (!m_session)
        return;
    // Connecting only sets the author for local edits. Sharing waits for the server's list, so the
    // store is not swapped for an empty one meanwhile.
    if (m_session->isConnected()) {
        const kvdSessionUser local = m_session->getLocalUser();
        setLocalAuthor(local.getUserName(), local.getUserColor());
        return;
    }
    if (m_shared)
        leaveShared();
}

void kvNetworkReviewService::enterShared(const QVector<kvdReviewNote>& notes,
                                         const QVector<kvdReviewMeasurement>& measurements)
{
    // The host's own items are set aside only on the first entry. A further list while shared must
    // not do it again, or the session's notes would overwrite them and the originals would be
    // lost.
    if (!m_shared) {
        m_ownNotes = kvLocalReviewService::notes();
        m_ownMeasurements = kvLocalReviewService::measurements();
        m_shared = true;
    }
    replaceAll(notes, measurements);
    emit notesReset();
}

void kvNetworkReviewService::leaveShared()
{
    // Cleared before any signal below, so a listener that reacts with an edit reaches the local
    // store and not the queue about to be emptied.
    m_shared = false;
    m_receiving = false;
    m_pump.stop();
    // One notice for the whole queue, however many changes are lost; the log has the count.
    if (!m_outgoing.isEmpty()) {
        qCInfo(lcSessionClient) << m_outgoing.size() << "note changes were not sent before leaving";
        refuseLocally(tr("Some note changes could not be sent before the session was left."));
        m_outgoing.clear();
    }
    // The session's notes stay, and so do those this host had before, after
    // them; live measurements were the session's alone.
    QVector<kvdReviewNote> kept = kvLocalReviewService::notes();
    QSet<QString> ids;
    int highest = 0;
    for (const kvdReviewNote& note : kept) {
        ids.insert(note.id);
        highest = qMax(highest, note.number);
    }
    // The session's version wins where both have an id; the host's other notes are renumbered
    // after the highest. With session notes 1, 2 and 5, an own note numbered 1 becomes 6 and the
    // next 7, so numbers do not collide. The loop works on copies because it changes the number.
    for (kvdReviewNote note : qAsConst(m_ownNotes)) {
        if (ids.contains(note.id))
            continue;
        note.number = ++highest;
        kept.append(note);
    }
    // Has to come before the clearing below, as it still reads m_ownMeasurements. Both lists are
    // then empty for the next enterShared().
    replaceAll(kept, m_ownMeasurements);
    m_ownNotes.clear();
    m_ownMeasurements.clear();
    emit notesReset();
}
