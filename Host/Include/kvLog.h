#pragma once

#include "kvHostExport.h"

#include <QString>

#include <functional>

class KVHOST_EXPORT kvLog
{
public:
    // printf-style line in the host's log; UTF-8 text.
    static void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // Where messages go; an empty handler restores standard error.
    static void setHandler(std::function<void(const QString&)> handler);
};
