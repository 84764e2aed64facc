#pragma once

#include "kvScene.h"
#include "kvSceneDetail.h"
#include "kvSceneModel.h"
#include "kvSceneReaderProcess.h"
#include "kvSessionProtocol.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

// Reads a scene file into a kvSceneModel, and sums its bytes for the
// participants' comparison. Assimp runs in the scene reader process under
// limits, never here: a file from disk or from another participant may be
// made to crash, hang or flood it. Runs on any thread; one call, one file.
class kvSceneLoader
{
public:
    struct Options
    {
        // Larger files are refused before anything is read: as large as a
        // scene the others may send.
        qint64 maxFileSize = kvSessionProtocol::DefaultMaxSceneSize;
        // The reader process; empty: kvscene-reader where the host installs it.
        QString readerPath;
        // The reader's address space in bytes, and the most the host takes from it.
        qint64 memoryLimit = defaultMemoryLimit();
        // Wall-clock seconds the reader may take; its processor time a little more.
        int timeoutSeconds = 60;
        // Bytes the reader may read from the scene's folder, the scene's companions included.
        qint64 readBudget = qint64(16) * 1024 * 1024 * 1024;
    };

    // Shared between the loading thread and whoever watches it.
    struct Progress
    {
        // 0 to 1000.
        std::atomic<int> permille{0};
        std::atomic<bool> cancelled{false};
    };

    struct Result
    {
        bool ok = false;
        bool cancelled = false;
        // Why there is no scene, naming the file.
        QString error;
        kvScene scene;
        std::shared_ptr<const kvSceneModel> model;
        // With a scene: files it names that were not read (outside its
        // folder, links, not regular files), as it names them.
        QStringList skippedFiles;
    };

    static QString defaultReaderPath();
    // Half of the machine's memory, at least 1 GiB.
    static qint64 defaultMemoryLimit();

    // The suffixes (lower case, no dot) of the formats the host reads.
    static QStringList suffixes();

    // `progress` may be null. A refused or failed file gives ok = false and a
    // message; a cancelled one cancelled = true.
    static Result load(const QString& path, const Options& options, Progress* progress = nullptr);

    // The picking hierarchy and the coarse copy of a loaded model: worth
    // having soon, not worth holding back its first frame for.
    static std::shared_ptr<const kvSceneDetail> detail(const kvSceneModel& model);

private:
    static bool isCancelled(const Progress* progress);
    // The reader's end in words the user reads.
    static QString readerFailure(const kvSceneReaderProcess::Outcome& outcome, const Options& options);
};

Q_DECLARE_METATYPE(kvSceneLoader::Result)
