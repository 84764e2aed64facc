/*
 * Turns a path into a loaded scene, or into a message for the user. load() refuses unsuitable
 * files from their metadata, then has the same file read twice side by side: by
 * kvSceneReaderProcess::run, on the calling thread, for the geometry, and by a pool thread for the
 * checksum. Both must have ended before load() returns, because the checksum task writes to a
 * local of load(). readerFailure() words the way the process ended, and detail() is a separate,
 * later step that works from the finished model.
 */
#include "kvSceneLoader.h"

#include "kvSceneReaderProcess.h"
#include "kvSceneSimplifier.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentRun>

#include <csignal>
#include <cstring>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcSceneLoad, "kalvo.scene.load", QtWarningMsg)

namespace {
// Above this many triangles the view draws a coarser copy while the camera moves.
constexpr std::size_t kMovingTriangles = 150000;

// A free function, as the class is no QObject; the context is the class name, under which
// translations are looked up. A count n of 0 or more fills %n and picks the plural form; -1 means
// there is no count.
QString tr(const char* text, const char* disambiguation = nullptr, int n = -1)
{
    return QCoreApplication::translate("kvSceneLoader", text, disambiguation, n);
}

QString size(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes, 0, QLocale::DataSizeIecFormat);
}

} // namespace

// Null progress means nobody can cancel. Relaxed order is enough because the flag announces no
// other data.
bool kvSceneLoader::isCancelled(const Progress* progress)
{
    return progress && progress->cancelled.load(std::memory_order_relaxed);
}

QString kvSceneLoader::defaultReaderPath()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/')
                           + QStringLiteral(KVHOST_SCENE_READER));
}

qint64 kvSceneLoader::defaultMemoryLimit()
{
    // Half the machine: room for the host beside it, and for any real model.
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf answers -1 for a value it cannot give; the result is then 4 GiB. A machine with 16
    // GiB yields 8 GiB, one with 1 GiB yields 512 MiB, which the next line raises to 1 GiB.
    const qint64 half = pages > 0 && pageSize > 0 ? qint64(pages) * pageSize / 2 : qint64(4) << 30;
    return std::max<qint64>(half, qint64(1) << 30);
}

QString kvSceneLoader::readerFailure(const kvSceneReaderProcess::Outcome& outcome, const Options& options)
{
    using End = kvSceneReaderProcess::End;
    using Code = kvSceneStream::ErrorCode;
    switch (outcome.end) {
    case End::ReaderError:
        switch (outcome.code) {
        case Code::NoSurfaces:
            return tr("the file holds no surfaces to show.");
        case Code::TooManyTriangles:
            return tr("the scene has more than %1 million triangles.").arg(kvSceneStream::kMaxTriangles / 1000000);
        case Code::OutsideFolder:
            return tr("it refers to \"%1\", which is outside its folder or not a regular file.").arg(outcome.detail);
        case Code::ReadBudget:
            return tr("its files together are larger than the limit of %1.").arg(size(options.readBudget));
        case Code::Usage:
            return tr("the scene reader could not start its work (%1).").arg(outcome.detail);
        // The one code without wording of its own: it leaves the inner switch for the message
        // below, which quotes the reader's detail.
        case Code::Damaged:
            break;
        }
        return tr("the file is damaged or not a scene (%1).")
            .arg(outcome.detail.isEmpty() ? tr("no reason given") : outcome.detail);
    case End::OutOfMemory:
        return tr("the reader ran out of its memory limit (%1).").arg(size(options.memoryLimit));
    case End::CpuLimit:
        // The 5 matches what kvSceneReaderProcess::run adds for its --cpu argument; change both
        // together, or the message names a limit that was not applied. With the default of 60 s it
        // says 65 s.
        return tr("the reader used more than its processor time limit (%n s).", nullptr, options.timeoutSeconds + 5);
    case End::Killed:
        return tr("the reader was stopped by the system, most likely for its memory or processor time.");
    case End::Forbidden:
        return tr("the reader attempted something a scene reader may not do and was stopped.");
    case End::Crashed:
        return tr("the file is damaged: the reader crashed on it (%1).")
            .arg(QString::fromLocal8Bit(strsignal(outcome.signal)));
    case End::TimedOut:
        return tr("the reader took longer than %n s.", nullptr, options.timeoutSeconds);
    case End::Invalid:
        return tr("the reader handed back an invalid result.");
    case End::NotStarted:
        return tr("the scene reader \"%1\" could not be started; the host is not installed completely.")
            .arg(QDir::toNativeSeparators(options.readerPath.isEmpty() ? defaultReaderPath() : options.readerPath));
    // Neither end is a failure to word: load() handles both before it calls here, so the empty
    // string does not reach the user.
    case End::Model:
    case End::Cancelled:
        break;
    }
    return QString();
}
QStringList kvSceneLoader::suffixes()
{
    return {QStringLiteral("gltf"), QStringLiteral("glb"), QStringLiteral("obj"),
            QStringLiteral("stl"),  QStringLiteral("ply"), QStringLiteral("fbx"),
            QStringLiteral("dae"),  QStringLiteral("3mf"), QStringLiteral("3ds")};
}

kvSceneLoader::Result kvSceneLoader::load(const QString& path, const Options& options, Progress* progress)
{
    Result result;
    const QFileInfo info(path);
    const QString name = info.fileName().isEmpty() ? path : info.fileName();
    auto fail = [&result, &path](const QString& reason) {
        result.error = tr("Could not open the scene \"%1\": %2").arg(QDir::toNativeSeparators(path), reason);
        return result;
    };
    if (!info.exists())
        return fail(tr("the file does not exist."));
    if (info.isDir())
        return fail(tr("it is a folder, not a file."));
    // A device or a pipe could block the reader forever or never end.
    if (!info.isFile())
        return fail(tr("it is not a regular file (a device, a pipe or a socket)."));
    if (!info.isReadable())
        return fail(tr("the file cannot be read (permission denied)."));
    if (info.size() == 0)
        return fail(tr("the file is empty."));
    if (info.size() > options.maxFileSize)
        return fail(tr("the file is %1 MB, more than the maximum of %2 MB.")
                        .arg(double(info.size()) / 1e6, 0, 'f', 1)
                        .arg(double(options.maxFileSize) / 1e6, 0, 'f', 1));
    // Compared in lower case, so Chair.GLB passes as glb; the message shows the suffix as the user
    // wrote it.
    const QString suffix = info.suffix().toLower();
    if (!suffixes().contains(suffix))
        return fail(tr("the host reads no scene format with the file name extension \"%1\" (it reads %2).")
                        .arg(info.suffix(), suffixes().join(QStringLiteral(", "))));

    // The checksum of the bytes, beside the import: the two read the file at once.
    QString sumError;
    // The task has its own copy of the path but writes to sumError by reference, so each return
    // below must wait for it first; otherwise it would write to a stack variable that is gone.
    QFuture<kvScene> summing = QtConcurrent::run([path, &sumError] { return kvScene::fromFile(path, &sumError); });
    auto waitForSum = [&summing] {
        summing.waitForFinished();
        return summing.result();
    };

    QElapsedTimer clock;
    clock.start();
    // The reader is given the real file, so that the folder it may read is
    // the one that holds the file, not a link's.
    const QFileInfo real(info.canonicalFilePath());
    kvSceneReaderProcess::Settings settings;
    settings.program = options.readerPath.isEmpty() ? defaultReaderPath() : options.readerPath;
    settings.memoryLimit = options.memoryLimit;
    settings.timeoutSeconds = options.timeoutSeconds;
    settings.readBudget = options.readBudget;
    // Static, so that the address given to run() stays valid; nothing sets it.
    static const std::atomic<bool> never{false};
    const kvSceneReaderProcess::Outcome outcome =
        kvSceneReaderProcess::run(real.absolutePath(), real.fileName(), settings,
                                  progress ? &progress->permille : nullptr, progress ? &progress->cancelled : &never);
    // The flag is asked again because Cancel may come after the reader's result: a finished model
    // is then dropped too.
    if (outcome.end == kvSceneReaderProcess::End::Cancelled || isCancelled(progress)) {
        waitForSum();
        result.cancelled = true;
        return result;
    }
    if (outcome.end != kvSceneReaderProcess::End::Model) {
        waitForSum();
        return fail(readerFailure(outcome, options));
    }
    qCDebug(lcSceneLoad, "%s: read in %lld ms", qUtf8Printable(name), clock.restart());
    std::shared_ptr<kvSceneModel> model = outcome.model;

    result.scene = waitForSum();
    qCDebug(lcSceneLoad, "%s: waited %lld ms for the checksum", qUtf8Printable(name), clock.restart());
    // The file went away or became unreadable between import and sum.
    if (result.scene.isEmpty())
        return fail(sumError.isEmpty() ? tr("the file could not be read.") : sumError);
    // Set here because the stream does not oblige the reader to report 1000 itself.
    if (progress)
        progress->permille.store(1000, std::memory_order_relaxed);
    result.model = std::move(model);
    result.skippedFiles = outcome.skipped;
    result.ok = true;
    return result;
}

std::shared_ptr<const kvSceneDetail> kvSceneLoader::detail(const kvSceneModel& model)
{
    QElapsedTimer clock;
    clock.start();
    auto detail = std::make_shared<kvSceneDetail>();
    // The coarse copy beside the hierarchy: they share nothing but the model.
    QFuture<void> coarse = QtConcurrent::run([&model, &detail] {
        // Both threads write into the same object but to different members: the task fills
        // coarseIndices and coarseParts, this thread bvh. The model is captured by reference and
        // must stay alive and unchanged until both are done. At 150000 triangles or fewer the task
        // leaves both lists empty.
        kvSceneSimplifier::cluster(model, kMovingTriangles, &detail->coarseIndices, &detail->coarseParts);
    });
    std::vector<kvTriangle> triangles(model.triangleCount());
    auto at = [&model](std::uint32_t index) {
        const kvSceneVertex& v = model.vertices[index];
        return QVector3D(v.position[0], v.position[1], v.position[2]);
    };
    for (std::size_t t = 0; t < triangles.size(); ++t)
        triangles[t] = {at(model.indices[3 * t]), at(model.indices[3 * t + 1]), at(model.indices[3 * t + 2])};
    detail->bvh = kvBvh(std::move(triangles));
    // The task holds references to model and detail, so the function may not return, nor the log
    // line read coarseIndices, before it ends.
    coarse.waitForFinished();
    qCDebug(lcSceneLoad, "hierarchy and a coarse copy of %zu triangles in %lld ms", detail->coarseIndices.size() / 3,
            clock.elapsed());
    return detail;
}
