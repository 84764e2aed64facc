/*
 * Takes the scene file filter from kvScene, keeping no list here.
 */
#include "kvHostFileIOService.h"

#include "kvScene.h"

kvHostFileIOService::~kvHostFileIOService() = default;

QString kvHostFileIOService::getSceneFileFilter()
{
    return kvScene::fileFilter();
}
