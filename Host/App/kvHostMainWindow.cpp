/*
 * Builds the main window around the scene view and carries a scene from a path to the screen.
 * openScene() starts a kvSceneLoadJob, whose signals drive the progress bar and end in
 * loadFinished(); on success that sets the up axis, gives the model to the view and the scene to
 * kvCurrentScene, whose sceneChanged signal is tied to showScene() for the title. At most one job
 * is current, held in m_job, and a newer request displaces it. The up axis chosen by the user is
 * kept per file in QSettings.
 */
#include "kvHostMainWindow.h"

#include "kvHostAbout.h"
#include "kvSceneLoadJob.h"
#include "kvSceneView.h"

#include "kvFileIOService.h"
#include "kvKernelServiceFactory.h"
#include "kvLog.h"
#include "kvPreferencesDialog.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QToolButton>

namespace {
// Share of the window's width a module's dock starts with.
constexpr double kDockShare = 0.27;
// A dock that needs more (its choice boxes' whole entries) may take up to this.
constexpr double kDockMostShare = 0.42;
} // namespace

kvHostMainWindow::kvHostMainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("kvHostMainWindow"));
    setWindowTitle(tr("Kalvo"));
    // Room for the view beside a dock whose forms show their whole entries,
    // on a screen that has it.
    QSize size(1600, 900);
    // Each side is limited to nine tenths of the free screen area: with 1366 by 768 free the
    // window becomes 1229 by 691, with 1920 by 1080 it keeps 1600 by 900.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() * 0.9);
    resize(size);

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

    m_sceneView = new kvSceneView(this);
    setCentralWidget(m_sceneView);

    m_viewMenu = menuBar()->addMenu(tr("&View"));
    m_viewMenu->setObjectName(QStringLiteral("viewMenu"));
    addViewActions();

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    QAction* about = help->addAction(tr("&About kvhost"), this, [this] { kvHostAbout::show(this); });
    about->setObjectName(QStringLiteral("aboutAction"));
    about->setMenuRole(QAction::AboutRole);

    const QSettings settings;
    m_loadOptions.maxFileSize =
        settings.value(QStringLiteral("scene/maximumFileSize"), m_loadOptions.maxFileSize).toLongLong();
    // The reader's limits; a setting that is no number keeps the default.
    bool ok = false;
    // toLongLong() clears ok for a missing or unreadable setting. 64 << 20 is 67108864 bytes, 64
    // MiB: a smaller limit is ignored and the default kept.
    const qint64 memory = settings.value(QStringLiteral("scene/readerMemoryLimit")).toLongLong(&ok);
    if (ok && memory >= (qint64(64) << 20))
        m_loadOptions.memoryLimit = memory;
    const int timeout = settings.value(QStringLiteral("scene/readerTimeout")).toInt(&ok);
    if (ok && timeout > 0)
        m_loadOptions.timeoutSeconds = timeout;

    m_loadProgress = new QProgressBar(this);
    m_loadProgress->setObjectName(QStringLiteral("sceneLoadProgress"));
    m_loadProgress->setRange(0, 1000);
    m_loadProgress->setMaximumWidth(220);
    m_loadProgress->setTextVisible(false);
    m_cancelLoad = new QToolButton(this);
    m_cancelLoad->setObjectName(QStringLiteral("cancelSceneLoad"));
    m_cancelLoad->setText(tr("Cancel"));
    m_cancelLoad->setToolTip(tr("Stop loading the scene; the scene that is open stays open"));
    connect(m_cancelLoad, &QToolButton::clicked, this, &kvHostMainWindow::cancelSceneLoad);
    statusBar()->addPermanentWidget(m_loadProgress);
    statusBar()->addPermanentWidget(m_cancelLoad);
    m_loadProgress->hide();
    m_cancelLoad->hide();

    // Called once by hand, since the connection below only tells of changes that come after it,
    // not of a scene that is already set.
    showScene(kvCurrentScene::the().scene());
    connect(&kvCurrentScene::the(), &kvCurrentScene::sceneChanged, this, &kvHostMainWindow::showScene);
}

kvHostMainWindow::~kvHostMainWindow() = default;

void kvHostMainWindow::addViewActions()
{
    QAction* fit = m_viewMenu->addAction(tr("&Fit Scene"), m_sceneView, [this] { m_sceneView->fitScene(); });
    fit->setObjectName(QStringLiteral("fitSceneAction"));
    fit->setShortcut(QKeySequence(Qt::Key_F));
    // Only in the view: F typed into a panel's field stays a letter.
    fit->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // With this shortcut context the key works only while a widget that holds the action, or a
    // child of it, has the focus, so the action must be added to the view as well as to the menu.
    m_sceneView->addAction(fit);

    struct Standard
    {
        kvCamera::View view;
        const char* name;
        const char* text;
    };
    const Standard views[] = {
        {kvCamera::View::Front, "frontViewAction", QT_TR_NOOP("Fr&ont")},
        {kvCamera::View::Back, "backViewAction", QT_TR_NOOP("&Back")},
        {kvCamera::View::Left, "leftViewAction", QT_TR_NOOP("&Left")},
        {kvCamera::View::Right, "rightViewAction", QT_TR_NOOP("&Right")},
        {kvCamera::View::Top, "topViewAction", QT_TR_NOOP("&Top")},
        {kvCamera::View::Bottom, "bottomViewAction", QT_TR_NOOP("Botto&m")},
        {kvCamera::View::Isometric, "isometricViewAction", QT_TR_NOOP("&Isometric")},
    };
    for (const Standard& standard : views) {
        // A copy for the lambda, because the table is gone by the time the action is triggered.
        const kvCamera::View view = standard.view;
        QAction* action = m_viewMenu->addAction(tr(standard.text), m_sceneView,
                                                [this, view] { m_sceneView->showStandardView(view); });
        action->setObjectName(QString::fromLatin1(standard.name));
    }
    m_viewMenu->addSeparator();

    // Which axis of the file is up: remembered for each file.
    QMenu* upAxis = m_viewMenu->addMenu(tr("&Up Axis"));
    upAxis->setObjectName(QStringLiteral("upAxisMenu"));
    auto* axes = new QActionGroup(upAxis);
    for (const kvUpAxis::Axis axis : {kvUpAxis::Axis::Y, kvUpAxis::Axis::Z}) {
        QAction* action = upAxis->addAction(axis == kvUpAxis::Axis::Y ? tr("&Y Up") : tr("&Z Up"));
        action->setObjectName(axis == kvUpAxis::Axis::Y ? QStringLiteral("yUpAction") : QStringLiteral("zUpAction"));
        action->setCheckable(true);
        action->setChecked(axis == m_sceneView->upAxis());
        axes->addAction(action);
        // triggered() comes from the user, not from setChecked(), so when showUpAxis() checks an
        // entry for a newly loaded file nothing is written to the settings.
        connect(action, &QAction::triggered, this, [this, axis] { chooseUpAxis(axis); });
    }
    m_viewMenu->addSeparator();
}

// Only the two exact names count as remembered; a missing or unknown setting falls through to the
// default for the file.
kvUpAxis::Axis kvHostMainWindow::upAxisFor(const QString& path)
{
    const QString remembered = QSettings().value(kvUpAxis::settingsKey(path)).toString();
    if (remembered == kvUpAxis::name(kvUpAxis::Axis::Y))
        return kvUpAxis::Axis::Y;
    if (remembered == kvUpAxis::name(kvUpAxis::Axis::Z))
        return kvUpAxis::Axis::Z;
    return kvUpAxis::defaultFor(path);
}

void kvHostMainWindow::chooseUpAxis(kvUpAxis::Axis axis)
{
    // With no scene open there is no file to remember the axis for: the view still takes it, but
    // nothing is stored.
    const QString path = kvCurrentScene::the().scene().path();
    if (!path.isEmpty())
        QSettings().setValue(kvUpAxis::settingsKey(path), kvUpAxis::name(axis));
    showUpAxis(axis);
}

void kvHostMainWindow::showUpAxis(kvUpAxis::Axis axis)
{
    m_sceneView->setUpAxis(axis);
    // The entries are found by the object names that addViewActions() gave them, so the two places
    // must agree. Both are in one exclusive group: checking one unchecks the other.
    const QString name = axis == kvUpAxis::Axis::Y ? QStringLiteral("yUpAction") : QStringLiteral("zUpAction");
    if (QAction* action = findChild<QAction*>(name))
        action->setChecked(true);
}

// The dock must have its place in the window before this call, or only its menu entry is added and
// its width is left alone.
void kvHostMainWindow::addModuleDock(QDockWidget* dock)
{
    if (!dock)
        return;
    // The toggle belongs to the dock and leaves the menu with it.
    m_viewMenu->addAction(dock->toggleViewAction());
    // The view keeps most of the window; the dock can be widened by hand.
    if (dockWidgetArea(dock) != Qt::NoDockWidgetArea) {
        // In a window 1600 wide the bounds are 432 and 672: a dock that wants 300 gets 432, one
        // that wants 500 gets 500, and one that wants 900 gets 672. A dock without a widget wants
        // 0 and gets the lower bound.
        const int wanted = dock->widget() ? dock->widget()->sizeHint().width() : 0;
        const int least = int(width() * kDockShare);
        const int most = int(width() * kDockMostShare);
        resizeDocks({dock}, {qBound(least, wanted, most)}, Qt::Horizontal);
    }
}

bool kvHostMainWindow::isLoadingScene() const
{
    return m_job && m_job->isRunning();
}

void kvHostMainWindow::openScene(const QString& path, bool interactive, const QString& sender)
{
    if (m_job) {
        // The newer request wins; the older one ends without a word.
        disconnect(m_job.get(), nullptr, this, nullptr);
        // cancel() comes after the disconnect, so the old job's end cannot reach loadFinished(),
        // which works on whatever m_job holds by then. No sceneLoadFinished() is emitted for the
        // overtaken load.
        m_job->cancel();
    }
    m_job = std::make_unique<kvSceneLoadJob>(path, m_loadOptions);
    connect(m_job.get(), &kvSceneLoadJob::progressChanged, this, &kvHostMainWindow::showLoadProgress);
    connect(m_job.get(), &kvSceneLoadJob::finished, this,
            [this, interactive, sender](const kvSceneLoader::Result& result) {
                loadFinished(result, interactive, sender);
            });
    m_loadProgress->setValue(0);
    m_loadProgress->show();
    m_cancelLoad->show();
    statusBar()->showMessage(tr("Loading the scene \"%1\"...").arg(QFileInfo(path).fileName()));
    m_job->start();
}

void kvHostMainWindow::cancelSceneLoad()
{
    // Only asks the job to stop; the bar and the button go away in loadFinished(), where a
    // cancelled result is handled.
    if (isLoadingScene())
        m_job->cancel();
}

void kvHostMainWindow::showLoadProgress(int permille)
{
    m_loadProgress->setValue(permille);
}

void kvHostMainWindow::loadFinished(const kvSceneLoader::Result& result, bool interactive, const QString& sender)
{
    m_loadProgress->hide();
    m_cancelLoad->hide();
    // Not deleted here: this runs inside the job's own signal.
    if (m_job)
        m_job.release()->deleteLater();

    // There are three ends, each with one sceneLoadFinished(): a cancelled load gives false with
    // an empty message, a failure false with its text, a success true.
    if (result.cancelled) {
        statusBar()->showMessage(tr("Loading cancelled; the scene that was open stays open."), 5000);
        emit sceneLoadFinished(false, QString());
        return;
    }
    if (!result.ok) {
        const QString message =
            sender.isEmpty() ? result.error : tr("The scene %1 sent cannot be shown. %2").arg(sender, result.error);
        // The text goes in as an argument, not as the format, since a percent sign in a file name
        // would otherwise be read as a format code.
        kvLog::error("%s", message.toUtf8().constData());
        statusBar()->showMessage(message, 10000);
        // Sent before the box, which blocks until it is closed.
        emit sceneLoadFinished(false, message);
        // warning() runs an event loop of its own, in which another load can fail. The flag keeps
        // a second box from opening on top; that failure still reaches the log, the status bar and
        // the signal.
        if (interactive && !m_showingLoadFailure) {
            m_showingLoadFailure = true;
            QMessageBox::warning(this, tr("Open Scene"), message);
            m_showingLoadFailure = false;
        }
        return;
    }
    // setScene() comes last of the three steps, so those who hear of the new scene from it find
    // the view already holding its axis and model.
    showUpAxis(upAxisFor(result.scene.path()));
    m_sceneView->setModel(result.model);
    kvCurrentScene::the().setScene(result.scene);
    const int triangles = int(result.model->triangleCount());
    // A scene that came from someone says whom from: it replaced what was open.
    QString loaded = sender.isEmpty()
        ? tr("Scene \"%1\" loaded: %n triangles.", nullptr, triangles).arg(result.scene.name())
        : tr("Scene \"%1\" from %2 loaded: %n triangles.", nullptr, triangles).arg(result.scene.name(), sender);
    // What a scene names outside its folder is never read; say so, since
    // parts of it (materials, textures) are then missing.
    if (!result.skippedFiles.isEmpty()) {
        const QString skipped = tr("It names files that were not read, since they are outside its folder or not "
                                   "regular files: %1")
                                    .arg(result.skippedFiles.join(QStringLiteral(", ")));
        kvLog::error("%s", (result.scene.name() + QStringLiteral(": ") + skipped).toUtf8().constData());
        loaded += QLatin1Char(' ') + skipped;
    }
    statusBar()->showMessage(loaded, result.skippedFiles.isEmpty() ? 5000 : 15000);
    emit sceneLoadFinished(true, QString());
}

void kvHostMainWindow::chooseAndOpenScene()
{
    QString filter;
    // Without the file service the filter stays empty and the dialog offers all files.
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
    // An unset m_closeQuestion or an empty text lets the window close unasked. Cancel is the
    // default button, so pressing Enter by habit keeps the program open.
    const QString question = m_closeQuestion ? m_closeQuestion() : QString();
    if (!question.isEmpty()
        && QMessageBox::warning(this, tr("Quit"), question, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel)
            == QMessageBox::Cancel) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
    // Quits outright, since another top-level window that is still open could otherwise keep the
    // program running.
    if (event->isAccepted())
        QCoreApplication::quit();
}

void kvHostMainWindow::showScene(const kvScene& scene)
{
    if (scene.isEmpty()) {
        setWindowTitle(tr("Kalvo"));
        return;
    }
    setWindowTitle(tr("%1 - Kalvo").arg(scene.name()));
}
