/*
 * Gives the host its own exported dock widget type over QDockWidget.
 */
#pragma once

#include "kvHostExport.h"

#include <QDockWidget>

class KVHOST_EXPORT QKVDockWidget : public QDockWidget
{
    Q_OBJECT
public:
    explicit QKVDockWidget(const QString& title, QWidget* parent = nullptr);
    ~QKVDockWidget() override;
};
