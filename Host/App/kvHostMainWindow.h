#pragma once

#include "kvScene.h"

#include <QMainWindow>

class QDockWidget;
class QLabel;
class QMenu;

// The host's main window: the scene view, the modules' docks and the menus
// File (Open Scene..., Quit), Edit (Preferences...) and View (one toggle per dock).
class kvHostMainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit kvHostMainWindow(QWidget* parent = nullptr);
    ~kvHostMainWindow() override;

    // Offers a toggle for the dock in the View menu.
    void addModuleDock(QDockWidget* dock);

    // Loads the scene file and makes it the host's current scene; a failure
    // is shown to the user when `interactive`, else only logged.
    bool openScene(const QString& path, bool interactive = true);

    QMenu* fileMenu() const { return m_fileMenu; }
    QMenu* editMenu() const { return m_editMenu; }
    QMenu* viewMenu() const { return m_viewMenu; }

public slots:
    void chooseAndOpenScene();
    void showPreferences();

protected:
    // Closing the main window ends the host, whatever other windows are open.
    void closeEvent(QCloseEvent* event) override;

private:
    void showScene(const kvScene& scene);

    QMenu* m_fileMenu = nullptr;
    QMenu* m_editMenu = nullptr;
    QMenu* m_viewMenu = nullptr;
    QLabel* m_sceneView = nullptr;
};
