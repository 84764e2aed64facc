#pragma once

#include <QString>
#include <QtGlobal>

// Constants shared by the session client and the session server.
namespace kvSessionProtocol {

// Raised whenever a message changes its meaning or its fields.
constexpr qint64 Version = 2;
constexpr quint16 DefaultPort = 7470;
// The WebSocket request path is this prefix followed by the session id, so
// that a reverse proxy can route one session to one server by the path.
constexpr const char* PathPrefix = "/session/";

// A frame or message from a client larger than this is refused by the server.
constexpr qint64 DefaultMaxMessageSize = 1024 * 1024;
// What a client accepts from the server: room for the largest participant
// list (MaxParticipants entries with texts of full length).
constexpr qint64 MaxServerMessageSize = 4 * 1024 * 1024;
// Scene data travels in chunks of this size, well under the message limit.
constexpr int SceneChunkSize = 256 * 1024;
// A sender keeps at most this much unacknowledged by the slowest receiver;
// the server stops a sender that runs twice as far ahead.
constexpr qint64 SceneWindow = 16 * qint64(SceneChunkSize);

constexpr int MaxSessionIdLength = 128;
constexpr int MaxTextLength = 256;
constexpr int MaxPathLength = 4096;
constexpr int MaxParticipants = 1000;
constexpr int ProofSize = 32;
constexpr int VerifierSize = 16;
constexpr int Sha256Size = 32;
// The token with which a dropped participant takes its seat back.
constexpr int SeatTokenSize = 16;
// Poses: what a client sends at most, and the largest coordinate (millimetres)
// a pose may carry.
constexpr int MaxPosesPerSecond = 30;
constexpr double MaxCoordinate = 1e9;

// Close codes. 44xx: a refusal that retrying cannot cure.
enum CloseCode : int {
    CloseNormal = 1000,
    CloseTryAgainLater = 1013,   // server or session full
    CloseBadRequest = 4400,      // malformed message or address
    CloseVersionMismatch = 4401,
    ClosePasswordRequired = 4402,
    CloseWrongPassword = 4403,
    CloseAddressMismatch = 4404,
    CloseSessionEnded = 4410,
    CloseTimedOut = 4408,        // no hello in time or heartbeat lost
};

// A text cut to what a message carries (MaxTextLength UTF-16 units), never
// in the middle of a surrogate pair.
inline QString limitedText(const QString& text, int maxLength = MaxTextLength)
{
    if (text.size() <= maxLength)
        return text;
    int length = maxLength;
    if (length > 0 && text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length);
}

inline bool isFinalRefusal(int closeCode)
{
    return closeCode >= 4400 && closeCode <= 4499;
}

// A session id travels in the request path, unescaped: letters,
// digits, "-", "_" and "." only.
inline bool isValidSessionId(const QString& id)
{
    if (id.isEmpty() || id.size() > MaxSessionIdLength)
        return false;
    for (const QChar c : id) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
            || u == '-' || u == '_' || u == '.';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace kvSessionProtocol
