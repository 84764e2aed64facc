/*
 * Fills a preferences page from the host's store, writes the edited values back and hands the two
 * proximity distances to the session service. updateGUI loads the widgets and storeGUI saves them,
 * while apply takes the distances from the store rather than from the widgets. The colour button
 * and the colour list mirror each other through two slots; each direction blocks the signals of
 * the widget it changes, so a change does not bounce back. Both services are looked up at each
 * use, and a missing one just skips the work that needs it.
 */
#include "kvSessionPreferencesGUII.h"

#include "kvColorValue.h"
#include "kvSessionLookup.h"

#include <QKVColor.h>
#include <kvKernelServiceFactory.h>
#include <kvPlatform.h>
#include <kvPreferencesService.h>
#include <kvSessionDefaults.h>
#include <kvSessionService.h>

#include <QIcon>
#include <QSignalBlocker>

const QString kvSessionPreferencesGUII::serverKey = QString::fromLatin1(kvSessionDefaults::ServerPreference);
const QString kvSessionPreferencesGUII::nameKey = QString::fromLatin1(kvSessionDefaults::NamePreference);
const QString kvSessionPreferencesGUII::colorKey = QString::fromLatin1(kvSessionDefaults::ColorPreference);
const QString kvSessionPreferencesGUII::roomKey = QString::fromLatin1(kvSessionDefaults::RoomPreference);
const QString kvSessionPreferencesGUII::opaqueDistanceKey =
    QString::fromLatin1(kvSessionDefaults::OpaqueDistancePreference);
const QString kvSessionPreferencesGUII::transparentDistanceKey =
    QString::fromLatin1(kvSessionDefaults::TransparentDistancePreference);

namespace {

kvPreferencesService* preferences()
{
    return kvKernelServiceFactory::the().getService<kvPreferencesService>();
}

} // namespace

kvSessionPreferencesGUII::kvSessionPreferencesGUII()
    : kvPreferencesCategory(tr("Collaboration"))
{
    m_ui.setupUi(this);

    const double scale = kvPlatform::getDpiScaleX();
    // At a scale of 1.5 the button becomes 93 by 24 pixels; int() drops any fraction.
    m_ui.m_color->setFixedWidth(int(62 * scale));
    m_ui.m_color->setFixedHeight(int(16 * scale));

    connect(m_ui.m_color, &QKVColorButton::finalColorChosen, this, &kvSessionPreferencesGUII::colorChosen);
    // The string-based form picks the int overload by its signature and is resolved at run time,
    // so updateColorFromListIndex must remain a declared slot with this exact name.
    connect(m_ui.m_colorList, SIGNAL(currentIndexChanged(int)), this, SLOT(updateColorFromListIndex(int)));

    registerCategory();
}

kvSessionPreferencesGUII::~kvSessionPreferencesGUII() = default;

void kvSessionPreferencesGUII::setDefault(bool overwrite)
{
    kvPreferencesService* store = preferences();
    if (!store)
        return;
    store->setString(serverKey, QString(), overwrite);
    store->setString(nameKey, QString(), overwrite);
    // Transparent is the stored form of Auto, the same value that storeGUI writes and
    // updateColorList matches against row 0.
    store->setColor(colorKey, QColor(Qt::transparent), overwrite);
    store->setString(roomKey, QString(), overwrite);
    store->setDouble(opaqueDistanceKey, kvSessionDefaults::OpaqueProximityDistance, overwrite);
    store->setDouble(transparentDistanceKey, kvSessionDefaults::TransparentProximityDistance, overwrite);
}

void kvSessionPreferencesGUII::apply()
{
    // Only the distances take effect at once; the profile defaults are read
    // by the panel when it fills its profile.
    if (isChanged(opaqueDistanceKey)) {
        // The distance is read back from the store, so an edit in the widget counts only once
        // storeGUI has written it.
        kvPreferencesService* store = preferences();
        kvSessionService* service = sessionService();
        if (store && service)
            service->setOpaqueProximityDistance(float(store->getDouble(opaqueDistanceKey, 0.0)));
    }
    if (isChanged(transparentDistanceKey)) {
        kvPreferencesService* store = preferences();
        kvSessionService* service = sessionService();
        if (store && service)
            service->setTransparentProximityDistance(float(store->getDouble(transparentDistanceKey, 0.0)));
    }
}

void kvSessionPreferencesGUII::updateGUI()
{
    kvPreferencesService* store = preferences();
    if (!store)
        return;
    m_ui.m_server->setText(store->getString(serverKey, QString()));
    m_ui.m_name->setText(store->getString(nameKey, QString()));

    const QColor color = store->getColor(colorKey, QColor());
    // The button needs its own call, because updateColorList blocks the list's signals and so
    // never reaches the slot that would update it.
    showColor(color);
    updateColorList(color);

    m_ui.m_room->setText(store->getString(roomKey, QString()));
    m_ui.m_opaqueProximityDistance->setValue(store->getDouble(opaqueDistanceKey, 0.0));
    m_ui.m_transparentProximityDistance->setValue(store->getDouble(transparentDistanceKey, 0.0));
}

void kvSessionPreferencesGUII::storeGUI()
{
    kvPreferencesService* store = preferences();
    if (!store)
        return;
    // Auto is stored as transparent, whatever the button happens to show.
    const QColor color =
        m_ui.m_colorList->currentIndex() == 0 ? QColor(Qt::transparent) : m_ui.m_color->getColor().getGammaQColor();

    // Each value is written on its own, and a setter that returns false has just its own key
    // passed to addUnchanged; apply later asks isChanged about the distance keys.
    if (!store->setString(serverKey, m_ui.m_server->text(), true))
        addUnchanged(serverKey);
    if (!store->setString(nameKey, m_ui.m_name->text(), true))
        addUnchanged(nameKey);
    if (!store->setColor(colorKey, color, true))
        addUnchanged(colorKey);
    if (!store->setString(roomKey, m_ui.m_room->text(), true))
        addUnchanged(roomKey);
    if (!store->setDouble(opaqueDistanceKey, m_ui.m_opaqueProximityDistance->value(), true))
        addUnchanged(opaqueDistanceKey);
    if (!store->setDouble(transparentDistanceKey, m_ui.m_transparentProximityDistance->value(), true))
        addUnchanged(transparentDistanceKey);
}

void kvSessionPreferencesGUII::updateColorFromListIndex(int index)
{
    // The item data is the entry's colour; an index without an item, such as -1, gives an invalid
    // QColor.
    showColor(m_ui.m_colorList->itemData(index).value<QColor>());
}

void kvSessionPreferencesGUII::colorChosen(const QKVColor& color)
{
    // The list holds and compares QColor values, so the button's colour is converted to its gamma
    // form before it is matched.
    updateColorList(color.getGammaQColor());
}

void kvSessionPreferencesGUII::updateColorList(const QColor& color)
{
    // Rebuilding must not reach updateColorFromListIndex: the button keeps
    // the colour it shows.
    const QSignalBlocker blocker(m_ui.m_colorList);
    m_ui.m_colorList->clear();

    const QColor transparent(Qt::transparent);
    bool matched = false;
    // Auto has to stay at row 0, because storeGUI recognises it by that index alone.
    m_ui.m_colorList->insertItem(0, kvColorSwatch(transparent), tr("Auto"), transparent);
    if (color == transparent) {
        m_ui.m_colorList->setCurrentIndex(0);
        matched = true;
    }

    // Without the service the list holds just Auto and Custom, and a colour other than transparent
    // is then shown as Custom.
    if (kvSessionService* service = sessionService()) {
        const QMap<QString, QColor> palette = service->getColors();
        // With the palette Blue, Red and the colour red, the rows are first Auto 0, Blue 1, Red 2,
        // and 2 is selected; inserting Custom at 1 then makes Red row 3, still selected. If two
        // entries share the colour, the one with the later key wins.
        for (auto it = palette.cbegin(); it != palette.cend(); ++it) {
            m_ui.m_colorList->addItem(kvColorSwatch(it.value()), it.key(), it.value());
            if (it.value() == color) {
                m_ui.m_colorList->setCurrentIndex(m_ui.m_colorList->count() - 1);
                matched = true;
            }
        }
    }

    // Set before the Custom row is inserted, since its swatch and its item data are both taken
    // from this member.
    if (!matched)
        m_customColor = color;
    // Inserted last so that a selected palette entry moves down with its row.
    m_ui.m_colorList->insertItem(1, kvColorSwatch(m_customColor), tr("Custom"), m_customColor);
    // Possible only after the insertion: until then row 1 is the first palette entry or does not
    // exist.
    if (!matched)
        m_ui.m_colorList->setCurrentIndex(1);
}

void kvSessionPreferencesGUII::showColor(const QColor& color)
{
    // Keeps a colour set by the program from arriving at colorChosen as if the user had picked it,
    // which would rebuild the list.
    const QSignalBlocker blocker(m_ui.m_color);
    m_ui.m_color->setColor(kvGammaColor(color));
}
