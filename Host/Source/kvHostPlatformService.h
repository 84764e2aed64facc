#pragma once

#include "kvHostExport.h"
#include "kvPlatformService.h"

class KVHOST_EXPORT kvHostPlatformService : public kvPlatformService
{
    Q_OBJECT
public:
    using kvPlatformService::kvPlatformService;
    ~kvHostPlatformService() override;

    // The per-user application data folder, created when missing.
    QString getUserDataDirectory() override;
    // Logical DPI of the primary screen over 96.
    double getScaleX() override;
    double getScaleY() override;
    // The style's small icon size.
    int getSmallIconWidth() override;
    int getSmallIconHeight() override;
};
