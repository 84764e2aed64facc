#pragma once

#include <QByteArray>
#include <QTemporaryFile>

// Captures what the process writes to standard error (file descriptor 2)
// for the life of the object.
class kvStderrCapture
{
public:
    kvStderrCapture();
    ~kvStderrCapture();

    // What was written so far.
    QByteArray text();

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};
