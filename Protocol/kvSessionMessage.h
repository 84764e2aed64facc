#pragma once

#include "kvSessionNote.h"
#include "kvSessionParticipant.h"
#include "kvSessionPose.h"

#include <QByteArray>
#include <QString>
#include <QVector>

// One message of the session protocol. Which members are meaningful depends
// on the type; kvSessionCodec writes and checks exactly those.
struct kvSessionMessage
{
    enum class Type {
        Invalid,
        Hello,           // client: version, session id, password proof, profile
        Welcome,         // server: the joiner's user id and heartbeat interval
        Refused,         // server: why a join is refused (then closes)
        Participants,    // server: the full participant list (to a joiner)
        Participant,     // server: one participant arrived or changed
        ParticipantLeft, // server: one participant left
        Profile,         // client: a changed profile
        EndSession,      // client: end the session for everyone
        Leave,           // client: leaving for good (no seat to keep), then it closes
        Ended,           // server: the session was ended for everyone
        SceneOffer,      // a scene file follows (name, size)
        SceneChunk,      // a piece of it at an offset
        SceneDone,       // all of it sent, with its SHA-256
        SceneAck,        // bytes received so far (flow control)
        SceneAbort,      // the transfer stops
        SceneDeclined,   // server: a receiver (userId) will not take the sender's scene
        SceneLink,       // load the scene at a shared path
        Pose,            // client: where it looks and points
        Poses,           // server: the latest poses of several participants at once
        Challenge,       // server: the SCRAM server-first message
        Auth,            // client: the SCRAM client-final message
        Verified,        // server: a password check passed (SCRAM server-final), then closes
        Register,        // client: a new protected session id and its verifier
        Registered,      // server: the registration is stored, then closes
        NoteAdd,         // client: a new note (or one imported from a file)
        NoteUpdate,      // client: the author's edit of a note
        NoteRemove,      // client: the author removes a note
        NoteComment,     // client: a comment on a note
        NoteStatus,      // client: a note opened or closed
        MeasureAdd,      // client: a live measurement
        MeasureRemove,   // client: a live measurement goes
        Note,            // server: a note as it now is (added or changed)
        NoteRemoved,     // server: a note went
        Measure,         // server: a live measurement added
        MeasureRemoved,  // server: a live measurement went
        Notes,           // server: a part of the session's notes, to a joiner
        NoteRefused,     // server: a note or measurement change was not taken
        SceneHave,       // a receiver: how much of an offered scene it holds already
        SceneStart,      // server: from where the sender sends, and whether compressed
    };

    Type type = Type::Invalid;

    // Hello, Register, Welcome, Refused (the server's version)
    qint64 version = 0;
    // Hello, Register, Registered
    QString sessionId;
    // Hello: the SCRAM client-first message (empty: no password); Challenge,
    // Auth, Verified, Welcome: the SCRAM message of that step
    QString scram;
    // Hello: only check the password, do not join
    bool checkOnly = false;
    // Register: the SCRAM verifier
    QByteArray salt;
    qint64 iterations = 0;
    QByteArray storedKey;
    QByteArray serverKey;
    // Welcome: the token that takes this seat back after a drop; Hello: the
    // token of the seat to take back.
    QByteArray seat;
    // Hello: the user id this client had, for a server that lost its seats.
    quint32 requestedUserId = 0;
    // Hello: the kvSessionProtocol::Feature bits the client can use;
    // Welcome: those the server agrees to (only sent when the hello had some).
    quint32 features = 0;
    // Hello, Profile; Participant (with its user id)
    kvSessionParticipant profile;
    // Welcome: the joiner's id; Ended: who ended it; ParticipantLeft: who left;
    // SceneDeclined: the receiver that declined
    quint32 userId = 0;
    qint64 heartbeatMs = 0;
    // Refused: the close code, which of its cases (a kvSessionProtocol
    // reason code; empty when the code has one case) and the server's
    // sentence for clients that have no text of their own for them
    int code = 0;
    QString reasonCode;
    QString reason;
    bool versionMismatch = false;
    // Participants
    QVector<kvSessionParticipant> participants;
    // Scene messages
    quint32 transferId = 0;
    // Set by the server when it relays; Note, NoteRemoved, Measure,
    // MeasureRemoved: who made the change
    quint32 from = 0;
    QString fileName;
    qint64 size = 0;
    qint64 offset = 0;
    QByteArray data;
    // SceneChunk as it was read: the bytes it came in, so that the server
    // can pass them on with only `from` changed (kvSceneChunkWire).
    QByteArray wire;
    // SceneChunk: not 0 when `data` is a zstd frame of this many bytes.
    qint64 rawSize = 0;
    // SceneOffer: the hash of the bytes offered, empty when not given;
    // SceneDone: the hash of the bytes sent.
    QByteArray sha256;
    // SceneStart: how many receivers held the whole scene already, and
    // whether the chunks may be compressed.
    quint32 count = 0;
    bool compressed = false;
    QString path;
    // Pose
    kvSessionPose pose;
    // Poses: each with the participant it belongs to
    struct PoseOf
    {
        quint32 from = 0;
        kvSessionPose pose;
    };
    QVector<PoseOf> poses;
    // NoteAdd, NoteUpdate, Note
    kvSessionNote note;
    // NoteAdd: a note read from a file, with its own author, dates and comments
    bool imported = false;
    // NoteRemove, NoteComment, NoteStatus, MeasureRemove, NoteRemoved,
    // MeasureRemoved: the note or measurement; NoteRefused: what the refused
    // message named (may be empty)
    QString itemId;
    // NoteComment: the comment; NoteStatus: "open" or "closed"
    QString text;
    // MeasureAdd, Measure
    kvSessionMeasure measure;
    // Notes: this part's notes and (in the first part) the live measurements
    QVector<kvSessionNote> notes;
    QVector<kvSessionMeasure> measures;
    bool firstPart = false;
    bool lastPart = false;

    static const char* typeName(Type type);
};
