/*
 * Reads translation files as a stream of XML elements and extracts placeholders from texts, so
 * that tests can compare a source with its translation.
 */
#include "kvTestTranslations.h"

#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace kvTestTranslations {

QList<Message> readTs(const QString& path)
{
    QList<Message> messages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return messages;
    QXmlStreamReader xml(&file);
    QString context;
    Message current;
    // A message is stored when its translation element arrives, so one without that element is not
    // returned. The context name carries over to the messages that follow it.
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            current = Message();
            current.context = context;
        } else if (xml.name() == QLatin1String("source")) {
            current.source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            current.finished = xml.attributes().value(QLatin1String("type")).isEmpty();
            current.translation = xml.readElementText();
            messages << current;
        }
    }
    // An XML error discards the messages read before it too.
    return xml.hasError() ? QList<Message>() : messages;
}

QStringList placeholders(const QString& text)
{
    QStringList found;
    QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("%\\d+")).globalMatch(text);
    while (it.hasNext())
        found << it.next().captured(0);
    // "%2 of %1, %2" gives "%1", "%2". The order is that of text, so "%10" comes before "%2".
    found.sort();
    found.removeDuplicates();
    return found;
}

} // namespace kvTestTranslations
