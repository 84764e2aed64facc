#pragma once

#include "kvSceneModel.h"
#include "kvSceneStream.h"

#include <QString>

#include <functional>
#include <memory>

class kvSceneFolder;

// Reads one scene with Assimp, through the folder's file access only, and
// flattens it into the form the host draws: world coordinates in
// millimetres, one vertex and one index list, parts by material, textures
// decoded within budget.
class kvSceneImport
{
public:
    struct Result
    {
        std::shared_ptr<kvSceneModel> model;
        // Without a model: why, and a detail (Assimp's reason, a refused name).
        kvSceneStream::ErrorCode error = kvSceneStream::ErrorCode::Damaged;
        QString detail;
    };

    kvSceneImport(kvSceneFolder* folder, std::function<void(int permille)> progress);

    Result read(const QString& fileName);

private:
    Result failure(kvSceneStream::ErrorCode code, const QString& detail) const;

    kvSceneFolder* m_folder;
    std::function<void(int)> m_progress;
};
