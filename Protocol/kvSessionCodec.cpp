/*
 * Translates between kvSessionMessage and CBOR maps whose "t" entry names the message type. A
 * table gives each type's fields, and decodeTree() checks the map against it before the read
 * functions convert the values, which they do without tests of their own. The exception is a
 * greeting of another version, of which only the version is read. On arrival the chunk and pose
 * readers are tried first, and what they decline goes through the tree. The tree encoder leaves
 * out many values that equal a default, and missing keys read back as those defaults; it does not
 * consult the table's limits.
 */
#include "kvSessionCodec.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamReader>
#include <QCborValue>
#include <QSet>

#include "kvPoseWire.h"
#include "kvSceneChunkWire.h"
#include "kvScram.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <vector>

namespace {

using Type = kvSessionMessage::Type;

// Besides the CBOR type, a kind sets the meaning of a field's sizes in checkValue(). Size is a
// non-negative integer with an optional upper bound, Number and Numbers hold values that pass
// isCoordinate(), and Users, Poses, Map and Maps lead into checkMap() for each map inside.
enum class Kind { Int, UInt32, Size, String, Bytes, Bool, Users, Number, Numbers, Poses, Map, Maps };

// Rows are written by position: key, kind, required, maxLength, fixedSize, minLength, sub. So
// {"pos", Kind::Numbers, true, 0, 3} asks for exactly 3 numbers, and the salt's MaxSaltSize, -1,
// MinSaltSize for a range of bytes. A new member belongs at the end, or the existing rows shift
// their meaning.
struct Field
{
    const char* key;
    Kind kind;
    bool required;
    // Strings: most characters; bytes: most bytes; -1: exactly fixedSize.
    // Numbers: an array of exactly fixedSize numbers.
    qint64 maxLength = 0;
    // Negative means no fixed size. For byte strings a value of 0 or more replaces both length
    // bounds; for Numbers it has to be set, since no array has -1 elements.
    qint64 fixedSize = -1;
    // Bytes: fewest bytes.
    qint64 minLength = 0;
    // Map: the map's fields; Maps: each entry's (maxLength: most entries).
    const std::initializer_list<Field>* sub = nullptr;
};

using Schema = std::initializer_list<Field>;

// Lengths of texts are compared with QString::size(), so this limit counts UTF-16 units rather
// than bytes.
constexpr qint64 kText = kvSessionProtocol::MaxTextLength;
constexpr qint64 kScram = kvScram::MaxMessageLength;

// The profile travels in hello, profile and (with its user id) participants.
#define KV_PROFILE_FIELDS                                                                                              \
    Field{"name", Kind::String, true, kText}, Field{"color", Kind::UInt32, true},                                      \
        Field{"room", Kind::String, true, kText}, Field{"scene", Kind::String, false, kText},                          \
        Field{"crc", Kind::UInt32, false}, Field{"hmd", Kind::Bool, false}, Field{"dev", Kind::String, false, kText},  \
        Field{"fol", Kind::UInt32, false}, Field                                                                       \
    {                                                                                                                  \
        "away", Kind::Bool, false                                                                                      \
    }

// One entry of the participants list. The same profile fields stand without the id in hello and
// profile, where a missing id reads as 0.
const Schema kParticipantSchema = {Field{"uid", Kind::UInt32, true}, KV_PROFILE_FIELDS};

// Shared by the single pose message and the entries of poses. The pointer is optional, and its
// presence alone tells readPose() that the participant is pointing.
#define KV_POSE_FIELDS                                                                                                 \
    Field{"pos", Kind::Numbers, true, 0, 3}, Field{"rot", Kind::Numbers, true, 0, 4},                                  \
        Field{"fov", Kind::Number, true}, Field                                                                        \
    {                                                                                                                  \
        "ptr", Kind::Numbers, false, 0, 3                                                                              \
    }

// In a list every entry must name its sender; the single pose message allows the sender to be
// missing.
const Schema kPoseEntrySchema = {KV_POSE_FIELDS, Field{"from", Kind::UInt32, true}};

// One row per message type. infoFor() finds it by type when encoding and by name when decoding;
// the "t" key itself stands in no schema because checkMap() steps over it.
struct TypeInfo
{
    Type type;
    const char* name;
    Schema schema;
    // Messages both ends must understand across versions accept extra keys.
    bool lenient;
};

// Notes: the codec checks their form; what a session allows of their sizes
// the server checks itself, so that it can refuse a note and keep the
// connection. These bounds only keep decoding finite.
constexpr qint64 kLoose = std::numeric_limits<int>::max();

// Used for a measure on its own, for those inside a note and for those beside the list in notes,
// so a change here alters all three.
const Schema kMeasureSchema = {
    Field{"id", Kind::String, true, kLoose}, Field{"a", Kind::Numbers, true, 0, 3},
    Field{"b", Kind::Numbers, true, 0, 3},   Field{"by", Kind::String, false, kLoose},
    Field{"color", Kind::UInt32, false},
};
const Schema kCommentSchema = {
    Field{"id", Kind::String, true, kLoose},
    Field{"by", Kind::String, false, kLoose},
    Field{"at", Kind::Int, false},
    Field{"text", Kind::String, true, kLoose},
    Field{"mod-by", Kind::String, false, kLoose},
    Field{"mod-at", Kind::Int, false},
};
const Schema kViewpointSchema = {
    Field{"pos", Kind::Numbers, true, 0, 3},
    Field{"dir", Kind::Numbers, true, 0, 3},
    Field{"up", Kind::Numbers, true, 0, 3},
    Field{"fov", Kind::Number, true},
};
// A note's id is the one field it must have. kLoose bounds text lengths, byte counts and the
// number of list entries alike. The nested schemas are held by address, so they are defined above
// as objects that live as long as the program.
const Schema kNoteSchema = {
    Field{"id", Kind::String, true, kLoose},
    Field{"n", Kind::UInt32, false},
    Field{"title", Kind::String, false, kLoose},
    Field{"text", Kind::String, false, kLoose},
    Field{"by", Kind::String, false, kLoose},
    Field{"color", Kind::UInt32, false},
    Field{"at", Kind::Int, false},
    Field{"own", Kind::UInt32, false},
    Field{"st", Kind::String, false, kLoose},
    Field{"st-by", Kind::String, false, kLoose},
    Field{"st-at", Kind::Int, false},
    Field{"mod-by", Kind::String, false, kLoose},
    Field{"mod-at", Kind::Int, false},
    Field{"pt", Kind::Numbers, false, 0, 3},
    Field{"vp", Kind::Map, false, 0, -1, 0, &kViewpointSchema},
    Field{"snap", Kind::Bytes, false, kLoose},
    Field{"com", Kind::Maps, false, kLoose, -1, 0, &kCommentSchema},
    Field{"meas", Kind::Maps, false, kLoose, -1, 0, &kMeasureSchema},
    Field{"kept", Kind::Bytes, false, kLoose},
};

// A type needs a row here as well as a case in encodeTree() and in decodeTree(): without the row
// infoFor() finds nothing, and the type can neither be written nor read as a tree. The order of
// rows has no effect, since both lookups scan the table. The lenient rows are hello, register and
// refused.
const TypeInfo kTypes[] = {
    {Type::Hello,
     "hello",
     {Field{"v", Kind::Int, true}, Field{"sid", Kind::String, true, kvSessionProtocol::MaxSessionIdLength},
      Field{"scram", Kind::String, false, kScram}, Field{"chk", Kind::Bool, false},
      Field{"seat", Kind::Bytes, false, 0, kvSessionProtocol::SeatTokenSize}, Field{"ruid", Kind::UInt32, false},
      Field{"feat", Kind::UInt32, false}, KV_PROFILE_FIELDS},
     true},
    {Type::Welcome,
     "welcome",
     {Field{"v", Kind::Int, true}, Field{"uid", Kind::UInt32, true}, Field{"hb", Kind::Size, true},
      Field{"scram", Kind::String, false, kScram},
      Field{"seat", Kind::Bytes, false, 0, kvSessionProtocol::SeatTokenSize}, Field{"feat", Kind::UInt32, false}},
     false},
    {Type::Challenge, "challenge", {Field{"scram", Kind::String, true, kScram}}, false},
    {Type::Auth, "auth", {Field{"scram", Kind::String, true, kScram}}, false},
    {Type::Verified, "verified", {Field{"scram", Kind::String, true, kScram}}, false},
    {Type::Register,
     "register",
     {Field{"v", Kind::Int, true}, Field{"sid", Kind::String, true, kvSessionProtocol::MaxSessionIdLength},
      Field{"salt", Kind::Bytes, true, kvScram::MaxSaltSize, -1, kvScram::MinSaltSize}, Field{"it", Kind::UInt32, true},
      Field{"skey", Kind::Bytes, true, 0, kvScram::KeySize}, Field{"svk", Kind::Bytes, true, 0, kvScram::KeySize}},
     true},
    {Type::Registered, "registered", {Field{"sid", Kind::String, true, kvSessionProtocol::MaxSessionIdLength}}, false},
    {Type::Refused,
     "refused",
     {Field{"code", Kind::Int, true}, Field{"reason", Kind::String, true, 1024}, Field{"sv", Kind::Int, false},
      Field{"vm", Kind::Bool, false}, Field{"rc", Kind::String, false, kText}},
     true},
    {Type::Participants, "participants", {Field{"users", Kind::Users, true}}, false},
    {Type::Participant, "participant", {Field{"uid", Kind::UInt32, true}, KV_PROFILE_FIELDS}, false},
    {Type::ParticipantLeft, "participant-left", {Field{"uid", Kind::UInt32, true}}, false},
    {Type::Profile, "profile", {KV_PROFILE_FIELDS}, false},
    {Type::EndSession, "end", {}, false},
    {Type::Leave, "leave", {}, false},
    {Type::Ended, "ended", {Field{"uid", Kind::UInt32, false}, Field{"reason", Kind::String, false, 1024}}, false},
    {Type::SceneOffer,
     "scene-offer",
     {Field{"id", Kind::UInt32, true}, Field{"file", Kind::String, true, kText}, Field{"size", Kind::Size, true},
      Field{"from", Kind::UInt32, false}, Field{"sha", Kind::Bytes, false, 0, kvSessionProtocol::Sha256Size}},
     false},
    {Type::SceneChunk,
     "scene-chunk",
     {Field{"id", Kind::UInt32, true}, Field{"off", Kind::Size, true},
      Field{"data", Kind::Bytes, true, kvSessionProtocol::SceneChunkSize}, Field{"from", Kind::UInt32, false},
      Field{"len", Kind::Size, false, kvSessionProtocol::SceneChunkSize}},
     false},
    {Type::SceneHave,
     "scene-have",
     {Field{"id", Kind::UInt32, true}, Field{"off", Kind::Size, true}, Field{"from", Kind::UInt32, true}},
     false},
    {Type::SceneStart,
     "scene-start",
     {Field{"id", Kind::UInt32, true}, Field{"off", Kind::Size, true}, Field{"had", Kind::UInt32, false},
      Field{"z", Kind::Bool, false}},
     false},
    {Type::SceneDone,
     "scene-done",
     {Field{"id", Kind::UInt32, true}, Field{"sha", Kind::Bytes, true, 0, kvSessionProtocol::Sha256Size},
      Field{"from", Kind::UInt32, false}},
     false},
    {Type::SceneAck,
     "scene-ack",
     {Field{"id", Kind::UInt32, true}, Field{"off", Kind::Size, true}, Field{"from", Kind::UInt32, false}},
     false},
    {Type::SceneAbort,
     "scene-abort",
     {Field{"id", Kind::UInt32, true}, Field{"from", Kind::UInt32, false}, Field{"reason", Kind::String, false, 1024}},
     false},
    {Type::Pose, "pose", {KV_POSE_FIELDS, Field{"from", Kind::UInt32, false}}, false},
    {Type::Poses, "poses", {Field{"list", Kind::Poses, true}}, false},
    {Type::SceneDeclined,
     "scene-declined",
     {Field{"id", Kind::UInt32, true}, Field{"uid", Kind::UInt32, true}, Field{"reason", Kind::String, false, 1024}},
     false},
    {Type::SceneLink,
     "scene-link",
     {Field{"path", Kind::String, true, kvSessionProtocol::MaxPathLength}, Field{"from", Kind::UInt32, false}},
     false},
    {Type::NoteAdd,
     "note-add",
     {Field{"note", Kind::Map, true, 0, -1, 0, &kNoteSchema}, Field{"imp", Kind::Bool, false}},
     false},
    {Type::NoteUpdate, "note-update", {Field{"note", Kind::Map, true, 0, -1, 0, &kNoteSchema}}, false},
    {Type::NoteRemove, "note-remove", {Field{"id", Kind::String, true, kLoose}}, false},
    {Type::NoteComment,
     "note-comment",
     {Field{"id", Kind::String, true, kLoose}, Field{"text", Kind::String, true, kLoose}},
     false},
    {Type::NoteStatus,
     "note-status",
     {Field{"id", Kind::String, true, kLoose}, Field{"st", Kind::String, true, kLoose}},
     false},
    {Type::MeasureAdd, "measure-add", {Field{"m", Kind::Map, true, 0, -1, 0, &kMeasureSchema}}, false},
    {Type::MeasureRemove, "measure-remove", {Field{"id", Kind::String, true, kLoose}}, false},
    {Type::Note,
     "note",
     {Field{"note", Kind::Map, true, 0, -1, 0, &kNoteSchema}, Field{"from", Kind::UInt32, false}},
     false},
    {Type::NoteRemoved,
     "note-removed",
     {Field{"id", Kind::String, true, kLoose}, Field{"from", Kind::UInt32, false}},
     false},
    {Type::Measure,
     "measure",
     {Field{"m", Kind::Map, true, 0, -1, 0, &kMeasureSchema}, Field{"from", Kind::UInt32, false}},
     false},
    {Type::MeasureRemoved,
     "measure-removed",
     {Field{"id", Kind::String, true, kLoose}, Field{"from", Kind::UInt32, false}},
     false},
    {Type::Notes,
     "notes",
     {Field{"list", Kind::Maps, true, kLoose, -1, 0, &kNoteSchema},
      Field{"meas", Kind::Maps, false, kLoose, -1, 0, &kMeasureSchema}, Field{"first", Kind::Bool, false},
      Field{"last", Kind::Bool, false}},
     false},
    {Type::NoteRefused,
     "note-refused",
     {Field{"rc", Kind::String, true, kText}, Field{"reason", Kind::String, true, 1024},
      Field{"ref", Kind::String, false, kLoose}},
     false},
};

#undef KV_PROFILE_FIELDS
#undef KV_POSE_FIELDS

// Type::Invalid has no row, so it gives nullptr, which encodeTree() turns into an empty byte
// array.
const TypeInfo* infoFor(Type type)
{
    for (const TypeInfo& info : kTypes)
        if (info.type == type)
            return &info;
    return nullptr;
}

const TypeInfo* infoFor(const QString& name)
{
    for (const TypeInfo& info : kTypes)
        if (name == QLatin1String(info.name))
            return &info;
    return nullptr;
}

const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::Int:
        return "an integer";
    case Kind::UInt32:
        return "an unsigned 32-bit integer";
    case Kind::Size:
        return "a non-negative integer";
    case Kind::String:
        return "a text";
    case Kind::Bytes:
        return "a byte string";
    case Kind::Bool:
        return "a boolean";
    case Kind::Users:
        return "a participant list";
    case Kind::Number:
        return "a finite number";
    case Kind::Numbers:
        return "an array of finite numbers";
    case Kind::Poses:
        return "a list of poses";
    case Kind::Map:
        return "a map";
    case Kind::Maps:
        return "a list of maps";
    }
    return "?";
}

// Declared ahead because checkMap() and checkValue() call each other: a map is checked value by
// value, and a value may hold maps.
bool checkValue(const Field& field, const QCborValue& value, QString* error);

// A number a pose may carry: finite and within the scene's reach.
bool isCoordinate(const QCborValue& value)
{
    if (!value.isDouble() && !value.isInteger())
        return false;
    const double v = value.toDouble();
    return std::isfinite(v) && std::abs(v) <= kvSessionProtocol::MaxCoordinate;
}

template <std::size_t N>
QCborArray numberArray(const std::array<double, N>& values)
{
    QCborArray array;
    for (double v : values)
        array.append(v);
    return array;
}

// Elements the array lacks stay 0 and surplus ones are ignored. After checkValue() neither
// happens, because the schema has fixed the length; the loop's bounds keep it inside the array for
// any other caller.
template <std::size_t N>
std::array<double, N> readNumbers(const QCborValue& value)
{
    std::array<double, N> values{};
    const QCborArray array = value.toArray();
    for (std::size_t i = 0; i < N && i < std::size_t(array.size()); ++i)
        values[i] = array.at(qsizetype(i)).toDouble();
    return values;
}

// A map that names a key twice means two things at once: neither is taken.
bool checkKeys(const QCborMap& map, const QString& where, QString* error)
{
    // The walk over all entries finds a repetition that value(), which returns a single entry,
    // would hide.
    QSet<QString> seen;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (!it.key().isString()) {
            *error =
                QStringLiteral("%1a key is not a text").arg(where.isEmpty() ? QString() : where + QStringLiteral(": "));
            return false;
        }
        const QString key = it.key().toString();
        if (seen.contains(key)) {
            *error = QStringLiteral("%1duplicate key \"%2\"")
                         .arg(where.isEmpty() ? QString() : where + QStringLiteral(": "), key.left(40));
            return false;
        }
        seen.insert(key);
    }
    return true;
}

// Anywhere in a value this version does not read (an unknown key of a
// greeting or refusal): two decoders that take different ones of a key named
// twice read two different messages.
bool hasRepeatedKey(const QCborValue& value)
{
    // Walks the value recursively through tags, arrays and maps; a plain value ends the walk with
    // false. In {1: {"a": 0, "a": 1}} the outer map has one key, and the call for its value finds
    // the repetition. Unlike checkKeys() it takes keys of any type.
    if (value.isTag())
        return hasRepeatedKey(value.taggedValue());
    if (value.isArray()) {
        // Kept in a variable so that begin() and end() belong to the same array; two calls to
        // toArray() would give two.
        const QCborArray array = value.toArray();
        return std::any_of(array.begin(), array.end(), [](const QCborValue& v) { return hasRepeatedKey(v); });
    }
    if (!value.isMap())
        return false;
    const QCborMap map = value.toMap();
    std::vector<QCborValue> keys;
    keys.reserve(size_t(map.size()));
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        // A CBOR key may itself be a map or an array, so keys are searched as well as values.
        if (hasRepeatedKey(it.key()) || hasRepeatedKey(it.value()))
            return true;
        keys.push_back(it.key());
    }
    // Sorted, a repetition is a neighbour.
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end(),
                              [](const QCborValue& a, const QCborValue& b) { return a.compare(b) == 0; })
        != keys.end();
}

// First each entry is matched with a field and its value checked, then the schema is searched for
// required fields that are absent. An empty where marks the message itself; otherwise it names the
// enclosing field in error texts. lenient covers unknown keys of this map; known keys with a bad
// value are refused in either case.
bool checkMap(const QCborMap& map, const Schema& schema, bool lenient, const QString& where, QString* error)
{
    if (!checkKeys(map, where, error))
        return false;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const QString key = it.key().toString();
        // Only the outermost map carries the type. In a nested map where is not empty, and "t" is
        // an unknown field like another.
        if (where.isEmpty() && key == QLatin1String("t"))
            continue;
        const Field* match = nullptr;
        for (const Field& field : schema)
            if (key == QLatin1String(field.key))
                match = &field;
        if (!match) {
            if (lenient && hasRepeatedKey(it.value())) {
                *error = QStringLiteral("%1duplicate key in \"%2\"")
                             .arg(where.isEmpty() ? QString() : where + QStringLiteral(": "), key.left(40));
                return false;
            }
            // Leniency ends the treatment of this key: its value gets no check of kind or size,
            // just the search for repeated keys above.
            if (lenient)
                continue;
            *error = QStringLiteral("%1unknown field \"%2\"")
                         .arg(where.isEmpty() ? QString() : where + QStringLiteral(": "), key.left(40));
            return false;
        }
        if (!checkValue(*match, it.value(), error))
            return false;
    }
    // Absence cannot be seen in the loop above, which visits just the keys that exist. An empty
    // map therefore passes there and fails here if the schema has a required field.
    for (const Field& field : schema) {
        if (field.required && !map.contains(QLatin1String(field.key))) {
            *error = QStringLiteral("%1missing field \"%2\"")
                         .arg(where.isEmpty() ? QString() : where + QStringLiteral(": "), QLatin1String(field.key));
            return false;
        }
    }
    return true;
}

// Returns true for a value that fits the field, otherwise false with a text in error. A wrong type
// and a wrong size give different texts, and each case tests the type first, so that the
// conversions after it work on the type they expect.
bool checkValue(const Field& field, const QCborValue& value, QString* error)
{
    auto wrongType = [&] {
        *error = QStringLiteral("field \"%1\" must be %2")
                     .arg(QLatin1String(field.key), QLatin1String(kindName(field.kind)));
        return false;
    };
    // Serves values that are too short as well: two numbers where three are fixed end here.
    auto tooLong = [&] {
        *error = QStringLiteral("field \"%1\" has a wrong size").arg(QLatin1String(field.key));
        return false;
    };
    switch (field.kind) {
    case Kind::Int:
        return value.isInteger() ? true : wrongType();
    case Kind::UInt32:
        // 4294967295 is accepted, -1 and 4294967296 are not. The quint32 casts in the read
        // functions depend on this range.
        if (!value.isInteger() || value.toInteger() < 0
            || value.toInteger() > qint64(std::numeric_limits<quint32>::max()))
            return wrongType();
        return true;
    case Kind::Size:
        if (!value.isInteger() || value.toInteger() < 0)
            return wrongType();
        // Here a maxLength of 0 means no upper bound: "off" may be any non-negative integer, while
        // "len" is held to SceneChunkSize.
        return field.maxLength == 0 || value.toInteger() <= field.maxLength ? true : tooLong();
    case Kind::String:
        if (!value.isString())
            return wrongType();
        // Other than for Size, a maxLength of 0 would allow the empty text alone, so each String
        // row gives a limit.
        return value.toString().size() <= field.maxLength ? true : tooLong();
    case Kind::Bytes: {
        if (!value.isByteArray())
            return wrongType();
        const qint64 size = value.toByteArray().size();
        // The rows with a fixed size leave maxLength at 0, so they must return before the range
        // test, which would refuse them.
        if (field.fixedSize >= 0)
            return size == field.fixedSize ? true : tooLong();
        return size >= field.minLength && size <= field.maxLength ? true : tooLong();
    }
    case Kind::Bool:
        return value.isBool() ? true : wrongType();
    case Kind::Number:
        return isCoordinate(value) ? true : wrongType();
    case Kind::Poses: {
        if (!value.isArray())
            return wrongType();
        const QCborArray poses = value.toArray();
        // The count is limited before the entries are looked at, so a long list costs no work per
        // entry.
        if (poses.size() > kvSessionProtocol::MaxParticipants)
            return tooLong();
        for (const QCborValue& pose : poses) {
            if (!pose.isMap()) {
                *error = QStringLiteral("a pose is not a map");
                return false;
            }
            // The label "pose" is not empty, which also turns off the exception for "t" in
            // checkMap().
            if (!checkMap(pose.toMap(), kPoseEntrySchema, false, QStringLiteral("pose"), error))
                return false;
        }
        return true;
    }
    case Kind::Map:
        if (!value.isMap())
            return wrongType();
        // Nested maps are checked strictly even inside a lenient message. sub must be set for Map
        // and Maps, because it is dereferenced without a test.
        return checkMap(value.toMap(), *field.sub, false, QLatin1String(field.key), error);
    case Kind::Maps: {
        if (!value.isArray())
            return wrongType();
        const QCborArray entries = value.toArray();
        if (entries.size() > field.maxLength)
            return tooLong();
        for (const QCborValue& entry : entries) {
            if (!entry.isMap())
                return wrongType();
            if (!checkMap(entry.toMap(), *field.sub, false, QLatin1String(field.key), error))
                return false;
        }
        return true;
    }
    case Kind::Numbers: {
        if (!value.isArray())
            return wrongType();
        const QCborArray numbers = value.toArray();
        // The length is exact, so the readers can ask for a fixed number of elements: "pos" has 3
        // and "rot" has 4.
        if (numbers.size() != field.fixedSize)
            return tooLong();
        for (const QCborValue& number : numbers)
            if (!isCoordinate(number))
                return wrongType();
        return true;
    }
    case Kind::Users: {
        if (!value.isArray())
            return wrongType();
        const QCborArray users = value.toArray();
        if (users.size() > kvSessionProtocol::MaxParticipants)
            return tooLong();
        for (const QCborValue& user : users) {
            if (!user.isMap()) {
                *error = QStringLiteral("a participant is not a map");
                return false;
            }
            if (!checkMap(user.toMap(), kParticipantSchema, false, QStringLiteral("participant"), error))
                return false;
        }
        return true;
    }
    }
    return wrongType();
}

// The user id is left to the caller, since hello and profile go out without one. The unsigned
// 32-bit values are widened to qint64, which holds their full range as non-negative CBOR integers.
void writeProfile(QCborMap& map, const kvSessionParticipant& p)
{
    map.insert(QStringLiteral("name"), p.name);
    map.insert(QStringLiteral("color"), qint64(p.color));
    map.insert(QStringLiteral("room"), p.room);
    map.insert(QStringLiteral("scene"), p.sceneName);
    map.insert(QStringLiteral("crc"), qint64(p.sceneCrc));
    map.insert(QStringLiteral("hmd"), p.hmd);
    map.insert(QStringLiteral("dev"), p.device);
    // Left out at its default: a missing "fol" reads back as 0 and a missing "away" as false.
    if (p.following != 0)
        map.insert(QStringLiteral("fol"), qint64(p.following));
    if (p.away)
        map.insert(QStringLiteral("away"), true);
}

void writePose(QCborMap& map, const kvSessionPose& pose)
{
    map.insert(QStringLiteral("pos"), numberArray(pose.position));
    map.insert(QStringLiteral("rot"), numberArray(pose.orientation));
    map.insert(QStringLiteral("fov"), pose.fieldOfView);
    // The pointer is sent only while pointing; readPose() derives the flag from the key, so there
    // is no separate field for it.
    if (pose.pointing)
        map.insert(QStringLiteral("ptr"), numberArray(pose.pointer));
}

// Expects a map that checkMap() has passed. A missing or misshapen entry would not be reported
// here but would quietly become zeros.
kvSessionPose readPose(const QCborMap& map)
{
    kvSessionPose pose;
    pose.position = readNumbers<3>(map.value(QStringLiteral("pos")));
    pose.orientation = readNumbers<4>(map.value(QStringLiteral("rot")));
    pose.fieldOfView = map.value(QStringLiteral("fov")).toDouble();
    pose.pointing = map.contains(QStringLiteral("ptr"));
    if (pose.pointing)
        pose.pointer = readNumbers<3>(map.value(QStringLiteral("ptr")));
    return pose;
}

QCborArray point(const std::array<double, 3>& p)
{
    return numberArray(p);
}

// An empty author and colour 0 are left out and read back the same. So the receiver cannot tell a
// colour of 0 from no colour.
QCborMap measureMap(const kvSessionMeasure& m)
{
    QCborMap map;
    map.insert(QStringLiteral("id"), m.id);
    map.insert(QStringLiteral("a"), point(m.from));
    map.insert(QStringLiteral("b"), point(m.to));
    if (!m.author.isEmpty())
        map.insert(QStringLiteral("by"), m.author);
    if (m.color != 0)
        map.insert(QStringLiteral("color"), qint64(m.color));
    return map;
}

kvSessionMeasure readMeasure(const QCborMap& map)
{
    kvSessionMeasure m;
    m.id = map.value(QStringLiteral("id")).toString();
    m.from = readNumbers<3>(map.value(QStringLiteral("a")));
    m.to = readNumbers<3>(map.value(QStringLiteral("b")));
    m.author = map.value(QStringLiteral("by")).toString();
    // A missing key gives an undefined value, and toInteger() turns that into 0.
    m.color = quint32(map.value(QStringLiteral("color")).toInteger());
    return m;
}

// Writes the id and the status at all times and the other entries when they hold something. Empty
// texts, zero numbers and zero times are dropped, which keeps the map small, and readNote()
// restores them as empty or 0.
QCborMap noteMap(const kvSessionNote& n)
{
    QCborMap map;
    auto put = [&map](const char* key, const QCborValue& value) { map.insert(QLatin1String(key), value); };
    auto putText = [&put](const char* key, const QString& text) {
        if (!text.isEmpty())
            put(key, text);
    };
    auto putTime = [&put](const char* key, qint64 ms) {
        if (ms != 0)
            put(key, ms);
    };
    put("id", n.id);
    if (n.number != 0)
        put("n", qint64(n.number));
    putText("title", n.title);
    putText("text", n.text);
    putText("by", n.author);
    if (n.color != 0)
        put("color", qint64(n.color));
    putTime("at", n.created);
    if (n.owner != 0)
        put("own", qint64(n.owner));
    // The flag travels as a word. note-status carries its status under the same key, but there as
    // the text of the message.
    put("st", n.closed ? QStringLiteral("closed") : QStringLiteral("open"));
    putText("st-by", n.statusAuthor);
    putTime("st-at", n.statusChanged);
    putText("mod-by", n.modifiedAuthor);
    putTime("mod-at", n.modifiedDate);
    // A flag decides, not the value: (0, 0, 0) is a valid point and has to be sent. The viewpoint
    // and the snapshot work the same way, so an empty snapshot stays distinct from none.
    if (n.hasPoint)
        put("pt", point(n.point));
    if (n.hasViewpoint) {
        QCborMap vp;
        vp.insert(QStringLiteral("pos"), point(n.position));
        vp.insert(QStringLiteral("dir"), point(n.direction));
        vp.insert(QStringLiteral("up"), point(n.up));
        vp.insert(QStringLiteral("fov"), n.fieldOfView);
        put("vp", vp);
    }
    if (n.hasSnapshot)
        put("snap", n.snapshot);
    if (!n.comments.isEmpty()) {
        QCborArray comments;
        // Id and text are required by kCommentSchema and are written even when empty; without them
        // the peer would refuse the whole note.
        for (const kvSessionNoteComment& c : n.comments) {
            QCborMap comment;
            comment.insert(QStringLiteral("id"), c.id);
            if (!c.author.isEmpty())
                comment.insert(QStringLiteral("by"), c.author);
            if (c.date != 0)
                comment.insert(QStringLiteral("at"), c.date);
            comment.insert(QStringLiteral("text"), c.text);
            if (!c.modifiedAuthor.isEmpty())
                comment.insert(QStringLiteral("mod-by"), c.modifiedAuthor);
            if (c.modifiedDate != 0)
                comment.insert(QStringLiteral("mod-at"), c.modifiedDate);
            comments.append(comment);
        }
        put("com", comments);
    }
    if (!n.measures.isEmpty()) {
        QCborArray measures;
        for (const kvSessionMeasure& m : n.measures)
            measures.append(measureMap(m));
        put("meas", measures);
    }
    if (!n.kept.isEmpty())
        put("kept", n.kept);
    return map;
}

// The reverse of noteMap(), for a map that has been checked against kNoteSchema. Because checking
// guarantees each type, a default value here means that the key was absent or held that default.
kvSessionNote readNote(const QCborMap& map)
{
    auto text = [&map](const char* key) { return map.value(QLatin1String(key)).toString(); };
    auto integer = [&map](const char* key) { return map.value(QLatin1String(key)).toInteger(); };
    kvSessionNote n;
    n.id = text("id");
    n.number = quint32(integer("n"));
    n.title = text("title");
    n.text = text("text");
    n.author = text("by");
    n.color = quint32(integer("color"));
    n.created = integer("at");
    n.owner = quint32(integer("own"));
    // Anything but "closed" reads as open; the server refuses other words.
    n.closed = text("st") == QLatin1String("closed");
    n.statusAuthor = text("st-by");
    n.statusChanged = integer("st-at");
    n.modifiedAuthor = text("mod-by");
    n.modifiedDate = integer("mod-at");
    n.hasPoint = map.contains(QStringLiteral("pt"));
    if (n.hasPoint)
        n.point = readNumbers<3>(map.value(QStringLiteral("pt")));
    n.hasViewpoint = map.contains(QStringLiteral("vp"));
    if (n.hasViewpoint) {
        const QCborMap vp = map.value(QStringLiteral("vp")).toMap();
        n.position = readNumbers<3>(vp.value(QStringLiteral("pos")));
        n.direction = readNumbers<3>(vp.value(QStringLiteral("dir")));
        n.up = readNumbers<3>(vp.value(QStringLiteral("up")));
        n.fieldOfView = vp.value(QStringLiteral("fov")).toDouble();
    }
    n.hasSnapshot = map.contains(QStringLiteral("snap"));
    // Read without a test: if the key is missing, toByteArray() gives an empty array, and
    // hasSnapshot tells the two cases apart.
    n.snapshot = map.value(QStringLiteral("snap")).toByteArray();
    for (const QCborValue& value : map.value(QStringLiteral("com")).toArray()) {
        const QCborMap c = value.toMap();
        kvSessionNoteComment comment;
        comment.id = c.value(QStringLiteral("id")).toString();
        comment.author = c.value(QStringLiteral("by")).toString();
        comment.date = c.value(QStringLiteral("at")).toInteger();
        comment.text = c.value(QStringLiteral("text")).toString();
        comment.modifiedAuthor = c.value(QStringLiteral("mod-by")).toString();
        comment.modifiedDate = c.value(QStringLiteral("mod-at")).toInteger();
        n.comments.append(comment);
    }
    for (const QCborValue& value : map.value(QStringLiteral("meas")).toArray())
        n.measures.append(readMeasure(value.toMap()));
    n.kept = map.value(QStringLiteral("kept")).toByteArray();
    return n;
}

// Serves hello, profile, participant and the entries of participants. Where no "uid" was sent the
// user id is 0. The optional keys "scene", "crc", "hmd", "dev", "fol" and "away" fall back to
// empty, 0 or false.
kvSessionParticipant readProfile(const QCborMap& map)
{
    kvSessionParticipant p;
    p.userId = quint32(map.value(QStringLiteral("uid")).toInteger());
    p.name = map.value(QStringLiteral("name")).toString();
    p.color = quint32(map.value(QStringLiteral("color")).toInteger());
    p.room = map.value(QStringLiteral("room")).toString();
    p.sceneName = map.value(QStringLiteral("scene")).toString();
    p.sceneCrc = quint32(map.value(QStringLiteral("crc")).toInteger());
    p.hmd = map.value(QStringLiteral("hmd")).toBool();
    p.device = map.value(QStringLiteral("dev")).toString();
    p.following = quint32(map.value(QStringLiteral("fol")).toInteger());
    p.away = map.value(QStringLiteral("away")).toBool();
    return p;
}

} // namespace

QByteArray kvSessionCodec::encode(const kvSessionMessage& m)
{
    // Chunks are most of the bytes: written directly, their data copied once;
    // and a server writes a tick of poses to every member thirty times a
    // second.
    if (m.type == Type::SceneChunk)
        return kvSceneChunkWire::encode(m);
    if (m.type == Type::Poses)
        return kvPoseWire::writePoses(m);
    return encodeTree(m);
}

// Builds the message as a map and serialises it. Callers may come here without encode(), and then
// poses take the map form with the keys of kPoseEntrySchema. A type without a row gives an empty
// array.
QByteArray kvSessionCodec::encodeTree(const kvSessionMessage& m)
{
    // Repeated from encode() for direct callers; the switch has no map form for chunks and would
    // write one with nothing but its type.
    if (m.type == Type::SceneChunk)
        return kvSceneChunkWire::encode(m);
    const TypeInfo* info = infoFor(m.type);
    if (!info)
        return QByteArray();
    QCborMap map;
    // QCborMap keeps the order of insertion, so the type leads the encoded entries.
    map.insert(QStringLiteral("t"), QLatin1String(info->name));
    auto put = [&map](const char* key, const QCborValue& value) { map.insert(QLatin1String(key), value); };
    switch (m.type) {
    case Type::Invalid:
        return QByteArray();
    case Type::Hello:
        put("v", m.version);
        put("sid", m.sessionId);
        if (!m.scram.isEmpty())
            put("scram", m.scram);
        if (m.checkOnly)
            put("chk", true);
        // An empty seat has to be left out: its schema fixes the length at SeatTokenSize, and a
        // byte string of length 0 would make the peer refuse the greeting.
        if (!m.seat.isEmpty())
            put("seat", m.seat);
        if (m.requestedUserId != 0)
            put("ruid", qint64(m.requestedUserId));
        if (m.features != 0)
            put("feat", qint64(m.features));
        writeProfile(map, m.profile);
        break;
    case Type::Welcome:
        put("v", m.version);
        put("uid", qint64(m.userId));
        put("hb", m.heartbeatMs);
        if (!m.scram.isEmpty())
            put("scram", m.scram);
        if (!m.seat.isEmpty())
            put("seat", m.seat);
        if (m.features != 0)
            put("feat", qint64(m.features));
        break;
    case Type::Challenge:
    case Type::Auth:
    case Type::Verified:
        put("scram", m.scram);
        break;
    case Type::Register:
        put("v", m.version);
        put("sid", m.sessionId);
        put("salt", m.salt);
        put("it", m.iterations);
        put("skey", m.storedKey);
        put("svk", m.serverKey);
        break;
    case Type::Registered:
        put("sid", m.sessionId);
        break;
    case Type::Refused:
        put("code", m.code);
        put("reason", m.reason);
        // The version goes out as "sv" here, not "v", and decodeTree() puts it back into the same
        // member.
        put("sv", m.version);
        put("vm", m.versionMismatch);
        if (!m.reasonCode.isEmpty())
            put("rc", m.reasonCode);
        break;
    case Type::Participants: {
        QCborArray users;
        for (const kvSessionParticipant& p : m.participants) {
            QCborMap user;
            user.insert(QStringLiteral("uid"), qint64(p.userId));
            writeProfile(user, p);
            users.append(user);
        }
        put("users", users);
        break;
    }
    case Type::Profile:
        writeProfile(map, m.profile);
        break;
    case Type::Participant:
        put("uid", qint64(m.profile.userId));
        writeProfile(map, m.profile);
        break;
    case Type::ParticipantLeft:
        put("uid", qint64(m.userId));
        break;
    case Type::EndSession:
    case Type::Leave:
        break;
    case Type::Ended:
        put("uid", qint64(m.userId));
        if (!m.reason.isEmpty())
            put("reason", m.reason);
        break;
    case Type::SceneOffer:
        put("id", qint64(m.transferId));
        put("file", m.fileName);
        put("size", m.size);
        put("from", qint64(m.from));
        // Same reason as with the seat: the hash has a fixed size, so a missing one is omitted
        // instead of being sent empty.
        if (!m.sha256.isEmpty())
            put("sha", m.sha256);
        break;
    case Type::SceneChunk:
        // Written by kvSceneChunkWire above.
        break;
    case Type::SceneHave:
        put("id", qint64(m.transferId));
        put("off", m.offset);
        put("from", qint64(m.from));
        break;
    case Type::SceneStart:
        put("id", qint64(m.transferId));
        put("off", m.offset);
        put("had", qint64(m.count));
        put("z", m.compressed);
        break;
    case Type::SceneDone:
        put("id", qint64(m.transferId));
        put("sha", m.sha256);
        put("from", qint64(m.from));
        break;
    case Type::SceneAck:
        put("id", qint64(m.transferId));
        put("off", m.offset);
        put("from", qint64(m.from));
        break;
    case Type::SceneAbort:
        put("id", qint64(m.transferId));
        put("from", qint64(m.from));
        if (!m.reason.isEmpty())
            put("reason", m.reason);
        break;
    case Type::SceneLink:
        put("path", m.path);
        put("from", qint64(m.from));
        break;
    case Type::SceneDeclined:
        put("id", qint64(m.transferId));
        put("uid", qint64(m.userId));
        if (!m.reason.isEmpty())
            put("reason", m.reason);
        break;
    case Type::Pose:
        writePose(map, m.pose);
        put("from", qint64(m.from));
        break;
    // Reached through a direct call to encodeTree(), since encode() gives this type to kvPoseWire.
    case Type::Poses: {
        QCborArray list;
        for (const kvSessionMessage::PoseOf& entry : m.poses) {
            QCborMap pose;
            writePose(pose, entry.pose);
            pose.insert(QStringLiteral("from"), qint64(entry.from));
            list.append(pose);
        }
        put("list", list);
        break;
    }
    case Type::NoteAdd:
        put("note", noteMap(m.note));
        if (m.imported)
            put("imp", true);
        break;
    case Type::NoteUpdate:
        put("note", noteMap(m.note));
        break;
    case Type::Note:
        put("note", noteMap(m.note));
        put("from", qint64(m.from));
        break;
    case Type::NoteRemove:
    case Type::MeasureRemove:
        put("id", m.itemId);
        break;
    case Type::NoteRemoved:
    case Type::MeasureRemoved:
        put("id", m.itemId);
        put("from", qint64(m.from));
        break;
    case Type::NoteComment:
        put("id", m.itemId);
        put("text", m.text);
        break;
    case Type::NoteStatus:
        put("id", m.itemId);
        // The member text carries the status word here and the comment's text in the case above;
        // the type decides which is meant.
        put("st", m.text);
        break;
    case Type::MeasureAdd:
        put("m", measureMap(m.measure));
        break;
    case Type::Measure:
        put("m", measureMap(m.measure));
        put("from", qint64(m.from));
        break;
    case Type::Notes: {
        QCborArray list;
        for (const kvSessionNote& note : m.notes)
            list.append(noteMap(note));
        put("list", list);
        // These are the measures of the message itself, not those inside each note; the key is
        // omitted when there are none.
        if (!m.measures.isEmpty()) {
            QCborArray measures;
            for (const kvSessionMeasure& measure : m.measures)
                measures.append(measureMap(measure));
            put("meas", measures);
        }
        // Both flags are written even when false, though the schema makes them optional; a missing
        // one would read as false.
        put("first", m.firstPart);
        put("last", m.lastPart);
        break;
    }
    case Type::NoteRefused:
        put("rc", m.reasonCode);
        put("reason", m.reason);
        if (!m.itemId.isEmpty())
            put("ref", m.itemId);
        break;
    }
    return QCborValue(map).toCbor();
}

bool kvSessionCodec::decode(const QByteArray& bytes, kvSessionMessage* message, QString* error, qint64 maxSize)
{
    // error may be null; the checks below write through it without asking, so it is then pointed
    // at a local text.
    QString dummy;
    if (!error)
        error = &dummy;
    if (!message) {
        *error = QStringLiteral("no message to fill");
        return false;
    }
    *message = kvSessionMessage();
    if (bytes.isEmpty()) {
        *error = QStringLiteral("empty message");
        return false;
    }
    // Tested before any parsing, so an over-size message costs no decoding. Exactly maxSize bytes
    // are accepted.
    if (bytes.size() > maxSize) {
        *error = QStringLiteral("message of %1 bytes exceeds the limit of %2 bytes").arg(bytes.size()).arg(maxSize);
        return false;
    }
    // Chunks are most of the bytes, poses most of the messages: their plain
    // layouts are read directly.
    if (kvSceneChunkWire::read(bytes, message) || kvPoseWire::read(bytes, message))
        return true;
    // A reader that declines does not settle whether the message is valid: what it leaves is
    // decoded and checked here.
    return decodeTree(bytes, message, error);
}

bool kvSessionCodec::decodeTree(const QByteArray& bytes, kvSessionMessage* message, QString* error)
{
    // Through a stream reader, since the QByteArray overload of fromCbor
    // accepts bytes after the first item.
    QCborStreamReader reader(bytes);
    const QCborValue root = QCborValue::fromCbor(reader);
    if (reader.lastError() != QCborError::NoError) {
        *error = QStringLiteral("not CBOR: %1").arg(reader.lastError().toString());
        return false;
    }
    // The reader stops after the first complete item. If a map of 20 bytes comes in 21 bytes, the
    // offset is 20 and the message is refused.
    if (reader.currentOffset() != bytes.size()) {
        *error = QStringLiteral("not CBOR: bytes after the message");
        return false;
    }
    if (!root.isMap()) {
        *error = QStringLiteral("not a map");
        return false;
    }
    const QCborMap map = root.toMap();
    // Needed before "t" and "v" are looked up, since a repeated one would make the result depend
    // on which entry value() finds. checkMap() repeats the test later, but another version's
    // greeting returns before it.
    if (!checkKeys(map, QString(), error))
        return false;
    const QCborValue typeValue = map.value(QStringLiteral("t"));
    if (!typeValue.isString()) {
        *error = QStringLiteral("missing message type");
        return false;
    }
    const TypeInfo* info = infoFor(typeValue.toString());
    if (!info) {
        *error = QStringLiteral("unknown message type \"%1\"").arg(typeValue.toString().left(40));
        return false;
    }

    // Filled apart and assigned to *message at the end, so a refusal on the way does not hand the
    // caller half of the fields.
    kvSessionMessage m;
    m.type = info->type;
    if (m.type == Type::Hello || m.type == Type::Register) {
        // Another version's greeting may have other fields: read only its version.
        const QCborValue version = map.value(QStringLiteral("v"));
        if (!version.isInteger()) {
            *error = QStringLiteral("field \"v\" must be an integer");
            return false;
        }
        // Success here does not mean a complete message. Type and version are set and the rest is
        // at its defaults, so the receiver has to compare the version before it uses another
        // field.
        if (version.toInteger() != kvSessionProtocol::Version) {
            m.version = version.toInteger();
            *message = m;
            return true;
        }
    }
    // From here on the map fits its schema. The conversions below rely on that: they give defaults
    // instead of errors, and a wrong type would pass unnoticed.
    if (!checkMap(map, info->schema, info->lenient, QString(), error))
        return false;

    auto integer = [&map](const char* key) { return map.value(QLatin1String(key)).toInteger(); };
    auto text = [&map](const char* key) { return map.value(QLatin1String(key)).toString(); };
    auto bytesOf = [&map](const char* key) { return map.value(QLatin1String(key)).toByteArray(); };

    switch (m.type) {
    case Type::Invalid:
        break;
    case Type::Hello:
        m.version = integer("v");
        m.sessionId = text("sid");
        m.scram = text("scram");
        m.checkOnly = map.value(QStringLiteral("chk")).toBool();
        m.seat = bytesOf("seat");
        // 0 stands for no request, the same value the encoder leaves out.
        m.requestedUserId = quint32(integer("ruid"));
        m.features = quint32(integer("feat"));
        m.profile = readProfile(map);
        break;
    case Type::Welcome:
        m.version = integer("v");
        m.userId = quint32(integer("uid"));
        m.heartbeatMs = integer("hb");
        m.scram = text("scram");
        m.seat = bytesOf("seat");
        m.features = quint32(integer("feat"));
        break;
    case Type::Challenge:
    case Type::Auth:
    case Type::Verified:
        m.scram = text("scram");
        break;
    case Type::Register:
        m.version = integer("v");
        m.sessionId = text("sid");
        m.salt = bytesOf("salt");
        m.iterations = integer("it");
        m.storedKey = bytesOf("skey");
        m.serverKey = bytesOf("svk");
        break;
    case Type::Registered:
        m.sessionId = text("sid");
        break;
    case Type::Refused:
        // The schema allows any integer for the code, so it is clamped before the cast: 5000000000
        // becomes 2147483647 and not the low bits of the number.
        m.code = int(qBound<qint64>(std::numeric_limits<int>::min(), integer("code"), std::numeric_limits<int>::max()));
        m.reason = text("reason");
        m.version = integer("sv");
        m.versionMismatch = map.value(QStringLiteral("vm")).toBool();
        m.reasonCode = text("rc");
        break;
    case Type::Participants: {
        const QCborArray users = map.value(QStringLiteral("users")).toArray();
        m.participants.reserve(users.size());
        for (const QCborValue& user : users)
            m.participants.append(readProfile(user.toMap()));
        break;
    }
    // For profile the schema has no "uid" and the user id stays 0; for participant it is the
    // required id of the one described.
    case Type::Profile:
    case Type::Participant:
        m.profile = readProfile(map);
        break;
    case Type::ParticipantLeft:
        m.userId = quint32(integer("uid"));
        break;
    case Type::EndSession:
    case Type::Leave:
        break;
    case Type::Ended:
        m.userId = quint32(integer("uid"));
        m.reason = text("reason");
        break;
    // These transfer messages share one reading of the union of their fields. A key that a type
    // does not have would have been refused by its strict schema, so the member gets its default;
    // in scene-ack, for example, data is empty and compressed is false.
    case Type::SceneOffer:
    case Type::SceneChunk:
    case Type::SceneDone:
    case Type::SceneAck:
    case Type::SceneAbort:
    case Type::SceneHave:
    case Type::SceneStart:
        m.transferId = quint32(integer("id"));
        m.from = quint32(integer("from"));
        m.rawSize = integer("len");
        m.count = quint32(integer("had"));
        m.compressed = map.value(QStringLiteral("z")).toBool();
        m.fileName = text("file");
        m.size = integer("size");
        m.offset = integer("off");
        m.data = bytesOf("data");
        m.sha256 = bytesOf("sha");
        m.reason = text("reason");
        break;
    case Type::SceneLink:
        m.path = text("path");
        m.from = quint32(integer("from"));
        break;
    case Type::SceneDeclined:
        m.transferId = quint32(integer("id"));
        m.userId = quint32(integer("uid"));
        m.reason = text("reason");
        break;
    case Type::Pose:
        m.pose = readPose(map);
        m.from = quint32(integer("from"));
        break;
    case Type::Poses: {
        const QCborArray list = map.value(QStringLiteral("list")).toArray();
        m.poses.reserve(list.size());
        for (const QCborValue& value : list) {
            const QCborMap entry = value.toMap();
            m.poses.append({quint32(entry.value(QStringLiteral("from")).toInteger()), readPose(entry)});
        }
        break;
    }
    case Type::NoteAdd:
    case Type::NoteUpdate:
    case Type::Note:
        m.note = readNote(map.value(QStringLiteral("note")).toMap());
        // "imp" is known to note-add alone and "from" to note alone, so for the other types of
        // this group they read as false and 0.
        m.imported = map.value(QStringLiteral("imp")).toBool();
        m.from = quint32(integer("from"));
        break;
    case Type::NoteRemove:
    case Type::MeasureRemove:
    case Type::NoteRemoved:
    case Type::MeasureRemoved:
        m.itemId = text("id");
        // note-remove and measure-remove have no "from" in their schemas, so the sender is 0 for
        // them; the other two may carry one.
        m.from = quint32(integer("from"));
        break;
    case Type::NoteComment:
        m.itemId = text("id");
        m.text = text("text");
        break;
    case Type::NoteStatus:
        m.itemId = text("id");
        m.text = text("st");
        break;
    case Type::MeasureAdd:
    case Type::Measure:
        m.measure = readMeasure(map.value(QStringLiteral("m")).toMap());
        m.from = quint32(integer("from"));
        break;
    case Type::Notes: {
        const QCborArray list = map.value(QStringLiteral("list")).toArray();
        m.notes.reserve(list.size());
        for (const QCborValue& value : list)
            m.notes.append(readNote(value.toMap()));
        // The measures here stand beside the notes; those within a note were read by readNote()
        // from its own "meas".
        for (const QCborValue& value : map.value(QStringLiteral("meas")).toArray())
            m.measures.append(readMeasure(value.toMap()));
        m.firstPart = map.value(QStringLiteral("first")).toBool();
        m.lastPart = map.value(QStringLiteral("last")).toBool();
        break;
    }
    case Type::NoteRefused:
        m.reasonCode = text("rc");
        m.reason = text("reason");
        // An empty itemId means that the refusal names no item.
        m.itemId = text("ref");
        break;
    }
    *message = m;
    return true;
}

// The same map as in the note messages, but bare: without "t" and without an enclosing message.
// decodeTree() would refuse these bytes for the missing type, so they go back through
// decodeNote().
QByteArray kvSessionCodec::encodeNote(const kvSessionNote& note)
{
    return QCborValue(noteMap(note)).toCbor();
}

// Accepts exactly one CBOR map that fits kNoteSchema, with no bytes after it. It sets no size
// limit, so a limit is the caller's matter, and *note is written only on success.
bool kvSessionCodec::decodeNote(const QByteArray& bytes, kvSessionNote* note, QString* error)
{
    QString dummy;
    if (!error)
        error = &dummy;
    QCborStreamReader reader(bytes);
    const QCborValue root = QCborValue::fromCbor(reader);
    if (reader.lastError() != QCborError::NoError || reader.currentOffset() != bytes.size() || !root.isMap()) {
        *error = QStringLiteral("not a note");
        return false;
    }
    // Strict, and with a label that is not empty, so even a "t" key is refused as unknown.
    if (!checkMap(root.toMap(), kNoteSchema, false, QStringLiteral("note"), error))
        return false;
    *note = readNote(root.toMap());
    return true;
}
