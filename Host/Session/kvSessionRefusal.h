#pragma once

#include <QCoreApplication>
#include <QString>

// What the user reads when the collaboration server refuses or drops a
// connection. The server cannot know the user's language, so its sentence
// is the last resort: this program's own text for every close code and
// reason code it knows, the close code's text for a reason code it does not
// know (a newer server's case), and the server's sentence only for a close
// code it does not know.
class kvSessionRefusal
{
    Q_DECLARE_TR_FUNCTIONS(kvSessionRefusal)
public:
    // `reasonCode` and `serverText`: what the refusal carried, empty for a
    // close without one; `serverVersion`: the server's protocol version when
    // the refusal named it (else 0); `ourVersion`: what this program speaks.
    static QString text(int closeCode, const QString& reasonCode, const QString& serverText, qint64 ourVersion,
                        qint64 serverVersion = 0);
    // A close code with which a server refuses or drops a connection for a
    // reason of its own (a message too large, full, 44xx, 45xx), as opposed
    // to a normal close or a broken connection.
    static bool isRefusal(int closeCode);
};
