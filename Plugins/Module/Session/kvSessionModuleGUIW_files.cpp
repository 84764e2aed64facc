// Session configuration text and the File menu's commands on session files.
#include "kvSessionModuleGUIW.h"

#include "kvSessionConfig.h"
#include "kvSessionLookup.h"
#include "kvSessionTemporaryFiles.h"

#include <kvKernelServiceFactory.h>
#include <kvLog.h>
#include <kvPlatformService.h>
#include <kvSessionService.h>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

QString kvSessionModuleGUIW::sessionConfig() const
{
    return kvWriteSessionConfig(m_sessionLink->text());
}

void kvSessionModuleGUIW::setSessionConfig(const QString& config)
{
    // Not blocked: the address rule must follow the new text. Only the field
    // changes; the session, if any, is left alone.
    m_sessionLink->setText(kvReadSessionConfigLink(config));
}

void kvSessionModuleGUIW::loadSessionFile(const QString& path)
{
    if (path.isEmpty())
        return;
    QString config;
    if (!kvReadSessionConfigFile(path, &config)) {
        kvLog::error("Unable to load collaboration config %s", path.toUtf8().constData());
        return;
    }
    setSessionConfig(config);
    // Also for content that was no configuration: the user chose this file.
    m_sessionFile = path;
}

void kvSessionModuleGUIW::saveSessionFile(const QString& path)
{
    if (!kvWriteSessionConfigFile(path, sessionConfig())) {
        kvLog::error("Unable to save collaboration config to '%s'", path.toUtf8().constData());
        return;
    }
    m_sessionFile = path;
}

QString kvSessionModuleGUIW::sessionFileDirectory()
{
    // The current file itself, not its folder: the dialog opens in the folder
    // with the file selected.
    if (!m_sessionFile.isEmpty())
        return QFileInfo(m_sessionFile).filePath();
    kvPlatformService* platform = kvKernelServiceFactory::the().getService<kvPlatformService>();
    const QString base = platform ? platform->getUserDataDirectory() : QString();
    // Not created here: the dialog copes with a missing folder.
    return QDir(base).filePath(QStringLiteral("collaboration"));
}

void kvSessionModuleGUIW::removeTemporaryFiles()
{
    kvRemoveSessionTemporaryFiles();
}

QString kvSessionModuleGUIW::sessionFileFilter() const
{
    return tr("Collaboration Config (*%1)").arg(kvSessionFileExtension);
}

bool kvSessionModuleGUIW::closeSessionOnRequest(const QString& title)
{
    if (!sessionConnected())
        return true;
    const QMessageBox::StandardButton answer =
        QMessageBox::warning(this, title, tr("Continuing will close the current session. Do you want to continue?"),
                             QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer == QMessageBox::Cancel)
        return false;
    // The box ran an event loop: the session may have ended meanwhile, which
    // leave() asks again.
    leave();
    return true;
}

void kvSessionModuleGUIW::newSession()
{
    if (!closeSessionOnRequest(tr("New Session...")))
        return;
    m_userName->clear();
    m_room->clear();
    m_sessionLink->clear();
    m_sessionFile.clear();
    applyProfileDefaults();
}

void kvSessionModuleGUIW::loadSession()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Load Collaboration Configuration"),
                                                      sessionFileDirectory(), sessionFileFilter());
    if (path.isEmpty())
        return;
    // Asked only now, so that cancelling the file dialog leaves the session alone.
    if (!closeSessionOnRequest(tr("Load Session...")))
        return;
    loadSessionFile(path);
}

void kvSessionModuleGUIW::saveSession()
{
    if (m_sessionFile.isEmpty())
        saveAsSession();
    else
        saveSessionFile(m_sessionFile);
}

void kvSessionModuleGUIW::saveAsSession()
{
    const QString chosen = QFileDialog::getSaveFileName(this, tr("Save Collaboration Configuration"),
                                                        sessionFileDirectory(), sessionFileFilter());
    if (chosen.isEmpty())
        return;
    saveSessionFile(kvCompleteSessionFileName(chosen));
}
