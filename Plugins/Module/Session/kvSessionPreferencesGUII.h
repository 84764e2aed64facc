#pragma once

#include <kvPreferencesCategory.h>

// Placeholder until the preferences page is written.
class kvSessionPreferencesGUII : public kvPreferencesCategory
{
    Q_OBJECT
public:
    kvSessionPreferencesGUII();

private slots:
    void setDefault(bool overwrite) override {}
    void apply() override {}
    void updateGUI() override {}
    void storeGUI() override {}
};
