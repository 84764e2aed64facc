/*
 * Decodes the reader's byte stream into a kvSceneModel or an error, and checks counts, lengths and
 * indices before relying on them. read() drops the last run's model and skipped names and hands
 * over to readRecords(), which loops over the records; readModel() and readMaterials() decode the
 * one large record in stream order. Bytes come through a Source that either fills the request or
 * fails: a failure becomes Truncated, broken content becomes Invalid through invalid(). A model
 * counts only once the End record has arrived.
 */
#include "kvSceneStreamReader.h"

#include <cmath>
#include <cstring>

namespace {
// Arrays arrive in slices, so that a count the data does not follow costs
// address space only, never memory.
constexpr std::uint64_t kSliceBytes = 16u << 20;

// Text from the reader comes from a hostile file and goes into the log and
// the status bar: no control characters (a terminal would obey them).
QString printable(const QByteArray& bytes)
{
    // Format characters go as well as control ones, since marks such as a right-to-left override
    // can reorder a displayed name. Each is replaced, not removed, so its place stays visible.
    QString text = QString::fromUtf8(bytes);
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QChar::ReplacementCharacter;
    return text;
}

bool finite(const float* values, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}
} // namespace

kvSceneStreamReader::kvSceneStreamReader()
    : kvSceneStreamReader(Limits())
{
}

kvSceneStreamReader::kvSceneStreamReader(const Limits& limits)
    : m_limits(limits)
{
}

// Frees the model, so a reference into m_model is dead afterwards; readModel() and readMaterials()
// hold such references and must return at once.
kvSceneStreamReader::Outcome kvSceneStreamReader::invalid(const QString& why)
{
    m_invalid = why;
    m_model.reset();
    return Outcome::Invalid;
}

template <class T>
bool kvSceneStreamReader::getArray(const Source& source, std::vector<T>* out, std::uint64_t count)
{
    // Reserving first means that the resizes below do not move the elements. The caller must have
    // bounded count already, as readModel() does. At 32 bytes a vertex a slice holds 524288, so
    // 1000000 vertices come in two, the second of 475712.
    out->reserve(std::size_t(count));
    const std::uint64_t slice = std::max<std::uint64_t>(1, kSliceBytes / sizeof(T));
    while (out->size() < count) {
        const std::size_t at = out->size();
        const auto n = std::size_t(std::min<std::uint64_t>(slice, count - at));
        out->resize(at + n);
        if (!source(reinterpret_cast<char*>(out->data() + at), n * sizeof(T)))
            return false;
    }
    return true;
}

kvSceneStreamReader::Outcome kvSceneStreamReader::read(const Source& source, const std::function<void(int)>& onProgress)
{
    // Lets one object read several streams. The error code and detail keep their old values, so
    // they mean something only after ReaderError.
    m_model.reset();
    m_skipped.clear();
    const Outcome outcome = readRecords(source, onProgress);
    // Half a model is no model.
    if (outcome != Outcome::Model)
        m_model.reset();
    return outcome;
}

kvSceneStreamReader::Outcome kvSceneStreamReader::readRecords(const Source& source,
                                                              const std::function<void(int)>& onProgress)
{
    char magic[4];
    std::uint32_t version = 0;
    if (!source(magic, sizeof magic) || !get(source, &version))
        return Outcome::Truncated;
    if (std::memcmp(magic, kvSceneStream::kMagic, sizeof magic) != 0)
        return invalid(QStringLiteral("not a scene stream"));
    if (version != kvSceneStream::kVersion)
        return invalid(QStringLiteral("stream version %1, not %2").arg(version).arg(kvSceneStream::kVersion));

    // A stream carries one result, a model or an error. It is held back until End, so a stream cut
    // off after a whole model is still Truncated; skipped names may come before or after it.
    bool haveResult = false;
    Outcome result = Outcome::Invalid;
    for (;;) {
        kvSceneStream::Record record;
        if (!get(source, &record))
            return Outcome::Truncated;
        switch (record) {
        case kvSceneStream::Record::Progress: {
            std::uint32_t permille = 0;
            if (!get(source, &permille))
                return Outcome::Truncated;
            if (permille > 1000)
                return invalid(QStringLiteral("progress %1 of 1000").arg(permille));
            if (onProgress && !haveResult)
                onProgress(int(permille));
            break;
        }
        case kvSceneStream::Record::Skipped: {
            std::uint32_t length = 0;
            if (!get(source, &length))
                return Outcome::Truncated;
            // Checked before the buffer is allocated and before the cast to int. Sixteen names are
            // accepted; a seventeenth makes the whole stream invalid.
            if (length > kvSceneStream::kMaxNameBytes || m_skipped.size() >= kvSceneStream::kMaxSkipped)
                return invalid(QStringLiteral("a skipped name of %1 bytes, or too many").arg(length));
            QByteArray name(int(length), Qt::Uninitialized);
            if (!source(name.data(), length))
                return Outcome::Truncated;
            m_skipped << printable(name);
            break;
        }
        case kvSceneStream::Record::Error: {
            std::uint32_t code = 0, length = 0;
            if (!get(source, &code) || !get(source, &length))
                return Outcome::Truncated;
            if (haveResult)
                return invalid(QStringLiteral("a second result"));
            // Codes run from 1 to 6 without a gap, so a range check suffices before the cast to
            // the enum; a code added after Usage needs this line changed.
            if (code < 1 || code > std::uint32_t(kvSceneStream::ErrorCode::Usage))
                return invalid(QStringLiteral("unknown error code %1").arg(code));
            if (length > kvSceneStream::kMaxDetailBytes)
                return invalid(QStringLiteral("an error detail of %1 bytes").arg(length));
            QByteArray detail(int(length), Qt::Uninitialized);
            if (!source(detail.data(), length))
                return Outcome::Truncated;
            m_errorCode = kvSceneStream::ErrorCode(code);
            m_errorDetail = printable(detail);
            haveResult = true;
            result = Outcome::ReaderError;
            break;
        }
        case kvSceneStream::Record::Model: {
            if (haveResult)
                return invalid(QStringLiteral("a second result"));
            const Outcome outcome = readModel(source);
            if (outcome != Outcome::Model)
                return outcome;
            haveResult = true;
            result = Outcome::Model;
            break;
        }
        case kvSceneStream::Record::End:
            if (!haveResult)
                return invalid(QStringLiteral("the stream ended without a result"));
            return result;
        default:
            return invalid(QStringLiteral("unknown record %1").arg(int(record)));
        }
    }
}

kvSceneStreamReader::Outcome kvSceneStreamReader::readModel(const Source& source)
{
    std::uint64_t vertexCount = 0, indexCount = 0;
    std::uint32_t partCount = 0, materialCount = 0;
    double millimetresPerUnit = 0.0;
    if (!get(source, &vertexCount) || !get(source, &indexCount) || !get(source, &partCount)
        || !get(source, &materialCount) || !get(source, &millimetresPerUnit))
        return Outcome::Truncated;

    // At most 600 million indices. These checks come before the arrays are allocated, and they
    // keep the byte count below from overflowing: fewer than 2^32 vertices of 32 bytes stay under
    // 2^37.
    if (indexCount == 0 || indexCount % 3 != 0 || indexCount / 3 > kvSceneStream::kMaxTriangles)
        return invalid(QStringLiteral("%1 indices").arg(indexCount));
    if (vertexCount == 0 || vertexCount > std::uint64_t(UINT32_MAX))
        return invalid(QStringLiteral("%1 vertices").arg(vertexCount));
    if (partCount == 0 || partCount > indexCount / 3)
        return invalid(QStringLiteral("%1 parts for %2 triangles").arg(partCount).arg(indexCount / 3));
    if (materialCount == 0 || materialCount > kvSceneStream::kMaxMaterials)
        return invalid(QStringLiteral("%1 materials").arg(materialCount));
    // The isfinite test is needed for NaN, which would slip through both comparisons.
    if (!std::isfinite(millimetresPerUnit) || millimetresPerUnit <= 0.0 || millimetresPerUnit > 1e12)
        return invalid(QStringLiteral("a unit of %1 mm").arg(millimetresPerUnit));
    // 1000 vertices and 3000 indices take 32000 + 12000 = 44000 bytes; what the limit leaves over
    // is the budget for the textures.
    const std::uint64_t geometryBytes = vertexCount * sizeof(kvSceneVertex) + indexCount * sizeof(std::uint32_t);
    if (geometryBytes > m_limits.maxModelBytes)
        return invalid(
            QStringLiteral("%1 bytes of geometry, more than %2").arg(geometryBytes).arg(m_limits.maxModelBytes));
    std::uint64_t budget = m_limits.maxModelBytes - geometryBytes;

    m_model = std::make_shared<kvSceneModel>();
    kvSceneModel& model = *m_model;
    model.millimetresPerUnit = millimetresPerUnit;
    if (!getArray(source, &model.vertices, vertexCount) || !getArray(source, &model.indices, indexCount))
        return Outcome::Truncated;
    for (const kvSceneVertex& v : model.vertices)
        if (!finite(v.position, 3) || !finite(v.normal, 3) || !finite(v.uv, 2))
            return invalid(QStringLiteral("a vertex that is not finite"));
    // After this loop vertices[index] needs no further check, neither for the box below nor in
    // kvSceneLoader::detail and kvSceneSimplifier.
    for (std::uint32_t index : model.indices)
        if (index >= vertexCount)
            return invalid(QStringLiteral("index %1 of %2 vertices").arg(index).arg(vertexCount));

    // Parts follow each other and cover every triangle once.
    model.parts.resize(partCount);
    // 64 bits, so that next + part.indexCount cannot wrap. With 30 indices, parts at 0 of 12 and
    // at 12 of 18 pass; a second part at 15 would leave a gap and one at 9 would overlap, and both
    // are refused.
    std::uint64_t next = 0;
    for (kvScenePart& part : model.parts) {
        std::uint32_t material = 0;
        if (!get(source, &part.firstIndex) || !get(source, &part.indexCount) || !get(source, &material))
            return Outcome::Truncated;
        if (part.firstIndex != next || part.indexCount == 0 || part.indexCount % 3 != 0
            || next + part.indexCount > indexCount)
            return invalid(QStringLiteral("a part at %1 of %2 indices").arg(part.firstIndex).arg(part.indexCount));
        if (material >= materialCount)
            return invalid(QStringLiteral("material %1 of %2").arg(material).arg(materialCount));
        part.material = int(material);
        next += part.indexCount;
    }
    // The loop refuses gaps between parts, but not triangles left over after the last one.
    if (next != indexCount)
        return invalid(QStringLiteral("parts that cover %1 of %2 indices").arg(next).arg(indexCount));

    // Outcome::Model means "go on" here, not that the stream is complete.
    const Outcome materials = readMaterials(source, materialCount, &budget);
    if (materials != Outcome::Model)
        return materials;

    // The box is the host's own, over what is drawn.
    for (std::uint32_t index : model.indices) {
        // A vertex that no triangle uses does not widen the box, so a stray point cannot shift the
        // grid origin that kvSceneSimplifier takes from it.
        const kvSceneVertex& v = model.vertices[index];
        model.bounds.add(QVector3D(v.position[0], v.position[1], v.position[2]));
    }
    return Outcome::Model;
}

kvSceneStreamReader::Outcome kvSceneStreamReader::readMaterials(const Source& source, std::uint32_t count,
                                                                std::uint64_t* budget)
{
    kvSceneModel& model = *m_model;
    model.materials.resize(count);
    for (kvSceneMaterial& material : model.materials) {
        std::uint32_t nameLength = 0;
        if (!get(source, &nameLength))
            return Outcome::Truncated;
        if (nameLength > kvSceneStream::kMaxNameBytes)
            return invalid(QStringLiteral("a material name of %1 bytes").arg(nameLength));
        QByteArray name(int(nameLength), Qt::Uninitialized);
        std::uint32_t argb = 0, width = 0, height = 0;
        if (!source(name.data(), nameLength) || !get(source, &argb) || !get(source, &width) || !get(source, &height))
            return Outcome::Truncated;
        material.name = QString::fromUtf8(name);
        material.baseColor = QColor::fromRgba(argb);
        // Both sides 0 mean no texture, and the image stays null; a single 0 is refused below.
        if (width == 0 && height == 0)
            continue;
        if (width == 0 || height == 0 || width > kvSceneStream::kMaxTextureSide
            || height > kvSceneStream::kMaxTextureSide)
            return invalid(QStringLiteral("a texture of %1 x %2").arg(width).arg(height));
        // The largest texture, 4096 x 4096, takes 67108864 bytes. The budget runs down over the
        // materials, so textures that are each within the size limit can still be refused
        // together.
        const std::uint64_t bytes = std::uint64_t(width) * height * 4;
        if (bytes > *budget)
            return invalid(QStringLiteral("textures past %1 bytes").arg(m_limits.maxModelBytes));
        *budget -= bytes;
        QImage image(int(width), int(height), QImage::Format_RGBA8888);
        if (image.isNull())
            return invalid(QStringLiteral("a texture of %1 x %2 that cannot be held").arg(width).arg(height));
        // Row by row, because scanLine() gives the true start of a row whatever padding the image
        // has.
        for (std::uint32_t y = 0; y < height; ++y)
            if (!source(reinterpret_cast<char*>(image.scanLine(int(y))), std::size_t(width) * 4))
                return Outcome::Truncated;
        material.baseColorTexture = std::move(image);
    }
    return Outcome::Model;
}

// Runs the same checks over bytes already in memory. With 10 bytes and at = 8, a request for 4
// fails and leaves at unchanged, so the outcome is Truncated; comparing with what is left keeps at
// + size from overflowing.
kvSceneStreamReader::Outcome kvSceneStreamReader::readBytes(const QByteArray& bytes, kvSceneStreamReader* reader)
{
    std::size_t at = 0;
    const Source source = [&bytes, &at](char* data, std::size_t size) {
        if (size > std::size_t(bytes.size()) - at)
            return false;
        std::memcpy(data, bytes.constData() + at, size);
        at += size;
        return true;
    };
    return reader->read(source);
}
