/*
 * Answers platform questions from public fields, so a test can change the scale, icon size or data
 * folder at any moment and the next call returns the new value. Each getter first appends its own
 * name to `calls`, which therefore shows order and repeats.
 */
#pragma once

#include <kvPlatformService.h>

// A platform service whose answers the test sets.
class kvScriptedPlatformService : public kvPlatformService
{
    Q_OBJECT
public:
    using kvPlatformService::kvPlatformService;

    QString userDataDirectory;
    double scaleX = 1.0;
    double scaleY = 1.0;
    int smallIconWidth = 16;
    int smallIconHeight = 16;
    QStringList calls;

    QString getUserDataDirectory() override
    {
        calls << "getUserDataDirectory";
        return userDataDirectory;
    }
    double getScaleX() override
    {
        calls << "getScaleX";
        return scaleX;
    }
    double getScaleY() override
    {
        calls << "getScaleY";
        return scaleY;
    }
    int getSmallIconWidth() override
    {
        calls << "getSmallIconWidth";
        return smallIconWidth;
    }
    int getSmallIconHeight() override
    {
        calls << "getSmallIconHeight";
        return smallIconHeight;
    }
};
