#pragma once

#include "kvBaseService.h"

#include <QIcon>
#include <QString>

class QWidget;

class KVHOST_EXPORT kvMainWindowService : public kvBaseService
{
    Q_OBJECT
public:
    using kvBaseService::kvBaseService;
    ~kvMainWindowService() override;

    virtual QWidget* getMainWindow() = 0;
    // The host takes the widget over and owns it from then on.
    virtual void registerModule(const QString& name, const QString& category, QWidget* widget, const QString& toolclip,
                                const QIcon& icon, const QString& title, int flag) = 0;
    virtual QWidget* getModuleDock(const QString& name) = 0;
};
