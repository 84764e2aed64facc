/*
 * Turns notes and measurements into the pins and lines that the view draws, and names the keys
 * under which the panel files them. The same keys clear a set again and tell whose pin was
 * clicked. It keeps no state.
 */
#include "kvReviewOverlay.h"

#include <QLocale>

QString kvReviewOverlay::notesOwner()
{
    return QStringLiteral("review.notes");
}

QString kvReviewOverlay::measurementsOwner()
{
    return QStringLiteral("review.measurements");
}

QString kvReviewOverlay::selectedOwner()
{
    return QStringLiteral("review.selected");
}

QVector<kvdViewPin> kvReviewOverlay::pins(const QVector<kvdReviewNote>& notes)
{
    QVector<kvdViewPin> pins;
    for (const kvdReviewNote& note : notes) {
        if (!note.hasPoint)
            continue;
        kvdViewPin pin;
        // The id comes back with a click on the pin, and the panel selects the note by it.
        pin.id = note.id;
        pin.point = note.point;
        pin.number = note.number;
        pin.color = note.authorColor.isValid() ? note.authorColor : QColor(Qt::gray);
        // A closed note stays findable but steps back.
        if (note.status == kvdReviewNote::Status::Closed)
            pin.color.setAlphaF(0.55);
        pin.label = note.title;
        pins << pin;
    }
    return pins;
}

QVector<kvdViewSegment> kvReviewOverlay::segments(const QVector<kvdReviewMeasurement>& measurements)
{
    QVector<kvdViewSegment> segments;
    for (const kvdReviewMeasurement& measurement : measurements) {
        kvdViewSegment segment;
        segment.id = measurement.id;
        segment.from = measurement.from;
        segment.to = measurement.to;
        segment.color = measurement.color.isValid() ? measurement.color : QColor(Qt::yellow);
        segment.label = lengthText(measurement.length());
        segments << segment;
    }
    return segments;
}

QString kvReviewOverlay::lengthText(float millimetres)
{
    QLocale locale;
    // "1234.5 mm", not "1,234.5 mm": a length reads as one figure.
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    // Rounded to one decimal, with the locale's own decimal sign: 1234.56 reads "1234.6 mm" where
    // that is a point.
    return tr("%1 mm").arg(locale.toString(double(millimetres), 'f', 1));
}
