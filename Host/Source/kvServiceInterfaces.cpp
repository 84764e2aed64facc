// Out-of-line destructors anchor the interfaces' vtables and type information
// in the host library, so that lookups by type work across plug-ins.
#include "kvControllerService.h"
#include "kvFileIOService.h"
#include "kvMainWindowService.h"
#include "kvPlatformService.h"
#include "kvPreferencesService.h"
#include "kvReviewSessionService.h"
#include "kvSessionService.h"
#include "kvViewService.h"

kvSessionService::~kvSessionService() = default;
kvViewService::~kvViewService() = default;
kvReviewSessionService::~kvReviewSessionService() = default;
kvMainWindowService::~kvMainWindowService() = default;
kvControllerService::~kvControllerService() = default;
kvPlatformService::~kvPlatformService() = default;
kvPreferencesService::~kvPreferencesService() = default;
kvFileIOService::~kvFileIOService() = default;
