#pragma once

#include "kvHostExport.h"

#include <QIcon>
#include <QPixmap>

#include <string>

class KVHOST_EXPORT kvIconManager
{
public:
    // The host's icon of that name; an unknown name gives a null icon.
    static QIcon getIcon(const std::string& name, const std::string& variant);
    // A host image (a resource path such as "/Various/Problem.svg") rendered at that size.
    static QPixmap get(const char* path, int width, int height);
};
