/*
 * Only sets up the form; the caller accesses its fields directly.
 */
#include "kvSessionDialogW.h"

kvSessionDialogW::kvSessionDialogW(QWidget* parent)
    : QDialog(parent, Qt::WindowFlags())
{
    setupUi(this);
}

kvSessionDialogW::~kvSessionDialogW() = default;
