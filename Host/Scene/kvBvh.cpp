/*
 * Builds a binary tree of boxes over a triangle list and finds the nearest triangle along a ray.
 * The constructor sorts a list of indices through build(), then moves the triangles themselves
 * into that order, so each leaf is one run of the array. intersect() walks the tree with its own
 * stack and lowers its distance limit at every closer hit, which rules out more boxes. The index
 * list stays behind to translate a stored position back to the caller's numbering.
 */
#include "kvBvh.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {
constexpr std::uint32_t kLeafSize = 4;

// Möller–Trumbore; the distance along the ray, or a negative number.
float hitTriangle(const kvRay& ray, const kvTriangle& t)
{
    const QVector3D e1 = t.b - t.a;
    const QVector3D e2 = t.c - t.a;
    const QVector3D p = QVector3D::crossProduct(ray.direction, e2);
    const float det = QVector3D::dotProduct(e1, p);
    // The determinant nears zero when the ray runs parallel to the triangle or the triangle has no
    // area. Taking its absolute value lets both faces be hit.
    if (std::abs(det) < 1e-12f)
        return -1.0f;
    const float inv = 1.0f / det;
    const QVector3D s = ray.origin - t.a;
    const float u = QVector3D::dotProduct(s, p) * inv;
    if (u < 0.0f || u > 1.0f)
        return -1.0f;
    const QVector3D q = QVector3D::crossProduct(s, e1);
    const float v = QVector3D::dotProduct(ray.direction, q) * inv;
    if (v < 0.0f || u + v > 1.0f)
        return -1.0f;
    // Negative when the triangle lies behind the origin, so the caller must test the sign.
    return QVector3D::dotProduct(e2, q) * inv;
}

// Slab test; the distance where the ray enters the box, or a negative number.
float hitBox(const float* min, const float* max, const float* origin, const float* inverse, float limit)
{
    // Starting at 0 makes a ray that begins inside the box enter at 0, and drops boxes behind it.
    // A slab from 2 to 4, seen from 0 along direction 1, gives enter 2 and leave 4; with a limit
    // of 1.5 it is a miss.
    float enter = 0.0f;
    float leave = limit;
    for (int i = 0; i < 3; ++i) {
        float t0 = (min[i] - origin[i]) * inverse[i];
        float t1 = (max[i] - origin[i]) * inverse[i];
        if (t0 > t1)
            std::swap(t0, t1);
        enter = std::max(enter, t0);
        leave = std::min(leave, t1);
        // A NaN bound (a ray lying in the slab's plane) leaves both as they
        // were: std::max and std::min keep their first argument.
        if (enter > leave)
            return -1.0f;
    }
    return enter;
}
} // namespace

kvBvh::kvBvh(std::vector<kvTriangle> triangles)
    : m_triangles(std::move(triangles))
{
    const auto count = std::uint32_t(m_triangles.size());
    if (count == 0)
        return;
    std::vector<QVector3D> centroids(count);
    for (std::uint32_t i = 0; i < count; ++i)
        centroids[i] = (m_triangles[i].a + m_triangles[i].b + m_triangles[i].c) / 3.0f;
    m_original.resize(count);
    std::iota(m_original.begin(), m_original.end(), 0u);
    m_nodes.reserve(2 * (count / kLeafSize + 1));
    build(0, count, centroids);

    // Frees the memory before the reordering needs its own; clear() would keep the capacity.
    centroids = std::vector<QVector3D>();
    // Store the triangles in leaf order, so that a leaf reads one run of
    // memory: in place, cycle by cycle, since a copy would double the
    // largest array of a big model for a moment.
    std::vector<bool> placed(count, false);
    // Slot i must receive triangle m_original[i]. With m_original {2, 0, 1}, start 0 saves
    // triangle 0, copies 2 into slot 0 and 1 into slot 2, then puts the saved one into slot 1. The
    // later starts find their slots placed and are skipped. m_original itself must not change
    // here, since it steers the walk and later names the hits.
    for (std::uint32_t start = 0; start < count; ++start) {
        if (placed[start])
            continue;
        const kvTriangle first = m_triangles[start];
        std::uint32_t at = start;
        while (m_original[at] != start) {
            m_triangles[at] = m_triangles[m_original[at]];
            placed[at] = true;
            at = m_original[at];
        }
        m_triangles[at] = first;
        placed[at] = true;
    }
}

std::uint32_t kvBvh::build(std::uint32_t first, std::uint32_t count, std::vector<QVector3D>& centroids)
{
    // Nodes are addressed by index, not by a kept reference, because the recursive calls append to
    // m_nodes and may reallocate it.
    const auto index = std::uint32_t(m_nodes.size());
    m_nodes.push_back(Node{});
    kvBounds box;
    kvBounds centres;
    for (std::uint32_t i = first; i < first + count; ++i) {
        const kvTriangle& t = m_triangles[m_original[i]];
        box.add(t.a);
        box.add(t.b);
        box.add(t.c);
        centres.add(centroids[m_original[i]]);
    }
    for (int i = 0; i < 3; ++i) {
        m_nodes[index].min[i] = box.min()[i];
        m_nodes[index].max[i] = box.max()[i];
    }
    const QVector3D spread = centres.size();
    const int axis = spread.x() >= spread.y() && spread.x() >= spread.z() ? 0 : (spread.y() >= spread.z() ? 1 : 2);
    // Centres that all coincide cannot be divided by position, so such a leaf may hold more than
    // kLeafSize triangles.
    if (count <= kLeafSize || spread[axis] <= 0.0f) {
        m_nodes[index].index = first;
        m_nodes[index].count = count;
        return index;
    }
    // Median split on the widest spread of the centres: balanced, and quick to build.
    const std::uint32_t half = count / 2;
    auto begin = m_original.begin() + first;
    std::nth_element(begin, begin + half, begin + count, [&centroids, axis](std::uint32_t l, std::uint32_t r) {
        return centroids[l][axis] < centroids[r][axis];
    });
    // The first child is appended right after this node, at index + 1, which is why only the
    // second child's index is stored. Building them in the other order would break the traversal.
    build(first, half, centroids);
    const std::uint32_t second = build(first + half, count - half, centroids);
    m_nodes[index].index = second;
    m_nodes[index].count = 0;
    return index;
}

kvBounds kvBvh::bounds() const
{
    if (m_nodes.empty())
        return kvBounds();
    const Node& root = m_nodes.front();
    return kvBounds(QVector3D(root.min[0], root.min[1], root.min[2]), QVector3D(root.max[0], root.max[1], root.max[2]));
}

kvRayHit kvBvh::intersect(const kvRay& ray, float maxDistance) const
{
    kvRayHit best;
    if (m_nodes.empty())
        return best;
    const float origin[3] = {ray.origin.x(), ray.origin.y(), ray.origin.z()};
    float inverse[3];
    for (int i = 0; i < 3; ++i) {
        const float d = ray.direction[i];
        inverse[i] = d != 0.0f ? 1.0f / d : std::copysign(1e30f, d);
    }
    float limit = maxDistance;
    std::uint32_t stack[64];
    int depth = 0;
    stack[depth++] = 0;
    while (depth > 0) {
        const std::uint32_t nodeIndex = stack[--depth];
        const Node& node = m_nodes[nodeIndex];
        // The box is tested again after popping, because a hit found since it was pushed may have
        // lowered the limit.
        if (hitBox(node.min, node.max, origin, inverse, limit) < 0.0f)
            continue;
        if (node.count > 0) {
            for (std::uint32_t i = node.index; i < node.index + node.count; ++i) {
                const float t = hitTriangle(ray, m_triangles[i]);
                // The strict comparison keeps the first triangle found among equal distances, and
                // excludes a hit exactly at maxDistance.
                if (t >= 0.0f && t < limit) {
                    limit = t;
                    best.hit = true;
                    best.distance = t;
                    best.triangle = m_original[i];
                }
            }
            continue;
        }
        // Each split halves the count, so 32-bit counts give about 30 levels, and each level
        // leaves at most one sibling waiting. The 64 slots therefore suffice; the check guards the
        // end of the array.
        if (depth + 2 > 64)
            continue;
        // The nearer child last, so that it is searched first and shrinks the limit.
        const std::uint32_t firstChild = nodeIndex + 1;
        const std::uint32_t secondChild = node.index;
        const float nearFirst = hitBox(m_nodes[firstChild].min, m_nodes[firstChild].max, origin, inverse, limit);
        const float nearSecond = hitBox(m_nodes[secondChild].min, m_nodes[secondChild].max, origin, inverse, limit);
        if (nearFirst >= 0.0f && nearSecond >= 0.0f) {
            const bool firstIsNearer = nearFirst <= nearSecond;
            stack[depth++] = firstIsNearer ? secondChild : firstChild;
            stack[depth++] = firstIsNearer ? firstChild : secondChild;
        } else if (nearFirst >= 0.0f) {
            stack[depth++] = firstChild;
        } else if (nearSecond >= 0.0f) {
            stack[depth++] = secondChild;
        }
    }
    if (best.hit)
        best.point = ray.origin + ray.direction * best.distance;
    return best;
}

kvRayHit kvBvh::pick(const kvBvh& bvh, const kvCamera& camera, const QSizeF& viewport, const QPointF& point)
{
    return bvh.intersect(camera.rayThrough(viewport, point));
}
