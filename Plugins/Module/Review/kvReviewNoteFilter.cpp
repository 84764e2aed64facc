/*
 * Passes the rows of the note model whose status fits the chosen Show value, filtering anew when
 * that value changes.
 */
#include "kvReviewNoteFilter.h"

#include "kvReviewNoteModel.h"

#include <kvdReviewNote.h>

kvReviewNoteFilter::kvReviewNoteFilter(QObject* parent)
    : QSortFilterProxyModel(parent)
{
}

void kvReviewNoteFilter::setShow(Show show)
{
    if (show == m_show)
        return;
    m_show = show;
    invalidateFilter();
}

bool kvReviewNoteFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (m_show == Show::All)
        return true;
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    const auto status = kvdReviewNote::Status(index.data(kvReviewNoteModel::StatusRole).toInt());
    // Show::Closed with a closed note compares false with false, and the row is kept.
    return (m_show == Show::Open) == (status == kvdReviewNote::Status::Open);
}
