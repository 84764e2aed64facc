/*
 * Identifies a scene file by path, name, size and a CRC-32 over its bytes, and holds the host's
 * current scene. fromFile() reads the file block by block for the checksum and does not parse it.
 * kvCurrentScene::load() hands a non-empty result to setScene(), which stores it before it emits
 * sceneChanged(); a failed load leaves the current scene as it was.
 */
#include "kvScene.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <array>

namespace {
// Entry n is the remainder of the single byte n after eight shift steps with the reflected
// polynomial, lowest bit first.
std::array<quint32, 256> makeCrcTable()
{
    std::array<quint32, 256> table{};
    for (quint32 n = 0; n < 256; ++n) {
        quint32 c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr qint64 kChunk = 1 << 20;
} // namespace

quint32 kvScene::crc32(const char* data, qint64 size, quint32 crc)
{
    static const std::array<quint32, 256> table = makeCrcTable();
    // This inversion undoes the one on return, so a result passed back in as crc continues the
    // checksum: crc32(b, crc32(a, 0)) equals the checksum of a followed by b.
    crc = ~crc;
    for (qint64 i = 0; i < size; ++i)
        crc = table[(crc ^ quint8(data[i])) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

quint32 kvScene::crc32(const QByteArray& data, quint32 crc)
{
    return crc32(data.constData(), data.size(), crc);
}

kvScene kvScene::fromFile(const QString& path, QString* error)
{
    auto fail = [error](const QString& message) {
        if (error)
            *error = message;
        return kvScene();
    };
    const QFileInfo info(path);
    if (!info.exists())
        return fail(QCoreApplication::translate("kvScene", "The file \"%1\" does not exist.").arg(path));
    if (!info.isFile())
        return fail(QCoreApplication::translate("kvScene", "\"%1\" is not a file.").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QCoreApplication::translate("kvScene", "The file \"%1\" could not be opened: %2")
                        .arg(path, file.errorString()));

    // An empty file never enters the loop and keeps checksum 0 and size 0.
    quint32 crc = 0;
    qint64 size = 0;
    QByteArray buffer;
    while (!file.atEnd()) {
        buffer = file.read(kChunk);
        // A read error must end the whole load, since a checksum over part of the bytes would not
        // identify the file.
        if (buffer.isEmpty() && file.error() != QFileDevice::NoError)
            return fail(QCoreApplication::translate("kvScene", "The file \"%1\" could not be read: %2")
                            .arg(path, file.errorString()));
        crc = crc32(buffer, crc);
        size += buffer.size();
    }

    kvScene scene;
    scene.m_path = info.absoluteFilePath();
    scene.m_name = info.fileName();
    scene.m_checksum = crc;
    scene.m_size = size;
    return scene;
}

QString kvScene::fileFilter()
{
    // Every format here is one the host's loader reads; "All files" lets a
    // user try another and hear why it is refused.
    return QCoreApplication::translate("kvScene",
                                       "Scenes (*.gltf *.glb *.obj *.stl *.ply *.fbx *.dae *.3mf *.3ds);;"
                                       "glTF 2.0 (*.gltf *.glb);;Wavefront OBJ (*.obj);;STL (*.stl);;"
                                       "Stanford PLY (*.ply);;FBX (*.fbx);;COLLADA (*.dae);;3MF (*.3mf);;"
                                       "3D Studio (*.3ds);;All files (*)");
}

kvCurrentScene& kvCurrentScene::the()
{
    // Never deleted, so the reference stays valid even for code that runs during static
    // destruction.
    static kvCurrentScene* instance = new kvCurrentScene;
    return *instance;
}

void kvCurrentScene::setScene(const kvScene& scene)
{
    m_scene = scene;
    emit sceneChanged(m_scene);
}

bool kvCurrentScene::load(const QString& path, QString* error)
{
    const kvScene scene = kvScene::fromFile(path, error);
    if (scene.isEmpty())
        return false;
    setScene(scene);
    return true;
}
