/*
 * Creates a dock widget that the user can close, move and float.
 */
#include "QKVDockWidget.h"

QKVDockWidget::QKVDockWidget(const QString& title, QWidget* parent)
    : QDockWidget(title, parent)
{
    setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
}

QKVDockWidget::~QKVDockWidget() = default;
