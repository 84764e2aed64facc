#include "QKVDomDocumentWriter.h"

#include <QDomDocument>
#include <QXmlStreamWriter>

#include <algorithm>

namespace {
// QDomDocument keeps attributes in a hash, so its own text changes order from
// run to run. The writer gives one text per document instead: the "version"
// attribute first (a reader sees at once what it reads), the others by name.
QList<QDomAttr> orderedAttributes(const QDomElement& element)
{
    const QDomNamedNodeMap map = element.attributes();
    QList<QDomAttr> attributes;
    for (int i = 0; i < map.count(); ++i)
        attributes.append(map.item(i).toAttr());
    std::sort(attributes.begin(), attributes.end(), [](const QDomAttr& a, const QDomAttr& b) {
        const bool aVersion = a.name() == QLatin1String("version");
        const bool bVersion = b.name() == QLatin1String("version");
        if (aVersion != bVersion)
            return aVersion;
        return a.name() < b.name();
    });
    return attributes;
}

void writeNode(QXmlStreamWriter& writer, const QDomNode& node)
{
    switch (node.nodeType()) {
    case QDomNode::ElementNode: {
        const QDomElement element = node.toElement();
        writer.writeStartElement(element.tagName());
        for (const QDomAttr& attribute : orderedAttributes(element))
            writer.writeAttribute(attribute.name(), attribute.value());
        for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling())
            writeNode(writer, child);
        writer.writeEndElement();
        break;
    }
    case QDomNode::TextNode:
        writer.writeCharacters(node.nodeValue());
        break;
    case QDomNode::CDATASectionNode:
        writer.writeCDATA(node.nodeValue());
        break;
    case QDomNode::CommentNode:
        writer.writeComment(node.nodeValue());
        break;
    case QDomNode::ProcessingInstructionNode: {
        const QDomProcessingInstruction instruction = node.toProcessingInstruction();
        writer.writeProcessingInstruction(instruction.target(), instruction.data());
        break;
    }
    case QDomNode::EntityReferenceNode:
        writer.writeEntityReference(node.nodeName());
        break;
    case QDomNode::DocumentNode:
    case QDomNode::DocumentFragmentNode:
        for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling())
            writeNode(writer, child);
        break;
    default:
        // Document types, entities and notations: the host's documents have none.
        break;
    }
}
} // namespace

QString QKVDomDocumentWriter::toString(const QDomDocument& document)
{
    QString text;
    QXmlStreamWriter writer(&text);
    writer.setAutoFormatting(false);
    writeNode(writer, document);
    return text;
}
