// Model management (sending a scene to all) and drag and drop of session
// configurations onto the panel.
#include "kvSessionConfig.h"
#include "kvSessionModuleGUIW.h"

#include <kvModalAnswerer.h>
#include <kvTestFiles.h>
#include <kvTestHost.h>

#include <kvFileIOService.h>
#include <kvKernelServiceFactory.h>
#include <kvLog.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <memory>

namespace {

// Stands in for the file service, so the scene filter is a known string that the choose-file test
// can compare with what the dialog offers. It holds a single filter, so the dialog's filter list
// has exactly one entry.
class ScriptedFileIO : public kvFileIOService
{
public:
    QString getSceneFileFilter() override { return QStringLiteral("Test Scenes (*.tscn)"); }
};

// The tests compare these two texts with the message box character by character, so a change of
// wording in the panel has to be repeated here. Send kind 0 expects this one, kind 1 the one
// below.
const QString kSceneText =
    QStringLiteral("Continuing sends your scene to all other participants. This action cannot be "
                   "undone and for large scenes could take some time. Do you want to continue?");
const QString kPathText = QStringLiteral("Continuing uploads the network path to the Collaboration server and triggers "
                                         "a load of the file for all other participants. This action cannot be undone. "
                                         "Do you want to continue?");

// Copy of what a message box showed, taken while it was open, so a test can check it after the box
// has closed. The defaults remain if no message box was seen, and the title check then fails.
struct BoxSeen
{
    QString title;
    QString text;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QStringList buttons;
};

// Wraps an answer so that the box is copied into seen first. The returned handler keeps the bare
// pointer, so seen must stay alive until the answer has run.
kvModalAnswerer::Handler recordAnd(BoxSeen* seen, kvModalAnswerer::Handler answer)
{
    return [seen, answer](QWidget* dialog) {
        // A dialog of another kind leaves seen untouched but is still answered below, so the test
        // fails on its checks instead of waiting on an open dialog.
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            seen->title = box->windowTitle();
            seen->text = box->text();
            // The button is turned into its enum value because the pointer is no use once the box
            // is gone. A box without a default button gives NoButton.
            seen->defaultButton = box->standardButton(box->defaultButton());
            seen->buttons = kvModalAnswerer::buttonTexts(box);
        }
        // Comes last because the answer may close the box, after which its properties could no
        // longer be read.
        answer(dialog);
    };
}

// Answers through the keyboard, which tests the default and escape buttons of the box rather than
// a button picked by the test.
kvModalAnswerer::Handler pressKey(Qt::Key key)
{
    return [key](QWidget* dialog) { QTest::keyClick(dialog, key); };
}

using kvTestFiles::writeFile;

} // namespace

// Drives a real session panel against a scripted host. Each test function, and each row of a
// data-driven one, gets a new folder, host and panel from init(), and cleanup() takes them down
// even after a failed check. Tests act through clicks, slots called by name or hand-made drag
// events, then read the panel's widgets, the calls recorded by the host's session and the lines in
// m_log.
class tst_ModelsDragDrop : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void controlsFollowConnectionAndKind_data();
    void controlsFollowConnectionAndKind();
    void uploadWhileNotConnectedDoesNothing();
    void uploadAsksThenSends_data();
    void uploadAsksThenSends();
    void chooseFileSetsPathOrKeepsIt();
    void clearFileButtonClears();

    void dragEnter_data();
    void dragEnter();
    void dropOfFileLoadsIt();
    void dropOfContentsAppliesWithoutFile();
    void dropPrefersUrlsOverContents();
    void dropOfHugeContentsIsIgnored();
    void dropOfHugeFileLogs();

private:
    void setConnected(bool on);
    QMimeData* mime(const QStringList& paths, const QByteArray* contents = nullptr);
    bool sendDragEnter(QMimeData* data);
    bool sendDrop(QMimeData* data);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<kvTestHost> m_host;
    // A member rather than a local, so the object is still there for as long as its pointer is
    // registered between init() and cleanup().
    ScriptedFileIO m_fileIO;
    // Has no parent widget, so cleanup() must delete it.
    kvSessionModuleGUIW* m_panel = nullptr;
    QStringList m_log;
};

void tst_ModelsDragDrop::initTestCase()
{
    // A QSettings object created without names of its own takes these two, which keeps anything
    // stored that way apart from the settings of a real installation.
    QCoreApplication::setOrganizationName(QStringLiteral("KalvoTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_modelsdragdrop"));
    // Keeps file dialogs as Qt widgets. The answering handlers work on a QWidget and read a
    // QFileDialog, which they could not do with a dialog drawn by the platform.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
}

// The panel is created last, so the host, the file service and the log handler are already in
// place when its constructor runs.
void tst_ModelsDragDrop::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_host = std::make_unique<kvTestHost>();
    kvKernelServiceFactory::the().registerService<kvFileIOService>(&m_fileIO);
    m_log.clear();
    kvLog::setHandler([this](const QString& line) { m_log << line; });
    m_panel = new kvSessionModuleGUIW(nullptr);
}

// Undoes init() with the panel going first, while the service and the host it may use still exist.
void tst_ModelsDragDrop::cleanup()
{
    delete m_panel;
    m_panel = nullptr;
    // The handler captured this test object, so it is removed rather than left behind for later
    // log lines.
    kvLog::setHandler({});
    kvKernelServiceFactory::the().unregisterService<kvFileIOService>();
    m_host.reset();
    m_dir.reset();
    // Retries while running the event loop, which gives widgets closed with a delayed delete time
    // to go. A dialog left over from one test fails here instead of disturbing the next.
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

// Puts the scripted session into the wanted state, with one user when connected.
void tst_ModelsDragDrop::setConnected(bool on)
{
    if (on)
        m_host->session()->setSession({kvScriptedSessionService::makeUser(1, QStringLiteral("Me"))},
                                      QStringLiteral("h:1/s"));
    else
        m_host->session()->clearSession();
    // Forgets whatever the change of state recorded, so a later look at actionNames() shows just
    // what the test itself caused.
    m_host->session()->clearCalls();
}

// ---------------------------------------------------------------- model management

void tst_ModelsDragDrop::controlsFollowConnectionAndKind_data()
{
    QTest::addColumn<bool>("connected");
    QTest::newRow("connected") << true;
    QTest::newRow("not connected") << false;
}

void tst_ModelsDragDrop::controlsFollowConnectionAndKind()
{
    QFETCH(bool, connected);
    setConnected(connected);
    // The slot is called by name through the meta-object. Panel and test share a thread, so it has
    // finished before the checks below.
    QMetaObject::invokeMethod(m_panel, "updateModelManagementControls");
    // The casts give the list one element type, without which the loop would not compile.
    for (QWidget* widget : {static_cast<QWidget*>(m_panel->m_sendLabel), static_cast<QWidget*>(m_panel->m_sendType),
                            static_cast<QWidget*>(m_panel->m_upload), m_panel->m_fileFrame})
        QCOMPARE(widget->isEnabled(), connected);
    QCOMPARE(m_panel->m_sendType->currentIndex(), 0);
    // isHidden() is used because the panel is never shown: isVisible() would be false for the row
    // in both states and prove nothing.
    QVERIFY(m_panel->m_fileFrame->isHidden());

    // The combo's own signal shows and hides the path row.
    m_panel->m_sendType->setCurrentIndex(1);
    QVERIFY(!m_panel->m_fileFrame->isHidden());
    QCOMPARE(m_panel->m_fileFrame->isEnabled(), connected);
    m_panel->m_sendType->setCurrentIndex(0);
    QVERIFY(m_panel->m_fileFrame->isHidden());
}

void tst_ModelsDragDrop::uploadWhileNotConnectedDoesNothing()
{
    setConnected(false);
    kvModalAnswerer answerer;
    // If a box did open, this would close it, and the empty answered() list below would then fail
    // the test instead of leaving it blocked.
    answerer.enqueue(kvModalAnswerer::clickStandardButton(QMessageBox::Ok)); // must not be needed
    for (int kind : {0, 1}) {
        m_panel->m_sendType->setCurrentIndex(kind);
        QMetaObject::invokeMethod(m_panel, "upload");
    }
    QCOMPARE(answerer.answered(), QStringList());
    QCOMPARE(m_host->session()->actionNames(), QStringList());
}

void tst_ModelsDragDrop::uploadAsksThenSends_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("how"); // 0 click OK, 1 click Cancel, 2 Enter, 3 Escape
    QTest::addColumn<bool>("sent");
    QTest::newRow("scene, OK") << 0 << "" << 0 << true;
    QTest::newRow("scene, Cancel") << 0 << "" << 1 << false;
    QTest::newRow("scene, Enter confirms") << 0 << "" << 2 << true;
    QTest::newRow("scene, Escape cancels") << 0 << "" << 3 << false;
    QTest::newRow("path, OK") << 1 << "//server/share/a b.scn" << 0 << true;
    QTest::newRow("path, Cancel") << 1 << "//server/share/a.scn" << 1 << false;
    QTest::newRow("path, Enter confirms") << 1 << "/net/x.scn" << 2 << true;
    QTest::newRow("path, Escape cancels") << 1 << "/net/x.scn" << 3 << false;
    // An empty path is not filtered out: the box still appears, and after OK the call carries an
    // empty string as its argument.
    QTest::newRow("empty path still asked and sent") << 1 << "" << 0 << true;
}

// Example: the row "path, Enter confirms" has kind 1 and how 2, so answers[2] presses Return, the
// box must show kPathText, and the session must record sendNetworkSceneToAll with "/net/x.scn".
void tst_ModelsDragDrop::uploadAsksThenSends()
{
    QFETCH(int, kind);
    QFETCH(QString, path);
    QFETCH(int, how);
    QFETCH(bool, sent);
    setConnected(true);
    m_panel->m_sendType->setCurrentIndex(kind);
    m_panel->m_file->setText(path);
    // The order must match the numbers in the "how" column, as the value is used directly as an
    // index.
    const kvModalAnswerer::Handler answers[] = {kvModalAnswerer::clickStandardButton(QMessageBox::Ok),
                                                kvModalAnswerer::clickStandardButton(QMessageBox::Cancel),
                                                pressKey(Qt::Key_Return), pressKey(Qt::Key_Escape)};
    kvModalAnswerer answerer;
    BoxSeen seen;
    answerer.enqueue(recordAnd(&seen, answers[how]));
    // The box opens and is answered inside this click, so the answer has to be queued before it.
    QTest::mouseClick(m_panel->m_upload, Qt::LeftButton);
    // Checked first: an answer still pending means no dialog came up, and the values in seen would
    // be meaningless.
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(seen.title, QStringLiteral("Send to All"));
    QCOMPARE(seen.text, kind == 0 ? kSceneText : kPathText);
    QCOMPARE(seen.defaultButton, QMessageBox::Ok);
    QCOMPARE(seen.buttons.size(), 2);

    // Not being sent outweighs the kind, so Cancel and Escape expect an empty list for scene and
    // path alike.
    const QStringList expected = !sent ? QStringList()
        : kind == 0                    ? QStringList{QStringLiteral("sendSceneToAll")}
                                       : QStringList{QStringLiteral("sendNetworkSceneToAll")};
    QCOMPARE(m_host->session()->actionNames(), expected);
    if (sent && kind == 1)
        QCOMPARE(m_host->session()->lastCall(QStringLiteral("sendNetworkSceneToAll")).args,
                 QVariantList{QVariant(path)});
}

void tst_ModelsDragDrop::chooseFileSetsPathOrKeepsIt()
{
    const QString scene = m_dir->filePath(QStringLiteral("model.tscn"));
    writeFile(scene, "scene");
    setConnected(true); // the row is usable only then
    m_panel->m_sendType->setCurrentIndex(1);
    m_panel->m_file->setText(QStringLiteral("/previous/path.tscn"));

    kvModalAnswerer answerer;
    QString caption;
    QStringList filters;
    // The first round looks at the dialog and then cancels it. Capturing by reference works
    // because the handler runs during the click below, while these locals exist.
    answerer.enqueue([&](QWidget* dialog) {
        caption = dialog->windowTitle();
        if (auto* fileDialog = qobject_cast<QFileDialog*>(dialog))
            filters = fileDialog->nameFilters();
        kvModalAnswerer::rejectDialog()(dialog);
    });
    QTest::mouseClick(m_panel->m_chooseFile, Qt::LeftButton);
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(caption, QStringLiteral("Choose Network Scene"));
    QCOMPARE(filters, QStringList{m_fileIO.getSceneFileFilter()});
    QCOMPARE(m_panel->m_file->text(), QStringLiteral("/previous/path.tscn")); // cancel keeps the path

    answerer.enqueue(kvModalAnswerer::chooseFile(scene));
    QTest::mouseClick(m_panel->m_chooseFile, Qt::LeftButton);
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(m_panel->m_file->text(), scene);
}

void tst_ModelsDragDrop::clearFileButtonClears()
{
    // Needed because a disabled button ignores mouse clicks, and the path row is enabled just
    // while connected.
    setConnected(true);
    m_panel->m_sendType->setCurrentIndex(1);
    m_panel->m_file->setText(QStringLiteral("/some/path"));
    QTest::mouseClick(m_panel->m_clearFile, Qt::LeftButton);
    QCOMPARE(m_panel->m_file->text(), QString());
}

// ---------------------------------------------------------------- drag and drop

QMimeData* tst_ModelsDragDrop::mime(const QStringList& urls, const QByteArray* contents)
{
    auto* data = new QMimeData;
    if (!urls.isEmpty()) {
        QList<QUrl> list;
        // Text with "://" is parsed as a URL as it stands; the rest is taken as a local path, so
        // "/x/a.kvs" becomes a file URL.
        for (const QString& url : urls)
            list << (url.contains(QLatin1String("://")) ? QUrl(url) : QUrl::fromLocalFile(url));
        data->setUrls(list);
    }
    if (contents)
        data->setData(QStringLiteral("FileContents"), *contents);
    return data;
}

// Delivers the event straight to the panel, without a real drag, and returns whether the panel
// accepted it. The event just points to data, which stays with the caller.
bool tst_ModelsDragDrop::sendDragEnter(QMimeData* data)
{
    QDragEnterEvent event(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_panel, &event);
    if (event.isAccepted())
        [&] { QCOMPARE(event.dropAction(), event.proposedAction()); }();
    return event.isAccepted();
}

// Sends a drop alone, with no drag enter before it, so tests can also try a drop that the panel
// had refused.
bool tst_ModelsDragDrop::sendDrop(QMimeData* data)
{
    QDropEvent event(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_panel, &event);
    return event.isAccepted();
}

void tst_ModelsDragDrop::dragEnter_data()
{
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QByteArray>("contents"); // "-" for none
    QTest::addColumn<bool>("accepted");
    const QByteArray config = kvWriteSessionConfig(QStringLiteral("h:1/d")).toUtf8();
    QTest::newRow("one .kvs file") << QStringList{"/x/a.kvs"} << QByteArray("-") << true;
    QTest::newRow("two .kvs files") << QStringList{"/x/a.kvs", "/x/b.kvs"} << QByteArray("-") << false;
    QTest::newRow(".KVS in capitals") << QStringList{"/x/A.KVS"} << QByteArray("-") << false;
    QTest::newRow("other file type") << QStringList{"/x/a.txt"} << QByteArray("-") << false;
    QTest::newRow("remote URL") << QStringList{"http://example.com/a.kvs"} << QByteArray("-") << false;
    QTest::newRow("contents with the marker") << QStringList() << config << true;
    QTest::newRow("contents of another kind") << QStringList() << QByteArray("<other link=\"h:1/x\"/>") << false;
    QTest::newRow("marker after a zero byte")
        << QStringList() << QByteArray("abc\0<kalvo_collaboration link=\"\"/>", 34) << false;
    // A valid config followed by spaces up to the limit and beyond, by exactly the config's own
    // length. The marker is still at the front, so size is what gets it refused.
    QTest::newRow("contents over 1 MiB") << QStringList() << config + QByteArray(int(kvSessionConfigMaxSize), ' ')
                                         << false;
    QTest::newRow("URL decides: other type beats good contents") << QStringList{"/x/a.txt"} << config << false;
    QTest::newRow("URL decides: .kvs beats bad contents") << QStringList{"/x/a.kvs"} << QByteArray("junk") << true;
    QTest::newRow("nothing usable") << QStringList() << QByteArray("-") << false;
}

void tst_ModelsDragDrop::dragEnter()
{
    QFETCH(QStringList, urls);
    QFETCH(QByteArray, contents);
    QFETCH(bool, accepted);
    std::unique_ptr<QMimeData> data(mime(urls, contents == "-" ? nullptr : &contents));
    // The row without URLs or contents carries the marker as plain text instead, which shows that
    // text alone is not accepted.
    if (urls.isEmpty() && contents == "-")
        data->setText(QStringLiteral("<kalvo_collaboration link=\"h:1/t\"/>"));
    QCOMPARE(sendDragEnter(data.get()), accepted);
}

void tst_ModelsDragDrop::dropOfFileLoadsIt()
{
    const QString path = m_dir->filePath(QStringLiteral("dropped.kvs"));
    writeFile(path, kvWriteSessionConfig(QStringLiteral("h:3/dropped")).toUtf8());
    std::unique_ptr<QMimeData> data(mime({path}));
    QVERIFY(sendDragEnter(data.get()));
    QVERIFY(!sendDrop(data.get())); // the source is told nothing was moved
    QCOMPARE(m_panel->m_sessionLink->text(), QStringLiteral("h:3/dropped"));
    QCOMPARE(m_panel->m_sessionFile, path);
}

void tst_ModelsDragDrop::dropOfContentsAppliesWithoutFile()
{
    setConnected(true);
    // This file is never created; the name is there to show that dropped contents leave the
    // current file name alone.
    m_panel->m_sessionFile = m_dir->filePath(QStringLiteral("current.kvs"));
    // A temporary folder of this test's own: other suites running at the
    // same time write into the system's.
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    // Value and presence are saved separately, because qgetenv() returns an empty array both for
    // an unset variable and for an empty one.
    const QByteArray previousTemp = qgetenv("TMPDIR");
    const bool hadTemp = qEnvironmentVariableIsSet("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    // Restores the variable even when a failing check returns early. Being declared after temp, it
    // runs before that folder is removed.
    const auto restoreTemp = qScopeGuard([&] {
        if (hadTemp)
            qputenv("TMPDIR", previousTemp);
        else
            qunsetenv("TMPDIR");
    });
    // Proves the redirection works; otherwise the folder would stay empty whatever the drop did,
    // and the check below would mean nothing. The canonical path is compared because tempPath()
    // may resolve symbolic links.
    QCOMPARE(QDir::tempPath(), QFileInfo(temp.path()).canonicalFilePath());
    const QByteArray contents = kvWriteSessionConfig(QStringLiteral("h:4/attached")).toUtf8();
    std::unique_ptr<QMimeData> data(mime({}, &contents));
    QVERIFY(sendDragEnter(data.get()));
    QVERIFY(!sendDrop(data.get()));
    QCOMPARE(m_panel->m_sessionLink->text(), QStringLiteral("h:4/attached"));
    QCOMPARE(m_panel->m_sessionFile, m_dir->filePath(QStringLiteral("current.kvs")));
    // Hidden entries are listed too, so a temporary file with a leading dot would be noticed.
    QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    // The test's own folder must stay empty as well, so the contents were not saved as
    // current.kvs.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList());
    // Only the field changes: the session is not touched.
    QCOMPARE(m_host->session()->actionNames(), QStringList());
}

void tst_ModelsDragDrop::dropPrefersUrlsOverContents()
{
    const QString path = m_dir->filePath(QStringLiteral("file.kvs"));
    writeFile(path, kvWriteSessionConfig(QStringLiteral("h:5/from-file")).toUtf8());
    const QByteArray contents = kvWriteSessionConfig(QStringLiteral("h:5/from-contents")).toUtf8();
    // Both sources are valid and differ in their link, so the text in the field tells which one
    // was used.
    std::unique_ptr<QMimeData> data(mime({path}, &contents));
    QVERIFY(sendDragEnter(data.get()));
    sendDrop(data.get());
    QCOMPARE(m_panel->m_sessionLink->text(), QStringLiteral("h:5/from-file"));
}

void tst_ModelsDragDrop::dropOfHugeContentsIsIgnored()
{
    // A known link beforehand makes an unwanted change visible, whether the field were overwritten
    // or emptied.
    m_panel->m_sessionLink->setText(QStringLiteral("h:1/kept"));
    const QByteArray contents =
        kvWriteSessionConfig(QStringLiteral("h:6/huge")).toUtf8() + QByteArray(int(kvSessionConfigMaxSize), ' ');
    std::unique_ptr<QMimeData> data(mime({}, &contents));
    QVERIFY(!sendDragEnter(data.get()));
    sendDrop(data.get()); // even if a drop came anyway
    QCOMPARE(m_panel->m_sessionLink->text(), QStringLiteral("h:1/kept"));
}

void tst_ModelsDragDrop::dropOfHugeFileLogs()
{
    const QString path = m_dir->filePath(QStringLiteral("huge.kvs"));
    writeFile(path,
              kvWriteSessionConfig(QStringLiteral("h:7/huge")).toUtf8() + QByteArray(int(kvSessionConfigMaxSize), ' '));
    m_panel->m_sessionLink->setText(QStringLiteral("h:1/kept"));
    std::unique_ptr<QMimeData> data(mime({path}));
    QVERIFY(sendDragEnter(data.get())); // the name is all a drag shows
    sendDrop(data.get());
    QCOMPARE(m_panel->m_sessionLink->text(), QStringLiteral("h:1/kept"));
    QCOMPARE(m_panel->m_sessionFile, QString());
    // The whole log is compared, so the failure must be reported exactly once and nothing else
    // logged since init().
    QCOMPARE(m_log, QStringList{QStringLiteral("Unable to load collaboration config %1").arg(path)});
    // The failed load is reported in the log alone, without a dialog that would block the drop.
    QVERIFY(!QApplication::activeModalWidget());
}

// Supplies main() with the QApplication that widgets need. The include after it brings in the
// meta-object code, required because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(tst_ModelsDragDrop)
#include "tst_modelsdragdrop.moc"
