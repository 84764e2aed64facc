#pragma once

#include "kvHostExport.h"

#include <QByteArray>
#include <QObject>
#include <QString>

// A scene as the host knows it: the file it came from, its name and the
// CRC-32 of its bytes, which tells participants whether they share a scene.
class KVHOST_EXPORT kvScene
{
public:
    kvScene() = default;

    bool isEmpty() const { return m_path.isEmpty(); }
    QString path() const { return m_path; }
    QString name() const { return m_name; }
    quint32 checksum() const { return m_checksum; }
    qint64 size() const { return m_size; }

    // Reads the file (in pieces, so a large scene costs little memory).
    // On failure answers an empty scene and, when `error` is given, why.
    static kvScene fromFile(const QString& path, QString* error = nullptr);

    // CRC-32 (IEEE 802.3, as zlib and PNG use it) of data, continuing from `crc`
    // so that a file can be summed piece by piece.
    static quint32 crc32(const QByteArray& data, quint32 crc = 0);
    static quint32 crc32(const char* data, qint64 size, quint32 crc = 0);

    // The file-dialog filter of the scene files the host opens.
    static QString fileFilter();

private:
    QString m_path;
    QString m_name;
    quint32 m_checksum = 0;
    qint64 m_size = 0;
};

// The host's current scene. Whoever loads a scene (the Open Scene command, a
// scene received from a session) sets it here; the session service reads it.
class KVHOST_EXPORT kvCurrentScene : public QObject
{
    Q_OBJECT
public:
    static kvCurrentScene& the();

    kvScene scene() const { return m_scene; }
    void setScene(const kvScene& scene);
    // Loads the file and makes it the current scene; false (and the scene kept) on failure.
    bool load(const QString& path, QString* error = nullptr);

signals:
    void sceneChanged(const kvScene& scene);

private:
    kvCurrentScene() = default;
    kvScene m_scene;
};

Q_DECLARE_METATYPE(kvScene)
