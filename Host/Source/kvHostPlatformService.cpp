/*
 * Answers platform questions from Qt: where user data goes, how far the screen is scaled and how
 * large small icons are. The two helpers check which kind of application object exists before
 * asking Qt, so each getter has a fallback when there is no GUI.
 */
#include "kvHostPlatformService.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>

namespace {
constexpr double kReferenceDpi = 96.0;
constexpr int kFallbackSmallIcon = 16;

const QScreen* primaryScreen()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::primaryScreen() : nullptr;
}

int smallIconSize()
{
    // The style belongs to QApplication, so a core or plain GUI application gets the fallback size
    // instead.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return kFallbackSmallIcon;
    const int size = QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize);
    return size > 0 ? size : kFallbackSmallIcon;
}
} // namespace

kvHostPlatformService::~kvHostPlatformService() = default;

QString kvHostPlatformService::getUserDataDirectory()
{
    const QString directory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // An empty location means Qt found none; it is passed on without creating a folder.
    if (!directory.isEmpty())
        QDir().mkpath(directory);
    return directory;
}

double kvHostPlatformService::getScaleX()
{
    const QScreen* screen = primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchX() : 0.0;
    // 120 dpi gives 120 / 96 = 1.25; no screen or a zero dpi gives 1.0, so callers can divide by
    // the result.
    return dpi > 0.0 ? dpi / kReferenceDpi : 1.0;
}

double kvHostPlatformService::getScaleY()
{
    const QScreen* screen = primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 0.0;
    return dpi > 0.0 ? dpi / kReferenceDpi : 1.0;
}

int kvHostPlatformService::getSmallIconWidth()
{
    return smallIconSize();
}

int kvHostPlatformService::getSmallIconHeight()
{
    return smallIconSize();
}
