// Prints how long the panel's status refresh takes for 10 to 1,000
// participants, next to rebuilding the same tree with text only (the floor
// that any refresh pays for the rows themselves): with the same list, with
// one participant renamed, and with every name and image new. The lines that
// start with "| " are rows of the summary table (bench/run.sh gathers them).
//
//   QT_QPA_PLATFORM=offscreen bench_panel [repetitions [participants...]]

#include "kvSessionModuleGUIW.h"

#include <kvTestHost.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// `generation` changes every name and device image, as if the whole session had been replaced.
QList<kvdSessionUser> participants(int count, int generation = 0)
{
    QList<kvdSessionUser> users;
    for (int i = 0; i < count; ++i) {
        // Every tenth participant has another scene loaded, so rows get marked.
        const quint32 crc = i % 10 == 3 ? 0xBAD0000u + i : 0xC0FFEEu;
        kvdSessionUser user = kvScriptedSessionService::makeUser(
            quint32(i + 1), QStringLiteral("Participant %1-%2").arg(i, 4, 10, QLatin1Char('0')).arg(generation), crc,
            QStringLiteral("Tower block %1.kvs").arg(i % 7), QStringLiteral("Room %1").arg(i % 5),
            QColor::fromHsv((i * 37) % 360, 200, 220));
        // A device image of its own per participant, as a remote service delivers it.
        QImage image(32, 32, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        for (int y = 4; y < 28; ++y)
            for (int x = 6 + (i % 3) + generation % 2; x < 26; ++x)
                image.setPixel(x, y, qRgba(255, 255, 255, 255));
        user.setDeviceImage(image);
        users << user;
    }
    return users;
}

struct Figures
{
    double median = 0;
    double best = 0;
};

template <class F>
Figures measure(int repetitions, F&& run)
{
    std::vector<double> times;
    times.reserve(repetitions);
    run(); // warm up caches, fonts and the style
    for (int i = 0; i < repetitions; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.front()};
}

void rebuildTextOnly(QTreeWidget* tree, const QList<kvdSessionUser>& users)
{
    tree->clear();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(users.size());
    for (const kvdSessionUser& user : users) {
        auto* row = new QTreeWidgetItem;
        row->setText(0, user.getUserName());
        row->setText(1, user.getProjectName());
        row->setText(2, user.getRoom());
        rows << row;
    }
    tree->addTopLevelItems(rows);
}

// The baseline: a plain sorted tree of the same three columns, shown like the panel's.
void prepareTextOnlyTree(QTreeWidget* tree)
{
    tree->setColumnCount(3);
    tree->setSortingEnabled(true);
    tree->show();
}

void printTableHead(const char* title)
{
    std::printf("%s\n", title);
    std::printf("%-13s %18s %18s %18s %8s\n", "participants", "update() median", "update() best", "text-only median",
                "ratio");
}

std::vector<std::string> g_rows;
std::string g_cells;

void printTableRow(int count, const Figures& refresh, const Figures& text)
{
    std::printf("%-13d %15.3f ms %15.3f ms %15.3f ms %7.2fx\n", count, refresh.median, refresh.best, text.median,
                refresh.median / text.median);
    char cell[160];
    std::snprintf(cell, sizeof(cell), "%s%d: %.3f ms vs %.3f ms (%.2fx)", g_cells.empty() ? "" : "; ", count,
                  refresh.median, text.median, refresh.median / text.median);
    g_cells += cell;
}

void finishSummaryRow(const char* what)
{
    g_rows.push_back(std::string("| panel update(), ") + what + " | " + g_cells
                     + " | text-only QTreeWidget rebuild of the same rows | <= 1.5x at 1,000 |");
    g_cells.clear();
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("KalvoBench"));
    QCoreApplication::setApplicationName(QStringLiteral("bench_panel"));
    const int repetitions = argc > 1 ? qMax(3, atoi(argv[1])) : 50;
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i)
        counts.push_back(qMax(1, atoi(argv[i])));
    if (counts.empty())
        counts = {10, 100, 1000};

    printTableHead("Same participants at every refresh (the usual status change):");
    for (const int count : counts) {
        kvTestHost host;
        auto* panel = new kvSessionModuleGUIW(nullptr);
        panel->show();
        const QList<kvdSessionUser> users = participants(count);
        host.session()->setSession(users, QStringLiteral("bench:1/session"));
        // Some participant chosen, so that the refresh restores a current row too.
        panel->m_userList->setCurrentItem(panel->m_userList->topLevelItem(count / 2));

        const Figures refresh = measure(repetitions, [&] { host.session()->emitStatus(); });

        QTreeWidget tree;
        prepareTextOnlyTree(&tree);
        const Figures text = measure(repetitions, [&] { rebuildTextOnly(&tree, users); });

        printTableRow(count, refresh, text);
        delete panel;
    }

    finishSummaryRow("same list");

    printTableHead("\nOne participant renamed at every refresh (moves in the sort order):");
    for (const int count : counts) {
        kvTestHost host;
        auto* panel = new kvSessionModuleGUIW(nullptr);
        panel->show();
        const QList<kvdSessionUser> users = participants(count);
        host.session()->setSession(users, QStringLiteral("bench:1/session"));
        panel->m_userList->setCurrentItem(panel->m_userList->topLevelItem(count / 2));
        int next = 0;
        QList<kvdSessionUser> renamed = users;
        const Figures refresh = measure(repetitions, [&] {
            const int index = next++ % count;
            renamed[index].setUserName(QStringLiteral("Renamed %1").arg(next));
            host.session()->users = renamed;
            host.session()->emitStatus();
        });
        QTreeWidget tree;
        prepareTextOnlyTree(&tree);
        const Figures text = measure(repetitions, [&] { rebuildTextOnly(&tree, renamed); });
        printTableRow(count, refresh, text);
        delete panel;
    }
    finishSummaryRow("one participant renamed");

    printTableHead("\nNew names and device images at every refresh (nothing can be reused):");
    for (const int count : counts) {
        kvTestHost host;
        auto* panel = new kvSessionModuleGUIW(nullptr);
        panel->show();
        std::vector<QList<kvdSessionUser>> generations;
        for (int g = 0; g <= repetitions; ++g)
            generations.push_back(participants(count, g + 1));
        host.session()->setSession(participants(count), QStringLiteral("bench:1/session"));

        std::size_t next = 0;
        const Figures refresh = measure(repetitions, [&] {
            host.session()->users = generations[next++ % generations.size()];
            host.session()->localUser = host.session()->users.first();
            host.session()->emitStatus();
        });

        QTreeWidget tree;
        prepareTextOnlyTree(&tree);
        next = 0;
        const Figures text =
            measure(repetitions, [&] { rebuildTextOnly(&tree, generations[next++ % generations.size()]); });

        printTableRow(count, refresh, text);
        delete panel;
    }
    finishSummaryRow("every name and image new");
    std::printf("\n");
    for (const std::string& row : g_rows)
        std::printf("%s\n", row.c_str());
    return 0;
}
