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
    // forgotten afterwards either way.
    bool respond(const QByteArray& serverFirst, QByteArray* clientFinal, QString* error);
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
    kvScram::ClientKeys m_keys;
    int m_minIterations = kvScram::MinIterations;
    int m_maxIterations = kvScram::MaxIterations;
};
