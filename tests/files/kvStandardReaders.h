#pragma once

// Reads invitation files with standard readers outside this code base:
// Python's iCalendar package and Python's own MIME parser. Debian's Python
// is used (/usr/bin/python3), since that is where python3-icalendar is
// installed; a Python first on PATH may lack it.

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace kvStandardReaders {

inline QString systemPython()
{
    return QStringLiteral("/usr/bin/python3");
}

// Runs `script` with the arguments; the JSON object it prints, or an empty
// object with `error` set to what went wrong.
inline QJsonObject runPython(const QString& script, const QStringList& arguments, QString* error)
{
    QProcess process;
    process.start(systemPython(), QStringList{QStringLiteral("-c"), script} + arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        *error = QStringLiteral("python did not finish");
        return {};
    }
    const QByteArray out = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QString::fromUtf8(process.readAllStandardError());
        return {};
    }
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(out, &parse);
    if (!document.isObject()) {
        *error = QStringLiteral("not a JSON object: ") + parse.errorString() + QLatin1Char(' ')
            + QString::fromUtf8(out.left(200));
        return {};
    }
    error->clear();
    return document.object();
}

// Why the readers cannot run here, or empty when they can.
inline QString unavailable(bool needICalendar)
{
    if (!QFileInfo(systemPython()).isExecutable())
        return systemPython() + QStringLiteral(" is not installed (scripts/deps.sh installs it)");
    if (!needICalendar)
        return QString();
    QProcess process;
    process.start(systemPython(), {QStringLiteral("-c"), QStringLiteral("import icalendar")});
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QStringLiteral("python3-icalendar is not installed for ") + systemPython()
            + QStringLiteral(" (scripts/deps.sh installs it)");
    return QString();
}

// The calendar file at `path` as icalendar.Calendar.from_ical reads it.
// Values that must be bytes are given in base64 ("attachment").
inline QJsonObject readCalendar(const QString& path, QString* error)
{
    static const QString script = QStringLiteral(R"(
import base64, json, sys, icalendar
with open(sys.argv[1], 'rb') as f:
    cal = icalendar.Calendar.from_ical(f.read())
components = list(cal.walk())
events = cal.walk('VEVENT')
alarms = cal.walk('VALARM')
event = events[0]
def text(component, name):
    value = component.get(name)
    # A property given twice comes back as a list.
    return None if value is None or isinstance(value, list) else str(value)
def floating(name):
    value = event.decoded(name)
    return value.isoformat() if value.tzinfo is None else 'zoned ' + value.isoformat()
attach = event.get('ATTACH')
single = attach is not None and not isinstance(attach, list)
out = {
    'components': [c.name for c in components],
    'errors': [str(e) for c in components for e in c.errors],
    'events': len(events),
    'calendarProperties': list(cal.keys()),
    'eventProperties': list(event.keys()),
    'alarmProperties': list(alarms[0].keys()) if alarms else [],
    'version': text(cal, 'VERSION'),
    'prodid': text(cal, 'PRODID'),
    'uid': text(event, 'UID'),
    'summary': text(event, 'SUMMARY'),
    'description': text(event, 'DESCRIPTION'),
    'dtstamp': floating('DTSTAMP'),
    'dtstart': floating('DTSTART'),
    'dtend': floating('DTEND'),
    'attachParams': dict(attach.params) if single else {},
    'attachment': base64.b64encode(base64.b64decode(str(attach), validate=True)).decode() if single else None,
    'alarmDescription': text(alarms[0], 'DESCRIPTION') if alarms else None,
    'trigger': alarms[0].decoded('TRIGGER').total_seconds() if alarms else None,
}
print(json.dumps(out))
)");
    return runPython(script, {path}, error);
}

// The e-mail file at `path` as Python's MIME parser reads it with the strict
// policy (any defect raises). The text part's and the attachment's decoded
// bytes are given in base64 ("text", "attachment").
inline QJsonObject readEmail(const QString& path, QString* error)
{
    static const QString script = QStringLiteral(R"(
import base64, email, email.policy, json, sys
# From bytes: a binary file would be read through universal newlines,
# which hides the line ends the message really has.
with open(sys.argv[1], 'rb') as f:
    msg = email.message_from_bytes(f.read(), policy=email.policy.strict)
parts = list(msg.iter_parts())
b64 = lambda data: base64.b64encode(data).decode()
out = {
    'keys': list(msg.keys()),
    'subject': str(msg['Subject']),
    'unsent': str(msg['X-Unsent']),
    'type': msg.get_content_type(),
    'boundary': msg.get_boundary(),
    'partTypes': [p.get_content_type() for p in parts],
    'partKeys': [list(p.keys()) for p in parts],
    'defects': sum(len(p.defects) for p in msg.walk()),
    'textEncoding': parts[0]['Content-Transfer-Encoding'],
    'textCharset': parts[0].get_content_charset(),
    'text': b64(parts[0].get_payload(decode=True)),
    'content': parts[0].get_content(),
    'filename': parts[1].get_filename() if len(parts) > 1 else None,
    'disposition': parts[1].get_content_disposition() if len(parts) > 1 else None,
    'attachment': b64(parts[1].get_content()) if len(parts) > 1 else None,
}
print(json.dumps(out))
)");
    return runPython(script, {path}, error);
}

} // namespace kvStandardReaders
