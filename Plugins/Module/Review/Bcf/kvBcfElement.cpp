/*
 * Holds an XML element as a tree of name, attributes, text and children, and converts it to XML
 * and to and from CBOR. Attributes and children are kept in lists, so their order survives;
 * lookups walk them from the front and see direct children only. The tree owns its children by
 * value, so pointers and references handed out by child(), childrenNamed() and append() hold only
 * until that list changes.
 */
#include "kvBcfElement.h"

#include <QCborArray>
#include <QCborMap>
#include <QXmlStreamWriter>

// Returns the first match. A missing attribute and an empty one look alike here; hasAttribute()
// tells them apart.
QString kvBcfElement::attribute(const QString& key) const
{
    for (const auto& pair : attributes)
        if (pair.first == key)
            return pair.second;
    return QString();
}

bool kvBcfElement::hasAttribute(const QString& key) const
{
    for (const auto& pair : attributes)
        if (pair.first == key)
            return true;
    return false;
}

void kvBcfElement::setAttribute(const QString& key, const QString& value)
{
    // A known key keeps its place in the order; a new one goes to the end.
    for (auto& pair : attributes)
        if (pair.first == key) {
            pair.second = value;
            return;
        }
    attributes.append({key, value});
}

void kvBcfElement::removeAttribute(const QString& key)
{
    // Runs backwards because removing an entry shifts those after it. It goes on after a match,
    // since fromCbor() appends pairs without looking for repeated keys.
    for (int i = attributes.size() - 1; i >= 0; --i)
        if (attributes.at(i).first == key)
            attributes.removeAt(i);
}

const kvBcfElement* kvBcfElement::child(const QString& childName) const
{
    for (const kvBcfElement& element : children)
        if (element.name == childName)
            return &element;
    return nullptr;
}

QString kvBcfElement::childText(const QString& childName) const
{
    const kvBcfElement* element = child(childName);
    // A missing child and a child without text both give an empty string.
    return element ? element->text : QString();
}

QVector<const kvBcfElement*> kvBcfElement::childrenNamed(const QString& childName) const
{
    QVector<const kvBcfElement*> found;
    for (const kvBcfElement& element : children)
        if (element.name == childName)
            found.append(&element);
    return found;
}

kvBcfElement& kvBcfElement::append(const kvBcfElement& element)
{
    // The element is copied: later changes have to go through the returned reference, not the
    // argument.
    children.append(element);
    return children.last();
}

bool kvBcfElement::operator==(const kvBcfElement& other) const
{
    // Order counts, for attributes as for children, and the children's comparison descends through
    // the whole tree.
    return name == other.name && attributes == other.attributes && text == other.text && children == other.children;
}

void kvBcfElement::write(QXmlStreamWriter* writer) const
{
    writer->writeStartElement(name);
    // The stream writer takes attributes only straight after the start of the element, before any
    // text or child.
    for (const auto& pair : attributes)
        writer->writeAttribute(pair.first, pair.second);
    if (children.isEmpty()) {
        if (!text.isEmpty())
            writer->writeCharacters(text);
    } else {
        for (const kvBcfElement& element : children)
            element.write(writer);
    }
    writer->writeEndElement();
}

// Compact keys: kept content travels with every note of a session.
QCborValue kvBcfElement::toCbor() const
{
    QCborMap map;
    map.insert(QStringLiteral("n"), name);
    if (!attributes.isEmpty()) {
        // Attributes go flat into one array, key then value: lang = en and id = 7 become lang, en,
        // id, 7. Empty parts are left out of the map, and fromCbor() reads their absence as empty.
        QCborArray pairs;
        for (const auto& pair : attributes) {
            pairs.append(pair.first);
            pairs.append(pair.second);
        }
        map.insert(QStringLiteral("a"), pairs);
    }
    if (!text.isEmpty())
        map.insert(QStringLiteral("t"), text);
    if (!children.isEmpty()) {
        QCborArray list;
        for (const kvBcfElement& element : children)
            list.append(element.toCbor());
        map.insert(QStringLiteral("c"), list);
    }
    return map;
}

bool kvBcfElement::fromCbor(const QCborValue& value, kvBcfElement* element, int depth)
{
    // The depth is checked before anything is read, which bounds the recursion on deeply nested
    // input; an element at exactly MaxDepth is still accepted.
    if (depth > MaxDepth || !value.isMap())
        return false;
    const QCborMap map = value.toMap();
    const QCborValue name = map.value(QStringLiteral("n"));
    if (!name.isString() || name.toString().isEmpty())
        return false;
    // A missing text, or one that isn't a string, reads as empty; only the name is required.
    kvBcfElement result(name.toString(), map.value(QStringLiteral("t")).toString());
    const QCborArray pairs = map.value(QStringLiteral("a")).toArray();
    // An odd count means a key without its value.
    if (pairs.size() % 2 != 0)
        return false;
    for (qsizetype i = 0; i + 1 < pairs.size(); i += 2) {
        if (!pairs.at(i).isString() || !pairs.at(i + 1).isString())
            return false;
        result.attributes.append({pairs.at(i).toString(), pairs.at(i + 1).toString()});
    }
    for (const QCborValue& child : map.value(QStringLiteral("c")).toArray()) {
        // One bad child refuses the whole tree. As everything is gathered in result first, a
        // failure leaves the caller's element untouched.
        kvBcfElement converted;
        if (!fromCbor(child, &converted, depth + 1))
            return false;
        result.children.append(converted);
    }
    *element = result;
    return true;
}
