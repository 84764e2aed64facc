/*
 * A QObject base for services that only passes on its parent.
 */
#include "kvBaseService.h"

kvBaseService::kvBaseService(QObject* parent)
    : QObject(parent)
{
}

kvBaseService::~kvBaseService() = default;
