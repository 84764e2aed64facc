// Session figures on loopback: join time (open and protected sessions), the
// time for a profile change to reach every participant of a 50-participant
// session, and the scene transfer rate. Prints figures; asserts nothing.
#include "kvNetworkSessionService.h"
#include "kvSessionServer.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

bool waitFor(const std::function<bool()>& done, int timeoutMs = 30000)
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

struct Stats
{
    double median = 0, p90 = 0, mean = 0, max = 0;
};

Stats stats(std::vector<double> values)
{
    Stats s;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    s.median = values[values.size() / 2];
    s.p90 = values[std::min(values.size() - 1, values.size() * 9 / 10)];
    s.max = values.back();
    for (double v : values)
        s.mean += v;
    s.mean /= double(values.size());
    return s;
}

void print(const char* what, const Stats& s, const char* unit)
{
    std::printf("%-52s median %8.2f  p90 %8.2f  mean %8.2f  max %8.2f %s\n", what, s.median, s.p90,
                s.mean, s.max, unit);
}

double msSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("kalvo.*.info=false"));
    kvSessionServerOptions options;
    options.maxParticipantsPerSession = 200;
    kvSessionServer server(options);
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    const QString link = server.serverUrl() + QStringLiteral("/bench");
    const int participants = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 50;

    // 1. Join time of each of `participants` clients into one growing session.
    std::vector<std::unique_ptr<kvNetworkSessionService>> clients;
    std::vector<double> joins;
    for (int i = 0; i < participants; ++i) {
        auto client = std::make_unique<kvNetworkSessionService>();
        QElapsedTimer timer;
        timer.start();
        client->join(link, QStringLiteral("User %1").arg(i), QColor(0, 0, 0, 0), QString(),
                     QString(), 0);
        joins.push_back(msSince(timer));
        if (!client->isConnected()) {
            std::fprintf(stderr, "join %d failed\n", i);
            return 1;
        }
        clients.push_back(std::move(client));
    }
    if (!waitFor([&] {
            for (auto& c : clients)
                if (c->getUsers().size() != participants)
                    return false;
            return true;
        })) {
        std::fprintf(stderr, "participants did not settle\n");
        return 1;
    }
    print(qPrintable(QStringLiteral("join, open session, 1..%1 participants").arg(participants)),
          stats(joins), "ms");

    // 2. A profile change reaching all participants.
    std::vector<double> spreads;
    for (int round = 0; round < 30; ++round) {
        kvNetworkSessionService* editor = clients[size_t(round) % clients.size()].get();
        const quint32 id = editor->getLocalUser().getUserId();
        const QString name = QStringLiteral("Renamed %1").arg(round);
        QElapsedTimer timer;
        timer.start();
        editor->setUserName(name);
        const bool ok = waitFor([&] {
            for (auto& c : clients) {
                bool seen = false;
                for (const kvdSessionUser& u : c->getUsers())
                    if (u.getUserId() == id && u.getUserName() == name)
                        seen = true;
                if (!seen)
                    return false;
            }
            return true;
        });
        if (!ok) {
            std::fprintf(stderr, "profile change did not arrive\n");
            return 1;
        }
        spreads.push_back(msSince(timer));
    }
    print(qPrintable(QStringLiteral("profile change reaching all %1 participants").arg(participants)),
          stats(spreads), "ms");
    clients.clear();
    waitFor([&] { return server.sessionCount() == 0; });

    // 3. Join of a password-protected session (includes the key derivation).
    std::vector<double> secureJoins;
    std::vector<double> checks;
    for (int i = 0; i < 10; ++i) {
        kvNetworkSessionService client;
        const QString secure = client.createSecureLink(server.serverUrl(), QStringLiteral("pw"));
        QElapsedTimer check;
        check.start();
        client.checkPassword(QStringLiteral("pw"), secure);
        checks.push_back(msSince(check));
        QElapsedTimer timer;
        timer.start();
        client.join(secure, QStringLiteral("Ann"), QColor(Qt::red), QString(), QStringLiteral("pw"), 0);
        secureJoins.push_back(msSince(timer));
        if (!client.isConnected()) {
            std::fprintf(stderr, "protected join failed\n");
            return 1;
        }
        client.leave();
    }
    print("checkPassword (PBKDF2-SHA256)", stats(checks), "ms");
    print("join, protected session (first participant)", stats(secureJoins), "ms");

    // 4. Scene transfer rate, one sender and three receivers.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scene.bin"));
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, '\0');
        for (int i = 0; i < block.size(); ++i)
            block[i] = char(i * 31 + (i >> 9));
        for (int i = 0; i < 64; ++i)
            file.write(block);
    }
    std::vector<std::unique_ptr<kvNetworkSessionService>> room;
    for (int i = 0; i < 4; ++i) {
        auto c = std::make_unique<kvNetworkSessionService>();
        c->setDownloadDirectory(dir.path());
        c->join(server.serverUrl() + QStringLiteral("/scene"), QStringLiteral("U%1").arg(i),
                QColor(Qt::red), QString(), QString(), 0);
        room.push_back(std::move(c));
    }
    waitFor([&] { return room.front()->getUsers().size() == 4; });
    room.front()->setLocalScene(QStringLiteral("scene"), 1, path);
    int received = 0;
    for (size_t i = 1; i < room.size(); ++i)
        QObject::connect(room[i].get(), &kvNetworkSessionService::sceneReceived, [&] { ++received; });
    QElapsedTimer timer;
    timer.start();
    room.front()->sendSceneToAll();
    if (!waitFor([&] { return received == 3; }, 120000)) {
        std::fprintf(stderr, "scene transfer did not finish\n");
        return 1;
    }
    const double seconds = msSince(timer) / 1000.0;
    std::printf("%-52s %8.1f MiB/s (64 MiB to 3 receivers in %.2f s)\n",
                "scene transfer", 64.0 / seconds, seconds);
    return 0;
}
