/*
 * Abstract service through which callers ask whether progress dialogs are suppressed.
 */
#pragma once

#include "kvBaseService.h"

class KVHOST_EXPORT kvControllerService : public kvBaseService
{
    Q_OBJECT
public:
    using kvBaseService::kvBaseService;
    ~kvControllerService() override;

    virtual bool isProgressDialogSuppressed() = 0;
};
