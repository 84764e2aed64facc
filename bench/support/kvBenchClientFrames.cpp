/*
 * Builds and reads WebSocket frames in buffers the caller owns, without copying a payload. A
 * connection sends the upgrade request, feeds what arrives to upgradeEnd until that answers an
 * offset, and from there on uses seal and take. No state is kept between calls, so the caller
 * drops the bytes each answer covers.
 */
#include "kvBenchClientFrames.h"

#include "kvClientFrameCheck.h"

#include <cstring>

QByteArray kvBenchClientFrames::upgradeRequest(const QByteArray& path)
{
    return "GET " + path
        + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Key: a2Fsdm8gYmVuY2ggc29ja2V0\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

int kvBenchClientFrames::upgradeEnd(const char* data, int size, bool* upgraded)
{
    const int end = QByteArray::fromRawData(data, size).indexOf("\r\n\r\n");
    if (end < 0)
        return -1;
    *upgraded = size >= 12 && std::memcmp(data, "HTTP/1.1 101", 12) == 0;
    return end + 4;
}

// For a 300-byte payload sent as Binary the header is 82 FE 01 2C and the key, 8 bytes written at
// offsets 6 to 13, and 6 is returned.
int kvBenchClientFrames::seal(QByteArray* frame, int opcode, quint32 key)
{
    const qint64 length = frame->size() - HeaderRoom;
    uchar header[HeaderRoom];
    int h = 0;
    header[h++] = uchar(0x80 | opcode);
    if (length < 126) {
        header[h++] = uchar(0x80 | length);
    } else if (length < 65536) {
        header[h++] = 0x80 | 126;
        header[h++] = uchar(length >> 8);
        header[h++] = uchar(length);
    } else {
        header[h++] = 0x80 | 127;
        for (int shift = 56; shift >= 0; shift -= 8)
            header[h++] = uchar(quint64(length) >> shift);
    }
    std::memcpy(header + h, &key, 4);
    h += 4;
    char* payload = frame->data() + HeaderRoom;
    // XOR is its own inverse, so unmask also masks; the key is read from the header bytes just
    // written.
    kvClientFrameCheck::unmask(payload, payload, length, header + h - 4, 0);
    std::memcpy(payload - h, header, size_t(h));
    return HeaderRoom - h;
}

qint64 kvBenchClientFrames::take(const char* data, qint64 size, int* opcode, const char** payload, qint64* length)
{
    const auto* b = reinterpret_cast<const uchar*>(data);
    if (size < 2)
        return 0;
    qint64 n = b[1] & 0x7f;
    int h = 2;
    if (n == 126) {
        if (size < 4)
            return 0;
        n = (qint64(b[2]) << 8) | b[3];
        h = 4;
    } else if (n == 127) {
        if (size < 10)
            return 0;
        n = 0;
        for (int i = 2; i < 10; ++i)
            n = (n << 8) | b[i];
        h = 10;
    }
    if (size < h + n)
        return 0;
    *opcode = b[0] & 0x0f;
    *payload = data + h;
    *length = n;
    return h + n;
}
