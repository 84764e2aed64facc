// BCF reading: any input gives notes or an error, never a crash; notes that
// were read are written again and read back as many. The first byte picks
// what the rest is: a whole archive (0) or one entry of a good archive.
#include "fuzz_kvBcfArchive.h"

#include "kvBcfReader.h"
#include "kvBcfWriter.h"

#include <QByteArray>
#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_kvBcfReader";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* application = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QGuiApplication(argc, argv);
    }();
    Q_UNUSED(application);
    if (size == 0)
        return 0;
    const QByteArray rest = QByteArray(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    QByteArray archive;
    if (data[0] == 0) {
        archive = rest;
    } else {
        QMap<QString, QByteArray> entries = kvBcfFuzzArchive::entries();
        entries.insert(kvBcfFuzzArchive::entryName(data[0] - 1), rest);
        archive = kvBcfFuzzArchive::zip(entries);
    }
    kvBcfOptions options;
    options.maxEntryBytes = 1 << 20;
    options.maxTotalBytes = 4 << 20;
    options.maxXmlElements = 20000;
    options.maxSnapshotPixels = 512 * 512;
    const kvBcfReader::Result read = kvBcfReader::readData(archive, options);
    if (!read.ok()) {
        if (!read.notes.isEmpty())
            std::abort();
        return 0;
    }
    QString error;
    const QByteArray written = kvBcfWriter::toData(read.notes, options, &error);
    if (written.isEmpty())
        std::abort();
    const kvBcfReader::Result again = kvBcfReader::readData(written, options);
    if (!again.ok() || again.notes.size() != read.notes.size())
        std::abort();
    return 0;
}
