#pragma once

#include <QtGlobal>

// What the host, the Collaboration plug-in and the session service must
// agree on, spelled once: the keys of the Collaboration preferences in the
// host's preferences service (they are what users' preference files hold, so
// a change loses what users set), the defaults of the proximity distances,
// and the largest session file (.kvs) that any of them reads.
namespace kvSessionDefaults {

constexpr char ServerPreference[] = "Collaboration server";
constexpr char NamePreference[] = "Collaboration name";
constexpr char ColorPreference[] = "Collaboration color";
constexpr char RoomPreference[] = "Collaboration room";
constexpr char OpaqueDistancePreference[] = "Collaboration opaque proximity distance";
constexpr char TransparentDistancePreference[] = "Collaboration transparent proximity distance";
// How much the scene cache (scenes sent and received, kept by their hash so
// that a scene someone holds travels no more) may take, in mebibytes; 0
// keeps no cache.
constexpr char SceneCachePreference[] = "Collaboration scene cache size";
constexpr double SceneCacheMegabytes = 4096.0;

// The application setting that keeps the name of the last successful join.
constexpr char UserNameSetting[] = "collaboration/userName";

// Avatar fading, in millimetres: another participant's avatar is opaque at
// the first distance from the camera or farther, transparent at the second
// or nearer.
constexpr double OpaqueProximityDistance = 1000.0;
constexpr double TransparentProximityDistance = 400.0;

// A session file is a few hundred bytes; a larger one than this is refused
// unread, so that a stray huge file cannot exhaust memory.
constexpr qint64 MaxSessionConfigSize = 1024 * 1024;

} // namespace kvSessionDefaults
