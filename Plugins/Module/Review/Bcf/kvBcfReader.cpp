/*
 * Reads a BCF archive into review notes. kvBcfReader opens the zip from a file or from memory and
 * gives it to an ArchiveReader, which checks the version, finds the topic folders, and reads the
 * documents and the project before any topic. It then runs one TopicReader per folder, side by
 * side, and joins the results in the folders' order. A TopicReader fills the fields of one note
 * and collects what the note cannot show in a kvBcfKept, stored as the note's kept bytes. The
 * first failure ends the reading, and the result then holds an error and no notes.
 */
#include "kvBcfReader.h"

#include "kvBcfElement.h"
#include "kvBcfFrame.h"
#include "kvBcfKept.h"
#include "kvBcfSnapshot.h"
#include "kvBcfUpgrade.h"
#include "kvBcfXmlReader.h"
#include "kvBcfZipReader.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>
#include <QtConcurrent>

#include <functional>

#include <climits>
#include <cmath>

namespace {

// Root of every derived Guid. With another value the same file would give its topics, comments and
// lines other ids than before.
const QUuid kNamespace(QStringLiteral("{6f1e3c52-3b8e-4f7a-9a55-1d2c0b7e4a10}"));

// Takes a null element, so callers can pass the result of child() as it is. On false the vector
// may be partly filled and is not to be used.
bool readVector(const kvBcfElement* element, kvBcfFrame::Vector* vector)
{
    if (!element)
        return false;
    bool okX = false, okY = false, okZ = false;
    vector->x = element->childText(QStringLiteral("X")).trimmed().toDouble(&okX);
    vector->y = element->childText(QStringLiteral("Y")).trimmed().toDouble(&okY);
    vector->z = element->childText(QStringLiteral("Z")).trimmed().toDouble(&okZ);
    return okX && okY && okZ && std::isfinite(vector->x) && std::isfinite(vector->y) && std::isfinite(vector->z);
}

// The same rules for the form with attributes, which our own note file uses for pins and
// measurement ends.
bool readVectorAttributes(const kvBcfElement& element, kvBcfFrame::Vector* vector)
{
    bool okX = false, okY = false, okZ = false;
    vector->x = element.attribute(QStringLiteral("x")).toDouble(&okX);
    vector->y = element.attribute(QStringLiteral("y")).toDouble(&okY);
    vector->z = element.attribute(QStringLiteral("z")).toDouble(&okZ);
    return okX && okY && okZ && std::isfinite(vector->x) && std::isfinite(vector->y) && std::isfinite(vector->z);
}

QDateTime readDate(const QString& text)
{
    // Brings all dates to UTC, so that they can be compared: "2020-01-01T12:00:00+02:00" becomes
    // 10:00 UTC. A text without an offset counts as local time, and an unreadable one gives a null
    // date rather than an error.
    const QDateTime date = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
    return date.isValid() ? date.toUTC() : QDateTime();
}

// Case and outer spaces do not count. Anything else, an empty status included, leaves the note
// open.
bool isClosedStatus(const QString& status)
{
    const QString value = status.trimmed().toLower();
    return value == QLatin1String("closed") || value == QLatin1String("resolved") || value == QLatin1String("done");
}

// One viewpoint as the markup lists it.
struct ViewpointEntry
{
    QString guid, file, snapshot;
    // -1 stands for no index, or for one that is no number.
    int index = -1;
};

// The main viewpoint: the one named viewpoint.bcfv, else the first by index
// (those without an index after those with one).
int mainViewpoint(const QVector<ViewpointEntry>& entries)
{
    // An entry without an index sorts as INT_MAX. With the indexes -1, 3 and 1 the third entry
    // becomes the main one.
    const auto order = [&entries](int i) { return entries.at(i).index < 0 ? INT_MAX : entries.at(i).index; };
    int main = -1;
    for (int i = 0; i < entries.size(); ++i)
        if (entries.at(i).file == QLatin1String("viewpoint.bcfv"))
            main = i;
    // The strict comparison lets the earlier entry win a tie, so without any index the first is
    // taken. An empty list gives -1, which matches no entry.
    if (main < 0)
        for (int i = 0; i < entries.size(); ++i)
            if (main < 0 || order(i) < order(main))
                main = i;
    return main;
}

// Reads one topic folder into one note and is used once. It holds references to the archive, the
// documents and the options, which must outlive it and which other readers use at the same time,
// so it changes only its own members.
class TopicReader
{
    // The class is no QObject; this gives it a tr() whose messages are translated in the context
    // of kvBcfReader.
    Q_DECLARE_TR_FUNCTIONS(kvBcfReader)

public:
    TopicReader(const kvBcfZipReader& zip, const QString& folder, const QHash<QString, QString>& documents,
                const kvBcfOptions& options)
        : m_zip(zip)
        , m_folder(folder)
        , m_documents(documents)
        , m_options(options)
        , m_frame(options.sceneUp)
    {
    }

    bool read(kvdReviewNote* note, QString* error);

private:
    // Keeps the first message. The callbacks given to kvBcfUpgrade can only return an empty name,
    // so the conversion may go on after a failure and fail again.
    bool fail(const QString& message)
    {
        if (m_error.isEmpty())
            m_error = message;
        return false;
    }
    bool parse(const QString& entry, kvBcfElement* root)
    {
        QString error;
        if (!kvBcfXmlReader::parseEntry(m_zip, entry, m_options, root, &error))
            return fail(error);
        return true;
    }
    QString keepEntry(const QString& entry, const QString& wantedName);
    QString keepFile(const QString& reference);
    QString keepDocument(const QString& guid);
    // The status that 2.0 kept on the latest comment.
    struct CommentStatus
    {
        // Both come from the same comment; readStatus() uses them where the topic has no status or
        // type of its own.
        QString verbalStatus, status;
    };

    bool readNote(kvdReviewNote* note);
    void readTopicFields(const kvBcfElement& topic, kvdReviewNote* note) const;
    CommentStatus readComments(const kvBcfElement& markup, const kvBcfElement& topic, kvdReviewNote* note);
    void readStatus(const kvBcfElement& topic, const CommentStatus& latest, kvdReviewNote* note);
    bool keepTopicElements(const kvBcfElement& markup, const kvBcfElement& topic);
    QVector<ViewpointEntry> viewpointEntries(const kvBcfElement& markup, const kvBcfElement& topic) const;
    bool readViewpoints(const kvBcfElement& markup, const kvBcfElement& topic, const kvBcfElement* ours,
                        kvdReviewNote* note);
    bool readSnapshot(const QString& name, QByteArray* snapshot);
    bool keepViewpoint(const kvBcfElement& visualization, const ViewpointEntry& entry, const QByteArray& snapshot);
    bool readMainViewpoint(const kvBcfElement& visualization, const kvBcfElement* note, kvdReviewNote* target);
    void readOurFields(const kvBcfElement& ours, kvdReviewNote* note) const;

    const kvBcfZipReader& m_zip;
    QString m_folder;
    const QHash<QString, QString>& m_documents;
    const kvBcfOptions& m_options;
    kvBcfFrame m_frame;
    kvBcfKept m_kept;
    // Bytes of the distinct files in m_kept.files, to hold against maxKeptBytes while they are
    // being collected.
    qint64 m_keptFileBytes = 0;
    QString m_error;
};

// Reads an entry into m_kept.files and returns the name it has there. An empty name means a
// failure, already recorded through fail().
QString TopicReader::keepEntry(const QString& entry, const QString& wantedName)
{
    // Asked before reading, so that an entry too large for what is left of the limit is not
    // inflated at all.
    if (m_keptFileBytes + m_zip.size(entry) > m_options.maxKeptBytes) {
        fail(tr("The topic \"%1\" carries more files than a note can keep (%2 bytes at most).")
                 .arg(m_folder)
                 .arg(m_options.maxKeptBytes));
        return QString();
    }
    QByteArray bytes;
    QString error;
    if (!m_zip.read(entry, &bytes, &error)) {
        fail(error);
        // The name is empty for a failure as well as for a file that is not there; the callers
        // tell the two apart by m_error.
        return QString();
    }
    // The same file referred to twice is kept once.
    for (auto it = m_kept.files.cbegin(); it != m_kept.files.cend(); ++it)
        if (it.value() == bytes && QFileInfo(it.key()).completeSuffix() == QFileInfo(wantedName).completeSuffix())
            return it.key();
    // The number goes in front, so the extension stays at the end: a second, different "plan.pdf"
    // becomes "2-plan.pdf", a third "3-plan.pdf".
    QString name = kvBcfKept::plainFileName(wantedName);
    for (int n = 2; m_kept.files.contains(name); ++n)
        name = QStringLiteral("%1-%2").arg(n).arg(kvBcfKept::plainFileName(wantedName));
    // Counted again from the bytes actually read, and only for new content; a file found again
    // above has already returned.
    m_keptFileBytes += bytes.size();
    if (m_keptFileBytes > m_options.maxKeptBytes) {
        fail(tr("The topic \"%1\" carries more files than a note can keep (%2 bytes at most).")
                 .arg(m_folder)
                 .arg(m_options.maxKeptBytes));
        return QString();
    }
    m_kept.files.insert(name, bytes);
    return name;
}

// Resolves a reference from the topic to an archive entry and keeps it. An empty result without an
// error means that there is nothing to keep: an empty reference, a web address or a file that the
// archive does not hold.
QString TopicReader::keepFile(const QString& reference)
{
    QString path = reference.trimmed();
    if (path.isEmpty() || path.contains(QLatin1String("://")))
        return QString();
    // Writers on Windows put backslashes into references.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Relative to the topic's folder, as the format says; some writers
    // name it from the archive's root.
    for (const QString& candidate : {QDir::cleanPath(m_folder + QLatin1Char('/') + path), QDir::cleanPath(path)}) {
        // After cleanPath() a path that leaves the archive still begins with "..". In folder "T1",
        // "../docs/a.pdf" becomes "docs/a.pdf" and may be looked up, while "../../a.pdf" becomes
        // "../a.pdf" and is passed over.
        if (candidate.startsWith(QLatin1String("..")) || candidate.startsWith(QLatin1Char('/')))
            continue;
        if (m_zip.contains(candidate))
            return keepEntry(candidate, candidate);
    }
    return QString();
}

// Finds a document that documents.xml lists, stored in the archive either under its Guid or under
// its file name. In both cases it is kept under the file name, since a Guid alone has no
// extension.
QString TopicReader::keepDocument(const QString& guid)
{
    if (guid.isEmpty() || !m_documents.contains(guid))
        return QString();
    for (const QString& candidate :
         {QStringLiteral("documents/") + guid, QStringLiteral("documents/") + m_documents.value(guid)})
        if (m_zip.contains(candidate))
            return keepEntry(candidate, m_documents.value(guid));
    return QString();
}

// Fills the note's camera and measurements from the main viewpoint and puts the rest into m_kept.
// It needs note->id, from which the ids of the lines are derived. A visualization without content
// is fine and changes nothing.
bool TopicReader::readMainViewpoint(const kvBcfElement& visualization, const kvBcfElement* noteFile,
                                    kvdReviewNote* note)
{
    const auto keep = [this](const QString& reference) { return keepFile(reference); };
    const kvBcfElement* perspective = visualization.child(QStringLiteral("PerspectiveCamera"));
    const kvBcfElement* orthogonal = visualization.child(QStringLiteral("OrthogonalCamera"));
    // Should a file give both cameras, the perspective one counts.
    const kvBcfElement* camera = perspective ? perspective : orthogonal;
    kvBcfFrame::Vector position, direction, up;
    if (camera && readVector(camera->child(QStringLiteral("CameraViewPoint")), &position)
        && readVector(camera->child(QStringLiteral("CameraDirection")), &direction)
        && readVector(camera->child(QStringLiteral("CameraUpVector")), &up)) {
        kvdReviewViewpoint viewpoint;
        viewpoint.position = m_frame.pointFromBcf(position);
        viewpoint.direction = m_frame.directionFromBcf(direction).normalized();
        viewpoint.up = m_frame.directionFromBcf(up).normalized();
        // normalized() leaves a vector of zero length null, so a camera without a direction or an
        // up vector is not valid, and the note's viewpoint stays as it was.
        viewpoint.valid = !viewpoint.direction.isNull() && !viewpoint.up.isNull();
        if (perspective) {
            bool ok = false;
            double fieldOfView = perspective->childText(QStringLiteral("FieldOfView")).trimmed().toDouble(&ok);
            // Written as a negation so that NaN fails too. A missing or impossible angle becomes
            // 60 degrees.
            if (!ok || !(fieldOfView > 0.0 && fieldOfView < 180.0))
                fieldOfView = 60.0;
            // The field of view beyond what 2.1 can say, when the file still
            // says what we wrote.
            if (noteFile)
                if (const kvBcfElement* wide = noteFile->child(QStringLiteral("FieldOfView"))) {
                    const double real = wide->text.toDouble(&ok);
                    // Our own value counts only while its clamped form equals what the camera
                    // says. When another program has changed the camera's angle, the two differ
                    // and the camera's value stays.
                    if (ok && real > 0.0 && real < 180.0 && kvBcfUpgrade::clampFieldOfView(real) == fieldOfView)
                        fieldOfView = real;
                }
            viewpoint.fieldOfView = float(fieldOfView);
        } else {
            // The original camera is kept whole for writing it back, while the note gets position,
            // direction and up vector from it and the default field of view.
            m_kept.orthogonalCamera = kvBcfUpgrade::camera(*orthogonal);
        }
        if (viewpoint.valid)
            note->viewpoint = viewpoint;
    }

    // Lines are the note's measurements; what we wrote says whose.
    QVector<const kvBcfElement*> ours;
    if (noteFile)
        ours = noteFile->childrenNamed(QStringLiteral("Measurement"));
    if (const kvBcfElement* lines = visualization.child(QStringLiteral("Lines"))) {
        // Counts the lines that could be read, not all lines, so it equals the measurement's place
        // in the list. An unreadable line is skipped without using up a number.
        int index = 0;
        for (const kvBcfElement* line : lines->childrenNamed(QStringLiteral("Line"))) {
            kvBcfFrame::Vector start, end;
            if (!readVector(line->child(QStringLiteral("StartPoint")), &start)
                || !readVector(line->child(QStringLiteral("EndPoint")), &end))
                continue;
            kvdReviewMeasurement measurement;
            measurement.from = m_frame.pointFromBcf(start);
            measurement.to = m_frame.pointFromBcf(end);
            // Every line first gets an id that depends only on the topic and its place; a matching
            // entry of our note file may replace it below.
            measurement.id = kvBcfReader::derivedGuid(note->id, QStringLiteral("line/%1").arg(index));
            for (const kvBcfElement* candidate : qAsConst(ours)) {
                kvBcfFrame::Vector from, to;
                const kvBcfElement* fromElement = candidate->child(QStringLiteral("From"));
                // Index and both ends must agree exactly, without a tolerance. If the entry says x
                // = 1.2 and the line now starts at 1.3, the line stays a measurement but gets
                // neither the recorded id nor author nor colour.
                const kvBcfElement* toElement = candidate->child(QStringLiteral("To"));
                // Whose line it is holds only while the line is where we drew it.
                if (candidate->attribute(QStringLiteral("index")).toInt() != index || !fromElement || !toElement
                    || !readVectorAttributes(*fromElement, &from) || !readVectorAttributes(*toElement, &to)
                    || !(from == start) || !(to == end))
                    continue;
                // An id that does not convert to a Guid leaves the derived one in place.
                const QString id = kvBcfUpgrade::guid(candidate->attribute(QStringLiteral("id")));
                if (!id.isEmpty())
                    measurement.id = id;
                measurement.author = candidate->attribute(QStringLiteral("author"));
                const QColor color(candidate->attribute(QStringLiteral("color")));
                if (color.isValid())
                    measurement.color = color;
            }
            note->measurements.append(measurement);
            ++index;
        }
    }

    if (const kvBcfElement* components = visualization.child(QStringLiteral("Components")))
        m_kept.viewpointElements.append(kvBcfUpgrade::components(*components));
    const kvBcfElement planes = kvBcfUpgrade::clippingPlanes(visualization);
    if (!planes.isNull())
        m_kept.viewpointElements.append(planes);
    m_kept.viewpointElements += kvBcfUpgrade::bitmaps(visualization, keep);
    // The conversion of the bitmaps returns no failure; one that happened inside keepFile() shows
    // only in m_error.
    return m_error.isEmpty();
}

// The target is written only on success, so the caller's note stays untouched when a topic breaks
// a rule.
bool TopicReader::read(kvdReviewNote* target, QString* error)
{
    kvdReviewNote note;
    if (!readNote(&note)) {
        *error = m_error;
        return false;
    }
    *target = note;
    return true;
}

// Each step stops at the first thing that breaks a rule, so a broken topic
// tells of its first fault and gives no note.
bool TopicReader::readNote(kvdReviewNote* note)
{
    kvBcfElement markup;
    if (!parse(m_folder + QStringLiteral("/markup.bcf"), &markup))
        return false;
    // Points into markup, as ours below points into noteFile. Both trees have to live until the
    // last step has used them.
    const kvBcfElement* topic = markup.child(QStringLiteral("Topic"));
    if (markup.name != QLatin1String("Markup") || !topic)
        return fail(tr("\"%1/markup.bcf\" holds no topic.").arg(m_folder));

    // What BCF has no field for, as we wrote it.
    kvBcfElement noteFile;
    const QString noteEntry = m_folder + QLatin1Char('/') + kvBcfReader::noteFileName();
    const bool haveNoteFile = m_zip.contains(noteEntry);
    if (haveNoteFile && !parse(noteEntry, &noteFile))
        return false;
    // A note file with another root element is ignored like an absent one, but one that cannot be
    // parsed has already failed the topic.
    const kvBcfElement* ours = haveNoteFile && noteFile.name == QLatin1String("KalvoNote") ? &noteFile : nullptr;

    // The order matters. The topic's fields come first because they set note->id, which all
    // derived ids need. The comments come before the status, which may fall back on them, and
    // before the viewpoints, which drop the comments' references to viewpoints that the topic does
    // not have.
    readTopicFields(*topic, note);
    const CommentStatus latest = readComments(markup, *topic, note);
    readStatus(*topic, latest, note);
    if (!keepTopicElements(markup, *topic) || !readViewpoints(markup, *topic, ours, note))
        return false;
    // Comes last and adds only what the markup has no place for, such as the number, the colour
    // and the pin.
    if (ours)
        readOurFields(*ours, note);

    // Bytes that the file brought and a session would carry for nothing.
    note->kept = m_kept.toBytes();
    // m_keptFileBytes counts only the referenced files. This second check covers the whole record,
    // with the elements and the other viewpoints' snapshots.
    if (note->kept.size() > m_options.maxKeptBytes)
        return fail(tr("The topic \"%1\" carries more than a note can keep (%2 bytes at most).")
                        .arg(m_folder)
                        .arg(m_options.maxKeptBytes));
    return true;
}

// The id comes from the Guid attribute, else from the folder's name, else it is derived from that
// name. It is therefore never empty, and the same folder gives the same id on each reading.
void TopicReader::readTopicFields(const kvBcfElement& topic, kvdReviewNote* note) const
{
    note->id = kvBcfUpgrade::guid(topic.attribute(QStringLiteral("Guid")));
    if (note->id.isEmpty())
        note->id = kvBcfUpgrade::guid(m_folder);
    if (note->id.isEmpty())
        note->id = kvBcfReader::derivedGuid(m_folder, QStringLiteral("topic"));
    note->title = topic.childText(QStringLiteral("Title"));
    note->text = topic.childText(QStringLiteral("Description"));
    note->author = topic.childText(QStringLiteral("CreationAuthor"));
    note->created = readDate(topic.childText(QStringLiteral("CreationDate")));
    note->modifiedAuthor = topic.childText(QStringLiteral("ModifiedAuthor"));
    note->modifiedDate = readDate(topic.childText(QStringLiteral("ModifiedDate")));
}

// Comments: 2.x beside the topic, 3.0 inside it.
TopicReader::CommentStatus TopicReader::readComments(const kvBcfElement& markup, const kvBcfElement& topic,
                                                     kvdReviewNote* note)
{
    // Both places are searched whatever version the file claims, and the results are joined.
    QVector<const kvBcfElement*> comments = markup.childrenNamed(QStringLiteral("Comment"));
    if (const kvBcfElement* list = topic.child(QStringLiteral("Comments")))
        comments += list->childrenNamed(QStringLiteral("Comment"));
    CommentStatus latest;
    QDateTime lastDate;
    for (const kvBcfElement* source : qAsConst(comments)) {
        kvdReviewComment comment;
        comment.id = kvBcfUpgrade::guid(source->attribute(QStringLiteral("Guid")));
        // The number of comments read so far is the comment's place, so the first one is derived
        // from "comment/0". Reordering the comments in the file changes such ids.
        if (comment.id.isEmpty())
            comment.id = kvBcfReader::derivedGuid(note->id, QStringLiteral("comment/%1").arg(note->comments.size()));
        comment.author = source->childText(QStringLiteral("Author"));
        comment.date = readDate(source->childText(QStringLiteral("Date")));
        comment.text = source->childText(QStringLiteral("Comment"));
        comment.modifiedAuthor = source->childText(QStringLiteral("ModifiedAuthor"));
        comment.modifiedDate = readDate(source->childText(QStringLiteral("ModifiedDate")));
        if (const kvBcfElement* viewpoint = source->child(QStringLiteral("Viewpoint"))) {
            const QString guid = kvBcfUpgrade::guid(viewpoint->attribute(QStringLiteral("Guid")));
            // Kept for now even if no such viewpoint exists; readViewpoints() removes the ones
            // that lead nowhere once all viewpoints are known.
            if (!guid.isEmpty())
                m_kept.commentViewpoints.insert(comment.id, guid);
        }
        // 2.0 kept the status on comments; the latest one counts where the
        // topic says none.
        if (!lastDate.isValid() || (comment.date.isValid() && comment.date >= lastDate)) {
            lastDate = comment.date;
            latest.verbalStatus = source->childText(QStringLiteral("VerbalStatus"));
            latest.status = source->childText(QStringLiteral("Status"));
        }
        note->comments.append(comment);
    }
    return latest;
}

// Reduces the file's status to open or closed and keeps the original spelling wherever that loses
// something. "Resolved" closes the note and is kept as "Resolved"; "Closed" needs no keeping.
void TopicReader::readStatus(const kvBcfElement& topic, const CommentStatus& latest, kvdReviewNote* note)
{
    QString topicStatus = topic.attribute(QStringLiteral("TopicStatus"));
    QString topicType = topic.attribute(QStringLiteral("TopicType"));
    if (topicStatus.isEmpty())
        topicStatus = latest.verbalStatus.trimmed();
    if (topicType.isEmpty())
        topicType = latest.status.trimmed();
    // This works on the status after the fallback, so a 2.0 comment can close a note whose topic
    // has no status.
    note->status = isClosedStatus(topicStatus) ? kvdReviewNote::Status::Closed : kvdReviewNote::Status::Open;
    // "Open" and "Closed" are what we write ourselves.
    if (topicStatus
        != (note->status == kvdReviewNote::Status::Closed ? QLatin1String("Closed") : QLatin1String("Open")))
        m_kept.topicStatus = topicStatus;
    m_kept.topicType = topicType;
}

// The header and the topic's children that a note does not show, with the
// files and documents they refer to.
bool TopicReader::keepTopicElements(const kvBcfElement& markup, const kvBcfElement& topic)
{
    // kvBcfUpgrade knows nothing of the archive. It calls these for each file or document it meets
    // and gets back the name under which it was kept, or an empty one.
    const auto keep = [this](const QString& reference) { return keepFile(reference); };
    const auto keepDoc = [this](const QString& guid) { return keepDocument(guid); };
    if (const kvBcfElement* header = markup.child(QStringLiteral("Header")))
        m_kept.headerFiles = kvBcfUpgrade::headerFiles(*header);
    m_kept.topicElements = kvBcfUpgrade::topicElements(topic, keep, keepDoc);
    // As with the bitmaps, a file over the limit is visible only through m_error.
    return m_error.isEmpty();
}

// Viewpoints: 2.x beside the topic, 3.0 inside it.
QVector<ViewpointEntry> TopicReader::viewpointEntries(const kvBcfElement& markup, const kvBcfElement& topic) const
{
    QVector<ViewpointEntry> entries;
    // The names mislead: in 2.x each "Viewpoints" element is one viewpoint, while in 3.0 a single
    // "Viewpoints" holds "ViewPoint" children.
    QVector<const kvBcfElement*> sources = markup.childrenNamed(QStringLiteral("Viewpoints"));
    if (const kvBcfElement* list = topic.child(QStringLiteral("Viewpoints")))
        sources += list->childrenNamed(QStringLiteral("ViewPoint"));
    for (const kvBcfElement* source : qAsConst(sources)) {
        ViewpointEntry entry;
        entry.guid = kvBcfUpgrade::guid(source->attribute(QStringLiteral("Guid")));
        entry.file = source->childText(QStringLiteral("Viewpoint")).trimmed();
        entry.snapshot = source->childText(QStringLiteral("Snapshot")).trimmed();
        bool ok = false;
        const int index = source->childText(QStringLiteral("Index")).trimmed().toInt(&ok);
        // Zero is a valid index, so a missing or unreadable number must not become 0 and is set to
        // -1.
        entry.index = ok ? index : -1;
        entries.append(entry);
    }
    // BCF 1.0 had one viewpoint and one snapshot, named so.
    if (entries.isEmpty() && m_zip.contains(m_folder + QStringLiteral("/viewpoint.bcfv")))
        entries.append({QString(), QStringLiteral("viewpoint.bcfv"), QStringLiteral("snapshot.png"), -1});
    return entries;
}

// The viewpoints' files and snapshots: the main one becomes the note's, the
// others are kept whole; a Guid seen before is passed over.
bool TopicReader::readViewpoints(const kvBcfElement& markup, const kvBcfElement& topic, const kvBcfElement* ours,
                                 kvdReviewNote* note)
{
    const QVector<ViewpointEntry> entries = viewpointEntries(markup, topic);
    const int main = mainViewpoint(entries);
    // The Guid the main viewpoint gets when the file names none. It can be worked out again from
    // the topic's id, so only a different one goes into m_kept.
    const QString derivedViewpoint = kvBcfReader::derivedGuid(note->id, QStringLiteral("viewpoint"));
    QSet<QString> viewpointGuids;
    for (int i = 0; i < entries.size(); ++i) {
        ViewpointEntry entry = entries.at(i);
        const QString file = m_folder + QLatin1Char('/') + entry.file;
        kvBcfElement visualization;
        // A viewpoint file that is absent or has an unacceptable name leaves the visualization
        // empty, and the entry goes on with its snapshot. Only a file that is there and cannot be
        // parsed fails the topic.
        if (!entry.file.isEmpty() && kvBcfZipReader::isSafeName(file) && m_zip.contains(file)
            && !parse(file, &visualization))
            return false;
        // The markup's Guid comes first, then the viewpoint file's own, then a derived one. The
        // others are derived from their file name, so two entries of one file without any Guid
        // count as the same viewpoint.
        if (entry.guid.isEmpty())
            entry.guid = kvBcfUpgrade::guid(visualization.attribute(QStringLiteral("Guid")));
        if (entry.guid.isEmpty())
            entry.guid = i == main ? derivedViewpoint : kvBcfReader::derivedGuid(note->id, entry.file);
        if (viewpointGuids.contains(entry.guid))
            continue;
        viewpointGuids.insert(entry.guid);
        QByteArray snapshot;
        if (!readSnapshot(entry.snapshot, &snapshot))
            return false;
        if (i == main) {
            if (entry.guid != derivedViewpoint)
                m_kept.viewpointGuid = entry.guid;
            note->snapshotPng = snapshot;
            if (!readMainViewpoint(visualization, ours, note))
                return false;
        } else if (!keepViewpoint(visualization, entry, snapshot)) {
            return false;
        }
    }
    // A comment's viewpoint that the file does not hold would not be valid.
    for (auto it = m_kept.commentViewpoints.begin(); it != m_kept.commentViewpoints.end();)
        it = viewpointGuids.contains(it.value()) ? std::next(it) : m_kept.commentViewpoints.erase(it);
    return true;
}

// The snapshot that the entry names, checked; none when the archive does
// not hold it.
bool TopicReader::readSnapshot(const QString& name, QByteArray* snapshot)
{
    const QString snapshotFile = m_folder + QLatin1Char('/') + name;
    if (name.isEmpty() || !kvBcfZipReader::isSafeName(snapshotFile) || !m_zip.contains(snapshotFile))
        return true;
    QString error;
    QByteArray bytes;
    if (m_zip.size(snapshotFile) > m_options.maxSnapshotBytes) {
        // Told by the check without inflating it.
        bytes = QByteArray(int(qMin<qint64>(m_options.maxSnapshotBytes + 1, INT_MAX)), '\0');
    } else if (!m_zip.read(snapshotFile, &bytes, &error)) {
        return fail(error);
    }
    if (!kvBcfSnapshot::check(bytes, snapshotFile, m_options, snapshot, &error))
        return fail(error);
    return true;
}

bool TopicReader::keepViewpoint(const kvBcfElement& visualization, const ViewpointEntry& entry,
                                const QByteArray& snapshot)
{
    kvBcfKept::Viewpoint kept;
    kept.guid = entry.guid;
    kept.index = entry.index;
    kept.snapshot = snapshot;
    // The Guid is passed along because the entry may have a derived one that the viewpoint file
    // itself does not contain.
    kept.visualization = kvBcfUpgrade::visualization(visualization, entry.guid,
                                                     [this](const QString& reference) { return keepFile(reference); });
    // Tested before appending, as the conversion may have failed while keeping a bitmap.
    if (!m_error.isEmpty())
        return false;
    m_kept.otherViewpoints.append(kept);
    return true;
}

// What only our own note file says.
void TopicReader::readOurFields(const kvBcfElement& ours, kvdReviewNote* note) const
{
    // 0 means no number yet: a missing, unreadable or negative one ends there, and collectNotes()
    // then assigns one.
    note->number = qMax(0, ours.attribute(QStringLiteral("number")).toInt());
    const QColor color(ours.attribute(QStringLiteral("authorColor")));
    if (color.isValid())
        note->authorColor = color;
    note->statusAuthor = ours.attribute(QStringLiteral("statusAuthor"));
    note->statusChanged = readDate(ours.attribute(QStringLiteral("statusChanged")));
    if (const kvBcfElement* pin = ours.child(QStringLiteral("Pin"))) {
        kvBcfFrame::Vector point;
        // The pin is in BCF's metres with Z up, like the points of the markup. An incomplete one
        // leaves the note without a point.
        if (readVectorAttributes(*pin, &point)) {
            note->hasPoint = true;
            note->point = m_frame.pointFromBcf(point);
        }
    }
}

// Clears the notes together with setting the error, so a failed result never carries some of the
// topics.
bool fail(kvBcfReader::Result* result, const QString& message)
{
    result->notes.clear();
    result->error = message;
    return false;
}

struct TopicResult
{
    kvdReviewNote note;
    // Empty when the note is good; collectNotes() looks at nothing else to tell the two cases
    // apart.
    QString error;
};

// The archive's files beside the topics, then the topics; each step stops
// at the first thing that breaks a rule or a limit.
class ArchiveReader
{
    Q_DECLARE_TR_FUNCTIONS(kvBcfReader)

public:
    ArchiveReader(const kvBcfZipReader& zip, const kvBcfOptions& options)
        : m_zip(zip)
        , m_options(options)
    {
    }

    bool read(QVector<kvdReviewNote>* notes)
    {
        QStringList folders;
        // The && chain keeps the order. The documents must be complete before readTopics(), whose
        // readers share m_documents across threads, and the project must be known before
        // collectNotes() adds it to the notes.
        return checkVersion() && findTopics(&folders) && readDocuments() && readProject()
            && collectNotes(readTopics(folders), notes);
    }
    QString error() const { return m_error; }

private:
    // Simply replaces the message: the chain in read() stops at the first false, so there is no
    // second one to guard against.
    bool fail(const QString& message)
    {
        m_error = message;
        return false;
    }
    bool parse(const QString& entry, kvBcfElement* root)
    {
        QString error;
        if (!kvBcfXmlReader::parseEntry(m_zip, entry, m_options, root, &error))
            return fail(error);
        return true;
    }
    bool checkVersion();
    bool findTopics(QStringList* folders);
    bool readDocuments();
    bool readExtensions(const QString& entry);
    bool readProject();
    QList<TopicResult> readTopics(const QStringList& folders) const;
    bool collectNotes(const QList<TopicResult>& topics, QVector<kvdReviewNote>* notes);

    const kvBcfZipReader& m_zip;
    const kvBcfOptions& m_options;
    // Guid to file name, from documents.xml; it stays empty for archives without that file.
    QHash<QString, QString> m_documents;
    kvBcfElement m_project;
    kvBcfElement m_extensions;
    QString m_error;
};

bool ArchiveReader::checkVersion()
{
    // An archive without a version file may still be read; findTopics() then insists on at least
    // one topic.
    if (!m_zip.contains(QStringLiteral("bcf.version")))
        return true;
    kvBcfElement version;
    if (!parse(QStringLiteral("bcf.version"), &version))
        return false;
    QString id = version.attribute(QStringLiteral("VersionId")).trimmed();
    if (id.isEmpty())
        id = version.childText(QStringLiteral("DetailedVersion")).trimmed();
    // The 2.1 test files of the format itself say 2.0; every form of
    // 2.x and 3.x is read alike.
    if (version.name != QLatin1String("Version")
        || !(id.startsWith(QLatin1String("2.")) || id.startsWith(QLatin1String("3.")) || id == QLatin1String("2")
             || id == QLatin1String("3")))
        return fail(tr("The file is BCF version \"%1\"; versions 2.0, 2.1 and 3.0 can be read.").arg(id.left(20)));
    return true;
}

// The topics: one folder each, with its markup.
bool ArchiveReader::findTopics(QStringList* folders)
{
    for (const QString& name : m_zip.names()) {
        const QStringList parts = name.split(QLatin1Char('/'));
        // Exactly one folder deep: "T1/markup.bcf" gives the topic "T1", while "a/T1/markup.bcf"
        // and a markup at the root are passed over.
        if (parts.size() == 2 && parts.at(1) == QLatin1String("markup.bcf"))
            folders->append(parts.at(0));
    }
    // An archive with a version but no topics is a valid, empty file and gives no notes.
    if (folders->isEmpty() && !m_zip.contains(QStringLiteral("bcf.version")))
        return fail(tr("The file holds neither topics nor a BCF version: it is no BCF file."));
    if (folders->size() > m_options.maxTopics)
        return fail(tr("The file holds %1 topics, more than can be read at once (%2).")
                        .arg(folders->size())
                        .arg(m_options.maxTopics));
    return true;
}

// 3.0 lists the archive's documents in one file.
bool ArchiveReader::readDocuments()
{
    if (!m_zip.contains(QStringLiteral("documents.xml")))
        return true;
    kvBcfElement info;
    if (!parse(QStringLiteral("documents.xml"), &info))
        return false;
    // Accepts the entries directly under the root as well as inside a "Documents" element.
    QVector<const kvBcfElement*> list = info.childrenNamed(QStringLiteral("Document"));
    if (const kvBcfElement* container = info.child(QStringLiteral("Documents")))
        list += container->childrenNamed(QStringLiteral("Document"));
    for (const kvBcfElement* document : qAsConst(list)) {
        const QString guid = kvBcfUpgrade::guid(document->attribute(QStringLiteral("Guid")));
        if (!guid.isEmpty())
            m_documents.insert(guid, document->childText(QStringLiteral("Filename")));
    }
    return true;
}

// Used for 3.0's extensions.xml and for the schema of 2.x alike; kvBcfUpgrade::extensions() turns
// the parsed document into the element that is kept.
bool ArchiveReader::readExtensions(const QString& entry)
{
    kvBcfElement source;
    if (!parse(entry, &source))
        return false;
    m_extensions = kvBcfUpgrade::extensions(source);
    return true;
}

// The project the topics belong to and its lists of values; each note keeps them.
bool ArchiveReader::readProject()
{
    // Read first, so that m_extensions is already filled when the project names a schema: the
    // schema counts only where extensions.xml gave nothing.
    if (m_zip.contains(QStringLiteral("extensions.xml")) && !readExtensions(QStringLiteral("extensions.xml")))
        return false;
    if (!m_zip.contains(QStringLiteral("project.bcfp")))
        return true;
    kvBcfElement info;
    if (!parse(QStringLiteral("project.bcfp"), &info))
        return false;
    if (const kvBcfElement* source = info.child(QStringLiteral("Project"))) {
        m_project = kvBcfElement(QStringLiteral("Project"));
        const QString id = kvBcfUpgrade::guid(source->attribute(QStringLiteral("ProjectId")));
        // A project without a usable id gets a fixed one, the same for every such file, because
        // nothing of the file goes into it.
        m_project.setAttribute(QStringLiteral("ProjectId"),
                               id.isEmpty() ? kvBcfReader::derivedGuid(QStringLiteral("project"), QString()) : id);
        if (const kvBcfElement* name = source->child(QStringLiteral("Name")))
            m_project.append(kvBcfElement(QStringLiteral("Name"), name->text));
    }
    // 2.x names a schema of the archive that restricts the values.
    const QString schema = QDir::cleanPath(info.childText(QStringLiteral("ExtensionSchema")).trimmed());
    // A schema that the archive does not hold is no error; the notes then simply carry no lists of
    // values.
    if (m_extensions.isNull() && !schema.isEmpty() && kvBcfZipReader::isSafeName(schema) && m_zip.contains(schema)
        && !readExtensions(schema))
        return false;
    return true;
}

// The topics are independent of each other, and decoding their snapshots
// is most of the work: they are read side by side.
QList<TopicResult> ArchiveReader::readTopics(const QStringList& folders) const
{
    const std::function<TopicResult(const QString&)> readTopic = [this](const QString& folder) {
        TopicResult topic;
        // Each call has a reader of its own. What the readers share is reached through const
        // references and must not change while this runs.
        TopicReader reader(m_zip, folder, m_documents, m_options);
        // collectNotes() takes an empty error for success, so a failure without a message is given
        // one here.
        if (!reader.read(&topic.note, &topic.error) && topic.error.isEmpty())
            topic.error = tr("\"%1/markup.bcf\" holds no topic.").arg(folder);
        return topic;
    };
    // Waits for all topics and returns the results in the order of the folders, whichever finishes
    // first. collectNotes() depends on that for the order of the notes and for which error is
    // reported.
    return QtConcurrent::blockingMapped<QList<TopicResult>>(folders, readTopic);
}

// The notes in the file's order, each with the project; the first topic
// that failed fails the file.
bool ArchiveReader::collectNotes(const QList<TopicResult>& topics, QVector<kvdReviewNote>* notes)
{
    QSet<QString> ids;
    int lastNumber = 0;
    for (const TopicResult& topic : topics) {
        if (!topic.error.isEmpty())
            return fail(topic.error);
        kvdReviewNote note = topic.note;
        // Also catches two folders that end up with the same id by way of their names, not just a
        // repeated Guid attribute.
        if (ids.contains(note.id))
            return fail(tr("The file holds the topic %1 twice.").arg(note.id));
        ids.insert(note.id);
        if (!m_project.isNull() || !m_extensions.isNull()) {
            kvBcfKept kept;
            // The topic's reader knows nothing of the project, so its bytes are unpacked,
            // completed and packed again.
            kvBcfKept::fromBytes(note.kept, &kept);
            kept.project = m_project;
            kept.extensions = m_extensions;
            note.kept = kept.toBytes();
        }
        lastNumber = qMax(lastNumber, note.number);
        notes->append(note);
    }
    // Topics from elsewhere are numbered after ours, in the file's order.
    for (kvdReviewNote& note : *notes)
        if (note.number <= 0)
            note.number = ++lastNumber;
    return true;
}

} // namespace

QString kvBcfReader::noteFileName()
{
    return kvBcfKept::noteFileName();
}

// The same arguments always give the same Guid, so reading a file again finds the same ids. The
// second argument keeps the things of one topic apart, for example "viewpoint", "line/0" and
// "comment/0". The result has no braces, as kvBcfKept expects.
QString kvBcfReader::derivedGuid(const QString& topicGuid, const QString& what)
{
    return QUuid::createUuidV5(kNamespace, topicGuid + QLatin1Char('/') + what).toString(QUuid::WithoutBraces);
}

// The whole archive, once its entries are in memory.
bool kvBcfReader::readEntries(const kvBcfZipReader& zip, const kvBcfOptions& options, Result* result)
{
    // Filled separately and handed over only on success, since collectNotes() may already have
    // added some notes when a later topic fails.
    QVector<kvdReviewNote> notes;
    ArchiveReader archive(zip, options);
    if (!archive.read(&notes))
        return fail(result, archive.error());
    result->notes = notes;
    result->error.clear();
    return true;
}

kvBcfReader::Result kvBcfReader::readFile(const QString& path, const kvBcfOptions& options)
{
    Result result;
    QFile file(path);
    // Also refuses a folder, which exists but is no file.
    if (!QFileInfo(path).isFile()) {
        fail(&result, tr("The file \"%1\" does not exist.").arg(path));
        return result;
    }
    // Asked before opening, so nothing of an oversized file is read.
    if (file.size() > options.maxArchiveBytes) {
        fail(&result, tr("The file \"%1\" is too large for a BCF file.").arg(path));
        return result;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        fail(&result, tr("The file \"%1\" cannot be opened: %2").arg(path, file.errorString()));
        return result;
    }
    // Declared after the file it reads from, and so destroyed before it.
    kvBcfZipReader zip;
    QString error;
    if (!zip.open(&file, options, &error)) {
        fail(&result, tr("\"%1\" cannot be read as BCF: %2").arg(QFileInfo(path).fileName(), error));
        return result;
    }
    // The notes are already cleared at this point; only the message is rewritten, to name the
    // file.
    if (!readEntries(zip, options, &result))
        result.error = tr("\"%1\" cannot be read as BCF: %2").arg(QFileInfo(path).fileName(), result.error);
    return result;
}

// The same path for an archive in memory. There is no file name to put in front, so the messages
// come back as they are.
kvBcfReader::Result kvBcfReader::readData(const QByteArray& archive, const kvBcfOptions& options)
{
    Result result;
    if (archive.size() > options.maxArchiveBytes) {
        fail(&result, tr("The data is too large for a BCF file."));
        return result;
    }
    QBuffer buffer;
    // The data has to be set before opening: QBuffer ignores setData() while it is open.
    buffer.setData(archive);
    buffer.open(QIODevice::ReadOnly);
    kvBcfZipReader zip;
    QString error;
    if (!zip.open(&buffer, options, &error))
        fail(&result, error);
    else
        readEntries(zip, options, &result);
    return result;
}
