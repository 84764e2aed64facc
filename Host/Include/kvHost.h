#pragma once

#include "kvHostExport.h"

class QMainWindow;

namespace kvHost {

struct Options
{
    bool suppressProgressDialog = false;
};

// Registers the host's default implementation of every service, the main
// window service over `window`. A session service that is never connected is
// registered until a networked one replaces it.
KVHOST_EXPORT void registerDefaultServices(QMainWindow* window, const Options& options = {});
// Removes and deletes what registerDefaultServices registered.
KVHOST_EXPORT void unregisterDefaultServices();

} // namespace kvHost
