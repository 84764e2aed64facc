#include "kvSessionModuleGUIW.h"

#include "kvColorValue.h"
#include "kvMajorityChecksum.h"
#include "kvPanelSplitterFit.h"
#include "kvSessionDialogW.h"
#include "kvSessionLookup.h"
#include "kvSessionTextInviteDialogImpl.h"
#include "kvSessionUserDelegate.h"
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
#include <QEvent>
#include <QHeaderView>
#include <QSet>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidgetItem>

#include <algorithm>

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
    m_splitterFit = new kvPanelSplitterFit(splitter, m_userList);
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
    fitControlsToTexts();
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

void kvSessionModuleGUIW::fitControlsToTexts()
{
    // Whatever the language: a choice box as wide as its longest entry, a
    // button as wide as its text (the form's 100 pixels are a most only
    // where the text is shorter).
    for (QComboBox* combo : {m_colorSelection, m_invitationType, m_sendType})
        combo->setMinimumWidth(combo->sizeHint().width());
    for (QPushButton* button : {m_joinSession, m_leaveSession, m_endSessionForAll, m_upload})
        button->setMaximumWidth(qMax(100, button->sizeHint().width()));
    if (m_splitterFit)
        m_splitterFit->refit();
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
    // Names and rooms are fitted to their contents (fitColumns); the model
    // takes what is left between them, elided with its tooltip, so that the
    // last column is not cut off by a narrow list.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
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

    // 3. Colour button; and the list, for a session that this panel did
    //    not join: its own join chose the entry already ("Auto" stays so).
    const bool connectedNow = sessionConnected();
    if (connectedNow) {
        const QColor color = sessionService()->getLocalUser().getUserColor();
        const QSignalBlocker blocker(m_colorChooser);
        m_colorChooser->setColor(kvGammaColor(color));
        if (!m_refreshedConnected && !m_joining)
            showColorInList(color);
    }
    m_refreshedConnected = connectedNow;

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

    kvSessionService* session = sessionService();
    if (!session || !session->isConnected()) {
        // The rows own their record copies, so clearing them releases the copies too.
        m_userList->clear();
        m_silhouettes.clear();
        m_previousSilhouettes.clear();
        // The headers' own texts show whole in an empty list too.
        fitColumns(true);
        return;
    }

    const QList<kvdSessionUser> users = session->getUsers();
    RowFacts facts;
    facts.majority = kvMajorityProjectCRC(users);
    facts.localId = session->getLocalUser().getUserId();
    facts.spectating = m_spectatorAction && m_spectatorAction->isChecked();
    facts.selfText = tr("(%1)").arg(tr("self"));
    facts.untitled = tr("untitled");
    facts.mismatch = QBrush(kMismatchColor);

    // Only the silhouettes that this refresh renders or finds are kept for the next one.
    m_previousSilhouettes.swap(m_silhouettes);
    m_silhouettes.clear();
    bool widthsChanged = true;
    if (!refreshRowsInPlace(users, facts, &widthsChanged)) {
        widthsChanged = true;
        buildRows(users, facts);
    }
    m_previousSilhouettes.clear();

    fitColumns(widthsChanged);

    // The choice is made afresh, as after removing all rows: nothing current
    // unless the remembered participant is still there.
    if (m_userList->currentItem() || !m_userList->selectedItems().isEmpty()) {
        const QSignalBlocker blocker(m_userList);
        m_userList->selectionModel()->clear();
    }
    if (rememberedId == kNoUser)
        return;
    // Not blocked: a restored choice reaches the spectator handler like a user's.
    if (QTreeWidgetItem* row = rowOfUser(rememberedId))
        m_userList->setCurrentItem(row);
}

bool kvSessionModuleGUIW::refreshRowsInPlace(const QList<kvdSessionUser>& users, RowFacts& facts, bool* widthsChanged)
{
    const int count = m_userList->topLevelItemCount();
    if (count == 0 || users.isEmpty())
        return false;
    QHash<quint32, kvSessionUserItem*> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem* item = m_userList->topLevelItem(i);
        if (item->type() != kvSessionUserItem::Type)
            return false;
        auto* row = static_cast<kvSessionUserItem*>(item);
        // Two rows for one id cannot be told apart: built afresh.
        if (rows.contains(row->user().getUserId()))
            return false;
        rows.insert(row->user().getUserId(), row);
    }

    // Every row that arrives, leaves or changes its text in the sort column
    // costs the sorted tree a pass over all rows; beyond a few of them one
    // rebuild with one sort is cheaper.
    const int budget = qMax(16, count / 32);
    const int sortColumn = m_userList->header()->sortIndicatorSection();
    QVector<kvSessionUserItem*> matched;
    matched.reserve(users.size());
    QSet<quint32> seen;
    seen.reserve(users.size());
    int moves = 0;
    for (const kvdSessionUser& user : users) {
        const quint32 id = user.getUserId();
        if (seen.contains(id))
            return false;
        seen.insert(id);
        kvSessionUserItem* row = rows.value(id, nullptr);
        matched.append(row);
        if (!row) {
            ++moves;
        } else if (sortColumn >= 0 && sortColumn <= 2) {
            QString text;
            if (sortColumn == 0)
                text = id == facts.localId ? facts.selfText : user.getUserName();
            else if (sortColumn == 1)
                text = user.getProjectName().isEmpty() ? facts.untitled : user.getProjectName();
            else
                text = user.getRoom();
            if (row->text(sortColumn) != text)
                ++moves;
        }
        if (moves > budget)
            return false;
    }
    moves += count - (users.size() - int(std::count(matched.cbegin(), matched.cend(), nullptr)));
    if (moves > budget)
        return false;

    bool changed = false;
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        if (!seen.contains(it.key())) {
            delete it.value();
            changed = true;
        }
    }
    QList<QTreeWidgetItem*> arrivals;
    for (int i = 0; i < users.size(); ++i) {
        if (kvSessionUserItem* row = matched.at(i)) {
            changed |= applyUser(row, users.at(i), facts, false);
        } else {
            auto* fresh = new kvSessionUserItem(users.at(i));
            applyUser(fresh, users.at(i), facts, true);
            arrivals.append(fresh);
        }
    }
    if (!arrivals.isEmpty()) {
        m_userList->addTopLevelItems(arrivals);
        changed = true;
    }
    *widthsChanged = changed;
    return true;
}

void kvSessionModuleGUIW::buildRows(const QList<kvdSessionUser>& users, RowFacts& facts)
{
    m_userList->clear();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(users.size());
    for (const kvdSessionUser& user : users) {
        auto* row = new kvSessionUserItem(user);
        applyUser(row, user, facts, true);
        rows.append(row);
    }
    // One insertion for all rows: the sorted view places them at once.
    m_userList->addTopLevelItems(rows);
}

bool kvSessionModuleGUIW::applyUser(kvSessionUserItem* row, const kvdSessionUser& user, RowFacts& facts, bool fresh)
{
    // A refreshed row ends up exactly as a fresh one would be: each value is
    // written only where it differs, so that an unchanged row costs no
    // change notices, no re-sorting and no new measurement.
    bool widthChanged = false;
    const bool self = user.getUserId() == facts.localId;
    const QString name = self ? facts.selfText : user.getUserName();
    if (fresh || row->text(0) != name) {
        row->setText(0, name);
        widthChanged = true;
    }
    const bool enabled = !(self && facts.spectating);
    if (bool(row->flags() & Qt::ItemIsEnabled) != enabled)
        row->setFlags(enabled ? row->flags() | Qt::ItemIsEnabled : row->flags() & ~Qt::ItemIsEnabled);

    const kvdSessionUser& old = row->user();
    const QImage image = user.getDeviceImage();
    const bool sameIcon = !fresh && old.getUserColor().rgba() == user.getUserColor().rgba()
        && (old.getDeviceImage().cacheKey() == image.cacheKey() || old.getDeviceImage() == image);
    if (!sameIcon) {
        const QPixmap icon = userSilhouette(user);
        if (!icon.isNull())
            row->setIcon(0, QIcon(icon));
        else if (!fresh)
            row->setData(0, Qt::DecorationRole, QVariant());
        widthChanged = true;
    }

    const QString projectName = user.getProjectName();
    const QString project = projectName.isEmpty() ? facts.untitled : projectName;
    if (fresh || row->text(1) != project) {
        row->setText(1, project);
        row->setToolTip(1, project);
    }
    const bool marked = user.getProjectCRC() != facts.majority;
    if (fresh ? marked : row->data(1, Qt::ForegroundRole).isValid() != marked) {
        if (marked) {
            if (facts.problemIcon.isNull())
                facts.problemIcon = QIcon(kvIconManager::get("/Various/Problem.svg", 32, 32));
            row->setForeground(1, facts.mismatch);
            row->setIcon(1, facts.problemIcon);
        } else {
            row->setData(1, Qt::ForegroundRole, QVariant());
            row->setData(1, Qt::DecorationRole, QVariant());
        }
    }

    const QString room = user.getRoom();
    if (fresh || row->text(2) != room) {
        row->setText(2, room);
        widthChanged = true;
    }
    if (!fresh)
        row->setUser(user);
    return widthChanged;
}

bool kvSessionModuleGUIW::FitKey::operator==(const FitKey& other) const
{
    return style == other.style && delegate == other.delegate && iconSize == other.iconSize
        && indentation == other.indentation && rootDecorated == other.rootDecorated && precision == other.precision
        && font == other.font;
}

kvSessionModuleGUIW::FitKey kvSessionModuleGUIW::fitKey() const
{
    FitKey key;
    key.style = m_userList->style();
    key.delegate = m_userList->itemDelegate();
    key.font = m_userList->font();
    key.iconSize = m_userList->iconSize();
    key.indentation = m_userList->indentation();
    key.rootDecorated = m_userList->rootIsDecorated();
    key.precision = m_userList->header()->resizeContentsPrecision();
    return key;
}

void kvSessionModuleGUIW::fitColumns(bool contentsChanged)
{
    // What resizeColumnToContents() does, with the contents' width kept:
    // measuring every row's text again is most of a refresh's cost, and it
    // answers the same while the rows and the view's looks are the same.
    // Beyond the header's precision the measure depends on the scroll
    // position, so it is never kept then.
    QHeaderView* header = m_userList->header();
    const int precision = header->resizeContentsPrecision();
    const bool keepable = precision < 0 || (precision > 0 && m_userList->topLevelItemCount() <= precision);
    const FitKey key = fitKey();
    const bool reuse = !contentsChanged && keepable && key == m_fitKey;
    for (const int column : {0, 2}) {
        if (column >= header->count())
            continue;
        if (!reuse || m_fittedContents[column] < 0)
            // Public in the base: the tree's own measure, as resizeColumnToContents() takes it.
            m_fittedContents[column] = static_cast<const QAbstractItemView*>(m_userList)->sizeHintForColumn(column);
        const int headerWidth = header->isHidden() ? 0 : header->sectionSizeHint(column);
        header->resizeSection(column, qMax(m_fittedContents[column], headerWidth));
    }
    // Measuring polishes the view, which may change its looks: keyed after it.
    m_fitKey = keepable ? fitKey() : FitKey();
    if (m_splitterFit)
        m_splitterFit->refit();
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
