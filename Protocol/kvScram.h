#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// SCRAM-SHA-256 (RFC 5802 with RFC 7677's hash), without channel binding:
// the joiner proves that it knows the password in answer to a nonce that the
// server makes afresh for every connection, so a captured exchange opens
// nothing later, and the server keeps only a verifier that tests no password
// without the work of PBKDF2 for each guess. The messages are the RFC's own
// texts; the session protocol carries them in its messages.
namespace kvScram {

// Fewer rounds would make a stolen verifier cheap to attack; more than the
// maximum would let a server make its joiners wait without end.
constexpr int MinIterations = 600000;
constexpr int MaxIterations = 10000000;
constexpr int SaltSize = 16;
constexpr int MinSaltSize = 16;
constexpr int MaxSaltSize = 64;
constexpr int KeySize = 32;
// The longest SCRAM message either side accepts.
constexpr int MaxMessageLength = 1024;

// What the server keeps of a password.
struct Verifier
{
    QByteArray salt;
    int iterations = 0;
    QByteArray storedKey;
    QByteArray serverKey;

    bool isValid() const;
};

// What a client may keep of a password once it knows the salt (RFC 5802,
// section 5.1): enough to answer later challenges with the same salt and
// count without the password and without PBKDF2 again.
struct ClientKeys
{
    QByteArray salt;
    int iterations = 0;
    QByteArray clientKey;
    QByteArray serverKey;

    bool isValid() const { return clientKey.size() == KeySize && serverKey.size() == KeySize; }
    // Overwritten, not only released.
    void clear();
};

// What PBKDF2 needs to make the client keys, handed whole to whoever runs it
// (a worker thread: the rounds take long enough to stall a connection).
struct KeyRequest
{
    QByteArray password; // as normalizedPassword() gives it
    QByteArray salt;
    int iterations = 0;
};

// The password as SCRAM hashes it: UTF-8 of its Unicode NFKC form (the
// normalisation step of SASLprep).
QByteArray normalizedPassword(const QString& password);
QByteArray saltedPassword(const QString& password, const QByteArray& salt, int iterations);
// The keys of RFC 5802 section 3, from a salted password.
QByteArray clientKey(const QByteArray& saltedPassword);
QByteArray serverKey(const QByteArray& saltedPassword);
QByteArray storedKey(const QByteArray& clientKey);
// The client keys of a password: PBKDF2 runs here. The request's password
// is overwritten.
ClientKeys deriveKeys(KeyRequest* request);
// What the server keeps, from the client keys.
Verifier verifierOf(const ClientKeys& keys);
// The verifier of a password for a new registration: PBKDF2 runs here once.
Verifier makeVerifier(const QString& password, const QByteArray& salt, int iterations);
QByteArray randomBytes(int count);
// A nonce of printable characters without ",", 128 bits and more.
QByteArray newNonce();
bool constantTimeEquals(const QByteArray& a, const QByteArray& b);
// A user name as a SCRAM saslname ("=" and "," escaped) and back; false for
// a malformed escape.
QByteArray escapeName(const QString& name);
bool unescapeName(const QByteArray& saslName, QString* name);

// Parses "a=value,b=value": false when an attribute is not one letter,
// "=" and a value.
bool splitAttributes(const QByteArray& message, QList<QPair<char, QByteArray>>* attributes);

} // namespace kvScram
