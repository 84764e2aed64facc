#include "kvSessionModuleGUIW.h"

#include "kvSessionLookup.h"
#include "kvColorValue.h"
#include "kvMajorityChecksum.h"
#include "kvSessionUserDelegate.h"
#include "kvSessionDialogW.h"
#include "kvSessionTextInviteDialogImpl.h"
#include "kvSessionUserItem.h"

#include <QKVCollapsibleFrame.h>
#include <QKVColor.h>
#include <QKVColorButton.h>
#include <kvHeaderView.h>
#include <kvIconManager.h>
#include <kvKernelServiceFactory.h>
#include <kvPlatform.h>
#include <kvPlatformService.h>
#include <kvSessionService.h>

#include <QAbstractItemView>
#include <QAction>
#include <QBrush>
#include <QDialog>
#include <QSignalBlocker>
#include <QTreeWidgetItem>

namespace {

// No participant has this id: what a rebuild remembers when nothing was selected.
constexpr quint32 kNoUser = 0xFFFFFFFFu;

const QColor kMismatchColor(252, 91, 93, 255);

} // namespace

kvSessionModuleGUIW::kvSessionModuleGUIW(QWidget* parent)
    : QMainWindow(parent, Qt::WindowFlags())
{
    setupUi(this);
    setAcceptDrops(true);
    m_colorSelection->view()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    const double dpiScale = kvPlatform::getDpiScaleX();
    m_colorChooser->setFixedWidth(static_cast<int>(62 * dpiScale));
    m_colorChooser->setFixedHeight(static_cast<int>(16 * dpiScale));

    QKVCollapsibleFrame::fixLayouts(this, 80);
    installHeader();
    sizeIconButtons();
    createTextInviteDialog();
    createFileMenu();
    createQuickActions();
    fillColorList();
    applyProfileDefaults();
    update();
    // Wiring comes last, so that nothing construction wrote into a field
    // reaches the session service.
    connectWidgets();
    connectSessionService();
}

kvSessionModuleGUIW::~kvSessionModuleGUIW()
{
    delete m_textInviteDialog;
    m_textInviteDialog = nullptr;
    leave();
}

QSize kvSessionModuleGUIW::sizeHint() const
{
    return QSize(800, 600);
}

void kvSessionModuleGUIW::installHeader()
{
    auto* header = new kvHeaderView<QTreeWidget>(m_userList, this);
    m_userList->setHeader(header);
    m_userList->setSortingEnabled(true);
    // Names, projects and rooms come from other machines: their tooltips must not be read as markup.
    m_userList->setItemDelegate(new kvSessionUserDelegate(m_userList));
}

void kvSessionModuleGUIW::sizeIconButtons()
{
    kvPlatformService* platform = kvKernelServiceFactory::the().getService<kvPlatformService>();
    if (!platform)
        return;
    const double scaleX = platform->getScaleX();
    const double scaleY = platform->getScaleY();
    const int iconWidth = platform->getSmallIconWidth();
    const int iconHeight = platform->getSmallIconHeight();
    const QSize buttonSize(static_cast<int>(24.0 * scaleX), static_cast<int>(24.0 * scaleY));

    const struct
    {
        QPushButton* button;
        const char* icon;
    } buttons[] = {
        {m_secureSession, "Lock"},
        {m_clearSession, "Delete"},
        {m_chooseFile, "FileOpen"},
        {m_clearFile, "Delete"},
    };
    for (const auto& entry : buttons) {
        entry.button->setMinimumSize(buttonSize);
        entry.button->setMaximumSize(buttonSize);
        entry.button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        entry.button->setIconSize(QSize(iconWidth, iconHeight));
        entry.button->setIcon(kvIconManager::getIcon(entry.icon, ""));
    }
}

void kvSessionModuleGUIW::connectWidgets()
{
    connect(m_userName, SIGNAL(textChanged(QString)), this, SLOT(setUserName(QString)));
    connect(m_colorChooser, SIGNAL(userAccepted()), this, SLOT(setColorFromButton()));
    connect(m_colorSelection, SIGNAL(currentIndexChanged(int)), this, SLOT(setColorFromList(int)));
    connect(m_room, SIGNAL(textChanged(QString)), this, SLOT(setRoom(QString)));
    connect(m_sessionLink, &QLineEdit::textChanged, this,
            [this](const QString& address) { applyAddressRule(address); });
    connect(m_secureSession, &QPushButton::clicked, this, &kvSessionModuleGUIW::createLink);
    connect(m_clearSession, &QPushButton::clicked, m_sessionLink, &QLineEdit::clear);
    connect(m_sendType, SIGNAL(currentIndexChanged(int)), this, SLOT(updateModelManagementControls()));
    connect(m_invite, &QPushButton::clicked, this, &kvSessionModuleGUIW::invite);
    // Join and Leave act when the mouse button goes down.
    connect(m_joinSession, SIGNAL(pressed()), this, SLOT(join()));
    connect(m_leaveSession, SIGNAL(pressed()), this, SLOT(leave()));
    connect(m_endSessionForAll, &QPushButton::clicked, this, &kvSessionModuleGUIW::endForAll);
    connect(m_upload, &QPushButton::clicked, this, &kvSessionModuleGUIW::upload);
    connect(m_chooseFile, &QPushButton::clicked, this, &kvSessionModuleGUIW::chooseFile);
    connect(m_clearFile, &QPushButton::clicked, this, &kvSessionModuleGUIW::clearFile);
    connect(m_userList, &QTreeWidget::currentItemChanged, this, &kvSessionModuleGUIW::spectateCurrentUser);
}

void kvSessionModuleGUIW::connectSessionService()
{
    // The arrival and departure slots take the record by value and are
    // connected by signature: a queued delivery finds the type by its name.
    kvdSessionUser::registerMetaTypes();
    kvSessionService* session = sessionService();
    if (!session)
        return;
    connect(session, SIGNAL(statusChanged()), this, SLOT(update()));
    connect(session, SIGNAL(userArrives(kvdSessionUser)), this, SLOT(playArrivesSound(kvdSessionUser)));
    connect(session, SIGNAL(userLeaves(kvdSessionUser)), this, SLOT(playLeavesSound(kvdSessionUser)));
    connect(session, SIGNAL(pointerToolActiveChanged(bool)), this, SLOT(updatePointerTool(bool)));
    connect(session, &kvSessionService::joinFailed, this, &kvSessionModuleGUIW::showJoinFailure);
    connect(session, &kvSessionService::receivedSessionConfig, this, &kvSessionModuleGUIW::setSessionConfig);
    connect(session, &kvSessionService::spectateChanged, this, &kvSessionModuleGUIW::followSpectateState);
}

void kvSessionModuleGUIW::update()
{
    // 1. Profile fields: the session's view of the local participant, written
    //    without echoing back through the profile slots.
    if (sessionConnected()) {
        const kvdSessionUser local = sessionService()->getLocalUser();
        const QSignalBlocker nameBlocker(m_userName);
        const QSignalBlocker roomBlocker(m_room);
        m_userName->setText(local.getUserName());
        m_room->setText(local.getRoom());
    }

    // 2. Participant list.
    rebuildUserList();

    // 3. Colour button.
    if (sessionConnected()) {
        const QColor color = sessionService()->getLocalUser().getUserColor();
        const QSignalBlocker blocker(m_colorChooser);
        m_colorChooser->setColor(kvGammaColor(color));
    }

    // 4. Address field. Not blocked: the address rule follows the new text.
    if (sessionConnected())
        m_sessionLink->setText(sessionService()->getSessionUrl());
    const bool connected = sessionConnected();
    m_sessionLink->setReadOnly(connected);
    m_secureSession->setEnabled(!connected);
    m_clearSession->setEnabled(!connected);

    // 5. and 6. Invitation controls and session buttons: the address rule,
    //    applied also when the text did not change.
    applyAddressRule(m_sessionLink->text());

    // 7. Model management controls.
    updateModelManagementControls();

    // 8. Quick actions.
    refreshQuickActions();
}

void kvSessionModuleGUIW::rebuildUserList()
{
    quint32 rememberedId = kNoUser;
    const QList<QTreeWidgetItem*> selection = m_userList->selectedItems();
    if (!selection.isEmpty()) {
        if (const kvdSessionUser* user = kvSessionUserItem::userOf(selection.first()))
            rememberedId = user->getUserId();
    }

    // The rows own their record copies, so clearing them releases the copies too.
    m_userList->clear();
    // Only the silhouettes that this refresh uses are kept for the next one.
    m_previousSilhouettes.swap(m_silhouettes);
    m_silhouettes.clear();

    kvSessionService* session = sessionService();
    if (!session || !session->isConnected()) {
        m_previousSilhouettes.clear();
        return;
    }

    const QList<kvdSessionUser> users = session->getUsers();
    const quint32 majority = kvMajorityProjectCRC(users);
    const quint32 localId = session->getLocalUser().getUserId();
    const bool spectating = m_spectatorAction && m_spectatorAction->isChecked();
    const QString selfText = tr("(%1)").arg(tr("self"));
    const QString untitled = tr("untitled");
    const QBrush mismatchBrush(kMismatchColor);
    // Rendered once per refresh, and only when some row needs it.
    QIcon problemIcon;

    QList<QTreeWidgetItem*> rows;
    rows.reserve(users.size());
    for (const kvdSessionUser& user : users) {
        auto* row = new kvSessionUserItem(user);
        if (user.getUserId() == localId) {
            row->setText(0, selfText);
            if (spectating)
                row->setFlags(row->flags() & ~Qt::ItemIsEnabled);
        } else {
            row->setText(0, user.getUserName());
        }

        const QPixmap icon = userSilhouette(user);
        if (!icon.isNull())
            row->setIcon(0, QIcon(icon));

        const QString projectName = user.getProjectName();
        const QString project = projectName.isEmpty() ? untitled : projectName;
        row->setText(1, project);
        row->setToolTip(1, project);
        if (user.getProjectCRC() != majority) {
            if (problemIcon.isNull())
                problemIcon = QIcon(kvIconManager::get("/Various/Problem.svg", 32, 32));
            row->setForeground(1, mismatchBrush);
            row->setIcon(1, problemIcon);
        }

        row->setText(2, user.getRoom());
        rows.append(row);
    }
    // One insertion for all rows: the sorted view places them at once.
    m_userList->addTopLevelItems(rows);

    m_previousSilhouettes.clear();

    m_userList->resizeColumnToContents(0);
    m_userList->resizeColumnToContents(2);

    if (rememberedId == kNoUser)
        return;
    // Not blocked: a restored choice reaches the spectator handler like a user's.
    if (QTreeWidgetItem* row = rowOfUser(rememberedId))
        m_userList->setCurrentItem(row);
}

QTreeWidgetItem* kvSessionModuleGUIW::rowOfUser(quint32 userId) const
{
    const int count = m_userList->topLevelItemCount();
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem* row = m_userList->topLevelItem(i);
        const kvdSessionUser* user = kvSessionUserItem::userOf(row);
        if (user && user->getUserId() == userId)
            return row;
    }
    return nullptr;
}

QPixmap kvSessionModuleGUIW::userSilhouette(const kvdSessionUser& user)
{
    const QImage image = user.getDeviceImage();
    if (image.isNull())
        return QPixmap();
    // An image's cache key changes whenever its pixels do, so a key met again
    // means the same pixels in the same colour.
    const QPair<qint64, QRgb> key(image.cacheKey(), user.getUserColor().rgba());
    auto it = m_silhouettes.constFind(key);
    if (it != m_silhouettes.constEnd())
        return *it;
    QPixmap pixmap = m_previousSilhouettes.value(key);
    if (pixmap.isNull())
        pixmap = kvSessionUserItem::silhouette(image, user.getUserColor());
    m_silhouettes.insert(key, pixmap);
    return pixmap;
}

void kvSessionModuleGUIW::applyAddressRule(const QString& address)
{
    const bool hasAddress = !address.isEmpty();
    m_invitationLabel->setEnabled(hasAddress);
    m_invitationType->setEnabled(hasAddress);
    m_invite->setEnabled(hasAddress);

    const bool connected = sessionConnected();
    m_joinSession->setEnabled(!connected && hasAddress);
    m_leaveSession->setEnabled(connected);
    m_endSessionForAll->setEnabled(connected);
}

void kvSessionModuleGUIW::createLink()
{
    kvSessionDialogW dialog(this);
    dialog.setWindowTitle(tr("Create secure session ID"));
    dialog.m_server->setText(m_sessionLink->text().section(QStringLiteral("/"), 0, 0));
    dialog.m_passwd->setText(QString());
    if (dialog.exec() != QDialog::Accepted)
        return;

    const QString password = dialog.m_passwd->text();
    const QString server = dialog.m_server->text();
    kvSessionService* session = sessionService();
    if (!session)
        return;
    m_sessionLink->setText(session->createSecureLink(server, password));
}

void kvSessionModuleGUIW::actorMode()
{
}

void kvSessionModuleGUIW::playArrivesSound(kvdSessionUser user)
{
    Q_UNUSED(user)
}

void kvSessionModuleGUIW::playLeavesSound(kvdSessionUser user)
{
    Q_UNUSED(user)
}
