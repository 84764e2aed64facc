/*
 * Switches a two-part splitter between side by side and stacked when it is resized or shown. The
 * event filter leads to refit(), which measures what both parts need, picks the orientation and
 * shares out the space. Sizes are written only when the orientation flips or the forms have become
 * too narrow, so other handle positions survive.
 */
#include "kvPanelSplitterFit.h"

#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QSplitter>
#include <QTreeView>

kvPanelSplitterFit::kvPanelSplitterFit(QSplitter* splitter, QTreeView* list)
    : QObject(splitter)
    , m_splitter(splitter)
    , m_list(list)
{
    splitter->installEventFilter(this);
}

Qt::Orientation kvPanelSplitterFit::orientationFor(int width, int listNeeds, int formsNeed, int handle)
{
    // With needs of 300 and 200 and a handle of 5, a width of 505 still gives side by side, 504
    // stacks.
    return width >= listNeeds + formsNeed + handle ? Qt::Horizontal : Qt::Vertical;
}

int kvPanelSplitterFit::listWidthNeeded(const QTreeView* list)
{
    const QHeaderView* header = list->header();
    int width = 0;
    for (int column = 0; column < header->count(); ++column) {
        if (header->isSectionHidden(column))
            continue;
        // A stretched column's current size is merely leftover space; counting it would make the
        // need follow the list's present width.
        width += header->sectionResizeMode(column) == QHeaderView::Stretch
            ? qMax(header->minimumSectionSize(), header->sectionSizeHint(column))
            : header->sectionSize(column);
    }
    const QScrollBar* bar = list->verticalScrollBar();
    if (bar && bar->isVisible())
        width += bar->sizeHint().width();
    return width + 2 * list->frameWidth();
}

bool kvPanelSplitterFit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_splitter && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        refit();
    // The base answers false, so the splitter still handles the event itself.
    return QObject::eventFilter(watched, event);
}

void kvPanelSplitterFit::refit()
{
    // A hidden splitter waits for its Show event; m_fitting keeps a resize caused by the changes
    // below from starting a nested pass.
    if (!m_splitter || !m_list || m_splitter->count() != 2 || m_fitting || !m_splitter->isVisible())
        return;
    m_fitting = true;
    QWidget* forms = m_splitter->widget(1);
    const int listNeeds = listWidthNeeded(m_list);
    const int formsNeed = forms->minimumSizeHint().width();
    const Qt::Orientation wanted = orientationFor(m_splitter->width(), listNeeds, formsNeed, m_splitter->handleWidth());
    if (wanted != m_splitter->orientation()) {
        m_splitter->setOrientation(wanted);
        if (wanted == Qt::Horizontal) {
            const int total = m_splitter->width() - m_splitter->handleWidth();
            m_splitter->setSizes({total - formsNeed, formsNeed});
        } else {
            // The forms as tall as they need, the list the rest.
            const int total = m_splitter->height() - m_splitter->handleWidth();
            // Capped so that the list's share cannot go negative: a total of 200 with forms
            // needing 260 gives 0 and 200.
            const int formsHeight = qMin(forms->minimumSizeHint().height(), total);
            m_splitter->setSizes({total - formsHeight, formsHeight});
        }
    } else if (wanted == Qt::Horizontal && m_splitter->sizes().value(1) < formsNeed) {
        // The forms' texts first; the list keeps at least what it needs.
        const int total = m_splitter->width() - m_splitter->handleWidth();
        m_splitter->setSizes({total - formsNeed, formsNeed});
    }
    m_fitting = false;
}
