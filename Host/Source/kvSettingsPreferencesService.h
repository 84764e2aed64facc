#pragma once

#include "kvHostExport.h"
#include "kvPreferencesService.h"

#include <memory>

class QSettings;

// The preference store kept in an INI file. Colours are stored as "#AARRGGBB"
// so that a transparent colour survives.
class KVHOST_EXPORT kvSettingsPreferencesService : public kvPreferencesService
{
    Q_OBJECT
public:
    // An empty file name means the per-user default, defaultFileName().
    explicit kvSettingsPreferencesService(const QString& fileName = QString(), QObject* parent = nullptr);
    ~kvSettingsPreferencesService() override;

    static QString defaultFileName();
    QString fileName() const;
    // True when the store held no value when it was opened: the host's first start.
    bool wasEmptyAtStart() const { return m_wasEmptyAtStart; }

    QString getString(const QString& key, const QString& defaultValue) override;
    double getDouble(const QString& key, double defaultValue) override;
    QColor getColor(const QString& key, const QColor& defaultValue) override;
    bool setString(const QString& key, const QString& value, bool overwrite) override;
    bool setDouble(const QString& key, double value, bool overwrite) override;
    bool setColor(const QString& key, const QColor& value, bool overwrite) override;

private:
    bool store(const QString& key, const QVariant& value, bool overwrite);

    std::unique_ptr<QSettings> m_settings;
    bool m_wasEmptyAtStart = true;
};
