#pragma once

#include <kvdReviewNote.h>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// Archives for the BCF suites: fixture folders zipped, archives built entry
// by entry, and exported files checked against the 2.1 rules.
namespace kvBcfTestArchive {

// A fixture folder of tests/data/bcf zipped, its entries in name order.
QByteArray zipFixture(const QString& name);
// An archive of exactly these entries (names taken as they are).
QByteArray zip(const QMap<QString, QByteArray>& entries);
QMap<QString, QByteArray> unzip(const QByteArray& archive);
// A small PNG of that size and colour.
QByteArray png(int width, int height, Qt::GlobalColor color = Qt::red);
// A note with every field set.
kvdReviewNote fullNote(int number);

// Empty when every XML file of the archive passes the 2.1 rules
// (tests/data/bcf-2.1-rules), else what xmllint said; "skip" without xmllint.
QString schemaProblems(const QByteArray& archive);

} // namespace kvBcfTestArchive
