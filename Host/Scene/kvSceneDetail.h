#pragma once

#include "kvBvh.h"
#include "kvSceneModel.h"

#include <cstdint>
#include <vector>

// What a loaded model gains once its first frame is up: the hierarchy for
// picking, and a coarser triangle list over the same vertices that the view
// draws while the camera moves. Built off the GUI thread, then only read.
struct kvSceneDetail
{
    kvBvh bvh;
    // Empty when the model is small enough to move at full detail.
    std::vector<std::uint32_t> coarseIndices;
    std::vector<kvScenePart> coarseParts;
};
