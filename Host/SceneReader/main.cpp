// kvscene-reader: reads one scene file with Assimp under limits and hands the
// host the flattened result on standard output. The host starts it for every
// scene, from disk or from another participant, so that a file that crashes,
// loops or floods Assimp costs this process, never the host.
//
//   kvscene-reader --folder <folder> --file <name> [--memory <bytes>]
//                  [--cpu <seconds>] [--read-budget <bytes>]
#include "kvSceneFolder.h"
#include "kvSceneImport.h"
#include "kvSceneReaderSandbox.h"
#include "kvSceneStreamWriter.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace {
struct Arguments
{
    QString folder;
    QString file;
    std::uint64_t memory = 0;
    unsigned cpu = 0;
    std::uint64_t readBudget = std::uint64_t(16) << 30;
};

bool parse(int argc, char** argv, Arguments* out)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray key(argv[i]);
        const QString value = QFile::decodeName(argv[i + 1]);
        bool ok = true;
        if (key == "--folder")
            out->folder = value;
        else if (key == "--file")
            out->file = value;
        else if (key == "--memory")
            out->memory = value.toULongLong(&ok);
        else if (key == "--cpu")
            out->cpu = value.toUInt(&ok);
        else if (key == "--read-budget")
            out->readBudget = value.toULongLong(&ok);
        else
            return false;
        if (!ok)
            return false;
    }
    return argc % 2 == 1 && !out->folder.isEmpty() && !out->file.isEmpty();
}

// The image formats are plug-ins, loaded when first asked for: ask before
// the filter forbids mapping code.
void loadImagePlugins()
{
    for (const QByteArray& format : QImageReader::supportedImageFormats()) {
        QByteArray none;
        QBuffer buffer(&none);
        buffer.open(QIODevice::ReadOnly);
        QImageReader(&buffer, format).canRead();
    }
}

[[noreturn]] void outOfMemory()
{
    std::_Exit(kvSceneStream::kExitOutOfMemory);
}

[[noreturn]] void finish(kvSceneStreamWriter& writer, int status)
{
    writer.end();
    // Without the destructors of statics: nothing of them is needed, and
    // some would make calls the filter refuses.
    std::_Exit(status);
}
} // namespace

int main(int argc, char** argv)
{
    kvSceneReaderSandbox::closeInherited();
    // Qt's own event dispatcher for the image threads: glib's wants more of
    // the system than the filter leaves.
    qputenv("QT_NO_GLIB", "1");
    kvSceneStreamWriter writer(STDOUT_FILENO);
    writer.header();
    Arguments arguments;
    if (!parse(argc, argv, &arguments)) {
        writer.error(kvSceneStream::ErrorCode::Usage,
                     QStringLiteral("usage: kvscene-reader --folder <folder> --file "
                                    "<name> [--memory <bytes>] [--cpu <seconds>] "
                                    "[--read-budget <bytes>]"));
        finish(writer, kvSceneStream::kExitError);
    }
    const int folder = ::open(QFile::encodeName(arguments.folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        writer.error(kvSceneStream::ErrorCode::Usage, QStringLiteral("the folder cannot be opened"));
        finish(writer, kvSceneStream::kExitError);
    }
    // Fewer, larger reads for the host.
    ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
    loadImagePlugins();

    kvSceneReaderSandbox::Limits limits;
    limits.addressSpace = arguments.memory;
    limits.cpuSeconds = arguments.cpu;
    QString error;
    if (!kvSceneReaderSandbox::limit(limits, &error) || !kvSceneReaderSandbox::confine(&error)) {
        writer.error(kvSceneStream::ErrorCode::Usage, error);
        finish(writer, kvSceneStream::kExitError);
    }
    std::set_new_handler(outOfMemory);

    kvSceneFolder files(folder, arguments.readBudget);
    kvSceneImport import(&files, [&writer](int permille) { writer.progress(permille); });
    const kvSceneImport::Result result = import.read(arguments.file);
    if (!result.model) {
        writer.error(result.error, result.detail);
        finish(writer, kvSceneStream::kExitError);
    }
    for (const QString& name : files.refusedNames())
        writer.skipped(name);
    writer.model(*result.model);
    finish(writer, EXIT_SUCCESS);
}
