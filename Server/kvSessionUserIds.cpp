/*
 * Hands out the user ids of a session from a counter and a sorted list of skipped ranges. An id
 * counts as given when it lies below m_next and in no range. next() moves the counter and turns to
 * the ranges once it is used up, while claim() may jump ahead, leaving a range behind, or take an
 * id out of one.
 */
#include "kvSessionUserIds.h"

#include <algorithm>
#include <limits>

namespace {
constexpr quint64 kLastId = std::numeric_limits<quint32>::max();
} // namespace

quint32 kvSessionUserIds::next()
{
    // m_next is 64 bits wide, so after the last 32-bit id it rests one past it instead of wrapping
    // to 0.
    if (m_next <= kLastId)
        return quint32(m_next++);
    // Counted to the end (a member asked for a very high id): what was
    // skipped on the way is still new.
    if (m_gaps.empty())
        return 0;
    auto& gap = m_gaps.front();
    const quint32 id = gap.first;
    if (gap.first == gap.second)
        m_gaps.erase(m_gaps.begin());
    else
        ++gap.first;
    return id;
}

int kvSessionUserIds::gapOf(quint32 id) const
{
    // The first gap that does not end before `id`.
    const auto it =
        std::lower_bound(m_gaps.begin(), m_gaps.end(), id,
                         [](const std::pair<quint32, quint32>& gap, quint32 value) { return gap.second < value; });
    return it != m_gaps.end() && it->first <= id ? int(it - m_gaps.begin()) : -1;
}

bool kvSessionUserIds::claim(quint32 id)
{
    if (id == 0)
        return false;
    if (id >= m_next) {
        const bool leavesGap = id > m_next;
        if (leavesGap && int(m_gaps.size()) >= MaxGaps)
            return false;
        // With m_next at 1, claiming 5 records the gap [1, 4] and moves m_next to 6.
        if (leavesGap)
            m_gaps.emplace_back(quint32(m_next), id - 1);
        m_next = quint64(id) + 1;
        return true;
    }
    const int index = gapOf(id);
    if (index < 0)
        return false;
    const auto gap = m_gaps.begin() + index;
    if (gap->first == gap->second) {
        m_gaps.erase(gap);
    } else if (id == gap->first) {
        ++gap->first;
    } else if (id == gap->second) {
        --gap->second;
    } else {
        // Taking 3 out of [1, 4] leaves [1, 2] and [4, 4], one range more. The limit is checked
        // before anything changes, so a refusal leaves the ranges intact.
        if (int(m_gaps.size()) >= MaxGaps)
            return false;
        const std::pair<quint32, quint32> below(gap->first, id - 1);
        gap->first = id + 1;
        // The upper part is written first because insert() invalidates the iterator; putting the
        // lower part before it keeps the list ascending.
        m_gaps.insert(gap, below);
    }
    return true;
}

bool kvSessionUserIds::wasGiven(quint32 id) const
{
    if (id == 0 || id >= m_next)
        return false;
    return gapOf(id) < 0;
}
