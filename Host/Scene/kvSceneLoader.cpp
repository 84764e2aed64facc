#include "kvSceneLoader.h"

#include "kvSceneSimplifier.h"
#include "kvSceneUnits.h"

#include <assimp/Importer.hpp>
#include <assimp/ProgressHandler.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QImageReader>
#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

Q_LOGGING_CATEGORY(lcSceneLoad, "kalvo.scene.load", QtWarningMsg)

namespace {
// Parts of the whole load, in permille: summing, Assimp, flattening, hierarchy.
constexpr int kImportEnd = 700;
constexpr int kFlattenEnd = 900;
// Above this many triangles the view draws a coarser copy while the camera moves.
constexpr std::size_t kMovingTriangles = 150000;
// Above this the index type and the memory of the view give out.
constexpr std::size_t kMaxTriangles = 200u * 1000u * 1000u;
constexpr int kMaxTextureSide = 4096;

QString tr(const char* text)
{
    return QCoreApplication::translate("kvSceneLoader", text);
}

bool isCancelled(const kvSceneLoader::Progress* progress)
{
    return progress && progress->cancelled.load(std::memory_order_relaxed);
}

void report(kvSceneLoader::Progress* progress, int permille)
{
    if (progress)
        progress->permille.store(permille, std::memory_order_relaxed);
}

// Assimp's progress into ours; answering false asks Assimp to stop.
class ImportProgress : public Assimp::ProgressHandler
{
public:
    explicit ImportProgress(kvSceneLoader::Progress* progress)
        : m_progress(progress)
    {
    }
    bool Update(float percentage) override
    {
        if (percentage >= 0.0f)
            report(m_progress, int(std::min(percentage, 1.0f) * kImportEnd));
        return !isCancelled(m_progress);
    }

private:
    kvSceneLoader::Progress* m_progress;
};

bool isFinite(const aiVector3D& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

QImage limitedTexture(QImage image)
{
    if (image.isNull())
        return image;
    if (image.width() > kMaxTextureSide || image.height() > kMaxTextureSide)
        image = image.scaled(kMaxTextureSide, kMaxTextureSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // OpenGL's first row is the bottom one.
    return image.convertToFormat(QImage::Format_RGBA8888).mirrored();
}

// A texture the file names: embedded ("*0" or by name) or a file beside the
// scene. The name comes from the file, so it may only reach into the scene's
// own folder; an absolute or escaping name is looked up there by its file name.
QImage readTexture(const aiScene* scene, const aiString& name, const QDir& folder)
{
    if (const aiTexture* embedded = scene->GetEmbeddedTexture(name.C_Str())) {
        if (embedded->mHeight == 0) {
            const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(embedded->pcData),
                                                             int(embedded->mWidth));
            return limitedTexture(QImage::fromData(bytes));
        }
        if (embedded->mWidth > unsigned(kMaxTextureSide) * 4 || embedded->mHeight > unsigned(kMaxTextureSide) * 4)
            return QImage();
        QImage image(int(embedded->mWidth), int(embedded->mHeight), QImage::Format_ARGB32);
        for (unsigned y = 0; y < embedded->mHeight; ++y)
            for (unsigned x = 0; x < embedded->mWidth; ++x) {
                const aiTexel& t = embedded->pcData[y * embedded->mWidth + x];
                image.setPixel(int(x), int(y), qRgba(t.r, t.g, t.b, t.a));
            }
        return limitedTexture(image);
    }
    QString relative = QDir::fromNativeSeparators(QString::fromUtf8(name.C_Str()).replace(QLatin1Char('\\'), QLatin1Char('/')));
    relative = QDir::cleanPath(relative);
    if (relative.isEmpty())
        return QImage();
    if (QDir::isAbsolutePath(relative) || relative.startsWith(QLatin1String("..")))
        relative = QFileInfo(relative).fileName();
    const QFileInfo file(folder.filePath(relative));
    if (!file.isFile())
        return QImage();
    QImageReader reader(file.filePath());
    return limitedTexture(reader.read());
}

kvSceneMaterial readMaterial(const aiScene* scene, const aiMaterial* material, const QDir& folder)
{
    kvSceneMaterial result;
    aiString name;
    if (material->Get(AI_MATKEY_NAME, name) == AI_SUCCESS)
        result.name = QString::fromUtf8(name.C_Str());
    aiColor4D colour;
    if (material->Get(AI_MATKEY_BASE_COLOR, colour) == AI_SUCCESS
        || material->Get(AI_MATKEY_COLOR_DIFFUSE, colour) == AI_SUCCESS)
        result.baseColor = QColor::fromRgbF(std::clamp(colour.r, 0.0f, 1.0f), std::clamp(colour.g, 0.0f, 1.0f),
                                            std::clamp(colour.b, 0.0f, 1.0f));
    aiString texture;
    if (material->GetTexture(aiTextureType_BASE_COLOR, 0, &texture) == AI_SUCCESS
        || material->GetTexture(aiTextureType_DIFFUSE, 0, &texture) == AI_SUCCESS)
        result.baseColorTexture = readTexture(scene, texture, folder);
    return result;
}

// Flattens the node tree into world coordinates, one part per mesh instance.
class Flattener
{
public:
    Flattener(const aiScene* scene, float scale, kvSceneModel* model, kvSceneLoader::Progress* progress)
        : m_scene(scene)
        , m_scale(scale)
        , m_model(model)
        , m_progress(progress)
    {
    }

    // False when cancelled or too large (then `tooLarge` is set).
    bool run(bool* tooLarge)
    {
        std::size_t total = 0;
        countTriangles(m_scene->mRootNode, 0, &total);
        if (total > kMaxTriangles) {
            *tooLarge = true;
            return false;
        }
        m_total = std::max<std::size_t>(total, 1);
        m_model->indices.reserve(total * 3);
        return visit(m_scene->mRootNode, aiMatrix4x4(), 0);
    }


private:
    void countTriangles(const aiNode* node, int depth, std::size_t* total) const
    {
        // Cycles cannot occur in Assimp's tree, but a hostile depth can.
        if (!node || depth > 256 || *total > kMaxTriangles)
            return;
        for (unsigned i = 0; i < node->mNumMeshes; ++i)
            if (node->mMeshes[i] < m_scene->mNumMeshes)
                *total += m_scene->mMeshes[node->mMeshes[i]]->mNumFaces;
        for (unsigned i = 0; i < node->mNumChildren; ++i)
            countTriangles(node->mChildren[i], depth + 1, total);
    }

    bool visit(const aiNode* node, const aiMatrix4x4& parent, int depth)
    {
        if (!node || depth > 256)
            return true;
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

    bool addMesh(const aiMesh* mesh, const aiMatrix4x4& transform)
    {
        if (!(mesh->mPrimitiveTypes & aiPrimitiveType_TRIANGLE) || mesh->mNumVertices == 0)
            return true;
        if (m_model->vertices.size() + mesh->mNumVertices > std::size_t(UINT32_MAX))
            return true;
        aiMatrix3x3 normalMatrix(transform);
        normalMatrix.Inverse().Transpose();
        const auto base = std::uint32_t(m_model->vertices.size());
        m_model->vertices.resize(m_model->vertices.size() + mesh->mNumVertices);
        kvSceneVertex* out = m_model->vertices.data() + base;
        std::vector<bool> finite(mesh->mNumVertices, true);
        for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
            const aiVector3D p = transform * mesh->mVertices[v];
            finite[v] = isFinite(p);
            const aiVector3D scaled = finite[v] ? p * m_scale : aiVector3D();
            out[v].position[0] = scaled.x;
            out[v].position[1] = scaled.y;
            out[v].position[2] = scaled.z;
            aiVector3D n = mesh->mNormals ? normalMatrix * mesh->mNormals[v] : aiVector3D();
            if (!isFinite(n) || n.SquareLength() < 1e-20f)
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
            if (face.mNumIndices != 3)
                continue;
            const unsigned a = face.mIndices[0], b = face.mIndices[1], c = face.mIndices[2];
            if (a >= mesh->mNumVertices || b >= mesh->mNumVertices || c >= mesh->mNumVertices
                || !finite[a] || !finite[b] || !finite[c])
                continue;
            m_model->indices.push_back(base + a);
            m_model->indices.push_back(base + b);
            m_model->indices.push_back(base + c);
            if ((++m_done & 0xFFFF) == 0) {
                if (isCancelled(m_progress))
                    return false;
                report(m_progress, kImportEnd + int((kFlattenEnd - kImportEnd) * double(m_done) / double(m_total)));
            }
        }
        part.indexCount = std::uint32_t(m_model->indices.size()) - part.firstIndex;
        if (!mesh->mNormals)
            smoothNormals(part, base, mesh->mNumVertices);
        for (unsigned v = 0; v < mesh->mNumVertices; ++v)
            if (finite[v])
                m_model->bounds.add(toVector(out[v]));
        if (part.indexCount > 0)
            m_model->parts.push_back(part);
        return true;
    }

    // Area-weighted vertex normals for a mesh that brought none.
    void smoothNormals(const kvScenePart& part, std::uint32_t base, unsigned vertexCount)
    {
        std::vector<QVector3D> sums(vertexCount);
        for (std::uint32_t i = part.firstIndex; i < part.firstIndex + part.indexCount; i += 3) {
            const std::uint32_t a = m_model->indices[i], b = m_model->indices[i + 1], c = m_model->indices[i + 2];
            const QVector3D pa = toVector(m_model->vertices[a]);
            const QVector3D n = QVector3D::crossProduct(toVector(m_model->vertices[b]) - pa,
                                                        toVector(m_model->vertices[c]) - pa);
            sums[a - base] += n;
            sums[b - base] += n;
            sums[c - base] += n;
        }
        for (unsigned v = 0; v < vertexCount; ++v) {
            const QVector3D n = sums[v].normalized();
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
    kvSceneLoader::Progress* m_progress;
    std::size_t m_total = 1;
    std::size_t m_done = 0;
};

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
} // namespace

QStringList kvSceneLoader::suffixes()
{
    return {QStringLiteral("gltf"), QStringLiteral("glb"), QStringLiteral("obj"), QStringLiteral("stl"),
            QStringLiteral("ply"), QStringLiteral("fbx"), QStringLiteral("dae"), QStringLiteral("3mf"),
            QStringLiteral("3ds")};
}

kvSceneLoader::Result kvSceneLoader::load(const QString& path, const Options& options, Progress* progress)
{
    Result result;
    const QFileInfo info(path);
    const QString name = info.fileName().isEmpty() ? path : info.fileName();
    auto fail = [&result, &path](const QString& reason) {
        result.error = tr("Could not open the scene \"%1\": %2").arg(QDir::toNativeSeparators(path), reason);
        return result;
    };
    if (!info.exists())
        return fail(tr("the file does not exist."));
    if (info.isDir())
        return fail(tr("it is a folder, not a file."));
    // A device or a pipe could block the reader forever or never end.
    if (!info.isFile())
        return fail(tr("it is not a regular file (a device, a pipe or a socket)."));
    if (!info.isReadable())
        return fail(tr("the file cannot be read (permission denied)."));
    if (info.size() == 0)
        return fail(tr("the file is empty."));
    if (info.size() > options.maxFileSize)
        return fail(tr("the file is %1 MB, more than the maximum of %2 MB.")
                        .arg(double(info.size()) / 1e6, 0, 'f', 1)
                        .arg(double(options.maxFileSize) / 1e6, 0, 'f', 1));
    const QString suffix = info.suffix().toLower();
    if (!suffixes().contains(suffix))
        return fail(tr("the host reads no scene format with the file name extension \"%1\" (it reads %2).")
                        .arg(info.suffix(), suffixes().join(QStringLiteral(", "))));

    // The checksum of the bytes, beside the import: the two read the file at once.
    QString sumError;
    QFuture<kvScene> summing = QtConcurrent::run([path, &sumError] { return kvScene::fromFile(path, &sumError); });
    auto waitForSum = [&summing] {
        summing.waitForFinished();
        return summing.result();
    };

    QElapsedTimer clock;
    clock.start();
    Assimp::Importer importer;
    importer.SetProgressHandler(new ImportProgress(progress));
    // Points and lines are not drawn: drop them rather than keep empty meshes.
    importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
    const QByteArray localPath = QFile::encodeName(info.absoluteFilePath());
    const aiScene* scene = importer.ReadFile(localPath.constData(),
                                             aiProcess_Triangulate | aiProcess_SortByPType
                                                 | aiProcess_ValidateDataStructure);
    if (isCancelled(progress)) {
        waitForSum();
        result.cancelled = true;
        return result;
    }
    if (!scene) {
        const QString why = QString::fromUtf8(importer.GetErrorString());
        waitForSum();
        return fail(tr("the file is damaged or not a scene (%1).").arg(why.isEmpty() ? tr("no reason given") : why));
    }
    if (!scene->mRootNode || (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) || scene->mNumMeshes == 0) {
        waitForSum();
        return fail(tr("the file holds no surfaces to show."));
    }
    report(progress, kImportEnd);
    qCDebug(lcSceneLoad, "%s: Assimp read it in %lld ms", qUtf8Printable(name), clock.restart());

    auto model = std::make_shared<kvSceneModel>();
    model->millimetresPerUnit = kvSceneUnits::millimetresPerUnit(suffix, unitScaleFactor(scene));
    const QDir folder = info.absoluteDir();
    for (unsigned i = 0; i < scene->mNumMaterials; ++i)
        model->materials.push_back(readMaterial(scene, scene->mMaterials[i], folder));
    if (model->materials.empty())
        model->materials.emplace_back();

    Flattener flattener(scene, float(model->millimetresPerUnit), model.get(), progress);
    bool tooLarge = false;
    const bool flattened = flattener.run(&tooLarge);
    importer.FreeScene();
    if (!flattened) {
        waitForSum();
        if (tooLarge)
            return fail(tr("the scene has more than %1 million triangles.").arg(kMaxTriangles / 1000000));
        result.cancelled = true;
        return result;
    }
    if (model->indices.empty()) {
        waitForSum();
        return fail(tr("the file holds no surfaces to show."));
    }
    report(progress, kFlattenEnd);
    qCDebug(lcSceneLoad, "%s: %zu triangles flattened in %lld ms", qUtf8Printable(name), model->triangleCount(),
            clock.restart());

    result.scene = waitForSum();
    qCDebug(lcSceneLoad, "%s: waited %lld ms for the checksum", qUtf8Printable(name), clock.restart());
    // The file went away or became unreadable between import and sum.
    if (result.scene.isEmpty())
        return fail(sumError.isEmpty() ? tr("the file could not be read.") : sumError);
    report(progress, 1000);
    result.model = std::move(model);
    result.ok = true;
    return result;
}

std::shared_ptr<const kvSceneDetail> kvSceneLoader::detail(const kvSceneModel& model)
{
    QElapsedTimer clock;
    clock.start();
    auto detail = std::make_shared<kvSceneDetail>();
    // The coarse copy beside the hierarchy: they share nothing but the model.
    QFuture<void> coarse = QtConcurrent::run([&model, &detail] {
        kvSceneSimplifier::cluster(model, kMovingTriangles, &detail->coarseIndices, &detail->coarseParts);
    });
    std::vector<kvTriangle> triangles(model.triangleCount());
    auto at = [&model](std::uint32_t index) {
        const kvSceneVertex& v = model.vertices[index];
        return QVector3D(v.position[0], v.position[1], v.position[2]);
    };
    for (std::size_t t = 0; t < triangles.size(); ++t)
        triangles[t] = {at(model.indices[3 * t]), at(model.indices[3 * t + 1]), at(model.indices[3 * t + 2])};
    detail->bvh = kvBvh(std::move(triangles));
    coarse.waitForFinished();
    qCDebug(lcSceneLoad, "hierarchy and a coarse copy of %zu triangles in %lld ms", detail->coarseIndices.size() / 3,
            clock.elapsed());
    return detail;
}
