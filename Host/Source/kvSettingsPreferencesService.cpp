/*
 * Keeps preferences in one group of an INI file. The constructor opens the group and the
 * destructor closes it, so the keys used in between are relative to it. The getters return the
 * caller's default for an empty or absent key; the setters refuse values that could not be read
 * back and then meet in store(), which writes only when something changes and reports whether it
 * did.
 */
#include "kvSettingsPreferencesService.h"

#include "kvLog.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <cmath>

namespace {
const QString kGroup = QStringLiteral("Preferences");
} // namespace

kvSettingsPreferencesService::kvSettingsPreferencesService(const QString& fileName, QObject* parent)
    : kvPreferencesService(parent)
{
    const QString path = fileName.isEmpty() ? defaultFileName() : fileName;
    // The directory may not exist yet on a first start, and the file could then not be written.
    QDir().mkpath(QFileInfo(path).absolutePath());
    m_settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    m_settings->beginGroup(kGroup);
    // Taken before the first store(), which would make the group non-empty.
    m_wasEmptyAtStart = m_settings->childKeys().isEmpty();
    if (m_settings->status() != QSettings::NoError)
        kvLog::error("The preferences file '%s' could not be read; defaults are used.", path.toUtf8().constData());
}

kvSettingsPreferencesService::~kvSettingsPreferencesService()
{
    m_settings->endGroup();
    m_settings->sync();
}

QString kvSettingsPreferencesService::defaultFileName()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/preferences.ini");
}

QString kvSettingsPreferencesService::fileName() const
{
    return m_settings->fileName();
}

QString kvSettingsPreferencesService::getString(const QString& key, const QString& defaultValue)
{
    if (key.isEmpty() || !m_settings->contains(key))
        return defaultValue;
    return m_settings->value(key).toString();
}

double kvSettingsPreferencesService::getDouble(const QString& key, double defaultValue)
{
    if (key.isEmpty() || !m_settings->contains(key))
        return defaultValue;
    bool ok = false;
    const double value = m_settings->value(key).toDouble(&ok);
    // A hand-edited file may hold anything; what is not a number is no value.
    return ok && std::isfinite(value) ? value : defaultValue;
}

QColor kvSettingsPreferencesService::getColor(const QString& key, const QColor& defaultValue)
{
    if (key.isEmpty() || !m_settings->contains(key))
        return defaultValue;
    // QColor also parses "#RRGGBB" and names such as "red"; other text makes an invalid colour,
    // and so the default.
    const QColor color(m_settings->value(key).toString());
    return color.isValid() ? color : defaultValue;
}

bool kvSettingsPreferencesService::setString(const QString& key, const QString& value, bool overwrite)
{
    return store(key, value, overwrite);
}

bool kvSettingsPreferencesService::setDouble(const QString& key, double value, bool overwrite)
{
    // getDouble() would read NaN or infinity back as missing.
    if (!std::isfinite(value))
        return false;
    return store(key, value, overwrite);
}

bool kvSettingsPreferencesService::setColor(const QString& key, const QColor& value, bool overwrite)
{
    if (!value.isValid())
        return false;
    // HexArgb keeps the alpha: half-transparent red becomes "#80ff0000", where the plain name()
    // would give "#ff0000".
    return store(key, value.name(QColor::HexArgb), overwrite);
}

bool kvSettingsPreferencesService::store(const QString& key, const QVariant& value, bool overwrite)
{
    if (key.isEmpty())
        return false;
    if (m_settings->contains(key)) {
        if (!overwrite)
            return false;
        const QVariant stored = m_settings->value(key);
        // INI files give every value back as text; compare in the value's own type.
        bool same = false;
        // As numbers, a stored "0.50" equals 0.5 and counts as unchanged; as text the two would
        // differ and cause a needless write.
        if (value.type() == QVariant::Double) {
            bool ok = false;
            const double number = stored.toDouble(&ok);
            same = ok && number == value.toDouble();
        } else {
            same = stored.toString() == value.toString();
        }
        if (same)
            return false;
    }
    m_settings->setValue(key, value);
    // Written at once, so that a crash loses nothing the user confirmed.
    m_settings->sync();
    return true;
}
