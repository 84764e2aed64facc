#pragma once

#include "ui_kvSessionModuleGUI.h"

#include <kvdSessionUser.h>

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QHash>
#include <QIcon>
#include <QMainWindow>
#include <QPair>
#include <QPixmap>
#include <QSettings>
#include <QString>

class kvPanelSplitterFit;
class kvSessionTextInviteDialogImpl;
class kvSessionUserItem;
class QAction;
class QDragEnterEvent;
class QDropEvent;
class QAbstractItemDelegate;
class QStyle;
class QTreeWidgetItem;

// The Collaboration panel. It keeps no session state of its own: every
// refresh reads the session service afresh.
class kvSessionModuleGUIW : public QMainWindow, public Ui::kvSessionModuleGUI
{
    Q_OBJECT
public:
    explicit kvSessionModuleGUIW(QWidget* parent);
    ~kvSessionModuleGUIW() override;

    QSize sizeHint() const override;

    // Session configuration text and files.
    QString sessionConfig() const;
    void setSessionConfig(const QString& config);
    void loadSessionFile(const QString& path);
    void saveSessionFile(const QString& path);
    QString sessionFileDirectory();
    void removeTemporaryFiles();

    // Invitations.
    void inviteByCalendar();
    void inviteByEmail();
    void inviteByText();
    QString invitationText(const QString& lineBreak);
    QString emailInvitation();
    QString calendarInvitation();
    QString sessionConfigBase64();
    void writeAndOpenInvitation(const QString& fileName, const QString& content);

    // Profile.
    void fillColorList();
    void selectColor(const QColor& color);
    // Selects the list entry of `color` (a palette entry, Custom or Auto)
    // with the list's signals blocked; tells no one.
    void showColorInList(const QColor& color);
    void applyProfileDefaults();
    // Widths that show the texts of the current language whole.
    void fitControlsToTexts();

    // Session workflow.
    bool querySessionPassword(QString& password);
    void showJoinFailure(QString message, bool versionMismatch);

    // Spectator mode.
    void followSpectateState(bool on, unsigned int userId);
    void spectateCurrentUser(QTreeWidgetItem* current, QTreeWidgetItem* previous);

    // Members beyond the form. Public like the form's own widgets, so that the
    // panel's operations and its tests reach them by the same names.
    QAction* m_joinAction = nullptr;
    QAction* m_spectatorAction = nullptr;
    QAction* m_pointerAction = nullptr;
    QAction* m_newAction = nullptr;
    QAction* m_loadAction = nullptr;
    QAction* m_saveAction = nullptr;
    QAction* m_saveAsAction = nullptr;
    QSettings m_settings;
    QString m_sessionFile;
    QColor m_customColor;
    kvSessionTextInviteDialogImpl* m_textInviteDialog = nullptr;

protected slots:
    void join();
    void leave();
    void endForAll();
    void spectatorMode(bool on);
    void activatePointerTool(bool on);
    void actorMode();
    void update();
    void updateModelManagementControls();
    void invite();
    void upload();
    void chooseFile();
    void clearFile();
    void createLink();
    void setUserName(QString userName);
    void setRoom(QString room);
    void updatePointerTool(bool on);
    void newSession();
    void loadSession();
    void saveSession();
    void saveAsSession();
    void playArrivesSound(kvdSessionUser user);
    void playLeavesSound(kvdSessionUser user);
    void setColorFromButton();
    void setColorFromList(int index);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Construction (kvSessionModuleGUIW.cpp).
    void installHeader();
    void sizeIconButtons();
    void createTextInviteDialog();
    void connectWidgets();
    void connectSessionService();

    // Refresh (kvSessionModuleGUIW.cpp).
    // What every row of one refresh is built from besides its own record.
    struct RowFacts
    {
        quint32 majority = 0;
        quint32 localId = 0;
        bool spectating = false;
        QString selfText;
        QString untitled;
        QBrush mismatch;
        QIcon problemIcon; // rendered when a row first needs it
    };
    // Everything besides the rows that the width of a fitted column depends on.
    struct FitKey
    {
        const QStyle* style = nullptr;
        const QAbstractItemDelegate* delegate = nullptr;
        QFont font;
        QSize iconSize;
        int indentation = 0;
        bool rootDecorated = false;
        int precision = 0;
        bool operator==(const FitKey& other) const;
    };
    void rebuildUserList();
    // Brings the present rows to `users` when few rows move, arrive or leave;
    // false, touching nothing, when building them afresh costs less.
    bool refreshRowsInPlace(const QList<kvdSessionUser>& users, RowFacts& facts, bool* widthsChanged);
    void buildRows(const QList<kvdSessionUser>& users, RowFacts& facts);
    // Writes what `user` shows into `row`; answers whether a fitted column's contents changed.
    bool applyUser(kvSessionUserItem* row, const kvdSessionUser& user, RowFacts& facts, bool fresh);
    // Columns 0 and 2 fitted to their contents, measured again only when they may have changed.
    void fitColumns(bool contentsChanged);
    FitKey fitKey() const;
    void applyAddressRule(const QString& address);
    // The first row of the participant with that id, or null.
    QTreeWidgetItem* rowOfUser(quint32 userId) const;
    QPixmap userSilhouette(const kvdSessionUser& user);
    FitKey m_fitKey;
    int m_fittedContents[3] = {-1, -1, -1};
    // The participants' silhouettes of the last refresh by device image and
    // colour, so that a refresh renders only what changed.
    QHash<QPair<qint64, QRgb>, QPixmap> m_silhouettes;
    QHash<QPair<qint64, QRgb>, QPixmap> m_previousSilhouettes;

    // A join of this panel's own is running; and whether the last refresh
    // found a session, so that one joined elsewhere (the host's command
    // line) shows its colour in the list as well as on the button.
    kvPanelSplitterFit* m_splitterFit = nullptr;
    bool m_joining = false;
    bool m_refreshedConnected = false;

    // Menus and quick actions (kvSessionModuleGUIW_actions.cpp).
    void createFileMenu();
    void createQuickActions();
    void refreshQuickActions();
    void onJoinToggled(bool checked);

    // Session files (kvSessionModuleGUIW_files.cpp).
    bool closeSessionOnRequest(const QString& title);
    QString sessionFileFilter() const;

    // Invitations (kvSessionModuleGUIW_invitations.cpp).
    void copyInvitationToClipboard();
};
