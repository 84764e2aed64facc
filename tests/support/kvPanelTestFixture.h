#pragma once

#include "kvTestHost.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidgetList>

#include <memory>

class kvSessionModuleGUIW;

// What every suite of the Collaboration panel does around each test: a test
// host with scripted services, the panels the test makes, and afterwards the
// check that no top-level widget outlived them. Call init() and cleanup()
// from the suite's own.
class kvPanelTestFixture
{
public:
    // Once per suite (initTestCase): the run's settings go under this name.
    static void nameApplication(const QString& suite);

    void init();
    // A new panel; cleanup() deletes it unless the test did.
    kvSessionModuleGUIW* newPanel();
    // Deletes the panels and the host, then waits for every top-level widget
    // to go and fails the test, naming them, when some stay.
    void cleanup();

    kvTestHost* host() const { return m_host.get(); }
    kvScriptedSessionService* session() const { return m_host->session(); }

    // Top-level widgets now: anything but what QApplication keeps itself.
    static QWidgetList leakedWidgets();

private:
    std::unique_ptr<kvTestHost> m_host;
    QList<QPointer<kvSessionModuleGUIW>> m_panels;
};
