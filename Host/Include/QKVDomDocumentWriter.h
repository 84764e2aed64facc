#pragma once

#include "kvHostExport.h"

#include <QString>

class QDomDocument;

class KVHOST_EXPORT QKVDomDocumentWriter
{
public:
    // The document's XML text.
    static QString toString(const QDomDocument& document);
};
