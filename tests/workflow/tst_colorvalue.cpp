/*
 * Checks the colour helpers: reading a colour from a variant, drawing a swatch icon and converting
 * to a gamma colour. Each test takes its rows from the function of the same name ending in _data,
 * and Qt Test runs it once per row.
 */
#include "kvColorValue.h"

#include <QGuiApplication>
#include <QtTest>

class tst_ColorValue : public QObject
{
    Q_OBJECT
private slots:
    void colourFromVariant_data();
    void colourFromVariant();
    void swatchIsTwelvePixelsOfTheColour_data();
    void swatchIsTwelvePixelsOfTheColour();
    void gammaColourKeepsRgbAndDropsAlpha_data();
    void gammaColourKeepsRgbAndDropsAlpha();
};

void tst_ColorValue::colourFromVariant_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QColor>("expected");
    QTest::newRow("colour") << QVariant::fromValue(QColor(1, 2, 3)) << QColor(1, 2, 3);
    // Qt::transparent is a valid colour with alpha 0, unlike the invalid QColor() of the next row.
    QTest::newRow("transparent colour") << QVariant::fromValue(QColor(Qt::transparent)) << QColor(Qt::transparent);
    QTest::newRow("invalid colour stays invalid") << QVariant::fromValue(QColor()) << QColor();
    QTest::newRow("colour name converts") << QVariant(QStringLiteral("#00ff00")) << QColor(0, 255, 0);
    QTest::newRow("no value") << QVariant() << QColor();
    // Text that names no colour must give an invalid colour, not black.
    QTest::newRow("text that is no colour") << QVariant(QStringLiteral("not a colour")) << QColor();
    QTest::newRow("number") << QVariant(42) << QColor();
}

void tst_ColorValue::colourFromVariant()
{
    QFETCH(QVariant, value);
    QFETCH(QColor, expected);
    const QColor color = kvColorFromVariant(value);
    QCOMPARE(color, expected);
    QCOMPARE(color.isValid(), expected.isValid());
}

void tst_ColorValue::swatchIsTwelvePixelsOfTheColour_data()
{
    QTest::addColumn<QColor>("color");
    QTest::newRow("opaque") << QColor(200, 100, 50);
    QTest::newRow("transparent") << QColor(Qt::transparent);
}

void tst_ColorValue::swatchIsTwelvePixelsOfTheColour()
{
    QFETCH(QColor, color);
    const QIcon icon = kvColorSwatch(color);
    // With 12 by 12 as the only size, the pixmap read below is the drawn one and not a scaled
    // copy.
    QCOMPARE(icon.availableSizes(), QList<QSize>({QSize(12, 12)}));
    const QImage image = icon.pixmap(12, 12).toImage();
    QCOMPARE(image.size(), QSize(12, 12));
    // The first and the last pixel together show that the colour reaches opposite corners. rgba()
    // includes alpha, so the transparent row would fail on an opaque swatch.
    QCOMPARE(image.pixelColor(0, 0).rgba(), color.rgba());
    QCOMPARE(image.pixelColor(11, 11).rgba(), color.rgba());
}

void tst_ColorValue::gammaColourKeepsRgbAndDropsAlpha_data()
{
    QTest::addColumn<QColor>("color");
    QTest::addColumn<QColor>("shown");
    QTest::newRow("opaque") << QColor(200, 100, 50) << QColor(200, 100, 50);
    QTest::newRow("white") << QColor(255, 255, 255) << QColor(255, 255, 255);
    QTest::newRow("translucent shows opaque") << QColor(1, 128, 254, 40) << QColor(1, 128, 254);
    // Qt::transparent is black with alpha 0, so dropping the alpha leaves opaque black.
    QTest::newRow("Auto (transparent) shows black") << QColor(Qt::transparent) << QColor(0, 0, 0);
}

void tst_ColorValue::gammaColourKeepsRgbAndDropsAlpha()
{
    QFETCH(QColor, color);
    QFETCH(QColor, shown);
    QCOMPARE(kvGammaColor(color).getGammaQColor().rgba(), shown.rgba());
}

QTEST_MAIN(tst_ColorValue)
#include "tst_colorvalue.moc"
