#pragma once

#include "kvHostExport.h"

#include <QToolBar>

class KVHOST_EXPORT QKVToolBar : public QToolBar
{
    Q_OBJECT
public:
    explicit QKVToolBar(const QString& title, QWidget* parent = nullptr);
    ~QKVToolBar() override;

    // Shows the action as a button with icon and text.
    void addQuickAction(QAction* action);
};
