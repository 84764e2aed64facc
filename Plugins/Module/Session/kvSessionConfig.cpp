#include "kvSessionConfig.h"

#include "kvSessionConstants.h"

#include <QKVDomDocumentWriter.h>

#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

const QString kvSessionConfigVersion = QStringLiteral("1");
const QString kvSessionFileExtension = QString::fromLatin1(kvSessionConstants::SessionFileExtension);

QString kvWriteSessionConfig(const QString& link)
{
    QDomDocument document;
    QDomElement root = document.createElement(QStringLiteral("kalvo_collaboration"));
    root.setAttribute(QStringLiteral("version"), kvSessionConfigVersion);
    root.setAttribute(QStringLiteral("link"), link);
    document.appendChild(root);
    return QKVDomDocumentWriter::toString(document);
}

QString kvReadSessionConfigLink(const QString& config)
{
    // A failed parse leaves the document empty, and the null element's
    // attribute lookup answers the default: the address is cleared.
    QDomDocument document;
    document.setContent(config);
    return document.documentElement().attribute(QStringLiteral("link"), QString());
}

bool kvReadSessionConfigFile(const QString& path, QString* config)
{
    // Only regular files have a size to check; opening a FIFO would also
    // block the GUI until someone writes to it.
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kvSessionConfigMaxSize)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    // The file may have grown since it was looked at: never read past the limit.
    const QByteArray bytes = file.read(kvSessionConfigMaxSize + 1);
    if (bytes.size() > kvSessionConfigMaxSize)
        return false;
    *config = QString::fromUtf8(bytes);
    return true;
}

bool kvWriteSessionConfigFile(const QString& path, const QString& config)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    const QByteArray bytes = config.toUtf8();
    // commit() does not notice a short write that happens while flushing the
    // buffer (a full disk, a size limit), so flush and check first.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QString kvCompleteSessionFileName(const QString& chosen)
{
    if (chosen.toLower().endsWith(kvSessionFileExtension))
        return chosen;
    const QFileInfo info(chosen);
    return info.absoluteDir().filePath(info.baseName() + kvSessionFileExtension);
}
