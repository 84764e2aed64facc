#pragma once

#include "kvHostExport.h"

#include <QString>

class QMainWindow;
class kvReviewSessionService;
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
// The same for the review's notes: `service` (owned by the caller, e.g. the
// networked one beside the networked session service) replaces the notes
// kept on this host alone until it is destroyed or a null one is set.
KVHOST_EXPORT void setReviewSessionService(kvReviewSessionService* service);

// Installs the translation of `catalog` for the user's locale (QLocale()),
// looked up as <catalog>_<language>.qm in `directory`, by default in
// translationDirectory(). Once one is installed for a catalog, later calls
// for it do nothing and answer true; while none is found (English, or a
// language without a translation), each call looks again and answers false.
// Needs the application object. registerDefaultServices installs the host
// library's catalog "kvHost".
KVHOST_EXPORT bool installTranslation(const QString& catalog, const QString& directory = QString());
// The host's translations: "kalvo/translations" beside the host library.
KVHOST_EXPORT QString translationDirectory();

} // namespace kvHost
