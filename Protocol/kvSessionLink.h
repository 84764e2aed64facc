#pragma once

#include <QCoreApplication>
#include <QString>
#include <QUrl>

// A session address: [ws:// | wss://]host[:port]/sessionId[~pw].
// The part before the first "/" is the server; a protected address ends in
// the mark "~pw" and carries nothing derived from its password: the server
// keeps the password's verifier and checks each joiner itself.
class kvSessionLink
{
    Q_DECLARE_TR_FUNCTIONS(kvSessionLink)

public:
    static kvSessionLink parse(const QString& link);

    bool isValid() const { return m_valid; }
    QString error() const { return m_error; }
    bool isSecure() const { return m_secure; }
    bool isProtected() const { return m_protected; }
    QString sessionId() const { return m_sessionId; }
    // ws://host:port/session/<id>, where the server expects this session.
    QUrl socketUrl() const { return m_url; }

    // A random id of 128 bits from the system's generator, base64url.
    static QString newSessionId();
    // The address of `sessionId` on `server` (trailing "/" removed).
    static QString compose(const QString& server, const QString& sessionId, bool isProtected);

private:
    bool m_valid = false;
    bool m_secure = false;
    bool m_protected = false;
    QString m_error;
    QString m_sessionId;
    QUrl m_url;
};
