// Writes seed inputs for fuzz_kvBcfReader into the folder given: the good
// archive whole, and each of its entries as the input that replaces it.
#include "fuzz_kvBcfArchive.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_kvBcfReader_seeds <folder>\n");
        return 2;
    }
    const QDir folder(QFile::decodeName(argv[1]));
    const QMap<QString, QByteArray> entries = kvBcfFuzzArchive::entries();
    const auto write = [&folder](const QString& name, char mode, const QByteArray& bytes) {
        QFile file(folder.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.putChar(mode) && file.write(bytes) == bytes.size();
    };
    bool ok = write(QStringLiteral("archive"), 0, kvBcfFuzzArchive::zip(entries));
    for (int i = 0; i < kvBcfFuzzArchive::entryCount(); ++i)
        ok = ok && write(QStringLiteral("entry-%1").arg(i), char(i + 1), entries.value(kvBcfFuzzArchive::entryName(i)));
    return ok ? 0 : 1;
}
