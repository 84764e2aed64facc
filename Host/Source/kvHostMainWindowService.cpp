#include "kvHostMainWindowService.h"

#include "QKVDockWidget.h"
#include "kvLog.h"

#include <QAction>
#include <QMainWindow>

namespace {
// A plug-in's string literals live in its library; what the host keeps must
// not point into a library that may be unloaded before the host lets go.
QString ownCopy(const QString& text)
{
    return QString(text.constData(), text.size());
}
} // namespace

kvHostMainWindowService::kvHostMainWindowService(QMainWindow* window, QObject* parent)
    : kvMainWindowService(parent)
    , m_window(window)
{
    // moduleRegistered may cross a queued connection or meet a signal spy.
    qRegisterMetaType<QKVDockWidget*>("QKVDockWidget*");
}

kvHostMainWindowService::~kvHostMainWindowService()
{
    // Docks that never reached a window are ours to delete; the others belong to the window.
    for (const QPointer<QKVDockWidget>& dock : qAsConst(m_docks))
        if (dock && !dock->parent())
            delete dock.data();
}

QWidget* kvHostMainWindowService::getMainWindow()
{
    return m_window.data();
}

void kvHostMainWindowService::registerModule(const QString& name, const QString& category, QWidget* widget,
                                             const QString& toolclip, const QIcon& icon, const QString& title, int flag)
{
    Q_UNUSED(category)
    Q_UNUSED(toolclip)
    Q_UNUSED(flag)
    if (!widget) {
        kvLog::error("Module '%s' registered without a panel; ignored.", name.toUtf8().constData());
        return;
    }
    if (getModuleDock(name))
        kvLog::error("A module named '%s' is already docked; the new panel gets a dock of its own.",
                     name.toUtf8().constData());

    auto* dock = new QKVDockWidget(ownCopy(title.isEmpty() ? name : title), m_window.data());
    dock->setObjectName(ownCopy(name));
    dock->setWindowIcon(icon);
    dock->setWidget(widget);
    // The dock's toggle action is what the View menu shows; give it the module's icon.
    dock->toggleViewAction()->setIcon(icon);
    m_docks.append(dock);
    if (m_window)
        m_window->addDockWidget(Qt::RightDockWidgetArea, dock);
    emit moduleRegistered(dock);
}

QWidget* kvHostMainWindowService::getModuleDock(const QString& name)
{
    for (const QPointer<QKVDockWidget>& dock : qAsConst(m_docks))
        if (dock && dock->objectName() == name)
            return dock.data();
    return nullptr;
}

QList<QKVDockWidget*> kvHostMainWindowService::moduleDocks() const
{
    QList<QKVDockWidget*> docks;
    for (const QPointer<QKVDockWidget>& dock : m_docks)
        if (dock)
            docks.append(dock.data());
    return docks;
}
