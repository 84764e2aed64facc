#pragma once

#include <kvdSessionUser.h>

#include <QList>
#include <QVector>

// The project checksum that most participants carry: the scene the majority
// has loaded. A tie goes to the checksum met first in the given order; an
// empty list gives 0. Linear in the number of participants.
quint32 kvMajorityChecksum(const QVector<quint32>& checksums);
quint32 kvMajorityProjectCRC(const QList<kvdSessionUser>& users);
