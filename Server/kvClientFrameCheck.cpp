#include "kvClientFrameCheck.h"

#include <algorithm>

namespace {
constexpr char kHeadEnd[] = "\r\n\r\n";
constexpr unsigned char kMasked = 0x80;
constexpr unsigned char kOpcode = 0x0f;
constexpr unsigned char kClose = 0x8;
} // namespace

qint64 kvClientFrameCheck::feed(const char* data, qint64 size)
{
    if (m_stage == Stage::Failed)
        return 0;
    // A frame's first byte held back from the piece before.
    const qint64 held = m_stage == Stage::Header && m_headerBytes == 1 ? 1 : 0;
    // In this piece: where the frame being read began (-1: in the one before).
    qint64 frameStart = held ? -1 : 0;
    for (qint64 i = 0; i < size;) {
        const auto byte = static_cast<unsigned char>(data[i]);
        switch (m_stage) {
        case Stage::Head:
            if (byte == static_cast<unsigned char>(kHeadEnd[m_headMatched]))
                ++m_headMatched;
            else
                m_headMatched = byte == '\r' ? 1 : 0;
            ++i;
            if (m_headMatched == 4) {
                m_stage = Stage::Header;
                frameStart = i;
            }
            break;
        case Stage::Header:
            if (m_headerBytes == 0)
                frameStart = i;
            m_header[m_headerBytes++] = byte;
            ++i;
            if (m_headerBytes < 2)
                break;
            if (!readHeader())
                return frameStart < 0 ? 0 : held + frameStart;
            break;
        case Stage::Length:
            m_length = (m_length << 8) | byte;
            ++i;
            if (--m_lengthBytes == 0)
                m_stage = Stage::Mask;
            break;
        case Stage::Mask:
            ++i;
            if (--m_maskBytes == 0)
                headerDone();
            break;
        case Stage::Payload: {
            const qint64 skip = qint64(std::min<quint64>(m_payloadLeft, quint64(size - i)));
            i += skip;
            m_payloadLeft -= quint64(skip);
            if (m_payloadLeft == 0) {
                m_stage = Stage::Header;
                m_headerBytes = 0;
            }
            break;
        }
        case Stage::Failed:
            return 0;
        }
    }
    const qint64 holding = m_stage == Stage::Header && m_headerBytes == 1 ? 1 : 0;
    return held + size - holding;
}

bool kvClientFrameCheck::readHeader()
{
    if ((m_header[1] & kMasked) == 0) {
        m_stage = Stage::Failed;
        return false;
    }
    m_sawClose = m_sawClose || (m_header[0] & kOpcode) == kClose;
    m_length = m_header[1] & 0x7f;
    m_lengthBytes = m_length == 126 ? 2 : m_length == 127 ? 8 : 0;
    if (m_lengthBytes > 0)
        m_length = 0;
    m_stage = m_lengthBytes > 0 ? Stage::Length : Stage::Mask;
    m_maskBytes = 4;
    return true;
}

void kvClientFrameCheck::headerDone()
{
    m_payloadLeft = m_length;
    m_headerBytes = 0;
    m_stage = m_payloadLeft > 0 ? Stage::Payload : Stage::Header;
}
