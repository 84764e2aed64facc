/*
 * Writes a zip archive entry by entry to a device the caller keeps open. open has to come first,
 * then the folders and files in the order they shall have in the archive, and close last, since it
 * writes the table of contents. Each step reports failure by its result.
 */
#include "kvBcfZipWriter.h"

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <QDateTime>

namespace {
QuaZipNewInfo entryInfo(const QString& name)
{
    QuaZipNewInfo info(name);
    // The same notes give the same archive whenever they are written.
    info.dateTime = QDateTime(QDate(2000, 1, 1), QTime(0, 0));
    info.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                        | QFileDevice::ReadOther);
    return info;
}
} // namespace

kvBcfZipWriter::kvBcfZipWriter() = default;
kvBcfZipWriter::~kvBcfZipWriter() = default;

bool kvBcfZipWriter::open(QIODevice* device)
{
    m_zip = std::make_unique<QuaZip>(device);
    m_zip->setAutoClose(false);
    m_zip->setUtf8Enabled(true);
    return m_zip->open(QuaZip::mdCreate);
}

// Adds the closing "/" that marks a folder, so "abc" and "abc/" give the same entry; it is stored
// without data.
bool kvBcfZipWriter::addFolder(const QString& name)
{
    QuaZipFile file(m_zip.get());
    if (!file.open(QIODevice::WriteOnly, entryInfo(name.endsWith(QLatin1Char('/')) ? name : name + QLatin1Char('/')),
                   nullptr, 0, 0, 0))
        return false;
    file.close();
    return file.getZipError() == ZIP_OK;
}

bool kvBcfZipWriter::addFile(const QString& name, const QByteArray& bytes, bool store)
{
    QuaZipFile file(m_zip.get());
    if (!file.open(QIODevice::WriteOnly, entryInfo(name), nullptr, 0, store ? 0 : Z_DEFLATED,
                   store ? 0 : Z_DEFAULT_COMPRESSION))
        return false;
    if (file.write(bytes) != bytes.size())
        return false;
    // Closing flushes the remaining compressed data, so the error is asked for afterwards.
    file.close();
    return file.getZipError() == ZIP_OK;
}

// A second close returns false, as the first one lets the zip go.
bool kvBcfZipWriter::close()
{
    if (!m_zip)
        return false;
    m_zip->close();
    const bool ok = m_zip->getZipError() == ZIP_OK;
    m_zip.reset();
    return ok;
}
