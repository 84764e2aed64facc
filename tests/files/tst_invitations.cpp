// The panel's invitations: calendar and e-mail files opened by the desktop,
// and the text invitation dialog with its copy to the clipboard.
#include "kvQuotedPrintableDecoder.h"
#include "kvSessionConfig.h"
#include "kvSessionModuleGUIW.h"
#include "kvSessionTextInviteDialogImpl.h"
#include "kvStandardReaders.h"

#include <kvModalAnswerer.h>
#include <kvTestFiles.h>
#include <kvTestHost.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QUuid>
#include <QtTest>

#include <memory>

namespace {

using kvTestFiles::readAll;

// The value of the first content line with that name ("" when none).
QString contentValue(const QStringList& lines, const QString& name)
{
    // The separator is part of the match, so a longer property name with the same beginning
    // doesn't count. The value starts after the line's first colon, which skips parameters:
    // "ATTACH;VALUE=BINARY:QUJD" gives "QUJD". DESCRIPTION occurs in the event and in its alarm,
    // and the first one found wins.
    for (const QString& line : lines)
        if (line.startsWith(name + QLatin1Char(':')) || line.startsWith(name + QLatin1Char(';')))
            return line.mid(line.indexOf(QLatin1Char(':')) + 1);
    return QString();
}

// Splits file content into its lines and checks on the way that CR and LF occur only as pairs and
// that the last line is closed too.
QStringList crlfLines(const QByteArray& bytes)
{
    const QString text = QString::fromUtf8(bytes);
    // QVERIFY and QCOMPARE return without a value on failure, which a function with a result can't
    // do, so they run in a lambda. A failure ends only the lambda: the test is marked as failed,
    // yet the splitting below still runs.
    [&] {
        QVERIFY(text.endsWith(QLatin1String("\r\n")));
        // Equal counts mean that each LF belongs to a CR LF pair; the next check says the same for
        // each CR.
        QCOMPARE(text.count(QLatin1Char('\n')), text.count(QLatin1String("\r\n")));
        QCOMPARE(text.count(QLatin1Char('\r')), text.count(QLatin1String("\r\n")));
    }();
    QStringList lines = text.split(QStringLiteral("\r\n"));
    // The text ends in CR LF, so the split leaves an empty entry after it: "A\r\nB\r\n" gives "A",
    // "B" and "". Without this removal line counts would be one too high and last() would be
    // empty.
    lines.removeLast();
    return lines;
}

// Undoes iCalendar text escaping in a single pass from left to right. Replacing one escape after
// the other would misread an escaped backslash that stands before an "n": backslash, backslash,
// "n" has to give a backslash and an "n", not a line break.
QString unescapeText(const QString& value)
{
    QString out;
    for (int i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is. Otherwise the
        // index moves on to the escaped character, so that it isn't looked at again as the start
        // of another escape.
        if (value.at(i) == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar e = value.at(++i);
            out += (e == QLatin1Char('n') || e == QLatin1Char('N')) ? QChar(QLatin1Char('\n')) : e;
        } else {
            out += value.at(i);
        }
    }
    return out;
}

// The text part of the e-mail as the lines between its header and the second boundary.
QByteArray emailTextPart(const QStringList& lines)
{
    // Two lines on from the encoding header: past the header itself and past the empty line that
    // ends the header block.
    const int start = lines.indexOf(QStringLiteral("Content-Transfer-Encoding: quoted-printable")) + 2;
    const int end = lines.lastIndexOf(QStringLiteral("--textmessage")) - 1;
    // The CR LF has to come back between the lines, since decodeQp recognises a soft line break
    // only as "=" followed by CR LF. Quoted-printable text is ASCII, so toLatin1 loses nothing.
    return lines.mid(start, end - start).join(QStringLiteral("\r\n")).toLatin1();
}

// The attachment of the e-mail: the line after the attachment's header block.
QString emailAttachment(const QStringList& lines)
{
    // Counted from the end: the last line is the closing boundary, so the base64 text has to stand
    // unfolded on the single line before it.
    return lines.at(lines.size() - 2);
}

// The line of 65 asterisks that stands below the first line of the invitation text and also ends
// it.
const QString kRule = QString(65, QLatin1Char('*'));

} // namespace

// Stands in for the desktop: receives what QDesktopServices would open.
class UrlOpener : public QObject
{
    Q_OBJECT
public:
    // In order of arrival. The tests compare the whole list, so a second, unwanted opening fails
    // them just as a missing one does.
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this by the name given to setUrlHandler, so it has to stay a slot
    // called "open" that takes one QUrl.
    void open(const QUrl& url) { opened << url; }
};

// Each test, and each data row, runs between init and cleanup with its own panel, host and
// temporary directory; only the opener is shared by them all. Most tests fill the panel's fields,
// call its "invite" slot and then look at the file, the opened URLs, the message box or the text
// dialog. A function ending in _data supplies the rows for the test of the same name.
class tst_Invitations : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void emptyAddressInvitesNothing_data();
    void emptyAddressInvitesNothing();
    void calendarFileIsWrittenAndOpened();
    void calendarUidsDiffer();
    void emailFileIsWrittenAndOpened();
    void passwordLine_data();
    void passwordLine();
    void percentInNameShownLiterally();
    void injectedAddressStaysInItsValue();
    void plantedLinkIsLeftUntouched_data();
    void plantedLinkIsLeftUntouched();
    void uncreatableFileShowsBox();
    void missingTemporaryFolderShowsBox_data();
    void missingTemporaryFolderShowsBox();
    void unopenableFileShowsBoxAndStays();
    void pathWithUrlCharactersOpensTheRightFile();
    void separatorsAreSpacesInCalendarOnly();
    void calendarParsesInICalendar_data();
    void calendarParsesInICalendar();
    void emailParsesInMimeReader_data();
    void emailParsesInMimeReader();

    void textDialogForm();
    void textInvitationShowsAndReplacesText();
    void copyToClipboardCopiesEditedText();

private:
    // These helpers are outside the private slots, so Qt Test doesn't run them as tests.
    void readerCases();
    QString inviteWith(int kind, const QString& name, const QString& link);
    // Asks for the temporary path at each call, so the answer follows a test that changes TMPDIR.
    QString tempFile(const QString& name) const { return QDir::tempPath() + QLatin1Char('/') + name; }
    QStringList tempEntries() const
    {
        // QDir::System adds entries such as dangling links and sockets, which a plain listing
        // would leave out.
        return QDir(QDir::tempPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    }

    UrlOpener m_opener;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<kvTestHost> m_host;
    // Owned here: made in init and deleted in cleanup, before the host goes.
    kvSessionModuleGUIW* m_panel = nullptr;
};

void tst_Invitations::initTestCase()
{
    // A default-constructed QSettings takes its storage place from these two names, so settings
    // kept that way stay apart from those of other programs.
    QCoreApplication::setOrganizationName(QStringLiteral("KalvoTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_invitations"));
    // No application is started: the desktop's opener is this test's.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_opener, "open");
}

void tst_Invitations::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void tst_Invitations::init()
{
    // Has to come before TMPDIR is set below, because QTemporaryDir puts its own directory under
    // the current temporary path.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The host comes before the panel, because its session answers the panel's password question;
    // cleanup takes the two down in reverse order.
    m_host = std::make_unique<kvTestHost>();
    // The invitations go to the temporary directory: this test's own.
    qputenv("TMPDIR", QFile::encodeName(m_dir->path()));
    // The opener outlives the single test, so URLs from the one before have to go.
    m_opener.opened.clear();
    m_panel = new kvSessionModuleGUIW(nullptr);
    // The starting name and address. Tests that don't set their own expect "Ada" and "h:1/s" in
    // the results.
    m_panel->m_userName->setText(QStringLiteral("Ada"));
    m_panel->m_sessionLink->setText(QStringLiteral("h:1/s"));
}

void tst_Invitations::cleanup()
{
    // The panel goes first, while its host still exists. TMPDIR is unset before its directory is
    // removed, so the next init creates a new directory outside the old one.
    delete m_panel;
    m_panel = nullptr;
    m_host.reset();
    qunsetenv("TMPDIR");
    m_dir.reset();
    // Runs the event loop while it waits, so widgets with a pending deleteLater can still go. A
    // top-level widget that remains fails the test that left it behind.
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_Invitations::emptyAddressInvitesNothing_data()
{
    // The number is the index in the panel's invitation type box: 0 calendar, 1 e-mail, 2 text.
    // The other tests use the same numbers.
    QTest::addColumn<int>("kind");
    QTest::newRow("calendar") << 0;
    QTest::newRow("email") << 1;
    QTest::newRow("text") << 2;
}

void tst_Invitations::emptyAddressInvitesNothing()
{
    QFETCH(int, kind);
    m_panel->m_sessionLink->clear();
    m_panel->m_invitationType->setCurrentIndex(kind);
    kvModalAnswerer answerer;
    answerer.enqueue(kvModalAnswerer::rejectDialog()); // a box that must not come
    // Called by name through the meta-object. Panel and test share a thread, so this is a direct
    // call and invite has returned when the checks begin.
    QMetaObject::invokeMethod(m_panel, "invite");
    QCOMPARE(tempEntries(), QStringList());
    QVERIFY(m_opener.opened.isEmpty());
    QVERIFY(!m_panel->m_textInviteDialog->isVisible());
    // A box that did come would have left an entry here, in the form "QMessageBox:Invite".
    QCOMPARE(answerer.answered(), QStringList());
}

void tst_Invitations::calendarFileIsWrittenAndOpened()
{
    m_panel->m_invitationType->setCurrentIndex(0);
    // The two times taken around the call bracket the stamp that invite writes.
    const QDateTime before = QDateTime::currentDateTime();
    QMetaObject::invokeMethod(m_panel, "invite");
    const QDateTime after = QDateTime::currentDateTime();
    const QString path = tempFile(QStringLiteral("Kalvo-Collaboration.ics"));
    // The URL is built from the path the test expects, so this checks the folder and the file name
    // as well as the single opening.
    QCOMPARE(m_opener.opened, QList<QUrl>{QUrl::fromLocalFile(path)});
    const QStringList lines = crlfLines(readAll(path));
    // Each property takes one line here, long ones included, so a folded value or one that breaks
    // out of its line changes the count.
    QCOMPARE(lines.size(), 18);
    QCOMPARE(lines.first(), QStringLiteral("BEGIN:VCALENDAR"));
    QCOMPARE(lines.last(), QStringLiteral("END:VCALENDAR"));

    // Times: the stamp is now, the event spans its hour.
    const QString stamp = contentValue(lines, QStringLiteral("DTSTAMP"));
    const QDateTime stamped = QDateTime::fromString(stamp, QStringLiteral("yyyyMMdd'T'HHmmss"));
    QVERIFY2(stamped.isValid(), qPrintable(stamp));
    // The stamp has whole seconds, so the milliseconds are taken off the lower bound. With a start
    // at 10:15:30.700 a stamp of 10:15:30 would otherwise seem too early.
    QVERIFY(stamped >= before.addMSecs(-before.time().msec()) && stamped <= after);
    // The first 11 characters are the eight date digits, the T and the hour, so a time of 101530
    // becomes 100000.
    QCOMPARE(contentValue(lines, QStringLiteral("DTSTART")), stamp.left(11) + QStringLiteral("0000"));
    const QDateTime start =
        QDateTime::fromString(contentValue(lines, QStringLiteral("DTSTART")), QStringLiteral("yyyyMMdd'T'HHmmss"));
    const QDateTime end =
        QDateTime::fromString(contentValue(lines, QStringLiteral("DTEND")), QStringLiteral("yyyyMMdd'T'HHmmss"));
    // Both times are taken as UTC to compare what the clock shows. As local times, an hour in
    // which daylight saving begins or ends could give another difference. The dates count too, so
    // 23:00 to 00:00 on the next day is also 3600 seconds.
    QCOMPARE(QDateTime(start.date(), start.time(), Qt::UTC).secsTo(QDateTime(end.date(), end.time(), Qt::UTC)), 3600);

    // The description: one line that reads back as the text invitation.
    const QString description = contentValue(lines, QStringLiteral("DESCRIPTION"));
    // Undoing the escapes has to give the same text that the text invitation shows, with LF
    // between its lines.
    QCOMPARE(unescapeText(description), m_panel->invitationText(QStringLiteral("\n")));
    // Looks at the value before unescaping: the line breaks have to be there as a backslash and an
    // "n", on the same content line.
    QVERIFY(description.contains(QLatin1String("Kalvo Meeting.\\n") + kRule
                                 + QLatin1String("\\nJoin Kalvo Session: h:1/s\\n")));

    const QString attachment = contentValue(lines, QStringLiteral("ATTACH"));
    // The option makes a character outside the base64 alphabet fail the decoding; by default it
    // would be skipped and go unnoticed.
    QCOMPARE(QString::fromUtf8(QByteArray::fromBase64(attachment.toLatin1(), QByteArray::AbortOnBase64DecodingErrors)),
             m_panel->sessionConfig());
    QCOMPARE(attachment, m_panel->sessionConfigBase64());
    QCOMPARE(lines.at(2), QStringLiteral("PRODID:-//Palemar GmbH//Kalvo Collaboration//EN"));
}

void tst_Invitations::calendarUidsDiffer()
{
    // Takes the text straight from the panel, without a file. Two calls with the same name and
    // address still have to give two different UIDs.
    const QStringList first = crlfLines(m_panel->calendarInvitation().toUtf8());
    const QStringList second = crlfLines(m_panel->calendarInvitation().toUtf8());
    const QString a = contentValue(first, QStringLiteral("UID"));
    const QString b = contentValue(second, QStringLiteral("UID"));
    QVERIFY(a != b);
    // Lower-case hexadecimal digits in groups of 8, 4, 4, 4 and 12, without the braces that
    // QUuid::toString adds by default.
    const QRegularExpression form(QStringLiteral("^[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}$"));
    QVERIFY2(form.match(a).hasMatch(), qPrintable(a));
    QVERIFY2(form.match(b).hasMatch(), qPrintable(b));
}

void tst_Invitations::emailFileIsWrittenAndOpened()
{
    m_panel->m_invitationType->setCurrentIndex(1);
    QMetaObject::invokeMethod(m_panel, "invite");
    const QString path = tempFile(QStringLiteral("Kalvo-Collaboration.eml"));
    QCOMPARE(m_opener.opened, QList<QUrl>{QUrl::fromLocalFile(path)});
    const QStringList lines = crlfLines(readAll(path));
    QCOMPARE(lines.first(), QStringLiteral("Subject: Kalvo Meeting"));
    QCOMPARE(lines.last(), QStringLiteral("--textmessage--"));
    // Decoded with the test's own decoder, the part has to match the invitation text with CR LF
    // between its lines, down to the last character.
    QCOMPARE(QString::fromUtf8(decodeQp(emailTextPart(lines))), m_panel->invitationText(QStringLiteral("\r\n")));
    QCOMPARE(QString::fromUtf8(
                 QByteArray::fromBase64(emailAttachment(lines).toLatin1(), QByteArray::AbortOnBase64DecodingErrors)),
             m_panel->sessionConfig());
    // Loading the attachment gives the address back.
    m_panel->m_sessionLink->clear();
    // The address field was emptied first, so the address checked below can only come from the
    // attachment.
    m_panel->setSessionConfig(QString::fromUtf8(QByteArray::fromBase64(emailAttachment(lines).toLatin1())));
    QCOMPARE(m_panel->m_sessionLink->text(), QStringLiteral("h:1/s"));
}

void tst_Invitations::passwordLine_data()
{
    // What the session answers when it is asked whether the empty password opens it, and the line
    // the invitation then has to show.
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("line");
    QTest::newRow("empty password accepted") << true << "Password: not required";
    QTest::newRow("empty password refused") << false << "Password: required";
}

void tst_Invitations::passwordLine()
{
    QFETCH(bool, open);
    QFETCH(QString, line);
    QStringList asked;
    // Records the question and gives the row's answer. It refers to local variables of this test,
    // so it must not be called after the test has returned.
    m_host->session()->passwordCheck = [&](const QString& password, const QString& link) {
        asked << password << link;
        return open;
    };
    const QStringList lines = m_panel->invitationText(QStringLiteral("\n")).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 9);
    // The last but one of the nine lines; the closing line of asterisks follows it at index 8.
    QCOMPARE(lines.at(7), line);
    // One password and one address, so the session is asked exactly once, with an empty password
    // and the address from the panel.
    QCOMPARE(asked, (QStringList{QString(), QStringLiteral("h:1/s")}));
}

void tst_Invitations::percentInNameShownLiterally()
{
    // The name looks like the place markers of QString::arg. If the text were filled in by one arg
    // call after the other, a later call would replace the markers inside the name.
    m_panel->m_userName->setText(QStringLiteral("%2 and %1"));
    m_panel->m_invitationType->setCurrentIndex(2);
    QMetaObject::invokeMethod(m_panel, "invite");
    const QString text = m_panel->m_textInviteDialog->m_text->toPlainText();
    QVERIFY2(text.startsWith(QLatin1String("%2 and %1 invited you to a scheduled Kalvo Meeting.\n")), qPrintable(text));
    // Found once, so the address stands in its own line and hasn't also been put into the name.
    QCOMPARE(text.count(QLatin1String("h:1/s")), 1);
}

void tst_Invitations::injectedAddressStaysInItsValue()
{
    // The address as a configuration may carry it: line breaks as character references.
    m_panel->setSessionConfig(QStringLiteral(
        "<kalvo_collaboration version=\"1\" link=\"h:1/s=3D&#13;&#10;BEGIN:VEVENT&#13;&#10;--textmessage\"/>"));
    // Character references keep CR and LF in an XML attribute, where plain line breaks would be
    // read as spaces. So the address really holds two line breaks, one line that looks like a
    // component and one that looks like a boundary.
    const QString address = QStringLiteral("h:1/s=3D\r\nBEGIN:VEVENT\r\n--textmessage");
    QCOMPARE(m_panel->m_sessionLink->text(), address);
    m_panel->m_userName->setText(QStringLiteral("Eve\r\nBcc: all@example.com"));

    const QStringList calendar = crlfLines(m_panel->calendarInvitation().toUtf8());
    // The same 18 lines as for an ordinary address, so nothing in the name or address has begun a
    // content line of its own.
    QCOMPARE(calendar.size(), 18);
    // One each for the calendar, its event and its alarm; the "BEGIN:VEVENT" in the address must
    // not become a fourth.
    QCOMPARE(calendar.filter(QRegularExpression(QStringLiteral("^BEGIN:"))).size(), 3);
    // The CR LF pairs in the address read back as a single LF each.
    QVERIFY(unescapeText(contentValue(calendar, QStringLiteral("DESCRIPTION")))
                .contains(QLatin1String("Join Kalvo Session: h:1/s=3D\nBEGIN:VEVENT\n--textmessage\n")));

    const QStringList mail = crlfLines(m_panel->emailInvitation().toUtf8());
    // Two boundaries that open the parts and one that closes the message. The "--textmessage" in
    // the address must not stand at the start of a line.
    QCOMPARE(mail.filter(QRegularExpression(QStringLiteral("^--"))),
             (QStringList{"--textmessage", "--textmessage", "--textmessage--"}));
    QCOMPARE(mail.indexOf(QString()), 4); // the header ends where the template's does
    QVERIFY(!mail.contains(QStringLiteral("Bcc: all@example.com")));
    const QString decoded = QString::fromUtf8(decodeQp(emailTextPart(mail)));
    // The "=3D" in the address has to survive as these three characters, which means its "=" was
    // encoded as well ("=3D3D"). Left as it was, it would decode to a lone "=".
    QVERIFY2(decoded.contains(QLatin1String("Join Kalvo Session: h:1/s=3D\r\nBEGIN:VEVENT\r\n--textmessage\r\n")),
             qPrintable(decoded));
    QVERIFY(decoded.startsWith(QLatin1String("Eve\r\nBcc: all@example.com invited you")));
}

void tst_Invitations::plantedLinkIsLeftUntouched_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    QTest::newRow("calendar") << 0 << "Kalvo-Collaboration.ics";
    QTest::newRow("email") << 1 << "Kalvo-Collaboration.eml";
}

void tst_Invitations::plantedLinkIsLeftUntouched()
{
    QFETCH(int, kind);
    QFETCH(QString, name);
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath(QStringLiteral("victim"));
    {
        // The inner block closes the file, so its content is on disk before the invitation is
        // written.
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("precious");
    }
    const QString path = tempFile(name);
    // Puts a link with the invitation's file name in the temporary directory, pointing at the
    // other file. Writing through it would overwrite "precious".
    QVERIFY(QFile::link(victim, path));
    m_panel->m_invitationType->setCurrentIndex(kind);
    QMetaObject::invokeMethod(m_panel, "invite");
    QCOMPARE(readAll(victim), QByteArray("precious"));
    // The link itself has been replaced by an ordinary file, which holds the invitation and is the
    // one opened.
    QVERIFY(!QFileInfo(path).isSymLink());
    QVERIFY(readAll(path).startsWith(kind == 0 ? "BEGIN:VCALENDAR\r\n" : "Subject: Kalvo Meeting\r\n"));
    QCOMPARE(m_opener.opened, QList<QUrl>{QUrl::fromLocalFile(path)});
}

void tst_Invitations::uncreatableFileShowsBox()
{
    const QString path = tempFile(QStringLiteral("Kalvo-Collaboration.ics"));
    // A directory that isn't empty takes the place of the file, so the path can neither be opened
    // for writing nor cleared by a simple remove.
    QVERIFY(QDir().mkpath(path + QStringLiteral("/inner")));
    m_panel->m_invitationType->setCurrentIndex(0);
    kvModalAnswerer answerer;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Runs while the box is open, so its text and icon are copied here for the checks after invite
    // has returned. The click on Ok then closes the box and lets invite go on.
    answerer.enqueue([&](QWidget* dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            text = box->text();
            icon = box->icon();
        }
        kvModalAnswerer::clickStandardButton(QMessageBox::Ok)(dialog);
    });
    QMetaObject::invokeMethod(m_panel, "invite");
    // Exactly one box, listed by its class and its title.
    QCOMPARE(answerer.answered(), QStringList{QStringLiteral("QMessageBox:Invite")});
    QCOMPARE(text, QStringLiteral("Unable to create file %1.").arg(path));
    QCOMPARE(icon, QMessageBox::Critical);
    QVERIFY(m_opener.opened.isEmpty());
    // The directory in the way, and what is in it, must still be there after the failure.
    QVERIFY(QFileInfo(path + QStringLiteral("/inner")).isDir());
}

void tst_Invitations::missingTemporaryFolderShowsBox_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("calendar") << 0 << "Kalvo-Collaboration.ics";
    QTest::newRow("email") << 1 << "Kalvo-Collaboration.eml";
}

void tst_Invitations::missingTemporaryFolderShowsBox()
{
    QFETCH(int, kind);
    QFETCH(QString, fileName);
    // Qt answers an empty temporary path for a TMPDIR that does not exist.
    const QString missing = m_dir->filePath(QStringLiteral("gone"));
    qputenv("TMPDIR", QFile::encodeName(missing));
    QCOMPARE(QDir::tempPath(), QString());
    // With an empty temporary path, folder, slash and name join to a file in the root directory.
    // Such a file may already exist, so its state before the call is noted and compared
    // afterwards.
    const QString atRoot = QStringLiteral("/") + fileName;
    const bool atRootBefore = QFileInfo::exists(atRoot);
    m_panel->m_invitationType->setCurrentIndex(kind);
    kvModalAnswerer answerer;
    QString text;
    answerer.enqueue([&](QWidget* dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog))
            text = box->text();
        kvModalAnswerer::clickStandardButton(QMessageBox::Ok)(dialog);
    });
    QMetaObject::invokeMethod(m_panel, "invite");
    QCOMPARE(answerer.answered(), QStringList{QStringLiteral("QMessageBox:Invite")});
    // The message names the folder that TMPDIR asks for, although QDir::tempPath() is empty.
    // Passing both values to one arg call keeps a "%" in the first from being taken for a marker.
    QCOMPARE(text, QStringLiteral("Unable to create file %1/%2.").arg(missing, fileName));
    QVERIFY(m_opener.opened.isEmpty());
    // The missing folder isn't created, and the checks after this one look for a file that ended
    // up in the root or the current directory instead.
    QVERIFY(!QFileInfo::exists(missing));
    QCOMPARE(QFileInfo::exists(atRoot), atRootBefore);
    QVERIFY(!QFileInfo::exists(QDir::current().filePath(fileName)));
}

void tst_Invitations::unopenableFileShowsBoxAndStays()
{
    // A handler whose slot does not exist: the desktop reports failure.
    QObject nobody;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &nobody, "noSuchSlot");
    m_panel->m_invitationType->setCurrentIndex(1);
    kvModalAnswerer answerer;
    QString text;
    answerer.enqueue([&](QWidget* dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog))
            text = box->text();
        kvModalAnswerer::clickStandardButton(QMessageBox::Ok)(dialog);
    });
    // Qt warns when the slot can't be found. The expected warning has to be announced before the
    // call, and the test fails if it doesn't come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("noSuchSlot|No such method")));
    QMetaObject::invokeMethod(m_panel, "invite");
    // Put back before the checks, because a failing check leaves the function at once and the
    // later tests would then run without their opener.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_opener, "open");
    const QString path = tempFile(QStringLiteral("Kalvo-Collaboration.eml"));
    QCOMPARE(answerer.answered(), QStringList{QStringLiteral("QMessageBox:Invite")});
    QCOMPARE(text,
             QStringLiteral("Unable to open the file %1.\nCheck if a suitable application is installed on "
                            "your system.")
                 .arg(path));
    // Only the opening failed: the written file stays, so the user can still open it from the path
    // in the message.
    QVERIFY(readAll(path).startsWith("Subject: Kalvo Meeting\r\n"));
}

void tst_Invitations::pathWithUrlCharactersOpensTheRightFile()
{
    // "#" begins a fragment in a URL, "?" a query, and "%20" stands for a space. If the path were
    // parsed as a URL, it would end after "a "; a URL made from a local file brings all of it
    // back.
    const QString odd = m_dir->filePath(QStringLiteral("a #b?c%20d"));
    QVERIFY(QDir().mkpath(odd));
    qputenv("TMPDIR", QFile::encodeName(odd));
    m_panel->m_invitationType->setCurrentIndex(0);
    QMetaObject::invokeMethod(m_panel, "invite");
    QCOMPARE(m_opener.opened.size(), 1);
    const QString opened = m_opener.opened.first().toLocalFile();
    QCOMPARE(opened, odd + QStringLiteral("/Kalvo-Collaboration.ics"));
    QVERIFY(readAll(opened).startsWith("BEGIN:VCALENDAR\r\n"));
}

void tst_Invitations::separatorsAreSpacesInCalendarOnly()
{
    // U+2028, U+2029 and U+0085 are a line separator, a paragraph separator and a next-line
    // character: line breaks to some readers, though neither CR nor LF.
    m_panel->m_userName->setText(QStringLiteral("Ada\u2028Lovelace"));
    m_panel->m_sessionLink->setText(QStringLiteral("h:1/s\u2029x\u0085y"));
    const QString separators = QStringLiteral("\u2028\u2029\u0085");
    const auto hasSeparator = [&](const QString& text) {
        return std::any_of(separators.begin(), separators.end(), [&](QChar c) { return text.contains(c); });
    };

    const QString calendar = m_panel->calendarInvitation();
    QVERIFY(!hasSeparator(calendar));
    const QString description = unescapeText(contentValue(crlfLines(calendar.toUtf8()), QStringLiteral("DESCRIPTION")));
    QVERIFY2(description.startsWith(QLatin1String("Ada Lovelace invited you")), qPrintable(description));
    // Each separator has become one space, so U+2029 and U+0085 in the address give "h:1/s x y".
    QVERIFY(description.contains(QLatin1String("\nJoin Kalvo Session: h:1/s x y\n")));
    // The attachment carries the address unchanged.
    const QString attachment = contentValue(crlfLines(calendar.toUtf8()), QStringLiteral("ATTACH"));
    QCOMPARE(kvReadSessionConfigLink(QString::fromUtf8(QByteArray::fromBase64(attachment.toLatin1()))),
             QStringLiteral("h:1/s\u2029x\u0085y"));

    // The e-mail keeps the separators: they pass through the encoding and come back from decodeQp
    // as they were typed.
    const QString mail = QString::fromUtf8(decodeQp(emailTextPart(crlfLines(m_panel->emailInvitation().toUtf8()))));
    QVERIFY2(mail.startsWith(QStringLiteral("Ada\u2028Lovelace invited you")), qPrintable(mail));
    QVERIFY(mail.contains(QStringLiteral("Join Kalvo Session: h:1/s\u2029x\u0085y\r\n")));

    m_panel->m_invitationType->setCurrentIndex(2);
    QMetaObject::invokeMethod(m_panel, "invite");
    // The document's raw text: its plain text shows U+2028 and U+2029 as the
    // line breaks they are, and its own paragraphs end in U+2029.
    const QString text = m_panel->m_textInviteDialog->m_text->document()->toRawText();
    QVERIFY2(text.startsWith(QStringLiteral("Ada\u2028Lovelace invited you")), qPrintable(text));
    // The first U+2029 belongs to the address; the one after "y" is the document's own end of
    // paragraph.
    QVERIFY(text.contains(QStringLiteral("Join Kalvo Session: h:1/s\u2029x\u0085y\u2029")));
}

// Names and addresses that must stay inside their own value in both files.
void tst_Invitations::readerCases()
{
    // Both reader tests use these rows, so each name and address goes through the calendar and the
    // e-mail alike.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("link");
    QTest::newRow("plain") << "Ada"
                           << "h:1/s";
    // Written without escaping, this address would close the event and begin a second one with its
    // own summary and alarm.
    QTest::newRow("address with a line break and BEGIN after it")
        << "Ada"
        << "h:1/s\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nSUMMARY:Evil\r\nBEGIN:VALARM";
    QTest::newRow("address with a bare LF and a property") << "Ada"
                                                           << "h:1/s\nATTACH:http://evil.example/x";
    // No backslash before "n", "," or ";" here: python3-icalendar 4 unescapes
    // by successive replacing and misreads those pairs (the escaping itself
    // is checked against the RFC 5545 grammar in tst_sessionformat).
    QTest::newRow("name with commas, semicolons and backslashes") << "Doe, John; C:\\temp\\Jr"
                                                                  << "h:1/a,b;c\\d";
    // If the "=" signs weren't encoded, "=3D" would turn into "=" and the "=" before the CR LF
    // would be a soft line break. The rest imitates a complete HTML part with its closing
    // boundary.
    QTest::newRow("address with =3D and a boundary")
        << "Ada"
        << "h:1/s?k=3D1=\r\n--textmessage\r\nContent-Type: text/html\r\n\r\n<b>x</b>\r\n--textmessage--";
    QTest::newRow("name adding a header") << "Eve\r\nBcc: all@example.com\r\n"
                                          << "h:1/s";
    // Each of the 120 letters is two bytes in UTF-8 and so six characters in quoted-printable, 720
    // in all. That is far above the 76 characters a line may have, so the name needs soft line
    // breaks.
    QTest::newRow("long non-ascii name") << QString(120, QChar(0x00FC)) + QStringLiteral(" \u20ac") << "h:1/s";
}

// Writes the invitation of that kind through the panel, with the address
// arriving as a configuration would bring it, and answers the file's path.
QString tst_Invitations::inviteWith(int kind, const QString& name, const QString& link)
{
    // Through the configuration, the address reaches the field with its line breaks; the check
    // after it makes sure that it arrived unchanged.
    m_panel->setSessionConfig(kvWriteSessionConfig(link));
    // In a lambda because this function returns a value; a failed check marks the test as failed,
    // but the path is still returned.
    [&] { QCOMPARE(m_panel->m_sessionLink->text(), link); }();
    m_panel->m_userName->setText(name);
    m_panel->m_invitationType->setCurrentIndex(kind);
    QMetaObject::invokeMethod(m_panel, "invite");
    const QString path =
        tempFile(kind == 0 ? QStringLiteral("Kalvo-Collaboration.ics") : QStringLiteral("Kalvo-Collaboration.eml"));
    [&] { QCOMPARE(m_opener.opened, QList<QUrl>{QUrl::fromLocalFile(path)}); }();
    return path;
}

void tst_Invitations::calendarParsesInICalendar_data()
{
    readerCases();
}

void tst_Invitations::calendarParsesInICalendar()
{
    QFETCH(QString, name);
    QFETCH(QString, link);
    // Asked before anything is written: where the reader can't run, the row is skipped, not
    // failed.
    const QString missing = kvStandardReaders::unavailable(true);
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    const QString path = inviteWith(0, name, link);
    QString error;
    const QJsonObject cal = kvStandardReaders::readCalendar(path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // icalendar collects the properties it can't parse in a list for each component; the script
    // joins those lists.
    QCOMPARE(cal.value("errors").toArray(), QJsonArray());
    QCOMPARE(cal.value("components").toVariant().toStringList(), (QStringList{"VCALENDAR", "VEVENT", "VALARM"}));
    QCOMPARE(cal.value("events").toInt(), 1);
    QCOMPARE(cal.value("calendarProperties").toVariant().toStringList(), (QStringList{"VERSION", "PRODID"}));
    // A property that came in through the name or the address would show up here as an extra name.
    QCOMPARE(cal.value("eventProperties").toVariant().toStringList(),
             (QStringList{"UID", "DTSTAMP", "DTSTART", "DTEND", "SUMMARY", "DESCRIPTION", "ATTACH"}));
    QCOMPARE(cal.value("alarmProperties").toVariant().toStringList(),
             (QStringList{"ACTION", "DESCRIPTION", "TRIGGER"}));
    QCOMPARE(cal.value("version").toString(), QStringLiteral("2.0"));
    QCOMPARE(cal.value("prodid").toString(), QStringLiteral("-//Palemar GmbH//Kalvo Collaboration//EN"));
    // The script gives null for a property that occurs twice, which reads as an empty string here,
    // so a second SUMMARY fails this check too.
    QCOMPARE(cal.value("summary").toString(), QStringLiteral("Kalvo Meeting"));
    QCOMPARE(cal.value("alarmDescription").toString(), QStringLiteral("REMINDER"));
    // Seconds relative to the start of the event: -900, which is a quarter of an hour before it.
    QCOMPARE(cal.value("trigger").toDouble(), -15 * 60.0);

    // The reader's description is the text invitation; a line break inside
    // a value reads back as one LF, whatever form it had.
    QString expected = m_panel->invitationText(QStringLiteral("\n"));
    expected.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QCOMPARE(cal.value("description").toString(), expected);

    QCOMPARE(cal.value("attachParams").toObject(),
             (QJsonObject{{"ENCODING", "BASE64"}, {"VALUE", "BINARY"}, {"X-FILENAME", "Kalvo-Collaboration.kvs"}}));
    // The script has decoded the attachment strictly and encoded it again, since JSON can't carry
    // raw bytes; this takes off that second layer.
    const QString attachment = QString::fromUtf8(QByteArray::fromBase64(cal.value("attachment").toString().toLatin1()));
    QCOMPARE(attachment, m_panel->sessionConfig());
    m_panel->m_sessionLink->clear();
    // Loads the attachment into a panel whose address was just cleared, so the full address, line
    // breaks included, has to come out of the file.
    m_panel->setSessionConfig(attachment);
    QCOMPARE(m_panel->m_sessionLink->text(), link);

    // Floating local times: the event spans the hour its stamp lies in.
    const QDateTime stamp = QDateTime::fromString(cal.value("dtstamp").toString(), Qt::ISODate);
    // The script puts "zoned " before a time that has a time zone, and such a text doesn't parse.
    // So this also checks that the time is a floating one.
    QVERIFY2(stamp.isValid(), qPrintable(cal.value("dtstamp").toString()));
    const QDateTime start = QDateTime::fromString(cal.value("dtstart").toString(), Qt::ISODate);
    const QDateTime end = QDateTime::fromString(cal.value("dtend").toString(), Qt::ISODate);
    QCOMPARE(start, QDateTime(stamp.date(), QTime(stamp.time().hour(), 0)));
    QCOMPARE(QDateTime(start.date(), start.time(), Qt::UTC).secsTo(QDateTime(end.date(), end.time(), Qt::UTC)), 3600);
    // A text that isn't a UUID gives the null QUuid.
    QVERIFY(QUuid(cal.value("uid").toString()) != QUuid());
}

void tst_Invitations::emailParsesInMimeReader_data()
{
    readerCases();
}

void tst_Invitations::emailParsesInMimeReader()
{
    QFETCH(QString, name);
    QFETCH(QString, link);
    // The MIME parser is part of Python itself, so the icalendar package isn't needed here.
    const QString missing = kvStandardReaders::unavailable(false);
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    const QString path = inviteWith(1, name, link);
    QString error;
    const QJsonObject mail = kvStandardReaders::readEmail(path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // The strict policy already raises on a defect while parsing; this count also covers each part
    // of the message.
    QCOMPARE(mail.value("defects").toInt(), 0);
    // The complete header in its order. A "Bcc" brought in by the name would be a fifth key.
    QCOMPARE(mail.value("keys").toVariant().toStringList(),
             (QStringList{"Subject", "MIME-Version", "Content-Type", "X-Unsent"}));
    QCOMPARE(mail.value("subject").toString(), QStringLiteral("Kalvo Meeting"));
    QCOMPARE(mail.value("unsent").toString(), QStringLiteral("1"));
    QCOMPARE(mail.value("type").toString(), QStringLiteral("multipart/mixed"));
    QCOMPARE(mail.value("boundary").toString(), QStringLiteral("textmessage"));
    QCOMPARE(mail.value("partTypes").toVariant().toStringList(),
             (QStringList{"text/plain", "application/octet-stream"}));
    QCOMPARE(mail.value("partKeys").toArray().at(0).toVariant().toStringList(),
             (QStringList{"Content-Type", "Content-Transfer-Encoding"}));
    QCOMPARE(mail.value("textEncoding").toString(), QStringLiteral("quoted-printable"));
    QCOMPARE(mail.value("textCharset").toString(), QStringLiteral("utf-8"));

    // Decoding the quoted-printable part gives the text invitation with its
    // CR LF line breaks (a line break inside a value becomes CR LF too),
    // followed by the line end that closes the part.
    QString expected = m_panel->invitationText(QStringLiteral("\r\n"));
    // Two steps, so that existing pairs aren't doubled: "a\r\nb\nc" first becomes "a\nb\nc" and
    // then "a\r\nb\r\nc". Replacing LF alone would turn the first break into CR CR LF.
    expected.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    QCOMPARE(QString::fromUtf8(QByteArray::fromBase64(mail.value("text").toString().toLatin1())),
             expected + QStringLiteral("\r\n"));

    QCOMPARE(mail.value("filename").toString(), QStringLiteral("Kalvo-Collaboration.kvs"));
    QCOMPARE(mail.value("disposition").toString(), QStringLiteral("attachment"));
    QCOMPARE(QString::fromUtf8(QByteArray::fromBase64(mail.value("attachment").toString().toLatin1())),
             m_panel->sessionConfig());
}

void tst_Invitations::textDialogForm()
{
    // The panel has already built the dialog, although no invitation has been made yet; it is
    // hidden until a text invitation needs it.
    kvSessionTextInviteDialogImpl* dialog = m_panel->m_textInviteDialog;
    QVERIFY(dialog);
    QCOMPARE(dialog->parentWidget(), m_panel);
    QCOMPARE(dialog->objectName(), QStringLiteral("kvSessionTextInviteDialog"));
    QCOMPARE(dialog->size(), QSize(538, 416));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Text Invitation"));
    QVERIFY(!dialog->isVisible());
    QVERIFY(!dialog->isModal());
    auto* grid = qobject_cast<QGridLayout*>(dialog->layout());
    QVERIFY(grid);
    QCOMPARE(grid->objectName(), QStringLiteral("gridLayout"));
    QCOMPARE(grid->itemAtPosition(0, 0)->widget(), dialog->m_text);
    auto* row = qobject_cast<QHBoxLayout*>(grid->itemAtPosition(1, 0)->layout());
    QVERIFY(row);
    // A spacer on each side of the button.
    QCOMPARE(row->count(), 3);
    QVERIFY(row->itemAt(0)->spacerItem());
    QCOMPARE(row->itemAt(1)->widget(), dialog->m_copyToClipboard);
    QVERIFY(row->itemAt(2)->spacerItem());
    QCOMPARE(dialog->m_copyToClipboard->text(), QStringLiteral("Copy to Clipboard"));
    QVERIFY(!dialog->m_text->isReadOnly());
    QCOMPARE(dialog->m_text->documentTitle(), QString());

    // Built alone, the form keeps its own title.
    kvSessionTextInviteDialogImpl alone(nullptr);
    QCOMPARE(alone.windowTitle(), QStringLiteral("Dialog"));
}

void tst_Invitations::textInvitationShowsAndReplacesText()
{
    m_panel->m_invitationType->setCurrentIndex(2);
    QMetaObject::invokeMethod(m_panel, "invite");
    kvSessionTextInviteDialogImpl* dialog = m_panel->m_textInviteDialog;
    QVERIFY(dialog->isVisible());
    // No modal window is active: invite has returned with the dialog open, and the panel stays
    // usable beside it.
    QVERIFY(!QApplication::activeModalWidget());
    const QString text = dialog->m_text->toPlainText();
    QCOMPARE(text, m_panel->invitationText(QStringLiteral("\n")));
    QCOMPARE(text.split(QLatin1Char('\n')).size(), 9);
    QVERIFY(text.endsWith(kRule));
    // A text invitation writes no file.
    QCOMPARE(tempEntries(), QStringList());

    // A second invitation while it is open replaces the text in the same dialog.
    dialog->m_text->appendPlainText(QStringLiteral("edited"));
    m_panel->m_sessionLink->setText(QStringLiteral("h:2/second"));
    QMetaObject::invokeMethod(m_panel, "invite");
    QCOMPARE(m_panel->m_textInviteDialog, dialog);
    QVERIFY(dialog->isVisible());
    // Equal to a fresh invitation, so the line appended above is gone and the text was replaced,
    // not extended.
    QCOMPARE(dialog->m_text->toPlainText(), m_panel->invitationText(QStringLiteral("\n")));
    QVERIFY(dialog->m_text->toPlainText().contains(QLatin1String("Join Kalvo Session: h:2/second\n")));
    QVERIFY(m_opener.opened.isEmpty());
}

void tst_Invitations::copyToClipboardCopiesEditedText()
{
    m_panel->m_invitationType->setCurrentIndex(2);
    QMetaObject::invokeMethod(m_panel, "invite");
    kvSessionTextInviteDialogImpl* dialog = m_panel->m_textInviteDialog;
    // A known text, so the comparison below can't succeed with something left on the clipboard
    // earlier.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // Typing goes in at the cursor, so it has to be at the end for the new words to follow the
    // text.
    dialog->m_text->moveCursor(QTextCursor::End);
    QTest::keyClicks(dialog->m_text, QStringLiteral(" Bring coffee."));
    const QString edited = dialog->m_text->document()->toPlainText();
    QVERIFY(edited.endsWith(QLatin1String(" Bring coffee.")));
    QTest::mouseClick(dialog->m_copyToClipboard, Qt::LeftButton);
    // The clipboard has to hold the text as edited, not the invitation as the panel wrote it.
    QCOMPARE(QGuiApplication::clipboard()->text(), edited);
    // The message appears in the panel's status bar, not in the dialog, and is compared letter by
    // letter.
    QCOMPARE(m_panel->statusBar()->currentMessage(), QStringLiteral("Invitation sucessfully copied to clipboard"));
    QVERIFY(dialog->isVisible());
}

// Makes the main function with a QApplication, which the widgets need. The classes with Q_OBJECT
// are declared in this source file, so the moc output has to be included after them.
QTEST_MAIN(tst_Invitations)
#include "tst_invitations.moc"
