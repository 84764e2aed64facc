#pragma once

#include "kvHostExport.h"
#include "kvMainWindowService.h"

#include <QList>
#include <QPointer>

class QDockWidget;
class QKVDockWidget;
class QMainWindow;

// Docks each registered panel in the host's main window.
class KVHOST_EXPORT kvHostMainWindowService : public kvMainWindowService
{
    Q_OBJECT
public:
    explicit kvHostMainWindowService(QMainWindow* window, QObject* parent = nullptr);
    ~kvHostMainWindowService() override;

    QWidget* getMainWindow() override;
    void registerModule(const QString& name, const QString& category, QWidget* widget, const QString& toolclip,
                        const QIcon& icon, const QString& title, int flag) override;
    QWidget* getModuleDock(const QString& name) override;

    // The docks made so far, in registration order (destroyed ones left out).
    QList<QKVDockWidget*> moduleDocks() const;

signals:
    // After the dock is in the window, so that the host can offer a toggle for it.
    void moduleRegistered(QKVDockWidget* dock);

private:
    QPointer<QMainWindow> m_window;
    QList<QPointer<QKVDockWidget>> m_docks;
};
