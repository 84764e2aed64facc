#include "kvSessionProgressGUIW.h"

kvSessionProgressGUIW::kvSessionProgressGUIW(QWidget* parent, const QString& name)
    : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint)
{
    setObjectName(name.isEmpty() ? QStringLiteral("kvSessionProgressGUI") : name);
}
