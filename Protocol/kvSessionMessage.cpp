/*
 * Maps message types to short fixed texts through one switch.
 */
#include "kvSessionMessage.h"

// The texts are not simply the enumerator names: EndSession gives "end" while Ended gives "ended",
// and words are joined with hyphens. The result points to a string literal, so it stays valid for
// the whole run and the caller must not free it.
const char* kvSessionMessage::typeName(Type type)
{
    switch (type) {
    case Type::Invalid:
        return "invalid";
    case Type::Hello:
        return "hello";
    case Type::Welcome:
        return "welcome";
    case Type::Refused:
        return "refused";
    case Type::Participants:
        return "participants";
    case Type::Participant:
        return "participant";
    case Type::Pose:
        return "pose";
    case Type::Poses:
        return "poses";
    case Type::Leave:
        return "leave";
    case Type::SceneDeclined:
        return "scene-declined";
    case Type::ParticipantLeft:
        return "participant-left";
    case Type::Profile:
        return "profile";
    case Type::EndSession:
        return "end";
    case Type::Ended:
        return "ended";
    case Type::SceneOffer:
        return "scene-offer";
    case Type::SceneChunk:
        return "scene-chunk";
    case Type::SceneDone:
        return "scene-done";
    case Type::SceneAck:
        return "scene-ack";
    case Type::SceneAbort:
        return "scene-abort";
    case Type::SceneLink:
        return "scene-link";
    case Type::Challenge:
        return "challenge";
    case Type::Auth:
        return "auth";
    case Type::Verified:
        return "verified";
    case Type::Register:
        return "register";
    case Type::Registered:
        return "registered";
    case Type::SceneHave:
        return "scene-have";
    case Type::SceneStart:
        return "scene-start";
    }
    // Reached when no case matches, so that the caller gets a printable text and not a null
    // pointer. It is the same text as for Type::Invalid.
    return "invalid";
}
