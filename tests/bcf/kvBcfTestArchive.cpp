/*
 * Builds and takes apart BCF archives in memory and makes the sample notes the suites export.
 * Fixture folders pass through zip, which writes a map of entry names and bytes; unzip turns an
 * archive back into such a map, so a test can change one entry and zip the result again. Failures
 * show as an empty result, not as an error text, so callers check for emptiness. schemaProblems
 * builds on unzip and hands the XML entries one by one to xmllint.
 */
#include "kvBcfTestArchive.h"

#include "kvBcfZipReader.h"
#include "kvBcfZipWriter.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

namespace kvBcfTestArchive {

// Entries go in by ascending name, since QMap iterates in key order, whatever order the caller
// inserted them in. A failure at any step gives an empty array, not a partial archive.
QByteArray zip(const QMap<QString, QByteArray>& entries)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    kvBcfZipWriter writer;
    if (!writer.open(&buffer))
        return QByteArray();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        if (!writer.addFile(it.key(), it.value()))
            return QByteArray();
    // The archive is complete only after close, so its result counts as much as that of each
    // addFile.
    if (!writer.close())
        return QByteArray();
    return bytes;
}

// Entry names are relative to the fixture folder: <folder>/bcf.version becomes "bcf.version", and
// files in subfolders keep their folder with forward slashes.
QByteArray zipFixture(const QString& name)
{
    const QDir root(QStringLiteral(KV_BCF_DATA "/bcf/") + name);
    QMap<QString, QByteArray> entries;
    QDirIterator it(root.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray();
        entries.insert(root.relativeFilePath(path), file.readAll());
    }
    return zip(entries);
}

// An empty map means the archive could not be opened, an entry could not be read, or there were no
// entries.
QMap<QString, QByteArray> unzip(const QByteArray& archive)
{
    QBuffer buffer;
    buffer.setData(archive);
    buffer.open(QIODevice::ReadOnly);
    kvBcfZipReader reader;
    QMap<QString, QByteArray> entries;
    if (!reader.open(&buffer, kvBcfOptions(), nullptr))
        return entries;
    for (const QString& name : reader.names()) {
        QByteArray bytes;
        // One unreadable entry discards those read before it, so a caller never works on part of
        // an archive.
        if (!reader.read(name, &bytes, nullptr))
            return QMap<QString, QByteArray>();
        entries.insert(name, bytes);
    }
    return entries;
}

QByteArray png(int width, int height, Qt::GlobalColor color)
{
    // A new QImage holds uninitialised pixels; fill makes the picture defined.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return bytes;
}

// Ids are new on each call, so two notes made with the same number still differ; keep the returned
// note to compare against. Odd numbers give a closed note, even ones an open one.
kvdReviewNote fullNote(int number)
{
    kvdReviewNote note;
    note.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    note.number = number;
    // Angle brackets, quotes and the ampersand must be escaped in XML, so a writer that fails to
    // do so shows up here.
    note.title = QStringLiteral("Note %1: pipe <through> \"beam\" & wall").arg(number);
    note.text = QStringLiteral("Two lines,\nwith ümlauts and a tab\there.");
    note.author = QStringLiteral("Ana");
    note.authorColor = QColor(0x12, 0x80, 0xE0);
    // The 250 ms check that fractions of a second survive.
    note.created = QDateTime(QDate(2026, 12, 1), QTime(9, 30, 15, 250), Qt::UTC);
    note.status = number % 2 ? kvdReviewNote::Status::Closed : kvdReviewNote::Status::Open;
    note.statusAuthor = QStringLiteral("Ben");
    note.statusChanged = QDateTime(QDate(2026, 12, 2), QTime(10, 0), Qt::UTC);
    note.modifiedAuthor = QStringLiteral("Ana");
    note.modifiedDate = QDateTime(QDate(2026, 12, 3), QTime(11, 1, 2), Qt::UTC);
    note.hasPoint = true;
    note.point = QVector3D(1234.567f, -89.125f, 0.001f * number);
    note.viewpoint.valid = true;
    note.viewpoint.position = QVector3D(5000.25f, 1700.5f, -3200.75f);
    note.viewpoint.direction = QVector3D(-0.6f, -0.2f, 0.7745967f).normalized();
    note.viewpoint.up = QVector3D(0, 1, 0);
    note.viewpoint.fieldOfView = 35.5f; // beyond what 2.1 can say
    note.snapshotPng = png(16, 9);
    kvdReviewComment comment;
    comment.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    comment.author = QStringLiteral("Ben");
    comment.date = QDateTime(QDate(2026, 12, 2), QTime(8, 0), Qt::UTC);
    comment.text = QStringLiteral("Seen; ]]> is no problem.");
    note.comments.append(comment);
    // The same object is appended twice: the first copy has no modification fields, the second
    // gets a new id and a modifier.
    comment.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    comment.modifiedAuthor = QStringLiteral("Ben");
    comment.modifiedDate = QDateTime(QDate(2026, 12, 2), QTime(8, 5), Qt::UTC);
    note.comments.append(comment);
    kvdReviewMeasurement measurement;
    measurement.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    measurement.from = QVector3D(0, 0, 0);
    measurement.to = QVector3D(2500.5f, 100, -7.25f);
    measurement.author = QStringLiteral("Ana");
    measurement.color = QColor(0xE5, 0x39, 0x35);
    note.measurements.append(measurement);
    return note;
}

// Only entries whose names match one of the four kinds below are checked; snapshots and other
// files are passed over.
QString schemaProblems(const QByteArray& archive)
{
#ifndef KV_XMLLINT
    Q_UNUSED(archive);
    return QStringLiteral("skip");
#else
    const QMap<QString, QByteArray> entries = unzip(archive);
    if (entries.isEmpty())
        return QStringLiteral("not an archive");
    QTemporaryDir dir;
    QStringList problems;
    const QString rules = QStringLiteral(KV_BCF_DATA "/bcf-2.1-rules/");
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        QString schema;
        if (it.key() == QLatin1String("bcf.version"))
            schema = QStringLiteral("version.xsd");
        else if (it.key() == QLatin1String("project.bcfp"))
            schema = QStringLiteral("project.xsd");
        else if (it.key().endsWith(QLatin1String("/markup.bcf")))
            schema = QStringLiteral("markup.xsd");
        else if (it.key().endsWith(QLatin1String(".bcfv")))
            schema = QStringLiteral("visinfo.xsd");
        else
            continue;
        // Slashes become underscores, so "abc/markup.bcf" is written as "abc_markup.bcf" and no
        // subfolder has to be made.
        const QString path = dir.filePath(QString(it.key()).replace(QLatin1Char('/'), QLatin1Char('_')));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size())
            return QStringLiteral("cannot write ") + path;
        // Closing flushes the bytes to disk before xmllint opens the file.
        file.close();
        QProcess xmllint;
        // xmllint reports on the error channel; merged, a single readAll gets everything.
        xmllint.setProcessChannelMode(QProcess::MergedChannels);
        xmllint.start(
            QStringLiteral(KV_XMLLINT),
            {QStringLiteral("--noout"), QStringLiteral("--nonet"), QStringLiteral("--schema"), rules + schema, path});
        // A process that fails to start or runs longer than 60 seconds counts as a problem too,
        // perhaps with no text after the entry's name.
        if (!xmllint.waitForFinished(60000) || xmllint.exitCode() != 0)
            problems << it.key() + QStringLiteral(": ") + QString::fromUtf8(xmllint.readAll());
    }
    return problems.join(QLatin1Char('\n'));
#endif
}

} // namespace kvBcfTestArchive
