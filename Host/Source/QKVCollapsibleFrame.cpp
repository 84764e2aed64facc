/*
 * Shows a caption button above a single page and folds the page away when the button is unchecked.
 * The button's checked state is the only record of folding: clicks and setCollapsed() both change
 * it, and its toggled signal then updates the arrow and the page and tells listeners. A separate
 * helper aligns the label columns of grids under any widget.
 */
#include "QKVCollapsibleFrame.h"

#include <QGridLayout>
#include <QToolButton>
#include <QVBoxLayout>

QKVCollapsibleFrame::QKVCollapsibleFrame(QWidget* parent)
    : QFrame(parent)
{
    setFrameShape(QFrame::StyledPanel);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(2, 2, 2, 2);
    m_layout->setSpacing(2);

    // The caption is a checkable button: checked means unfolded.
    m_header = new QToolButton(this);
    m_header->setObjectName(QStringLiteral("caption"));
    m_header->setCheckable(true);
    m_header->setChecked(true);
    m_header->setAutoRaise(true);
    m_header->setArrowType(Qt::DownArrow);
    m_header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont font = m_header->font();
    font.setBold(true);
    m_header->setFont(font);
    m_layout->addWidget(m_header);

    // Connected after the initial setChecked(), so construction announces nothing. Setting the
    // state it already has emits nothing either, as toggled fires only on a change.
    connect(m_header, &QToolButton::toggled, this, [this](bool expanded) {
        m_header->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
        if (m_page)
            m_page->setVisible(expanded);
        emit collapsedChanged(!expanded);
    });
}

QKVCollapsibleFrame::~QKVCollapsibleFrame() = default;

void QKVCollapsibleFrame::addPage(QWidget* page)
{
    if (!page || page == m_page)
        return;
    // One page per frame: a new page replaces the old one, which the frame owns.
    if (m_page) {
        m_layout->removeWidget(m_page);
        delete m_page;
    }
    m_page = page;
    m_layout->addWidget(page);
    // A page added while the frame is folded stays hidden until it is unfolded.
    page->setVisible(!isCollapsed());
}

void QKVCollapsibleFrame::setCaption(const QString& caption)
{
    m_header->setText(caption);
}

QString QKVCollapsibleFrame::caption() const
{
    return m_header->text();
}

bool QKVCollapsibleFrame::isCollapsed() const
{
    return !m_header->isChecked();
}

void QKVCollapsibleFrame::setCollapsed(bool collapsed)
{
    m_header->setChecked(!collapsed);
}

void QKVCollapsibleFrame::fixLayouts(QWidget* root, int minimumLabelWidth)
{
    if (!root)
        return;
    // A negative width counts as 0, which sets no minimum of its own.
    const int width = qMax(0, minimumLabelWidth);
    // Layouts are QObject children of their widgets (and sub-layouts of their
    // layouts), so one recursive search finds every grid under root.
    QList<QGridLayout*> grids = root->findChildren<QGridLayout*>();
    if (auto* own = qobject_cast<QGridLayout*>(root->layout()))
        if (!grids.contains(own))
            grids.append(own);
    for (QGridLayout* grid : qAsConst(grids)) {
        // Column 0 is taken to hold the labels; a grid with one column has no label column to
        // align.
        if (grid->columnCount() > 1)
            grid->setColumnMinimumWidth(0, width);
    }
}
