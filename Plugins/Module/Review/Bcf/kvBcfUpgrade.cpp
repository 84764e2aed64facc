#include "kvBcfUpgrade.h"

#include <QDateTime>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>
#include <QUuid>

namespace {

bool isIfcGuid(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-Za-z_$]{22}$"));
    return pattern.match(text).hasMatch();
}

QString boolean(const QString& text)
{
    const QString value = text.trimmed().toLower();
    if (value == QLatin1String("true") || value == QLatin1String("1"))
        return QStringLiteral("true");
    if (value == QLatin1String("false") || value == QLatin1String("0"))
        return QStringLiteral("false");
    return QString();
}

QString color(const QString& text)
{
    QString value = text.trimmed().toUpper();
    if (value.startsWith(QLatin1Char('#')))
        value.remove(0, 1);
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-F]{6}([0-9A-F]{2})?$"));
    return pattern.match(value).hasMatch() ? value : QString();
}

bool isNumber(const QString& text)
{
    bool ok = false;
    text.trimmed().toDouble(&ok);
    return ok;
}

// X, Y and Z as numbers, or a null element.
kvBcfElement vector(const kvBcfElement* element, const QString& name)
{
    if (!element)
        return kvBcfElement();
    kvBcfElement result(name);
    for (const char* axis : {"X", "Y", "Z"}) {
        const QString text = element->childText(QLatin1String(axis)).trimmed();
        if (!isNumber(text))
            return kvBcfElement();
        result.append(kvBcfElement(QLatin1String(axis), text));
    }
    return result;
}

kvBcfElement component(const kvBcfElement& source)
{
    kvBcfElement result(QStringLiteral("Component"));
    const QString ifcGuid = source.attribute(QStringLiteral("IfcGuid"));
    if (isIfcGuid(ifcGuid))
        result.setAttribute(QStringLiteral("IfcGuid"), ifcGuid);
    for (const char* name : {"OriginatingSystem", "AuthoringToolId"})
        if (const kvBcfElement* child = source.child(QLatin1String(name)))
            result.append(kvBcfElement(QLatin1String(name), child->text));
    return result;
}

kvBcfElement componentList(const QString& name, const QVector<const kvBcfElement*>& components)
{
    kvBcfElement result(name);
    for (const kvBcfElement* source : components)
        result.append(component(*source));
    return result;
}

kvBcfElement viewSetupHints(const kvBcfElement& source)
{
    kvBcfElement result(QStringLiteral("ViewSetupHints"));
    for (const char* name : {"SpacesVisible", "SpaceBoundariesVisible", "OpeningsVisible"}) {
        const QString value = boolean(source.attribute(QLatin1String(name)));
        if (!value.isEmpty())
            result.setAttribute(QLatin1String(name), value);
    }
    return result;
}

// 2.0's one list with Selected, Visible and Color on each component, as
// 2.1's Selection, Visibility and Coloring; what is not listed is shown.
kvBcfElement flatComponents(const QVector<const kvBcfElement*>& flat)
{
    QVector<const kvBcfElement*> selected, hidden;
    QMap<QString, QVector<const kvBcfElement*>> colored;
    for (const kvBcfElement* item : flat) {
        if (boolean(item->attribute(QStringLiteral("Selected"))) == QLatin1String("true"))
            selected.append(item);
        if (boolean(item->attribute(QStringLiteral("Visible"))) == QLatin1String("false"))
            hidden.append(item);
        const QString value = color(item->attribute(QStringLiteral("Color")));
        if (!value.isEmpty())
            colored[value].append(item);
    }
    kvBcfElement result(QStringLiteral("Components"));
    if (!selected.isEmpty())
        result.append(componentList(QStringLiteral("Selection"), selected));
    kvBcfElement visibility(QStringLiteral("Visibility"));
    visibility.setAttribute(QStringLiteral("DefaultVisibility"), QStringLiteral("true"));
    if (!hidden.isEmpty())
        visibility.append(componentList(QStringLiteral("Exceptions"), hidden));
    result.append(visibility);
    if (!colored.isEmpty()) {
        kvBcfElement coloring(QStringLiteral("Coloring"));
        for (auto it = colored.cbegin(); it != colored.cend(); ++it) {
            kvBcfElement entry = componentList(QStringLiteral("Color"), it.value());
            entry.setAttribute(QStringLiteral("Color"), it.key());
            coloring.append(entry);
        }
        result.append(coloring);
    }
    return result;
}

// 2.1's Visibility from 2.1's or 3.0's; without one, everything is shown.
kvBcfElement visibilityOf(const kvBcfElement* source)
{
    kvBcfElement result(QStringLiteral("Visibility"));
    const QString defaultVisibility =
        source ? boolean(source->attribute(QStringLiteral("DefaultVisibility"))) : QStringLiteral("true");
    if (!defaultVisibility.isEmpty())
        result.setAttribute(QStringLiteral("DefaultVisibility"), defaultVisibility);
    if (source)
        if (const kvBcfElement* exceptions = source->child(QStringLiteral("Exceptions"))) {
            const QVector<const kvBcfElement*> items = exceptions->childrenNamed(QStringLiteral("Component"));
            if (!items.isEmpty())
                result.append(componentList(QStringLiteral("Exceptions"), items));
        }
    return result;
}

// The Coloring's colours that are valid and name components; the caller
// drops a Coloring left empty, which 2.1 refuses.
kvBcfElement coloringOf(const kvBcfElement& source)
{
    kvBcfElement result(QStringLiteral("Coloring"));
    for (const kvBcfElement* entry : source.childrenNamed(QStringLiteral("Color"))) {
        const QString value = color(entry->attribute(QStringLiteral("Color")));
        const QVector<const kvBcfElement*> items = entry->childrenNamed(QStringLiteral("Component"));
        if (value.isEmpty() || items.isEmpty())
            continue;
        kvBcfElement converted = componentList(QStringLiteral("Color"), items);
        converted.setAttribute(QStringLiteral("Color"), value);
        result.append(converted);
    }
    return result;
}

// A Bitmap in 2.1's form from 2.0's "Bitmaps" or 3.0's "Bitmap" with Format.
kvBcfElement bitmap(const kvBcfElement& source, const kvBcfUpgrade::KeepFile& keepFile)
{
    QString format = source.childText(QStringLiteral("Format"));
    if (format.isEmpty())
        format = source.childText(QStringLiteral("Bitmap"));
    format = format.trimmed().toUpper();
    if (format == QLatin1String("JPEG"))
        format = QStringLiteral("JPG");
    if (format != QLatin1String("PNG") && format != QLatin1String("JPG"))
        return kvBcfElement();
    const QString reference = source.childText(QStringLiteral("Reference")).trimmed();
    const QString kept = keepFile(reference);
    if (kept.isEmpty())
        return kvBcfElement();
    const kvBcfElement location = vector(source.child(QStringLiteral("Location")), QStringLiteral("Location"));
    const kvBcfElement normal = vector(source.child(QStringLiteral("Normal")), QStringLiteral("Normal"));
    const kvBcfElement up = vector(source.child(QStringLiteral("Up")), QStringLiteral("Up"));
    const QString height = source.childText(QStringLiteral("Height")).trimmed();
    if (location.isNull() || normal.isNull() || up.isNull() || !isNumber(height))
        return kvBcfElement();
    kvBcfElement result(QStringLiteral("Bitmap"));
    result.append(kvBcfElement(QStringLiteral("Bitmap"), format));
    result.append(kvBcfElement(QStringLiteral("Reference"), kept));
    result.append(location);
    result.append(normal);
    result.append(up);
    result.append(kvBcfElement(QStringLiteral("Height"), height));
    return result;
}

// The lists of 3.0's extensions.xml and the simple types of a 2.x schema.
struct ExtensionList
{
    const char* list;
    const char* item;
    const char* type;
};
const ExtensionList kExtensionLists[] = {
    {"TopicTypes", "TopicType", "TopicType"},
    {"TopicStatuses", "TopicStatus", "TopicStatus"},
    {"Priorities", "Priority", "Priority"},
    {"TopicLabels", "TopicLabel", "TopicLabel"},
    {"Users", "User", "UserIdType"},
    {"Stages", "Stage", "Stage"},
    {"SnippetTypes", "SnippetType", "SnippetType"},
};

void collectEnumerations(const kvBcfElement& element, QStringList* values)
{
    for (const kvBcfElement& child : element.children) {
        if (child.name == QLatin1String("enumeration")) {
            const QString value = child.attribute(QStringLiteral("value"));
            if (!value.isEmpty() && !values->contains(value))
                values->append(value);
        }
        collectEnumerations(child, values);
    }
}

void findSimpleTypes(const kvBcfElement& element, QMap<QString, QStringList>* types, int depth = 0)
{
    if (depth > 16)
        return;
    for (const kvBcfElement& child : element.children) {
        if (child.name == QLatin1String("simpleType")) {
            QStringList& values = (*types)[child.attribute(QStringLiteral("name"))];
            collectEnumerations(child, &values);
        } else {
            findSimpleTypes(child, types, depth + 1);
        }
    }
}

} // namespace

kvBcfElement kvBcfUpgrade::extensions(const kvBcfElement& source)
{
    QMap<QString, QStringList> values;
    if (source.name == QLatin1String("Extensions")) {
        for (const ExtensionList& list : kExtensionLists)
            if (const kvBcfElement* items = source.child(QLatin1String(list.list)))
                for (const kvBcfElement* item : items->childrenNamed(QLatin1String(list.item)))
                    if (!item->text.trimmed().isEmpty()
                        && !values[QLatin1String(list.list)].contains(item->text.trimmed()))
                        values[QLatin1String(list.list)].append(item->text.trimmed());
    } else if (source.name == QLatin1String("schema")) {
        QMap<QString, QStringList> types;
        findSimpleTypes(source, &types);
        for (const ExtensionList& list : kExtensionLists)
            if (!types.value(QLatin1String(list.type)).isEmpty())
                values[QLatin1String(list.list)] = types.value(QLatin1String(list.type));
    }
    if (values.isEmpty())
        return kvBcfElement();
    kvBcfElement result(QStringLiteral("Extensions"));
    for (const ExtensionList& list : kExtensionLists) {
        if (!values.contains(QLatin1String(list.list)))
            continue;
        kvBcfElement& items = result.append(kvBcfElement(QLatin1String(list.list)));
        for (const QString& value : values.value(QLatin1String(list.list)))
            items.append(kvBcfElement(QLatin1String(list.item), value));
    }
    return result;
}

kvBcfElement kvBcfUpgrade::extensionSchema(const kvBcfElement& extensions)
{
    // As 2.1 projects give theirs: markup.xsd's simple types redefined as
    // restrictions to the project's values.
    kvBcfElement schema(QStringLiteral("schema"));
    schema.setAttribute(QStringLiteral("xmlns"), QStringLiteral("http://www.w3.org/2001/XMLSchema"));
    kvBcfElement& redefine = schema.append(kvBcfElement(QStringLiteral("redefine")));
    redefine.setAttribute(QStringLiteral("schemaLocation"), QStringLiteral("markup.xsd"));
    for (const ExtensionList& list : kExtensionLists) {
        const kvBcfElement* items = extensions.child(QLatin1String(list.list));
        if (!items)
            continue;
        kvBcfElement& type = redefine.append(kvBcfElement(QStringLiteral("simpleType")));
        type.setAttribute(QStringLiteral("name"), QLatin1String(list.type));
        kvBcfElement& restriction = type.append(kvBcfElement(QStringLiteral("restriction")));
        restriction.setAttribute(QStringLiteral("base"), QLatin1String(list.type));
        for (const kvBcfElement& item : items->children) {
            kvBcfElement value(QStringLiteral("enumeration"));
            value.setAttribute(QStringLiteral("value"), item.text);
            restriction.append(value);
        }
    }
    return schema;
}

QString kvBcfUpgrade::guid(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    const QString trimmed = text.trimmed();
    return pattern.match(trimmed).hasMatch() ? trimmed.toLower() : QString();
}

QString kvBcfUpgrade::dateTime(const QString& text)
{
    const QDateTime date = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
    return date.isValid() ? writeDateTime(date) : QString();
}

QString kvBcfUpgrade::writeDateTime(const QDateTime& date)
{
    return date.toUTC().toString(Qt::ISODateWithMs);
}

double kvBcfUpgrade::clampFieldOfView(double degrees)
{
    return qBound(MinFieldOfView, degrees, MaxFieldOfView);
}

QVector<kvBcfElement> kvBcfUpgrade::headerFiles(const kvBcfElement& header)
{
    QVector<const kvBcfElement*> files = header.childrenNamed(QStringLiteral("File"));
    if (const kvBcfElement* list = header.child(QStringLiteral("Files")))
        files += list->childrenNamed(QStringLiteral("File"));
    QVector<kvBcfElement> result;
    for (const kvBcfElement* source : qAsConst(files)) {
        kvBcfElement file(QStringLiteral("File"));
        for (const char* name : {"IfcProject", "IfcSpatialStructureElement"}) {
            const QString value = source->attribute(QLatin1String(name));
            if (isIfcGuid(value))
                file.setAttribute(QLatin1String(name), value);
        }
        QString external = boolean(source->attribute(QStringLiteral("isExternal")));
        if (external.isEmpty())
            external = boolean(source->attribute(QStringLiteral("IsExternal")));
        if (!external.isEmpty())
            file.setAttribute(QStringLiteral("isExternal"), external);
        if (const kvBcfElement* name = source->child(QStringLiteral("Filename")))
            file.append(kvBcfElement(QStringLiteral("Filename"), name->text));
        const QString date = dateTime(source->childText(QStringLiteral("Date")));
        if (!date.isEmpty())
            file.append(kvBcfElement(QStringLiteral("Date"), date));
        if (const kvBcfElement* reference = source->child(QStringLiteral("Reference")))
            file.append(kvBcfElement(QStringLiteral("Reference"), reference->text));
        result.append(file);
    }
    return result;
}

QVector<kvBcfElement> kvBcfUpgrade::topicElements(const kvBcfElement& topic, const KeepFile& keepFile,
                                                  const KeepDocument& keepDocument)
{
    // Each of 2.1's kept children, gathered from whichever form the file uses.
    QVector<kvBcfElement> links, priority, index, labels, due, assigned, stage, snippets, documents, related;
    for (const kvBcfElement& child : topic.children) {
        const QString& name = child.name;
        if (name == QLatin1String("ReferenceLink")) {
            if (!child.text.isEmpty())
                links.append(kvBcfElement(name, child.text));
        } else if (name == QLatin1String("ReferenceLinks")) {
            for (const kvBcfElement* link : child.childrenNamed(QStringLiteral("ReferenceLink")))
                if (!link->text.isEmpty())
                    links.append(kvBcfElement(QStringLiteral("ReferenceLink"), link->text));
        } else if (name == QLatin1String("Priority") || name == QLatin1String("Stage")
                   || name == QLatin1String("AssignedTo")) {
            QVector<kvBcfElement>& list = name == QLatin1String("Priority") ? priority
                : name == QLatin1String("Stage")                            ? stage
                                                                            : assigned;
            if (list.isEmpty() && !child.text.isEmpty())
                list.append(kvBcfElement(name, child.text));
        } else if (name == QLatin1String("Index")) {
            bool ok = false;
            const int value = child.text.trimmed().toInt(&ok);
            if (ok && index.isEmpty())
                index.append(kvBcfElement(name, QString::number(value)));
        } else if (name == QLatin1String("Labels")) {
            // 2.x repeats Labels with the text; 3.0 holds Label children.
            if (child.children.isEmpty()) {
                if (!child.text.isEmpty())
                    labels.append(kvBcfElement(name, child.text));
            } else {
                for (const kvBcfElement* label : child.childrenNamed(QStringLiteral("Label")))
                    if (!label->text.isEmpty())
                        labels.append(kvBcfElement(QStringLiteral("Labels"), label->text));
            }
        } else if (name == QLatin1String("DueDate")) {
            const QString date = dateTime(child.text);
            if (!date.isEmpty() && due.isEmpty())
                due.append(kvBcfElement(name, date));
        } else if (name == QLatin1String("BimSnippet")) {
            if (!snippets.isEmpty())
                continue;
            const QString type = child.attribute(QStringLiteral("SnippetType"));
            QString reference = child.childText(QStringLiteral("Reference")).trimmed();
            if (type.isEmpty() || reference.isEmpty())
                continue;
            QString external = boolean(child.attribute(QStringLiteral("isExternal")));
            if (external.isEmpty())
                external = boolean(child.attribute(QStringLiteral("IsExternal")));
            if (external != QLatin1String("true")) {
                const QString kept = keepFile(reference);
                if (kept.isEmpty())
                    continue;
                reference = kept;
            }
            kvBcfElement snippet(name);
            snippet.setAttribute(QStringLiteral("SnippetType"), type);
            if (external == QLatin1String("true"))
                snippet.setAttribute(QStringLiteral("isExternal"), external);
            snippet.append(kvBcfElement(QStringLiteral("Reference"), reference));
            const QString schema = child.childText(QStringLiteral("ReferenceSchema"));
            if (!schema.isEmpty())
                snippet.append(kvBcfElement(QStringLiteral("ReferenceSchema"), schema));
            snippets.append(snippet);
        } else if (name == QLatin1String("DocumentReference") || name == QLatin1String("DocumentReferences")) {
            const QVector<const kvBcfElement*> list = name == QLatin1String("DocumentReference")
                ? QVector<const kvBcfElement*>{&child}
                : child.childrenNamed(QStringLiteral("DocumentReference"));
            for (const kvBcfElement* source : list) {
                kvBcfElement document(QStringLiteral("DocumentReference"));
                const QString id = guid(source->attribute(QStringLiteral("Guid")));
                if (!id.isEmpty())
                    document.setAttribute(QStringLiteral("Guid"), id);
                QString external = boolean(source->attribute(QStringLiteral("isExternal")));
                if (external.isEmpty())
                    external = boolean(source->attribute(QStringLiteral("IsExternal")));
                QString reference;
                if (const kvBcfElement* url = source->child(QStringLiteral("Url"))) {
                    reference = url->text;
                    external = QStringLiteral("true");
                } else if (const kvBcfElement* documentGuid = source->child(QStringLiteral("DocumentGuid"))) {
                    reference = keepDocument(guid(documentGuid->text));
                    external = QStringLiteral("false");
                } else {
                    reference = source->childText(QStringLiteral("ReferencedDocument"));
                    if (external != QLatin1String("true") && !reference.isEmpty()) {
                        const QString kept = keepFile(reference);
                        // A document the archive lacks stays a reference.
                        if (!kept.isEmpty())
                            reference = kept;
                    }
                }
                if (external == QLatin1String("true"))
                    document.setAttribute(QStringLiteral("isExternal"), external);
                if (!reference.isEmpty())
                    document.append(kvBcfElement(QStringLiteral("ReferencedDocument"), reference));
                const QString description = source->childText(QStringLiteral("Description"));
                if (!description.isEmpty())
                    document.append(kvBcfElement(QStringLiteral("Description"), description));
                if (document.children.isEmpty())
                    continue;
                documents.append(document);
            }
        } else if (name == QLatin1String("RelatedTopic") || name == QLatin1String("RelatedTopics")) {
            QVector<const kvBcfElement*> list = child.childrenNamed(QStringLiteral("RelatedTopic"));
            if (child.hasAttribute(QStringLiteral("Guid")))
                list.prepend(&child);
            for (const kvBcfElement* source : qAsConst(list)) {
                const QString id = guid(source->attribute(QStringLiteral("Guid")));
                if (id.isEmpty())
                    continue;
                kvBcfElement relation(QStringLiteral("RelatedTopic"));
                relation.setAttribute(QStringLiteral("Guid"), id);
                related.append(relation);
            }
        }
    }
    QVector<kvBcfElement> result;
    for (const QVector<kvBcfElement>* group :
         {&links, &priority, &index, &labels, &due, &assigned, &stage, &snippets, &documents, &related})
        result += *group;
    return result;
}

kvBcfElement kvBcfUpgrade::components(const kvBcfElement& source)
{
    const QVector<const kvBcfElement*> flat = source.childrenNamed(QStringLiteral("Component"));
    if (!flat.isEmpty())
        return flatComponents(flat);

    kvBcfElement result(QStringLiteral("Components"));
    // 2.1 keeps ViewSetupHints first, 3.0 inside Visibility.
    const kvBcfElement* visibilitySource = source.child(QStringLiteral("Visibility"));
    const kvBcfElement* hints = source.child(QStringLiteral("ViewSetupHints"));
    if (!hints && visibilitySource)
        hints = visibilitySource->child(QStringLiteral("ViewSetupHints"));
    if (hints)
        result.append(viewSetupHints(*hints));
    if (const kvBcfElement* selection = source.child(QStringLiteral("Selection"))) {
        const QVector<const kvBcfElement*> items = selection->childrenNamed(QStringLiteral("Component"));
        if (!items.isEmpty())
            result.append(componentList(QStringLiteral("Selection"), items));
    }
    result.append(visibilityOf(visibilitySource));
    if (const kvBcfElement* coloringSource = source.child(QStringLiteral("Coloring"))) {
        const kvBcfElement converted = coloringOf(*coloringSource);
        if (!converted.children.isEmpty())
            result.append(converted);
    }
    return result;
}

kvBcfElement kvBcfUpgrade::camera(const kvBcfElement& source)
{
    const bool perspective = source.name == QLatin1String("PerspectiveCamera");
    kvBcfElement result(source.name);
    for (const char* name : {"CameraViewPoint", "CameraDirection", "CameraUpVector"}) {
        const kvBcfElement value = vector(source.child(QLatin1String(name)), QLatin1String(name));
        if (value.isNull())
            return kvBcfElement();
        result.append(value);
    }
    const QString last = perspective ? QStringLiteral("FieldOfView") : QStringLiteral("ViewToWorldScale");
    bool ok = false;
    double value = source.childText(last).trimmed().toDouble(&ok);
    if (!ok)
        return kvBcfElement();
    if (perspective)
        value = clampFieldOfView(value);
    result.append(kvBcfElement(last, QString::number(value, 'g', 17)));
    return result;
}

kvBcfElement kvBcfUpgrade::lines(const kvBcfElement& visualization)
{
    kvBcfElement result(QStringLiteral("Lines"));
    if (const kvBcfElement* lines = visualization.child(QStringLiteral("Lines")))
        for (const kvBcfElement* line : lines->childrenNamed(QStringLiteral("Line"))) {
            const kvBcfElement start = vector(line->child(QStringLiteral("StartPoint")), QStringLiteral("StartPoint"));
            const kvBcfElement end = vector(line->child(QStringLiteral("EndPoint")), QStringLiteral("EndPoint"));
            if (start.isNull() || end.isNull())
                continue;
            kvBcfElement converted(QStringLiteral("Line"));
            converted.append(start);
            converted.append(end);
            result.append(converted);
        }
    return result.children.isEmpty() ? kvBcfElement() : result;
}

kvBcfElement kvBcfUpgrade::clippingPlanes(const kvBcfElement& visualization)
{
    kvBcfElement result(QStringLiteral("ClippingPlanes"));
    if (const kvBcfElement* planes = visualization.child(QStringLiteral("ClippingPlanes")))
        for (const kvBcfElement* plane : planes->childrenNamed(QStringLiteral("ClippingPlane"))) {
            const kvBcfElement location = vector(plane->child(QStringLiteral("Location")), QStringLiteral("Location"));
            const kvBcfElement direction =
                vector(plane->child(QStringLiteral("Direction")), QStringLiteral("Direction"));
            if (location.isNull() || direction.isNull())
                continue;
            kvBcfElement converted(QStringLiteral("ClippingPlane"));
            converted.append(location);
            converted.append(direction);
            result.append(converted);
        }
    return result.children.isEmpty() ? kvBcfElement() : result;
}

QVector<kvBcfElement> kvBcfUpgrade::bitmaps(const kvBcfElement& visualization, const KeepFile& keepFile)
{
    QVector<kvBcfElement> result;
    for (const kvBcfElement& child : visualization.children) {
        QVector<const kvBcfElement*> sources;
        if (child.name == QLatin1String("Bitmap"))
            sources.append(&child); // 2.1
        else if (child.name == QLatin1String("Bitmaps")) {
            if (child.child(QStringLiteral("Reference")))
                sources.append(&child); // 2.0: one bitmap per Bitmaps
            else
                sources = child.childrenNamed(QStringLiteral("Bitmap")); // 3.0
        }
        for (const kvBcfElement* source : qAsConst(sources)) {
            const kvBcfElement converted = bitmap(*source, keepFile);
            if (!converted.isNull())
                result.append(converted);
        }
    }
    return result;
}

kvBcfElement kvBcfUpgrade::visualization(const kvBcfElement& source, const QString& guid, const KeepFile& keepFile)
{
    kvBcfElement result(QStringLiteral("VisualizationInfo"));
    result.setAttribute(QStringLiteral("Guid"), guid);
    if (const kvBcfElement* components = source.child(QStringLiteral("Components")))
        result.append(kvBcfUpgrade::components(*components));
    for (const char* name : {"OrthogonalCamera", "PerspectiveCamera"})
        if (const kvBcfElement* camera = source.child(QLatin1String(name))) {
            const kvBcfElement converted = kvBcfUpgrade::camera(*camera);
            if (!converted.isNull())
                result.append(converted);
        }
    const kvBcfElement lines = kvBcfUpgrade::lines(source);
    if (!lines.isNull())
        result.append(lines);
    const kvBcfElement planes = clippingPlanes(source);
    if (!planes.isNull())
        result.append(planes);
    result.children += bitmaps(source, keepFile);
    return result;
}
