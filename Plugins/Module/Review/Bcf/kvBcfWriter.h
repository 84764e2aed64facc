#pragma once

#include "kvBcfOptions.h"

#include <kvdReviewNote.h>

#include <QCoreApplication>
#include <QString>
#include <QVector>

class QIODevice;
class QXmlStreamWriter;

// Writes notes as a BCF 2.1 file: bcf.version, one folder per note with
// markup.bcf, viewpoint.bcfv (a PerspectiveCamera in metres, the
// measurements as Lines) and snapshot.png; what BCF has no field for in a
// file of our own in the folder (other readers pass over it); what the
// notes kept of an imported file, in 2.1's form.
class kvBcfWriter
{
    Q_DECLARE_TR_FUNCTIONS(kvBcfWriter)

public:
    // Through QSaveFile: the file at `path` is replaced whole or not at all.
    static bool writeFile(const QString& path, const QVector<kvdReviewNote>& notes,
                          const kvBcfOptions& options = kvBcfOptions(), QString* error = nullptr);
    static bool writeData(QIODevice* device, const QVector<kvdReviewNote>& notes,
                          const kvBcfOptions& options = kvBcfOptions(), QString* error = nullptr);
    static QByteArray toData(const QVector<kvdReviewNote>& notes, const kvBcfOptions& options = kvBcfOptions(),
                             QString* error = nullptr);

    // A number as BCF files carry them: the shortest text that reads back
    // as the same double.
    static QString number(double value);
};
