#pragma once

#include "kvSessionMessage.h"

#include <QByteArray>

// Poses are most of the messages a server reads and writes: thirty a second from every
// participant. Reading each through a CBOR tree was about a fifth of a busy
// server's work; this reads a pose in the plain layout directly (a map of
// definite length, the pose's keys once each in any order, definite arrays,
// numbers as floats or integers, no tags, nothing after) and checks it as
// the general decoder does. Anything else, valid or not, is left to that
// decoder, so that both read every pose the same.
class kvPoseWire
{
public:
    // True with `message` filled for a valid pose in the plain layout.
    static bool read(const QByteArray& bytes, kvSessionMessage* message);
    // A tick of poses (`poses`) as the general encoder writes it, byte for
    // byte, without building its tree.
    static QByteArray writePoses(const kvSessionMessage& message);
};
