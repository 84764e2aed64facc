#include "kvInvitation.h"

#include "kvSessionConstants.h"

#include <QDir>
#include <QFile>
#include <QObject>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

const QString kvCalendarInvitationFileName = QString::fromLatin1(kvSessionConstants::CalendarInvitationFileName);
const QString kvEmailInvitationFileName = QString::fromLatin1(kvSessionConstants::EmailInvitationFileName);
const QString kvInvitationAttachmentName = QString::fromLatin1(kvSessionConstants::InvitationAttachmentName);

QString kvInvitationText(const QString& userName, const QString& link, const QString& password,
                         const QString& lineBreak)
{
    return QObject::tr("%1 invited you to a scheduled Kalvo Meeting.%4"
                       "*****************************************************************%4"
                       "Join Kalvo Session: %2%4"
                       "Join Audio: ORGANIZER-TO-ADD%4"
                       "Model Location: ORGANIZER-TO-ADD%4"
                       "*****************************************************************%4"
                       "Kalvo Version: ORGANIZER-TO-ADD%4"
                       "Password: %3%4"
                       "*****************************************************************")
        .arg(userName, link, password, lineBreak);
}

QString kvConfigBase64(const QString& config)
{
    return QString::fromLatin1(config.toUtf8().toBase64());
}

// ---------------------------------------------------------------- e-mail

namespace {

// Longest encoded line including a trailing soft-break "=".
constexpr int kvQpLineLimit = 75;

bool qpLiteral(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= 33 && u <= 126 && u != '=') || u == ' ' || u == '\t';
}

void appendHex(QByteArray& out, unsigned char u)
{
    static const char digits[] = "0123456789ABCDEF";
    out += '=';
    out += digits[u >> 4];
    out += digits[u & 0xF];
}

// Encodes one line of text (no line breaks in it) as quoted-printable lines.
void encodeQpLine(const QByteArray& line, QByteArray& out)
{
    QByteArray current;
    for (int i = 0; i < line.size(); ++i) {
        const char c = line.at(i);
        const bool last = i == line.size() - 1;
        QByteArray token;
        // Trailing white space would be stripped in transport; a leading "-"
        // could make the line read as a boundary.
        if (!qpLiteral(c) || ((c == ' ' || c == '\t') && last) || (c == '-' && current.isEmpty()))
            appendHex(token, static_cast<unsigned char>(c));
        else
            token += c;
        // Keep room for the soft break "=" unless this is the line's end.
        const int room = last ? kvQpLineLimit : kvQpLineLimit - 1;
        if (current.size() + token.size() > room) {
            out += current;
            out += "=\r\n";
            current.clear();
            if (c == '-') { // a leading "-" again after the soft break
                token.clear();
                appendHex(token, static_cast<unsigned char>(c));
            }
        }
        current += token;
    }
    out += current;
}

} // namespace

QByteArray kvQuotedPrintable(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    QByteArray out;
    QByteArray line;
    for (int i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (c == '\r' || c == '\n') {
            encodeQpLine(line, out);
            out += "\r\n";
            line.clear();
            if (c == '\r' && i + 1 < bytes.size() && bytes.at(i + 1) == '\n')
                ++i;
        } else {
            line += c;
        }
    }
    encodeQpLine(line, out);
    return out;
}

QString kvEmailInvitation(const QString& text, const QString& configBase64)
{
    static const char templ[] = "Subject: Kalvo Meeting\r\n"
                                "MIME-Version: 1.0\r\n"
                                "Content-Type: multipart/mixed; boundary=\"textmessage\"\r\n"
                                "X-Unsent: 1\r\n"
                                "\r\n"
                                "This is a multi-part message in MIME format.\r\n"
                                "\r\n"
                                "--textmessage\r\n"
                                "Content-Type: text/plain;charset=\"utf-8\"\r\n"
                                "Content-Transfer-Encoding: quoted-printable\r\n"
                                "\r\n"
                                "%1\r\n"
                                "\r\n"
                                "--textmessage\r\n"
                                "Content-Type: application/octet-stream; name=\"Kalvo-Collaboration.kvs\"\r\n"
                                "Content-Transfer-Encoding: base64\r\n"
                                "Content-Disposition: attachment; filename=\"Kalvo-Collaboration.kvs\"\r\n"
                                "\r\n"
                                "%2\r\n"
                                "--textmessage--\r\n";
    return QString::fromLatin1(templ).arg(QString::fromLatin1(kvQuotedPrintable(text)), configBase64);
}

// ---------------------------------------------------------------- calendar

bool kvCalendarClockShows(const QDate& date, const QTime& time)
{
    const QDateTime local(date, time, Qt::LocalTime);
    // A time in the gap of a change is invalid, or moved past the gap.
    return local.isValid() && local.date() == date && local.time() == time;
}

kvCalendarTimes kvCalendarTimesAt(const QDateTime& now)
{
    const QDateTime local = now.toLocalTime();
    const QDate date = local.date();
    const QTime hour(local.time().hour(), 0);
    // The file's times are floating: clock faces without a zone, compared
    // here as such.
    const QDateTime startFace(date, hour, Qt::UTC);
    // The end is the next whole hour that the local clock shows: on the day
    // the clocks go forward the skipped hour is passed over (also where they
    // move by half an hour, and a whole hour is not one real hour after the
    // start); on the day they go back the doubled hour is not the end of
    // itself.
    QDateTime endFace = startFace.addSecs(3600);
    for (int tries = 0; tries < 24 && !kvCalendarClockShows(endFace.date(), endFace.time()); ++tries)
        endFace = endFace.addSecs(3600);
    kvCalendarTimes times;
    times.stamp = local.toString(QStringLiteral("yyyyMMdd'T'HHmmss"));
    times.start = startFace.toString(QStringLiteral("yyyyMMdd'T'HHmmss"));
    times.end = endFace.toString(QStringLiteral("yyyyMMdd'T'HHmmss"));
    return times;
}

QString kvCalendarUid(const QUuid& uuid)
{
    return uuid.toString(QUuid::WithoutBraces);
}

QString kvCalendarEscapeText(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case ';':
            out += QLatin1String("\\;");
            break;
        case ',':
            out += QLatin1String("\\,");
            break;
        case '\r':
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            out += QLatin1String("\\n");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\t':
            out += c;
            break;
        case 0x0085: // next line
        case 0x2028: // line separator
        case 0x2029: // paragraph separator
            // Some readers split the value there and drop all of it.
            out += QLatin1Char(' ');
            break;
        default:
            // Other control characters are not allowed in a TEXT value.
            if (c.unicode() >= 0x20 && c.unicode() != 0x7F)
                out += c;
            break;
        }
    }
    return out;
}

QString kvCalendarInvitation(const QString& uid, const kvCalendarTimes& times, const QString& description,
                             const QString& configBase64)
{
    // Lines are deliberately not folded: readers accept long lines, and an
    // unfolded file stays readable for the user.
    static const char templ[] = "BEGIN:VCALENDAR\r\n"
                                "VERSION:2.0\r\n"
                                "PRODID:-//Palemar GmbH//Kalvo Collaboration//EN\r\n"
                                "BEGIN:VEVENT\r\n"
                                "UID:%1\r\n"
                                "DTSTAMP:%2\r\n"
                                "DTSTART:%3\r\n"
                                "DTEND:%4\r\n"
                                "SUMMARY:Kalvo Meeting\r\n"
                                "DESCRIPTION:%5\r\n"
                                "ATTACH;ENCODING=BASE64;VALUE=BINARY;X-FILENAME=Kalvo-Collaboration.kvs:%6\r\n"
                                "BEGIN:VALARM\r\n"
                                "ACTION:DISPLAY\r\n"
                                "DESCRIPTION:REMINDER\r\n"
                                "TRIGGER;RELATED=START:-PT00H15M00S\r\n"
                                "END:VALARM\r\n"
                                "END:VEVENT\r\n"
                                "END:VCALENDAR\r\n";
    return QString::fromLatin1(templ).arg(uid, times.stamp, times.start, times.end, kvCalendarEscapeText(description),
                                          configBase64);
}

// ---------------------------------------------------------------- the file

QString kvInvitationFolder(bool* exists)
{
    const QString temp = QDir::tempPath();
    *exists = !temp.isEmpty();
    if (*exists)
        return temp;
    // Qt answers an empty path when the folder does not exist: name the one
    // that was asked for, as Qt would have used it.
    const QString asked = qEnvironmentVariable("TMPDIR");
    return QDir::cleanPath(QDir(asked.isEmpty() ? QStringLiteral("/tmp") : asked).absolutePath());
}

bool kvWriteInvitationFile(const QString& path, const QByteArray& content)
{
    QFile file;
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    // unlink() removes a link itself, not what it points to. What cannot be
    // removed (another user's file in a sticky folder, a directory) makes
    // the exclusive creation below fail.
    ::unlink(native.constData());
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
#else
    QFile::remove(path);
    file.setFileName(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
#endif
    // Binary mode: the CR LF line ends go to disk as they are.
    const bool written = file.write(content) == content.size() && file.flush();
    file.close();
    if (!written) {
        QFile::remove(path);
        return false;
    }
    return true;
}
