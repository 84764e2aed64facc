#pragma once

#include "kvScram.h"

#include <QByteArray>
#include <QString>

// The server's side of one SCRAM-SHA-256 exchange (see kvScram.h).
class kvScramServer
{
public:
    enum class Result {
        Ok,
        Malformed, // not SCRAM as this server speaks it: a protocol error
        Failed,    // well formed, but the proof is wrong (or made for another nonce)
    };

    // Reads the client-first message, which must name `expectedUser`, and
    // answers the server-first message with `serverNonce` appended to the
    // client's nonce.
    Result start(const QByteArray& clientFirst, const QString& expectedUser, const kvScram::Verifier& verifier,
                 const QByteArray& serverNonce, QByteArray* serverFirst);
    // Checks the client-final message; on Ok, *serverFinal is "v=<signature>".
    Result finish(const QByteArray& clientFinal, QByteArray* serverFinal);

private:
    kvScram::Verifier m_verifier;
    QByteArray m_gs2Header;
    QByteArray m_nonce;
    QByteArray m_clientFirstBare;
    QByteArray m_serverFirst;
    bool m_started = false;
};
