#pragma once

#include "kvBaseService.h"

#include <QString>

class KVHOST_EXPORT kvFileIOService : public kvBaseService
{
    Q_OBJECT
public:
    using kvBaseService::kvBaseService;
    ~kvFileIOService() override;

    // File-dialog filter of the scene files the host can load.
    virtual QString getSceneFileFilter() = 0;
};
