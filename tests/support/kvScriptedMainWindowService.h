#pragma once

#include <kvMainWindowService.h>

#include <QMainWindow>
#include <QPointer>

class QKVDockWidget;

// A main window service over a window of the test's; it docks registered
// panels like the host does and records every registration.
class kvScriptedMainWindowService : public kvMainWindowService
{
    Q_OBJECT
public:
    explicit kvScriptedMainWindowService(QMainWindow* window, QObject* parent = nullptr);

    struct Registration
    {
        QString name;
        QString category;
        QPointer<QWidget> widget;
        QString toolclip;
        QString title;
        int flag = 0;
        bool hasIcon = false;
    };
    QList<Registration> registrations;

    QWidget* getMainWindow() override { return m_window; }
    void registerModule(const QString& name, const QString& category, QWidget* widget, const QString& toolclip,
                        const QIcon& icon, const QString& title, int flag) override;
    QWidget* getModuleDock(const QString& name) override;

private:
    QPointer<QMainWindow> m_window;
};
