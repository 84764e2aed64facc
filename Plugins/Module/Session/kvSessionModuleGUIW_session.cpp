#include "kvSessionModuleGUIW.h"

#include "kvColorValue.h"
#include "kvSessionConstants.h"
#include "kvSessionLookup.h"
#include "kvSessionPasswordDialogImpl.h"

#include <kvKernelServiceFactory.h>
#include <kvSessionProfile.h>
#include <kvSessionService.h>

#include <QAction>
#include <QMessageBox>
#include <QPushButton>

void kvSessionModuleGUIW::join()
{
    // triggered, not toggled, drives spectator mode: this only clears the mark.
    m_spectatorAction->setChecked(false);

    // The others would see a row, an avatar and notices without a name.
    if (!kvSessionProfile::isUsableName(m_userName->text())) {
        QMessageBox::warning(this, tr("Join Session"),
                             tr("Enter your name under My Profile before joining: the other participants know "
                                "you by it."));
        m_userName->setFocus();
        return;
    }

    QString password;
    if (!querySessionPassword(password))
        return;

    // Read after the prompt: a refresh may have run while it was open.
    const QString address = m_sessionLink->text();
    const QString userName = m_userName->text().trimmed();
    if (!kvSessionProfile::isUsableName(userName))
        return;
    const QColor color = kvColorFromVariant(m_colorSelection->currentData(Qt::UserRole));
    const QString room = m_room->text();

    kvSessionService* session = sessionService();
    if (!session)
        return;
    m_joining = true;
    session->join(address, userName, color, room, password, 0);
    m_joining = false;

    // join() ran its own event loop: ask the registry and the service anew.
    if (!sessionConnected())
        return;
    // Only what identifies the session and the user is remembered, never the password.
    m_settings.setValue(QString::fromLatin1(kvSessionConstants::SessionLinkSetting), address);
    m_settings.setValue(QString::fromLatin1(kvSessionConstants::UserNameSetting), userName);
    m_settings.setValue(QString::fromLatin1(kvSessionConstants::RoomSetting), room);
}

void kvSessionModuleGUIW::leave()
{
    kvSessionService* session = sessionService();
    if (!session || !session->isConnected())
        return;
    m_spectatorAction->setChecked(false);
    session->leave();
}

void kvSessionModuleGUIW::endForAll()
{
    if (!sessionConnected())
        return;

    const QMessageBox::StandardButton answer =
        QMessageBox::warning(this, tr("End Session for All Users"),
                             tr("Continuing will end the session for all users.\nThis action cannot be undone. "
                                "Do you want to continue?"),
                             QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer == QMessageBox::Cancel)
        return;

    // The session may have ended while the question was open; a session that
    // is gone has nobody left to end it for.
    kvSessionService* session = sessionService();
    if (!session || !session->isConnected())
        return;
    session->endSessionForAll();
}

bool kvSessionModuleGUIW::querySessionPassword(QString& password)
{
    for (bool firstPrompt = true;; firstPrompt = false) {
        kvSessionService* session = sessionService();
        if (!session)
            return false;
        if (session->checkPassword(password, m_sessionLink->text()))
            return true;

        kvSessionPasswordDialogImpl dialog(this);
        if (!firstPrompt)
            dialog.m_info->setText(tr("The password entered is incorrect.\nPlease check the password and try again."));
        if (dialog.exec() != QDialog::Accepted) {
            password.clear();
            return false;
        }
        password = dialog.m_password->text();
    }
}

void kvSessionModuleGUIW::showJoinFailure(QString message, bool versionMismatch)
{
    const QString title = versionMismatch ? tr("Incorrect Kalvo Version") : tr("Cannot Connect to Session Server");
    QMessageBox box(QMessageBox::Critical, title, QString(), QMessageBox::NoButton, this);
    // The message comes from a server: show it as it is, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(message);

    QPushButton* endForAllButton = nullptr;
    if (versionMismatch)
        endForAllButton = box.addButton(tr("End for All"), QMessageBox::YesRole);
    QPushButton* okButton = box.addButton(QMessageBox::Ok);
    // Without this a box with two accepting buttons could not be escaped or closed.
    box.setEscapeButton(okButton);

    box.exec();

    if (endForAllButton && box.clickedButton() == endForAllButton)
        endForAll();
}
