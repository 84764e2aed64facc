#include "kvScriptedPlatformService.h"
