// Placeholder until this concern is written.
#include "kvSessionModuleGUIW.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QTreeWidgetItem>

void kvSessionModuleGUIW::upload() {}
void kvSessionModuleGUIW::chooseFile() {}
void kvSessionModuleGUIW::clearFile() {}
void kvSessionModuleGUIW::updateModelManagementControls() {}
