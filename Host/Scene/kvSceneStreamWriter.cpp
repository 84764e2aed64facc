/*
 * Serialises a scene, or the error that took its place, as raw values into a buffer that drains
 * into a file descriptor. header() has to come first, since it puts the magic and version ahead of
 * the records, and end() last. Each record starts with its type and goes through put(), which
 * gathers small pieces and hands large ones straight to putDirect(). The first failed write clears
 * m_ok, and from then on put() and flush() answer false.
 */
#include "kvSceneStreamWriter.h"

#include "kvSceneModel.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {
constexpr int kBufferSize = 1 << 20;
}

kvSceneStreamWriter::kvSceneStreamWriter(int fd)
    : m_fd(fd)
{
    m_buffer.reserve(kBufferSize);
}

kvSceneStreamWriter::~kvSceneStreamWriter()
{
    // skipped(), error() and model() leave bytes in the buffer. The result is lost here, so a
    // caller who needs it calls flush() or end() first.
    flush();
}

bool kvSceneStreamWriter::header()
{
    return put(kvSceneStream::kMagic, sizeof kvSceneStream::kMagic) && putValue(kvSceneStream::kVersion);
}

bool kvSceneStreamWriter::progress(int permille)
{
    // Progress goes out at once: the host shows it while the reader works on.
    return putValue(kvSceneStream::Record::Progress) && putValue(std::uint32_t(qBound(0, permille, 1000))) && flush();
}

bool kvSceneStreamWriter::skipped(const QString& name)
{
    QByteArray bytes = name.toUtf8();
    bytes.truncate(int(kvSceneStream::kMaxNameBytes));
    // The length is taken after the cut, so it matches the bytes that follow.
    return putValue(kvSceneStream::Record::Skipped) && putValue(std::uint32_t(bytes.size()))
        && put(bytes.constData(), std::size_t(bytes.size()));
}

bool kvSceneStreamWriter::error(kvSceneStream::ErrorCode code, const QString& detail)
{
    QByteArray bytes = detail.toUtf8();
    if (bytes.size() > int(kvSceneStream::kMaxDetailBytes))
        bytes.truncate(int(kvSceneStream::kMaxDetailBytes));
    return putValue(kvSceneStream::Record::Error) && putValue(std::uint32_t(code))
        && putValue(std::uint32_t(bytes.size())) && put(bytes.constData(), std::size_t(bytes.size()));
}

bool kvSceneStreamWriter::model(const kvSceneModel& model)
{
    // The fields carry no tags: their order and widths are the format.
    if (!putValue(kvSceneStream::Record::Model) || !putValue(std::uint64_t(model.vertices.size()))
        || !putValue(std::uint64_t(model.indices.size())) || !putValue(std::uint32_t(model.parts.size()))
        || !putValue(std::uint32_t(model.materials.size())) || !putValue(model.millimetresPerUnit))
        return false;
    if (!put(model.vertices.data(), model.vertices.size() * sizeof(kvSceneVertex))
        || !put(model.indices.data(), model.indices.size() * sizeof(std::uint32_t)))
        return false;
    for (const kvScenePart& part : model.parts)
        if (!putValue(part.firstIndex) || !putValue(part.indexCount) || !putValue(std::uint32_t(part.material)))
            return false;
    for (const kvSceneMaterial& material : model.materials) {
        QByteArray name = material.name.toUtf8();
        name.truncate(int(kvSceneStream::kMaxNameBytes));
        const QImage& texture = material.baseColorTexture;
        // A texture in another format is sent as 0 by 0, with no pixels after it.
        const bool hasTexture = !texture.isNull() && texture.format() == QImage::Format_RGBA8888;
        const auto width = std::uint32_t(hasTexture ? texture.width() : 0);
        const auto height = std::uint32_t(hasTexture ? texture.height() : 0);
        if (!putValue(std::uint32_t(name.size())) || !put(name.constData(), std::size_t(name.size()))
            || !putValue(std::uint32_t(material.baseColor.rgba())) || !putValue(width) || !putValue(height))
            return false;
        // Row by row, so that padding at the end of a scan line stays out: a 2 by 3 texture gives
        // three pieces of 8 bytes.
        for (std::uint32_t y = 0; y < height; ++y)
            if (!put(texture.constScanLine(int(y)), std::size_t(width) * 4))
                return false;
    }
    return true;
}

bool kvSceneStreamWriter::end()
{
    return putValue(kvSceneStream::Record::End) && flush();
}

bool kvSceneStreamWriter::put(const void* data, std::size_t size)
{
    if (!m_ok)
        return false;
    // What is buffered goes first, or the large block would overtake it.
    if (size >= std::size_t(kBufferSize))
        return flush() && putDirect(data, size);
    if (std::size_t(m_buffer.size()) + size > std::size_t(kBufferSize) && !flush())
        return false;
    m_buffer.append(static_cast<const char*>(data), int(size));
    return true;
}

bool kvSceneStreamWriter::flush()
{
    if (!m_ok)
        return false;
    const bool ok = putDirect(m_buffer.constData(), std::size_t(m_buffer.size()));
    m_buffer.truncate(0);
    return ok;
}

bool kvSceneStreamWriter::putDirect(const void* data, std::size_t size)
{
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(m_fd, at, size);
        if (written < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, or the loop might never end. A short write just moves on to
        // the rest.
        if (written <= 0) {
            m_ok = false;
            return false;
        }
        at += written;
        size -= std::size_t(written);
    }
    return true;
}
