#include "kvBcfZipReader.h"

#include <quazip.h>
#include <quazipfile.h>
#include <quazipfileinfo.h>

#include <QIODevice>

namespace {
bool fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}
} // namespace

bool kvBcfZipReader::isSafeName(const QString& name)
{
    if (name.isEmpty() || name.size() > 1024)
        return false;
    if (name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return false;
    // "C:" and the like: a drive wherever the name is taken as a path.
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':'))
        return false;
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

bool kvBcfZipReader::read(QIODevice* device, const kvBcfOptions& options, QString* error)
{
    m_entries.clear();
    m_names.clear();
    QuaZip zip(device);
    zip.setAutoClose(false);
    zip.setFileNameCodec("UTF-8");
    if (!zip.open(QuaZip::mdUnzip))
        return fail(error, tr("The file is no zip archive, as a BCF file is."));
    if (zip.getEntriesCount() > options.maxEntries)
        return fail(error,
                    tr("The archive has %1 entries, more than a BCF file may have (%2).")
                        .arg(zip.getEntriesCount())
                        .arg(options.maxEntries));

    QHash<QString, QByteArray> entries;
    QStringList names;
    qint64 total = 0;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info))
            return fail(error, tr("The archive's table of contents cannot be read."));
        const QString name = info.name;
        if (!isSafeName(name))
            return fail(error,
                        tr("The archive holds an entry named \"%1\", which points outside its own "
                           "folder.")
                            .arg(name));
        if (name.endsWith(QLatin1Char('/')))
            continue;
        if (entries.contains(name))
            return fail(error, tr("The archive holds \"%1\" twice.").arg(name));
        if (info.isEncrypted())
            return fail(error, tr("The archive's entry \"%1\" is encrypted.").arg(name));
        const qint64 declared = qint64(info.uncompressedSize);
        if (declared < 0 || declared > options.maxEntryBytes)
            return fail(error,
                        tr("The archive's entry \"%1\" is too large (%2 bytes; at most %3).")
                            .arg(name)
                            .arg(declared)
                            .arg(options.maxEntryBytes));
        total += declared;
        if (total > options.maxTotalBytes)
            return fail(error, tr("The archive unpacks to more than %1 bytes.").arg(options.maxTotalBytes));
        if (declared > options.ratioFloorBytes
            && double(declared) > options.maxCompressionRatio * double(qMax<quint64>(info.compressedSize, 1)))
            return fail(error, tr("The archive's entry \"%1\" is compressed suspiciously well: a zip bomb?").arg(name));

        QuaZipFile file(&zip);
        if (!file.open(QIODevice::ReadOnly))
            return fail(error, tr("The archive's entry \"%1\" cannot be opened.").arg(name));
        // The declared size may lie: read no more than it says, and refuse
        // an entry that holds more.
        QByteArray bytes;
        bytes.reserve(int(qMin<qint64>(declared, 1 << 24)));
        char buffer[65536];
        for (;;) {
            const qint64 got = file.read(buffer, sizeof buffer);
            if (got < 0)
                return fail(error, tr("The archive's entry \"%1\" is damaged.").arg(name));
            if (got == 0)
                break;
            if (bytes.size() + got > declared)
                return fail(error, tr("The archive's entry \"%1\" holds more than it declares.").arg(name));
            bytes.append(buffer, int(got));
        }
        file.close();
        if (file.getZipError() != UNZ_OK || bytes.size() != declared)
            return fail(error, tr("The archive's entry \"%1\" is damaged.").arg(name));
        entries.insert(name, bytes);
        names.append(name);
    }
    if (zip.getZipError() != UNZ_OK)
        return fail(error, tr("The archive's table of contents cannot be read."));
    zip.close();
    m_entries = entries;
    m_names = names;
    return true;
}
