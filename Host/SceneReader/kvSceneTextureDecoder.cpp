#include "kvSceneTextureDecoder.h"

#include "kvSceneStream.h"

#include <QBuffer>
#include <QImageReader>

kvSceneTextureDecoder::kvSceneTextureDecoder(std::uint64_t maxPixels)
    : m_maxPixels(maxPixels)
{
}

QImage kvSceneTextureDecoder::forUpload(QImage image)
{
    if (image.isNull())
        return image;
    const int side = int(kvSceneStream::kMaxTextureSide);
    if (image.width() > side || image.height() > side)
        image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // OpenGL's first row is the bottom one.
    return image.convertToFormat(QImage::Format_RGBA8888).mirrored();
}

QImage kvSceneTextureDecoder::decode(const QByteArray& bytes) const
{
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // A format that cannot tell its size before decoding is not decoded.
    if (!size.isValid() || size.isEmpty())
        return QImage();
    if (std::uint64_t(size.width()) * std::uint64_t(size.height()) > m_maxPixels) {
        if (reader.format() != "jpeg" || !reader.supportsOption(QImageIOHandler::ScaledSize))
            return QImage();
        const int side = int(kvSceneStream::kMaxTextureSide);
        reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio));
    }
    return forUpload(reader.read());
}

QImage kvSceneTextureDecoder::fromTexels(const void* texels, unsigned width, unsigned height) const
{
    if (width == 0 || height == 0 || std::uint64_t(width) * height > m_maxPixels || width > 65535 || height > 65535)
        return QImage();
    // Assimp's texel is b, g, r, a in memory: QImage's ARGB32 on a little-endian machine.
    const QImage view(static_cast<const uchar*>(texels), int(width), int(height), int(width) * 4,
                      QImage::Format_ARGB32);
    return forUpload(view);
}
