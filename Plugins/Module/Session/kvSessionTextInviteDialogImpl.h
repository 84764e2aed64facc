#pragma once

#include <QDialog>

// Placeholder until the text invitation dialog is written.
class kvSessionTextInviteDialogImpl : public QDialog
{
public:
    explicit kvSessionTextInviteDialogImpl(QWidget* parent) : QDialog(parent) {}
};
