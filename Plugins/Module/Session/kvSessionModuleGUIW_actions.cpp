/*
 * Builds the File menu and the bottom quick action bar, then keeps the bar's three checkable
 * actions in step with the session. A click on Join runs through toggled into onJoinToggled, which
 * joins or leaves; Spectator and Pointer send the user's clicks on through triggered. In the other
 * direction, refreshQuickActions reads the connection state and writes it into the actions with
 * their signals blocked. It uses the action pointers unchecked, so createQuickActions must have
 * run first.
 */
#include "kvSessionModuleGUIW.h"

#include "kvSessionLookup.h"

#include <QKVToolBar.h>
#include <kvIconManager.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSignalBlocker>

void kvSessionModuleGUIW::createFileMenu()
{
    m_newAction = new QAction(kvIconManager::getIcon("FileNew", ""), tr("New"), this);
    m_loadAction = new QAction(kvIconManager::getIcon("FileOpen", ""), tr("Load Session..."), this);
    m_saveAction = new QAction(kvIconManager::getIcon("Save", ""), tr("Save Session..."), this);
    m_saveAsAction = new QAction(tr("Save Session As..."), this);

    // These string-based connections are matched at run time: a renamed slot still compiles, and
    // the menu entry then does nothing but log a Qt warning.
    connect(m_newAction, SIGNAL(triggered(bool)), this, SLOT(newSession()));
    connect(m_loadAction, SIGNAL(triggered(bool)), this, SLOT(loadSession()));
    connect(m_saveAction, SIGNAL(triggered(bool)), this, SLOT(saveSession()));
    connect(m_saveAsAction, SIGNAL(triggered(bool)), this, SLOT(saveAsSession()));

    auto* fileMenu = new QMenu(tr("&File"), this);
    fileMenu->setTearOffEnabled(true);
    fileMenu->addAction(m_newAction);
    fileMenu->addAction(m_loadAction);
    fileMenu->addAction(m_saveAction);
    fileMenu->addAction(m_saveAsAction);

    // The panel docks into the host: its menu must stay with it, not move to a global menu bar.
    menuBar()->setNativeMenuBar(false);
    menuBar()->addMenu(fileMenu);
}

void kvSessionModuleGUIW::createQuickActions()
{
    m_joinAction = new QAction(kvIconManager::getIcon("Rendering", ""), tr("Join"), this);
    m_joinAction->setCheckable(true);
    m_joinAction->setToolTip(tr("Join/Leave session."));
    // toggled, not triggered: a programmatic check reaches it too, so every
    // such write below blocks the action's signals.
    connect(m_joinAction, &QAction::toggled, this, [this](bool checked) { onJoinToggled(checked); });

    m_spectatorAction = new QAction(kvIconManager::getIcon("ToolsFollowMe", ""), tr("Spectator"), this);
    m_spectatorAction->setToolTip(tr("Show current view of selected user"));
    m_spectatorAction->setCheckable(true);

    m_pointerAction = new QAction(kvIconManager::getIcon("ToolsLazerPointer", ""), tr("Pointer"), this);
    m_pointerAction->setToolTip(tr("Show pointer"));
    m_pointerAction->setCheckable(true);

    // triggered comes from the user's activation only, not from setChecked, so showing the
    // service's state on these two actions does not send it back as a request.
    connect(m_spectatorAction, SIGNAL(triggered(bool)), this, SLOT(spectatorMode(bool)));
    connect(m_pointerAction, SIGNAL(triggered(bool)), this, SLOT(activatePointerTool(bool)));

    auto* bar = new QKVToolBar(tr("QuickActions"), nullptr);
    bar->setObjectName(QStringLiteral("QuickActionBar"));
    bar->setAllowedAreas(Qt::BottomToolBarArea);
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setContextMenuPolicy(Qt::ActionsContextMenu);
    bar->addQuickAction(m_joinAction);
    bar->addQuickAction(m_spectatorAction);
    bar->addQuickAction(m_pointerAction);
    // Created without a parent, the bar gets its owner here, from the main window.
    addToolBar(Qt::BottomToolBarArea, bar);
}

void kvSessionModuleGUIW::refreshQuickActions()
{
    const bool connected = sessionConnected();

    m_joinAction->setEnabled(!m_sessionLink->text().isEmpty());
    {
        // Unblocked, a session joined elsewhere would turn the check on, emit toggled and start a
        // second join() from a mere refresh.
        const QSignalBlocker blocker(m_joinAction);
        m_joinAction->setChecked(connected);
    }
    {
        const QSignalBlocker blocker(m_spectatorAction);
        m_spectatorAction->setEnabled(connected);
        // Only cleared here: while connected, the check follows the spectate state, which
        // followSpectateState writes.
        if (!connected)
            m_spectatorAction->setChecked(false);
    }
    {
        const QSignalBlocker blocker(m_pointerAction);
        m_pointerAction->setEnabled(connected);
        if (!connected)
            m_pointerAction->setChecked(false);
    }
}

void kvSessionModuleGUIW::onJoinToggled(bool checked)
{
    if (!checked) {
        leave();
        return;
    }
    join();
    // A join that did not connect leaves the action unchecked.
    if (!sessionConnected()) {
        // After a failed join the action is still checked from the click. Unchecking it unblocked
        // would emit toggled(false) and call leave().
        const QSignalBlocker blocker(m_joinAction);
        m_joinAction->setChecked(false);
    }
}
