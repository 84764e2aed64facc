/*
 * Fills the profile fields with their defaults and passes changes of name, room and colour to a
 * connected session. Colours from the button, the list and the preferences meet in selectColor,
 * which updates both controls and then tells the service. The list has a fixed layout that
 * fillColorList and showColorInList must share: Auto at 0, Custom at 1, the palette from 2 on in
 * name order.
 */
#include "kvSessionModuleGUIW.h"

#include "kvColorValue.h"
#include "kvSessionConstants.h"
#include "kvSessionLookup.h"

#include <QKVColor.h>
#include <QKVColorButton.h>
#include <kvKernelServiceFactory.h>
#include <kvPreferencesService.h>
#include <kvSessionDefaults.h>
#include <kvSessionProfile.h>
#include <kvSessionService.h>

#include <QSignalBlocker>

namespace {

// The "Auto" colour: the session service picks one.
QColor autoColor()
{
    // Black with alpha 0. QColor compares alpha too, so opaque black is not mistaken for Auto.
    return QColor(Qt::transparent);
}

QString preferenceString(const QString& key)
{
    // A missing service and an unset key both give an empty string, which profileDefault takes as
    // "no preference".
    kvPreferencesService* preferences = kvKernelServiceFactory::the().getService<kvPreferencesService>();
    return preferences ? preferences->getString(key, QString()) : QString();
}

// A default set in the preferences wins; else what the last successful join
// remembered; else `fallback`.
QString profileDefault(const QString& preferenceKey, const QSettings& settings, const QString& settingKey,
                       const QString& fallback = QString())
{
    // A preference set to empty text therefore counts as not set, and the remembered value is
    // used.
    const QString preferred = preferenceString(preferenceKey);
    return !preferred.isEmpty() ? preferred : settings.value(settingKey, fallback).toString();
}

} // namespace

void kvSessionModuleGUIW::fillColorList()
{
    const QSignalBlocker blocker(m_colorSelection);
    // Refilling an emptied combo box makes entry 0 current, so a caller that wants another entry
    // must select it afterwards, as showColorInList does.
    m_colorSelection->clear();
    m_colorSelection->addItem(kvColorSwatch(autoColor()), tr("Auto"), QVariant::fromValue(autoColor()));
    m_colorSelection->addItem(kvColorSwatch(m_customColor), tr("Custom"), QVariant::fromValue(m_customColor));

    kvSessionService* session = sessionService();
    if (!session)
        return;
    const QMap<QString, QColor> palette = session->getColors();
    for (auto it = palette.cbegin(); it != palette.cend(); ++it)
        m_colorSelection->addItem(kvColorSwatch(it.value()), it.key(), QVariant::fromValue(it.value()));
}

void kvSessionModuleGUIW::selectColor(const QColor& color)
{
    const QSignalBlocker chooserBlocker(m_colorChooser);

    // The button holds the gamma-converted colour, while the list and the service get the colour
    // as passed in; setColorFromButton reads the button back through getGammaQColor.
    m_colorChooser->setColor(kvGammaColor(color));
    showColorInList(color);

    kvSessionService* session = sessionService();
    if (session && session->isConnected())
        session->setUserColor(color);
}

void kvSessionModuleGUIW::showColorInList(const QColor& color)
{
    int index = -1;
    if (kvSessionService* session = sessionService()) {
        // The first match in name order wins when the palette repeats a colour.
        const QMap<QString, QColor> palette = session->getColors();
        int position = 0;
        for (auto it = palette.cbegin(); it != palette.cend(); ++it, ++position) {
            if (it.value() == color) {
                // The 2 skips Auto and Custom. In a palette of Blue, Green and Red, Green has
                // position 1 and so list index 3.
                index = 2 + position;
                break;
            }
        }
    }
    if (index < 0) {
        // A colour outside the palette becomes the Custom one, and the list is rebuilt because
        // that entry carries its own swatch and data. Without a session service there is no
        // palette to search, so every colour but Auto ends up here.
        if (color != autoColor()) {
            m_customColor = color;
            fillColorList();
            index = 1;
        } else {
            index = 0;
        }
    }
    // Needed even after fillColorList, whose own blocker ended with that call; otherwise the new
    // index could come back through setColorFromList.
    const QSignalBlocker listBlocker(m_colorSelection);
    m_colorSelection->setCurrentIndex(index);
}

void kvSessionModuleGUIW::applyProfileDefaults()
{
    // The one rule of the host's, which a join from the command line follows too.
    m_userName->setText(
        kvSessionProfile::startUserName(kvKernelServiceFactory::the().getService<kvPreferencesService>(), m_settings));
    m_room->setText(profileDefault(QString::fromLatin1(kvSessionDefaults::RoomPreference), m_settings,
                                   QString::fromLatin1(kvSessionConstants::RoomSetting)));

    kvPreferencesService* preferences = kvKernelServiceFactory::the().getService<kvPreferencesService>();
    // selectColor also sends the colour to a connected session; newSession has closed the session
    // by the time it calls this.
    selectColor(preferences
                    ? preferences->getColor(QString::fromLatin1(kvSessionDefaults::ColorPreference), autoColor())
                    : autoColor());

    m_sessionLink->setText(profileDefault(QString::fromLatin1(kvSessionDefaults::ServerPreference), m_settings,
                                          QString::fromLatin1(kvSessionConstants::SessionLinkSetting)));
}

void kvSessionModuleGUIW::setUserName(QString userName)
{
    // While disconnected the name simply stays in its field; nothing is queued for a later
    // session.
    kvSessionService* session = sessionService();
    if (session && session->isConnected())
        session->setUserName(userName);
}

void kvSessionModuleGUIW::setRoom(QString room)
{
    kvSessionService* session = sessionService();
    if (session && session->isConnected())
        session->setRoom(room);
}

void kvSessionModuleGUIW::setColorFromButton()
{
    selectColor(m_colorChooser->getColor().getGammaQColor());
}

void kvSessionModuleGUIW::setColorFromList(int index)
{
    // An emptied list reports -1.
    if (index < 0)
        return;
    selectColor(kvColorFromVariant(m_colorSelection->itemData(index, Qt::UserRole)));
}
