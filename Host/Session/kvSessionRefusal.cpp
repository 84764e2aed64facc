/*
 * Finds the sentence a user reads when a connection is refused, from a table keyed by close code
 * and optional reason code. A version mismatch is worded before the table is searched, because its
 * sentence carries numbers. For other codes the lookup narrows to the exact pair, falls back to
 * the close code alone, then to the server's words, and ends with a general sentence. The test for
 * refusals does not consult the table, so a code can count as a refusal without having a row.
 */
#include "kvSessionRefusal.h"

#include "kvSessionProtocol.h"

namespace {

// One row of the table. A close code can have several rows: one without a reason code as its
// fallback, the others told apart by their reason codes.
struct Text
{
    int closeCode;
    const char* reasonCode; // null: the close code's own text
    // The English source text, only marked for translation here; tr() looks it up when it is
    // needed, so the language loaded by then applies. The context in the marking must stay the
    // class name that tr() uses, or the translation is not found.
    const char* text;
};

using namespace kvSessionProtocol;

// Every refusal this program words itself.
const Text kTexts[] = {
    {CloseBadRequest, nullptr,
     QT_TRANSLATE_NOOP("kvSessionRefusal", "The collaboration server refused the connection as malformed.")},
    {CloseBadRequest, ReasonBadAddress,
     QT_TRANSLATE_NOOP("kvSessionRefusal", "The collaboration server does not accept this session address.")},
    {CloseBadRequest, ReasonBadMessage,
     QT_TRANSLATE_NOOP("kvSessionRefusal", "The collaboration server did not understand a message of this program.")},
    {CloseBadRequest, ReasonUnsentDataAcknowledged,
     QT_TRANSLATE_NOOP("kvSessionRefusal",
                       "The collaboration server dropped this program for "
                       "acknowledging scene data it was never sent.")},
    {ClosePasswordRequired, nullptr,
     QT_TRANSLATE_NOOP("kvSessionRefusal", "This session is protected by a password; the address is incomplete.")},
    {CloseWrongPassword, nullptr, QT_TRANSLATE_NOOP("kvSessionRefusal", "The password is wrong.")},
    {CloseAddressMismatch, nullptr,
     QT_TRANSLATE_NOOP("kvSessionRefusal",
                       "The collaboration server knows no protected session of "
                       "this address. Ask for a new address.")},
    {CloseTimedOut, nullptr,
     QT_TRANSLATE_NOOP("kvSessionRefusal", "The collaboration server did not get this program's greeting in time.")},
    {CloseSessionTaken, nullptr,
     QT_TRANSLATE_NOOP("kvSessionRefusal", "The collaboration server already has a session with this id.")},
    {CloseSessionEnded, nullptr, QT_TRANSLATE_NOOP("kvSessionRefusal", "This session has ended.")},
    {CloseTooFarBehind, nullptr,
     QT_TRANSLATE_NOOP("kvSessionRefusal", "The connection fell too far behind and was dropped.")},
    {CloseTooBig, nullptr,
     QT_TRANSLATE_NOOP("kvSessionRefusal", "The collaboration server refused a message as too large.")},
    {CloseTryAgainLater, nullptr,
     QT_TRANSLATE_NOOP("kvSessionRefusal",
                       "The collaboration server cannot take this connection "
                       "just now. Try again later.")},
    {CloseTryAgainLater, ReasonSessionFull,
     QT_TRANSLATE_NOOP("kvSessionRefusal", "This session is full. Try again later.")},
    {CloseTryAgainLater, ReasonServerFull,
     QT_TRANSLATE_NOOP("kvSessionRefusal", "The collaboration server is full. Try again later.")},
    {CloseTryAgainLater, ReasonAddressConnections,
     QT_TRANSLATE_NOOP("kvSessionRefusal", "Too many connections come from your network. Try again later.")},
    {CloseTryAgainLater, ReasonAddressSessions,
     QT_TRANSLATE_NOOP("kvSessionRefusal",
                       "Your network runs the most sessions this collaboration "
                       "server allows at once. Try again later.")},
    {CloseTryAgainLater, ReasonAddressRegistrations,
     QT_TRANSLATE_NOOP("kvSessionRefusal",
                       "Your network has made the most protected sessions this "
                       "collaboration server allows within an hour. Try again "
                       "later.")},
    {CloseTryAgainLater, ReasonPasswordAttempts,
     QT_TRANSLATE_NOOP("kvSessionRefusal",
                       "Too many wrong passwords were tried for this session "
                       "just now. Try again in a minute.")},
    {CloseTryAgainLater, ReasonPasswordCheckUnavailable,
     QT_TRANSLATE_NOOP("kvSessionRefusal",
                       "The collaboration server cannot check passwords just now. Try again later.")},
    {CloseTryAgainLater, ReasonPasswordStoreUnavailable,
     QT_TRANSLATE_NOOP("kvSessionRefusal",
                       "The collaboration server cannot store passwords just now. Try again later.")},
};

} // namespace

QString kvSessionRefusal::text(int closeCode, const QString& reasonCode, const QString& serverText, qint64 ourVersion,
                               qint64 serverVersion)
{
    if (closeCode == CloseVersionMismatch) {
        // Zero means the server named no version, and a version equal to ours would make the
        // sentence contradict itself, so both get the general wording. With server 3 and ours 2
        // the user reads both numbers; with server 0 or 2, only ours.
        if (serverVersion > 0 && serverVersion != ourVersion)
            return tr("The collaboration server speaks version %1 of the session protocol, this "
                      "program version %2.")
                .arg(serverVersion)
                .arg(ourVersion);
        return tr("The collaboration server speaks a different version of the session protocol "
                  "(this program: %1).")
            .arg(ourVersion);
    }
    const Text* ofCode = nullptr;
    // Finding the close code's own row does not end the search, because a better match may follow.
    // For CloseTryAgainLater with ReasonServerFull, the first row is only remembered, the
    // session-full row is passed over, and the server-full row returns.
    for (const Text& entry : kTexts) {
        if (entry.closeCode != closeCode)
            continue;
        if (!entry.reasonCode)
            ofCode = &entry;
        else if (reasonCode == QLatin1String(entry.reasonCode))
            return tr(entry.text);
    }
    // Reached when no row matched the reason code, whether it was missing or unknown.
    if (ofCode)
        return tr(ofCode->text);
    return serverText.isEmpty() ? tr("The collaboration server refused the connection.") : serverText;
}

bool kvSessionRefusal::isRefusal(int closeCode)
{
    // Both ends of the range count: 4400 and 4599 are refusals. The two named codes are tested
    // separately from the range.
    return closeCode == CloseTooBig || closeCode == CloseTryAgainLater || (closeCode >= 4400 && closeCode <= 4599);
}
