/*
 * Turns list data into colours, and colours into icons or host colours.
 */
#include "kvColorValue.h"

#include <QImage>
#include <QPixmap>

QColor kvColorFromVariant(const QVariant& value)
{
    if (value.userType() == QMetaType::QColor)
        return value.value<QColor>();
    // convert() changes the variant in place, hence the copy.
    QVariant converted = value;
    if (converted.isValid() && converted.convert(QMetaType::QColor))
        return converted.value<QColor>();
    return QColor();
}

QIcon kvColorSwatch(const QColor& color)
{
    QImage image(12, 12, QImage::Format_ARGB32);
    image.fill(color);
    return QIcon(QPixmap::fromImage(image));
}

QKVColor kvGammaColor(const QColor& color)
{
    QKVColor gamma;
    // The float divisor keeps fractions: 51 gives 0.2, where integer division would give 0.
    gamma.setGammaRGB(color.red() / 255.0f, color.green() / 255.0f, color.blue() / 255.0f);
    return gamma;
}
