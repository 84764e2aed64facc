// Drag and drop of a session configuration: one ".kvs" file, or the file's
// contents offered as "FileContents" (an e-mail attachment, for example).
#include "kvSessionModuleGUIW.h"

#include "kvSessionConfig.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace {

const QString kFileContents = QStringLiteral("FileContents");

// The contents as text: UTF-8 up to the first zero byte. False for data too
// large to be a configuration, which is not even decoded.
bool fileContentsText(const QMimeData* mime, QString* text)
{
    const QByteArray data = mime->data(kFileContents);
    if (data.size() > kvSessionConfigMaxSize)
        return false;
    const int zero = data.indexOf('\0');
    *text = QString::fromUtf8(zero < 0 ? data : data.left(zero));
    return true;
}

} // namespace

void kvSessionModuleGUIW::dragEnterEvent(QDragEnterEvent* event)
{
    const QMimeData* mime = event->mimeData();
    if (!mime)
        return;
    if (mime->hasUrls()) {
        // URLs decide alone, whatever else the drag carries.
        const QList<QUrl> urls = mime->urls();
        if (urls.size() == 1 && urls.first().toLocalFile().endsWith(kvSessionFileExtension))
            event->acceptProposedAction();
        return;
    }
    if (mime->hasFormat(kFileContents)) {
        QString text;
        if (fileContentsText(mime, &text) && text.contains(QLatin1String("<kalvo_collaboration")))
            event->acceptProposedAction();
    }
}

void kvSessionModuleGUIW::dropEvent(QDropEvent* event)
{
    const QMimeData* mime = event->mimeData();
    if (!mime)
        return;
    if (mime->hasUrls()) {
        const QList<QUrl> urls = mime->urls();
        if (!urls.isEmpty())
            loadSessionFile(urls.first().toLocalFile());
        return;
    }
    if (mime->hasFormat(kFileContents)) {
        QString text;
        if (fileContentsText(mime, &text))
            setSessionConfig(text);
    }
    // Not accepted: the source is told that nothing was moved or copied.
}
