#pragma once

#include <QByteArray>
#include <QtGlobal>

// The client's side of a WebSocket (RFC 6455) by hand, for the benchmarks'
// lean participants: what the server and the proxy do is then what is
// measured, not what Qt's client costs. Masks every frame as a client must,
// with the server's own eight-bytes-at-a-time XOR; reads the server's
// unmasked frames in place. Sockets, waiting and buffers are the caller's.
class kvBenchClientFrames
{
public:
    // Room for the longest client frame header, to leave before a payload.
    static constexpr int HeaderRoom = 14;
    static constexpr int Binary = 0x2;
    static constexpr int Close = 0x8;
    static constexpr int Ping = 0x9;
    static constexpr int Pong = 0xA;

    // The upgrade request for `path` (which begins with a slash).
    static QByteArray upgradeRequest(const QByteArray& path);
    // Where the server's answer to the upgrade ends in `data` (the first
    // byte after its head), or -1 while it is incomplete; *upgraded tells
    // whether it was "101 Switching Protocols".
    static int upgradeEnd(const char* data, int size, bool* upgraded);

    // Makes the payload that stands in `frame` after HeaderRoom bytes one
    // client frame, in place: masks it with `key` and writes its header
    // just before it. Answers where the frame begins in `frame`.
    static int seal(QByteArray* frame, int opcode, quint32 key);
    // One whole frame of the server at the start of `data`: its size, with
    // its opcode and payload (pointing into `data`); 0 while incomplete.
    // The server neither masks nor fragments its frames.
    static qint64 take(const char* data, qint64 size, int* opcode, const char** payload, qint64* length);
};
