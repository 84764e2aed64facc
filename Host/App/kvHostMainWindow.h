#pragma once

#include "kvScene.h"
#include "kvSceneLoader.h"
#include "kvUpAxis.h"

#include <QMainWindow>

#include <functional>
#include <memory>

class QDockWidget;
class QMenu;
class QProgressBar;
class QToolButton;
class kvSceneLoadJob;
class kvSceneView;

// The host's main window: the 3D scene view in the centre, the modules'
// docks beside it, the menus File (Open Scene..., Quit), Edit (Preferences...)
// and View (fit, standard views, one toggle per dock), and the progress of a
// scene load with its Cancel button in the status bar.
class kvHostMainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit kvHostMainWindow(QWidget* parent = nullptr);
    ~kvHostMainWindow() override;

    // Offers a toggle for the dock in the View menu and keeps it narrow
    // beside the view.
    void addModuleDock(QDockWidget* dock);

    // Starts loading the scene file on a worker thread; a load still running
    // is cancelled. On success the scene becomes the host's current scene and
    // the view shows it; on failure the scene that was open stays, and the
    // reason is shown in a message box when `interactive`, else logged and
    // shown in the status bar. `sender` names the participant who sent the
    // file, for the message. sceneLoadFinished() tells the end.
    void openScene(const QString& path, bool interactive = true, const QString& sender = QString());
    bool isLoadingScene() const;
    void cancelSceneLoad();

    // Files larger than this are refused before they are read.
    void setMaximumSceneSize(qint64 bytes) { m_loadOptions.maxFileSize = bytes; }
    qint64 maximumSceneSize() const { return m_loadOptions.maxFileSize; }

    // Asked before the window closes (Quit, Ctrl+Q, the title bar): a
    // question to confirm, or empty to close without one.
    void setCloseQuestion(std::function<QString()> question) { m_closeQuestion = std::move(question); }

    kvSceneView* sceneView() const { return m_sceneView; }
    QMenu* fileMenu() const { return m_fileMenu; }
    QMenu* editMenu() const { return m_editMenu; }
    QMenu* viewMenu() const { return m_viewMenu; }

public slots:
    void chooseAndOpenScene();
    void showPreferences();

signals:
    // ok: the scene is the current one; else `message` says why not (empty
    // when the load was cancelled).
    void sceneLoadFinished(bool ok, const QString& message);

protected:
    // Closing the main window ends the host, whatever other windows are open.
    void closeEvent(QCloseEvent* event) override;

private:
    void addViewActions();
    // The remembered up axis of a file, else its format's.
    static kvUpAxis::Axis upAxisFor(const QString& path);
    // The user's choice: shown, and remembered for the open file.
    void chooseUpAxis(kvUpAxis::Axis axis);
    void showUpAxis(kvUpAxis::Axis axis);
    void showScene(const kvScene& scene);
    void loadFinished(const kvSceneLoader::Result& result, bool interactive, const QString& sender);
    void showLoadProgress(int permille);

    QMenu* m_fileMenu = nullptr;
    QMenu* m_editMenu = nullptr;
    QMenu* m_viewMenu = nullptr;
    kvSceneView* m_sceneView = nullptr;
    QProgressBar* m_loadProgress = nullptr;
    QToolButton* m_cancelLoad = nullptr;
    std::unique_ptr<kvSceneLoadJob> m_job;
    kvSceneLoader::Options m_loadOptions;
    // One box about a failed load at a time: scenes sent one after another
    // must not stack boxes on each other.
    bool m_showingLoadFailure = false;
    std::function<QString()> m_closeQuestion;
};
