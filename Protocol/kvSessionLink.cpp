/*
 * Turns the text a user types or pastes as a session address into a checked socket URL, and builds
 * such addresses from their parts. Parsing peels the text from both ends: the scheme, then the
 * server up to the first slash, then the password mark, and what remains is the session id. The
 * first check that does not pass stores a translated message and ends the parse, and the valid
 * flag is set only after the last one.
 */
#include "kvSessionLink.h"

#include "kvSessionProtocol.h"

#include <QRandomGenerator>

namespace {
const QChar kMarkSeparator = QLatin1Char('~');

// Without padding, 16 bytes give 22 characters, and the URL alphabet uses "-" and "_" where plain
// base64 has "+" and "/", so no slash can split an address in the wrong place.
QByteArray base64Url(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}
} // namespace

kvSessionLink kvSessionLink::parse(const QString& text)
{
    kvSessionLink link;
    QString rest = text.trimmed();
    if (rest.startsWith(QLatin1String("wss://"), Qt::CaseInsensitive)) {
        link.m_secure = true;
        rest = rest.mid(6);
    } else if (rest.startsWith(QLatin1String("ws://"), Qt::CaseInsensitive)) {
        rest = rest.mid(5);
    }
    const int slash = rest.indexOf(QLatin1Char('/'));
    // Catches a missing slash (-1) as well as an empty server, as in "/abc" (0).
    if (slash <= 0) {
        link.m_error = tr("The address \"%1\" names no session. An address looks like "
                          "server:port/session.")
                           .arg(text);
        return link;
    }
    const QString server = rest.left(slash);
    QString id = rest.mid(slash + 1);
    const int tilde = id.indexOf(kMarkSeparator);
    if (tilde >= 0) {
        const QString mark = id.mid(tilde);
        if (mark != QLatin1String(kvSessionProtocol::ProtectedMark)) {
            // Earlier versions put 22 characters of a password verifier here.
            const auto decoded = QByteArray::fromBase64Encoding(
                mark.mid(1).toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
            // The mark is the tilde plus 22 characters, which decode to 16 bytes; anything else
            // counts as damage.
            if (decoded && decoded.decoded.size() == 16 && mark.size() == 23)
                link.m_error = tr("The address \"%1\" was made by an earlier version of Kalvo, "
                                  "whose password protection is no longer accepted. Ask the "
                                  "session's owner for a new address.")
                                   .arg(text);
            else
                link.m_error = tr("The address \"%1\" is damaged: its password mark is not "
                                  "valid.")
                                   .arg(text);
            return link;
        }
        link.m_protected = true;
        id = id.left(tilde);
    }
    if (!kvSessionProtocol::isValidSessionId(id)) {
        link.m_error = tr("The address \"%1\" has an invalid session name. Use letters, "
                          "digits, \"-\", \"_\" and \".\".")
                           .arg(text);
        return link;
    }
    QUrl url(QStringLiteral("%1://%2").arg(link.m_secure ? QStringLiteral("wss") : QStringLiteral("ws"), server),
             QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.path().isEmpty() || !url.userInfo().isEmpty()) {
        // The two-argument arg() fills both places in one pass, so a "%2" typed in the address is
        // not replaced.
        link.m_error = tr("The address \"%1\" has an invalid server \"%2\".").arg(text, server);
        return link;
    }
    // port() is -1 when the address names none; an explicit 0 gets the default as well.
    if (url.port() <= 0)
        url.setPort(kvSessionProtocol::DefaultPort);
    url.setPath(QLatin1String(kvSessionProtocol::PathPrefix) + id);
    link.m_url = url;
    link.m_sessionId = id;
    link.m_valid = true;
    return link;
}

QString kvSessionLink::newSessionId()
{
    // 128 bits from the system's generator: the id is what lets one in.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(base64Url(QByteArray(reinterpret_cast<const char*>(words), int(sizeof(words)))));
}

// The counterpart of parse(): "host:7000/" with "abc" and a password gives "host:7000/abc~pw".
// Nothing is validated here, and a scheme in the server text is kept.
QString kvSessionLink::compose(const QString& server, const QString& sessionId, bool isProtected)
{
    QString base = server.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QString link = base + QLatin1Char('/') + sessionId;
    if (isProtected)
        link += QLatin1String(kvSessionProtocol::ProtectedMark);
    return link;
}
