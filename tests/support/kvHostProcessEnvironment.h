#pragma once

#include <QProcessEnvironment>
#include <QString>

// The environment of one kvhost process started by a test: offscreen, and
// every user folder (settings, data, cache, runtime, temporary files) in
// `home`, so that it sees neither the user's settings nor another kvhost.
namespace kvHostProcessEnvironment {
QProcessEnvironment forHome(const QString& home);
} // namespace kvHostProcessEnvironment
