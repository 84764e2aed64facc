/*
 * Makes the keys of SCRAM from a password and handles the text of its messages. A password is
 * normalised, stretched with PBKDF2 and turned by HMAC into a client key and a server key; the
 * hash of the client key is the stored key. deriveKeys() holds the slow step and verifierOf() the
 * quick one, and makeVerifier() runs both in turn. Buffers with secrets are overwritten once the
 * next value has been derived, so the order of those steps matters.
 */
#include "kvScram.h"

#include "kvSha256.h"

#include <QRandomGenerator>

namespace kvScram {

bool Verifier::isValid() const
{
    // Both ends of each range are allowed. A default Verifier fails, having no salt and no rounds.
    return salt.size() >= MinSaltSize && salt.size() <= MaxSaltSize && iterations >= MinIterations
        && iterations <= MaxIterations && storedKey.size() == KeySize && serverKey.size() == KeySize;
}

void ClientKeys::clear()
{
    // The bytes are overwritten before the assignment below lets go of the buffers.
    clientKey.fill('\0');
    serverKey.fill('\0');
    *this = ClientKeys();
}

QByteArray normalizedPassword(const QString& password)
{
    // Different ways to type the same text must give the same bytes, or the keys would differ: a
    // full-width "A" becomes a plain one.
    return password.normalized(QString::NormalizationForm_KC).toUtf8();
}

QByteArray saltedPassword(const QString& password, const QByteArray& salt, int iterations)
{
    QByteArray bytes = normalizedPassword(password);
    const QByteArray salted = kvSha256::pbkdf2(bytes, salt, iterations, KeySize);
    bytes.fill('\0');
    return salted;
}

QByteArray clientKey(const QByteArray& salted)
{
    // Both sides must use exactly this label; it also keeps the client key apart from the server
    // key made of the same input.
    return kvSha256::hmac(salted, QByteArrayLiteral("Client Key"));
}

QByteArray serverKey(const QByteArray& salted)
{
    return kvSha256::hmac(salted, QByteArrayLiteral("Server Key"));
}

QByteArray storedKey(const QByteArray& key)
{
    return kvSha256::hash(key);
}

ClientKeys deriveKeys(KeyRequest* request)
{
    QByteArray salted = kvSha256::pbkdf2(request->password, request->salt, request->iterations, KeySize);
    // PBKDF2 has used the password by now. The request keeps its salt and count but cannot be
    // derived from again.
    request->password.fill('\0');
    request->password.clear();
    ClientKeys keys;
    keys.salt = request->salt;
    keys.iterations = request->iterations;
    keys.clientKey = clientKey(salted);
    keys.serverKey = serverKey(salted);
    salted.fill('\0');
    return keys;
}

Verifier verifierOf(const ClientKeys& keys)
{
    Verifier verifier;
    verifier.salt = keys.salt;
    verifier.iterations = keys.iterations;
    // The verifier gets the hash of the client key, not the key, which cannot be worked back from
    // it.
    verifier.storedKey = storedKey(keys.clientKey);
    verifier.serverKey = keys.serverKey;
    return verifier;
}

Verifier makeVerifier(const QString& password, const QByteArray& salt, int iterations)
{
    KeyRequest request;
    request.password = normalizedPassword(password);
    request.salt = salt;
    request.iterations = iterations;
    ClientKeys keys = deriveKeys(&request);
    const Verifier verifier = verifierOf(keys);
    // The verifier shares the server key's buffer with `keys`. fill() detaches before it writes,
    // so the verifier keeps its value.
    keys.clear();
    return verifier;
}

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    // The bound is exclusive, giving 0 to 255.
    for (int i = 0; i < count; ++i)
        bytes[i] = char(QRandomGenerator::system()->bounded(256));
    return bytes;
}

QByteArray newNonce()
{
    // base64 never writes ",": 24 bytes give 192 bits in 32 characters.
    return randomBytes(24).toBase64();
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    // Differences are gathered without leaving the loop, so the time does not tell where the first
    // one is.
    for (int i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}

QByteArray escapeName(const QString& name)
{
    QByteArray escaped = name.toUtf8();
    // "=" must go first, or the "=" of "=2C" would be escaped again. "a,b=c" becomes "a=2Cb=3Dc".
    escaped.replace('=', "=3D");
    escaped.replace(',', "=2C");
    return escaped;
}

bool unescapeName(const QByteArray& saslName, QString* name)
{
    QByteArray plain;
    for (int i = 0; i < saslName.size(); ++i) {
        const char c = saslName.at(i);
        if (c == ',')
            return false;
        if (c != '=') {
            plain += c;
            continue;
        }
        // Near the end mid() returns fewer characters, so a cut-off "=3" matches neither escape.
        // Lower case, as in "=2c", is refused too.
        const QByteArray escape = saslName.mid(i + 1, 2);
        if (escape == "3D")
            plain += '=';
        else if (escape == "2C")
            plain += ',';
        else
            return false;
        i += 2;
    }
    *name = QString::fromUtf8(plain);
    return true;
}

bool splitAttributes(const QByteArray& message, QList<QPair<char, QByteArray>>* attributes)
{
    attributes->clear();
    if (message.isEmpty())
        return false;
    for (const QByteArray& part : message.split(',')) {
        // "n=" passes with an empty value, but an empty part, as between two commas, does not. On
        // false the list may hold the attributes before the bad one.
        if (part.size() < 2 || part.at(1) != '='
            || !((part.at(0) >= 'a' && part.at(0) <= 'z') || (part.at(0) >= 'A' && part.at(0) <= 'Z')))
            return false;
        // Later "=" stay in the value, as base64 padding needs: "s=QQ==" gives 's' and "QQ==".
        attributes->append({part.at(0), part.mid(2)});
    }
    return true;
}

} // namespace kvScram
