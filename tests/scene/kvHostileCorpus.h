#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Hostile scene files, made at test time from Debian's Assimp sample models
// (assimp-testmodels): truncated, garbled with fixed seeds, huge counts in
// headers, names that escape the scene's folder, FIFOs, an image bomb and a
// zip bomb. Each scene lies in a folder of its own under the root; the folder
// "outside" beside them holds what the escaping names aim at (copies of the
// real side files, so that a reader that follows them would succeed, and a
// FIFO), and nothing may open anything in it.
class kvHostileCorpus
{
public:
    enum class Kind { Truncated, Garbled, HugeCount, PathEscape, Fifo, ImageBomb, ZipBomb };

    struct File
    {
        QString name; // what the file is, for a test row
        Kind kind = Kind::Truncated;
        QString path;    // the scene file
        QString source;  // the sample model it is made from
        qint64 cut = -1; // Truncated: the bytes kept
    };

    // The image bomb's side in pixels, and its colour type (RGB, 8 bits).
    static constexpr int kImageSide = 20000;
    // What the zip bomb's model entry inflates to, at least.
    static constexpr qint64 kZipBombInflated = qint64(1) << 30;

    // `models`: the sample models' folder; `root`: an empty folder for the files.
    kvHostileCorpus(const QString& models, const QString& root);

    // Writes every file; false with `error` when a model is missing or a file
    // cannot be written.
    bool make(QString* error);

    QList<File> files() const { return m_files; }
    QString outsideFolder() const;
    // FIFOs that files name or link to outside their own folders.
    QStringList outsideFifos() const;
    // FIFOs that files name inside their own folders, or that are the file.
    QStringList insideFifos() const { return m_insideFifos; }

private:
    QString model(const QString& relative) const;
    bool readModel(const QString& relative, QByteArray* bytes);
    // A new folder under the root for one scene; empty on failure.
    QString folderFor(const QString& name);
    bool write(const QString& path, const QByteArray& bytes);
    bool copyModel(const QString& relative, const QString& folder);
    bool makeFifo(const QString& path);
    bool link(const QString& target, const QString& linkPath);
    void add(const QString& name, Kind kind, const QString& path, const QString& source, qint64 cut = -1);
    bool fail(const QString& why);

    bool makeOutside();
    bool makeTruncated();
    bool makeGarbled();
    bool makeHugeCounts();
    bool makeEscapes();
    bool makeFifos();
    bool makeImageBombs();
    bool makeZipBomb();

    QString m_models;
    QString m_root;
    QList<File> m_files;
    QStringList m_insideFifos;
    QString m_error;
};
