/*
 * A push button that paints its colour as a swatch and opens a colour dialog when clicked. Both
 * the dialog's result and outside callers go through setColor(), which stores and repaints but
 * emits nothing. The signals come only from an accepted dialog, so setting a colour from code
 * cannot loop back through them.
 */
#include "QKVColorButton.h"

#include <QColorDialog>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

QKVColorButton::QKVColorButton(QWidget* parent, const char* name)
    : QPushButton(parent)
{
    if (name)
        setObjectName(QString::fromUtf8(name));
    setMinimumWidth(32);
    connect(this, &QPushButton::clicked, this, &QKVColorButton::chooseColor);
}

QKVColorButton::~QKVColorButton() = default;

void QKVColorButton::setColor(const QKVColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

QKVColor QKVColorButton::getColor() const
{
    return m_color;
}

void QKVColorButton::paintEvent(QPaintEvent* event)
{
    QPushButton::paintEvent(event);

    QStyleOptionButton option;
    initStyleOption(&option);
    // The style tells where the contents go, so the swatch stays inside the button's frame. On a
    // button too small for the margin nothing more is drawn.
    const QRect contents = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    const QRect swatch = contents.adjusted(2, 2, -2, -2);
    if (swatch.width() <= 0 || swatch.height() <= 0)
        return;

    QPainter painter(this);
    const QColor color = m_color.getGammaQColor();
    if (color.alpha() < 255) {
        // A checkerboard under a translucent colour shows that it is translucent.
        const int cell = 4;
        for (int y = swatch.top(); y <= swatch.bottom(); y += cell)
            for (int x = swatch.left(); x <= swatch.right(); x += cell) {
                // Cells are counted from the swatch's corner: 4 pixels to the right gives 1 + 0, a
                // dark cell, and 4 right and 4 down gives 1 + 1, a white one.
                const bool dark = ((x - swatch.left()) / cell + (y - swatch.top()) / cell) % 2;
                painter.fillRect(QRect(x, y, cell, cell).intersected(swatch),
                                 dark ? QColor(Qt::lightGray) : QColor(Qt::white));
            }
    }
    painter.fillRect(swatch, color);
    painter.setPen(isEnabled() ? palette().color(QPalette::WindowText)
                               : palette().color(QPalette::Disabled, QPalette::WindowText));
    // drawRect() with a thin pen reaches one pixel past the rectangle's width and height, hence
    // the smaller size.
    painter.drawRect(swatch.adjusted(0, 0, -1, -1));
}

void QKVColorButton::chooseColor()
{
    QColorDialog dialog(m_color.getGammaQColor(), this);
    dialog.setObjectName(QStringLiteral("QKVColorButtonDialog"));
    // The Qt dialog is the same everywhere and answers a scripted test.
    dialog.setOptions(QColorDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QColor chosen = dialog.selectedColor();
    if (!chosen.isValid())
        return;
    // The dialog shows no alpha channel, so the old alpha is carried over.
    QKVColor color(float(chosen.redF()), float(chosen.greenF()), float(chosen.blueF()), m_color.alpha());
    setColor(color);
    // Emitted after the colour is stored, so listeners calling getColor() see the new one.
    // Accepting the same colour still emits both signals.
    emit userAccepted();
    emit finalColorChosen(m_color);
}
