// libFuzzer target for the session configuration reader: whatever the text
// (a .kvs file comes from anywhere), reading answers an address or nothing,
// never crashes, and an address it answers survives writing and reading again.
#include "kvSessionConfig.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > size_t(kvSessionConfigMaxSize))
        return 0; // the file reader refuses these before parsing
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    const QString link = kvReadSessionConfigLink(text);
    if (link.isEmpty())
        return 0;
    // What a configuration carried can be written again unchanged, unless it
    // holds what XML cannot carry at all (which the writer cannot help).
    bool writable = true;
    for (const QChar c : link)
        if ((c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            || c.unicode() == 0xFFFE || c.unicode() == 0xFFFF || c.isSurrogate())
            writable = false;
    if (writable && kvReadSessionConfigLink(kvWriteSessionConfig(link)) != link)
        std::abort();
    return 0;
}
