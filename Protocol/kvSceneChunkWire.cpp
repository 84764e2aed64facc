/*
 * Reads, writes and relays scene chunks on the level of their bytes. Reading and relaying share
 * one walk over the map, which checks it whole and records for each entry its range of bytes and
 * its decoded value. read() turns those records into a message, while relayed() joins the recorded
 * ranges again around a new sender. The records point into the caller's bytes and serve only while
 * these stay unchanged. encode() does not use the walk: it writes a message's fields in a fixed
 * order.
 */
#include "kvSceneChunkWire.h"

#include "kvCborHead.h"
#include "kvSessionProtocol.h"

#include <cstring>
#include <limits>

namespace {
enum Major { UnsignedInt = 0, ByteString = 2, TextString = 3, Map = 5 };

// The fields of a chunk, as bits of what was seen.
enum Key { KeyType = 1, KeyId = 2, KeyOffset = 4, KeyData = 8, KeyFrom = 16, KeyLength = 32 };
// `from` and `len` may be missing; the other four bits give the mask 15.
constexpr int kRequired = KeyType | KeyId | KeyOffset | KeyData;

constexpr char kTypeName[] = "scene-chunk";

// One entry of the map. Its pointers refer to the bytes walked and own nothing.
struct Pair
{
    Key key;
    const uchar* begin; // of the key
    const uchar* end;   // after the value
    quint64 value = 0;  // integers; data: its length
    const uchar* data = nullptr;
};

// Walks the chunk's map; false unless it is a chunk in the plain layout.
bool walk(const QByteArray& bytes, Pair pairs[6], int* count)
{
    const auto* at = reinterpret_cast<const uchar*>(bytes.constData());
    const uchar* const end = at + bytes.size();
    int major;
    quint64 entries;
    // Six is also the size of the callers' arrays, so this limit and those arrays must change
    // together.
    if (!kvCborHead::read(at, end, &major, &entries) || major != Map || entries < 4 || entries > 6)
        return false;
    int seen = 0;
    for (quint64 i = 0; i < entries; ++i) {
        // `at` still stands before the head of the key, so the range from `begin` covers the entry
        // whole. KeyType is just a placeholder until the name is matched.
        Pair pair{KeyType, at, nullptr};
        quint64 keyLength;
        if (!kvCborHead::read(at, end, &major, &keyLength) || major != TextString || keyLength > 4
            || quint64(end - at) < keyLength)
            return false;
        // This wraps the bytes without copying them, for the comparisons below.
        const QByteArray key = QByteArray::fromRawData(reinterpret_cast<const char*>(at), int(keyLength));
        at += keyLength;
        if (key == "t")
            pair.key = KeyType;
        else if (key == "id")
            pair.key = KeyId;
        else if (key == "off")
            pair.key = KeyOffset;
        else if (key == "data")
            pair.key = KeyData;
        else if (key == "from")
            pair.key = KeyFrom;
        else if (key == "len")
            pair.key = KeyLength;
        else
            return false;
        // With repeats refused, each kind of field has at most one record, so the callers need not
        // settle which of two counts.
        if (seen & pair.key)
            return false;
        seen |= pair.key;
        // One read serves all kinds: an integer is complete with its head, while for strings this
        // is the length and the content still follows.
        if (!kvCborHead::read(at, end, &major, &pair.value))
            return false;
        switch (pair.key) {
        case KeyType:
            // The remaining bytes are checked before memcmp, which would otherwise read past the
            // end of a truncated message.
            if (major != TextString || pair.value != sizeof kTypeName - 1 || quint64(end - at) < pair.value
                || std::memcmp(at, kTypeName, sizeof kTypeName - 1) != 0)
                return false;
            at += pair.value;
            break;
        case KeyId:
        case KeyFrom:
            // read() narrows these to 32 bits, so larger values must stop here.
            if (major != UnsignedInt || pair.value > std::numeric_limits<quint32>::max())
                return false;
            break;
        case KeyOffset:
            // The offset becomes a signed 64-bit number in read(); anything above its maximum
            // would turn negative.
            if (major != UnsignedInt || pair.value > quint64(std::numeric_limits<qint64>::max()))
                return false;
            break;
        case KeyLength:
            if (major != UnsignedInt || pair.value > quint64(kvSessionProtocol::SceneChunkSize))
                return false;
            break;
        case KeyData:
            // The length is held against the protocol's limit and against the bytes left before
            // `at` moves by it.
            if (major != ByteString || pair.value > quint64(kvSessionProtocol::SceneChunkSize)
                || quint64(end - at) < pair.value)
                return false;
            pair.data = at;
            at += pair.value;
            break;
        }
        pair.end = at;
        pairs[i] = pair;
    }
    *count = int(entries);
    // Enough entries may still lack a required one: t, id, off and from give 1 | 2 | 4 | 16 = 23,
    // and 23 & 15 is 7, not 15. On false, `pairs` and `count` may already be filled and must not
    // be used.
    return at == end && (seen & kRequired) == kRequired;
}
} // namespace

bool kvSceneChunkWire::read(const QByteArray& bytes, kvSessionMessage* message)
{
    Pair pairs[6];
    int count = 0;
    if (!walk(bytes, pairs, &count))
        return false;
    kvSessionMessage m;
    m.type = kvSessionMessage::Type::SceneChunk;
    for (int i = 0; i < count; ++i) {
        const Pair& pair = pairs[i];
        switch (pair.key) {
        case KeyType:
            break;
        case KeyId:
            m.transferId = quint32(pair.value);
            break;
        case KeyFrom:
            m.from = quint32(pair.value);
            break;
        case KeyOffset:
            m.offset = qint64(pair.value);
            break;
        case KeyLength:
            m.rawSize = qint64(pair.value);
            break;
        case KeyData:
            // This constructor copies, so the message's data does not depend on the walked bytes.
            m.data = QByteArray(reinterpret_cast<const char*>(pair.data), int(pair.value));
            break;
        }
    }
    // The whole encoded chunk stays with the message, in the form that relayed() takes.
    m.wire = bytes;
    *message = m;
    return true;
}

QByteArray kvSceneChunkWire::encode(const kvSessionMessage& message)
{
    QByteArray out;
    out.reserve(message.data.size() + 64);
    // `from` is written even when it is 0, `len` only when it is not, so the map has five or six
    // pairs.
    kvCborHead::append(&out, Map, message.rawSize != 0 ? 6 : 5);
    // Short keys are written with their head in the literal: 0x61 is 3 * 32 + 1, a text of one
    // character. The count passed includes the head.
    out.append("\x61t", 2);
    kvCborHead::append(&out, TextString, sizeof kTypeName - 1);
    out.append(kTypeName, int(sizeof kTypeName - 1));
    out.append("\x62id", 3);
    kvCborHead::append(&out, UnsignedInt, message.transferId);
    out.append("\x63off", 4);
    // A negative offset is written as 0; cast directly, -1 would become the largest 64-bit number.
    kvCborHead::append(&out, UnsignedInt, quint64(qMax<qint64>(0, message.offset)));
    // The literal is split because a hex escape takes in all hex digits that follow: in "\x64data"
    // the "da" would belong to the escape. "from" has the same trouble with its "f".
    out.append("\x64"
               "data",
               5);
    kvCborHead::append(&out, ByteString, quint64(message.data.size()));
    out.append(message.data);
    out.append("\x64"
               "from",
               5);
    kvCborHead::append(&out, UnsignedInt, message.from);
    if (message.rawSize != 0) {
        out.append("\x63len", 4);
        kvCborHead::append(&out, UnsignedInt, quint64(message.rawSize));
    }
    return out;
}

QByteArray kvSceneChunkWire::relayed(const QByteArray& bytes, quint32 from)
{
    Pair pairs[6];
    int count = 0;
    if (!walk(bytes, pairs, &count))
        return QByteArray();
    // The map's other pairs as they came; `from` where it was, or last.
    QByteArray out;
    // A new `from` adds at most 10 bytes: 5 for the key and 5 for a 32-bit integer with its head.
    out.reserve(bytes.size() + 10);
    bool hadFrom = false;
    for (int i = 0; i < count; ++i)
        hadFrom = hadFrom || pairs[i].key == KeyFrom;
    // 0xa0 is the head of an empty map, and a count below 24 fits in its low bits: four pairs
    // without `from` give 0xa5.
    out.append(char(0xa0 | (hadFrom ? count : count + 1)));
    auto appendFrom = [&out, from] {
        out.append("\x64"
                   "from",
                   5);
        kvCborHead::append(&out, UnsignedInt, from);
    };
    for (int i = 0; i < count; ++i) {
        // A `from` that came in is dropped whatever it said; the caller's value takes its place.
        if (pairs[i].key == KeyFrom)
            appendFrom();
        else
            out.append(reinterpret_cast<const char*>(pairs[i].begin), int(pairs[i].end - pairs[i].begin));
    }
    if (!hadFrom)
        appendFrom();
    return out;
}
