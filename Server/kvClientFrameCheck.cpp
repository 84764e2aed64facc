/*
 * Takes a client's byte stream through a state machine that can stop and resume at any byte.
 * feed() walks each piece through the request head, then frame header and payload in turn, with
 * progress kept in members between calls. headerComplete() runs after each header byte and picks
 * the next stage; unmask() then decodes the payload piece by piece, m_phase carrying the key
 * position across pieces. Failed is final: later calls pass nothing.
 */
#include "kvClientFrameCheck.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr char kHeadEnd[] = "\r\n\r\n";
constexpr unsigned char kMasked = 0x80;
constexpr unsigned char kOpcode = 0x0f;
constexpr unsigned char kClose = 0x8;
constexpr unsigned char kPong = 0xA;

// Header bytes before the key: 2, and 2 or 8 of extended length.
int lengthEnd(unsigned char second)
{
    // A second byte of 0xFE gives 126, so two length bytes follow, the key starts at 4 and the
    // header is 8 bytes long.
    const int length = second & 0x7f;
    return length == 126 ? 4 : length == 127 ? 10 : 2;
}
} // namespace

int kvClientFrameCheck::unmask(const char* from, char* to, qint64 size, const unsigned char key[4], int phase)
{
    // The key, turned to start at `phase` and written twice: with phase 3 it reads key[3], key[0],
    // key[1], key[2] and again.
    unsigned char turned[8];
    for (int i = 0; i < 8; ++i)
        turned[i] = key[(phase + i) & 3];
    quint64 wide;
    std::memcpy(&wide, turned, 8);
    qint64 i = 0;
    // Eight bytes keep the phase; memcpy lets the compiler use plain,
    // unaligned loads and stores.
    for (; i + 16 <= size; i += 16) {
        quint64 a, b;
        std::memcpy(&a, from + i, 8);
        std::memcpy(&b, from + i + 8, 8);
        a ^= wide;
        b ^= wide;
        std::memcpy(to + i, &a, 8);
        std::memcpy(to + i + 8, &b, 8);
    }
    for (; i + 8 <= size; i += 8) {
        quint64 a;
        std::memcpy(&a, from + i, 8);
        a ^= wide;
        std::memcpy(to + i, &a, 8);
    }
    // Up to seven bytes are left and i is a multiple of 8 here, so turned[] is used from its
    // start.
    for (; i < size; ++i)
        to[i] = char(static_cast<unsigned char>(from[i]) ^ turned[i & 7]);
    return int((phase + size) & 3);
}

qint64 kvClientFrameCheck::feed(const char* data, qint64 size, QByteArray* out)
{
    if (m_stage == Stage::Failed)
        return 0;
    qint64 i = 0;
    while (i < size && m_stage != Stage::Failed) {
        switch (m_stage) {
        case Stage::Head: {
            const qint64 start = i;
            while (i < size && m_headMatched < 4) {
                const auto byte = static_cast<unsigned char>(data[i++]);
                // A mismatching '\r' may itself begin the blank line, so it counts as the first
                // match instead of none.
                if (byte == static_cast<unsigned char>(kHeadEnd[m_headMatched]))
                    ++m_headMatched;
                else
                    m_headMatched = byte == '\r' ? 1 : 0;
            }
            if (out)
                out->append(data + start, int(i - start));
            if (m_headMatched == 4)
                m_stage = Stage::Header;
            break;
        }
        case Stage::Header:
            m_header[m_headerBytes++] = static_cast<unsigned char>(data[i++]);
            headerComplete(out);
            break;
        case Stage::Payload: {
            const qint64 n = qint64(std::min<quint64>(m_payloadLeft, quint64(size - i)));
            // Without `out` the phase stands still, so a caller that drops it inside a frame must
            // not pass it again before the next header, which resets the phase.
            if (out && !m_dropping) {
                const int at = out->size();
                out->resize(at + int(n));
                m_phase = unmask(data + i, out->data() + at, n, m_key, m_phase);
            }
            i += n;
            m_payloadLeft -= quint64(n);
            if (m_payloadLeft == 0)
                m_stage = Stage::Header;
            break;
        }
        case Stage::Failed:
            break;
        }
    }
    // The failing byte was the last one taken: for 0x81 0x05 in one piece i is 2 and the answer 1.
    return m_stage == Stage::Failed ? i - 1 : size;
}

bool kvClientFrameCheck::headerComplete(QByteArray* out)
{
    if (m_headerBytes < 2)
        return false;
    // Judged on the second byte, before any of this header went to `out`.
    if (m_headerBytes == 2 && (m_header[1] & kMasked) == 0) {
        m_stage = Stage::Failed;
        return false;
    }
    const int keyAt = lengthEnd(m_header[1]);
    if (m_headerBytes < keyAt + 4)
        return false;
    quint64 length = m_header[1] & 0x7f;
    if (keyAt > 2) {
        // Extended lengths are big-endian: 0x01 0x00 gives 256.
        length = 0;
        for (int b = 2; b < keyAt; ++b)
            length = (length << 8) | m_header[b];
    }
    std::memcpy(m_key, m_header + keyAt, 4);
    const unsigned char opcode = m_header[0] & kOpcode;
    m_sawClose = m_sawClose || opcode == kClose;
    // Only a well-formed pong (final, no reserved bits, its length in the
    // first byte); Qt's layer refuses any other as it refuses any broken frame.
    m_dropping = opcode == kPong && (m_header[0] & 0xf0) == 0x80 && keyAt == 2;
    if (m_dropping)
        ++m_pongs;
    if (out && !m_dropping) {
        // The same header without mask bit and key.
        m_header[1] &= static_cast<unsigned char>(~kMasked);
        out->append(reinterpret_cast<const char*>(m_header), keyAt);
    }
    m_headerBytes = 0;
    m_phase = 0;
    m_payloadLeft = length;
    m_stage = length > 0 ? Stage::Payload : Stage::Header;
    return true;
}
