#pragma once

#include "kvBaseService.h"

#include <QColor>
#include <QString>

// Typed, persistent preference store. A setter answers whether it changed the
// stored value; with overwrite off it only fills a key that has no value yet.
class KVHOST_EXPORT kvPreferencesService : public kvBaseService
{
    Q_OBJECT
public:
    using kvBaseService::kvBaseService;
    ~kvPreferencesService() override;

    virtual QString getString(const QString& key, const QString& defaultValue) = 0;
    virtual double getDouble(const QString& key, double defaultValue) = 0;
    virtual QColor getColor(const QString& key, const QColor& defaultValue) = 0;
    virtual bool setString(const QString& key, const QString& value, bool overwrite) = 0;
    virtual bool setDouble(const QString& key, double value, bool overwrite) = 0;
    virtual bool setColor(const QString& key, const QColor& value, bool overwrite) = 0;
};
