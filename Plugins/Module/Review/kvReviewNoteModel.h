#pragma once

#include <kvdReviewNote.h>

#include <QAbstractTableModel>
#include <QVector>

// The session's notes as a table: number, title, author, status, comments.
// Kept in the order of their numbers.
class kvReviewNoteModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { NumberColumn, TitleColumn, AuthorColumn, StatusColumn, CommentsColumn, ColumnCount };
    enum Role { IdRole = Qt::UserRole + 1, StatusRole };

    explicit kvReviewNoteModel(QObject* parent = nullptr);

    void setNotes(QVector<kvdReviewNote> notes);
    // Added or changed.
    void putNote(const kvdReviewNote& note);
    void removeNote(const QString& id);
    const QVector<kvdReviewNote>& notes() const { return m_notes; }
    // -1 when there is none of that id.
    int rowOf(const QString& id) const;
    const kvdReviewNote* note(const QString& id) const;

    static QString statusText(kvdReviewNote::Status status);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QVector<kvdReviewNote> m_notes;
};
