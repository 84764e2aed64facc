/*
 * Lists the entries of a zip archive once in open and inflates single entries later in read. open
 * walks the table of contents, refuses the whole archive on a bad or repeated name, and keeps each
 * file entry's declared sizes and position under its name. read checks those declared values
 * first, then jumps to the position and inflates in pieces, holding the data to what was declared.
 * The zip handle and the running total of inflated bytes are shared by all reads and guarded by
 * one mutex.
 */
#include "kvBcfZipReader.h"

#include <quazip.h>
#include <quazipfileinfo.h>
#include <unzip.h>

#include <QIODevice>
#include <QMutexLocker>

namespace {
bool fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}
} // namespace

// What the table of contents declares about an entry; the sizes are claims that read tests against
// the real data. The position spares read a search by name.
struct kvBcfZipReader::Entry
{
    qint64 size = 0;
    qint64 compressed = 0;
    bool encrypted = false;
    unz64_file_pos position{};
};

kvBcfZipReader::kvBcfZipReader() = default;
kvBcfZipReader::~kvBcfZipReader()
{
    // Null when open was not called or the archive could not be opened.
    if (m_zip)
        m_zip->close();
}

// Judges the name part by part: "a/b.xml" passes, "a/" passes as a folder once its empty last part
// is dropped, while "a//b" and "a/../b" are refused for an empty and a ".." part.
bool kvBcfZipReader::isSafeName(const QString& name)
{
    if (name.isEmpty() || name.size() > 1024)
        return false;
    if (name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return false;
    // "C:" and the like: a drive wherever the name is taken as a path.
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char(':'))
            return false;
    QStringList parts = name.split(QLatin1Char('/'));
    // A folder entry ends with "/".
    if (parts.size() > 1 && parts.last().isEmpty())
        parts.removeLast();
    for (const QString& part : qAsConst(parts))
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    return true;
}

bool kvBcfZipReader::open(QIODevice* device, const kvBcfOptions& options, QString* error)
{
    m_entries.clear();
    m_names.clear();
    m_inflated = 0;
    m_options = options;
    m_zip = std::make_unique<QuaZip>(device);
    // Closing the zip must leave the caller's device open.
    m_zip->setAutoClose(false);
    m_zip->setFileNameCodec("UTF-8");
    if (!m_zip->open(QuaZip::mdUnzip)) {
        m_zip.reset();
        return fail(error, tr("The file is no zip archive, as a BCF file is."));
    }
    const int count = m_zip->getEntriesCount();
    if (count > options.maxEntries)
        return fail(
            error,
            tr("The archive has %1 entries, more than a BCF file may have (%2).").arg(count).arg(options.maxEntries));

    // The walk ends the same way after the last entry and on an error, hence the look at
    // getZipError after the loop.
    for (bool more = m_zip->goToFirstFile(); more; more = m_zip->goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!m_zip->getCurrentFileInfo(&info))
            return fail(error, tr("The archive's table of contents cannot be read."));
        const QString name = info.name;
        if (!isSafeName(name))
            return fail(error,
                        tr("The archive holds an entry named \"%1\", which points outside its own "
                           "folder.")
                            .arg(name));
        // Folder names have to pass the name check as well, but are not listed.
        if (name.endsWith(QLatin1Char('/')))
            continue;
        // A second insert would replace the first entry in the hash while the name stood twice in
        // the list.
        if (m_entries.contains(name))
            return fail(error, tr("The archive holds \"%1\" twice.").arg(name));
        auto entry = std::make_shared<Entry>();
        // Capped before the cast to a signed type: a declared 2^64-1 becomes 2^62, which the
        // limits catch, instead of -1, which would slip under them.
        entry->size = qint64(qMin<quint64>(info.uncompressedSize, quint64(1) << 62));
        entry->compressed = qint64(qMin<quint64>(info.compressedSize, quint64(1) << 62));
        entry->encrypted = info.isEncrypted();
        if (unzGetFilePos64(m_zip->getUnzFile(), &entry->position) != UNZ_OK)
            return fail(error, tr("The archive's table of contents cannot be read."));
        m_entries.insert(name, entry);
        m_names.append(name);
    }
    if (m_zip->getZipError() != UNZ_OK)
        return fail(error, tr("The archive's table of contents cannot be read."));
    return true;
}

qint64 kvBcfZipReader::size(const QString& name) const
{
    const auto it = m_entries.constFind(name);
    return it == m_entries.cend() ? -1 : it.value()->size;
}

// The tests on declared values need no lock, since read does not change the entries; everything
// after them does.
bool kvBcfZipReader::read(const QString& name, QByteArray* bytes, QString* error) const
{
    const auto it = m_entries.constFind(name);
    if (it == m_entries.cend() || !m_zip)
        return fail(error, tr("The archive's entry \"%1\" cannot be opened.").arg(name));
    const Entry& entry = *it.value();
    if (entry.encrypted)
        return fail(error, tr("The archive's entry \"%1\" is encrypted.").arg(name));
    if (entry.size > m_options.maxEntryBytes)
        return fail(error,
                    tr("The archive's entry \"%1\" is too large (%2 bytes; at most %3).")
                        .arg(name)
                        .arg(entry.size)
                        .arg(m_options.maxEntryBytes));
    // Entries up to ratioFloorBytes are exempt. With a ratio of 100, for example, 1000 compressed
    // bytes may declare at most 100000; a compressed size of 0 counts as 1.
    if (entry.size > m_options.ratioFloorBytes
        && double(entry.size) > m_options.maxCompressionRatio * double(qMax<qint64>(entry.compressed, 1)))
        return fail(error, tr("The archive's entry \"%1\" is compressed suspiciously well: a zip bomb?").arg(name));

    // The zip handle has a single current file, so two reads at once would move it under each
    // other.
    QMutexLocker lock(&m_mutex);
    // Reading the same entry again counts again towards this total.
    if (m_inflated + entry.size > m_options.maxTotalBytes)
        return fail(error, tr("The archive unpacks to more than %1 bytes.").arg(m_options.maxTotalBytes));
    unzFile file = m_zip->getUnzFile();
    // A copy, because the call takes a pointer it may write through and the entry is const here.
    unz64_file_pos position = entry.position;
    if (unzGoToFilePos64(file, &position) != UNZ_OK || unzOpenCurrentFile(file) != UNZ_OK)
        return fail(error, tr("The archive's entry \"%1\" cannot be opened.").arg(name));
    // The declared size may lie: read no more than it says, and refuse an
    // entry that holds more.
    QByteArray result;
    result.reserve(int(entry.size));
    char buffer[65536];
    // A read error leaves the loop instead of the function, so that the current file is still
    // closed below.
    bool ok = true;
    for (;;) {
        const int got = unzReadCurrentFile(file, buffer, sizeof buffer);
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        // Tested before appending: of 100000 declared bytes, 65536 may come first and 34464 after
        // them; one byte more is refused.
        if (result.size() + got > entry.size) {
            unzCloseCurrentFile(file);
            return fail(error, tr("The archive's entry \"%1\" holds more than it declares.").arg(name));
        }
        result.append(buffer, got);
    }
    // Closing checks the CRC.
    if (unzCloseCurrentFile(file) != UNZ_OK || !ok || result.size() != entry.size)
        return fail(error, tr("The archive's entry \"%1\" is damaged.").arg(name));
    // Reached on success only, so a failed read neither adds to the total nor touches `*bytes`.
    m_inflated += result.size();
    *bytes = result;
    return true;
}
