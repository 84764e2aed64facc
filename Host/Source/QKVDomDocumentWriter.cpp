#include "QKVDomDocumentWriter.h"

#include <QDomDocument>

QString QKVDomDocumentWriter::toString(const QDomDocument& document)
{
    // No indentation: the texts are small and travel in links and attachments.
    return document.toString(-1);
}
