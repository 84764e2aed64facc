/*
 * Gives each panel test a fresh host and checks afterwards that the test left no window behind.
 * init() makes the host, newPanel() hands out panels while tracking them through QPointer, and
 * cleanup() tears both down before it looks for leaks.
 */
#include "kvPanelTestFixture.h"

#include "kvSessionModuleGUIW.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStringList>
#include <QTest>
#include <QToolTip>

void kvPanelTestFixture::nameApplication(const QString& suite)
{
    QCoreApplication::setOrganizationName(QStringLiteral("KalvoTests"));
    QCoreApplication::setApplicationName(suite);
}

void kvPanelTestFixture::init()
{
    m_host = std::make_unique<kvTestHost>();
}

kvSessionModuleGUIW* kvPanelTestFixture::newPanel()
{
    auto* panel = new kvSessionModuleGUIW(nullptr);
    m_panels.append(panel);
    return panel;
}

void kvPanelTestFixture::cleanup()
{
    // A tool tip that a test left open is not the panel's leak.
    QToolTip::hideText();
    // A panel the test already deleted is a null QPointer here, and deleting null does nothing.
    // Panels go before the host, so they do not outlive its services.
    for (const QPointer<kvSessionModuleGUIW>& panel : qAsConst(m_panels))
        delete panel.data();
    m_panels.clear();
    m_host.reset();
    QWidgetList leaked;
    // Waiting runs the event loop, which lets widgets under deleteLater() disappear before they
    // count as leaked.
    const bool gone = QTest::qWaitFor([&leaked] {
        leaked = leakedWidgets();
        return leaked.isEmpty();
    });
    QStringList names;
    for (const QWidget* widget : qAsConst(leaked))
        names << QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ') + widget->objectName();
    QVERIFY2(gone, qPrintable(QStringLiteral("top-level widgets left: ") + names.join(QStringLiteral(", "))));
}

QWidgetList kvPanelTestFixture::leakedWidgets()
{
    QWidgetList leaked;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (!widget->inherits("QDesktopWidget"))
            leaked << widget;
    return leaked;
}
