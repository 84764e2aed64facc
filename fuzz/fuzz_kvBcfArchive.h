#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// The BCF file that fuzz_kvBcfReader changes one entry of: a topic with a
// viewpoint, lines, a snapshot, our note file, documents and extensions.
namespace kvBcfFuzzArchive {

// The entries, by name, in the order that the first input byte picks them.
QMap<QString, QByteArray> entries();
QString entryName(int index);
int entryCount();
QByteArray zip(const QMap<QString, QByteArray>& entries);

} // namespace kvBcfFuzzArchive
