/*
 * Turns the bytes of one pose into a message and a list of poses into bytes, with no tree in
 * between. Reading moves one cursor over the caller's bytes: a map key becomes a bit, the bit
 * selects how its value is read, and the bits gathered tell at the end whether the required keys
 * came. The pose is built in a local message and assigned at the very end, so a refusal leaves the
 * caller's message untouched. Writing appends keys in a fixed order, and the counts in its heads
 * must agree with what is then appended.
 */
#include "kvPoseWire.h"

#include "kvCborHead.h"
#include "kvSessionProtocol.h"

#include <QtEndian>
#include <QtGlobal>
#include <qfloat16.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {
// The numbers are CBOR's own major types, as kvCborHead takes and returns them, so they cannot be
// renumbered.
enum Major { UnsignedInt = 0, NegativeInt = 1, TextString = 3, Array = 4, Map = 5, Simple = 7 };

// One bit a key, so that a single int records which came: after "pos" and "rot" it holds 2 | 4 =
// 6.
enum Key { KeyType = 1, KeyPosition = 2, KeyRotation = 4, KeyFov = 8, KeyPointer = 16, KeyFrom = 32 };
constexpr int kRequired = KeyType | KeyPosition | KeyRotation | KeyFov;

// sizeof counts the closing NUL, hence the `- 1` where the length is compared: 5 - 1 = 4.
constexpr char kTypeName[] = "pose";
// Integers beyond this are not all exact as doubles; such a pose is left to
// the general decoder.
constexpr quint64 kExactInteger = quint64(1) << 53;

// A cursor over bytes that it does not own: the array must outlive it unchanged. A method that
// fails may already have moved the cursor, so reading cannot resume after a false.
class Reader
{
public:
    explicit Reader(const QByteArray& bytes)
        : m_at(reinterpret_cast<const uchar*>(bytes.constData()))
        , m_end(m_at + bytes.size())
    {
    }

    bool atEnd() const { return m_at == m_end; }

    bool head(int* major, quint64* value, int* info = nullptr)
    {
        return kvCborHead::read(m_at, m_end, major, value, info);
    }

    // Hands out a pointer into the bytes, without a copy and without a closing NUL, so callers
    // must compare by length.
    bool text(quint64 length, const char** data)
    {
        // The length comes from the message and may be as large as 64 bits allow. It is compared
        // with what is left, because adding it to the pointer first could overflow.
        if (quint64(m_end - m_at) < length)
            return false;
        *data = reinterpret_cast<const char*>(m_at);
        m_at += length;
        return true;
    }

    // A finite number within the scene's reach, as the general decoder takes one.
    bool number(double* out)
    {
        int major, info;
        quint64 value;
        if (!head(&major, &value, &info))
            return false;
        double v;
        if (major == UnsignedInt && value < kExactInteger) {
            v = double(value);
        } else if (major == NegativeInt && value < kExactInteger) {
            // CBOR stores a negative integer n as -1 - n: argument 0 is -1, argument 9 is -10.
            v = -1.0 - double(value);
        } else if (major == Simple && info == 25) {
            // For major type 7 the argument holds the float's raw bits, and 25, 26 and 27 mean
            // two, four and eight bytes. true and null share the major type but not these widths,
            // so they are refused below.
            const quint16 bits = quint16(value);
            qfloat16 half;
            std::memcpy(static_cast<void*>(&half), &bits, sizeof bits); // qfloat16 holds just these bits
            v = double(float(half));
        } else if (major == Simple && info == 26) {
            const quint32 bits = quint32(value);
            float single;
            std::memcpy(&single, &bits, sizeof bits);
            v = double(single);
        } else if (major == Simple && info == 27) {
            std::memcpy(&v, &value, sizeof v);
        } else {
            return false;
        }
        // NaN needs the first test: comparing it with the limit gives false, so the second alone
        // would let it through.
        if (!std::isfinite(v) || std::abs(v) > kvSessionProtocol::MaxCoordinate)
            return false;
        *out = v;
        return true;
    }

    template <std::size_t N>
    bool numbers(std::array<double, N>* out)
    {
        int major;
        quint64 count;
        // The count must equal N before a number is stored, which keeps the loop inside the array.
        // A failure later on may leave `out` partly filled.
        if (!head(&major, &count) || major != Array || count != N)
            return false;
        for (std::size_t i = 0; i < N; ++i)
            if (!number(&(*out)[i]))
                return false;
        return true;
    }

private:
    const uchar* m_at;
    const uchar* m_end;
};

bool keyOf(const char* name, quint64 length, Key* key)
{
    // The length is compared first, so memcmp never reads past either string.
    auto is = [&](const char* candidate) {
        return std::strlen(candidate) == length && std::memcmp(name, candidate, length) == 0;
    };
    if (is("t"))
        *key = KeyType;
    else if (is("pos"))
        *key = KeyPosition;
    else if (is("rot"))
        *key = KeyRotation;
    else if (is("fov"))
        *key = KeyFov;
    else if (is("ptr"))
        *key = KeyPointer;
    else if (is("from"))
        *key = KeyFrom;
    else
        return false;
    return true;
}
} // namespace

bool kvPoseWire::read(const QByteArray& bytes, kvSessionMessage* message)
{
    Reader reader(bytes);
    int major;
    quint64 entries;
    // Four keys are required and two optional, hence 4 to 6 entries.
    if (!reader.head(&major, &entries) || major != Map || entries < 4 || entries > 6)
        return false;
    kvSessionMessage m;
    m.type = kvSessionMessage::Type::Pose;
    int seen = 0;
    for (quint64 i = 0; i < entries; ++i) {
        quint64 length;
        const char* name;
        Key key;
        // The order matters: text() needs the length that head() gave, and `key` has a value only
        // once keyOf() succeeded. The longest key, "from", has 4 characters. A key seen before is
        // refused, so no later value replaces an earlier one.
        if (!reader.head(&major, &length) || major != TextString || length > 4 || !reader.text(length, &name)
            || !keyOf(name, length, &key) || (seen & key))
            return false;
        seen |= key;
        switch (key) {
        case KeyType: {
            const char* type;
            // Other message types end here: "poses" fails on its length, 5 against 4.
            if (!reader.head(&major, &length) || major != TextString || length != sizeof kTypeName - 1
                || !reader.text(length, &type) || std::memcmp(type, kTypeName, length) != 0)
                return false;
            break;
        }
        case KeyPosition:
            if (!reader.numbers(&m.pose.position))
                return false;
            break;
        case KeyRotation:
            if (!reader.numbers(&m.pose.orientation))
                return false;
            break;
        case KeyFov:
            if (!reader.number(&m.pose.fieldOfView))
                return false;
            break;
        case KeyPointer:
            if (!reader.numbers(&m.pose.pointer))
                return false;
            // No key carries this flag: the presence of "ptr" sets it.
            m.pose.pointing = true;
            break;
        case KeyFrom: {
            quint64 from;
            // The limit keeps the cast below from cutting off high bits.
            if (!reader.head(&major, &from) || major != UnsignedInt || from > std::numeric_limits<quint32>::max())
                return false;
            m.from = quint32(from);
            break;
        }
        }
    }
    // The number of entries alone does not prove a full pose: t, pos, ptr and from are four, but
    // give 1 | 2 | 16 | 32 = 51, and 51 & 15 is 3, not 15.
    if (!reader.atEnd() || (seen & kRequired) != kRequired)
        return false;
    *message = m;
    return true;
}

namespace {
void appendHead(QByteArray* out, int major, quint64 value)
{
    kvCborHead::append(out, major, value);
}

void appendText(QByteArray* out, const char* text)
{
    const auto length = std::strlen(text);
    appendHead(out, TextString, length);
    out->append(text, int(length));
}

void appendNumber(QByteArray* out, double value)
{
    // A double always, as Qt writes one without transformation options.
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    // Major type 7 with information 27: 7 * 32 + 27 = 251 = 0xfb.
    out->append(char(0xfb));
    // CBOR is big-endian, so the highest byte goes first on any host: 1.0 becomes fb 3f f0 and six
    // zero bytes.
    for (int shift = 56; shift >= 0; shift -= 8)
        out->append(char((bits >> shift) & 0xff));
}

template <std::size_t N>
void appendNumbers(QByteArray* out, const char* key, const std::array<double, N>& values)
{
    appendText(out, key);
    appendHead(out, Array, N);
    for (double value : values)
        appendNumber(out, value);
}
} // namespace

QByteArray kvPoseWire::writePoses(const kvSessionMessage& message)
{
    QByteArray out;
    out.reserve(16 + message.poses.size() * 128);
    appendHead(&out, Map, 2);
    appendText(&out, "t");
    appendText(&out, "poses");
    appendText(&out, "list");
    appendHead(&out, Array, quint64(message.poses.size()));
    for (const kvSessionMessage::PoseOf& entry : message.poses) {
        const kvSessionPose& pose = entry.pose;
        // The head promises pos, rot, fov and from, plus ptr when pointing. A key added below must
        // be counted here, or a reader takes the following bytes for the wrong items.
        appendHead(&out, Map, pose.pointing ? 5 : 4);
        appendNumbers(&out, "pos", pose.position);
        appendNumbers(&out, "rot", pose.orientation);
        appendText(&out, "fov");
        appendNumber(&out, pose.fieldOfView);
        if (pose.pointing)
            appendNumbers(&out, "ptr", pose.pointer);
        appendText(&out, "from");
        // The sender is the entry's own, since one message gathers poses of several participants.
        appendHead(&out, UnsignedInt, entry.from);
    }
    return out;
}
