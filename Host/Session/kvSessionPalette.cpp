/*
 * Offers a fixed list of participant colours and picks one for a user, preferring a colour nobody
 * has yet.
 */
#include "kvSessionPalette.h"

const QVector<kvSessionPalette::Entry>& kvSessionPalette::entries()
{
    // Distinct hues that stay readable on light and dark panels.
    static const QVector<Entry> palette = {
        {"Red", 0xE53935},    {"Orange", 0xFB8C00}, {"Yellow", 0xFDD835},
        {"Lime", 0xC0CA33},   {"Green", 0x43A047},  {"Teal", 0x00897B},
        {"Cyan", 0x00ACC1},   {"Blue", 0x1E88E5},   {"Indigo", 0x3949AB},
        {"Purple", 0x8E24AA}, {"Pink", 0xD81B60},   {"Brown", 0x6D4C41},
        {"Grey", 0x757575},
    };
    return palette;
}

// Compares opaque values, so 0x80E53935 takes Red, while a colour with alpha 0 counts as unset.
// With all 13 taken, the id decides: user 15 gets index 2, Yellow.
quint32 kvSessionPalette::pick(const QVector<quint32>& used, quint32 userId)
{
    const QVector<Entry>& palette = entries();
    for (const Entry& entry : palette) {
        const quint32 argb = 0xFF000000u | entry.rgb;
        bool taken = false;
        for (quint32 color : used)
            if ((color | 0xFF000000u) == argb && (color >> 24) != 0)
                taken = true;
        if (!taken)
            return argb;
    }
    return 0xFF000000u | palette.at(int(userId % quint32(palette.size()))).rgb;
}
