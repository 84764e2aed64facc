#pragma once

#include "kvSessionModuleGUIW.h"
#include "kvSessionProgressGUIW.h"

#include <QKVDockWidget.h>

#include <QObject>
#include <QPointer>

// Builds the Collaboration panel, hands it to the host's main window and
// creates the connection progress dialog. One per process.
class kvSessionModule : public QObject
{
    Q_OBJECT
public:
    kvSessionModule();
    ~kvSessionModule() override;

    kvSessionModuleGUIW* gui() const { return m_gui; }
    QKVDockWidget* dock() const { return m_dock; }
    kvSessionProgressGUIW* progress() const { return m_progress; }

private:
    // The host owns all three; guarded pointers tell whether it has already
    // destroyed them when the library is unloaded.
    QPointer<kvSessionModuleGUIW> m_gui;
    QPointer<QKVDockWidget> m_dock;
    QPointer<kvSessionProgressGUIW> m_progress;
};
