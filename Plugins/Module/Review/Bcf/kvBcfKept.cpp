/*
 * Turns the parts of a BCF topic that a note does not show into CBOR bytes and back, and decides
 * which names and Guids may come back in. toBytes() writes only the fields that hold something, so
 * an absent key and an empty field mean the same. fromBytes() builds a separate record, passes it
 * through isWritable() and hands it over only when the whole of it holds. The file names in it are
 * measured against plainFileName(), the function that also makes such names when files are first
 * kept.
 */
#include "kvBcfKept.h"

#include <QCborArray>
#include <QCborMap>
#include <QFileInfo>
#include <QRegularExpression>

namespace {
// fromBytes() takes this number only. A map without a version reads as 0 and is refused as well,
// so a change of the layout needs a new number here.
const int kVersion = 1;

QCborArray elementList(const QVector<kvBcfElement>& elements)
{
    QCborArray list;
    for (const kvBcfElement& element : elements)
        list.append(element.toCbor());
    return list;
}

// Appends to the list as it goes, so on false the list may already hold the first elements.
// fromBytes() discards its whole record in that case.
bool readElementList(const QCborValue& value, QVector<kvBcfElement>* elements)
{
    // QCborMap gives an undefined value for an absent key, and toBytes() leaves out empty lists:
    // absent therefore means empty, not broken.
    if (value.isUndefined())
        return true;
    if (!value.isArray())
        return false;
    for (const QCborValue& item : value.toArray()) {
        kvBcfElement element;
        if (!kvBcfElement::fromCbor(item, &element))
            return false;
        elements->append(element);
    }
    return true;
}

bool readOptionalElement(const QCborValue& value, kvBcfElement* element)
{
    return value.isUndefined() || kvBcfElement::fromCbor(value, element);
}
// ASCII only and without a colon, so prefixed names are refused. One first character and up to 99
// more make 100 at most.
bool isXmlName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9._-]{0,99}$"));
    return pattern.match(name).hasMatch();
}

// Lower case without braces, the form that kvBcfReader::derivedGuid() gives; a Guid in upper case
// does not pass.
bool isGuid(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return pattern.match(text).hasMatch();
}

// Names the writer writes as they are: element and attribute names.
bool isWritable(const kvBcfElement& element)
{
    // A null element has an empty name and fails here, so callers test for null first where an
    // element may be absent.
    if (!isXmlName(element.name))
        return false;
    for (const auto& pair : element.attributes)
        if (!isXmlName(pair.first))
            return false;
    for (const kvBcfElement& child : element.children)
        if (!isWritable(child))
            return false;
    return true;
}

// Goes through the fields whose content ends up as XML names, Guids or file names. A new field of
// that kind in kvBcfKept has to be added here too.
bool isWritable(const kvBcfKept& kept)
{
    const QVector<const QVector<kvBcfElement>*> lists = {&kept.headerFiles, &kept.topicElements,
                                                         &kept.viewpointElements};
    for (const QVector<kvBcfElement>* list : lists)
        for (const kvBcfElement& element : *list)
            if (!isWritable(element))
                return false;
    // These three are optional: null means that the topic brought none.
    for (const kvBcfElement* element : {&kept.project, &kept.extensions, &kept.orthogonalCamera})
        if (!element->isNull() && !isWritable(*element))
            return false;
    if (!kept.viewpointGuid.isEmpty() && !isGuid(kept.viewpointGuid))
        return false;
    for (const QString& guid : kept.commentViewpoints)
        if (!isGuid(guid))
            return false;
    // Unlike the main viewpoint's Guid, which may be empty, another viewpoint needs both a Guid
    // and a visualization with a name.
    for (const kvBcfKept::Viewpoint& viewpoint : kept.otherViewpoints)
        if (!isGuid(viewpoint.guid) || !isWritable(viewpoint.visualization))
            return false;
    for (auto it = kept.files.cbegin(); it != kept.files.cend(); ++it)
        if (!kvBcfKept::isPlainFileName(it.key()))
            return false;
    return true;
}

} // namespace

// A name is plain when plainFileName() would leave it unchanged: "plan.pdf" is, while
// "a/plan.pdf", ".plan" and "Markup.bcf" are not. This works only as long as plainFileName() gives
// its own results back as they are.
bool kvBcfKept::isPlainFileName(const QString& name)
{
    return !name.isEmpty() && plainFileName(name) == name;
}

QString kvBcfKept::plainFileName(const QString& reference)
{
    // Keeps only what follows the last slash, then replaces each character outside the set:
    // "../docs/Plan A.pdf" becomes "Plan_A.pdf".
    QString name = QFileInfo(reference).fileName();
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
    name.replace(unsafe, QStringLiteral("_"));
    // Without its leading dots ".." becomes empty, and the step below then names it "file".
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    if (name.isEmpty())
        name = QStringLiteral("file");
    // Compared in lower case, so that a name differing only in case does not meet the writer's
    // file on a file system that ignores case. "Snapshot.png" becomes "file-Snapshot.png".
    const QString lower = name.toLower();
    if (lower == QLatin1String("markup.bcf") || lower == QLatin1String("viewpoint.bcfv")
        || lower == QLatin1String("snapshot.png") || lower == noteFileName()
        || lower.startsWith(QLatin1String("viewpoint-")) || lower.startsWith(QLatin1String("snapshot-")))
        name.prepend(QStringLiteral("file-"));
    // The cut comes after the prefix, so the prefix counts towards the 120 characters and the
    // result passes through this function unchanged.
    return name.left(120);
}

// Has to name every field: toBytes() asks here first, and a record whose only content is a field
// left out here would be written as no bytes at all.
bool kvBcfKept::isEmpty() const
{
    return project.isNull() && extensions.isNull() && headerFiles.isEmpty() && topicType.isEmpty()
        && topicStatus.isEmpty() && topicElements.isEmpty() && viewpointGuid.isEmpty() && viewpointElements.isEmpty()
        && orthogonalCamera.isNull() && commentViewpoints.isEmpty() && otherViewpoints.isEmpty() && files.isEmpty();
}

QByteArray kvBcfKept::toBytes() const
{
    if (isEmpty())
        return QByteArray();
    // Keys in a fixed order, so that the same record always gives the same bytes.
    QCborMap map;
    map.insert(QStringLiteral("version"), kVersion);
    if (!project.isNull())
        map.insert(QStringLiteral("project"), project.toCbor());
    if (!extensions.isNull())
        map.insert(QStringLiteral("extensions"), extensions.toCbor());
    if (!headerFiles.isEmpty())
        map.insert(QStringLiteral("header"), elementList(headerFiles));
    if (!topicType.isEmpty())
        map.insert(QStringLiteral("type"), topicType);
    if (!topicStatus.isEmpty())
        map.insert(QStringLiteral("status"), topicStatus);
    if (!topicElements.isEmpty())
        map.insert(QStringLiteral("topic"), elementList(topicElements));
    if (!viewpointGuid.isEmpty())
        map.insert(QStringLiteral("viewpointGuid"), viewpointGuid);
    if (!viewpointElements.isEmpty())
        map.insert(QStringLiteral("viewpoint"), elementList(viewpointElements));
    if (!orthogonalCamera.isNull())
        map.insert(QStringLiteral("orthogonal"), orthogonalCamera.toCbor());
    if (!commentViewpoints.isEmpty()) {
        // QMap runs in key order, which keeps the bytes independent of the order in which the
        // comments were inserted. The files below rely on the same.
        QCborMap refs;
        for (auto it = commentViewpoints.cbegin(); it != commentViewpoints.cend(); ++it)
            refs.insert(it.key(), it.value());
        map.insert(QStringLiteral("commentViewpoints"), refs);
    }
    if (!otherViewpoints.isEmpty()) {
        QCborArray list;
        for (const Viewpoint& viewpoint : otherViewpoints) {
            QCborMap item;
            item.insert(QStringLiteral("guid"), viewpoint.guid);
            item.insert(QStringLiteral("index"), viewpoint.index);
            item.insert(QStringLiteral("visualization"), viewpoint.visualization.toCbor());
            if (!viewpoint.snapshot.isEmpty())
                item.insert(QStringLiteral("snapshot"), viewpoint.snapshot);
            list.append(item);
        }
        map.insert(QStringLiteral("viewpoints"), list);
    }
    if (!files.isEmpty()) {
        QCborMap list;
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            list.insert(it.key(), it.value());
        map.insert(QStringLiteral("files"), list);
    }
    return map.toCborValue().toCbor();
}

bool kvBcfKept::fromBytes(const QByteArray& bytes, kvBcfKept* kept)
{
    *kept = kvBcfKept();
    // The counterpart of toBytes() for an empty record: no bytes are valid and give an empty
    // record.
    if (bytes.isEmpty())
        return true;
    QCborParserError parseError;
    const QCborValue value = QCborValue::fromCbor(bytes, &parseError);
    if (parseError.error != QCborError::NoError || !value.isMap())
        return false;
    const QCborMap map = value.toMap();
    if (map.value(QStringLiteral("version")).toInteger() != kVersion)
        return false;
    kvBcfKept result;
    // An element of the wrong shape refuses the whole record. The plain strings below are milder:
    // a value of another type reads as an empty string.
    if (!readOptionalElement(map.value(QStringLiteral("project")), &result.project)
        || !readOptionalElement(map.value(QStringLiteral("extensions")), &result.extensions)
        || !readElementList(map.value(QStringLiteral("header")), &result.headerFiles)
        || !readElementList(map.value(QStringLiteral("topic")), &result.topicElements)
        || !readElementList(map.value(QStringLiteral("viewpoint")), &result.viewpointElements)
        || !readOptionalElement(map.value(QStringLiteral("orthogonal")), &result.orthogonalCamera))
        return false;
    result.topicType = map.value(QStringLiteral("type")).toString();
    result.topicStatus = map.value(QStringLiteral("status")).toString();
    result.viewpointGuid = map.value(QStringLiteral("viewpointGuid")).toString();
    const QCborMap refs = map.value(QStringLiteral("commentViewpoints")).toMap();
    for (auto it = refs.constBegin(); it != refs.constEnd(); ++it)
        result.commentViewpoints.insert(it.key().toString(), it.value().toString());
    // An item that is no map reads as an empty one. It then has no visualization, and that refuses
    // the record.
    for (const QCborValue& item : map.value(QStringLiteral("viewpoints")).toArray()) {
        const QCborMap entry = item.toMap();
        Viewpoint viewpoint;
        viewpoint.guid = entry.value(QStringLiteral("guid")).toString();
        viewpoint.index = int(entry.value(QStringLiteral("index")).toInteger(-1));
        if (!kvBcfElement::fromCbor(entry.value(QStringLiteral("visualization")), &viewpoint.visualization))
            return false;
        viewpoint.snapshot = entry.value(QStringLiteral("snapshot")).toByteArray();
        result.otherViewpoints.append(viewpoint);
    }
    const QCborMap files = map.value(QStringLiteral("files")).toMap();
    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
        result.files.insert(it.key().toString(), it.value().toByteArray());
    // Checked before the record is handed over, so the caller sees either a complete record or the
    // empty one set at the top.
    if (!isWritable(result))
        return false;
    *kept = result;
    return true;
}
