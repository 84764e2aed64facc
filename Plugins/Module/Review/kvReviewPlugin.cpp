// The two entry points the host resolves when it loads the library.
#include "kvReviewModule.h"
#include "kvReviewTranslation.h"

#include <kvHost.h>

#define KV_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

KV_PLUGIN_EXPORT void initPlugin()
{
    // Texts are translated as the widgets are built, so the translation comes first.
    kvInstallReviewTranslation();
    // What the BCF library says (a file it cannot read) comes from the host's catalog.
    kvHost::installTranslation(QStringLiteral("kvReviewBcf"));
    static kvReviewModule module;
}

// The host calls it for every plug-in; the review has no preferences of its
// own, so it registers no page.
KV_PLUGIN_EXPORT void initPreferencesPlugin()
{
    kvInstallReviewTranslation();
}
