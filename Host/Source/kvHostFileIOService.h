/*
 * Declares a file service that inherits its base's constructors and overrides the scene filter.
 */
#pragma once

#include "kvFileIOService.h"
#include "kvHostExport.h"

class KVHOST_EXPORT kvHostFileIOService : public kvFileIOService
{
    Q_OBJECT
public:
    using kvFileIOService::kvFileIOService;
    ~kvHostFileIOService() override;

    QString getSceneFileFilter() override;
};
