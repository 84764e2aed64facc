// A latecomer's join of a session with many review notes: from join() until
// its review service has every note, each with a snapshot, against the same
// join of a session without notes in the same run. Prints figures; asserts
// nothing.
//
//   bench_kvReviewNotes [notes=1000] [rounds=5]
//
// The notes are added by one participant through the real client and server
// before the rounds (the client's pacing and the server's rate are raised
// for that, since filling the session is not what is measured). The lines
// that start with "| " are rows of the summary table (bench/run.sh).
#include "kvBench.h"
#include "kvNetworkReviewService.h"
#include "kvNetworkSessionService.h"
#include "kvSessionCodec.h"
#include "kvSessionServer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

QByteArray snapshot(int seed)
{
    // A view-sized image with some detail, so that it does not compress to nothing.
    QImage image(480, 300, QImage::Format_RGB32);
    // A fixed seed makes the noise, and so the picture, the same in every run.
    QRandomGenerator random{quint32(seed)};
    // The noise is drawn pixel by pixel in row order and adds 0 to 7 to the blue value. With seed
    // 3, x = 100 and y = 50 the red is 103, the green 150 and the blue 5000 / 64 = 78 plus the
    // noise.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb((x + seed) % 256, (y * 3) % 256, (x * y / 64 + int(random.bounded(8))) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Runs the event loop of this thread until the condition holds. The condition is tested first, so
// one that already holds returns true without handling an event, and there is no sleep between
// tests that would add to a measured time.
bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The review service works on the session it is given by pointer, so the order of the members
// matters: the session is made first and, as members are destroyed in reverse, goes last.
struct Client
{
    std::unique_ptr<kvNetworkSessionService> session = std::make_unique<kvNetworkSessionService>();
    std::unique_ptr<kvNetworkReviewService> review = std::make_unique<kvNetworkReviewService>(session.get());
};

// Microseconds from join() until the review has `expected` notes; -1 on failure.
qint64 timeJoin(const QString& link, int expected)
{
    // Both services are built before the clock starts, so their construction is not part of the
    // join.
    Client late;
    late.session->setJoinTimeout(60000);
    const qint64 start = kvBench::nowUs();
    late.session->join(link, QStringLiteral("Late"), QColor(0, 0, 0, 0), QString(), QString(), 0);
    // Tested directly after join(), without running the event loop here: the code counts on the
    // outcome being known when join() returns.
    if (!late.session->isConnected())
        return -1;
    // For the session without notes the count of 0 is already right before anything arrives, so
    // isShared() is what makes that wait mean something. The count must match exactly; one note
    // too many would run into the timeout.
    if (!waitFor([&] { return late.review->isShared() && late.review->notes().size() == expected; }, 120000))
        return -1;
    // Taken before leave(), so that leaving is not counted.
    const qint64 took = kvBench::nowUs() - start;
    late.session->leave();
    return took;
}

} // namespace

int main(int argc, char** argv)
{
    // Set before the application object exists, because Qt picks its platform plugin while
    // constructing it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("kalvo.*.info=false\nkalvo.*.warning=false"));
    // A missing argument gives 1000, but one that is not a number reads as 0 and is raised to 1.
    const int count = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 1000;
    const int rounds = argc > 2 ? qMax(1, QByteArray(argv[2]).toInt()) : 5;
    kvdReviewNote::registerMetaTypes();

    kvSessionServerOptions options;
    options.databasePath = QStringLiteral(":memory:");
    // The same burst and rate are given to the author's client below. Raising only one side would
    // leave the other to slow down the filling.
    options.noteMessageBurst = count + 10;
    options.noteMessagesPerSecond = 100000;
    kvSessionServer server(options);
    // Port 0 lets the system choose a free one, so the address can be asked for only after
    // listening has succeeded.
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "bench_kvReviewNotes: cannot listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    const QString full = server.serverUrl() + QStringLiteral("/notes");
    const QString empty = server.serverUrl() + QStringLiteral("/empty");

    Client author;
    // Stays joined through all rounds, as the author does, so that both kinds of latecomer meet a
    // session with one participant in it.
    Client emptyHost;
    author.review->setSendRate(count + 10, 100000);
    author.session->join(full, QStringLiteral("Author"), QColor(0, 0, 0, 0), QString(), QString(), 0);
    emptyHost.session->join(empty, QStringLiteral("Host"), QColor(0, 0, 0, 0), QString(), QString(), 0);
    if (!author.session->isConnected() || !emptyHost.session->isConnected()
        || !waitFor([&] { return author.review->isShared(); }, 10000)) {
        std::fprintf(stderr, "bench_kvReviewNotes: the author did not join\n");
        return 1;
    }
    std::vector<QByteArray> snapshots;
    for (int i = 0; i < 16; ++i)
        snapshots.push_back(snapshot(i));
    qint64 bytes = 0;
    for (int i = 0; i < count; ++i) {
        kvdReviewNote note;
        // The id is made here and not awaited from the server, so the comment below can name its
        // note at once.
        note.id = kvLocalReviewService::newId();
        note.title = QStringLiteral("Note %1").arg(i + 1);
        note.text = QStringLiteral("Something found at this place, described in a sentence or two.");
        note.hasPoint = true;
        note.point = QVector3D(float(i), float(i % 37), 100.0f);
        note.viewpoint.valid = true;
        note.viewpoint.position = QVector3D(0, -5000, 1700);
        note.viewpoint.direction = QVector3D(0, 1, 0);
        note.viewpoint.up = QVector3D(0, 0, 1);
        note.snapshotPng = snapshots[std::size_t(i) % snapshots.size()];
        author.review->addNote(note);
        // Every tenth note gets a comment, starting with the first: 100 comments for 1000 notes.
        // The note is added before it, since the comment refers to it.
        if (i % 10 == 0)
            author.review->addComment(note.id, QStringLiteral("A comment"));
    }
    // The rounds may start only when nothing is left to send, because each latecomer waits for
    // exactly this number of notes.
    if (!waitFor([&] { return author.review->notes().size() == count && author.review->pendingCount() == 0; },
                 300000)) {
        std::fprintf(stderr, "bench_kvReviewNotes: the notes did not all arrive (%d)\n",
                     int(author.review->notes().size()));
        return 1;
    }
    // Counts the picture of every note, although only 16 different ones exist.
    for (const kvdReviewNote& note : author.review->notes())
        bytes += note.snapshotPng.size();

    std::vector<qint64> withNotes;
    std::vector<qint64> without;
    // The two joins alternate, so that a machine growing slower or faster during the run affects
    // both medians alike.
    for (int round = 0; round < rounds; ++round) {
        const qint64 a = timeJoin(full, count);
        const qint64 b = timeJoin(empty, 0);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "bench_kvReviewNotes: a latecomer's join failed\n");
            return 1;
        }
        withNotes.push_back(a);
        without.push_back(b);
    }
    // Sorted for the percentiles, and so that the last value is the maximum printed below.
    std::sort(withNotes.begin(), withNotes.end());
    std::sort(without.begin(), without.end());
    const double p50 = kvBench::percentile(withNotes, 0.5) / 1000.0;
    const double ref = kvBench::percentile(without, 0.5) / 1000.0;
    std::printf("latecomer's join with %d notes (%.1f MiB of snapshots), %d rounds: p50 %.1f ms, max %.1f ms\n", count,
                double(bytes) / (1024.0 * 1024.0), rounds, p50, double(withNotes.back()) / 1000.0);
    std::printf("latecomer's join of a session without notes: p50 %.1f ms\n", ref);
    std::printf("| latecomer's join, %d notes with snapshots | p50 %.1f ms | join without notes: p50 %.1f ms | — |\n",
                count, p50, ref);
    author.session->leave();
    emptyHost.session->leave();
    return 0;
}
