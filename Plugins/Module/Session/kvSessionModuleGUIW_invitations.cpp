// Placeholder until this concern is written.
#include "kvSessionModuleGUIW.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QTreeWidgetItem>

void kvSessionModuleGUIW::invite() {}
void kvSessionModuleGUIW::inviteByCalendar() {}
void kvSessionModuleGUIW::inviteByEmail() {}
void kvSessionModuleGUIW::inviteByText() {}
QString kvSessionModuleGUIW::invitationText(const QString&) { return {}; }
QString kvSessionModuleGUIW::emailInvitation() { return {}; }
QString kvSessionModuleGUIW::calendarInvitation() { return {}; }
QString kvSessionModuleGUIW::sessionConfigBase64() { return {}; }
void kvSessionModuleGUIW::writeAndOpenInvitation(const QString&, const QString&) {}
void kvSessionModuleGUIW::createTextInviteDialog() {}
void kvSessionModuleGUIW::copyInvitationToClipboard() {}
