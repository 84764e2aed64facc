/*
 * Keeps one OpenSSL digest context per object: the constructor initialises it, addData() feeds it
 * and result() finishes it and makes it ready for the next message. The static hash() runs a
 * temporary object through that cycle. pbkdf2() and hmac() call libcrypto directly and return an
 * empty array when it reports failure.
 */
#include "kvSha256.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

struct kvSha256::Context
{
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(md); }
};

kvSha256::kvSha256()
    : m_context(std::make_unique<Context>())
{
    EVP_DigestInit_ex(m_context->md, EVP_sha256(), nullptr);
}

kvSha256::~kvSha256() = default;

void kvSha256::addData(const char* data, qint64 size)
{
    // A negative size would become a huge length in the cast to size_t, so it is ignored like
    // zero.
    if (size > 0)
        EVP_DigestUpdate(m_context->md, data, size_t(size));
}

QByteArray kvSha256::result()
{
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context->md, reinterpret_cast<unsigned char*>(digest.data()), &length);
    // A finalised context takes no more data until it is initialised again.
    EVP_DigestInit_ex(m_context->md, EVP_sha256(), nullptr);
    digest.resize(int(length));
    return digest;
}

QByteArray kvSha256::hash(const QByteArray& data)
{
    kvSha256 sha;
    sha.addData(data);
    return sha.result();
}

QByteArray kvSha256::pbkdf2(const QByteArray& password, const QByteArray& salt, int iterations, int length)
{
    QByteArray key(length, Qt::Uninitialized);
    if (length <= 0 || iterations <= 0
        || PKCS5_PBKDF2_HMAC(password.constData(), password.size(),
                             reinterpret_cast<const unsigned char*>(salt.constData()), salt.size(), iterations,
                             EVP_sha256(), length, reinterpret_cast<unsigned char*>(key.data()))
            != 1)
        return QByteArray();
    return key;
}

QByteArray kvSha256::hmac(const QByteArray& key, const QByteArray& data)
{
    QByteArray mac(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.constData(), key.size(), reinterpret_cast<const unsigned char*>(data.constData()),
              size_t(data.size()), reinterpret_cast<unsigned char*>(mac.data()), &length))
        return QByteArray();
    // The buffer fits the largest digest OpenSSL has; SHA-256 fills 32 bytes, so the rest is cut
    // off.
    mac.resize(int(length));
    return mac;
}
