/*
 * Holds the notes in a vector ordered by number, then by id, and shows them as table rows. The
 * binary search in putNote rests on that order, so whatever changes m_notes has to keep it.
 * Changes are wrapped in the model's begin and end calls or followed by dataChanged, which is how
 * the filter and the view above it learn of them. Notes are found by id with a linear search.
 */
#include "kvReviewNoteModel.h"

#include <QPixmap>

#include <algorithm>

namespace {
bool before(const kvdReviewNote& a, const kvdReviewNote& b)
{
    // The id settles equal numbers, so two notes of the same number still have a fixed order.
    return a.number != b.number ? a.number < b.number : a.id < b.id;
}
} // namespace

kvReviewNoteModel::kvReviewNoteModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

void kvReviewNoteModel::setNotes(QVector<kvdReviewNote> notes)
{
    beginResetModel();
    m_notes = std::move(notes);
    std::stable_sort(m_notes.begin(), m_notes.end(), before);
    endResetModel();
}

void kvReviewNoteModel::putNote(const kvdReviewNote& note)
{
    const int row = rowOf(note.id);
    // The row can stay only while the number does, since the number sets the order. The whole row
    // is reported as changed, which also lets the filter judge a new status.
    if (row >= 0 && m_notes.at(row).number == note.number) {
        m_notes[row] = note;
        emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
        return;
    }
    // A new number means a new place: the old row goes first, or the id would be listed twice.
    if (row >= 0)
        removeNote(note.id);
    // With numbers 1, 2 and 4 held, a note numbered 3 gives insertRow 2, just before the 4.
    const auto at = std::upper_bound(m_notes.begin(), m_notes.end(), note, before);
    const int insertRow = int(at - m_notes.begin());
    beginInsertRows(QModelIndex(), insertRow, insertRow);
    m_notes.insert(insertRow, note);
    endInsertRows();
}

void kvReviewNoteModel::removeNote(const QString& id)
{
    const int row = rowOf(id);
    if (row < 0)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_notes.remove(row);
    endRemoveRows();
}

int kvReviewNoteModel::rowOf(const QString& id) const
{
    for (int row = 0; row < m_notes.size(); ++row)
        if (m_notes.at(row).id == id)
            return row;
    return -1;
}

const kvdReviewNote* kvReviewNoteModel::note(const QString& id) const
{
    const int row = rowOf(id);
    // Points into m_notes, so it holds only until the next setNotes, putNote or removeNote.
    return row < 0 ? nullptr : &m_notes.at(row);
}

QString kvReviewNoteModel::statusText(kvdReviewNote::Status status)
{
    return status == kvdReviewNote::Status::Closed ? tr("Closed") : tr("Open");
}

int kvReviewNoteModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_notes.size();
}

int kvReviewNoteModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant kvReviewNoteModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_notes.size())
        return QVariant();
    const kvdReviewNote& note = m_notes.at(index.row());
    if (role == IdRole)
        return note.id;
    if (role == StatusRole)
        return int(note.status);
    if (role == Qt::DecorationRole && index.column() == NumberColumn && note.authorColor.isValid()) {
        QPixmap swatch(10, 10);
        swatch.fill(note.authorColor);
        return swatch;
    }
    if (role == Qt::ToolTipRole && index.column() == TitleColumn)
        return note.text.left(500);
    if (role == Qt::TextAlignmentRole && (index.column() == NumberColumn || index.column() == CommentsColumn))
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (index.column()) {
    case NumberColumn:
        return note.number;
    case TitleColumn:
        return note.title;
    case AuthorColumn:
        return note.author;
    case StatusColumn:
        return statusText(note.status);
    case CommentsColumn:
        return note.comments.size();
    default:
        return QVariant();
    }
}

QVariant kvReviewNoteModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case NumberColumn:
        return tr("#");
    case TitleColumn:
        return tr("Title");
    case AuthorColumn:
        return tr("Author");
    case StatusColumn:
        return tr("Status");
    case CommentsColumn:
        return tr("Comments");
    default:
        return QVariant();
    }
}
