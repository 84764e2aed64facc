/*
 * Points descriptor 2 at a temporary file, which also catches writes that bypass stdio, and puts
 * the saved descriptor back at the end.
 */
#include "kvStderrCapture.h"

#include <cstdio>
#include <unistd.h>

kvStderrCapture::kvStderrCapture()
{
    std::fflush(stderr);
    if (m_file.open()) {
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
}

kvStderrCapture::~kvStderrCapture()
{
    // Text still buffered must reach the file before descriptor 2 changes back.
    std::fflush(stderr);
    if (m_saved >= 0) {
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }
}

QByteArray kvStderrCapture::text()
{
    std::fflush(stderr);
    QFile reader(m_file.fileName());
    if (!reader.open(QIODevice::ReadOnly))
        return {};
    return reader.readAll();
}
