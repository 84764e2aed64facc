#pragma once

#include "kvHostExport.h"
#include "kvReviewSessionService.h"

#include <QColor>
#include <QString>
#include <QVector>

// The review's notes and measurements kept on this host alone: what a host
// without a session uses, and what the networked review service falls back
// to outside a session. Changes apply at once and are signalled; numbers
// count up in order of arrival.
class KVHOST_EXPORT kvLocalReviewService : public kvReviewSessionService
{
    Q_OBJECT
public:
    explicit kvLocalReviewService(QObject* parent = nullptr);
    ~kvLocalReviewService() override;

    // Who adds, comments and measures here; by default the system's user name.
    void setLocalAuthor(const QString& name, const QColor& color);
    QString localAuthor() const { return m_author; }
    QColor localColor() const { return m_color; }

    bool isShared() override;
    QVector<kvdReviewNote> notes() override;
    QVector<kvdReviewMeasurement> measurements() override;
    void addNote(const kvdReviewNote& note) override;
    void importNotes(const QVector<kvdReviewNote>& notes) override;
    void updateNote(const kvdReviewNote& note) override;
    void removeNote(const QString& noteId) override;
    void addComment(const QString& noteId, const QString& text) override;
    void setStatus(const QString& noteId, kvdReviewNote::Status status) override;
    void addMeasurement(const kvdReviewMeasurement& measurement) override;
    void removeMeasurement(const QString& measurementId) override;

    static QString newId();

protected:
    // What the local operations work on; the networked service replaces it
    // by a session's.
    void replaceAll(const QVector<kvdReviewNote>& notes, const QVector<kvdReviewMeasurement>& measurements);
    // The note of that id, or null.
    kvdReviewNote* findNote(const QString& noteId);
    // Inserts or replaces a note, kept in the order of its number.
    void storeNote(const kvdReviewNote& note);
    bool dropNote(const QString& noteId);
    void storeMeasurement(const kvdReviewMeasurement& measurement);
    bool dropMeasurement(const QString& measurementId);
    int nextNumber() const;

private:
    QVector<kvdReviewNote> m_notes;
    QVector<kvdReviewMeasurement> m_measurements;
    QString m_author;
    QColor m_color;
};
