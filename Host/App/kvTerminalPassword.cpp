/*
 * Reads a password from the terminal or from a file's first line, and returns false when it gets
 * none. ask switches the echo off around the read and restores the saved settings afterwards;
 * readFile limits the size before it looks at the content. Terminal input is decoded in the
 * locale's encoding, file content as UTF-8.
 */
#include "kvTerminalPassword.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <string>

#include <termios.h>
#include <unistd.h>

namespace kvTerminalPassword {

namespace {
QString tr(const char* text)
{
    return QCoreApplication::translate("kvTerminalPassword", text);
}
} // namespace

bool canAsk()
{
    return isatty(STDIN_FILENO) == 1;
}

bool ask(const QString& prompt, QString* password)
{
    if (!canAsk())
        return false;
    std::fputs(prompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    termios saved{};
    const bool haveTerminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (haveTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // ECHONL still echoes the Enter key, so later output starts on a new line.
        quiet.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    // An int, so that EOF stays distinct from a byte of value 255.
    int c = 0;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n')
        line.push_back(char(c));
    if (haveTerminal)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // Enter alone counts as an empty password; end of input counts as failure only if nothing was
    // typed before it.
    const bool ok = c == '\n' || !line.empty();
    *password = QString::fromLocal8Bit(line.data(), int(line.size()));
    // Leave no copy behind in the buffer we read into.
    std::fill(line.begin(), line.end(), '\0');
    return ok;
}

bool readFile(const QString& path, QString* password, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = tr("Cannot read the password file %1: %2").arg(path, file.errorString());
        return false;
    }
    // A password is one short line; anything larger is the wrong file.
    constexpr qint64 kMax = 4096;
    // One byte beyond the limit shows an oversized file: 4096 bytes pass, 4097 are refused.
    QByteArray bytes = file.read(kMax + 1);
    if (bytes.size() > kMax) {
        *error = tr("The password file %1 is too large to hold a password.").arg(path);
        return false;
    }
    const int end = bytes.indexOf('\n');
    QByteArray line = end >= 0 ? bytes.left(end) : bytes;
    if (line.endsWith('\r'))
        line.chop(1);
    bytes.fill('\0');
    if (line.isEmpty()) {
        *error = tr("The password file %1 holds no password.").arg(path);
        return false;
    }
    *password = QString::fromUtf8(line);
    line.fill('\0');
    return true;
}

} // namespace kvTerminalPassword
