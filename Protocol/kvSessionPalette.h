#pragma once

#include <QString>
#include <QVector>
#include <QtGlobal>

// The named colours offered to participants. The server also uses them for
// participants who leave the choice to it (a fully transparent colour).
class kvSessionPalette
{
public:
    struct Entry
    {
        const char* name;
        quint32 rgb; // 0xRRGGBB
    };

    static const QVector<Entry>& entries();
    // The first palette colour (as opaque 0xAARRGGBB) no one in `used` has;
    // when all are taken, one chosen by `userId`.
    static quint32 pick(const QVector<quint32>& used, quint32 userId);
};
