/*
 * Gives the horizontal display scale: a positive override if one was set, otherwise the primary
 * screen's logical dpi over 96.
 */
#include "kvPlatform.h"

#include <QGuiApplication>
#include <QScreen>

#include <atomic>

namespace {
std::atomic<double> g_overrideScale{0.0};
constexpr double kReferenceDpi = 96.0;
} // namespace

double kvPlatform::getDpiScaleX()
{
    const double scale = g_overrideScale.load();
    if (scale > 0.0)
        return scale;
    const QScreen* screen =
        qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::primaryScreen() : nullptr;
    if (!screen)
        return 1.0;
    const double dpi = screen->logicalDotsPerInchX();
    return dpi > 0.0 ? dpi / kReferenceDpi : 1.0;
}

void kvPlatform::setDpiScaleX(double scale)
{
    // Zero means no override, so a zero or negative scale returns control to the screen: after
    // 1.5, passing -1 restores the measured value.
    g_overrideScale.store(scale > 0.0 ? scale : 0.0);
}
