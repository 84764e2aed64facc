#pragma once

#include <QString>

// Reading a password without putting it on the command line: from the
// controlling terminal with the echo off, or from the first line of a file.
namespace kvTerminalPassword {

// True when standard input is a terminal one can ask.
bool canAsk();
// Writes `prompt` to standard error and reads one line from standard input
// with the echo off; false when there is no terminal or input ended.
bool ask(const QString& prompt, QString* password);
// The first line of `path` (without its line break); false with a message
// when the file cannot be read, is empty or is too large to be a password file.
bool readFile(const QString& path, QString* password, QString* error);

} // namespace kvTerminalPassword
