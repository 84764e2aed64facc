#pragma once

#include <QByteArray>

#include <memory>

// SHA-256, HMAC-SHA256 and PBKDF2-HMAC-SHA256 through OpenSSL's libcrypto, several times
// faster than QCryptographicHash: scene transfers hash every byte.
class kvSha256
{
public:
    kvSha256();
    ~kvSha256();
    kvSha256(const kvSha256&) = delete;
    kvSha256& operator=(const kvSha256&) = delete;

    void addData(const char* data, qint64 size);
    void addData(const QByteArray& data) { addData(data.constData(), data.size()); }
    // The digest of everything added; the hash starts afresh afterwards.
    QByteArray result();

    static QByteArray hash(const QByteArray& data);
    static QByteArray pbkdf2(const QByteArray& password, const QByteArray& salt, int iterations, int length);
    static QByteArray hmac(const QByteArray& key, const QByteArray& data);

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};
