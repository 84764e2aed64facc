#pragma once

#include "kvSceneStream.h"

#include <QByteArray>
#include <QString>

struct kvSceneModel;

// Writes the reader's side of the stream to a file descriptor (its standard
// output), buffered, so that the host can start decoding while it is written.
class kvSceneStreamWriter
{
public:
    explicit kvSceneStreamWriter(int fd);
    ~kvSceneStreamWriter();
    kvSceneStreamWriter(const kvSceneStreamWriter&) = delete;
    kvSceneStreamWriter& operator=(const kvSceneStreamWriter&) = delete;

    bool header();
    bool progress(int permille);
    bool skipped(const QString& name);
    bool error(kvSceneStream::ErrorCode code, const QString& detail);
    bool model(const kvSceneModel& model);
    bool end();

    // The bytes written so far are in the descriptor.
    bool flush();

private:
    bool put(const void* data, std::size_t size);
    template <class T>
    bool putValue(T value)
    {
        return put(&value, sizeof value);
    }
    bool putDirect(const void* data, std::size_t size);

    int m_fd;
    QByteArray m_buffer;
    bool m_ok = true;
};
