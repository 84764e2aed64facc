#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Reading Qt Linguist .ts files in tests.
namespace kvTestTranslations {

struct Message
{
    QString context;
    QString source;
    QString translation;
    // False for a translation marked unfinished (or vanished, obsolete).
    bool finished = true;
};

// Every message of the file; empty when it cannot be read or parsed.
QList<Message> readTs(const QString& path);

// The distinct "%n" placeholders of a text, sorted.
QStringList placeholders(const QString& text);

} // namespace kvTestTranslations
