// What a German user reads when the collaboration server refuses: the
// client's own text for every close code and reason code it knows, whatever
// English sentence the server sent; the server's sentence only for a code the
// client does not know.
#include "kvNetworkSessionService.h"
#include "kvSessionRefusal.h"
#include "kvSessionTestServer.h"

#include "kvSessionProtocol.h"

#include <kvHost.h>

#include <QApplication>
#include <QLocale>
#include <QtTest>

// Checks the texts at two levels: a table calls the function that picks the text directly, and a
// shorter one provokes real refusals and reads what the client reports. The first covers the
// codes, the second shows that code and reason survive the way from server to user.
class tst_kvSessionRefusalTexts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void germanTexts_data();
    void germanTexts();
    void aGermanUserReadsGermanFromARealServer_data();
    void aGermanUserReadsGermanFromARealServer();

private:
    kvSessionTestServer m_server;
};

void tst_kvSessionRefusalTexts::initTestCase()
{
    // Set before the translation is installed, and for the whole program, since both tests compare
    // with German sentences word for word.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // A failure here makes Qt Test skip the test functions, so a translation that cannot be loaded
    // is reported once instead of in every row. KV_HOST_TRANSLATIONS has to expand to a string
    // literal for QStringLiteral to accept it.
    QVERIFY(kvHost::installTranslation(QStringLiteral("kvNetworkSession"), QStringLiteral(KV_HOST_TRANSLATIONS)));
}

void tst_kvSessionRefusalTexts::cleanup()
{
    // Also runs after the rows of germanTexts(), which never start a server, so reset() has to
    // cope with one that is not running.
    m_server.reset();
}

void tst_kvSessionRefusalTexts::germanTexts_data()
{
    QTest::addColumn<int>("closeCode");
    QTest::addColumn<QString>("reasonCode");
    QTest::addColumn<QString>("serverText");
    QTest::addColumn<qint64>("serverVersion");
    QTest::addColumn<QString>("german");

    using namespace kvSessionProtocol;
    // Begins with a space because it is appended to a complete sentence.
    const QString later = QStringLiteral(" Versuchen Sie es später noch einmal.");
    // Passed as the server's sentence by every row made with the helper below, so a German result
    // proves that it was ignored.
    const QString english = QStringLiteral("An English sentence of the server.");
    // The server's version comes last and defaults to the client's own, so only the rows about a
    // version mismatch need to name it.
    auto row = [&](const char* tag, int code, const char* reasonCode, const QString& german,
                   qint64 serverVersion = Version) {
        QTest::newRow(tag) << code << QString::fromLatin1(reasonCode) << english << serverVersion << german;
    };
    row("4400", CloseBadRequest, "",
        QStringLiteral("Der Kollaborationsserver hat die Verbindung als fehlerhaft abgelehnt."));
    row("4400 bad address", CloseBadRequest, ReasonBadAddress,
        QStringLiteral("Der Kollaborationsserver nimmt diese Sitzungsadresse nicht an."));
    row("4400 bad message", CloseBadRequest, ReasonBadMessage,
        QStringLiteral("Der Kollaborationsserver hat eine Nachricht dieses Programms nicht "
                       "verstanden."));
    row("4400 unsent data acknowledged", CloseBadRequest, ReasonUnsentDataAcknowledged,
        QStringLiteral("Der Kollaborationsserver hat dieses Programm getrennt, weil es "
                       "Szenendaten bestätigt hat, die ihm nie gesendet wurden."));
    // A known close code with an unknown reason falls back to the general text of that code, not
    // to the server's sentence.
    row("4400 with a reason code this program does not know", CloseBadRequest, "something-new",
        QStringLiteral("Der Kollaborationsserver hat die Verbindung als fehlerhaft abgelehnt."));
    // The server's version fills %1 and the client's own %2: with an own version of 5 the row
    // passes 6 and expects "Version 6", then "Version 5".
    row("4401 naming the server's version", CloseVersionMismatch, "",
        QStringLiteral("Der Kollaborationsserver verwendet Version %1 des Sitzungsprotokolls, "
                       "dieses Programm Version %2.")
            .arg(Version + 1)
            .arg(Version),
        Version + 1);
    // A version of 0 means that the server did not tell its own, so the sentence can name only
    // this program's.
    row("4401 without the server's version", CloseVersionMismatch, "",
        QStringLiteral("Der Kollaborationsserver verwendet eine andere Version des "
                       "Sitzungsprotokolls (dieses Programm: %1).")
            .arg(Version),
        0);
    row("4402", ClosePasswordRequired, "",
        QStringLiteral("Diese Sitzung ist durch ein Passwort geschützt; die Adresse ist "
                       "unvollständig."));
    row("4403", CloseWrongPassword, "", QStringLiteral("Das Passwort ist falsch."));
    // ReasonSessionFull has a text under 1013, but a reason counts only together with its own
    // close code, so the text of 4403 stays.
    row("4403 with a reason code of another close code", CloseWrongPassword, ReasonSessionFull,
        QStringLiteral("Das Passwort ist falsch."));
    row("4404", CloseAddressMismatch, "",
        QStringLiteral("Der Kollaborationsserver kennt keine geschützte Sitzung mit dieser "
                       "Adresse. Bitten Sie um eine neue Adresse."));
    row("4408", CloseTimedOut, "",
        QStringLiteral("Der Kollaborationsserver hat die Begrüßung dieses Programms nicht "
                       "rechtzeitig erhalten."));
    row("4409", CloseSessionTaken, "",
        QStringLiteral("Der Kollaborationsserver hat bereits eine Sitzung mit dieser Kennung."));
    row("4410", CloseSessionEnded, "", QStringLiteral("Diese Sitzung ist beendet."));
    row("4501", CloseTooFarBehind, "",
        QStringLiteral("Die Verbindung ist zu weit in Rückstand geraten und wurde getrennt."));
    row("1009", CloseTooBig, "", QStringLiteral("Der Kollaborationsserver hat eine Nachricht als zu groß abgelehnt."));
    // The 1013 refusals are temporary, so their texts end with the advice to try again later.
    row("1013", CloseTryAgainLater, "",
        QStringLiteral("Der Kollaborationsserver kann diese Verbindung gerade nicht annehmen.") + later);
    row("1013 with a reason code this program does not know", CloseTryAgainLater, "something-new",
        QStringLiteral("Der Kollaborationsserver kann diese Verbindung gerade nicht annehmen.") + later);
    row("1013 full session", CloseTryAgainLater, ReasonSessionFull, QStringLiteral("Diese Sitzung ist voll.") + later);
    row("1013 full server", CloseTryAgainLater, ReasonServerFull,
        QStringLiteral("Der Kollaborationsserver ist voll.") + later);
    row("1013 connections of one address", CloseTryAgainLater, ReasonAddressConnections,
        QStringLiteral("Aus Ihrem Netzwerk kommen zu viele Verbindungen.") + later);
    row("1013 sessions of one address", CloseTryAgainLater, ReasonAddressSessions,
        QStringLiteral("Ihr Netzwerk betreibt bereits so viele Sitzungen, wie dieser "
                       "Kollaborationsserver gleichzeitig zulässt.")
            + later);
    row("1013 registrations of one address", CloseTryAgainLater, ReasonAddressRegistrations,
        QStringLiteral("Ihr Netzwerk hat innerhalb einer Stunde so viele geschützte Sitzungen "
                       "angelegt, wie dieser Kollaborationsserver zulässt.")
            + later);
    // The exception among the 1013 texts: it names a wait of one minute itself, so the general
    // advice is not appended.
    row("1013 wrong passwords", CloseTryAgainLater, ReasonPasswordAttempts,
        QStringLiteral("Für diese Sitzung wurden gerade zu viele falsche Passwörter versucht. "
                       "Versuchen Sie es in einer Minute noch einmal."));
    row("1013 passwords cannot be checked", CloseTryAgainLater, ReasonPasswordCheckUnavailable,
        QStringLiteral("Der Kollaborationsserver kann gerade keine Passwörter prüfen.") + later);
    row("1013 passwords cannot be stored", CloseTryAgainLater, ReasonPasswordStoreUnavailable,
        QStringLiteral("Der Kollaborationsserver kann gerade keine Passwörter speichern.") + later);
    // Only what this program has no text for is worded by the server.
    row("a close code this program does not know", 4499, "", english);
    // Written out because the helper always passes the English sentence. With neither a known code
    // nor a sentence, the client's most general text is left. The version goes into a qint64
    // column, and Qt Test checks the type of each value, so Version has to be of that very type.
    QTest::newRow("a close code this program does not know, without a sentence")
        << 4499 << QString() << QString() << Version
        << QStringLiteral("Der Kollaborationsserver hat die Verbindung abgelehnt.");
}

void tst_kvSessionRefusalTexts::germanTexts()
{
    QFETCH(int, closeCode);
    QFETCH(QString, reasonCode);
    QFETCH(QString, serverText);
    QFETCH(qint64, serverVersion);
    QFETCH(QString, german);
    // The client's own version comes before the server's; swapping the two would show only in the
    // row that names both.
    QCOMPARE(kvSessionRefusal::text(closeCode, reasonCode, serverText, kvSessionProtocol::Version, serverVersion),
             german);
}

void tst_kvSessionRefusalTexts::aGermanUserReadsGermanFromARealServer_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("german");
    // The same sentence as in the table for 1013 with ReasonSessionFull, this time after a real
    // refusal.
    QTest::newRow("a full session") << "full"
                                    << "Diese Sitzung ist voll. Versuchen Sie es später noch einmal.";
    QTest::newRow("a wrong password") << "password"
                                      << "Das Passwort ist falsch.";
    // Here the reason follows an introduction saying that the protected session could not be
    // registered; the part after the colon is the table's text for ReasonAddressRegistrations.
    QTest::newRow("the most registrations of one address")
        << "registrations"
        << "Die geschützte Sitzung konnte nicht angemeldet werden: Ihr Netzwerk hat innerhalb "
           "einer Stunde so viele geschützte Sitzungen angelegt, wie dieser Kollaborationsserver "
           "zulässt. Versuchen Sie es später noch einmal.";
}

void tst_kvSessionRefusalTexts::aGermanUserReadsGermanFromARealServer()
{
    QFETCH(QString, kind);
    QFETCH(QString, german);
    kvSessionServerOptions options = kvSessionTestServer::fastOptions();
    // One set of limits serves all three kinds: a single seat makes the second participant one too
    // many, and a single registration does the same for the second protected session.
    options.maxParticipantsPerSession = 1;
    options.maxRegistrationsPerAddress = 1;
    QVERIFY(m_server.start(options));
    kvNetworkSessionService* client = m_server.newClient();
    // Created before any attempt, because joinFailed may already be emitted by the time join() or
    // createSecureLink() returns.
    QSignalSpy failed(client, &kvSessionService::joinFailed);
    if (kind == QLatin1String("full")) {
        // Ann takes the only seat with a client of her own, so the spy on the other client sees
        // nothing but Bob's refusal.
        QVERIFY(m_server.join(m_server.newClient(), m_server.link(), QStringLiteral("Ann")));
        QVERIFY(!m_server.join(client, m_server.link(), QStringLiteral("Bob")));
    } else if (kind == QLatin1String("password")) {
        // The owner already sits in the only seat, so the expected sentence also requires the
        // password to be judged before the seats are counted.
        const kvSessionTestServer::ProtectedSession session = m_server.startProtectedSession();
        QVERIFY(session.owner);
        QVERIFY(!m_server.join(client, session.link, QStringLiteral("Bob"), kvSessionTestServer::red(), QString(),
                               QStringLiteral("guess")));
    } else {
        // The first link uses up the one registration allowed. The second has to come back empty,
        // with the reason reported through joinFailed.
        QVERIFY(!client->createSecureLink(m_server.url(), QStringLiteral("a")).isEmpty());
        QCOMPARE(client->createSecureLink(m_server.url(), QStringLiteral("b")), QString());
    }
    // Exactly one report for each refusal: a second signal would tell the user the same thing
    // twice.
    QCOMPARE(failed.count(), 1);
    // The text is the first argument of the first signal caught.
    QCOMPARE(failed.first().first().toString(), german);
}

QTEST_MAIN(tst_kvSessionRefusalTexts)
#include "tst_kvSessionRefusalTexts.moc"
