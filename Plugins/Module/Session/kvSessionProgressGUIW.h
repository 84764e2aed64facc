#pragma once

#include <QDialog>

// Placeholder until the progress dialog is written.
class kvSessionProgressGUIW : public QDialog
{
    Q_OBJECT
public:
    kvSessionProgressGUIW(QWidget* parent, const QString& name);
};
