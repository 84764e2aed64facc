/*
 * Checks a proof by hashing it with SHA-256, cutting the digest to VerifierSize and comparing that
 * with the given verifier without an early exit.
 */
#include "kvSessionProof.h"

#include "kvSessionProtocol.h"

#include <QCryptographicHash>

QByteArray kvSessionProof::verifierFor(const QByteArray& proof)
{
    return QCryptographicHash::hash(proof, QCryptographicHash::Sha256)
        .left(kvSessionProtocol::VerifierSize);
}

bool kvSessionProof::matches(const QByteArray& proof, const QByteArray& verifier)
{
    if (proof.size() != kvSessionProtocol::ProofSize
        || verifier.size() != kvSessionProtocol::VerifierSize)
        return false;
    return constantTimeEquals(verifierFor(proof), verifier);
}

bool kvSessionProof::constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    // Bytes that differ leave a bit set for good: 0x41 ^ 0x43 gives 0x02, and later equal bytes
    // cannot clear it.
    for (int i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}
