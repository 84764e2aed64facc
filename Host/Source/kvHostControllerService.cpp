/*
 * Answers whether the progress dialog is suppressed with the flag given at construction; no code
 * here changes it later.
 */
#include "kvHostControllerService.h"

kvHostControllerService::kvHostControllerService(bool suppressProgressDialog, QObject* parent)
    : kvControllerService(parent)
    , m_suppressProgressDialog(suppressProgressDialog)
{
}

kvHostControllerService::~kvHostControllerService() = default;

bool kvHostControllerService::isProgressDialogSuppressed()
{
    return m_suppressProgressDialog;
}
