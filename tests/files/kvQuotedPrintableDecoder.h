#pragma once

#include <QByteArray>

// An independent quoted-printable decoder (RFC 2045 section 6.7), so that the
// invitation tests check the module's encoder against other code than its own.
inline QByteArray decodeQp(const QByteArray& in)
{
    QByteArray out;
    for (int i = 0; i < in.size(); ++i) {
        const char c = in.at(i);
        if (c != '=') {
            out += c;
            continue;
        }
        if (in.mid(i + 1, 2) == "\r\n") { // soft line break
            i += 2;
            continue;
        }
        out += QByteArray::fromHex(in.mid(i + 1, 2));
        i += 2;
    }
    return out;
}
