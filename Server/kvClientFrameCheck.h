#pragma once

#include <QtGlobal>

// Reads what a client sends on its connection, in pieces of any size, as it
// comes: first the HTTP request head, then the WebSocket frames. It checks
// what Qt's WebSocket layer does not: that the client masks every frame
// (RFC 6455, 5.1: the server must fail a connection that sends one
// unmasked). It also notes the client's close frame.
class kvClientFrameCheck
{
public:
    // How many bytes may pass on now, counted from the first not yet
    // passed: the first byte of a frame waits for the second, which says
    // whether the frame is masked; nothing of a frame that breaks the rule
    // passes, and nothing after it.
    qint64 feed(const char* data, qint64 size);
    // A frame came unmasked.
    bool failed() const { return m_stage == Stage::Failed; }
    // The header of the client's close frame came.
    bool sawClose() const { return m_sawClose; }

private:
    enum class Stage { Head, Header, Length, Mask, Payload, Failed };

    // The two bytes of a frame's header are in: false when it is unmasked.
    bool readHeader();
    // Length and mask are in: on to the payload.
    void headerDone();

    Stage m_stage = Stage::Head;
    int m_headMatched = 0; // of "\r\n\r\n"
    unsigned char m_header[2] = {0, 0};
    int m_headerBytes = 0;
    int m_lengthBytes = 0; // of the extended length still to come
    quint64 m_length = 0;
    int m_maskBytes = 0; // of the mask still to come
    quint64 m_payloadLeft = 0;
    bool m_sawClose = false;
};
