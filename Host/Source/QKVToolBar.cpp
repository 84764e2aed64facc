/*
 * Adds actions to a tool bar so that their buttons show text beside the icon; a null action is
 * ignored.
 */
#include "QKVToolBar.h"

#include <QAction>
#include <QToolButton>

QKVToolBar::QKVToolBar(const QString& title, QWidget* parent)
    : QToolBar(title, parent)
{
}

QKVToolBar::~QKVToolBar() = default;

void QKVToolBar::addQuickAction(QAction* action)
{
    if (!action)
        return;
    addAction(action);
    // The button exists only once the action is added.
    if (auto* button = qobject_cast<QToolButton*>(widgetForAction(action)))
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
}
