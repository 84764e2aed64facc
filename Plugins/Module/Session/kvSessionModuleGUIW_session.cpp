// Placeholder until this concern is written.
#include "kvSessionModuleGUIW.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QTreeWidgetItem>

bool kvSessionModuleGUIW::querySessionPassword(QString&) { return false; }
void kvSessionModuleGUIW::showJoinFailure(QString, bool) {}
void kvSessionModuleGUIW::join() {}
void kvSessionModuleGUIW::leave() {}
void kvSessionModuleGUIW::endForAll() {}
