#include "kvSessionLink.h"

#include "kvSessionProof.h"
#include "kvSessionProtocol.h"
#include "kvSha256.h"

#include <QRandomGenerator>

namespace {
// Slow enough to make guessing a password from a leaked address costly,
// fast enough for an interactive check.
constexpr int kIterations = 60000;
const QChar kVerifierSeparator = QLatin1Char('~');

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
    if (slash <= 0) {
        link.m_error = tr("The address \"%1\" names no session. An address looks like "
                                   "server:port/session.")
                           .arg(text);
        return link;
    }
    const QString server = rest.left(slash);
    QString id = rest.mid(slash + 1);
    const int tilde = id.indexOf(kVerifierSeparator);
    if (tilde >= 0) {
        const QByteArray encoded = id.mid(tilde + 1).toLatin1();
        const auto decoded = QByteArray::fromBase64Encoding(
            encoded, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.size() != kvSessionProtocol::VerifierSize) {
            link.m_error = tr("The address \"%1\" is damaged: its password part is not "
                                       "valid.")
                               .arg(text);
            return link;
        }
        link.m_verifier = decoded.decoded;
        id = id.left(tilde);
    }
    if (!kvSessionProtocol::isValidSessionId(id)) {
        link.m_error = tr("The address \"%1\" has an invalid session name. Use letters, "
                                   "digits, \"-\", \"_\" and \".\".")
                           .arg(text);
        return link;
    }
    QUrl url(QStringLiteral("%1://%2").arg(link.m_secure ? QStringLiteral("wss")
                                                          : QStringLiteral("ws"),
                                           server),
             QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.path().isEmpty()
        || !url.userInfo().isEmpty()) {
        link.m_error = tr("The address \"%1\" has an invalid server \"%2\".")
                           .arg(text, server);
        return link;
    }
    if (url.port() <= 0)
        url.setPort(kvSessionProtocol::DefaultPort);
    url.setPath(QLatin1String(kvSessionProtocol::PathPrefix) + id);
    link.m_url = url;
    link.m_sessionId = id;
    link.m_valid = true;
    return link;
}

QByteArray kvSessionLink::deriveProof(const QString& password, const QString& sessionId)
{
    const QByteArray salt = QByteArrayLiteral("kalvo-session:") + sessionId.toUtf8();
    return kvSha256::pbkdf2(password.toUtf8(), salt, kIterations, kvSessionProtocol::ProofSize);
}

QString kvSessionLink::createSecureLink(const QString& server, const QString& password)
{
    // 128 bits from the system's generator: the id is what lets one in.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray random(reinterpret_cast<const char*>(words), int(sizeof(words)));
    const QString id = QString::fromLatin1(base64Url(random));
    QString base = server.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QString link = base + QLatin1Char('/') + id;
    if (!password.isEmpty()) {
        const QByteArray verifier = kvSessionProof::verifierFor(deriveProof(password, id));
        link += kVerifierSeparator + QString::fromLatin1(base64Url(verifier));
    }
    return link;
}

bool kvSessionLink::checkPassword(const QString& password, const QString& text)
{
    const kvSessionLink link = parse(text);
    if (!link.isValid())
        return true; // nothing a password could open; join reports the bad address
    if (!link.isProtected())
        return true;
    return kvSessionProof::matches(deriveProof(password, link.sessionId()), link.verifier());
}
