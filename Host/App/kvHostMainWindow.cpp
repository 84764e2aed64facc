#include "kvHostMainWindow.h"

#include "kvFileIOService.h"
#include "kvKernelServiceFactory.h"
#include "kvLog.h"
#include "kvPreferencesDialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>

kvHostMainWindow::kvHostMainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("kvHostMainWindow"));
    setWindowTitle(tr("Kalvo"));
    resize(1024, 700);

    m_fileMenu = menuBar()->addMenu(tr("&File"));
    m_fileMenu->setObjectName(QStringLiteral("fileMenu"));
    QAction* open = m_fileMenu->addAction(tr("&Open Scene..."), this, &kvHostMainWindow::chooseAndOpenScene);
    open->setObjectName(QStringLiteral("openSceneAction"));
    open->setShortcut(QKeySequence::Open);
    m_fileMenu->addSeparator();
    QAction* quit = m_fileMenu->addAction(tr("&Quit"), this, &QWidget::close);
    quit->setObjectName(QStringLiteral("quitAction"));
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);

    m_editMenu = menuBar()->addMenu(tr("&Edit"));
    m_editMenu->setObjectName(QStringLiteral("editMenu"));
    QAction* preferences = m_editMenu->addAction(tr("&Preferences..."), this, &kvHostMainWindow::showPreferences);
    preferences->setObjectName(QStringLiteral("preferencesAction"));
    preferences->setMenuRole(QAction::PreferencesRole);

    m_viewMenu = menuBar()->addMenu(tr("&View"));
    m_viewMenu->setObjectName(QStringLiteral("viewMenu"));

    // The host draws no 3D: its scene view names the scene and its checksum.
    m_sceneView = new QLabel(this);
    m_sceneView->setObjectName(QStringLiteral("sceneView"));
    m_sceneView->setAlignment(Qt::AlignCenter);
    m_sceneView->setWordWrap(true);
    setCentralWidget(m_sceneView);
    showScene(kvCurrentScene::the().scene());
    connect(&kvCurrentScene::the(), &kvCurrentScene::sceneChanged, this, &kvHostMainWindow::showScene);
    statusBar();
}

kvHostMainWindow::~kvHostMainWindow() = default;

void kvHostMainWindow::addModuleDock(QDockWidget* dock)
{
    if (!dock)
        return;
    // The toggle belongs to the dock and leaves the menu with it.
    m_viewMenu->addAction(dock->toggleViewAction());
}

bool kvHostMainWindow::openScene(const QString& path, bool interactive)
{
    QString error;
    if (kvCurrentScene::the().load(path, &error)) {
        statusBar()->showMessage(tr("Scene \"%1\" loaded.").arg(kvCurrentScene::the().scene().name()), 5000);
        return true;
    }
    kvLog::error("Could not open the scene: %s", error.toUtf8().constData());
    if (interactive)
        QMessageBox::warning(this, tr("Open Scene"), error);
    return false;
}

void kvHostMainWindow::chooseAndOpenScene()
{
    QString filter;
    if (auto* fileIO = kvKernelServiceFactory::the().getService<kvFileIOService>())
        filter = fileIO->getSceneFileFilter();
    const QString path = QFileDialog::getOpenFileName(this, tr("Open Scene"), QString(), filter);
    if (!path.isEmpty())
        openScene(path);
}

void kvHostMainWindow::showPreferences()
{
    kvPreferencesDialog dialog(this);
    dialog.exec();
}

void kvHostMainWindow::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    if (event->isAccepted())
        QCoreApplication::quit();
}

void kvHostMainWindow::showScene(const kvScene& scene)
{
    if (scene.isEmpty()) {
        m_sceneView->setText(tr("No scene loaded.\nFile > Open Scene... loads one."));
        setWindowTitle(tr("Kalvo"));
        return;
    }
    m_sceneView->setText(tr("Scene \"%1\"\n%2 bytes, checksum %3")
                             .arg(scene.name())
                             .arg(scene.size())
                             .arg(scene.checksum(), 8, 16, QLatin1Char('0')));
    setWindowTitle(tr("%1 - Kalvo").arg(scene.name()));
}
