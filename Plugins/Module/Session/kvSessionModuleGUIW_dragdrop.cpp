// Placeholder until this concern is written.
#include "kvSessionModuleGUIW.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QTreeWidgetItem>

void kvSessionModuleGUIW::dragEnterEvent(QDragEnterEvent*) {}
void kvSessionModuleGUIW::dropEvent(QDropEvent*) {}
