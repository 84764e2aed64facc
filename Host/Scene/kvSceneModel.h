#pragma once

#include "kvBounds.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <cstdint>
#include <vector>

// One vertex as the view's buffers hold it: millimetres, unit normal, texture coordinate.
struct kvSceneVertex
{
    float position[3];
    float normal[3];
    float uv[2];
};

struct kvSceneMaterial
{
    QString name;
    QColor baseColor{200, 200, 200};
    // Null when the material has no base-colour texture (or it could not be read).
    QImage baseColorTexture;
};

// A run of triangles with one material.
struct kvScenePart
{
    std::uint32_t firstIndex = 0;
    std::uint32_t indexCount = 0;
    int material = 0;
};

// The geometry of a loaded scene, flattened into world coordinates in
// millimetres: one vertex list, one triangle index list, the parts that share
// a material. Read-only once loaded, so that the
// loader's thread can build it and the GUI thread read it.
struct kvSceneModel
{
    std::vector<kvSceneVertex> vertices;
    std::vector<std::uint32_t> indices;
    std::vector<kvScenePart> parts;
    std::vector<kvSceneMaterial> materials;
    kvBounds bounds;
    // What one unit of the file measured, in millimetres.
    double millimetresPerUnit = 1.0;

    std::size_t triangleCount() const { return indices.size() / 3; }
};
