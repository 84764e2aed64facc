#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QIODevice;
class QuaZip;

// Writes a BCF archive: folder entries as the format's guide asks, names in
// UTF-8 with forward slashes.
class kvBcfZipWriter
{
public:
    kvBcfZipWriter();
    ~kvBcfZipWriter();
    kvBcfZipWriter(const kvBcfZipWriter&) = delete;
    kvBcfZipWriter& operator=(const kvBcfZipWriter&) = delete;

    bool open(QIODevice* device);
    bool addFolder(const QString& name);
    // Compressed unless `store`: a PNG gains nothing from another deflate.
    bool addFile(const QString& name, const QByteArray& bytes, bool store = false);
    bool close();

private:
    std::unique_ptr<QuaZip> m_zip;
};
