// libFuzzer target for the session message decoder: whatever the bytes, the
// decoder answers true or false, never crashes, and a message it accepts
// encodes and decodes again to the same bytes.
#include "kvSessionCodec.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    kvSessionMessage message;
    QString error;
    if (!kvSessionCodec::decode(bytes, &message, &error)) {
        if (error.isEmpty())
            std::abort(); // every refusal has a reason
        return 0;
    }
    if (message.type == kvSessionMessage::Type::Hello && message.sessionId.isEmpty())
        return 0; // another version's hello: only its version was read
    const QByteArray again = kvSessionCodec::encode(message);
    kvSessionMessage second;
    if (!kvSessionCodec::decode(again, &second, &error))
        std::abort();
    if (kvSessionCodec::encode(second) != again)
        std::abort();
    return 0;
}
