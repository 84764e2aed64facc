#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QUrl>

// A session address: [ws:// | wss://]host[:port]/sessionId[~verifier].
// The part before the first "/" is the server; a protected address ends in
// "~" and the base64url verifier of its password.
class kvSessionLink
{
    Q_DECLARE_TR_FUNCTIONS(kvSessionLink)

public:
    static kvSessionLink parse(const QString& link);

    bool isValid() const { return m_valid; }
    QString error() const { return m_error; }
    bool isSecure() const { return m_secure; }
    bool isProtected() const { return !m_verifier.isEmpty(); }
    QString sessionId() const { return m_sessionId; }
    QByteArray verifier() const { return m_verifier; }
    // ws://host:port/session/<id>, where the server expects this session.
    QUrl socketUrl() const { return m_url; }

    // A new address on `server` with a random id of 128 bits and, when
    // `password` is not empty, the verifier of that password.
    static QString createSecureLink(const QString& server, const QString& password);
    // True when `password` opens `link`: always for an address without a
    // verifier, else when the password's proof matches it.
    static bool checkPassword(const QString& password, const QString& link);
    // The proof that the server asks of a joiner: PBKDF2-SHA256 of the
    // password, salted by the session id.
    static QByteArray deriveProof(const QString& password, const QString& sessionId);

private:
    bool m_valid = false;
    bool m_secure = false;
    QString m_error;
    QString m_sessionId;
    QByteArray m_verifier;
    QUrl m_url;
};
