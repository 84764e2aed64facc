#pragma once

#include "kvSessionMessage.h"

#include <QByteArray>

// A scene chunk is nearly all data, and the server passes it on with one
// field changed (`from`). Reading one through a CBOR tree and writing it
// again copies its data several times; this reads the plain layout
// directly, and writes the relayed message from the bytes that came.
class kvSceneChunkWire
{
public:
    // A scene-chunk in the plain layout (a map of definite length with the
    // chunk's keys once each, definite strings, no tags, nothing after):
    // true with `message` filled (its `wire` holding `bytes`). False for
    // anything else, valid or not, which the general decoder reads.
    static bool read(const QByteArray& bytes, kvSessionMessage* message);

    // A chunk's bytes as the general encoder writes them (t, id, off, data,
    // from, and len when it has one; the shortest integers), with its data
    // copied once.
    static QByteArray encode(const kvSessionMessage& message);

    // The bytes of a chunk that read() took, with `from` set to `from`:
    // the other fields as they came, `from` in its place (or last). Empty for bytes that
    // read() would not take.
    static QByteArray relayed(const QByteArray& bytes, quint32 from);
};
