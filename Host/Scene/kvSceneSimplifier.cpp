/*
 * Builds a coarser triangle list over the model's own vertices by merging those that share a grid
 * cell. cluster() derives a first cell size from the surface area and calls clusterWithCell() up
 * to four times, correcting the size by the count it answers; CellTable maps cells to vertices
 * within one pass. Empty output lists from cluster() tell the caller to draw the model itself.
 */
#include "kvSceneSimplifier.h"

#include <QVector3D>

#include <cmath>

namespace {
// Open addressing from a cell's key to the vertex that stands for it.
class CellTable
{
public:
    explicit CellTable(std::size_t expected)
    {
        // A power of two, so that m_mask can replace a modulo; 1000 expected gives 2048 slots. The
        // probe loop in representative() ends on a match or an empty slot, so the table must never
        // fill up.
        std::size_t size = 1024;
        while (size < expected * 2)
            size *= 2;
        m_keys.assign(size, kEmpty);
        m_values.resize(size);
        m_mask = size - 1;
    }

    // The vertex of the cell; `vertex` becomes it when the cell is new.
    std::uint32_t representative(std::uint64_t key, std::uint32_t vertex)
    {
        std::size_t slot = std::size_t((key * 0x9E3779B97F4A7C15ull) >> 20) & m_mask;
        while (true) {
            if (m_keys[slot] == key)
                return m_values[slot];
            if (m_keys[slot] == kEmpty) {
                m_keys[slot] = key;
                m_values[slot] = vertex;
                return vertex;
            }
            slot = (slot + 1) & m_mask;
        }
    }

private:
    // Cannot collide with a real key, which uses 63 bits and leaves the top one clear.
    static constexpr std::uint64_t kEmpty = ~std::uint64_t(0);
    std::vector<std::uint64_t> m_keys;
    std::vector<std::uint32_t> m_values;
    std::size_t m_mask = 0;
};
} // namespace

std::size_t kvSceneSimplifier::clusterWithCell(const kvSceneModel& model, float cell,
                                               std::vector<std::uint32_t>* indices, std::vector<kvScenePart>* parts)
{
    indices->clear();
    parts->clear();
    const QVector3D origin = model.bounds.min();
    const float inverse = 1.0f / std::max(cell, 1e-6f);
    // 21 bits per axis: a key for up to two million cells along each.
    auto key = [&](const kvSceneVertex& v) {
        const auto axis = [&](int k) {
            // With a cell of 10 mm, a vertex 25 mm from the origin lands in cell 2. The clamp
            // keeps each axis within its 21 bits; cells beyond the last one merge into it.
            return std::uint64_t(std::clamp(std::floor((v.position[k] - origin[k]) * inverse), 0.0f, 2097151.0f));
        };
        return axis(0) | (axis(1) << 21) | (axis(2) << 42);
    };
    std::vector<std::uint32_t> standsFor(model.vertices.size(), UINT32_MAX);
    // One table for the whole model, so that parts meeting in a cell share its vertex. No more
    // than indices.size() vertices are looked up, so free slots remain even when the smaller
    // estimate is used.
    CellTable table(std::min<std::size_t>(model.vertices.size(), model.indices.size() / 2 + 16));
    auto representative = [&](std::uint32_t vertex) {
        std::uint32_t& known = standsFor[vertex];
        if (known == UINT32_MAX)
            known = table.representative(key(model.vertices[vertex]), vertex);
        return known;
    };
    for (const kvScenePart& part : model.parts) {
        kvScenePart coarse;
        coarse.material = part.material;
        coarse.firstIndex = std::uint32_t(indices->size());
        for (std::uint32_t i = part.firstIndex; i + 3 <= part.firstIndex + part.indexCount; i += 3) {
            const std::uint32_t a = representative(model.indices[i]);
            const std::uint32_t b = representative(model.indices[i + 1]);
            const std::uint32_t c = representative(model.indices[i + 2]);
            if (a == b || b == c || a == c)
                continue;
            indices->insert(indices->end(), {a, b, c});
        }
        coarse.indexCount = std::uint32_t(indices->size()) - coarse.firstIndex;
        if (coarse.indexCount > 0)
            parts->push_back(coarse);
    }
    return indices->size() / 3;
}

void kvSceneSimplifier::cluster(const kvSceneModel& model, std::size_t targetTriangles,
                                std::vector<std::uint32_t>* indices, std::vector<kvScenePart>* parts)
{
    indices->clear();
    parts->clear();
    if (model.triangleCount() <= targetTriangles || targetTriangles == 0 || model.bounds.isEmpty())
        return;
    // A surface of area A cut into cells of side c keeps about 2 A / c² triangles.
    double area = 0.0;
    for (std::size_t i = 0; i + 2 < model.indices.size(); i += 3) {
        auto p = [&](std::size_t k) {
            const kvSceneVertex& v = model.vertices[model.indices[i + k]];
            return QVector3D(v.position[0], v.position[1], v.position[2]);
        };
        area += QVector3D::crossProduct(p(1) - p(0), p(2) - p(0)).length() * 0.5;
    }
    // The estimate solved for c: 7500000 mm² and a target of 150000 give sqrt(100) = 10 mm.
    float cell = float(std::sqrt(2.0 * std::max(area, 1e-12) / double(targetTriangles)));
    // The estimate misses on rough or thin shapes: correct it a few times.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::size_t kept = clusterWithCell(model, cell, indices, parts);
        // For a target of 150000 a pass is good between 50000 and 187500 triangles. Otherwise the
        // cell scales by the square root of the ratio, as the count goes with 1 / c²: 600000 kept
        // doubles the cell, 37500 halves it. Where nothing was kept, the max avoids a division by
        // zero.
        if (kept <= targetTriangles * 5 / 4 && kept >= targetTriangles / 3)
            return;
        if (kept > targetTriangles * 5 / 4)
            cell *= float(std::sqrt(double(kept) / double(targetTriangles)));
        else
            cell /= float(std::sqrt(double(targetTriangles) / double(std::max<std::size_t>(kept, 1))));
    }
    // Judges the lists of the fourth pass: up to twice the target is still accepted, 300000 for
    // 150000, and so is a count below the band.
    if (indices->size() / 3 > targetTriangles * 2) {
        // Could not get near the target: draw the model itself while moving.
        indices->clear();
        parts->clear();
    }
}
