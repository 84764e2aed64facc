#pragma once

#include <QByteArray>
#include <QtGlobal>

// The head of a CBOR item (RFC 8949, section 3): its major type and its
// argument, for the messages that the codec reads and writes directly.
class kvCborHead
{
public:
    // Reads one head of definite length at `at` and moves past it: its major
    // type, its argument and (when asked) its additional information, which
    // tells a float's width. False at the end of the bytes, for an
    // indefinite length and for the reserved values.
    static bool read(const uchar*& at, const uchar* end, int* major, quint64* value, int* info = nullptr);
    // Appends the shortest head of `major` with argument `value`.
    static void append(QByteArray* out, int major, quint64 value);
};
