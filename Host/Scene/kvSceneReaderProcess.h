#pragma once

#include "kvSceneModel.h"
#include "kvSceneStream.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

// One run of the scene reader process, watched from the calling thread: it
// starts the reader on one file under the given limits, checks what comes
// back, and ends it at once when cancelled or late. Blocks; meant for a
// worker thread.
class kvSceneReaderProcess
{
public:
    struct Settings
    {
        QString program;
        // Address space of the reader, bytes; also the most the host takes from it.
        qint64 memoryLimit = qint64(4) << 30;
        int timeoutSeconds = 60;
        qint64 readBudget = qint64(16) << 30;
    };

    enum class End {
        Model,
        ReaderError,
        OutOfMemory,
        CpuLimit,
        Forbidden,
        // Ended by the system: its hard processor limit or the memory of the machine.
        Killed,
        Crashed,
        TimedOut,
        Cancelled,
        Invalid,
        NotStarted,
    };

    struct Outcome
    {
        End end = End::NotStarted;
        std::shared_ptr<kvSceneModel> model;
        // ReaderError: the reader's own code and detail.
        kvSceneStream::ErrorCode code = kvSceneStream::ErrorCode::Damaged;
        QString detail;
        // Crashed: the signal.
        int signal = 0;
        // Model: files the scene names that were not read.
        QStringList skipped;
    };

    // `permille` and `cancelled` may be null.
    static Outcome run(const QString& folder, const QString& fileName, const Settings& settings,
                       std::atomic<int>* permille, const std::atomic<bool>* cancelled);
};
