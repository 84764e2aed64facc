#pragma once

#include "kvHostExport.h"

class KVHOST_EXPORT kvPlatform
{
public:
    // The screen's scale factor, unless setDpiScaleX has set one.
    static double getDpiScaleX();
    // A value of 0 or less returns to the screen's scale.
    static void setDpiScaleX(double scale);
};
