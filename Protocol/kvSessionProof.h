#pragma once

#include <QByteArray>

// The password check that the server can make without knowing the password.
// A protected address carries a verifier (a truncated SHA-256 of the proof);
// the proof itself is derived from the password on the joiner's side and
// only it hashes to the verifier, so the address alone does not open the
// session.
class kvSessionProof
{
public:
    static QByteArray verifierFor(const QByteArray& proof);
    static bool matches(const QByteArray& proof, const QByteArray& verifier);
    // Compares in time that depends only on the lengths.
    static bool constantTimeEquals(const QByteArray& a, const QByteArray& b);
};
