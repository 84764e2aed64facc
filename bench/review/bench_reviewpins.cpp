// The view's frame time with 1,000 numbered pins and 1,000 labelled lines
// over a model, side by side with the same view without them, each frame
// drawn to the end (glFinish): with the camera at rest (the full model; the
// overlay's picture is kept from frame to frame) and with the camera turning
// a little before every frame (the coarse copy, as the view draws while it
// moves; every frame places and paints the pins anew). Needs a display (run.sh starts Xvfb
// when there is none); the goal is 30 frames a second on Mesa's llvmpipe.
//
//   bench_reviewpins [--pins N] [--frames N] [--triangles N]
#include "kvSceneLoader.h"
#include "kvSceneView.h"

#include <kvdViewOverlay.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// A wavy sheet of about `triangles` triangles, 4 m across, as OBJ.
bool writeSheet(const QString& path, int triangles)
{
    const int side = std::max(2, int(std::sqrt(triangles / 2.0)));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QTextStream out(&file);
    for (int i = 0; i <= side; ++i)
        for (int j = 0; j <= side; ++j) {
            const double x = -2000.0 + 4000.0 * i / side, z = -2000.0 + 4000.0 * j / side;
            out << "v " << x << ' ' << 150.0 * std::sin(x / 400.0) * std::cos(z / 300.0) << ' ' << z << '\n';
        }
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) {
            const int a = i * (side + 1) + j + 1, b = a + side + 1;
            out << "f " << a << ' ' << b << ' ' << a + 1 << '\n' << "f " << a + 1 << ' ' << b << ' ' << b + 1 << '\n';
        }
    return out.status() == QTextStream::Ok;
}

struct Figures
{
    double medianMs = 0;
    double p90Ms = 0;
};

Figures measure(QApplication& app, kvSceneView& view, int frames, bool turning)
{
    // The camera at rest: the full model, not the coarse copy drawn while it moves.
    QElapsedTimer rest;
    rest.start();
    while (rest.elapsed() < 300)
        app.processEvents(QEventLoop::AllEvents, 20);
    const kvCamera start = view.camera();
    std::vector<double> times;
    for (int i = 0; i < frames + 5; ++i) {
        if (turning)
            view.setCamera(start.orbited(QVector3D(), 0.2f * float(i), 0.0f), false);
        QElapsedTimer clock;
        clock.start();
        view.renderNow();
        if (i >= 5) // the first frames upload the model and the pictures of the pins
            times.push_back(clock.nsecsElapsed() / 1e6);
    }
    if (turning)
        view.setCamera(start, false);
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[std::min(times.size() - 1, times.size() * 9 / 10)]};
}

} // namespace

int main(int argc, char** argv)
{
    QSurfaceFormat::setDefaultFormat(kvSceneView::surfaceFormat());
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption pinsOption(QStringLiteral("pins"), QStringLiteral("Pins (and lines)."),
                                        QStringLiteral("N"), QStringLiteral("1000"));
    const QCommandLineOption framesOption(QStringLiteral("frames"), QStringLiteral("Frames measured."),
                                          QStringLiteral("N"), QStringLiteral("100"));
    const QCommandLineOption trianglesOption(QStringLiteral("triangles"), QStringLiteral("Triangles of the model."),
                                             QStringLiteral("N"), QStringLiteral("200000"));
    parser.addOptions({pinsOption, framesOption, trianglesOption});
    parser.addHelpOption();
    parser.process(app);
    const int pins = std::max(1, parser.value(pinsOption).toInt());
    const int frames = std::max(10, parser.value(framesOption).toInt());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sheet.obj"));
    if (!writeSheet(path, parser.value(trianglesOption).toInt())) {
        std::fprintf(stderr, "bench_reviewpins: cannot write %s\n", qPrintable(path));
        return 1;
    }
    const kvSceneLoader::Result loaded = kvSceneLoader::load(path, kvSceneLoader::Options());
    if (!loaded.ok) {
        std::fprintf(stderr, "bench_reviewpins: %s\n", qPrintable(loaded.error));
        return 1;
    }

    kvSceneView view;
    view.resize(1280, 800);
    view.show();
    view.setModel(loaded.model);
    view.showStandardView(kvCamera::View::Isometric, false);
    QElapsedTimer wait;
    wait.start();
    while ((!view.isValid() || !view.hasDetail()) && wait.elapsed() < 60000)
        app.processEvents(QEventLoop::AllEvents, 50);
    view.renderNow();
    if (!view.hasRenderer()) {
        std::fprintf(stderr, "bench_reviewpins: no OpenGL 3.3 context\n");
        return 1;
    }

    const Figures bare = measure(app, view, frames, false);
    const Figures bareTurning = measure(app, view, frames, true);

    // Pins spread over the sheet, numbered in order, in a few authors' colours.
    const QColor colors[] = {QColor(0xE5, 0x39, 0x35), QColor(0x1E, 0x88, 0xE5), QColor(0x43, 0xA0, 0x47),
                             QColor(0xFB, 0x8C, 0x00)};
    QVector<kvdViewPin> pinList;
    QVector<kvdViewSegment> lineList;
    const int side = int(std::ceil(std::sqrt(double(pins))));
    for (int i = 0; i < pins; ++i) {
        const float x = -1900.0f + 3800.0f * float(i % side) / float(side);
        const float z = -1900.0f + 3800.0f * float(i / side) / float(side);
        kvdViewPin pin;
        pin.id = QString::number(i);
        pin.number = i + 1;
        pin.point = QVector3D(x, 160.0f, z);
        pin.color = colors[i % 4];
        pin.label = QStringLiteral("Note %1").arg(i + 1);
        pinList << pin;
        kvdViewSegment line;
        line.id = pin.id;
        line.from = QVector3D(x, 0, z);
        line.to = QVector3D(x + 60.0f, 80.0f, z);
        line.color = pin.color;
        line.label = QStringLiteral("%1 mm").arg(100.0 + i, 0, 'f', 1);
        lineList << line;
    }
    view.setOverlayPins(QStringLiteral("bench"), pinList);
    const Figures withPins = measure(app, view, frames, false);
    const Figures withPinsTurning = measure(app, view, frames, true);
    view.setOverlaySegments(QStringLiteral("bench"), lineList);
    const Figures withBoth = measure(app, view, frames, false);
    const Figures withBothTurning = measure(app, view, frames, true);

    const auto fps = [](double ms) { return ms > 0 ? 1000.0 / ms : 0.0; };
    std::printf("model: %zu triangles, view 1280x800, %d frames each; median (90th percentile)\n",
                loaded.model->triangleCount(), frames);
    std::printf("%-26s %-24s %s\n", "", "camera at rest", "camera turning");
    const auto row = [&fps](const char* what, const Figures& rest, const Figures& turning) {
        std::printf("%-26s %5.1f ms (%4.1f) %3.0f fps  %5.1f ms (%4.1f) %3.0f fps\n", what, rest.medianMs, rest.p90Ms,
                    fps(rest.medianMs), turning.medianMs, turning.p90Ms, fps(turning.medianMs));
    };
    row("without pins", bare, bareTurning);
    row(qPrintable(QStringLiteral("%1 pins").arg(pins)), withPins, withPinsTurning);
    row(qPrintable(QStringLiteral("%1 pins and %1 lines").arg(pins)), withBoth, withBothTurning);
    std::printf("| frame with %d pins, camera turning (fps) | %.0f | %.0f without pins | >= 30 |\n", pins,
                fps(withPinsTurning.medianMs), fps(bareTurning.medianMs));
    return 0;
}
