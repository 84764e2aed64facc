// A shared library in the plug-in folder that is no plug-in: it exports
// neither entry point, so the host must report and skip it.
extern "C" __attribute__((visibility("default"))) int kvTestNotAPluginAnswer()
{
    return 42;
}
