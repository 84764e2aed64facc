/*
 * Formats printf-style messages and hands them to an installed handler, or to stderr when there is
 * none. The handler sits in a function-local static guarded by a mutex, so it can be set and used
 * from different threads.
 */
#include "kvLog.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {
QMutex& handlerMutex()
{
    static QMutex mutex;
    return mutex;
}

std::function<void(const QString&)>& currentHandler()
{
    static std::function<void(const QString&)> handler;
    return handler;
}
} // namespace

void kvLog::error(const char* format, ...)
{
    if (!format)
        return;
    va_list args;
    va_start(args, format);
    va_list copy;
    // Measuring the length uses up an argument list, so it works on a copy and leaves args for the
    // real formatting.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    QString message;
    if (length > 0) {
        // The extra byte holds the terminator: "%d" with 42 measures 2 and needs 3.
        std::vector<char> buffer(std::size_t(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        message = QString::fromUtf8(buffer.data(), length);
    }
    va_end(args);
    // One line per message, whether or not the caller ended it.
    while (message.endsWith(QLatin1Char('\n')))
        message.chop(1);

    std::function<void(const QString&)> handler;
    {
        // The handler is copied under the lock and called outside it, so a handler may itself call
        // setHandler without deadlock.
        QMutexLocker lock(&handlerMutex());
        handler = currentHandler();
    }
    if (handler) {
        handler(message);
        return;
    }
    std::fprintf(stderr, "%s\n", message.toUtf8().constData());
    std::fflush(stderr);
}

void kvLog::setHandler(std::function<void(const QString&)> handler)
{
    QMutexLocker lock(&handlerMutex());
    currentHandler() = std::move(handler);
}
