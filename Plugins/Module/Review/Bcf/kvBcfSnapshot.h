#pragma once

#include "kvBcfOptions.h"

#include <QByteArray>
#include <QCoreApplication>

// A topic's snapshot, checked before anything decodes it: a PNG (or a JPEG,
// which becomes a PNG), within the options' bytes and pixels, read from its
// header first so that a small file claiming a huge picture never gets
// its memory.
class kvBcfSnapshot
{
    Q_DECLARE_TR_FUNCTIONS(kvBcfSnapshot)

public:
    // The PNG to keep in `png`; false with a message naming `what`.
    static bool check(const QByteArray& bytes, const QString& what, const kvBcfOptions& options, QByteArray* png,
                      QString* error);
    static bool isPng(const QByteArray& bytes);
    // The bytes limit alone, for a snapshot not yet inflated.
    static bool checkSize(qint64 size, const QString& what, const kvBcfOptions& options, QString* error);
};
