#pragma once

#include "kvBcfOptions.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QHash>
#include <QStringList>

class QIODevice;

// Reads every entry of a BCF archive into memory, in one pass, under the
// options' limits: entry count, declared and inflated sizes, compression
// ratio; entry names that could name a place outside the archive's own
// folder (absolute, "..", backslashes, drive letters, control characters)
// refuse the whole file. Nothing is ever extracted to disk.
class kvBcfZipReader
{
    Q_DECLARE_TR_FUNCTIONS(kvBcfZipReader)

public:
    // False with a message; `entries` then stays empty.
    bool read(QIODevice* device, const kvBcfOptions& options, QString* error);

    bool contains(const QString& name) const { return m_entries.contains(name); }
    QByteArray entry(const QString& name) const { return m_entries.value(name); }
    // The file entries in archive order (folders left out).
    const QStringList& names() const { return m_names; }

    // True for a name that stays inside the archive's folder.
    static bool isSafeName(const QString& name);

private:
    QHash<QString, QByteArray> m_entries;
    QStringList m_names;
};
