#pragma once

#include <QByteArray>
#include <QImage>

#include <cstdint>

// Decodes a texture within a budget of pixels: the size is read from the
// image's header first, a larger one is decoded scaled where the format can
// (JPEG) and refused otherwise, never decoded whole and scaled after. The
// result is what the view uploads: RGBA, at most the stream's texture side,
// bottom row first.
class kvSceneTextureDecoder
{
public:
    explicit kvSceneTextureDecoder(std::uint64_t maxPixels = std::uint64_t(8192) * 8192);

    // Null when the bytes are no image or too large.
    QImage decode(const QByteArray& bytes) const;
    // Texels as Assimp holds them (BGRA), `width` by `height`.
    QImage fromTexels(const void* texels, unsigned width, unsigned height) const;

    // The image the view takes, from any decoded one.
    static QImage forUpload(QImage image);

private:
    std::uint64_t m_maxPixels;
};
