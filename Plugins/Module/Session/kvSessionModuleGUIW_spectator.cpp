// Placeholder until this concern is written.
#include "kvSessionModuleGUIW.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QTreeWidgetItem>

// The parameters stay unnamed because the empty bodies use none of them; a call returns at once
// and changes no state.
void kvSessionModuleGUIW::spectatorMode(bool) {}
void kvSessionModuleGUIW::activatePointerTool(bool) {}
void kvSessionModuleGUIW::updatePointerTool(bool) {}
void kvSessionModuleGUIW::followSpectateState(bool, unsigned int) {}
void kvSessionModuleGUIW::spectateCurrentUser(QTreeWidgetItem*, QTreeWidgetItem*) {}
