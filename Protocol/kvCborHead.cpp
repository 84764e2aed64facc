/*
 * Reads and writes the head of a CBOR item: major type in the top three bits, then the value or
 * its big-endian width.
 */
#include "kvCborHead.h"

bool kvCborHead::read(const uchar*& at, const uchar* end, int* major, quint64* value, int* info)
{
    if (at >= end)
        return false;
    // From here on a failed read leaves the cursor past this byte.
    const uchar initial = *at++;
    *major = initial >> 5;
    const int extra = initial & 0x1f;
    if (info)
        *info = extra;
    if (extra < 24) {
        *value = quint64(extra);
        return true;
    }
    if (extra > 27)
        return false;
    // For 0x19 0x01 0x00, extra is 25, so width is 2 and the value 256.
    const int width = 1 << (extra - 24);
    if (end - at < width)
        return false;
    quint64 v = 0;
    for (int i = 0; i < width; ++i)
        v = (v << 8) | at[i];
    at += width;
    *value = v;
    return true;
}

void kvCborHead::append(QByteArray* out, int major, quint64 value)
{
    const char type = char(major << 5);
    if (value < 24) {
        out->append(char(type | char(value)));
        return;
    }
    // Picks the shortest form: 255 takes one byte, 256 two.
    const int width = value <= 0xff ? 1 : value <= 0xffff ? 2 : value <= 0xffffffffu ? 4 : 8;
    out->append(char(type | char(width == 1 ? 24 : width == 2 ? 25 : width == 4 ? 26 : 27)));
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
        out->append(char((value >> shift) & 0xff));
}
