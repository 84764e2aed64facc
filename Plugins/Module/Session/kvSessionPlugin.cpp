// The two entry points the host resolves when it loads the library.
#include "kvSessionModule.h"
// The module's guarded pointers need the complete panel and dialog types.
#include "kvSessionModuleGUIW.h"
#include "kvSessionProgressGUIW.h"
#include "kvSessionPreferencesGUII.h"

#define KV_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

KV_PLUGIN_EXPORT void initPlugin()
{
    // One-time and thread-safe; a constructor that throws leaves it
    // uninitialised so that the next call tries again.
    static kvSessionModule module;
}

KV_PLUGIN_EXPORT void initPreferencesPlugin()
{
    static kvSessionPreferencesGUII page;
}
