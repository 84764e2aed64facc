// Placeholder until this concern is written.
#include "kvSessionModuleGUIW.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QTreeWidgetItem>

QString kvSessionModuleGUIW::sessionConfig() const { return {}; }
void kvSessionModuleGUIW::setSessionConfig(const QString&) {}
void kvSessionModuleGUIW::loadSessionFile(const QString&) {}
void kvSessionModuleGUIW::saveSessionFile(const QString&) {}
QString kvSessionModuleGUIW::sessionFileDirectory() { return {}; }
void kvSessionModuleGUIW::removeTemporaryFiles() {}
void kvSessionModuleGUIW::newSession() {}
void kvSessionModuleGUIW::loadSession() {}
void kvSessionModuleGUIW::saveSession() {}
void kvSessionModuleGUIW::saveAsSession() {}
bool kvSessionModuleGUIW::closeSessionOnRequest(const QString&) { return false; }
QString kvSessionModuleGUIW::sessionFileFilter() const { return {}; }
