#pragma once

#include <QKVColor.h>

#include <QColor>
#include <QIcon>
#include <QVariant>

// The colour a list entry's data stands for: the QColor it holds, else what
// the value converts to, else an invalid QColor (no entry, or no colour).
QColor kvColorFromVariant(const QVariant& value);

// A 12 x 12 swatch of `color` as an icon, as the colour list shows them.
QIcon kvColorSwatch(const QColor& color);

// `color` as the host colour that a colour button shows: red, green and blue
// as gamma RGB (each divided by 255), alpha dropped, so that Auto
// (transparent) shows as black.
QKVColor kvGammaColor(const QColor& color);
