#pragma once

#include "kvBcfFrame.h"

#include <QtGlobal>

// How a BCF file is read and written: the scene's axes and the limits that
// keep a hostile file from taking the host's memory or time.
struct kvBcfOptions
{
    kvBcfFrame::Up sceneUp = kvBcfFrame::Up::Y;

    // The file on disk.
    qint64 maxArchiveBytes = qint64(1) << 31;
    // The archive's entries, as declared and as actually inflated.
    int maxEntries = 50000;
    qint64 maxEntryBytes = qint64(64) << 20;
    qint64 maxTotalBytes = qint64(1) << 30;
    // Inflated size over compressed size, for entries above ratioFloorBytes.
    double maxCompressionRatio = 200.0;
    qint64 ratioFloorBytes = qint64(1) << 20;
    int maxTopics = 5000;
    // One XML document.
    qint64 maxXmlBytes = qint64(16) << 20;
    int maxXmlDepth = 32;
    int maxXmlElements = 500000;
    // One snapshot.
    qint64 maxSnapshotBytes = qint64(16) << 20;
    qint64 maxSnapshotPixels = qint64(4096) * 4096;
    // What one note keeps of a file that the review does not show.
    qint64 maxKeptBytes = qint64(16) << 20;
};
