/*
 * Builds the password prompt from its generated form; destruction is defaulted.
 */
#include "kvSessionPasswordDialogImpl.h"

kvSessionPasswordDialogImpl::kvSessionPasswordDialogImpl(QWidget* parent)
    : QDialog(parent, Qt::WindowFlags())
{
    setupUi(this);
}

kvSessionPasswordDialogImpl::~kvSessionPasswordDialogImpl() = default;
