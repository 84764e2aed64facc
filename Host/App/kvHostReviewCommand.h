#pragma once

#include <QCoreApplication>
#include <QString>

class kvHostCommandLine;

// kvhost --import-review IN --export-review OUT: reads a BCF file into notes
// and writes them out again as BCF 2.1, without a window (a core
// application, no display needed), for scripts.
class kvHostReviewCommand
{
    Q_DECLARE_TR_FUNCTIONS(kvHostReviewCommand)

public:
    // True when the raw arguments ask for the conversion: main() then
    // builds no GUI application.
    static bool isRequested(int argc, char** argv);
    // The whole command, from the application object to the exit status:
    // 0 done, 1 IN unreadable or OUT unwritable, 2 bad arguments.
    static int main(int argc, char** argv);
    // The work once the arguments are parsed; the message goes to `message`
    // (an error when the status is not 0).
    static int run(const kvHostCommandLine& options, QString* message);
};
