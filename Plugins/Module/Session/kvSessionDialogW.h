#pragma once

#include "ui_kvSessionDialog.h"

#include <QDialog>

// Collects a server and a password from which the session service makes a
// secure session address. It checks and keeps nothing itself.
class kvSessionDialogW : public QDialog, public Ui::kvSessionDialog
{
    Q_OBJECT
public:
    explicit kvSessionDialogW(QWidget* parent);
    ~kvSessionDialogW() override;
};
