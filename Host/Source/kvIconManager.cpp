/*
 * Turns SVG resources built into the library into icons and pixmaps. Both entry points check the
 * requested name or path, put the resource root in front of it, and pass it to one render helper.
 * A request that fails a check yields a null icon or pixmap rather than an error.
 */
#include "kvIconManager.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace {
// Host images are resources of this library only; a path never reaches the file system.
const QString kImageRoot = QStringLiteral(":/kvhost");
const QString kIconRoot = QStringLiteral(":/kvhost/icons/");
constexpr int kMaxSide = 4096;

QPixmap render(const QString& resource, int width, int height)
{
    // Both sides must lie in 1 to 4096, which bounds the memory one request can take: 4096 x 4096
    // at four bytes a pixel is 64 MiB.
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return QPixmap();
    QSvgRenderer renderer(resource);
    if (!renderer.isValid())
        return QPixmap();
    QPixmap pixmap(width, height);
    // A new pixmap has undefined content, so it is cleared before the drawing leaves parts of it
    // untouched.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    return pixmap;
}

// Letters, digits and underscores pass; a slash, dot or hyphen fails, so a name cannot leave the
// icon folder or bring its own extension.
bool isPlainName(const QString& name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name)
        if (!c.isLetterOrNumber() && c != QLatin1Char('_'))
            return false;
    return true;
}
} // namespace

QIcon kvIconManager::getIcon(const std::string& name, const std::string& variant)
{
    Q_UNUSED(variant) // one look for every variant
    const QString key = QString::fromStdString(name);
    QIcon icon;
    const QString resource = kIconRoot + key + QStringLiteral(".svg");
    if (isPlainName(key) && QFile::exists(resource)) {
        // Rendered here rather than through the SVG icon engine plug-in, which
        // a minimal installation may lack.
        for (const int side : {16, 20, 24, 32, 48, 64, 128}) {
            const QPixmap pixmap = render(resource, side, side);
            if (!pixmap.isNull())
                icon.addPixmap(pixmap);
        }
    }
    return icon;
}

QPixmap kvIconManager::get(const char* path, int width, int height)
{
    if (!path)
        return QPixmap();
    QString relative = QString::fromUtf8(path);
    // With the slash added, "a/b.svg" and "/a/b.svg" both become ":/kvhost/a/b.svg".
    if (!relative.startsWith(QLatin1Char('/')))
        relative.prepend(QLatin1Char('/'));
    if (relative.contains(QStringLiteral("..")))
        return QPixmap();
    const QString resource = kImageRoot + relative;
    if (!QFile::exists(resource))
        return QPixmap();
    return render(resource, width, height);
}
