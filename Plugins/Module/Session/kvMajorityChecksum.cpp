#include "kvMajorityChecksum.h"

#include <QHash>

namespace {

// One pass: every checksum keeps its count and the position where it was
// first seen. Only the checksum just counted can overtake the leader, so
// comparing it with the leader after each step keeps the leader exact: the
// highest count, and among equal counts the earliest first position.
template <class Range, class Checksum>
quint32 majority(const Range& range, Checksum checksumOf)
{
    struct Tally
    {
        int count = 0;
        int first = 0;
    };
    QHash<quint32, Tally> tallies;
    tallies.reserve(range.size());

    quint32 leader = 0;
    Tally leaderTally;
    int position = 0;
    for (const auto& entry : range) {
        const quint32 checksum = checksumOf(entry);
        auto it = tallies.find(checksum);
        if (it == tallies.end())
            it = tallies.insert(checksum, Tally{0, position});
        ++it->count;
        if (it->count > leaderTally.count || (it->count == leaderTally.count && it->first < leaderTally.first)) {
            leader = checksum;
            leaderTally = *it;
        }
        ++position;
    }
    return leader;
}

} // namespace

quint32 kvMajorityChecksum(const QVector<quint32>& checksums)
{
    return majority(checksums, [](quint32 checksum) { return checksum; });
}

quint32 kvMajorityProjectCRC(const QList<kvdSessionUser>& users)
{
    return majority(users, [](const kvdSessionUser& user) { return user.getProjectCRC(); });
}
