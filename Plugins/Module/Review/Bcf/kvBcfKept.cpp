#include "kvBcfKept.h"

#include <QCborArray>
#include <QCborMap>

namespace {
const int kVersion = 1;

QCborArray elementList(const QVector<kvBcfElement>& elements)
{
    QCborArray list;
    for (const kvBcfElement& element : elements)
        list.append(element.toCbor());
    return list;
}

bool readElementList(const QCborValue& value, QVector<kvBcfElement>* elements)
{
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
} // namespace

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
    *kept = result;
    return true;
}
