/*
 * Turns the bytes of one XML document into a tree of kvBcfElement by walking the tokens of a
 * QXmlStreamReader. parseEntry takes the bytes from the archive and passes them to parse, which
 * keeps the open elements on a stack: a start tag pushes, text goes to the top, an end tag pops
 * and hangs the finished element on its parent. The options' limits are checked as the tokens
 * arrive, so an oversized document stops early. The first fault ends the reading with false and a
 * message.
 */
#include "kvBcfXmlReader.h"

#include "kvBcfZipReader.h"

#include <QXmlStreamReader>

namespace {
// Lets a caller report and leave in one statement; a null `error` drops the message but still
// gives false.
bool fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}
} // namespace

bool kvBcfXmlReader::parseEntry(const kvBcfZipReader& zip, const QString& name, const kvBcfOptions& options,
                                kvBcfElement* root, QString* error)
{
    // An unknown name has size -1 and so passes this test; zip.read then refuses it with its own
    // message.
    if (zip.size(name) > options.maxXmlBytes)
        return fail(error, tr("\"%1\" is too large for an XML document of a BCF file.").arg(name));
    QByteArray bytes;
    return zip.read(name, &bytes, error) && parse(bytes, name, options, root, error);
}

bool kvBcfXmlReader::parse(const QByteArray& bytes, const QString& what, const kvBcfOptions& options,
                           kvBcfElement* root, QString* error)
{
    // Tested here too, because parse can be called with bytes that did not come through
    // parseEntry.
    if (bytes.size() > options.maxXmlBytes)
        return fail(error, tr("\"%1\" is too large for an XML document of a BCF file.").arg(what));
    QXmlStreamReader reader(bytes);
    // The path from the root to the element being read.
    QVector<kvBcfElement> stack;
    int elements = 0;
    bool haveRoot = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        switch (token) {
        case QXmlStreamReader::DTD:
            // Entities declared by the file (and any external ones) never get a say.
            return fail(error, tr("\"%1\" declares a document type; BCF files have none.").arg(what));
        case QXmlStreamReader::EntityReference:
            return fail(error, tr("\"%1\" refers to an entity that is not defined.").arg(what));
        case QXmlStreamReader::StartElement: {
            if (haveRoot && stack.isEmpty())
                return fail(error, tr("\"%1\" has more than one root element.").arg(what));
            // The stack holds the ancestors only: with a limit of 3, a root, its child and its
            // grandchild pass, and the next level finds three open elements and is refused.
            if (stack.size() >= options.maxXmlDepth)
                return fail(error, tr("\"%1\" is nested too deeply.").arg(what));
            if (++elements > options.maxXmlElements)
                return fail(error, tr("\"%1\" has too many elements.").arg(what));
            kvBcfElement element(reader.name().toString());
            for (const QXmlStreamAttribute& attribute : reader.attributes())
                if (attribute.namespaceUri().isEmpty() && attribute.prefix().isEmpty())
                    element.attributes.append({attribute.name().toString(), attribute.value().toString()});
            stack.append(element);
            haveRoot = true;
            break;
        }
        // One run of text can arrive as several tokens, so it is appended rather than assigned.
        case QXmlStreamReader::Characters:
            if (!stack.isEmpty())
                stack.last().text += reader.text();
            break;
        // An element is copied into its parent only when complete, which keeps children in
        // document order. The root is handed out at its own end tag, so `*root` may be filled
        // although a later error still makes the result false.
        case QXmlStreamReader::EndElement: {
            kvBcfElement done = stack.takeLast();
            // Text between child elements is layout, not content.
            if (!done.children.isEmpty())
                done.text.clear();
            if (stack.isEmpty())
                *root = done;
            else
                stack.last().children.append(done);
            break;
        }
        default:
            break;
        }
    }
    // A syntax error also ends the loop, so it has to be told from a normal end here.
    if (reader.hasError())
        return fail(error,
                    tr("\"%1\" is not well-formed XML (line %2: %3).")
                        .arg(what)
                        .arg(reader.lineNumber())
                        .arg(reader.errorString()));
    if (!haveRoot)
        return fail(error, tr("\"%1\" holds no XML element.").arg(what));
    return true;
}
