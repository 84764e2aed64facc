#pragma once

#include "kvBcfElement.h"
#include "kvBcfOptions.h"

#include <QCoreApplication>

class QByteArray;
class kvBcfZipReader;

// Reads one XML document of a BCF file into an element tree, within the
// options' limits: no DTD (and so no entities of the file's own, internal or
// external), bounded size, depth and element count. Names lose their
// prefixes; namespaced attributes (xsi:...) and xmlns declarations go.
class kvBcfXmlReader
{
    Q_DECLARE_TR_FUNCTIONS(kvBcfXmlReader)

public:
    // False with a message naming `what` (the entry's name) on any fault.
    static bool parse(const QByteArray& bytes, const QString& what, const kvBcfOptions& options, kvBcfElement* root,
                      QString* error);
    // An entry of the archive, refused by its declared size before it is inflated.
    static bool parseEntry(const kvBcfZipReader& zip, const QString& name, const kvBcfOptions& options,
                           kvBcfElement* root, QString* error);
};
