/*
 * Builds the invitation dialog's widgets; the caller supplies text and behaviour.
 */
#include "kvSessionTextInviteDialogImpl.h"

kvSessionTextInviteDialogImpl::kvSessionTextInviteDialogImpl(QWidget* parent)
    : QDialog(parent)
{
    setupUi(this);
}
