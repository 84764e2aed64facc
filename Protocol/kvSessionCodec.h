#pragma once

#include "kvSessionMessage.h"
#include "kvSessionProtocol.h"

#include <QByteArray>
#include <QString>

// Turns messages into CBOR and back. Decoding is strict: anything that is
// not exactly a known message with fields of the right types and sizes is
// refused with a reason, so that neither end ever acts on a guess.
class kvSessionCodec
{
public:
    static QByteArray encode(const kvSessionMessage& message);
    // What encode() writes through a CBOR tree, for the messages it does not
    // write directly (the same bytes either way).
    static QByteArray encodeTree(const kvSessionMessage& message);

    // False with a reason in *error when `bytes` is not a valid message.
    // A hello of another protocol version decodes to its type and version
    // only, so that the receiver can answer with a version refusal.
    static bool decode(const QByteArray& bytes, kvSessionMessage* message, QString* error,
                       qint64 maxSize = kvSessionProtocol::DefaultMaxMessageSize);
    // What decode() does for every layout but the plain ones it reads
    // directly: through a CBOR tree, whatever the layout. `error` and
    // `message` must be given.
    static bool decodeTree(const QByteArray& bytes, kvSessionMessage* message, QString* error);

    // One note as the messages carry it (the server keeps notes this way).
    static QByteArray encodeNote(const kvSessionNote& note);
    static bool decodeNote(const QByteArray& bytes, kvSessionNote* note, QString* error);
};
