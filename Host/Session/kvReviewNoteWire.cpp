/*
 * Turns review notes and measurements into the records the session protocol carries, and back.
 * Values with no wire form of their own go through paired helpers, one for each direction, which
 * fold "none" into 0 and unfold it again. The note conversions walk their comments and hand each
 * measurement to the measurement conversions. Nothing is kept between calls.
 */
#include "kvReviewNoteWire.h"

#include <QDateTime>

namespace {

// An invalid time becomes 0, the value timeOf() reads as "none".
qint64 msOf(const QDateTime& time)
{
    return time.isValid() ? time.toMSecsSinceEpoch() : 0;
}

// The result is in UTC, whatever time zone msOf() was given: the instant is the same, its
// displayed form may not be.
QDateTime timeOf(qint64 ms)
{
    return ms != 0 ? QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC) : QDateTime();
}

// Widening float to double is exact, so vector() gives back the same floats.
std::array<double, 3> numbers(const QVector3D& v)
{
    return {{double(v.x()), double(v.y()), double(v.z())}};
}

QVector3D vector(const std::array<double, 3>& a)
{
    return QVector3D(float(a[0]), float(a[1]), float(a[2]));
}

// 0 stands for an invalid colour. Opaque red travels as 0xFFFF0000.
quint32 rgba(const QColor& color)
{
    return color.isValid() ? quint32(color.rgba()) : 0;
}

// fromRgba() keeps the alpha byte, which the QColor constructor for a QRgb ignores.
QColor colorOf(quint32 rgba)
{
    return rgba != 0 ? QColor::fromRgba(rgba) : QColor();
}

} // namespace

kvSessionMeasure kvReviewNoteWire::toWire(const kvdReviewMeasurement& m)
{
    kvSessionMeasure w;
    w.id = m.id;
    w.from = numbers(m.from);
    w.to = numbers(m.to);
    w.author = m.author;
    w.color = rgba(m.color);
    return w;
}

kvdReviewMeasurement kvReviewNoteWire::fromWire(const kvSessionMeasure& w)
{
    kvdReviewMeasurement m;
    m.id = w.id;
    m.from = vector(w.from);
    m.to = vector(w.to);
    m.author = w.author;
    m.color = colorOf(w.color);
    return m;
}

kvSessionNote kvReviewNoteWire::toWire(const kvdReviewNote& n)
{
    kvSessionNote w;
    w.id = n.id;
    // The wire number is unsigned: without the clamp, -1 would travel as 4294967295.
    w.number = quint32(qMax(0, n.number));
    w.title = n.title;
    w.text = n.text;
    w.author = n.author;
    w.color = rgba(n.authorColor);
    w.created = msOf(n.created);
    w.closed = n.status == kvdReviewNote::Status::Closed;
    w.statusAuthor = n.statusAuthor;
    w.statusChanged = msOf(n.statusChanged);
    w.modifiedAuthor = n.modifiedAuthor;
    w.modifiedDate = msOf(n.modifiedDate);
    w.hasPoint = n.hasPoint;
    w.point = numbers(n.point);
    w.hasViewpoint = n.viewpoint.valid;
    w.position = numbers(n.viewpoint.position);
    w.direction = numbers(n.viewpoint.direction);
    w.up = numbers(n.viewpoint.up);
    w.fieldOfView = double(n.viewpoint.fieldOfView);
    // Derived from the bytes, so flag and picture agree in what is sent.
    w.hasSnapshot = !n.snapshotPng.isEmpty();
    w.snapshot = n.snapshotPng;
    for (const kvdReviewComment& c : n.comments)
        w.comments.append({c.id, c.author, msOf(c.date), c.text, c.modifiedAuthor, msOf(c.modifiedDate)});
    for (const kvdReviewMeasurement& m : n.measurements)
        w.measures.append(toWire(m));
    w.kept = n.kept;
    return w;
}

kvdReviewNote kvReviewNoteWire::fromWire(const kvSessionNote& w)
{
    kvdReviewNote n;
    n.id = w.id;
    // Clamped before the cast: 3000000000 becomes 2147483647, not a negative number.
    n.number = int(qMin<quint32>(w.number, quint32(std::numeric_limits<int>::max())));
    n.title = w.title;
    n.text = w.text;
    n.author = w.author;
    n.authorColor = colorOf(w.color);
    n.created = timeOf(w.created);
    n.status = w.closed ? kvdReviewNote::Status::Closed : kvdReviewNote::Status::Open;
    n.statusAuthor = w.statusAuthor;
    n.statusChanged = timeOf(w.statusChanged);
    n.modifiedAuthor = w.modifiedAuthor;
    n.modifiedDate = timeOf(w.modifiedDate);
    n.hasPoint = w.hasPoint;
    // Coordinates that come without the flag are dropped.
    n.point = w.hasPoint ? vector(w.point) : QVector3D();
    n.viewpoint.valid = w.hasViewpoint;
    // Without a viewpoint its fields keep the defaults of a new note.
    if (w.hasViewpoint) {
        n.viewpoint.position = vector(w.position);
        n.viewpoint.direction = vector(w.direction);
        n.viewpoint.up = vector(w.up);
        n.viewpoint.fieldOfView = float(w.fieldOfView);
    }
    n.snapshotPng = w.snapshot;
    for (const kvSessionNoteComment& c : w.comments) {
        kvdReviewComment comment;
        comment.id = c.id;
        comment.author = c.author;
        comment.date = timeOf(c.date);
        comment.text = c.text;
        comment.modifiedAuthor = c.modifiedAuthor;
        comment.modifiedDate = timeOf(c.modifiedDate);
        n.comments.append(comment);
    }
    for (const kvSessionMeasure& m : w.measures)
        n.measurements.append(fromWire(m));
    n.kept = w.kept;
    return n;
}
