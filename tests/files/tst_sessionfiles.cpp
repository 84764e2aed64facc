// The panel's session configuration and its File menu commands.
#include "kvSessionConfig.h"
#include "kvSessionModuleGUIW.h"

#include <kvModalAnswerer.h>
#include <kvTestFiles.h>
#include <kvTestHost.h>

#include <kvLog.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using kvTestFiles::readAll;
using kvTestFiles::writeFile;

// Expected bytes come from the same writer function that defines the format, so comparing a file
// with them shows that the panel saved that function's output in UTF-8, not that the output itself
// is right. The literal form is checked separately in configCarriesTheAddressField.
QByteArray configFor(const QString& link)
{
    return kvWriteSessionConfig(link).toUtf8();
}

// What the file dialog was opened with, recorded before it is answered.
struct DialogSeen
{
    QString caption;
    QString directory;
    // Full paths as QFileDialog reports them, so they are compared with full paths.
    QStringList selected;
    QStringList filters;
};

// The handler reads the dialog first and only then passes it on to chooseFile, because answering
// can change the selection and close the dialog. An empty path cancels the dialog; the cancel
// tests depend on that. If the dialog is not a QFileDialog, seen keeps its empty values and a
// later check of the caption fails.
kvModalAnswerer::Handler recordAndChoose(DialogSeen* seen, const QString& path)
{
    // The path is copied into the handler, since the handler runs later, when the command opens
    // its dialog. DialogSeen is held by pointer, so the caller's object must live until the
    // command has returned.
    return [seen, path](QWidget* dialog) {
        if (auto* fileDialog = qobject_cast<QFileDialog*>(dialog)) {
            seen->caption = fileDialog->windowTitle();
            seen->directory = fileDialog->directory().absolutePath();
            seen->selected = fileDialog->selectedFiles();
            seen->filters = fileDialog->nameFilters();
        }
        kvModalAnswerer::chooseFile(path)(dialog);
    };
}

// Counterpart of recordAndChoose for message boxes: notes the text and the default button, then
// clicks the given answer.
kvModalAnswerer::Handler recordBox(QString* text, QMessageBox::StandardButton* defaultButton,
                                   QMessageBox::StandardButton answer)
{
    // Capturing by value copies the two pointers, not what they point to, so the handler still
    // writes into the caller's variables. These must outlive the command that opens the box.
    return [=](QWidget* dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            *text = box->text();
            *defaultButton = box->standardButton(box->defaultButton());
        }
        kvModalAnswerer::clickStandardButton(answer)(dialog);
    };
}

// Shared by the Load and New tests, which thereby require both commands to ask in exactly the same
// words.
const QString kCloseQuestion = QStringLiteral("Continuing will close the current session. Do you want to continue?");

} // namespace

// Every test works on a real panel whose session is a scripted service owned by kvTestHost, and
// checks the panel's fields directly. Menu commands are invoked by slot name, and the answers to
// their modal dialogs are queued beforehand, because a command returns only once its dialogs are
// closed. Log lines are collected in m_log, so a silent success and a logged failure can be told
// apart.
class tst_SessionFiles : public QObject
{
    Q_OBJECT
private slots:
    // QtTest runs initTestCase once, but init and cleanup around every data row, so no row sees
    // the panel, folder or log of another.
    void initTestCase();
    void init();
    void cleanup();

    // A slot whose name ends in _data only fills the table for the slot without that ending;
    // QtTest does not count it as a test.
    void configCarriesTheAddressField_data();
    void configCarriesTheAddressField();
    void applyingConfigSetsOnlyTheField_data();
    void applyingConfigSetsOnlyTheField();
    void receivedConfigReplacesFieldWhileConnected();

    void saveWithoutCurrentFileAsksThenWritesSilently();
    void saveAsCompletesTheExtension_data();
    void saveAsCompletesTheExtension();
    void saveAsCancelledWritesNothing();
    void saveFailureLogsAndKeepsCurrentFile();

    void loadReadsFileAndMakesItCurrent();
    void loadFailureLogsAndChangesNothing_data();
    void loadFailureLogsAndChangesNothing();
    void loadOfNonXmlClearsFieldAndBecomesCurrent();
    void loadAsksOnlyAfterAFileWasChosen_data();
    void loadAsksOnlyAfterAFileWasChosen();

    void newSession_data();
    void newSession();

    void dialogsStartInCollaborationFolder();
    void dialogsStartAtCurrentFile();
    void removeTemporaryFilesKeepsEmail();
    void removeTemporaryFilesWithoutTemporaryFolder();

private:
    // Must exist before the panel is built and outlive it; init and cleanup keep that order.
    std::unique_ptr<kvTestHost> m_host;
    // Has no parent widget, so nothing else deletes it: cleanup does.
    kvSessionModuleGUIW* m_panel = nullptr;
    // Fresh folder for each row. It also serves as the process's temporary folder through TMPDIR,
    // and its files vanish with it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Lines received from kvLog since init, in order. Tests compare the whole list, so an extra
    // line fails as well as a wrong one.
    QStringList m_log;
};

void tst_SessionFiles::initTestCase()
{
    // A QSettings built without arguments derives its storage place from these two names, which
    // keeps such settings apart from those of the real application.
    QCoreApplication::setOrganizationName(QStringLiteral("KalvoTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_sessionfiles"));
    // Qt's own file dialog, whatever the platform theme offers.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
}

// The order matters: folder and TMPDIR first, then the log handler, then the host, and the panel
// last, so that whatever the panel does while it is being built already meets the test
// surroundings.
void tst_SessionFiles::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // On Unix QDir::tempPath() reads TMPDIR at each call, so code asking for the temporary folder
    // now gets this row's own folder.
    qputenv("TMPDIR", QFile::encodeName(m_dir->path()));
    m_log.clear();
    // The handler captures this, so it has to be removed again before the test object goes;
    // cleanup does so after every row.
    kvLog::setHandler([this](const QString& line) { m_log << line; });
    m_host = std::make_unique<kvTestHost>();
    m_panel = new kvSessionModuleGUIW(nullptr);
}

// Undoes init in reverse, panel before host. QtTest calls it after a failed row too, so a failure
// does not carry its state into the next one.
void tst_SessionFiles::cleanup()
{
    delete m_panel;
    m_panel = nullptr;
    m_host.reset();
    kvLog::setHandler({});
    qunsetenv("TMPDIR");
    m_dir.reset();
    // Dialogs deleted with deleteLater disappear only when events are processed, so this keeps
    // running the event loop until no top-level widget is left. A window that stays open fails the
    // row here instead of disturbing a later one.
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

// ---------------------------------------------------------------- configuration

void tst_SessionFiles::configCarriesTheAddressField_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("empty") << QString();
    // Ampersand, less-than and double quote cannot stand unescaped in a double-quoted XML
    // attribute.
    QTest::newRow("xml specials") << QStringLiteral("h:1/a&b<c\"d");
    // An XML reader turns raw line breaks in an attribute into spaces, so this row passes only if
    // they are written as character references.
    QTest::newRow("line break") << QStringLiteral("h:1/a\r\nb");
}

void tst_SessionFiles::configCarriesTheAddressField()
{
    QFETCH(QString, address);
    m_panel->m_sessionLink->setText(address);
    const QString config = m_panel->sessionConfig();
    // Only the empty address is compared with literal text; the other rows are judged by the round
    // trip alone. Trimming leaves open whether the text ends with a line break.
    if (address.isEmpty())
        QCOMPARE(config.trimmed(), QStringLiteral("<kalvo_collaboration version=\"1\" link=\"\"/>"));
    // Puts a different value into the field, so that a setSessionConfig that did nothing could not
    // pass.
    m_panel->m_sessionLink->setText(QStringLiteral("something else"));
    m_panel->setSessionConfig(config);
    QCOMPARE(m_panel->m_sessionLink->text(), address);
}

void tst_SessionFiles::applyingConfigSetsOnlyTheField_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("address");
    // The link is taken whatever the root element is called, and the next row shows the same for
    // an unknown version.
    QTest::newRow("other root name") << "<other link=\"h:2/x\"/>"
                                     << "h:2/x";
    QTest::newRow("version 2") << "<kalvo_collaboration version=\"2\" link=\"h:3/y\"/>"
                               << "h:3/y";
    // Text that cannot be parsed and a document without a link both empty the field; the previous
    // address is not kept.
    QTest::newRow("not xml") << "abc"
                             << "";
    QTest::newRow("no link") << "<kalvo_collaboration version=\"1\"/>"
                             << "";
}

void tst_SessionFiles::applyingConfigSetsOnlyTheField()
{
    QFETCH(QString, config);
    QFETCH(QString, address);
    // No row expects this address, so each one really changes the field and the count of exactly
    // one textChanged below holds for the empty results too.
    m_panel->m_sessionLink->setText(QStringLiteral("previous:1/p"));
    m_host->session()->clearCalls();
    // Created after the setText above, so only the change made by setSessionConfig is counted.
    QSignalSpy changed(m_panel->m_sessionLink, &QLineEdit::textChanged);
    m_panel->setSessionConfig(config);
    QCOMPARE(m_panel->m_sessionLink->text(), address);
    // Not blocked: the address rule hears of it.
    QCOMPARE(changed.count(), 1);
    // Silently: nothing logged, nothing shown, nothing asked of the session.
    QVERIFY(m_log.isEmpty());
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(m_host->session()->actionNames(), QStringList());
}

void tst_SessionFiles::receivedConfigReplacesFieldWhileConnected()
{
    kvScriptedSessionService* session = m_host->session();
    // One user and an address make the scripted session connected, and the panel takes the address
    // over into its field, as the next line checks.
    session->setSession({kvScriptedSessionService::makeUser(1, QStringLiteral("Me"))}, QStringLiteral("h:1/now"));
    QCOMPARE(m_panel->m_sessionLink->text(), QStringLiteral("h:1/now"));
    session->clearCalls();
    // Emitting the service's own signal stands for a configuration arriving from the session. It
    // is sent twice to show that a later one replaces an earlier one.
    emit session->receivedSessionConfig(kvWriteSessionConfig(QStringLiteral("h:9/next")));
    QCOMPARE(m_panel->m_sessionLink->text(), QStringLiteral("h:9/next"));
    emit session->receivedSessionConfig(kvWriteSessionConfig(QStringLiteral("h:9/again")));
    QCOMPARE(m_panel->m_sessionLink->text(), QStringLiteral("h:9/again"));
    QVERIFY(session->connected);
    const QStringList actions = session->actionNames();
    // Only joining, leaving and ending are ruled out. Other calls to the service are tolerated,
    // and a failure prints the full list.
    QVERIFY2(!actions.contains("join") && !actions.contains("leave") && !actions.contains("endSessionForAll"),
             qPrintable(actions.join(',')));
}

// ---------------------------------------------------------------- save

void tst_SessionFiles::saveWithoutCurrentFileAsksThenWritesSilently()
{
    const QString path = m_dir->filePath(QStringLiteral("first.kvs"));
    m_panel->m_sessionLink->setText(QStringLiteral("h:1/one"));
    kvModalAnswerer answerer;
    DialogSeen seen;
    answerer.enqueue(recordAndChoose(&seen, path));
    // On the same thread invokeMethod calls the slot directly and returns after the dialog has
    // been answered. With a wrong slot name it would merely return false, which the check for
    // pending answers then catches.
    QMetaObject::invokeMethod(m_panel, "saveSession");
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(seen.caption, QStringLiteral("Save Collaboration Configuration"));
    QVERIFY2(seen.filters.contains(QStringLiteral("Collaboration Config (*.kvs)")), qPrintable(seen.filters.join('|')));
    QCOMPARE(m_panel->m_sessionFile, path);
    QCOMPARE(readAll(path), configFor(QStringLiteral("h:1/one")));

    // Now with a current file: no dialog at all.
    m_panel->m_sessionLink->setText(QStringLiteral("h:1/two"));
    QMetaObject::invokeMethod(m_panel, "saveSession");
    // The count is still one from the first save, so the second save opened nothing that was
    // answered.
    QCOMPARE(answerer.answered().size(), 1);
    QCOMPARE(readAll(path), configFor(QStringLiteral("h:1/two")));
    QVERIFY(m_log.isEmpty());
}

void tst_SessionFiles::saveAsCompletesTheExtension_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    // An extension other than kvs is replaced, not extended: the result is notes.kvs and not
    // notes.txt.kvs.
    QTest::newRow("notes.txt gives notes.kvs") << "notes.txt"
                                               << "notes.kvs";
    // The comparison of the extension ignores case, and the user's spelling survives.
    QTest::newRow("Session.KVS is kept") << "Session.KVS"
                                         << "Session.KVS";
    QTest::newRow("no extension") << "meeting"
                                  << "meeting.kvs";
}

void tst_SessionFiles::saveAsCompletesTheExtension()
{
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    m_panel->m_sessionLink->setText(QStringLiteral("h:1/as"));
    // An existing file of the completed name is overwritten without a question.
    if (written != chosen)
        writeFile(m_dir->filePath(written), "old");
    kvModalAnswerer answerer;
    answerer.enqueue(kvModalAnswerer::chooseFile(m_dir->filePath(chosen)));
    QMetaObject::invokeMethod(m_panel, "saveAsSession");
    QCOMPARE(answerer.answered().size(), 1);
    QCOMPARE(m_panel->m_sessionFile, m_dir->filePath(written));
    QCOMPARE(readAll(m_dir->filePath(written)), configFor(QStringLiteral("h:1/as")));
    // The name as typed must not appear on disk beside the completed one. For Session.KVS both
    // names are the same, so there is nothing to check.
    if (written != chosen)
        QVERIFY(!QFileInfo::exists(m_dir->filePath(chosen)));
}

void tst_SessionFiles::saveAsCancelledWritesNothing()
{
    // With a current file set, Save As must still ask, and cancelling must keep that file as the
    // current one. It is never created on disk, so the folder must stay empty.
    m_panel->m_sessionFile = m_dir->filePath(QStringLiteral("current.kvs"));
    kvModalAnswerer answerer;
    answerer.enqueue(kvModalAnswerer::chooseFile(QString()));
    QMetaObject::invokeMethod(m_panel, "saveAsSession");
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(m_panel->m_sessionFile, m_dir->filePath(QStringLiteral("current.kvs")));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList());
}

void tst_SessionFiles::saveFailureLogsAndKeepsCurrentFile()
{
    const QString current = m_dir->filePath(QStringLiteral("current.kvs"));
    m_panel->m_sessionFile = current;
    // The folder in this path does not exist, so opening the file fails. The accented letter shows
    // that the path reaches the log line undamaged.
    const QString bad = m_dir->filePath(QStringLiteral("no folder/é.kvs"));
    // Called directly, past the dialog, because only the outcome of the write matters here.
    m_panel->saveSessionFile(bad);
    QCOMPARE(m_panel->m_sessionFile, current);
    QCOMPARE(m_log, QStringList{QStringLiteral("Unable to save collaboration config to '%1'").arg(bad)});
    QVERIFY(!QApplication::activeModalWidget());
}

// ---------------------------------------------------------------- load

void tst_SessionFiles::loadReadsFileAndMakesItCurrent()
{
    const QString path = m_dir->filePath(QStringLiteral("in.kvs"));
    // Written by the test and not by the panel, so loading is checked independently of saving.
    writeFile(path, configFor(QStringLiteral("h:4/loaded")));
    kvModalAnswerer answerer;
    DialogSeen seen;
    answerer.enqueue(recordAndChoose(&seen, path));
    QMetaObject::invokeMethod(m_panel, "loadSession");
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(seen.caption, QStringLiteral("Load Collaboration Configuration"));
    QVERIFY(seen.filters.contains(QStringLiteral("Collaboration Config (*.kvs)")));
    QCOMPARE(m_panel->m_sessionLink->text(), QStringLiteral("h:4/loaded"));
    QCOMPARE(m_panel->m_sessionFile, path);
}

void tst_SessionFiles::loadFailureLogsAndChangesNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size"); // -1: no file
    QTest::newRow("missing file") << "missing.kvs" << qint64(-1);
    // One byte above the largest accepted size, hence the smallest file that has to be refused for
    // its length.
    QTest::newRow("larger than 1 MiB") << "huge.kvs" << kvSessionConfigMaxSize + 1;
}

void tst_SessionFiles::loadFailureLogsAndChangesNothing()
{
    QFETCH(QString, name);
    QFETCH(qint64, size);
    const QString path = m_dir->filePath(name);
    if (size >= 0) {
        QByteArray content = configFor(QStringLiteral("h:5/huge"));
        // Pads a valid configuration with trailing spaces up to the wanted size. White space after
        // the root element is legal XML, so the length is the only reason to refuse it, and a
        // reader that ignored the limit would show h:5/huge.
        content += QByteArray(int(size - content.size()), ' ');
        writeFile(path, content);
    }
    // Field and current file both get known values first, so that "changes nothing" can be seen in
    // each of them.
    m_panel->m_sessionLink->setText(QStringLiteral("h:1/kept"));
    m_panel->m_sessionFile = m_dir->filePath(QStringLiteral("kept.kvs"));
    m_panel->loadSessionFile(path);
    QCOMPARE(m_panel->m_sessionLink->text(), QStringLiteral("h:1/kept"));
    QCOMPARE(m_panel->m_sessionFile, m_dir->filePath(QStringLiteral("kept.kvs")));
    QCOMPARE(m_log, QStringList{QStringLiteral("Unable to load collaboration config %1").arg(path)});
    QVERIFY(!QApplication::activeModalWidget());
}

// Unlike a file that cannot be read, one that is readable but not XML counts as loaded: the
// address becomes empty, the file becomes current and nothing is logged.
void tst_SessionFiles::loadOfNonXmlClearsFieldAndBecomesCurrent()
{
    const QString path = m_dir->filePath(QStringLiteral("junk.kvs"));
    writeFile(path, "abc");
    m_panel->m_sessionLink->setText(QStringLiteral("h:1/gone"));
    m_panel->loadSessionFile(path);
    QCOMPARE(m_panel->m_sessionLink->text(), QString());
    QCOMPARE(m_panel->m_sessionFile, path);
    QVERIFY(m_log.isEmpty());
}

void tst_SessionFiles::loadAsksOnlyAfterAFileWasChosen_data()
{
    QTest::addColumn<bool>("chooseAFile");
    QTest::addColumn<int>("answer"); // to the close question
    QTest::addColumn<bool>("loaded");
    // The answer is not used in this row, since no message box is expected.
    QTest::newRow("file dialog cancelled: no question") << false << int(QMessageBox::NoButton) << false;
    QTest::newRow("question cancelled") << true << int(QMessageBox::Cancel) << false;
    QTest::newRow("question confirmed") << true << int(QMessageBox::Ok) << true;
}

void tst_SessionFiles::loadAsksOnlyAfterAFileWasChosen()
{
    QFETCH(bool, chooseAFile);
    QFETCH(int, answer);
    QFETCH(bool, loaded);
    const QString path = m_dir->filePath(QStringLiteral("other.kvs"));
    writeFile(path, configFor(QStringLiteral("h:6/other")));
    kvScriptedSessionService* session = m_host->session();
    // The question belongs to a connected session, so one is set up; this also puts h:1/live into
    // the field, the value that must survive both cancelled rows.
    session->setSession({kvScriptedSessionService::makeUser(1, QStringLiteral("Me"))}, QStringLiteral("h:1/live"));
    session->clearCalls();

    kvModalAnswerer answerer;
    answerer.enqueue(kvModalAnswerer::chooseFile(chooseAFile ? path : QString()));
    QString question;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    // The box is queued second because the file dialog comes first. After a cancelled file dialog
    // no answer is prepared, and the list of answered dialogs must hold just that one.
    if (chooseAFile)
        answerer.enqueue(recordBox(&question, &defaultButton, QMessageBox::StandardButton(answer)));
    QMetaObject::invokeMethod(m_panel, "loadSession");
    QCOMPARE(answerer.pending(), 0);

    QStringList dialogs = answerer.answered();
    QCOMPARE(dialogs.size(), chooseAFile ? 2 : 1);
    QVERIFY(dialogs.first().startsWith(QLatin1String("QFileDialog")));
    if (chooseAFile) {
        QCOMPARE(dialogs.at(1), QStringLiteral("QMessageBox:Load Session..."));
        QCOMPARE(question, kCloseQuestion);
        // Cancel as default means that pressing Enter by reflex does not close the session.
        QCOMPARE(defaultButton, QMessageBox::Cancel);
    }
    QCOMPARE(session->count(QStringLiteral("leave")), loaded ? 1 : 0);
    QCOMPARE(m_panel->m_sessionLink->text(), loaded ? QStringLiteral("h:6/other") : QStringLiteral("h:1/live"));
    // The panel starts each row without a current file, so an empty name means that nothing was
    // taken over.
    QCOMPARE(m_panel->m_sessionFile, loaded ? path : QString());
}

// ---------------------------------------------------------------- new

void tst_SessionFiles::newSession_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("renewed");
    QTest::newRow("not connected: no question") << false << int(QMessageBox::NoButton) << true;
    QTest::newRow("connected, cancelled") << true << int(QMessageBox::Cancel) << false;
    // No button was clicked in this row: -1 tells the test to press Escape, which must count as
    // Cancel.
    QTest::newRow("connected, escape") << true << -1 << false;
    QTest::newRow("connected, confirmed") << true << int(QMessageBox::Ok) << true;
}

void tst_SessionFiles::newSession()
{
    QFETCH(bool, connected);
    QFETCH(int, answer);
    QFETCH(bool, renewed);
    kvScriptedSessionService* session = m_host->session();
    if (connected)
        session->setSession(
            {kvScriptedSessionService::makeUser(1, QStringLiteral("Me"), 0, QString(), QStringLiteral("Lab"))},
            QStringLiteral("h:1/live"));
    else
        m_panel->m_sessionLink->setText(QStringLiteral("h:1/typed"));
    // Remembered instead of spelled out, because the connected and unconnected rows start with
    // different addresses.
    const QString before = m_panel->m_sessionLink->text();
    const QString file = m_dir->filePath(QStringLiteral("current.kvs"));
    m_panel->m_sessionFile = file;
    // What New fills in again.
    m_panel->m_settings.setValue(QStringLiteral("collaboration/sessionLink"), QStringLiteral("h:7/remembered"));
    session->clearCalls();
    // New clears the address before it refills it.
    QStringList addresses;
    // Records every value the field passes through. The final text alone would not show whether it
    // was cleared in between.
    connect(m_panel->m_sessionLink, &QLineEdit::textChanged, this, [&](const QString& t) { addresses << t; });

    kvModalAnswerer answerer;
    QString question;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    if (connected) {
        if (answer < 0)
            answerer.enqueue(kvModalAnswerer::pressEscape());
        else
            answerer.enqueue(recordBox(&question, &defaultButton, QMessageBox::StandardButton(answer)));
    }
    QMetaObject::invokeMethod(m_panel, "newSession");
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(answerer.answered(),
             connected ? QStringList{QStringLiteral("QMessageBox:New Session...")} : QStringList());
    // The Escape row only presses a key and records nothing, so text and default button are
    // checked just for the clicked rows.
    if (connected && answer >= 0) {
        QCOMPARE(question, kCloseQuestion);
        QCOMPARE(defaultButton, QMessageBox::Cancel);
    }
    // Without a connection New succeeds too, but there is no session to leave, so the count stays
    // at zero.
    QCOMPARE(session->count(QStringLiteral("leave")), connected && renewed ? 1 : 0);
    if (!renewed) {
        QCOMPARE(m_panel->m_sessionLink->text(), before);
        QCOMPARE(m_panel->m_sessionFile, file);
        QVERIFY(addresses.isEmpty());
        return;
    }
    QCOMPARE(m_panel->m_sessionFile, QString());
    QCOMPARE(m_panel->m_sessionLink->text(), QStringLiteral("h:7/remembered"));
    // Exactly two changes, first to empty and then to the remembered address. A direct switch from
    // old to new would record only one.
    QCOMPARE(addresses, (QStringList{QString(), QStringLiteral("h:7/remembered")}));

    // Without a current file Save asks again.
    kvModalAnswerer save;
    // Cancelling is enough: that a dialog came up at all proves that New forgot the current file.
    save.enqueue(kvModalAnswerer::chooseFile(QString()));
    QMetaObject::invokeMethod(m_panel, "saveSession");
    QCOMPARE(save.answered().size(), 1);
}

// ---------------------------------------------------------------- folders

void tst_SessionFiles::dialogsStartInCollaborationFolder()
{
    const QString base = m_host->platform()->userDataDirectory;
    const QString folder = QDir(base).filePath(QStringLiteral("collaboration"));
    QCOMPARE(m_panel->sessionFileDirectory(), folder);
    QVERIFY(!QFileInfo::exists(folder)); // asking does not create it

    // Created now because a file dialog can only open in a folder that exists.
    QVERIFY(QDir().mkpath(folder));
    kvModalAnswerer answerer;
    DialogSeen load;
    DialogSeen save;
    // Both dialogs are cancelled, so the current file stays unset and the second command still
    // starts from the same folder as the first.
    answerer.enqueue(recordAndChoose(&load, QString()));
    answerer.enqueue(recordAndChoose(&save, QString()));
    QMetaObject::invokeMethod(m_panel, "loadSession");
    QMetaObject::invokeMethod(m_panel, "saveAsSession");
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(load.directory, QFileInfo(folder).absoluteFilePath());
    QCOMPARE(save.directory, QFileInfo(folder).absoluteFilePath());
}

void tst_SessionFiles::dialogsStartAtCurrentFile()
{
    const QString path = m_dir->filePath(QStringLiteral("here.kvs"));
    writeFile(path, configFor(QStringLiteral("h:1/x")));
    m_panel->m_sessionFile = path;
    // With a current file the function returns the file's full path, not its folder. The dialog
    // splits it: the folder becomes its directory and the file its selection, as checked below.
    QCOMPARE(m_panel->sessionFileDirectory(), path);
    kvModalAnswerer answerer;
    DialogSeen seen;
    answerer.enqueue(recordAndChoose(&seen, QString()));
    QMetaObject::invokeMethod(m_panel, "loadSession");
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(seen.directory, QFileInfo(m_dir->path()).absoluteFilePath());
    QCOMPARE(seen.selected, QStringList{path});
}

void tst_SessionFiles::removeTemporaryFilesKeepsEmail()
{
    const QDir temp(QDir::tempPath());
    // Guards the rest of the test: if TMPDIR had no effect, the lines below would create and
    // delete files in the user's real temporary folder.
    QCOMPARE(temp.absolutePath(), QFileInfo(m_dir->path()).absoluteFilePath());
    for (const char* name : {"Kalvo-Collaboration.kvs", "Kalvo-Collaboration.ics", "Kalvo-Collaboration.eml"})
        writeFile(temp.filePath(QLatin1String(name)), "x");
    m_panel->removeTemporaryFiles();
    QVERIFY(!temp.exists(QStringLiteral("Kalvo-Collaboration.kvs")));
    QVERIFY(!temp.exists(QStringLiteral("Kalvo-Collaboration.ics")));
    QVERIFY(temp.exists(QStringLiteral("Kalvo-Collaboration.eml")));
}

void tst_SessionFiles::removeTemporaryFilesWithoutTemporaryFolder()
{
    // Qt answers an empty temporary path for a TMPDIR that does not exist;
    // the user's files of those names in the current directory stay.
    qputenv("TMPDIR", QFile::encodeName(m_dir->filePath(QStringLiteral("gone"))));
    QCOMPARE(QDir::tempPath(), QString());
    // An empty temporary path joined with a file name gives a relative path, which resolves
    // against the current directory. The files are therefore put in a folder that becomes the
    // current one during the call.
    const QString here = m_dir->filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(here));
    for (const char* name : {"Kalvo-Collaboration.kvs", "Kalvo-Collaboration.ics"})
        writeFile(QDir(here).filePath(QLatin1String(name)), "mine");
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(here));
    m_panel->removeTemporaryFiles();
    // Restored before the comparison, so that a failing check cannot leave the process inside a
    // folder that cleanup is about to delete.
    QVERIFY(QDir::setCurrent(before));
    // entryList sorts by name, which puts the .ics file before the .kvs file whatever the order of
    // creation.
    QCOMPARE(QDir(here).entryList(QDir::Files), (QStringList{"Kalvo-Collaboration.ics", "Kalvo-Collaboration.kvs"}));
}

// Provides a QApplication, which the panel and its dialogs need as widgets.
QTEST_MAIN(tst_SessionFiles)
#include "tst_sessionfiles.moc"
