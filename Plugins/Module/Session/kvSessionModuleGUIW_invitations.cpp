// The three invitations: calendar event, e-mail and text for the clipboard.
#include "kvSessionModuleGUIW.h"

#include "kvInvitation.h"
#include "kvSessionLookup.h"
#include "kvSessionTextInviteDialogImpl.h"

#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QMessageBox>
#include <QStatusBar>
#include <QUrl>
#include <QUuid>

void kvSessionModuleGUIW::invite()
{
    if (m_sessionLink->text().isEmpty())
        return;
    switch (m_invitationType->currentIndex()) {
    case 0:
        inviteByCalendar();
        break;
    case 1:
        inviteByEmail();
        break;
    default:
        inviteByText();
        break;
    }
}

void kvSessionModuleGUIW::inviteByCalendar()
{
    writeAndOpenInvitation(kvCalendarInvitationFileName, calendarInvitation());
}

void kvSessionModuleGUIW::inviteByEmail()
{
    writeAndOpenInvitation(kvEmailInvitationFileName, emailInvitation());
}

void kvSessionModuleGUIW::inviteByText()
{
    m_textInviteDialog->m_text->clear();
    m_textInviteDialog->m_text->setPlainText(invitationText(QStringLiteral("\n")));
    m_textInviteDialog->show();
}

QString kvSessionModuleGUIW::invitationText(const QString& lineBreak)
{
    const QString link = m_sessionLink->text();
    kvSessionService* session = sessionService();
    const bool open = session && session->checkPassword(QString(), link);
    return kvInvitationText(m_userName->text(), link, open ? tr("not required") : tr("required"), lineBreak);
}

QString kvSessionModuleGUIW::emailInvitation()
{
    return kvEmailInvitation(invitationText(QStringLiteral("\r\n")), sessionConfigBase64());
}

QString kvSessionModuleGUIW::calendarInvitation()
{
    // The description is built with plain line breaks: the calendar's TEXT
    // escaping turns them, and whatever the name or address holds, into
    // escapes, so that the description stays one content line.
    return kvCalendarInvitation(kvCalendarUid(QUuid::createUuid()), kvCalendarTimesAt(QDateTime::currentDateTime()),
                                invitationText(QStringLiteral("\n")), sessionConfigBase64());
}

QString kvSessionModuleGUIW::sessionConfigBase64()
{
    return kvConfigBase64(sessionConfig());
}

void kvSessionModuleGUIW::writeAndOpenInvitation(const QString& fileName, const QString& content)
{
    bool folderExists = false;
    const QString path = QDir(kvInvitationFolder(&folderExists)).filePath(fileName);
    if (!folderExists || !kvWriteInvitationFile(path, content.toUtf8())) {
        QMessageBox::critical(this, tr("Invite"), tr("Unable to create file %1.").arg(path), QMessageBox::Ok,
                              QMessageBox::Ok);
        return;
    }
    // fromLocalFile: a "#", "?" or "%" in the path is part of the name, not of the URL.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        QMessageBox::critical(
            this, tr("Invite"),
            tr("Unable to open the file %1.\nCheck if a suitable application is installed on your system.").arg(path),
            QMessageBox::Ok, QMessageBox::Ok);
    }
}

void kvSessionModuleGUIW::createTextInviteDialog()
{
    m_textInviteDialog = new kvSessionTextInviteDialogImpl(this);
    m_textInviteDialog->setWindowTitle(tr("Text Invitation"));
    connect(m_textInviteDialog->m_copyToClipboard, &QPushButton::clicked, this,
            &kvSessionModuleGUIW::copyInvitationToClipboard);
}

void kvSessionModuleGUIW::copyInvitationToClipboard()
{
    // The document's text, with whatever the user edited.
    QGuiApplication::clipboard()->setText(m_textInviteDialog->m_text->document()->toPlainText(), QClipboard::Clipboard);
    const QString message = tr("Invitation sucessfully copied to clipboard");
    // A translation may leave the message empty on purpose: then the bar is cleared.
    if (message.isEmpty())
        statusBar()->clearMessage();
    else
        statusBar()->showMessage(message, 5000);
}
