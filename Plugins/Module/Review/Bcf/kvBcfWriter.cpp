/*
 * Turns review notes into a BCF 2.1 zip archive: writeData builds each XML document as a tree of
 * kvBcfElement and adds it to the archive, while writeFile and toData supply the device and
 * discard the result on failure. For each note a NoteWriter unpacks what the note kept from its
 * source file, settles the Guids in its constructor and then builds the markup, the viewpoint and
 * the note file from that state. These documents refer to one another by Guid and file name, so
 * names in the markup must match the entries that writeData adds. Geometry of the note passes
 * through kvBcfFrame on its way out.
 */
#include "kvBcfWriter.h"

#include "kvBcfElement.h"
#include "kvBcfFrame.h"
#include "kvBcfKept.h"
#include "kvBcfReader.h"
#include "kvBcfUpgrade.h"
#include "kvBcfZipWriter.h"

#include <QBuffer>
#include <QLocale>
#include <QSaveFile>
#include <QSet>
#include <QXmlStreamWriter>

namespace {

// Always answers false, so a caller can report and leave in one statement. A null error pointer is
// allowed and drops the message.
bool fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

QByteArray document(const kvBcfElement& root)
{
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(2);
    writer.writeStartDocument();
    root.write(&writer);
    writer.writeEndDocument();
    return bytes;
}

// Writes the coordinates as child elements, the form that cameras and lines take. Nothing is
// converted here: the value must already be in the BCF frame.
kvBcfElement vector(const QString& name, const kvBcfFrame::Vector& value)
{
    kvBcfElement element(name);
    element.append(kvBcfElement(QStringLiteral("X"), kvBcfWriter::number(value.x)));
    element.append(kvBcfElement(QStringLiteral("Y"), kvBcfWriter::number(value.y)));
    element.append(kvBcfElement(QStringLiteral("Z"), kvBcfWriter::number(value.z)));
    return element;
}

// The attribute form of a vector, which the note file uses for its pin and measurement ends. Like
// vector(), it expects BCF coordinates.
kvBcfElement vectorAttributes(const QString& name, const kvBcfFrame::Vector& value)
{
    kvBcfElement element(name);
    element.setAttribute(QStringLiteral("x"), kvBcfWriter::number(value.x));
    element.setAttribute(QStringLiteral("y"), kvBcfWriter::number(value.y));
    element.setAttribute(QStringLiteral("z"), kvBcfWriter::number(value.z));
    return element;
}

QString dateText(const QDateTime& date)
{
    // 2.1 requires the creation dates; a note without one gets the writing's.
    return kvBcfUpgrade::writeDateTime(date.isValid() ? date : QDateTime::currentDateTimeUtc());
}

// Names are the outer loop, so the output follows the order of names and not the order in which
// the elements were kept; several elements of one name stay in their kept order. With {"Priority",
// "Index"}, a kept Index followed by a Priority comes out as Priority, Index. A kept element that
// no call names is not written.
void appendKept(kvBcfElement* parent, const kvBcfKept& kept, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        for (const kvBcfElement& element : kept.topicElements)
            if (element.name == QLatin1String(name))
                parent->append(element);
}

// The viewpoint that an orthogonal camera gave the note on reading.
kvdReviewViewpoint viewpointOf(const kvBcfElement& camera, const kvBcfFrame& frame)
{
    kvdReviewViewpoint viewpoint;
    kvBcfFrame::Vector vectors[3];
    const char* names[] = {"CameraViewPoint", "CameraDirection", "CameraUpVector"};
    for (int i = 0; i < 3; ++i) {
        const kvBcfElement* element = camera.child(QLatin1String(names[i]));
        // One missing vector makes the whole camera unusable: the viewpoint goes back with its
        // defaults, before any field is set.
        if (!element)
            return viewpoint;
        vectors[i] = {element->childText(QStringLiteral("X")).toDouble(),
                      element->childText(QStringLiteral("Y")).toDouble(),
                      element->childText(QStringLiteral("Z")).toDouble()};
    }
    // Only the position is converted as a point. The other two are directions and are normalised,
    // since a file may give them any length.
    viewpoint.position = frame.pointFromBcf(vectors[0]);
    viewpoint.direction = frame.directionFromBcf(vectors[1]).normalized();
    viewpoint.up = frame.directionFromBcf(vectors[2]).normalized();
    viewpoint.valid = !viewpoint.direction.isNull() && !viewpoint.up.isNull();
    return viewpoint;
}

// Builds the documents of one note. It holds a reference to the note, not a copy, so the note must
// outlive it. After construction nothing changes: the building methods are const and can run in
// any order.
class NoteWriter
{
public:
    NoteWriter(const kvdReviewNote& note, const kvBcfOptions& options)
        : m_note(note)
        , m_frame(options.sceneUp)
    {
        kvBcfKept::fromBytes(note.kept, &m_kept);
        m_folder = kvBcfUpgrade::guid(note.id);
        // An id that is no Guid leaves the folder empty, so a Guid is derived from the id. The
        // result names the folder and is also the Topic's Guid.
        if (m_folder.isEmpty())
            m_folder = kvBcfReader::derivedGuid(QStringLiteral("note"), note.id);
        // Needs m_folder to be settled first, because the fallback is derived from it. A Guid kept
        // from the source file wins, so references to that viewpoint still hold.
        m_viewpointGuid = m_kept.viewpointGuid.isEmpty()
            ? kvBcfReader::derivedGuid(m_folder, QStringLiteral("viewpoint"))
            : m_kept.viewpointGuid;
    }

    QString folder() const { return m_folder; }
    const kvBcfKept& kept() const { return m_kept; }
    // Decides in three places whether there is a main viewpoint: the Guids that comments may name,
    // the Viewpoints entry in the markup and the viewpoint.bcfv entry in the archive. They must
    // agree, or the markup would name a file that is not there. A snapshot alone is enough,
    // because the markup can name it only inside a Viewpoints entry.
    bool hasMainViewpoint() const
    {
        return m_note.viewpoint.valid || !m_note.measurements.isEmpty() || !m_note.snapshotPng.isEmpty()
            || !m_kept.viewpointElements.isEmpty() || !m_kept.orthogonalCamera.isNull();
    }
    // These names go both into the markup and into the archive's entries, so both sides take them
    // from here.
    static QString otherViewpointFile(const QString& guid) { return QStringLiteral("viewpoint-%1.bcfv").arg(guid); }
    static QString otherSnapshotFile(const QString& guid) { return QStringLiteral("snapshot-%1.png").arg(guid); }

    kvBcfElement markup() const;
    kvBcfElement visualization() const;
    kvBcfElement noteFile() const;

private:
    kvBcfElement topic() const;
    QString topicStatus() const;
    kvBcfElement comment(const kvdReviewComment& source, const QSet<QString>& viewpoints) const;
    void appendViewpoints(kvBcfElement* markup) const;

    const kvdReviewNote& m_note;
    kvBcfFrame m_frame;
    kvBcfKept m_kept;
    QString m_folder;
    QString m_viewpointGuid;
};

// The order Header, Topic, Comment, Viewpoints is the sequence that the 2.1 schema demands.
kvBcfElement NoteWriter::markup() const
{
    kvBcfElement markup(QStringLiteral("Markup"));
    if (!m_kept.headerFiles.isEmpty()) {
        // append() answers a reference to the added child, so filling header changes markup
        // itself. Finish with it before the next append to markup, which may move the children.
        kvBcfElement& header = markup.append(kvBcfElement(QStringLiteral("Header")));
        header.children = m_kept.headerFiles;
    }
    markup.append(topic());

    // A comment may point only at a viewpoint that the file holds.
    QSet<QString> viewpoints;
    if (hasMainViewpoint())
        viewpoints.insert(m_viewpointGuid);
    for (const kvBcfKept::Viewpoint& viewpoint : m_kept.otherViewpoints)
        viewpoints.insert(viewpoint.guid);
    for (const kvdReviewComment& source : m_note.comments)
        markup.append(comment(source, viewpoints));

    appendViewpoints(&markup);
    return markup;
}

// The note's fields in 2.1's order, with what the note kept in between.
kvBcfElement NoteWriter::topic() const
{
    kvBcfElement result(QStringLiteral("Topic"));
    result.setAttribute(QStringLiteral("Guid"), m_folder);
    // TopicType is left out when nothing was kept, whereas TopicStatus is always written.
    if (!m_kept.topicType.isEmpty())
        result.setAttribute(QStringLiteral("TopicType"), m_kept.topicType);
    result.setAttribute(QStringLiteral("TopicStatus"), topicStatus());
    appendKept(&result, m_kept, {"ReferenceLink"});
    result.append(kvBcfElement(QStringLiteral("Title"), m_note.title));
    appendKept(&result, m_kept, {"Priority", "Index", "Labels"});
    result.append(kvBcfElement(QStringLiteral("CreationDate"), dateText(m_note.created)));
    result.append(kvBcfElement(QStringLiteral("CreationAuthor"), m_note.author));
    // The date decides for both fields: without a valid one, the modifying author is not written
    // either.
    if (m_note.modifiedDate.isValid()) {
        result.append(kvBcfElement(QStringLiteral("ModifiedDate"), kvBcfUpgrade::writeDateTime(m_note.modifiedDate)));
        result.append(kvBcfElement(QStringLiteral("ModifiedAuthor"), m_note.modifiedAuthor));
    }
    appendKept(&result, m_kept, {"DueDate", "AssignedTo", "Stage"});
    if (!m_note.text.isEmpty())
        result.append(kvBcfElement(QStringLiteral("Description"), m_note.text));
    appendKept(&result, m_kept, {"BimSnippet", "DocumentReference", "RelatedTopic"});
    return result;
}

// The file's own word for the status, while it still means ours.
QString NoteWriter::topicStatus() const
{
    const bool closed = m_note.status == kvdReviewNote::Status::Closed;
    QString status = closed ? QStringLiteral("Closed") : QStringLiteral("Open");
    if (!m_kept.topicStatus.isEmpty()) {
        const QString word = m_kept.topicStatus.trimmed().toLower();
        // These words count as closed, and any other kept word counts as open. A kept "Resolved"
        // on a closed note is written again as "Resolved"; once the note is reopened the two
        // disagree and "Open" is written. The trimmed lower-case copy serves the comparison only,
        // so the kept spelling survives.
        const bool keptClosed =
            word == QLatin1String("closed") || word == QLatin1String("resolved") || word == QLatin1String("done");
        if (keptClosed == closed)
            status = m_kept.topicStatus;
    }
    return status;
}

kvBcfElement NoteWriter::comment(const kvdReviewComment& source, const QSet<QString>& viewpoints) const
{
    kvBcfElement result(QStringLiteral("Comment"));
    // An id that is no Guid gets one derived from the topic's folder and the id, so equal ids in
    // different topics do not start from the same input.
    QString id = kvBcfUpgrade::guid(source.id);
    if (id.isEmpty())
        id = kvBcfReader::derivedGuid(m_folder, QStringLiteral("comment/") + source.id);
    result.setAttribute(QStringLiteral("Guid"), id);
    result.append(kvBcfElement(QStringLiteral("Date"), dateText(source.date)));
    result.append(kvBcfElement(QStringLiteral("Author"), source.author));
    result.append(kvBcfElement(QStringLiteral("Comment"), source.text));
    // Looked up by the Guid as written, not by source.id, so this has to follow the fallback
    // above. The Viewpoint element then goes between the comment's text and its modification, as
    // 2.1 orders them.
    const QString viewpoint = m_kept.commentViewpoints.value(id);
    if (viewpoints.contains(viewpoint)) {
        kvBcfElement reference(QStringLiteral("Viewpoint"));
        reference.setAttribute(QStringLiteral("Guid"), viewpoint);
        result.append(reference);
    }
    if (source.modifiedDate.isValid()) {
        result.append(kvBcfElement(QStringLiteral("ModifiedDate"), kvBcfUpgrade::writeDateTime(source.modifiedDate)));
        result.append(kvBcfElement(QStringLiteral("ModifiedAuthor"), source.modifiedAuthor));
    }
    return result;
}

// The main viewpoint first, under the names BCF 1.0 gave it; the kept ones
// after it, each under its Guid.
void NoteWriter::appendViewpoints(kvBcfElement* markup) const
{
    if (hasMainViewpoint()) {
        kvBcfElement entry(QStringLiteral("Viewpoints"));
        entry.setAttribute(QStringLiteral("Guid"), m_viewpointGuid);
        entry.append(kvBcfElement(QStringLiteral("Viewpoint"), QStringLiteral("viewpoint.bcfv")));
        // Named under the same condition on which writeData adds snapshot.png.
        if (!m_note.snapshotPng.isEmpty())
            entry.append(kvBcfElement(QStringLiteral("Snapshot"), QStringLiteral("snapshot.png")));
        markup->append(entry);
    }
    for (const kvBcfKept::Viewpoint& viewpoint : m_kept.otherViewpoints) {
        kvBcfElement entry(QStringLiteral("Viewpoints"));
        entry.setAttribute(QStringLiteral("Guid"), viewpoint.guid);
        entry.append(kvBcfElement(QStringLiteral("Viewpoint"), otherViewpointFile(viewpoint.guid)));
        if (!viewpoint.snapshot.isEmpty())
            entry.append(kvBcfElement(QStringLiteral("Snapshot"), otherSnapshotFile(viewpoint.guid)));
        // A negative index means that there is none; 0 is a real index and is written.
        if (viewpoint.index >= 0)
            entry.append(kvBcfElement(QStringLiteral("Index"), QString::number(viewpoint.index)));
        markup->append(entry);
    }
}

// Children follow 2.1's sequence: Components, camera, Lines, ClippingPlanes, Bitmap. That is why
// the kept elements are gone through separately, before and after the parts that come from the
// note.
kvBcfElement NoteWriter::visualization() const
{
    kvBcfElement info(QStringLiteral("VisualizationInfo"));
    info.setAttribute(QStringLiteral("Guid"), m_viewpointGuid);
    for (const kvBcfElement& element : m_kept.viewpointElements)
        if (element.name == QLatin1String("Components"))
            info.append(element);
    const kvdReviewViewpoint& viewpoint = m_note.viewpoint;
    // An orthogonal camera from the file stays one while the note still
    // looks the way it made it look.
    bool orthogonal = false;
    if (!m_kept.orthogonalCamera.isNull()) {
        kvdReviewViewpoint original = viewpointOf(m_kept.orthogonalCamera, m_frame);
        // The kept camera is converted into the note's frame and compared with the note's present
        // viewpoint. If they are equal, the file's own element is written unchanged; if the
        // viewpoint has changed since, the kept camera is dropped.
        orthogonal = original == viewpoint;
        if (orthogonal)
            info.append(m_kept.orthogonalCamera);
    }
    // At most one camera is written. With neither a valid viewpoint nor a matching orthogonal
    // camera, the file has none.
    if (viewpoint.valid && !orthogonal) {
        kvBcfElement camera(QStringLiteral("PerspectiveCamera"));
        camera.append(vector(QStringLiteral("CameraViewPoint"), m_frame.pointToBcf(viewpoint.position)));
        camera.append(vector(QStringLiteral("CameraDirection"), m_frame.directionToBcf(viewpoint.direction)));
        camera.append(vector(QStringLiteral("CameraUpVector"), m_frame.directionToBcf(viewpoint.up)));
        // Limited to what 2.1 allows: 75 degrees goes out as 60 here, and noteFile() records the
        // 75.
        camera.append(kvBcfElement(QStringLiteral("FieldOfView"),
                                   kvBcfWriter::number(kvBcfUpgrade::clampFieldOfView(viewpoint.fieldOfView))));
        info.append(camera);
    }
    if (!m_note.measurements.isEmpty()) {
        // A Line holds just its two ends. The id, author and colour of a measurement go into the
        // note file, matched by position, so this loop must not skip or reorder measurements.
        kvBcfElement& lines = info.append(kvBcfElement(QStringLiteral("Lines")));
        for (const kvdReviewMeasurement& measurement : m_note.measurements) {
            kvBcfElement line(QStringLiteral("Line"));
            line.append(vector(QStringLiteral("StartPoint"), m_frame.pointToBcf(measurement.from)));
            line.append(vector(QStringLiteral("EndPoint"), m_frame.pointToBcf(measurement.to)));
            lines.append(line);
        }
    }
    // The outer loop puts the clipping planes before the bitmaps, however they were kept.
    for (const char* name : {"ClippingPlanes", "Bitmap"})
        for (const kvBcfElement& element : m_kept.viewpointElements)
            if (element.name == QLatin1String(name))
                info.append(element);
    return info;
}

// Holds what the BCF documents of the topic have no place for, such as the note's number, its pin
// and the measurements' ids and colours. Optional values are left out when unset instead of being
// written empty.
kvBcfElement NoteWriter::noteFile() const
{
    kvBcfElement file(QStringLiteral("KalvoNote"));
    file.setAttribute(QStringLiteral("version"), QStringLiteral("1"));
    file.setAttribute(QStringLiteral("number"), QString::number(m_note.number));
    // HexArgb keeps the alpha channel, which the default colour name would lose.
    if (m_note.authorColor.isValid())
        file.setAttribute(QStringLiteral("authorColor"), m_note.authorColor.name(QColor::HexArgb));
    if (!m_note.statusAuthor.isEmpty())
        file.setAttribute(QStringLiteral("statusAuthor"), m_note.statusAuthor);
    if (m_note.statusChanged.isValid())
        file.setAttribute(QStringLiteral("statusChanged"), kvBcfUpgrade::writeDateTime(m_note.statusChanged));
    if (m_note.hasPoint)
        file.append(vectorAttributes(QStringLiteral("Pin"), m_frame.pointToBcf(m_note.point)));
    const double fieldOfView = m_note.viewpoint.fieldOfView;
    // Written only when clamping changes the value, so an exact comparison is right. 75 becomes
    // 60, differs and is stored; 50 stays 50 and is already exact in viewpoint.bcfv.
    if (m_note.viewpoint.valid && kvBcfUpgrade::clampFieldOfView(fieldOfView) != fieldOfView)
        file.append(kvBcfElement(QStringLiteral("FieldOfView"), kvBcfWriter::number(fieldOfView)));
    for (int i = 0; i < m_note.measurements.size(); ++i) {
        const kvdReviewMeasurement& source = m_note.measurements.at(i);
        kvBcfElement measurement(QStringLiteral("Measurement"));
        // The index is the position of the matching Line in viewpoint.bcfv, since both loops walk
        // the same list in order.
        measurement.setAttribute(QStringLiteral("index"), QString::number(i));
        measurement.setAttribute(QStringLiteral("id"), source.id);
        if (!source.author.isEmpty())
            measurement.setAttribute(QStringLiteral("author"), source.author);
        if (source.color.isValid())
            measurement.setAttribute(QStringLiteral("color"), source.color.name(QColor::HexArgb));
        measurement.append(vectorAttributes(QStringLiteral("From"), m_frame.pointToBcf(source.from)));
        measurement.append(vectorAttributes(QStringLiteral("To"), m_frame.pointToBcf(source.to)));
        file.append(measurement);
    }
    return file;
}

} // namespace

// Gives the shortest text that reads back as the same double, so 0.1 becomes "0.1" and no
// precision is lost. QString::number ignores the user's locale, so the decimal sign is always a
// point.
QString kvBcfWriter::number(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// Both callers here open the device before the call. On failure it may already hold part of an
// archive, which the caller must discard.
bool kvBcfWriter::writeData(QIODevice* device, const QVector<kvdReviewNote>& notes, const kvBcfOptions& options,
                            QString* error)
{
    kvBcfZipWriter zip;
    if (!zip.open(device))
        return fail(error, tr("The BCF file cannot be written: %1").arg(device->errorString()));
    bool ok = true;
    kvBcfElement version(QStringLiteral("Version"));
    version.setAttribute(QStringLiteral("VersionId"), QStringLiteral("2.1"));
    version.append(kvBcfElement(QStringLiteral("DetailedVersion"), QStringLiteral("2.1")));
    // Each step is chained with "ok &&", so after the first failure no further entry is added and
    // no further document is built.
    ok = ok && zip.addFile(QStringLiteral("bcf.version"), document(version));

    QSet<QString> folders;
    kvBcfElement project;
    kvBcfElement extensions;
    for (const kvdReviewNote& note : notes) {
        const NoteWriter writer(note, options);
        const QString folder = writer.folder();
        // Compares the settled folder names, not the raw ids: two ids that differ only in the case
        // of a Guid end in the same folder and are refused.
        if (folders.contains(folder))
            return fail(error, tr("Two notes have the same id (%1).").arg(folder));
        folders.insert(folder);
        // An archive has one project and one set of extensions, but each note keeps its own. The
        // first note that has one supplies it, and those of later notes are ignored.
        if (project.isNull())
            project = writer.kept().project;
        if (extensions.isNull())
            extensions = writer.kept().extensions;
        const QString prefix = folder + QLatin1Char('/');
        ok = ok && zip.addFolder(folder);
        ok = ok && zip.addFile(prefix + QStringLiteral("markup.bcf"), document(writer.markup()));
        if (writer.hasMainViewpoint())
            ok = ok && zip.addFile(prefix + QStringLiteral("viewpoint.bcfv"), document(writer.visualization()));
        if (!note.snapshotPng.isEmpty())
            ok = ok && zip.addFile(prefix + QStringLiteral("snapshot.png"), note.snapshotPng, true);
        ok = ok && zip.addFile(prefix + kvBcfReader::noteFileName(), document(writer.noteFile()));
        for (const kvBcfKept::Viewpoint& viewpoint : writer.kept().otherViewpoints) {
            ok = ok
                && zip.addFile(prefix + NoteWriter::otherViewpointFile(viewpoint.guid),
                               document(viewpoint.visualization));
            if (!viewpoint.snapshot.isEmpty())
                ok =
                    ok && zip.addFile(prefix + NoteWriter::otherSnapshotFile(viewpoint.guid), viewpoint.snapshot, true);
        }
        // Files that the note kept go back into the topic's folder under their kept names, so that
        // references to them still resolve.
        for (auto it = writer.kept().files.cbegin(); it != writer.kept().files.cend(); ++it)
            ok = ok && zip.addFile(prefix + it.key(), it.value());
        // Leaves the loop instead of the function, so that the archive is still closed below.
        if (!ok)
            break;
    }
    // The project file is written only when some note kept a project or extensions.
    if (ok && (!project.isNull() || !extensions.isNull())) {
        kvBcfElement extension(QStringLiteral("ProjectExtension"));
        if (!project.isNull())
            extension.append(project);
        const QString schemaName = QStringLiteral("extensions.xsd");
        // The element is always written, but stays empty without extensions, so it never names a
        // schema that the archive lacks.
        extension.append(kvBcfElement(QStringLiteral("ExtensionSchema"), extensions.isNull() ? QString() : schemaName));
        ok = zip.addFile(QStringLiteral("project.bcfp"), document(extension));
        if (ok && !extensions.isNull())
            ok = zip.addFile(schemaName, document(kvBcfUpgrade::extensionSchema(extensions)));
    }
    // close() stands first on purpose: the other way round, && would skip it after an earlier
    // failure. A failing close also fails the whole write.
    ok = zip.close() && ok;
    if (!ok)
        return fail(error, tr("The BCF file cannot be written: %1").arg(device->errorString()));
    return true;
}

bool kvBcfWriter::writeFile(const QString& path, const QVector<kvdReviewNote>& notes, const kvBcfOptions& options,
                            QString* error)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit(), so a failed
    // export leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(error, tr("\"%1\" cannot be written: %2").arg(path, file.errorString()));
    QString reason;
    if (!writeData(&file, notes, options, &reason)) {
        // Discards the partial archive, so that it cannot replace the target.
        file.cancelWriting();
        return fail(error, tr("\"%1\" cannot be written: %2").arg(path, reason));
    }
    // Replacing the target can still fail after every write has succeeded, so success is reported
    // only after this.
    if (!file.commit())
        return fail(error, tr("\"%1\" cannot be written: %2").arg(path, file.errorString()));
    return true;
}

QByteArray kvBcfWriter::toData(const QVector<kvdReviewNote>& notes, const kvBcfOptions& options, QString* error)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Partial bytes are not handed out: a failure gives an empty array, with the reason in error
    // if the caller passed one.
    if (!writeData(&buffer, notes, options, error))
        return QByteArray();
    buffer.close();
    return bytes;
}
