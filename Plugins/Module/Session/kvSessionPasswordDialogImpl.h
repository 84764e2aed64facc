#pragma once

#include "ui_kvSessionPasswordDialog.h"

#include <QDialog>

// The password prompt of a join; the join loop reads m_password and writes m_info.
class kvSessionPasswordDialogImpl : public QDialog, public Ui::kvSessionPasswordDialog
{
public:
    explicit kvSessionPasswordDialogImpl(QWidget* parent);
    ~kvSessionPasswordDialogImpl() override;
};
