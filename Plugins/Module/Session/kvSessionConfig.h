#pragma once

#include <kvSessionDefaults.h>

#include <QString>
#include <QtGlobal>

// The session configuration: a one-element XML document that carries the
// session address, and the file operations that store it. These are plain
// functions so that the format can be checked without a panel.

// Value of the "version" attribute.
extern const QString kvSessionConfigVersion;
// Extension of session configuration files, with its dot.
extern const QString kvSessionFileExtension;
// The largest configuration read; the host's own reading of a .kvs given to
// it agrees.
constexpr qint64 kvSessionConfigMaxSize = kvSessionDefaults::MaxSessionConfigSize;

// The configuration text for the address `link`.
QString kvWriteSessionConfig(const QString& link);
// The address carried by a configuration text: the "link" attribute of the
// document element, whatever its name or version. Text that is not XML, or
// has no such attribute, yields the empty address.
QString kvReadSessionConfigLink(const QString& config);

// Reads a configuration file as UTF-8 text. False when the path is no
// regular file, cannot be opened or is larger than kvSessionConfigMaxSize.
bool kvReadSessionConfigFile(const QString& path, QString* config);
// Writes `config` as UTF-8 text through a QSaveFile, so that the previous
// file stays intact unless the new one is complete. False on any failure.
bool kvWriteSessionConfigFile(const QString& path, const QString& config);

// The file name that Save As writes for a chosen name: kept when it ends
// with the extension in any letter case, else the base name (up to the
// first dot) with the extension, in the chosen name's folder.
QString kvCompleteSessionFileName(const QString& chosen);
