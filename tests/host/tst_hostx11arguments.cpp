// kvhost's session options as the X11 platform leaves them: the platform
// takes some options (-name, -display, ...) for itself before the program
// sees its arguments, so the user name must survive as --user-name there.
#include "kvHostCommandLine.h"

#include <QApplication>
#include <QGuiApplication>

#include <cstdio>

int main()
{
    static char program[] = "kvhost";
    static char join[] = "--join";
    static char address[] = "10.1.2.3:7470/team";
    static char userName[] = "--user-name";
    static char zed[] = "Zed";
    static char room[] = "--room";
    static char lab[] = "Lab";
    char* argv[] = {program, join, address, userName, zed, room, lab, nullptr};
    int argc = 7;
    QApplication application(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "FAIL: runs on \"%s\", not on X11\n", qPrintable(QGuiApplication::platformName()));
        return 1;
    }
    kvHostCommandLine options;
    QString error;
    if (!options.parse(QApplication::arguments(), &error)) {
        std::fprintf(stderr, "FAIL: %s\n", qPrintable(error));
        return 1;
    }
    if (options.userName != QLatin1String("Zed") || options.room != QLatin1String("Lab")
        || options.joinAddress != QLatin1String("10.1.2.3:7470/team")) {
        std::fprintf(stderr, "FAIL: name \"%s\", room \"%s\", address \"%s\"\n", qPrintable(options.userName),
                     qPrintable(options.room), qPrintable(options.joinAddress));
        return 1;
    }
    std::printf("PASS: --user-name reaches kvhost under X11\n");
    return 0;
}
