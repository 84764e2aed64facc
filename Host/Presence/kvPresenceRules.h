#pragma once

#include <QString>

// How the others' avatars are shown: plain rules, without a view or a
// session, so that they can be checked on their own.
class kvPresenceRules
{
public:
    // The opacity (0 to 1) of an avatar `distance` millimetres from the local
    // camera: fully transparent at `transparentDistance` or nearer, fully
    // opaque at `opaqueDistance` or farther, linear in between. Distances
    // given the wrong way round are taken the right way round, so that an
    // avatar never grows more opaque as it comes nearer; equal distances
    // switch from transparent to opaque just beyond them. Negative or
    // non-finite distances count as 0; a non-finite `distance` as far away.
    static float fadeOpacity(float distance, float opaqueDistance, float transparentDistance);

    // Whether an avatar is left out because both people wear a headset in
    // the same physical room: they see each other in the room itself. An
    // empty room name shares no room with anyone.
    static bool hiddenInSharedRoom(bool localHmd, const QString& localRoom, bool otherHmd, const QString& otherRoom);
};
