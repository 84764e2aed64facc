#pragma once

#include <QSortFilterProxyModel>

// Shows the open notes, the closed ones or all of them.
class kvReviewNoteFilter : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    enum class Show { All, Open, Closed };

    explicit kvReviewNoteFilter(QObject* parent = nullptr);

    void setShow(Show show);
    Show show() const { return m_show; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    Show m_show = Show::All;
};
