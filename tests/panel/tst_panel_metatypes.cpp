// A process of its own: the record's meta-type registration is process-wide,
// and the test host's services would register it before the panel could.
#include "kvSessionModuleGUIW.h"

#include <kvdSessionUser.h>

#include <QApplication>
#include <QMetaType>
#include <QtTest>

class tst_PanelMetaTypes : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void panelRegistersTheParticipantRecord();
};

void tst_PanelMetaTypes::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("KalvoTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_panel_metatypes"));
}

// The arrival and departure slots take the record by value and are connected
// by signature: a queued delivery finds the argument type only by its name.
void tst_PanelMetaTypes::panelRegistersTheParticipantRecord()
{
    QCOMPARE(QMetaType::type("kvdSessionUser"), int(QMetaType::UnknownType));
    QCOMPARE(QMetaType::type("kvdSessionUser*"), int(QMetaType::UnknownType));

    // No host services at all: the panel must still build (and say so on stderr).
    auto* panel = new kvSessionModuleGUIW(nullptr);
    const int byName = QMetaType::type("kvdSessionUser");
    QVERIFY(byName != QMetaType::UnknownType);
    QCOMPARE(byName, qMetaTypeId<kvdSessionUser>());
    QCOMPARE(QMetaType::type("kvdSessionUser*"), qMetaTypeId<kvdSessionUser*>());
    delete panel;
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

QTEST_MAIN(tst_PanelMetaTypes)
#include "tst_panel_metatypes.moc"
