// Writes seed streams for fuzz_kvSceneStream into the folder given: a small
// textured model, and a reader's refusal.
#include "kvSceneModel.h"
#include "kvSceneStreamWriter.h"

#include <QDir>
#include <QFile>

#include <cstdio>

// Returns 2 for wrong arguments, 1 when a file can't be opened or written, and 0 when both seeds
// are complete.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_kvSceneStream_seeds <folder>\n");
        return 2;
    }
    const QDir folder(QFile::decodeName(argv[1]));
    kvSceneModel model;
    model.vertices = {{{0, 0, 0}, {0, 0, 1}, {0, 0}},
                      {{1, 0, 0}, {0, 0, 1}, {1, 0}},
                      {{0, 1, 0}, {0, 0, 1}, {0, 1}},
                      {{0, 0, 1}, {1, 0, 0}, {1, 1}}};
    model.indices = {0, 1, 2, 0, 2, 3};
    // The parts take indices 0 to 2 and 3 to 5, with materials 0 and 1. Their counts add up to all
    // 6 indices, as the fuzz target demands of a model.
    model.parts = {{0, 3, 0}, {3, 3, 1}};
    model.materials.resize(2);
    model.materials[1].name = QStringLiteral("textured");
    model.materials[1].baseColorTexture = QImage(2, 2, QImage::Format_RGBA8888);
    model.materials[1].baseColorTexture.fill(Qt::red);

    QFile modelFile(folder.filePath(QStringLiteral("model")));
    QFile refusalFile(folder.filePath(QStringLiteral("refusal")));
    if (!modelFile.open(QIODevice::WriteOnly) || !refusalFile.open(QIODevice::WriteOnly))
        return 1;
    // The writers get raw file handles, which exist only once the files are open.
    kvSceneStreamWriter toModel(modelFile.handle());
    kvSceneStreamWriter toRefusal(refusalFile.handle());
    // The chain runs left to right and stops at the first failed write, so the order here is the
    // order in the stream.
    const bool ok = toModel.header() && toModel.progress(300) && toModel.model(model) && toModel.end()
        && toRefusal.header() && toRefusal.error(kvSceneStream::ErrorCode::OutsideFolder, QStringLiteral("../a.bin"))
        && toRefusal.end();
    return ok ? 0 : 1;
}
