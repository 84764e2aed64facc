#pragma once

#include "kvSceneModel.h"

#include <cstdint>
#include <vector>

// Vertex clustering: the model's vertices snap to a grid, every cell keeps
// one of its vertices, and only triangles whose corners fall in three
// different cells survive. Quick (one pass, no new vertices) and coarse:
// what a moving camera needs, not a lasting simplification.
class kvSceneSimplifier
{
public:
    // About `targetTriangles` triangles (never more than the model has),
    // as indices into the model's own vertex list, part by part.
    static void cluster(const kvSceneModel& model, std::size_t targetTriangles, std::vector<std::uint32_t>* indices,
                        std::vector<kvScenePart>* parts);

    // One pass at a given cell size; answers the triangle count.
    static std::size_t clusterWithCell(const kvSceneModel& model, float cell, std::vector<std::uint32_t>* indices,
                                       std::vector<kvScenePart>* parts);
};
