#pragma once

#include "kvBcfOptions.h"

#include <kvdReviewNote.h>

#include <QCoreApplication>
#include <QString>
#include <QVector>

class kvBcfZipReader;

// Reads a BCF file (2.0, 2.1, 3.0; ".bcf" or ".bcfzip") into notes: each
// topic a note, each comment a comment, the topic's main viewpoint and
// snapshot the note's, its Lines the note's measurements; what a note does
// not show goes into its `kept`. All or nothing: a file that breaks a rule
// or a limit gives an error and no notes.
class kvBcfReader
{
    Q_DECLARE_TR_FUNCTIONS(kvBcfReader)

public:
    struct Result
    {
        QVector<kvdReviewNote> notes;
        QString error; // empty on success
        bool ok() const { return error.isEmpty(); }
    };

    static Result readFile(const QString& path, const kvBcfOptions& options = kvBcfOptions());
    static Result readData(const QByteArray& archive, const kvBcfOptions& options = kvBcfOptions());

    // The Guid that the main viewpoint of a topic gets when the file does not
    // name one; the writer uses the same, so that it need not be kept.
    static QString derivedGuid(const QString& topicGuid, const QString& what);
    // The file in each topic folder that carries what BCF has no field for.
    static QString noteFileName();

private:
    static bool readEntries(const kvBcfZipReader& zip, const kvBcfOptions& options, Result* result);
};
