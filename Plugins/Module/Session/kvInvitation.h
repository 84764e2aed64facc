#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

// The texts of the three invitations and the file they travel in. Plain
// functions with every input given (clock, UUID, password answer), so that
// the exact texts can be checked.

// Names of the invitation files in the temporary directory and of the
// configuration attached to them.
extern const QString kvCalendarInvitationFileName;
extern const QString kvEmailInvitationFileName;
extern const QString kvInvitationAttachmentName;

// The invitation text shared by all three kinds, translated in the context
// "QObject". `password` is the already translated word for the password
// line; `lineBreak` separates the nine lines. Values are substituted in one
// pass, so a "%" sequence inside the name or the address stays literal.
QString kvInvitationText(const QString& userName, const QString& link, const QString& password,
                         const QString& lineBreak);

// Base64 (standard alphabet, padded, one line) of the UTF-8 configuration.
QString kvConfigBase64(const QString& config);

// --- E-mail
// Quoted-printable (RFC 2045) of the UTF-8 text. CR LF, lone CR and lone LF
// are hard line breaks; encoded lines stay under 76 characters with soft
// breaks; no encoded line starts with "-", so that no text can look like a
// MIME boundary.
QByteArray kvQuotedPrintable(const QString& text);
// The whole message: `text` (the invitation with CR LF line breaks) as the
// quoted-printable text part, `configBase64` as the attachment.
QString kvEmailInvitation(const QString& text, const QString& configBase64);

// --- Calendar
// Times of the event in floating local time, YYYYMMDDTHHMMSS: the stamp is
// `now` to the second, the event starts at the hour that `now` lies in and
// ends at the next whole hour that the local clock shows (across a change
// of the clocks too, by a whole or a half hour), never at or before the
// start on the clock face.
struct kvCalendarTimes
{
    QString stamp;
    QString start;
    QString end;
};
kvCalendarTimes kvCalendarTimesAt(const QDateTime& now);
// Whether the local clock shows that time on that day: not in the gap of a
// change to summer time.
bool kvCalendarClockShows(const QDate& date, const QTime& time);
// The UID: the UUID's text form without braces.
QString kvCalendarUid(const QUuid& uuid);
// RFC 5545 TEXT escaping: backslash, semicolon and comma are escaped, every
// line break (CR LF, CR or LF) becomes backslash n, the Unicode line and
// paragraph separators and NEL become a space (some readers drop a value
// split there) and other control characters are dropped, so that a value
// stays on its own content line.
QString kvCalendarEscapeText(const QString& text);
// The whole calendar file. `description` is the invitation text with plain
// line breaks; it is escaped here.
QString kvCalendarInvitation(const QString& uid, const kvCalendarTimes& times, const QString& description,
                             const QString& configBase64);

// --- The file
// The system's temporary folder, where the invitation files go. When it does
// not exist (TMPDIR names a missing folder, and QDir::tempPath() is empty)
// `exists` is set false and the answer is the folder that was asked for, so
// that a message can name it; nothing may be written or removed there.
QString kvInvitationFolder(bool* exists);
// Writes `content` to `path` as a new file of this user's own: whatever is at
// the path is removed first (a symbolic link itself, never its target), and
// the file is created exclusively without following links, so that a link or
// file planted in a shared temporary folder is never written through. False
// when the file cannot be created or fully written.
bool kvWriteInvitationFile(const QString& path, const QByteArray& content);
