#pragma once

#include <QString>
#include <QtGlobal>

// A participant as it travels on the wire (no GUI types, so that the server
// needs only Qt Core).
struct kvSessionParticipant
{
    quint32 userId = 0;
    QString name;
    // QColor::rgba(); a fully transparent colour asks the server to choose one.
    quint32 color = 0;
    QString room;
    QString sceneName;
    quint32 sceneCrc = 0;
    bool hmd = false;
    QString device;
    // The participant whose view this one follows, 0 for none.
    quint32 following = 0;
    // Its connection dropped; the server keeps the seat while it reconnects.
    bool away = false;

    bool operator==(const kvSessionParticipant& other) const
    {
        return userId == other.userId && name == other.name && color == other.color && room == other.room
            && sceneName == other.sceneName && sceneCrc == other.sceneCrc && hmd == other.hmd && device == other.device
            && following == other.following && away == other.away;
    }
    bool operator!=(const kvSessionParticipant& other) const { return !(*this == other); }
};
