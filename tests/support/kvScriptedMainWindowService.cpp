/*
 * Records module registrations and, when the test supplied a window, docks each panel at its right
 * side. Without a window, or once it has been destroyed, registrations are still recorded but
 * getModuleDock() returns null.
 */
#include "kvScriptedMainWindowService.h"

#include <QKVDockWidget.h>

kvScriptedMainWindowService::kvScriptedMainWindowService(QMainWindow* window, QObject* parent)
    : kvMainWindowService(parent)
    , m_window(window)
{
}

void kvScriptedMainWindowService::registerModule(const QString& name, const QString& category, QWidget* widget,
                                                 const QString& toolclip, const QIcon& icon, const QString& title,
                                                 int flag)
{
    registrations.append({name, category, widget, toolclip, title, flag, !icon.isNull()});
    if (!m_window)
        return;
    auto* dock = new QKVDockWidget(title, m_window);
    // getModuleDock() finds the dock by this object name, so it must be the module's name and not
    // the title.
    dock->setObjectName(name);
    dock->setWidget(widget);
    m_window->addDockWidget(Qt::RightDockWidgetArea, dock);
}

QWidget* kvScriptedMainWindowService::getModuleDock(const QString& name)
{
    return m_window ? m_window->findChild<QKVDockWidget*>(name) : nullptr;
}
