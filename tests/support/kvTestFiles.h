#pragma once

#include <QByteArray>
#include <QString>

// Reading and writing whole files in tests.
namespace kvTestFiles {

// The file's bytes, or "<unreadable>" when it cannot be opened, so that a
// comparison fails with a readable message instead of matching an empty file.
QByteArray readAll(const QString& path);

// Writes `content` as the whole file; fails the calling test when it cannot.
void writeFile(const QString& path, const QByteArray& content);

} // namespace kvTestFiles
