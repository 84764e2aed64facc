/*
 * Builds the two messages a SCRAM client sends and checks the two it receives. The bare first
 * message is fixed at construction, readChallenge() stores the accepted challenge, and answer()
 * signs both texts together with its own final text. The keys come either from the password or
 * from the constructor; once valid keys are set, needsKeys() is false and the password is not
 * used. answer() also leaves behind the signature that verifyServer() compares, so it has to run
 * first.
 */
#include "kvScramClient.h"

#include "kvSha256.h"

namespace {

// The result has the length of a, and b must be at least as long, since it is indexed without a
// check of its own. In answer(), b is an HMAC-SHA-256 value of 32 bytes.
QByteArray xorBytes(const QByteArray& a, const QByteArray& b)
{
    QByteArray out(a.size(), Qt::Uninitialized);
    for (int i = 0; i < a.size(); ++i)
        out[i] = char(a.at(i) ^ b.at(i));
    return out;
}

} // namespace

kvScramClient::kvScramClient(const QString& user, const QString& password, const QByteArray& nonce)
    : m_password(kvScram::normalizedPassword(password))
    , m_nonce(nonce)
{
    m_clientFirstBare = "n=" + kvScram::escapeName(user) + ",r=" + m_nonce;
}

kvScramClient::kvScramClient(const QString& user, const kvScram::ClientKeys& keys, const QByteArray& nonce)
    : m_nonce(nonce)
    , m_keys(keys)
{
    // Same text as in the password constructor. m_password stays empty here, so with valid keys a
    // challenge is answered from m_keys alone.
    m_clientFirstBare = "n=" + kvScram::escapeName(user) + ",r=" + m_nonce;
}

kvScramClient::~kvScramClient()
{
    forgetPassword();
    m_keys.clear();
}

void kvScramClient::forgetPassword()
{
    // Overwritten before it is released: clear() alone would give the buffer back with the
    // characters still in it.
    m_password.fill('\0');
    m_password.clear();
}

void kvScramClient::setAcceptedIterations(int minimum, int maximum)
{
    // The order matters: the maximum is raised to the already corrected minimum, so the range
    // never becomes empty. For example (0, -5) becomes 1 to 1, and (5000, 100) becomes 5000 to
    // 5000.
    m_minIterations = qMax(1, minimum);
    m_maxIterations = qMax(m_minIterations, maximum);
}

QByteArray kvScramClient::clientFirst() const
{
    return "n,," + m_clientFirstBare;
}

bool kvScramClient::respond(const QByteArray& serverFirst, QByteArray* clientFinal, QString* error)
{
    if (!readChallenge(serverFirst, error))
        return false;
    if (needsKeys()) {
        kvScram::KeyRequest request = takeKeyRequest();
        setKeys(kvScram::deriveKeys(&request));
    }
    *clientFinal = answer();
    return true;
}

bool kvScramClient::readChallenge(const QByteArray& serverFirst, QString* error)
{
    // Cleared first, so that after any refusal below needsKeys() is false and answer() returns an
    // empty text instead of signing an older challenge.
    m_serverFirst.clear();
    QList<QPair<char, QByteArray>> attributes;
    // A second challenge while the password is being worked out for the
    // first has nothing to answer with.
    if (m_passwordTaken && !m_keys.isValid()) {
        *error = tr("The collaboration server's password challenge is malformed.");
        return false;
    }
    if (!kvScram::splitAttributes(serverFirst, &attributes) || attributes.size() < 3 || attributes.at(0).first != 'r'
        || attributes.at(1).first != 's' || attributes.at(2).first != 'i') {
        forgetPassword();
        *error = tr("The collaboration server's password challenge is malformed.");
        return false;
    }
    const QByteArray nonce = attributes.at(0).second;
    const auto salt = QByteArray::fromBase64Encoding(attributes.at(1).second, QByteArray::AbortOnBase64DecodingErrors);
    bool numberOk = false;
    const qlonglong iterations = attributes.at(2).second.toLongLong(&numberOk);
    // The server must add something to our nonce, so an equal one is refused too. toLongLong()
    // accepts a leading plus sign, which is why "+4096" needs its own test.
    if (!nonce.startsWith(m_nonce) || nonce.size() <= m_nonce.size() || !salt
        || salt.decoded.size() < kvScram::MinSaltSize || salt.decoded.size() > kvScram::MaxSaltSize || !numberOk
        || attributes.at(2).second.startsWith('+')) {
        forgetPassword();
        *error = tr("The collaboration server's password challenge is malformed.");
        return false;
    }
    // A server asking for few rounds would get a proof cheap to attack
    // offline; one asking for very many would keep us waiting.
    if (iterations < m_minIterations || iterations > m_maxIterations) {
        forgetPassword();
        *error = tr("The collaboration server asks for a password check of %1 rounds; this "
                    "program accepts %2 to %3.")
                     .arg(iterations)
                     .arg(m_minIterations)
                     .arg(m_maxIterations);
        return false;
    }
    // Kept keys answer only the challenge they were made for.
    if (m_keys.isValid() && (m_keys.salt != salt.decoded || m_keys.iterations != int(iterations))) {
        *error = tr("The collaboration server's password settings for this session changed. "
                    "Join again.");
        return false;
    }
    m_serverFirst = serverFirst;
    m_combinedNonce = nonce;
    m_salt = salt.decoded;
    m_iterations = int(iterations);
    return true;
}

kvScram::KeyRequest kvScramClient::takeKeyRequest()
{
    kvScram::KeyRequest request;
    // Moved, not copied: the one buffer goes along and is overwritten there.
    request.password = std::move(m_password);
    m_password = QByteArray();
    request.salt = m_salt;
    request.iterations = m_iterations;
    m_passwordTaken = true;
    return request;
}

void kvScramClient::setKeys(const kvScram::ClientKeys& keys)
{
    m_keys = keys;
}

QByteArray kvScramClient::answer()
{
    if (m_serverFirst.isEmpty() || !m_keys.isValid())
        return QByteArray();
    // "biws" is the Base64 form of "n,,", the header that clientFirst() sends; the two have to
    // change together.
    const QByteArray withoutProof = "c=biws,r=" + m_combinedNonce;
    const QByteArray authMessage = m_clientFirstBare + ',' + m_serverFirst + ',' + withoutProof;
    const QByteArray signature = kvSha256::hmac(kvScram::storedKey(m_keys.clientKey), authMessage);
    m_serverSignature = kvSha256::hmac(m_keys.serverKey, authMessage);
    return withoutProof + ",p=" + xorBytes(m_keys.clientKey, signature).toBase64();
}

bool kvScramClient::verifyServer(const QByteArray& serverFinal) const
{
    if (m_serverSignature.isEmpty() || !serverFinal.startsWith("v="))
        return false;
    const auto signature = QByteArray::fromBase64Encoding(serverFinal.mid(2), QByteArray::AbortOnBase64DecodingErrors);
    return signature && kvScram::constantTimeEquals(signature.decoded, m_serverSignature);
}
