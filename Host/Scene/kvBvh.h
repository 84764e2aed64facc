#pragma once

#include "kvBounds.h"
#include "kvCamera.h"

#include <QVector3D>

#include <cstdint>
#include <vector>

struct kvTriangle
{
    QVector3D a;
    QVector3D b;
    QVector3D c;
};

// The nearest point where a ray meets the triangles.
struct kvRayHit
{
    bool hit = false;
    float distance = 0.0f;
    QVector3D point;
    // Index of the triangle in the list the hierarchy was built from.
    std::uint32_t triangle = 0;
};

// A bounding volume hierarchy over a triangle list, so that a ray meets a
// few dozen boxes and triangles instead of all of them. A plain value: built
// once, then only read (safe to read from several threads).
class kvBvh
{
public:
    kvBvh() = default;
    explicit kvBvh(std::vector<kvTriangle> triangles);

    bool isEmpty() const { return m_triangles.empty(); }
    std::size_t triangleCount() const { return m_triangles.size(); }
    kvBounds bounds() const;

    kvRayHit intersect(const kvRay& ray, float maxDistance = 1e30f) const;

    // The scene point under a view position: the ray of the camera through
    // that point against the triangles.
    static kvRayHit pick(const kvBvh& bvh, const kvCamera& camera, const QSizeF& viewport, const QPointF& point);

private:
    struct Node
    {
        float min[3];
        float max[3];
        // A leaf's first triangle, or an inner node's second child (the first follows it).
        std::uint32_t index;
        // Triangles of a leaf; 0 for an inner node.
        std::uint32_t count;
    };

    std::uint32_t build(std::uint32_t first, std::uint32_t count, std::vector<QVector3D>& centroids);

    std::vector<kvTriangle> m_triangles;
    // For each stored triangle, its index in the caller's list.
    std::vector<std::uint32_t> m_original;
    std::vector<Node> m_nodes;
};
