/*
 * Holds the fixed table of named colours and picks one for a participant from it. The pick walks
 * the table from the top, so the order of the entries decides which colour is handed out first.
 */
#include "kvSessionPalette.h"

#include <QCoreApplication>

// The table is built on the first call and lives until the program ends, so the reference may be
// kept. The macro only marks the names for translation; the entries hold the source text.
const QVector<kvSessionPalette::Entry>& kvSessionPalette::entries()
{
    // Distinct hues that stay readable on light and dark panels; the names are
    // translated where the service answers getColors().
    static const QVector<Entry> palette = {
        {QT_TRANSLATE_NOOP("kvNetworkSessionService", "Red"), 0xE53935},
        {QT_TRANSLATE_NOOP("kvNetworkSessionService", "Orange"), 0xFB8C00},
        {QT_TRANSLATE_NOOP("kvNetworkSessionService", "Yellow"), 0xFDD835},
        {QT_TRANSLATE_NOOP("kvNetworkSessionService", "Lime"), 0xC0CA33},
        {QT_TRANSLATE_NOOP("kvNetworkSessionService", "Green"), 0x43A047},
        {QT_TRANSLATE_NOOP("kvNetworkSessionService", "Teal"), 0x00897B},
        {QT_TRANSLATE_NOOP("kvNetworkSessionService", "Cyan"), 0x00ACC1},
        {QT_TRANSLATE_NOOP("kvNetworkSessionService", "Blue"), 0x1E88E5},
        {QT_TRANSLATE_NOOP("kvNetworkSessionService", "Indigo"), 0x3949AB},
        {QT_TRANSLATE_NOOP("kvNetworkSessionService", "Purple"), 0x8E24AA},
        {QT_TRANSLATE_NOOP("kvNetworkSessionService", "Pink"), 0xD81B60},
        {QT_TRANSLATE_NOOP("kvNetworkSessionService", "Brown"), 0x6D4C41},
        {QT_TRANSLATE_NOOP("kvNetworkSessionService", "Grey"), 0x757575},
    };
    return palette;
}

quint32 kvSessionPalette::pick(const QVector<quint32>& used, quint32 userId)
{
    const QVector<Entry>& palette = entries();
    for (const Entry& entry : palette) {
        const quint32 argb = 0xFF000000u | entry.rgb;
        bool taken = false;
        // Alpha is ignored in the comparison, so 0x80E53935 takes red, but a fully transparent
        // colour takes nothing.
        for (quint32 color : used)
            if ((color | 0xFF000000u) == argb && (color >> 24) != 0)
                taken = true;
        if (!taken)
            return argb;
    }
    // With all 13 colours taken, user 15 gets index 2, yellow (0xFFFDD835). The modulo is done
    // unsigned, so a large id cannot give a negative index.
    return 0xFF000000u | palette.at(int(userId % quint32(palette.size()))).rgb;
}
