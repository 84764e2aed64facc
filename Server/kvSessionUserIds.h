#pragma once

#include <QtGlobal>

#include <utility>
#include <vector>

// The user ids of one session. Each is given once while the session lives:
// new ones count up from 1, and an id asked for by a member who had it
// (`ruid`, after the server lost its seats) is given only when this session
// never gave it. What is remembered stays small: the ids below the next new
// one that were never given, as ranges, at most MaxGaps of them.
class kvSessionUserIds
{
public:
    static constexpr int MaxGaps = 256;

    // A new id; 0 when every id has been given.
    quint32 next();
    // Gives `id` when this session never gave it (and remembering the gap it
    // leaves stays within bounds); false otherwise.
    bool claim(quint32 id);
    bool wasGiven(quint32 id) const;

private:
    // The index of the gap that holds `id`, or -1.
    int gapOf(quint32 id) const;

    quint64 m_next = 1;
    // Ids below m_next never given, as [first, last], ascending.
    std::vector<std::pair<quint32, quint32>> m_gaps;
};
