/*
 * Puts prepared notes and measurements into the review service, once. The static parsers turn text
 * into the values the constructor takes; check() adds them as soon as its conditions hold, and may
 * be called any number of times before and after that.
 */
#include "kvHostReviewScript.h"

#include <kvKernelServiceFactory.h>
#include <kvReviewSessionService.h>
#include <kvViewService.h>

#include <QBuffer>
#include <QImage>
#include <QUuid>

#include <cmath>

namespace {
// A note's snapshot, as the Review panel takes it.
const QSize kSnapshotSize(800, 600);

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Gives nullptr when no such service is registered, which check() tests for.
template <class T>
T* registered()
{
    kvKernelServiceFactory& registry = kvKernelServiceFactory::the();
    return registry.registeredService<T>() ? registry.getService<T>() : nullptr;
}
} // namespace

bool kvHostReviewScript::parsePoint(const QString& text, QVector3D* point)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 3)
        return false;
    float values[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        values[i] = parts.at(i).trimmed().toFloat(&ok);
        // toFloat() accepts "nan" and "inf", which are no usable coordinates. The result is
        // written only after all three numbers pass, so a failed parse leaves the caller's point
        // untouched.
        if (!ok || !std::isfinite(values[i]))
            return false;
    }
    if (point)
        *point = QVector3D(values[0], values[1], values[2]);
    return true;
}

bool kvHostReviewScript::parseNote(const QString& text, Note* note)
{
    // Splits at the first colon only, so a title may hold more: "1,2,3:Gap: 5 mm" gives the title
    // "Gap: 5 mm".
    const int colon = text.indexOf(QLatin1Char(':'));
    QVector3D point;
    if (colon < 0 || !parsePoint(text.left(colon), &point))
        return false;
    const QString title = text.mid(colon + 1).trimmed();
    if (title.isEmpty())
        return false;
    if (note)
        *note = {point, title};
    return true;
}

bool kvHostReviewScript::parseMeasurement(const QString& text, Measurement* measurement)
{
    const QStringList ends = text.split(QLatin1Char(':'));
    QVector3D from, to;
    // Exactly two points, as in "0,0,0:1,0,0"; a third part is refused.
    if (ends.size() != 2 || !parsePoint(ends.at(0), &from) || !parsePoint(ends.at(1), &to))
        return false;
    if (measurement)
        *measurement = {from, to};
    return true;
}

kvHostReviewScript::kvHostReviewScript(QVector<Note> notes, QVector<Measurement> measurements, QObject* parent)
    : QObject(parent)
    , m_notes(std::move(notes))
    , m_measurements(std::move(measurements))
{
}

void kvHostReviewScript::check()
{
    if (m_done)
        return;
    kvReviewSessionService* review = registered<kvReviewSessionService>();
    if (!review)
        return;
    // Connects once per service object, however often check() runs while it waits.
    if (m_watched != review) {
        // Joining a session resets the notes: that is when they become shared.
        m_watched = review;
        connect(review, &kvReviewSessionService::notesReset, this, &kvHostReviewScript::check);
    }
    // An unset m_ready means there is nothing more to wait for.
    if ((m_needsSession && !review->isShared()) || (m_ready && !m_ready()))
        return;
    // Set before anything is added, so that a signal leading back into check() cannot add the list
    // twice.
    m_done = true;
    kvViewService* view = registered<kvViewService>();
    for (const Note& wanted : qAsConst(m_notes)) {
        kvdReviewNote note;
        note.id = newId();
        note.title = wanted.title;
        note.hasPoint = true;
        note.point = wanted.point;
        // Without a view service the note still goes in, with its point but no viewpoint or
        // snapshot.
        if (view) {
            note.viewpoint = view->viewpoint();
            const QImage snapshot = view->snapshot(kSnapshotSize);
            if (!snapshot.isNull()) {
                // The buffer writes straight into the note's byte array, which stays empty when
                // the snapshot is null.
                QBuffer buffer(&note.snapshotPng);
                buffer.open(QIODevice::WriteOnly);
                snapshot.save(&buffer, "PNG");
            }
        }
        review->addNote(note);
    }
    for (const Measurement& wanted : qAsConst(m_measurements)) {
        kvdReviewMeasurement measurement;
        measurement.id = newId();
        measurement.from = wanted.from;
        measurement.to = wanted.to;
        review->addMeasurement(measurement);
    }
}
