/*
 * Converts a BCF file from the command line and reports the outcome as an exit status.
 * isRequested() scans the raw arguments, so it needs no application object; main() creates one,
 * parses the options and calls run(), which reads and then writes. run() only fills in the
 * message, and main() prints it, to stdout on status 0 and to stderr otherwise.
 */
#include "kvHostReviewCommand.h"

#include "kvHostCommandLine.h"

#include "kvBcfReader.h"
#include "kvBcfWriter.h"
#include "kvHost.h"

#include <cstdio>
#include <cstring>

bool kvHostReviewCommand::isRequested(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        for (const char* name : {"--import-review", "--export-review"}) {
            const size_t length = std::strlen(name);
            // The name must end there or be followed by "=": "--import-review=a.bcf" matches,
            // "--import-reviewer" does not.
            if (std::strncmp(argv[i], name, length) == 0 && (argv[i][length] == '\0' || argv[i][length] == '='))
                return true;
        }
    }
    return false;
}

int kvHostReviewCommand::run(const kvHostCommandLine& options, QString* message)
{
    kvBcfOptions bcf;
    // Reader and writer get the same options, so both work with one up axis.
    bcf.sceneUp = options.reviewUp;
    const kvBcfReader::Result read = kvBcfReader::readFile(options.importReviewFile, bcf);
    if (!read.ok()) {
        *message = read.error;
        return 1;
    }
    // Without an output file the command just reads the input and counts its notes.
    if (options.exportReviewFile.isEmpty()) {
        *message = tr("\"%1\" holds %n note(s).", nullptr, read.notes.size()).arg(options.importReviewFile);
        return 0;
    }
    QString error;
    if (!kvBcfWriter::writeFile(options.exportReviewFile, read.notes, bcf, &error)) {
        *message = error;
        return 1;
    }
    *message = tr("Wrote %n note(s) to \"%1\".", nullptr, read.notes.size()).arg(options.exportReviewFile);
    return 0;
}

int kvHostReviewCommand::main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Kalvo"));
    QCoreApplication::setApplicationName(QStringLiteral("kvhost"));
#ifdef KVHOST_VERSION
    QCoreApplication::setApplicationVersion(QStringLiteral(KVHOST_VERSION));
#endif
    kvHost::installTranslation(QStringLiteral("kvHostApp"));
    kvHost::installTranslation(QStringLiteral("kvReviewBcf"));

    kvHostCommandLine options;
    QString error;
    if (!options.parse(QCoreApplication::arguments(), &error)) {
        std::fprintf(stderr, "kvhost: %s\n", error.toLocal8Bit().constData());
        return 2;
    }
    QString message;
    const int status = run(options, &message);
    std::fprintf(status == 0 ? stdout : stderr, "kvhost: %s\n", message.toLocal8Bit().constData());
    return status;
}
