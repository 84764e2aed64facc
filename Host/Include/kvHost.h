#pragma once

#include "kvHostExport.h"

#include <QString>

class QMainWindow;
class kvSessionService;

namespace kvHost {

struct Options
{
    bool suppressProgressDialog = false;
    // The preference store's INI file; empty means the per-user default.
    QString preferencesFileName;
};

// Registers the host's default implementation of every service, the main
// window service over `window`. A session service that is never connected is
// registered until a networked one replaces it.
KVHOST_EXPORT void registerDefaultServices(QMainWindow* window, const Options& options = {});
// Removes and deletes what registerDefaultServices registered.
KVHOST_EXPORT void unregisterDefaultServices();

// Makes `service` (owned by the caller) the registered session service. When
// it is destroyed, or for a null `service`, the never-connected one takes over
// again, so that the registry always holds a session service while the
// default services are registered.
KVHOST_EXPORT void setSessionService(kvSessionService* service);

} // namespace kvHost
