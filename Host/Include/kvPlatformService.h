/*
 * Abstract interface for facts about the host's environment: where user data is kept and at what
 * scale and icon size to draw.
 */
#pragma once

#include "kvBaseService.h"

#include <QString>

class KVHOST_EXPORT kvPlatformService : public kvBaseService
{
    Q_OBJECT
public:
    using kvBaseService::kvBaseService;
    ~kvPlatformService() override;

    virtual QString getUserDataDirectory() = 0;
    virtual double getScaleX() = 0;
    virtual double getScaleY() = 0;
    virtual int getSmallIconWidth() = 0;
    virtual int getSmallIconHeight() = 0;
};
