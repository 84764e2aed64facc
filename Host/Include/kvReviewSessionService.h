#pragma once

#include "kvBaseService.h"
#include "kvdReviewNote.h"

#include <QString>
#include <QVector>

// The review's notes and live measurements. Outside a session they are kept
// on this host alone; in a session they are the session's, shared with every
// participant and kept by the server, and each change arrives back through
// the signals (for the local participant too) once the server took it.
// Leaving a session keeps its notes here, so that they can still be exported.
class KVHOST_EXPORT kvReviewSessionService : public kvBaseService
{
    Q_OBJECT
public:
    using kvBaseService::kvBaseService;
    ~kvReviewSessionService() override;

    // True while the notes are a session's.
    virtual bool isShared() = 0;
    virtual QVector<kvdReviewNote> notes() = 0;
    virtual QVector<kvdReviewMeasurement> measurements() = 0;

    // A new note: the caller sets id, title, text, point, viewpoint, snapshot
    // and measurements; author, colour, time and number are the service's.
    virtual void addNote(const kvdReviewNote& note) = 0;
    // Notes read from a file, kept as they are (author, times, comments).
    virtual void importNotes(const QVector<kvdReviewNote>& notes) = 0;
    // The author's edit of title, text, point, viewpoint, snapshot and measurements.
    virtual void updateNote(const kvdReviewNote& note) = 0;
    // The author only.
    virtual void removeNote(const QString& noteId) = 0;
    // Anyone: author and time are the service's.
    virtual void addComment(const QString& noteId, const QString& text) = 0;
    virtual void setStatus(const QString& noteId, kvdReviewNote::Status status) = 0;

    // A live measurement, shown to all until removed; author and colour are the service's.
    virtual void addMeasurement(const kvdReviewMeasurement& measurement) = 0;
    virtual void removeMeasurement(const QString& measurementId) = 0;

signals:
    // Everything may have changed: joined, left, reconnected, imported.
    void notesReset();
    void noteChanged(kvdReviewNote note); // added or changed
    void noteRemoved(QString noteId);
    void measurementChanged(kvdReviewMeasurement measurement);
    void measurementRemoved(QString measurementId);
    // The session refused a change (a limit, a right); a translated text.
    void changeRefused(QString message);
};
