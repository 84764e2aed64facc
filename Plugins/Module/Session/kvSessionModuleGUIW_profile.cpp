// Placeholder until this concern is written.
#include "kvSessionModuleGUIW.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QTreeWidgetItem>

void kvSessionModuleGUIW::fillColorList() {}
void kvSessionModuleGUIW::selectColor(const QColor&) {}
void kvSessionModuleGUIW::applyProfileDefaults() {}
void kvSessionModuleGUIW::setUserName(QString) {}
void kvSessionModuleGUIW::setRoom(QString) {}
void kvSessionModuleGUIW::setColorFromButton() {}
void kvSessionModuleGUIW::setColorFromList(int) {}
