/*
 * Runs the server half of the exchange in two calls: start() checks the client's first message and
 * produces the challenge, finish() checks the proof made for it. In between, the object holds the
 * exact texts both ends sign, the combined nonce and the verifier. m_started links the calls:
 * finish() needs a successful start() and uses it up.
 */
#include "kvScramServer.h"

#include "kvSha256.h"

namespace {

using Result = kvScramServer::Result;

bool isPrintableNonce(const QByteArray& nonce)
{
    if (nonce.isEmpty())
        return false;
    // A comma would end the attribute in the message text. Bytes above 0x7e are refused whether
    // char is signed or not: they are then negative or too large.
    for (const char c : nonce)
        if (c < 0x21 || c > 0x7e || c == ',')
            return false;
    return true;
}

} // namespace

Result kvScramServer::start(const QByteArray& clientFirst, const QString& expectedUser,
                            const kvScram::Verifier& verifier, const QByteArray& serverNonce, QByteArray* serverFirst)
{
    if (m_started || clientFirst.size() > kvScram::MaxMessageLength || !isPrintableNonce(serverNonce))
        return Result::Malformed;
    // No channel binding ("n") or a client that could but thinks we cannot
    // ("y"); no authorisation identity.
    QByteArray bare;
    if (clientFirst.startsWith("n,,") || clientFirst.startsWith("y,,")) {
        // Kept because finish() expects its Base64 form back in the "c" attribute: "biws" for
        // "n,," and "eSws" for "y,,".
        m_gs2Header = clientFirst.left(3);
        bare = clientFirst.mid(3);
    } else {
        return Result::Malformed;
    }
    QList<QPair<char, QByteArray>> attributes;
    // Exactly the user and the nonce: an extension (or "m=") is refused.
    if (!kvScram::splitAttributes(bare, &attributes) || attributes.size() != 2 || attributes.at(0).first != 'n'
        || attributes.at(1).first != 'r')
        return Result::Malformed;
    QString user;
    if (!kvScram::unescapeName(attributes.at(0).second, &user) || user != expectedUser
        || !isPrintableNonce(attributes.at(1).second))
        return Result::Malformed;
    // How strong a verifier must be is the caller's rule; here only its form.
    if (verifier.salt.isEmpty() || verifier.iterations <= 0 || verifier.storedKey.size() != kvScram::KeySize
        || verifier.serverKey.size() != kvScram::KeySize)
        return Result::Failed;
    // Reached only when all checks passed; a refused start() leaves m_started as it was, so
    // finish() gains nothing from it.
    m_verifier = verifier;
    m_clientFirstBare = bare;
    m_nonce = attributes.at(1).second + serverNonce;
    m_serverFirst = "r=" + m_nonce + ",s=" + verifier.salt.toBase64() + ",i=" + QByteArray::number(verifier.iterations);
    m_started = true;
    *serverFirst = m_serverFirst;
    return Result::Ok;
}

Result kvScramServer::finish(const QByteArray& clientFinal, QByteArray* serverFinal)
{
    if (!m_started || clientFinal.size() > kvScram::MaxMessageLength)
        return Result::Malformed;
    m_started = false; // one answer per challenge
    QList<QPair<char, QByteArray>> attributes;
    if (!kvScram::splitAttributes(clientFinal, &attributes) || attributes.size() != 3 || attributes.at(0).first != 'c'
        || attributes.at(1).first != 'r' || attributes.at(2).first != 'p')
        return Result::Malformed;
    if (attributes.at(0).second != m_gs2Header.toBase64())
        return Result::Malformed;
    const auto proof = QByteArray::fromBase64Encoding(attributes.at(2).second, QByteArray::AbortOnBase64DecodingErrors);
    if (!proof || proof.decoded.size() != kvScram::KeySize)
        return Result::Malformed;
    // Another nonce: an answer to someone else's challenge, such as a replay.
    if (!kvScram::constantTimeEquals(attributes.at(1).second, m_nonce))
        return Result::Failed;
    // Base64 holds no comma, so the last ",p=" begins the proof; the text before it is what the
    // client signed as its own final part.
    const int proofAt = clientFinal.lastIndexOf(",p=");
    const QByteArray authMessage = m_clientFirstBare + ',' + m_serverFirst + ',' + clientFinal.left(proofAt);
    const QByteArray signature = kvSha256::hmac(m_verifier.storedKey, authMessage);
    QByteArray clientKey(kvScram::KeySize, Qt::Uninitialized);
    // The proof is the client key XORed with this signature, so a second XOR gives the key back.
    // Its hash is then compared with the stored one, and the verifier need not contain the client
    // key.
    for (int i = 0; i < kvScram::KeySize; ++i)
        clientKey[i] = char(proof.decoded.at(i) ^ signature.at(i));
    if (!kvScram::constantTimeEquals(kvScram::storedKey(clientKey), m_verifier.storedKey))
        return Result::Failed;
    *serverFinal = "v=" + kvSha256::hmac(m_verifier.serverKey, authMessage).toBase64();
    return Result::Ok;
}
