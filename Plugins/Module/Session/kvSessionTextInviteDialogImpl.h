#pragma once

#include "ui_kvSessionTextInviteDialog.h"

#include <QDialog>

// The text invitation dialog: an editable text and a "Copy to Clipboard"
// button. The panel fills the text and connects the button.
class kvSessionTextInviteDialogImpl : public QDialog, public Ui::kvSessionTextInviteDialog
{
    Q_OBJECT
public:
    explicit kvSessionTextInviteDialogImpl(QWidget* parent);
};
