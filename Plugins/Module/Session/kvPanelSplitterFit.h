#pragma once

#include <QObject>
#include <QPointer>

class QSplitter;
class QTreeView;

// Keeps the participant list and the forms beside it readable: side by side
// while the panel is wide enough for the list's fitted columns and for the
// forms' longest texts, else the list above the forms at the panel's whole
// width. Watches the splitter's size; refit() after the list's columns
// changed.
class kvPanelSplitterFit : public QObject
{
public:
    // The splitter holds the list first and the forms second.
    kvPanelSplitterFit(QSplitter* splitter, QTreeView* list);

    void refit();

    // Side by side when `width` holds both needs and the handle between them.
    static Qt::Orientation orientationFor(int width, int listNeeds, int formsNeed, int handle);
    // The width in which every column of `list` shows what it was fitted
    // to, a stretched column at its least.
    static int listWidthNeeded(const QTreeView* list);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QSplitter> m_splitter;
    QPointer<QTreeView> m_list;
    bool m_fitting = false;
};
