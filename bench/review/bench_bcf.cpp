// Writes N notes with snapshots as a BCF file and reads it back, several
// times; next to it, the same archive entries written and read by the zip
// layer alone (no XML, no checks, no snapshot decoding), so that what the
// format costs beyond the archive shows.
//
//   bench_bcf [topics=1000] [repetitions=3] [snapshot width=640] [height=400]
#include "kvBench.h"

#include "kvBcfReader.h"
#include "kvBcfWriter.h"
#include "kvBcfZipReader.h"
#include "kvBcfZipWriter.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// A picture that compresses like a view of a model does, not like a flat colour.
QByteArray snapshot(int width, int height, int seed)
{
    // A new QImage holds undefined pixels. The gradient rectangle below covers all of them before
    // the first ellipse, so the picture depends on the size and the seed alone.
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    // The two hues lie opposite each other on the colour circle and stay within 0 to 359: seed 5
    // gives 185 and (185 + 180) % 360 = 5.
    gradient.setColorAt(0, QColor::fromHsv((seed * 37) % 360, 120, 230));
    gradient.setColorAt(1, QColor::fromHsv((seed * 37 + 180) % 360, 200, 90));
    painter.fillRect(image.rect(), gradient);
    for (int i = 0; i < 60; ++i) {
        painter.setBrush(QColor::fromHsv((seed * 13 + i * 29) % 360, 180, 200));
        // The remainders keep each centre inside the picture. With 640x400, seed 2 and i = 10 the
        // centre is (1032 % 640, 564 % 400) = (392, 164) and the radii are 20 and 18.
        painter.drawEllipse(QPoint((i * 97 + seed * 31) % width, (i * 53 + seed * 17) % height), 10 + i % 40,
                            8 + i % 25);
    }
    // Painting has to end before the image is saved, since the painter may still hold drawing that
    // has not reached the pixels.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return bytes;
}

QVector<kvdReviewNote> notes(int count, int width, int height)
{
    // Sixteen pictures are encoded once and handed out in turn, so note 16 carries the picture of
    // note 0 again. This keeps the preparation short however many topics are asked for.
    std::vector<QByteArray> snapshots;
    for (int i = 0; i < 16; ++i)
        snapshots.push_back(snapshot(width, height, i));
    QVector<kvdReviewNote> result;
    for (int i = 0; i < count; ++i) {
        kvdReviewNote note;
        note.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        note.number = i + 1;
        note.title = QStringLiteral("Clash %1 between the duct and the beam").arg(i + 1);
        note.text = QStringLiteral("The duct runs through the beam at grid C/%1; move it 200 mm down.").arg(i);
        note.author = QStringLiteral("Ana");
        note.authorColor = QColor(0x12, 0x80, 0xE0);
        note.created = QDateTime::currentDateTimeUtc();
        note.hasPoint = true;
        note.point = QVector3D(i * 100.5f, 2500, -i * 10.25f);
        note.viewpoint.valid = true;
        // The eye stands off the point by (3000, 2000, 3000) and looks back along the reverse of
        // that offset, scaled to length 1, so the note's point is in the middle of the view.
        // Changing one of the two vectors means changing the other.
        note.viewpoint.position = note.point + QVector3D(3000, 2000, 3000);
        note.viewpoint.direction = -QVector3D(3, 2, 3).normalized();
        note.viewpoint.up = QVector3D(0, 1, 0);
        note.snapshotPng = snapshots[std::size_t(i) % snapshots.size()];
        for (int c = 0; c < 3; ++c) {
            kvdReviewComment comment;
            comment.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            comment.author = QStringLiteral("Ben");
            comment.date = note.created;
            comment.text = QStringLiteral("Comment %1 on note %2.").arg(c).arg(i);
            note.comments.append(comment);
        }
        kvdReviewMeasurement measurement;
        measurement.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        measurement.to = QVector3D(1000, 0, 0);
        note.measurements.append(measurement);
        result.append(note);
    }
    return result;
}

// Takes a copy, because sorting must not reorder the caller's samples, and sorts it before the
// percentile is taken.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return kvBench::percentile(values, 0.5);
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int topics = arguments.value(1, QStringLiteral("1000")).toInt();
    // At least one repetition runs, even when the argument is zero or not a number, so that each
    // median has a value to work on.
    const int repetitions = qMax(1, arguments.value(2, QStringLiteral("3")).toInt());
    const int width = arguments.value(3, QStringLiteral("640")).toInt();
    const int height = arguments.value(4, QStringLiteral("400")).toInt();

    // The notes are built once, outside every timed span, and each repetition writes the same
    // ones.
    const QVector<kvdReviewNote> input = notes(topics, width, height);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("notes.bcf"));
    const QString barePath = dir.filePath(QStringLiteral("bare.zip"));

    std::vector<double> exportMs, importMs, bareWriteMs, bareReadMs;
    qint64 fileSize = 0;
    for (int r = 0; r < repetitions; ++r) {
        QString error;
        qint64 start = kvBench::nowUs();
        if (!kvBcfWriter::writeFile(path, input, kvBcfOptions(), &error)) {
            std::fprintf(stderr, "export failed: %s\n", qPrintable(error));
            return 1;
        }
        // The clock counts microseconds; dividing by 1000.0 rather than 1000 keeps the fraction of
        // a millisecond.
        exportMs.push_back((kvBench::nowUs() - start) / 1000.0);
        fileSize = QFile(path).size();

        start = kvBench::nowUs();
        const kvBcfReader::Result read = kvBcfReader::readFile(path);
        importMs.push_back((kvBench::nowUs() - start) / 1000.0);
        // Checked after the time is taken, so the check costs the import nothing. A file that does
        // not give back every topic ends the run, and no figures are printed from it.
        if (!read.ok() || read.notes.size() != topics) {
            std::fprintf(stderr, "import failed: %s\n", qPrintable(read.error));
            return 1;
        }

        // The reference: the same entries through the zip layer alone.
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        QVector<QPair<QString, QByteArray>> contents;
        {
            // This pass is not timed: it only brings the unpacked entries into memory, so that the
            // write below measures the zip layer and no reading. The inner block ends the reader's
            // life before its device is closed.
            kvBcfZipReader entries;
            entries.open(&file, kvBcfOptions(), &error);
            for (const QString& name : entries.names()) {
                QByteArray bytes;
                entries.read(name, &bytes, &error);
                contents.append({name, bytes});
            }
        }
        file.close();
        QFile bare(barePath);
        bare.open(QIODevice::WriteOnly);
        // The clock starts with the file already open but stops after it is closed, so writing out
        // what QFile still buffers counts as part of the reference.
        start = kvBench::nowUs();
        kvBcfZipWriter writer;
        writer.open(&bare);
        for (const auto& entry : qAsConst(contents))
            writer.addFile(entry.first, entry.second, entry.first.endsWith(QLatin1String(".png")));
        // The archive is finished before its device closes, because a zip file ends with the
        // directory of its entries.
        writer.close();
        bare.close();
        bareWriteMs.push_back((kvBench::nowUs() - start) / 1000.0);
        bare.open(QIODevice::ReadOnly);
        start = kvBench::nowUs();
        {
            // The bytes of each entry are dropped at once; only opening the archive and unpacking
            // it count. The block puts the reader's destruction inside the timed span and before
            // the close of the file.
            kvBcfZipReader again;
            again.open(&bare, kvBcfOptions(), &error);
            for (const QString& name : again.names()) {
                QByteArray bytes;
                again.read(name, &bytes, &error);
            }
        }
        bareReadMs.push_back((kvBench::nowUs() - start) / 1000.0);
        bare.close();
    }

    std::printf("BCF, %d topics with %dx%d snapshots, %.1f MiB, median of %d runs\n", topics, width, height,
                fileSize / 1048576.0, repetitions);
    std::printf("| measure | kvReviewBcf | zip layer alone (reference) |\n|---|---|---|\n");
    // The time per topic is the whole median divided by the topics: 500 ms for 1000 topics prints
    // as 0.50 ms.
    std::printf("| export | %.0f ms (%.2f ms per topic) | %.0f ms |\n", median(exportMs), median(exportMs) / topics,
                median(bareWriteMs));
    std::printf("| import | %.0f ms (%.2f ms per topic) | %.0f ms |\n", median(importMs), median(importMs) / topics,
                median(bareReadMs));
    return 0;
}
