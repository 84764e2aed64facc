// Opens a generated model of about a million triangles, written as binary
// glTF and as binary STL, in the host's main window: the time from opening
// the file to the first frame that shows it, the frame time while orbiting,
// and the peak memory. Next to it, Debian's f3d viewer renders the same file
// to an image: its whole run from start to written frame, and its peak memory.
// Needs a display (scripts: bench/scene/run.sh starts Xvfb when there is none).
//
//   bench_scene [--triangles N] [--frames N] [--keep <folder>]
#include "kvHostMainWindow.h"
#include "kvSceneView.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QStandardPaths>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <QtMath>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <vector>

// Generates test models, then runs one child process per file and prints a table from what the
// children report. The parent writes the meshes and starts this same executable with --measure for
// each file; that child opens the main window, times it and prints lines of a name and a value.
// The parent reads them back from the captured output, so the names printed in measure() and those
// asked for in main() have to agree. The reference viewer runs second because its picture size
// comes from the host's report.
extern char** environ;

namespace {

// An indexed triangle list in flat arrays: positions and normals hold three floats per vertex in
// the same order, and each three indices make one triangle. Both writers rely on this layout, and
// the glTF writer gives the two vertex arrays one common count.
struct Mesh
{
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<quint32> indices;
};

// A bumpy torus, in metres, with 2 * u * v triangles.
Mesh makeTorus(int u, int v)
{
    Mesh mesh;
    const double major = 0.5, minor = 0.18;
    // The surface point at angle a around the ring and b around the tube. The bump scales the
    // tube's radius by 0.94 to 1.06, and its whole-number frequencies make it close on itself
    // after a full turn.
    auto point = [&](double a, double b) {
        const double bump = 1.0 + 0.06 * std::sin(7 * a) * std::sin(5 * b);
        const double r = minor * bump;
        return QVector3D(float((major + r * std::cos(b)) * std::cos(a)), float(r * std::sin(b)),
                         float((major + r * std::cos(b)) * std::sin(a)));
    };
    // Both loops run to and including the end, so the seam's vertices exist twice and no index has
    // to wrap. That makes (u + 1) * (v + 1) vertices: 20 for u = 4, v = 3, which carry 24
    // triangles.
    for (int i = 0; i <= u; ++i)
        for (int j = 0; j <= v; ++j) {
            const double a = 2 * M_PI * i / u, b = 2 * M_PI * j / v;
            const QVector3D p = point(a, b);
            // The normal comes from two short steps along the surface, one per angle, so it
            // follows the bumps without a derivative worked out by hand.
            const QVector3D n = QVector3D::crossProduct(point(a + 1e-4, b) - p, point(a, b + 1e-4) - p).normalized();
            mesh.positions.insert(mesh.positions.end(), {p.x(), p.y(), p.z()});
            // Step in a crossed with step in b points into the tube: at a = b = 0 it lies along -x
            // while the surface faces +x. Hence the sign is turned.
            mesh.normals.insert(mesh.normals.end(), {-n.x(), -n.y(), -n.z()});
        }
    for (int i = 0; i < u; ++i)
        for (int j = 0; j < v; ++j) {
            // One row of constant i is v + 1 vertices long, so b is the same place in the next
            // row. With v = 3, i = 1, j = 2: a = 6 and b = 10, giving the triangles 6, 10, 7 and
            // 7, 10, 11.
            const quint32 a = quint32(i * (v + 1) + j), b = a + quint32(v + 1);
            mesh.indices.insert(mesh.indices.end(), {a, b, a + 1, a + 1, b, b + 1});
        }
    return mesh;
}

// Writes a binary glTF with one JSON chunk and one binary chunk. The binary part is built first,
// since the JSON states its length, its offsets and the bounds of the positions.
bool writeGlb(const Mesh& mesh, const QString& path)
{
    QByteArray bin;
    // Each block is padded to four bytes. The three arrays consist of 4-byte elements, so no
    // padding arises, and the byte offsets in the JSON can be summed from the plain sizes. An
    // array of smaller elements would need offsets that count the padding.
    auto append = [&bin](const void* data, int size) {
        bin.append(static_cast<const char*>(data), size);
        while (bin.size() % 4)
            bin.append('\0');
    };
    const int positionsSize = int(mesh.positions.size() * sizeof(float));
    const int normalsSize = int(mesh.normals.size() * sizeof(float));
    const int indicesSize = int(mesh.indices.size() * sizeof(quint32));
    append(mesh.positions.data(), positionsSize);
    append(mesh.normals.data(), normalsSize);
    append(mesh.indices.data(), indicesSize);
    // glTF requires min and max on the accessor of the positions. The start values lie far outside
    // the model, so the first vertex replaces them.
    QVector3D lo(1e9f, 1e9f, 1e9f), hi(-1e9f, -1e9f, -1e9f);
    for (std::size_t i = 0; i < mesh.positions.size(); i += 3)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], mesh.positions[i + std::size_t(k)]);
            hi[k] = std::max(hi[k], mesh.positions[i + std::size_t(k)]);
        }
    const int vertices = int(mesh.positions.size() / 3);
    const QJsonObject json{
        {"asset", QJsonObject{{"version", "2.0"}}},
        {"scene", 0},
        {"scenes", QJsonArray{QJsonObject{{"nodes", QJsonArray{0}}}}},
        {"nodes", QJsonArray{QJsonObject{{"mesh", 0}}}},
        {"materials",
         QJsonArray{
             QJsonObject{{"pbrMetallicRoughness", QJsonObject{{"baseColorFactor", QJsonArray{0.8, 0.55, 0.2, 1.0}}}}}}},
        {"meshes",
         QJsonArray{QJsonObject{
             {"primitives",
              QJsonArray{QJsonObject{
                  {"attributes", QJsonObject{{"POSITION", 0}, {"NORMAL", 1}}}, {"indices", 2}, {"material", 0}}}}}}},
        {"buffers", QJsonArray{QJsonObject{{"byteLength", bin.size()}}}},
        {"bufferViews",
         QJsonArray{
             QJsonObject{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", positionsSize}},
             QJsonObject{{"buffer", 0}, {"byteOffset", positionsSize}, {"byteLength", normalsSize}},
             QJsonObject{{"buffer", 0}, {"byteOffset", positionsSize + normalsSize}, {"byteLength", indicesSize}}}},
        {"accessors",
         QJsonArray{
             QJsonObject{{"bufferView", 0},
                         {"componentType", 5126},
                         {"count", vertices},
                         {"type", "VEC3"},
                         {"min", QJsonArray{lo.x(), lo.y(), lo.z()}},
                         {"max", QJsonArray{hi.x(), hi.y(), hi.z()}}},
             QJsonObject{{"bufferView", 1}, {"componentType", 5126}, {"count", vertices}, {"type", "VEC3"}},
             QJsonObject{
                 {"bufferView", 2}, {"componentType", 5125}, {"count", int(mesh.indices.size())}, {"type", "SCALAR"}}}},
    };
    QByteArray text = QJsonDocument(json).toJson(QJsonDocument::Compact);
    // Chunks must end on a four-byte boundary, and the JSON chunk is filled with spaces because a
    // parser skips them. This comes before the lengths are written, which include the padding.
    while (text.size() % 4)
        text.append(' ');
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Writes the number in the machine's own byte order, which is the format's on a little-endian
    // machine.
    auto u32 = [&file](quint32 value) { file.write(reinterpret_cast<const char*>(&value), 4); };
    file.write("glTF", 4);
    u32(2);
    // The length of the whole file: 12 bytes of file header, then 8 bytes of length and type
    // before each of the two chunks.
    u32(quint32(12 + 8 + text.size() + 8 + bin.size()));
    u32(quint32(text.size()));
    file.write("JSON", 4);
    file.write(text);
    u32(quint32(bin.size()));
    // The explicit size keeps the zero byte that belongs to the chunk type.
    file.write("BIN\0", 4);
    file.write(bin);
    return file.error() == QFileDevice::NoError;
}

// STL has no shared vertices, so each triangle's corners are looked up through the indices and
// written out in full.
bool writeStl(const Mesh& mesh, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The header is 80 bytes of free text. It must not start with "solid", by which readers
    // recognise the ASCII variant.
    file.write(QByteArray(80, ' '));
    const quint32 count = quint32(mesh.indices.size() / 3);
    file.write(reinterpret_cast<const char*>(&count), 4);
    // One triangle takes 50 bytes: twelve floats make 48, and the last two, the attribute count,
    // stay zero. The buffer is reused, with only the floats overwritten.
    QByteArray record(50, '\0');
    for (std::size_t t = 0; t < mesh.indices.size(); t += 3) {
        float values[12];
        for (int k = 0; k < 3; ++k) {
            const std::size_t i = mesh.indices[t + std::size_t(k)] * 3;
            // Slots 0 to 2 are kept for the normal, so corner k starts at 3 + 3 * k: 3, 6 and 9.
            values[3 + 3 * k] = mesh.positions[i];
            values[4 + 3 * k] = mesh.positions[i + 1];
            values[5 + 3 * k] = mesh.positions[i + 2];
        }
        const QVector3D a(values[3], values[4], values[5]), b(values[6], values[7], values[8]),
            c(values[9], values[10], values[11]);
        // The facet normal follows from the order of the corners. A triangle without area gives a
        // zero vector here, as normalized() leaves a null vector null.
        const QVector3D n = QVector3D::crossProduct(b - a, c - a).normalized();
        values[0] = n.x();
        values[1] = n.y();
        values[2] = n.z();
        memcpy(record.data(), values, sizeof(values));
        file.write(record);
    }
    return file.error() == QFileDevice::NoError;
}

struct Run
{
    // Stays false unless the program started, was waited for and exited with 0.
    bool ok = false;
    double seconds = 0;
    // As wait4 reports it, in kilobytes on Linux. The table uses it for the reference viewer; the
    // host's row takes the figures the child printed itself.
    long peakKilobytes = 0;
    // Standard output and standard error together.
    QByteArray output;
};

// Runs a program to its end: wall time and the child's own peak memory.
Run runChild(const QStringList& arguments)
{
    Run run;
    std::vector<QByteArray> storage;
    for (const QString& argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    // These pointers lead into the byte arrays of `storage`, which is filled completely beforehand
    // and must outlive the spawn call.
    std::vector<char*> argv;
    for (QByteArray& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The output goes to a file, not a pipe: nothing reads while wait4 blocks, and a child that
    // filled a pipe would never end. The folder disappears on return, so the file is read before
    // that.
    QTemporaryDir dir;
    const QByteArray outPath = QFile::encodeName(dir.filePath(QStringLiteral("out.txt")));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Must follow the open above: descriptor 2 becomes a copy of the redirected descriptor 1.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    // Searches PATH when the name has no slash. It returns an error number instead of setting
    // errno, so anything but 0 means that no child was started.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage
    {
    };
    // Waits without a time limit and yields the usage of this one child, where RUSAGE_CHILDREN
    // would mix in the earlier ones.
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.peakKilobytes = usage.ru_maxrss;
    // A child ended by a signal counts as failed, too; its time and peak are still filled in.
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    QFile out(QString::fromLocal8Bit(outPath));
    if (out.open(QIODevice::ReadOnly))
        run.output = out.readAll();
    return run;
}

// Takes the kernel's high-water mark of resident memory, in kB, from a line such as "VmHWM:  2048
// kB", which yields 2048. Answers 0 if the line cannot be read.
long ownPeakKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

// The measuring child: one main window, one file.
int measure(const QString& path, int frames)
{
    kvHostMainWindow window;
    window.show();
    QElapsedTimer wait;
    wait.start();
    // Until the window is exposed nothing reaches the screen. After ten seconds it goes on
    // regardless.
    while ((!window.windowHandle() || !window.windowHandle()->isExposed()) && wait.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    kvSceneView* view = window.sceneView();
    // Whatever the empty view costs to start is not the scene's.
    view->repaint();

    QEventLoop loop;
    double firstFrame = -1;
    bool failed = false;
    QElapsedTimer clock;
    // Frames without the model are passed over, and only the first one with it is timed. glFinish
    // waits until the drawing commands are really done; without it the time would cover little
    // more than queueing them.
    QObject::connect(view, &kvSceneView::frameDrawn, &loop, [&](bool withModel) {
        if (withModel && firstFrame < 0) {
            view->makeCurrent();
            view->context()->functions()->glFinish();
            firstFrame = clock.nsecsElapsed() / 1e6;
            loop.quit();
        }
    });
    // Only a failure ends the wait here: after a successful load the frame that shows the model is
    // still to come.
    QObject::connect(&window, &kvHostMainWindow::sceneLoadFinished, &loop, [&](bool ok, const QString& message) {
        if (!ok) {
            std::fprintf(stderr, "%s\n", qUtf8Printable(message));
            failed = true;
            loop.quit();
        }
    });
    clock.start();
    window.openScene(path, false);
    // After five minutes the loop ends with firstFrame still at -1, which counts as failure below.
    QTimer::singleShot(300000, &loop, &QEventLoop::quit);
    loop.exec();
    if (failed || firstFrame < 0)
        return 1;

    // The picking hierarchy and the coarse copy for moving come after the first frame.
    if (!view->hasDetail()) {
        QEventLoop detailLoop;
        QObject::connect(view, &kvSceneView::detailReady, &detailLoop, &QEventLoop::quit);
        QTimer::singleShot(300000, &detailLoop, &QEventLoop::quit);
        detailLoop.exec();
    }
    // On the same clock as the first frame, so it contains that time and is not the extra time
    // after it.
    const double detailMs = clock.nsecsElapsed() / 1e6;

    // Each orbit step as the user sees it: a new pose, the frame drawn and
    // put on the screen (frameSwapped), then the next.
    const QVector3D centre = view->model()->bounds.center();
    QEventLoop frameLoop;
    QObject::connect(view, &QOpenGLWidget::frameSwapped, &frameLoop, &QEventLoop::quit);
    QElapsedTimer orbit;
    orbit.start();
    for (int i = 0; i < frames; ++i) {
        // The last angle is +0.5 for twenty steps and -0.5 for the next twenty, so it sums to zero
        // every 40 steps and the camera does not drift over a long run.
        view->setCamera(view->camera().orbited(centre, 3.0f, i % 40 < 20 ? 0.5f : -0.5f), false);
        frameLoop.exec();
    }
    // The drawing still under way belongs to the measured frames, so it is finished before the
    // clock is read.
    view->makeCurrent();
    view->context()->functions()->glFinish();
    const double frameMs = orbit.nsecsElapsed() / 1e6 / frames;
    // Widget sizes are in device-independent pixels; multiplied by the ratio they give the real
    // pixels, which the reference viewer is then told to render.
    const qreal ratio = view->devicePixelRatioF();
    // The scene reader is a child of this process: the largest child's peak.
    struct rusage children
    {
    };
    getrusage(RUSAGE_CHILDREN, &children);
    // One name, a space and the value per line, as field() expects.
    std::printf("triangles %zu\nfirst-frame-ms %.1f\ndetail-ms %.1f\norbit-frame-ms %.2f\npeak-kb %ld\n"
                "reader-peak-kb %ld\nview %dx%d\n",
                view->model()->triangleCount(), firstFrame, detailMs, frameMs, ownPeakKilobytes(), children.ru_maxrss,
                int(view->width() * ratio), int(view->height() * ratio));
    return 0;
}

// Finds the first line that starts with the name and a space; other lines, such as messages on
// standard error, are passed over. A missing name gives "?", which goes into the table as it is
// and turns into 0 as a number.
QByteArray field(const QByteArray& output, const QByteArray& name)
{
    for (const QByteArray& line : output.split('\n'))
        if (line.startsWith(name + ' '))
            return line.mid(name.size() + 1).trimmed();
    return QByteArray("?");
}
} // namespace

int main(int argc, char* argv[])
{
    // Set before the application and its first window, since a default format does not reach
    // contexts that already exist.
    QSurfaceFormat::setDefaultFormat(kvSceneView::surfaceFormat());
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("KalvoBench"));
    QApplication::setApplicationName(QStringLiteral("bench_scene"));
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption measureOption(QStringLiteral("measure"), QStringLiteral("Measure one file (internal)."),
                                           QStringLiteral("file"));
    const QCommandLineOption trianglesOption(QStringLiteral("triangles"), QStringLiteral("About this many triangles."),
                                             QStringLiteral("n"), QStringLiteral("1000000"));
    const QCommandLineOption framesOption(QStringLiteral("frames"), QStringLiteral("Orbit frames to time."),
                                          QStringLiteral("n"), QStringLiteral("120"));
    const QCommandLineOption keepOption(QStringLiteral("keep"), QStringLiteral("Write the models into this folder."),
                                        QStringLiteral("folder"));
    parser.addOptions({measureOption, trianglesOption, framesOption, keepOption});
    parser.addPositionalArgument(QStringLiteral("models"), QStringLiteral("Further scene files to open."),
                                 QStringLiteral("[models...]"));
    parser.process(application);
    // Text that is no number becomes 0 and so 1; measure() divides by this count.
    const int frames = std::max(1, parser.value(framesOption).toInt());
    // The child's way out, taken before any model is written.
    if (parser.isSet(measureOption))
        return measure(parser.value(measureOption), frames);

    // Removed with all its contents when main returns, so models and pictures outlast the run only
    // with --keep.
    QTemporaryDir temporary;
    const QString folder = parser.isSet(keepOption) ? parser.value(keepOption) : temporary.path();
    QDir().mkpath(folder);
    const int triangles = std::max(2, parser.value(trianglesOption).toInt());
    // With u = 2 * v the torus has 4 * v * v triangles, hence the root. A million gives v = 500
    // and u = 1000 exactly; 1000 gives v = 15 and u = 33, so 990 triangles.
    const int v = std::max(1, int(std::sqrt(triangles / 4.0)));
    const int u = std::max(1, triangles / (2 * v));
    std::printf("Writing a torus of %d triangles as GLB and binary STL into %s\n", 2 * u * v, qPrintable(folder));
    const Mesh mesh = makeTorus(u, v);
    const QString glb = QDir(folder).filePath(QStringLiteral("torus.glb"));
    const QString stl = QDir(folder).filePath(QStringLiteral("torus.stl"));
    const QString tiny = QDir(folder).filePath(QStringLiteral("tiny.glb"));
    if (!writeGlb(mesh, glb) || !writeStl(mesh, stl) || !writeGlb(makeTorus(4, 3), tiny)) {
        std::fprintf(stderr, "Could not write the models into %s\n", qPrintable(folder));
        return 1;
    }
    const QString f3d = QStandardPaths::findExecutable(QStringLiteral("f3d"));
    const QString self = QCoreApplication::applicationFilePath();
    std::printf("%d cores; llvmpipe threads: %s\n\n", QThread::idealThreadCount(),
                qEnvironmentVariableIsSet("LP_NUM_THREADS") ? qPrintable(qEnvironmentVariable("LP_NUM_THREADS"))
                                                            : "all");
    std::printf("%-10s %-6s %14s %10s %12s %14s %10s %16s\n", "file", "viewer", "open→frame ms", "picking ms",
                "whole run s", "orbit ms/fps", "peak MB", "host+reader MB");
    QStringList files{tiny, glb, stl};
    files += parser.positionalArguments();
    for (const QString& file : qAsConst(files)) {
        const QString name = QFileInfo(file).fileName();
        // A fresh process per file, so that neither the peak memory nor anything already loaded
        // carries over from the file before.
        const Run host =
            runChild({self, QStringLiteral("--measure"), file, QStringLiteral("--frames"), QString::number(frames)});
        // Skips the reference viewer as well, as its resolution would come from this report.
        if (!host.ok) {
            std::printf("%-10s kvhost failed: %s\n", qPrintable(name), host.output.constData());
            continue;
        }
        const double frameMs = field(host.output, "orbit-frame-ms").toDouble();
        const double hostMb = field(host.output, "peak-kb").toDouble() / 1024.0;
        // An in-process build prints no reader: its host is the whole.
        const QByteArray readerKb = field(host.output, "reader-peak-kb");
        const double readerMb = readerKb == "?" ? 0.0 : readerKb.toDouble() / 1024.0;
        std::printf("%-10s %-6s %14s %10s %12.2f %8.2f/%-5.0f %10.0f %9.0f+%-6.0f\n", qPrintable(name), "kvhost",
                    field(host.output, "first-frame-ms").constData(), field(host.output, "detail-ms").constData(),
                    host.seconds, frameMs, frameMs > 0 ? 1000.0 / frameMs : 0.0, hostMb + readerMb, hostMb, readerMb);
        if (f3d.isEmpty()) {
            std::printf("%-10s f3d    not installed\n", qPrintable(name));
            continue;
        }
        // The host prints 1280x720, the viewer's option takes 1280,720.
        const QByteArray size = field(host.output, "view").replace('x', ',');
        const Run reference =
            runChild({f3d, QStringLiteral("--resolution=") + QString::fromLatin1(size),
                      QStringLiteral("--output=") + QDir(folder).filePath(name + QStringLiteral(".f3d.png")), file});
        // Printed even when the run failed, with a mark at the end; if the program never started,
        // time and peak are 0.
        std::printf("%-10s %-6s %14s %10s %12.2f %14s %10.0f%s\n", qPrintable(name), "f3d", "-", "-", reference.seconds,
                    "-", reference.peakKilobytes / 1024.0, reference.ok ? "" : "  (failed)");
    }
    std::printf("\nkvhost: open→frame is from File > Open to the first drawn frame with the model, inside a\n"
                "running host; picking is when the picking hierarchy and the coarse copy for moving are ready\n"
                "(from the same start); orbit is per frame on screen once they are; its whole run adds start-up,\n"
                "the orbit frames and shutdown. f3d's whole run is start-up, reading and one frame written to a\n"
                "PNG; tiny.glb shows what start-up alone costs each. kvhost's peak is the sum of the host's and\n"
                "its scene reader's (the two peak one after the other, so the sum is an upper bound).\n");
    return 0;
}
