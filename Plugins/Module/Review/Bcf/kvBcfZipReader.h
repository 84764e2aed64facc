#pragma once

#include "kvBcfOptions.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QStringList>

#include <memory>

class QIODevice;
class QuaZip;

// A BCF archive's entries, inflated only when asked for, under the options'
// limits: entry count and names when it opens (a name that could point
// outside the archive's own folder, being absolute or holding "..",
// backslashes, drive letters or control characters, refuses the whole
// file); each entry's size, its compression ratio and all inflated bytes
// together when it is read. An embedded model that no note uses is never
// inflated. Nothing is ever extracted to disk. Reading is safe from
// several threads.
class kvBcfZipReader
{
    Q_DECLARE_TR_FUNCTIONS(kvBcfZipReader)

public:
    kvBcfZipReader();
    ~kvBcfZipReader();
    kvBcfZipReader(const kvBcfZipReader&) = delete;
    kvBcfZipReader& operator=(const kvBcfZipReader&) = delete;

    // False with a message. The device stays open and in use until the
    // reader goes.
    bool open(QIODevice* device, const kvBcfOptions& options, QString* error);

    bool contains(const QString& name) const { return m_entries.contains(name); }
    // The file entries in archive order (folders left out).
    const QStringList& names() const { return m_names; }
    qint64 size(const QString& name) const;
    // The entry's bytes; false with a message naming it.
    bool read(const QString& name, QByteArray* bytes, QString* error) const;

    // True for a name that stays inside the archive's folder.
    static bool isSafeName(const QString& name);

private:
    struct Entry;
    std::unique_ptr<QuaZip> m_zip;
    kvBcfOptions m_options;
    QHash<QString, std::shared_ptr<Entry>> m_entries;
    QStringList m_names;
    mutable QMutex m_mutex;
    mutable qint64 m_inflated = 0;
};
