/*
 * Declares a controller service that takes its progress dialog choice once, in the constructor,
 * and reports it through an override.
 */
#pragma once

#include "kvControllerService.h"
#include "kvHostExport.h"

class KVHOST_EXPORT kvHostControllerService : public kvControllerService
{
    Q_OBJECT
public:
    explicit kvHostControllerService(bool suppressProgressDialog, QObject* parent = nullptr);
    ~kvHostControllerService() override;

    bool isProgressDialogSuppressed() override;

private:
    bool m_suppressProgressDialog;
};
