// The host's check of what the scene reader process hands back: any bytes
// give a model whose every index, part and material is in range, or no model.
#include "kvSceneStreamReader.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kvSceneStreamReader::Limits limits;
    limits.maxModelBytes = 16u << 20;
    kvSceneStreamReader reader(limits);
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    const auto outcome = kvSceneStreamReader::readBytes(bytes, &reader);
    const auto model = reader.takeModel();
    if ((outcome == kvSceneStreamReader::Outcome::Model) != bool(model))
        std::abort();
    if (!model)
        return 0;
    for (std::uint32_t index : model->indices)
        if (index >= model->vertices.size())
            std::abort();
    std::size_t covered = 0;
    for (const kvScenePart& part : model->parts) {
        if (part.material < 0 || std::size_t(part.material) >= model->materials.size()
            || std::size_t(part.firstIndex) + part.indexCount > model->indices.size())
            std::abort();
        covered += part.indexCount;
    }
    if (covered != model->indices.size() || model->indices.size() % 3 != 0)
        std::abort();
    return 0;
}
