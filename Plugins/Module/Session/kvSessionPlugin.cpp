// The two entry points the host resolves when it loads the library.
#include "kvSessionModule.h"
#include "kvSessionPreferencesGUII.h"
#include "kvSessionTranslation.h"

#define KV_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

KV_PLUGIN_EXPORT void initPlugin()
{
    // Texts are translated as the widgets are built, so the translation comes first.
    kvInstallSessionTranslation();
    // One-time and thread-safe; a constructor that throws leaves it
    // uninitialised so that the next call tries again.
    static kvSessionModule module;
}

KV_PLUGIN_EXPORT void initPreferencesPlugin()
{
    kvInstallSessionTranslation();
    static kvSessionPreferencesGUII page;
}
