#pragma once

#include "ui_kvSessionPreferencesGUI.h"

#include <kvPreferencesCategory.h>

#include <QColor>

class QKVColor;

// The Collaboration page of the host's preferences: the defaults of the
// participant profile and the session address, and the two distances of the
// avatar proximity fading, which it hands on to the session service.
class kvSessionPreferencesGUII : public kvPreferencesCategory
{
    Q_OBJECT
public:
    kvSessionPreferencesGUII();
    ~kvSessionPreferencesGUII() override;

    // Preference keys, in the order the page handles them everywhere.
    static const QString serverKey;
    static const QString nameKey;
    static const QString colorKey;
    static const QString roomKey;
    static const QString opaqueDistanceKey;
    static const QString transparentDistanceKey;

private slots:
    void setDefault(bool overwrite) override;
    void apply() override;
    void updateGUI() override;
    void storeGUI() override;
    void updateColorFromListIndex(int index);

private:
    void colorChosen(const QKVColor& color);
    void updateColorList(const QColor& color);
    void showColor(const QColor& color);

    // Colour of the "Custom" entry: the last colour that matched no entry.
    QColor m_customColor;
    Ui::kvSessionPreferencesGUI m_ui;
};
