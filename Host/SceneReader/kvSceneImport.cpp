/*
 * Reads a scene file with Assimp and turns it into one flat model in millimetres: a single vertex
 * list, a single index list, and parts that point into them. read() leads the way: import, unit,
 * materials with their textures, flattening of the node tree, then removal of unused vertices.
 * Materials and geometry must be taken before the Assimp scene is freed. Assimp and the texture
 * lookup both reach files through the same kvSceneFolder, whose refused names and spent budget
 * failure() uses to choose the error.
 */
#include "kvSceneImport.h"

#include "kvSceneFolder.h"
#include "kvSceneIOSystem.h"
#include "kvSceneTextureDecoder.h"
#include "kvSceneUnits.h"

#include <assimp/Importer.hpp>
#include <assimp/ProgressHandler.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <QFileInfo>
#include <QVector3D>

#include <algorithm>
#include <cmath>

namespace {
// Parts of the whole read, in permille: Assimp, then flattening.
constexpr int kImportEnd = 700;
// The highest value read() reports, out of 1000.
constexpr int kFlattenEnd = 950;
// A texture file beside the scene larger than this is not read.
constexpr std::uint64_t kMaxTextureFileBytes = 256u << 20;

// Assimp's progress into ours, at most once per permille.
class ImportProgress : public Assimp::ProgressHandler
{
public:
    // Keeps a reference only: the function must outlive the importer that owns this handler.
    // read() passes its own member, which does.
    explicit ImportProgress(const std::function<void(int)>& progress)
        : m_progress(progress)
    {
    }
    // The answer is true in every case because Assimp takes false as a wish to cancel. A negative
    // percentage means unknown progress and is passed over; 0.5 becomes 350.
    bool Update(float percentage) override
    {
        if (percentage < 0.0f || !m_progress)
            return true;
        const int permille = int(std::min(percentage, 1.0f) * kImportEnd);
        if (permille != m_last) {
            m_last = permille;
            m_progress(permille);
        }
        return true;
    }

private:
    const std::function<void(int)>& m_progress;
    int m_last = -1;
};

bool isFinite(const aiVector3D& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Looks for the texture inside the scene first, then beside it. Whatever cannot be found or read
// gives a null image, so a bad texture does not fail the import.
QImage readTexture(const aiScene* scene, const aiString& name, kvSceneFolder* folder,
                   const kvSceneTextureDecoder& decoder)
{
    if (const aiTexture* embedded = scene->GetEmbeddedTexture(name.C_Str())) {
        // Height 0 is Assimp's mark for a compressed image file, whose length in bytes is then in
        // mWidth. fromRawData() copies nothing, so the scene has to be alive during the decoding.
        if (embedded->mHeight == 0)
            return decoder.decode(QByteArray::fromRawData(reinterpret_cast<const char*>(embedded->pcData),
                                                          int(std::min<unsigned>(embedded->mWidth, INT32_MAX))));
        return decoder.fromTexels(embedded->pcData, embedded->mWidth, embedded->mHeight);
    }
    // A name that leaves the folder is looked up inside it by its file name.
    QString relative = kvSceneFolder::relativeName(QString::fromUtf8(name.C_Str()));
    // "../art/wood.png" and "C:\art\wood.png" both become "wood.png". relativeName() records
    // nothing, so such a name does not turn up among the refused ones.
    if (relative.isEmpty())
        relative = QFileInfo(QString::fromUtf8(name.C_Str()).replace(QLatin1Char('\\'), QLatin1Char('/'))).fileName();
    QByteArray bytes;
    if (relative.isEmpty() || !folder->readAll(relative, kMaxTextureFileBytes, &bytes))
        return QImage();
    return decoder.decode(bytes);
}

// Anything the material does not state keeps the default of kvSceneMaterial. For both colour and
// texture the base colour of newer materials is asked first and the classic diffuse one second.
kvSceneMaterial readMaterial(const aiScene* scene, const aiMaterial* material, kvSceneFolder* folder,
                             const kvSceneTextureDecoder& decoder)
{
    kvSceneMaterial result;
    aiString name;
    if (material->Get(AI_MATKEY_NAME, name) == AI_SUCCESS)
        result.name = QString::fromUtf8(name.C_Str());
    aiColor4D colour;
    if (material->Get(AI_MATKEY_BASE_COLOR, colour) == AI_SUCCESS
        || material->Get(AI_MATKEY_COLOR_DIFFUSE, colour) == AI_SUCCESS) {
        // fromRgbF() expects 0 to 1, while a file can hold anything: 1.7 becomes 1, a NaN becomes
        // 0. The alpha is not passed on, so the colour is opaque.
        auto channel = [](float c) { return std::isfinite(c) ? std::clamp(c, 0.0f, 1.0f) : 0.0f; };
        result.baseColor = QColor::fromRgbF(channel(colour.r), channel(colour.g), channel(colour.b));
    }
    aiString texture;
    if (material->GetTexture(aiTextureType_BASE_COLOR, 0, &texture) == AI_SUCCESS
        || material->GetTexture(aiTextureType_DIFFUSE, 0, &texture) == AI_SUCCESS)
        result.baseColorTexture = readTexture(scene, texture, folder, decoder);
    return result;
}

// Flattens the node tree into world coordinates, one part per mesh instance.
class Flattener
{
public:
    // Scene, model and progress function are borrowed and must stay alive until run() has
    // returned.
    Flattener(const aiScene* scene, float scale, kvSceneModel* model, const std::function<void(int)>& progress)
        : m_scene(scene)
        , m_scale(scale)
        , m_model(model)
        , m_progress(progress)
    {
    }

    // False when the scene is too large.
    bool run()
    {
        // Counting comes first, so that a scene over the limit is turned away before memory is
        // reserved for its indices.
        std::uint64_t total = 0;
        countTriangles(m_scene->mRootNode, 0, &total);
        if (total > kvSceneStream::kMaxTriangles)
            return false;
        // At least 1, as the progress divides by it.
        m_total = std::max<std::uint64_t>(total, 1);
        m_model->indices.reserve(std::size_t(total) * 3);
        return visit(m_scene->mRootNode, aiMatrix4x4(), 0);
    }

private:
    // Counts a mesh once per node that uses it: 500 faces under three nodes make 1500. The limits
    // on depth and mesh index have to match those in visit(), or the total would not fit what is
    // flattened. The count stops soon after the limit is passed, so a total above it is not exact.
    void countTriangles(const aiNode* node, int depth, std::uint64_t* total) const
    {
        // Cycles cannot occur in Assimp's tree, but a hostile depth can.
        if (!node || depth > 256 || *total > kvSceneStream::kMaxTriangles)
            return;
        for (unsigned i = 0; i < node->mNumMeshes; ++i)
            if (node->mMeshes[i] < m_scene->mNumMeshes)
                *total += m_scene->mMeshes[node->mMeshes[i]]->mNumFaces;
        for (unsigned i = 0; i < node->mNumChildren; ++i)
            countTriangles(node->mChildren[i], depth + 1, total);
    }

    // Adds a node's meshes, then its children's. Nodes below depth 256 are left out without an
    // error; false comes only from addMesh() at the triangle limit and ends the whole walk.
    bool visit(const aiNode* node, const aiMatrix4x4& parent, int depth)
    {
        if (!node || depth > 256)
            return true;
        // The node's own transformation applies first, then those of its ancestors, so the product
        // leads from the mesh to the world.
        const aiMatrix4x4 transform = parent * node->mTransformation;
        for (unsigned i = 0; i < node->mNumMeshes; ++i) {
            if (node->mMeshes[i] >= m_scene->mNumMeshes)
                continue;
            if (!addMesh(m_scene->mMeshes[node->mMeshes[i]], transform))
                return false;
        }
        for (unsigned i = 0; i < node->mNumChildren; ++i)
            if (!visit(node->mChildren[i], transform, depth + 1))
                return false;
        return true;
    }

    // Appends one instance of a mesh: vertices first, then the triangles that refer to them, then
    // the part that spans those triangles. A mesh that is passed over also answers true, so that
    // the rest of the scene is still read.
    bool addMesh(const aiMesh* mesh, const aiMatrix4x4& transform)
    {
        if (!(mesh->mPrimitiveTypes & aiPrimitiveType_TRIANGLE) || mesh->mNumVertices == 0)
            return true;
        // Instances of one mesh add up; past the index type the rest is left out.
        if (m_model->vertices.size() + mesh->mNumVertices > std::size_t(UINT32_MAX))
            return true;
        if ((m_model->indices.size() / 3) + mesh->mNumFaces > kvSceneStream::kMaxTriangles)
            return false;
        // Normals need the inverse transpose, or uneven scaling would tilt them off the surface.
        // Stretching x by 2 turns the direction (1,1,0) into (0.5,1,0), which is still at right
        // angles to the stretched edge (2,-1,0). m_scale is left out, being the same on each axis.
        aiMatrix3x3 normalMatrix(transform);
        normalMatrix.Inverse().Transpose();
        // Face indices count from the mesh's own first vertex; base shifts them into the shared
        // list. With 8 vertices already there, corner 2 becomes 10.
        const auto base = std::uint32_t(m_model->vertices.size());
        m_model->vertices.resize(m_model->vertices.size() + mesh->mNumVertices);
        // Taken after the resize, which may move the storage.
        kvSceneVertex* out = m_model->vertices.data() + base;
        std::vector<bool> finite(mesh->mNumVertices, true);
        for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
            const aiVector3D p = transform * mesh->mVertices[v];
            const aiVector3D scaled = p * m_scale;
            // A vertex with an unusable position keeps its slot, at the origin, so that the
            // numbering of the others holds. The flag keeps triangles from using it.
            finite[v] = isFinite(scaled);
            const aiVector3D kept = finite[v] ? scaled : aiVector3D();
            out[v].position[0] = kept.x;
            out[v].position[1] = kept.y;
            out[v].position[2] = kept.z;
            aiVector3D n = mesh->mNormals ? normalMatrix * mesh->mNormals[v] : aiVector3D();
            // Too short or not finite, as a matrix without an inverse yields: stored as zero
            // instead of being normalised into NaN.
            if (!isFinite(n) || n.SquareLength() < 1e-20f || !std::isfinite(n.SquareLength()))
                n = aiVector3D();
            else
                n.Normalize();
            out[v].normal[0] = n.x;
            out[v].normal[1] = n.y;
            out[v].normal[2] = n.z;
            const aiVector3D uv = mesh->mTextureCoords[0] ? mesh->mTextureCoords[0][v] : aiVector3D();
            out[v].uv[0] = std::isfinite(uv.x) ? uv.x : 0.0f;
            out[v].uv[1] = std::isfinite(uv.y) ? uv.y : 0.0f;
        }

        kvScenePart part;
        part.firstIndex = std::uint32_t(m_model->indices.size());
        part.material = mesh->mMaterialIndex < m_scene->mNumMaterials ? int(mesh->mMaterialIndex) : 0;
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace& face = mesh->mFaces[f];
            if (face.mNumIndices != 3 || !face.mIndices)
                continue;
            const unsigned a = face.mIndices[0], b = face.mIndices[1], c = face.mIndices[2];
            // The range tests must stand before finite[], which is indexed by the same numbers.
            if (a >= mesh->mNumVertices || b >= mesh->mNumVertices || c >= mesh->mNumVertices || !finite[a]
                || !finite[b] || !finite[c])
                continue;
            m_model->indices.push_back(base + a);
            m_model->indices.push_back(base + b);
            m_model->indices.push_back(base + c);
            // One report per 65536 triangles kept. Halfway through this gives 700 + 250 * 0.5 =
            // 825.
            if ((++m_done & 0xFFFF) == 0 && m_progress)
                m_progress(kImportEnd + int((kFlattenEnd - kImportEnd) * double(m_done) / double(m_total)));
        }
        // Taken from the list and not from mNumFaces, since faces may have been skipped. It is a
        // multiple of 3, which smoothNormals() relies on.
        part.indexCount = std::uint32_t(m_model->indices.size()) - part.firstIndex;
        // Only now, because the normals are built from the triangles just added.
        if (!mesh->mNormals)
            smoothNormals(part, base, mesh->mNumVertices);
        // Without a part, the mesh's vertices are still in the list; dropUnused() removes them
        // later.
        if (part.indexCount > 0)
            m_model->parts.push_back(part);
        return true;
    }

    // Area-weighted vertex normals for a mesh that brought none.
    void smoothNormals(const kvScenePart& part, std::uint32_t base, unsigned vertexCount)
    {
        // The cross product is twice as long as the triangle's area, so adding it unnormalised
        // does the weighting: legs of 2 and 3 at a right angle add a length of 6, legs of 1 and 1
        // a length of 1.
        std::vector<QVector3D> sums(vertexCount);
        for (std::uint32_t i = part.firstIndex; i < part.firstIndex + part.indexCount; i += 3) {
            const std::uint32_t a = m_model->indices[i], b = m_model->indices[i + 1], c = m_model->indices[i + 2];
            const QVector3D pa = toVector(m_model->vertices[a]);
            const QVector3D n =
                QVector3D::crossProduct(toVector(m_model->vertices[b]) - pa, toVector(m_model->vertices[c]) - pa);
            // The indices are model-wide by now, while sums starts at this mesh's first vertex.
            sums[a - base] += n;
            sums[b - base] += n;
            sums[c - base] += n;
        }
        for (unsigned v = 0; v < vertexCount; ++v) {
            // A vertex without triangles, or whose sums cancel out, ends with a zero normal.
            QVector3D n = sums[v].normalized();
            if (!std::isfinite(n.x()) || !std::isfinite(n.y()) || !std::isfinite(n.z()))
                n = QVector3D();
            kvSceneVertex& vertex = m_model->vertices[base + v];
            vertex.normal[0] = n.x();
            vertex.normal[1] = n.y();
            vertex.normal[2] = n.z();
        }
    }

    static QVector3D toVector(const kvSceneVertex& v) { return QVector3D(v.position[0], v.position[1], v.position[2]); }

    const aiScene* m_scene;
    float m_scale;
    kvSceneModel* m_model;
    const std::function<void(int)>& m_progress;
    std::uint64_t m_total = 1;
    std::uint64_t m_done = 0;
};

// Asks for a double and then a float, because Assimp's metadata answers only for the type that was
// stored. An invalid QVariant means the file states no unit, and kvSceneUnits then goes by the
// suffix.
QVariant unitScaleFactor(const aiScene* scene)
{
    if (!scene->mMetaData)
        return QVariant();
    double d = 0.0;
    if (scene->mMetaData->Get("UnitScaleFactor", d))
        return d;
    float f = 0.0f;
    if (scene->mMetaData->Get("UnitScaleFactor", f))
        return double(f);
    return QVariant();
}

// Only what the view draws: drop vertices no triangle uses, renumbering the rest.
void dropUnused(kvSceneModel* model)
{
    // UINT32_MAX marks a vertex as unused, 0 as used; later the slot holds its new number. Each
    // index must lie within the vertices, as addMesh() ensures.
    std::vector<std::uint32_t> map(model->vertices.size(), UINT32_MAX);
    for (std::uint32_t index : model->indices)
        map[index] = 0;
    std::uint32_t next = 0;
    // Vertices move down in place: next never passes v, so none is overwritten before it is
    // copied. With 1, 3 and 4 used out of five, they become 0, 1 and 2. The new number 0 does no
    // harm, as each slot is tested only once, before it is set.
    for (std::size_t v = 0; v < map.size(); ++v)
        if (map[v] == 0) {
            model->vertices[next] = model->vertices[v];
            map[v] = next++;
        }
    // Nothing was dropped, so each vertex kept its number and the indices are right as they are.
    if (next == model->vertices.size())
        return;
    // Parts need no change: they count indices, and the number of those stays the same.
    model->vertices.resize(next);
    model->vertices.shrink_to_fit();
    for (std::uint32_t& index : model->indices)
        index = map[index];
}
} // namespace

// The folder is not taken over and must outlive this object.
kvSceneImport::kvSceneImport(kvSceneFolder* folder, std::function<void(int)> progress)
    : m_folder(folder)
    , m_progress(std::move(progress))
{
}

// Picks the error that explains most. A refused name replaces only Damaged, while a spent budget
// replaces any code, so it is tested last. The detail is then the name or the budget in bytes.
kvSceneImport::Result kvSceneImport::failure(kvSceneStream::ErrorCode code, const QString& detail) const
{
    Result result;
    result.error = code;
    result.detail = detail;
    // A scene that failed after a name was refused most likely failed for it.
    if (code == kvSceneStream::ErrorCode::Damaged && !m_folder->refusedNames().isEmpty()) {
        result.error = kvSceneStream::ErrorCode::OutsideFolder;
        result.detail = m_folder->refusedNames().constFirst();
    }
    if (m_folder->isBudgetSpent()) {
        result.error = kvSceneStream::ErrorCode::ReadBudget;
        result.detail = QString::number(m_folder->readBudget());
    }
    return result;
}

kvSceneImport::Result kvSceneImport::read(const QString& fileName)
{
    Assimp::Importer importer;
    // Both are the importer's to delete.
    importer.SetIOHandler(new kvSceneIOSystem(m_folder));
    importer.SetProgressHandler(new ImportProgress(m_progress));
    // Points and lines are not drawn: drop them rather than keep empty meshes.
    importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
    // Sorting by type gives each mesh a single kind of primitive, which lets Assimp remove points
    // and lines and addMesh() judge a mesh as a whole. The file name goes through kvSceneIOSystem,
    // so it is relative to the folder as well.
    const aiScene* scene = importer.ReadFile(
        fileName.toUtf8().constData(), aiProcess_Triangulate | aiProcess_SortByPType | aiProcess_ValidateDataStructure);
    if (!scene)
        return failure(kvSceneStream::ErrorCode::Damaged, QString::fromUtf8(importer.GetErrorString()));
    if (!scene->mRootNode || (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) || scene->mNumMeshes == 0)
        return failure(kvSceneStream::ErrorCode::NoSurfaces, QString());
    if (m_progress)
        m_progress(kImportEnd);

    auto model = std::make_shared<kvSceneModel>();
    model->millimetresPerUnit = kvSceneUnits::millimetresPerUnit(QFileInfo(fileName).suffix(), unitScaleFactor(scene));
    const kvSceneTextureDecoder decoder;
    // The order is kept, so a mesh's material index also fits this list.
    for (unsigned i = 0; i < scene->mNumMaterials && i < kvSceneStream::kMaxMaterials; ++i)
        model->materials.push_back(readMaterial(scene, scene->mMaterials[i], m_folder, decoder));
    // There is at least one material, so index 0 is valid for any part.
    if (model->materials.empty())
        model->materials.emplace_back();

    Flattener flattener(scene, float(model->millimetresPerUnit), model.get(), m_progress);
    const bool flattened = flattener.run();
    // The geometry has been copied, so Assimp's memory goes before dropUnused() runs. `scene` must
    // not be used from here on.
    importer.FreeScene();
    // The detail is the limit in millions of triangles.
    if (!flattened)
        return failure(kvSceneStream::ErrorCode::TooManyTriangles,
                       QString::number(kvSceneStream::kMaxTriangles / 1000000));
    // Parts whose material went missing (past the count kept) take the first.
    for (kvScenePart& part : model->parts)
        if (std::size_t(part.material) >= model->materials.size())
            part.material = 0;
    // Meshes were there, but none of their triangles could be kept.
    if (model->indices.empty())
        return failure(kvSceneStream::ErrorCode::NoSurfaces, QString());
    // Comes last, as it needs the final index list.
    dropUnused(model.get());
    if (m_progress)
        m_progress(kFlattenEnd);
    Result result;
    result.model = std::move(model);
    return result;
}
