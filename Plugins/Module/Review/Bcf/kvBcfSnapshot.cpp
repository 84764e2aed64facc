#include "kvBcfSnapshot.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

namespace {
bool fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

bool isJpeg(const QByteArray& bytes)
{
    return bytes.startsWith("\xFF\xD8\xFF");
}
} // namespace

bool kvBcfSnapshot::isPng(const QByteArray& bytes)
{
    return bytes.startsWith("\x89PNG\r\n\x1a\n");
}

bool kvBcfSnapshot::check(const QByteArray& bytes, const QString& what, const kvBcfOptions& options, QByteArray* png,
                          QString* error)
{
    if (bytes.size() > options.maxSnapshotBytes)
        return fail(error,
                    tr("The snapshot \"%1\" is too large (%2 bytes; at most %3).")
                        .arg(what)
                        .arg(bytes.size())
                        .arg(options.maxSnapshotBytes));
    const bool pngBytes = isPng(bytes);
    if (!pngBytes && !isJpeg(bytes))
        return fail(error, tr("The snapshot \"%1\" is no PNG picture.").arg(what));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, pngBytes ? "png" : "jpeg");
    // The size comes from the header; nothing is decoded yet.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return fail(error, tr("The snapshot \"%1\" is damaged.").arg(what));
    if (qint64(size.width()) * size.height() > options.maxSnapshotPixels)
        return fail(
            error,
            tr("The snapshot \"%1\" is too large (%2 × %3 pixels).").arg(what).arg(size.width()).arg(size.height()));
    const QImage image = reader.read();
    if (image.isNull() || image.size() != size)
        return fail(error, tr("The snapshot \"%1\" is damaged.").arg(what));
    if (pngBytes) {
        *png = bytes;
        return true;
    }
    QByteArray converted;
    QBuffer out(&converted);
    out.open(QIODevice::WriteOnly);
    if (!image.save(&out, "png"))
        return fail(error, tr("The snapshot \"%1\" is damaged.").arg(what));
    *png = converted;
    return true;
}
