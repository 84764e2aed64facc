#pragma once

#include <QString>
#include <QtGlobal>

// Constants shared by the session client and the session server.
namespace kvSessionProtocol {

// Raised whenever a message changes its meaning or its fields. 4: review
// notes and measurements.
constexpr qint64 Version = 4;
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
// In a compressed transfer the window counts the bytes on the wire (a window
// of the file's bytes would be a fraction of it there, too little to fill a
// slow link with a long delay), and at most this many chunks of this many
// bytes of the file.
constexpr int CompressedSceneWindowChunks = 256;
constexpr qint64 CompressedSceneWindowFile = 64 * qint64(SceneChunkSize);
// The largest scene the server relays by default and a client accepts.
constexpr qint64 DefaultMaxSceneSize = qint64(8) * 1024 * 1024 * 1024;

// What a hello offers and a welcome agrees to, bit by bit: a peer that
// offers none gets the transfers of the first servers of this version.
enum Feature : quint32 {
    // Offers carry the hash; receivers answer how much they hold (all of
    // it from a cache, part of it from an interrupted transfer).
    FeatureSceneAnswers = 1,
    // Scene chunks may be zstd frames.
    FeatureSceneZstd = 2,
};
constexpr quint32 KnownFeatures = FeatureSceneAnswers | FeatureSceneZstd;

constexpr int MaxSessionIdLength = 128;
constexpr int MaxTextLength = 256;
constexpr int MaxPathLength = 4096;
constexpr int MaxParticipants = 1000;
// A protected address ends in this mark; it carries nothing of the password.
constexpr const char* ProtectedMark = "~pw";
// The session ids that createSecureLink makes: 16 random bytes, base64url.
constexpr int SecureSessionIdLength = 22;
constexpr int Sha256Size = 32;
// The token with which a dropped participant takes its seat back.
constexpr int SeatTokenSize = 16;
// Poses: what a client sends at most, and the largest coordinate (millimetres)
// a pose may carry.
constexpr int MaxPosesPerSecond = 30;
constexpr double MaxCoordinate = 1e9;

// Review notes and live measurements: what one session holds and what one
// note may carry. The server refuses more with a note-refused message.
constexpr int MaxNotesPerSession = 1000;
constexpr int MaxNoteTitleLength = 256;
constexpr int MaxNoteTextLength = 4096;
constexpr int MaxCommentsPerNote = 64;
constexpr int MaxCommentLength = 1024;
constexpr int MaxMeasuresPerNote = 32;
constexpr int MaxLiveMeasures = 256;
constexpr int MaxSnapshotBytes = 512 * 1024;
// A snapshot's declared size: each side and the pixels in all, so that a
// small file cannot stand for an image that takes gigabytes to decode.
constexpr int MaxSnapshotSide = 4096;
constexpr qint64 MaxSnapshotPixels = qint64(4096) * 2048;
constexpr int MaxKeptBytes = 64 * 1024;
// What one session's notes take at most (snapshots, kept data, texts), so
// that a session's memory on the server is bounded whatever its count.
constexpr qint64 MaxSessionNoteBytes = qint64(256) * 1024 * 1024;
// Note and measurement messages taken from a member: bursts of this many,
// then this many a second.
constexpr int NoteMessageBurst = 200;
constexpr int NoteMessagesPerSecond = 50;
// The notes a joiner gets come in parts of about this many bytes, within
// what a client accepts of one message.
constexpr int NotesPartBytes = 2 * 1024 * 1024;

// Close codes. 44xx: a refusal that retrying cannot cure.
enum CloseCode : int {
    CloseNormal = 1000,
    CloseTooBig = 1009,        // a frame so large the WebSocket layer cut it off
    CloseTryAgainLater = 1013, // server or session full, too many attempts
    CloseBadRequest = 4400,    // malformed message or address
    CloseVersionMismatch = 4401,
    ClosePasswordRequired = 4402,
    CloseWrongPassword = 4403,
    CloseAddressMismatch = 4404, // a protected address the server does not know
    CloseTimedOut = 4408,        // no greeting in time
    CloseSessionTaken = 4409,    // a registration for an id that exists
    CloseSessionEnded = 4410,
    // 45xx: the server dropped a participant for what it did; joining
    // again may work.
    CloseTooFarBehind = 4501, // it read too slowly: its queue passed the cap
};

// Reason codes of a refusal (its "rc"), where one close code covers several
// cases. A client shows its own text for a pair it knows, the close code's
// text for a reason code it does not know, and the server's sentence only
// for a close code it does not know.
constexpr const char* ReasonBadAddress = "bad-address";                              // 4400
constexpr const char* ReasonBadMessage = "bad-message";                              // 4400
constexpr const char* ReasonUnsentDataAcknowledged = "unsent-data-acknowledged";     // 4400
constexpr const char* ReasonSessionFull = "session-full";                            // 1013
constexpr const char* ReasonServerFull = "server-full";                              // 1013
constexpr const char* ReasonAddressConnections = "address-connections";              // 1013
constexpr const char* ReasonAddressSessions = "address-sessions";                    // 1013
constexpr const char* ReasonAddressRegistrations = "address-registrations";          // 1013
constexpr const char* ReasonPasswordAttempts = "password-attempts";                  // 1013
constexpr const char* ReasonPasswordCheckUnavailable = "password-check-unavailable"; // 1013
constexpr const char* ReasonPasswordStoreUnavailable = "password-store-unavailable"; // 1013

// Reason codes of a note-refused message: why the server did not take a
// note or measurement change. Nothing else happens to the sender.
constexpr const char* NoteRefusedLimit = "note-limit";
constexpr const char* NoteRefusedMeasureLimit = "measure-limit";
constexpr const char* NoteRefusedTitle = "title-too-long";
constexpr const char* NoteRefusedText = "text-too-long";
constexpr const char* NoteRefusedComment = "comment-too-long";
constexpr const char* NoteRefusedComments = "too-many-comments";
constexpr const char* NoteRefusedKept = "kept-too-large";
constexpr const char* NoteRefusedSnapshotSize = "snapshot-too-large";
constexpr const char* NoteRefusedSnapshotFormat = "snapshot-not-png";
constexpr const char* NoteRefusedSnapshotPixels = "snapshot-too-many-pixels";
constexpr const char* NoteRefusedNotAuthor = "not-author";
constexpr const char* NoteRefusedUnknown = "unknown-note";
constexpr const char* NoteRefusedUnknownMeasure = "unknown-measure";
constexpr const char* NoteRefusedDuplicate = "duplicate-id";
constexpr const char* NoteRefusedBadId = "bad-id";
constexpr const char* NoteRefusedBadStatus = "bad-status";
constexpr const char* NoteRefusedRate = "rate";
constexpr const char* NoteRefusedUnavailable = "notes-unavailable";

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

inline bool isSessionIdCharacter(ushort u)
{
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_'
        || u == '.';
}

// A session id travels in the request path, unescaped: letters,
// digits, "-", "_" and "." only.
inline bool isValidSessionId(const QString& id)
{
    if (id.isEmpty() || id.size() > MaxSessionIdLength)
        return false;
    for (const QChar c : id)
        if (!isSessionIdCharacter(c.unicode()))
            return false;
    return true;
}

// What a registration may use: an id of the form createSecureLink makes,
// so that nobody can claim a name that people type, such as "team".
inline bool isSecureSessionId(const QString& id)
{
    if (id.size() != SecureSessionIdLength)
        return false;
    for (const QChar c : id) {
        const ushort u = c.unicode();
        if (!isSessionIdCharacter(u) || u == '.')
            return false;
    }
    return true;
}

} // namespace kvSessionProtocol
