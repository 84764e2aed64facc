#pragma once

#include "kvHostExport.h"

#include <QObject>

// Base of every host service kept in the kvKernelServiceFactory registry.
class KVHOST_EXPORT kvBaseService : public QObject
{
    Q_OBJECT
public:
    explicit kvBaseService(QObject* parent = nullptr);
    ~kvBaseService() override;
};
