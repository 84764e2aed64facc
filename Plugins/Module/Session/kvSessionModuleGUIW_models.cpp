// Model management: sending the current scene, or the path of a scene on a
// shared network location, to all participants.
#include "kvSessionModuleGUIW.h"

#include "kvSessionLookup.h"

#include <kvFileIOService.h>
#include <kvKernelServiceFactory.h>
#include <kvSessionService.h>

#include <QFileDialog>
#include <QMessageBox>

namespace {

bool confirmSend(QWidget* parent, const QString& text)
{
    // Default OK, unlike ending a session: sending is the expected answer here.
    return QMessageBox::warning(parent, kvSessionModuleGUIW::tr("Send to All"), text,
                                QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok)
        != QMessageBox::Cancel;
}

} // namespace

void kvSessionModuleGUIW::upload()
{
    kvSessionService* session = sessionService();
    if (!session || !session->isConnected())
        return;
    if (m_sendType->currentIndex() == 0) {
        if (!confirmSend(this,
                         tr("Continuing sends your scene to all other participants. This action cannot be "
                            "undone and for large scenes could take some time. Do you want to continue?")))
            return;
        // The box ran an event loop: take the service afresh.
        if ((session = sessionService()))
            session->sendSceneToAll();
        return;
    }
    if (!confirmSend(this,
                     tr("Continuing uploads the network path to the Collaboration server and triggers a load "
                        "of the file for all other participants. This action cannot be undone. Do you want to "
                        "continue?")))
        return;
    // Passed as typed: whether the path exists is for the participants' hosts to find.
    const QString path = m_file->text();
    if ((session = sessionService()))
        session->sendNetworkSceneToAll(path);
}

void kvSessionModuleGUIW::chooseFile()
{
    kvFileIOService* fileIO = kvKernelServiceFactory::the().getService<kvFileIOService>();
    const QString filter = fileIO ? fileIO->getSceneFileFilter() : QString();
    const QString path = QFileDialog::getOpenFileName(this, tr("Choose Network Scene"), QString(), filter);
    if (!path.isEmpty())
        m_file->setText(path);
}

void kvSessionModuleGUIW::clearFile()
{
    m_file->clear();
}

void kvSessionModuleGUIW::updateModelManagementControls()
{
    kvSessionService* session = sessionService();
    const bool connected = session && session->isConnected();
    m_sendLabel->setEnabled(connected);
    m_sendType->setEnabled(connected);
    m_upload->setEnabled(connected);
    m_fileFrame->setEnabled(connected);
    m_fileFrame->setVisible(m_sendType->currentIndex() == 1);
}
