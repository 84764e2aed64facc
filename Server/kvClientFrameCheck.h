#pragma once

#include <QByteArray>
#include <QtGlobal>

// Reads what a client sends on its connection, in pieces of any size, as it
// comes: first the HTTP request head, then the WebSocket frames. It checks
// what Qt's WebSocket layer does not: that the client masks every frame
// (RFC 6455, 5.1: the server must fail a connection that sends one
// unmasked). It also notes the client's close frame, and takes the
// client's pongs out.
// What passes on is unmasked here, eight bytes at a time, and handed on as
// an unmasked frame (mask bit clear, no key), which Qt reads as it is: its
// own unmasking goes a byte at a time and was most of the server's work on
// a scene's chunks.
class kvClientFrameCheck
{
public:
    // Appends to `out` what may pass on now of these bytes: the request
    // head as it is, then every frame whose header is whole, unmasked.
    // Nothing of a frame that breaks the rule passes, and nothing after it.
    // `out` may be null when only the verdict and the close matter.
    // Answers how many of the bytes may pass as they are: all of them, or
    // those before the byte that showed a frame unmasked.
    qint64 feed(const char* data, qint64 size, QByteArray* out);
    // A frame came unmasked.
    bool failed() const { return m_stage == Stage::Failed; }
    // The header of the client's close frame came.
    bool sawClose() const { return m_sawClose; }
    // Pongs are answers to the server's heartbeat and nothing else: they
    // are taken out here (Qt's layer would read each through a queued
    // event of its own), and counted. The count since the last call.
    int takePongs()
    {
        const int pongs = m_pongs;
        m_pongs = 0;
        return pongs;
    }

    // XORs `size` bytes of `from` with the 4-byte `key`, starting at byte
    // `phase` of the key, into `to` (which may be `from`); answers the
    // phase after them.
    static int unmask(const char* from, char* to, qint64 size, const unsigned char key[4], int phase);

private:
    enum class Stage { Head, Header, Payload, Failed };

    // The frame's header so far is whole: the mask checked, the rest read.
    // False when it needs more bytes or the frame is unmasked.
    bool headerComplete(QByteArray* out);

    Stage m_stage = Stage::Head;
    int m_headMatched = 0; // of "\r\n\r\n"
    // The frame header as it came: 2 bytes, up to 8 of length, 4 of key.
    unsigned char m_header[14] = {};
    int m_headerBytes = 0;
    unsigned char m_key[4] = {};
    int m_phase = 0;
    quint64 m_payloadLeft = 0;
    bool m_sawClose = false;
    bool m_dropping = false; // the payload of a pong, passed over
    int m_pongs = 0;
};
