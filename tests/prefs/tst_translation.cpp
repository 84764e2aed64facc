/*
 * Checks that the German translation of the session module is complete, is loaded, and reaches the
 * widgets. One data-driven test walks the .ts source entry by entry and compares each with the
 * text the running application returns, so both the source file and the built .qm are covered.
 * Further tests build the panel, module, dialogs and preferences page and read sample texts from
 * them, or check where the translation files lie. The translation is installed once for the whole
 * run, while each test gets a fresh host, which must exist before the widgets are built and
 * outlive them.
 */
#include "kvSessionDialogW.h"
#include "kvSessionModule.h"
#include "kvSessionModuleGUIW.h"
#include "kvSessionPasswordDialogImpl.h"
#include "kvSessionPreferencesGUII.h"
#include "kvSessionProgressGUIW.h"
#include "kvSessionTextInviteDialogImpl.h"
#include "kvSessionTranslation.h"

#include <kvTestHost.h>
#include <kvTestTranslations.h>

#include <QKVCollapsibleFrame.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QtTest>

#include <memory>

namespace {

using kvTestTranslations::Message;
using kvTestTranslations::placeholders;
using kvTestTranslations::readTs;

} // namespace

class tst_Translation : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyEntryIsTranslatedAndLoaded_data();
    void everyEntryIsTranslatedAndLoaded();
    void invitationTemplateKeepsItsShape();
    void panelShowsGerman();
    void moduleAndDialogsShowGerman();
    void preferencesPageShowsGerman();
    void translationsLiveBesideTheLibrary();

private:
    // Rebuilt by init() and destroyed by cleanup(). Widgets made inside a test function are
    // locals, so they are gone before the host is.
    std::unique_ptr<kvTestHost> m_host;
};

void tst_Translation::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("KalvoTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_translation"));
    // What the module does at start-up under a German desktop.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The German default locale is set before this call. The installation lasts for the whole run,
    // so no test repeats it; if this check fails, Qt Test runs none of the test functions.
    QVERIFY(kvInstallSessionTranslation(QStringLiteral(KV_SESSION_TRANSLATIONS)));
    // Once installed, later calls (the second entry point) change nothing.
    QVERIFY(kvInstallSessionTranslation(QStringLiteral("/nonexistent")));
}

// Qt Test calls this before every data row too, so the entry-by-entry test gets a new host for
// each .ts entry.
void tst_Translation::init()
{
    m_host = std::make_unique<kvTestHost>();
    m_host->session()->colors = {{QStringLiteral("Red"), QColor(Qt::red)}};
}

void tst_Translation::cleanup()
{
    // The host goes first, so that its own windows don't count below. The check then keeps the
    // event loop running while it waits, which lets deferred deletions finish; a top-level widget
    // still alive at the timeout, even a hidden one, fails the test.
    m_host.reset();
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_Translation::everyEntryIsTranslatedAndLoaded_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("translation");
    QTest::addColumn<bool>("finished");

    const QList<Message> messages = readTs(QStringLiteral(KV_SESSION_TS));
    // An empty list must fail here, since without rows nothing would be compared.
    QVERIFY2(!messages.isEmpty(), KV_SESSION_TS);
    QSet<QString> contexts;
    for (const Message& m : messages) {
        contexts << m.context;
        // Row names stay on one line: a source "A\nB" in context "C" becomes "C: A B". left()
        // returns a copy, so the source stored in the row keeps its line breaks and full length.
        const QString tag =
            m.context + QLatin1String(": ") + m.source.left(40).replace(QLatin1Char('\n'), QLatin1Char(' '));
        // The values must follow the order and types of the addColumn() calls above.
        QTest::newRow(qPrintable(tag)) << m.context << m.source << m.translation << m.finished;
    }
    // The rows only cover entries that are in the file, so a context missing altogether would go
    // unnoticed without this list. Further contexts are allowed.
    const QStringList expected = {"kvSessionModuleGUI",        "kvSessionModuleGUIW",
                                  "kvSessionModule",           "kvSessionPreferencesGUI",
                                  "kvSessionPreferencesGUII",  "kvSessionProgressGUI",
                                  "kvSessionDialog",           "kvSessionPasswordDialog",
                                  "kvSessionTextInviteDialog", "QObject"};
    for (const QString& context : expected)
        QVERIFY2(contexts.contains(context), qPrintable(context));
}

// An entry must be marked finished, be non-empty and keep the placeholders of its source. The last
// comparison goes through the installed translator; translate() returns the source text when it
// finds no entry, so a German text absent from the .qm shows up as a mismatch.
void tst_Translation::everyEntryIsTranslatedAndLoaded()
{
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, translation);
    QFETCH(bool, finished);

    QVERIFY(finished);
    QVERIFY(!translation.isEmpty());
    QCOMPARE(placeholders(translation), placeholders(source));
    // The built .qm carries the entry: the application answers with it.
    QCOMPARE(QCoreApplication::translate(context.toUtf8().constData(), source.toUtf8().constData()), translation);
}

void tst_Translation::invitationTemplateKeepsItsShape()
{
    const QString rule(65, QLatin1Char('*'));
    // The lookup needs this exact source text in the context "QObject". %1 is the inviting user,
    // %2 the session address, %3 the password text and %4 the line break, filled in later.
    const QString german =
        QObject::tr("%1 invited you to a scheduled Kalvo Meeting.%4"
                    "*****************************************************************"
                    "%4Join Kalvo Session: %2%4Join Audio: ORGANIZER-TO-ADD%4Model Location: ORGANIZER-TO-ADD%4"
                    "*****************************************************************"
                    "%4Kalvo Version: ORGANIZER-TO-ADD%4Password: %3%4"
                    "*****************************************************************");
    // Eight %4 marks give nine parts: 0 is the invitation, 1, 5 and 8 are the rules, 2 to 4 hold
    // session, audio and model location, 6 and 7 version and password.
    const QStringList lines = german.split(QStringLiteral("%4"));
    QCOMPARE(lines.size(), 9);
    QCOMPARE(lines.at(1), rule);
    QCOMPARE(lines.at(5), rule);
    QCOMPARE(lines.at(8), rule);
    QVERIFY(lines.at(0).startsWith(QLatin1String("%1 hat Sie")));

    // The panel fills it in: nine lines, the address and the password word in German.
    auto panel = std::make_unique<kvSessionModuleGUIW>(nullptr);
    panel->m_sessionLink->setText(QStringLiteral("relay.example:9000/abc"));
    panel->m_userName->setText(QStringLiteral("Alice"));
    const QStringList text = panel->invitationText(QStringLiteral("\n")).split(QLatin1Char('\n'));
    QCOMPARE(text.size(), 9);
    QVERIFY(text.at(0).startsWith(QLatin1String("Alice hat Sie")));
    QCOMPARE(text.at(1), rule);
    QVERIFY(text.at(2).endsWith(QLatin1String("relay.example:9000/abc")));
    QVERIFY(text.at(7).contains(QLatin1String("erforderlich")));
}

void tst_Translation::panelShowsGerman()
{
    auto panel = std::make_unique<kvSessionModuleGUIW>(nullptr);
    // Form texts ("kvSessionModuleGUI").
    QCOMPARE(panel->m_joinSession->text(), QStringLiteral("Beitreten"));
    QCOMPARE(panel->m_invite->text(), QStringLiteral("Einladen"));
    QCOMPARE(panel->m_userList->headerItem()->text(0), QStringLiteral("Teilnehmer"));
    QCOMPARE(panel->collapsibleFrame->caption(), QStringLiteral("Mein Profil"));
    QCOMPARE(panel->m_invitationType->itemText(1), QStringLiteral("E-Mail"));
    // Panel messages ("kvSessionModuleGUIW").
    QCOMPARE(panel->m_newAction->text(), QStringLiteral("Neu"));
    QCOMPARE(panel->m_spectatorAction->toolTip(), QStringLiteral("Aktuelle Ansicht des gewählten Teilnehmers zeigen"));
    QCOMPARE(panel->m_colorSelection->itemText(0), QStringLiteral("Automatisch"));
    // value(0) gives null for an empty menu bar, so the next check fails cleanly instead of the
    // test crashing.
    QAction* fileMenu = panel->menuBar()->actions().value(0);
    QVERIFY(fileMenu);
    QCOMPARE(fileMenu->text(), QStringLiteral("&Datei"));
    // The text invitation dialog: its form ("kvSessionTextInviteDialog"), its title (panel).
    QVERIFY(panel->m_textInviteDialog);
    QCOMPARE(panel->m_textInviteDialog->m_copyToClipboard->text(), QStringLiteral("In die Zwischenablage kopieren"));
    QCOMPARE(panel->m_textInviteDialog->windowTitle(), QStringLiteral("Texteinladung"));
}

void tst_Translation::moduleAndDialogsShowGerman()
{
    {
        // The module's title ("kvSessionModule") and the progress dialog ("kvSessionProgressGUI").
        kvSessionModule module;
        // With no registration recorded, value(0) yields a default entry and the title comparison
        // fails.
        QCOMPARE(m_host->mainWindowService()->registrations.value(0).title, QStringLiteral("Zusammenarbeit"));
        QVERIFY(module.progress());
        QCOMPARE(module.progress()->_abort->text(), QStringLiteral("Abbrechen"));
        QCOMPARE(module.progress()->_label->text(),
                 QStringLiteral("Verbindung zum Kollaborationsserver wird hergestellt ..."));
    }

    // Both dialogs are on the stack with the host's window as parent. They must be destroyed
    // before that window, which would otherwise delete them as its children; cleanup() releases
    // the host only after this function returns.
    kvSessionDialogW linkDialog(m_host->window());
    QCOMPARE(linkDialog.label_3->text(), QStringLiteral("Passwort"));

    kvSessionPasswordDialogImpl passwordDialog(m_host->window());
    QCOMPARE(passwordDialog.windowTitle(), QStringLiteral("Sitzungspasswort erforderlich..."));
}

void tst_Translation::preferencesPageShowsGerman()
{
    kvSessionPreferencesGUII page;
    // Title and list entries ("kvSessionPreferencesGUII").
    QCOMPARE(page.name(), QStringLiteral("Zusammenarbeit"));
    static_cast<kvPreferencesCategory&>(page).updateGUI();
    // The lookups on this page go by object name, so renaming a widget in the form makes them
    // return null.
    auto* list = page.findChild<QComboBox*>(QStringLiteral("m_colorList"));
    QVERIFY(list);
    QCOMPARE(list->itemText(0), QStringLiteral("Automatisch"));
    QCOMPARE(list->itemText(1), QStringLiteral("Benutzerdefiniert"));
    // The form ("kvSessionPreferencesGUI").
    auto* fading = page.findChild<QKVCollapsibleFrame*>(QStringLiteral("collapsibleFrame_3"));
    QVERIFY(fading);
    QCOMPARE(fading->caption(), QStringLiteral("Ausblenden naher Avatare"));
    auto* opaque = page.findChild<QLabel*>(QStringLiteral("label_6"));
    QVERIFY(opaque);
    QCOMPARE(opaque->text(), QStringLiteral("Deckend ab Abstand"));
}

void tst_Translation::translationsLiveBesideTheLibrary()
{
    // Linked statically here, the code sits in the test program: its folder is the base.
    QCOMPARE(kvSessionTranslationDirectory(), QCoreApplication::applicationDirPath() + QStringLiteral("/translations"));
    // The build puts the German file beside the plug-in, where the plug-in looks.
    QVERIFY(QFile::exists(QStringLiteral(KV_SESSION_TRANSLATIONS "/kvSessionModule_de.qm")));
    // absolutePath() drops the last path component: "/b/plugins/translations" and
    // "/b/plugins/module.so" both give "/b/plugins". A trailing slash on the translations path
    // would break the match.
    QCOMPARE(QFileInfo(QStringLiteral(KV_SESSION_TRANSLATIONS)).absolutePath(),
             QFileInfo(QStringLiteral(KV_SESSION_PLUGIN)).absolutePath());
}

QTEST_MAIN(tst_Translation)
#include "tst_translation.moc"
