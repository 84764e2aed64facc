#pragma once

#include "kvScram.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

// The joiner's side of one SCRAM-SHA-256 exchange (see kvScram.h).
class kvScramClient
{
    Q_DECLARE_TR_FUNCTIONS(kvScramClient)

public:
    kvScramClient(const QString& user, const QString& password, const QByteArray& nonce = kvScram::newNonce());
    // For a later exchange with keys kept from an earlier one: a challenge
    // with another salt or count is refused.
    kvScramClient(const QString& user, const kvScram::ClientKeys& keys, const QByteArray& nonce = kvScram::newNonce());
    ~kvScramClient();
    kvScramClient(const kvScramClient&) = delete;
    kvScramClient& operator=(const kvScramClient&) = delete;

    // The iteration counts a server may ask for; by default
    // kvScram::MinIterations to kvScram::MaxIterations (published test
    // vectors use fewer).
    void setAcceptedIterations(int minimum, int maximum);
    // "n,,n=<user>,r=<nonce>"
    QByteArray clientFirst() const;
    // Reads the server's challenge and answers the client-final message, or
    // false with a reason (a nonce that does not extend ours, a salt or an
    // iteration count out of bounds, a malformed text). The password is
    // forgotten afterwards either way. PBKDF2 runs on the calling thread.
    bool respond(const QByteArray& serverFirst, QByteArray* clientFinal, QString* error);

    // respond() in steps, for callers that run PBKDF2 elsewhere:
    // readChallenge() checks the challenge as respond() does; when
    // needsKeys(), takeKeyRequest() hands the password over (this object
    // forgets it) and setKeys() takes what came of it; answer() then makes
    // the client-final message. Kept keys answer without the middle steps.
    bool readChallenge(const QByteArray& serverFirst, QString* error);
    bool needsKeys() const { return !m_serverFirst.isEmpty() && !m_keys.isValid(); }
    kvScram::KeyRequest takeKeyRequest();
    void setKeys(const kvScram::ClientKeys& keys);
    QByteArray answer();

    // Whether the server's final message proves that it holds the verifier.
    bool verifyServer(const QByteArray& serverFinal) const;
    // After respond(): the keys to keep for a later exchange.
    kvScram::ClientKeys keys() const { return m_keys; }

private:
    void forgetPassword();

    QByteArray m_password;
    QByteArray m_nonce;
    QByteArray m_clientFirstBare;
    QByteArray m_serverSignature;
    // Of the challenge read last.
    QByteArray m_serverFirst;
    QByteArray m_combinedNonce;
    QByteArray m_salt;
    int m_iterations = 0;
    bool m_passwordTaken = false;
    kvScram::ClientKeys m_keys;
    int m_minIterations = kvScram::MinIterations;
    int m_maxIterations = kvScram::MaxIterations;
};
