#pragma once

#include <kvdReviewNote.h>
#include <kvdViewOverlay.h>

#include <QCoreApplication>
#include <QString>
#include <QVector>

// What the review lays over the view: a pin for each note with a point, in
// its author's colour and numbered, and a labelled line for each measurement.
class kvReviewOverlay
{
    Q_DECLARE_TR_FUNCTIONS(kvReviewOverlay)
public:
    // The owner keys of the review's sets in the view.
    static QString notesOwner();
    static QString measurementsOwner();
    // The measurements kept on the selected note.
    static QString selectedOwner();

    static QVector<kvdViewPin> pins(const QVector<kvdReviewNote>& notes);
    static QVector<kvdViewSegment> segments(const QVector<kvdReviewMeasurement>& measurements);
    // A length in millimetres as the review shows it: "1234.5 mm".
    static QString lengthText(float millimetres);
};
