/*
 * Checks the operator's endpoint first as a plain function from request bytes to reply bytes, then
 * over a real socket, and last through the figures of a running session server. The first two
 * tests give the endpoint fixed callbacks for the metrics text and for health, so no session
 * server takes part in them. The last one lets clients join, be refused and send a scene, and then
 * reads single figures out of metricsText() with sampleOf(). Waiting is done with QTRY macros and
 * qWait, which keep the event loop turning so that objects on the test's own thread can answer.
 */
#include "kvNetworkSessionService.h"
#include "kvOperatorEndpoint.h"
#include "kvSessionServer.h"

#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

// The operator's endpoint and the figures the server counts for it.
class tst_kvOperatorEndpoint : public QObject
{
    Q_OBJECT
private slots:
    void responses_data();
    void responses();
    void servesOverHttpAndDropsOversizedRequests();
    void theServerCountsWhatHappens();

private:
    // The whole number that follows the given name and labels on a line of its own, or -1 if there
    // is no such line. A figure that is missing can so be told from one that is 0.
    static qint64 sampleOf(const QString& text, const QString& line);
};

qint64 tst_kvOperatorEndpoint::sampleOf(const QString& text, const QString& line)
{
    // The name is escaped because labels contain braces, which mean repetition in a pattern.
    // MultilineOption lets ^ and $ match at each line, so a name that is only part of a longer one
    // does not match.
    const QRegularExpression pattern(QLatin1Char('^') + QRegularExpression::escape(line) + QStringLiteral(" (\\d+)$"),
                                     QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = pattern.match(text);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

void tst_kvOperatorEndpoint::responses_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("healthy");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("metrics") << QByteArray("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n") << true << QByteArray("200 OK")
                             << QByteArray("kvsession_sessions 3\n");
    // Asked in HTTP/1.0, the endpoint still answers with an HTTP/1.1 status line, which
    // responses() expects for every row.
    QTest::newRow("healthy") << QByteArray("GET /health HTTP/1.0\r\n\r\n") << true << QByteArray("200 OK")
                             << QByteArray("ok\n");
    QTest::newRow("not serving") << QByteArray("GET /health HTTP/1.1\r\n\r\n") << false
                                 << QByteArray("503 Service Unavailable") << QByteArray("not serving\n");
    // The status is that of the GET, but nothing may follow the blank line.
    QTest::newRow("head has no body") << QByteArray("HEAD /health HTTP/1.1\r\n\r\n") << true << QByteArray("200 OK")
                                      << QByteArray();
    // Paths are compared as they were sent: neither dot segments nor a query are resolved or cut
    // off first.
    QTest::newRow("another path") << QByteArray("GET /metrics/../etc HTTP/1.1\r\n\r\n") << true
                                  << QByteArray("404 Not Found") << QByteArray("not found\n");
    QTest::newRow("a query is another path") << QByteArray("GET /metrics?x=1 HTTP/1.1\r\n\r\n") << true
                                             << QByteArray("404 Not Found") << QByteArray("not found\n");
    QTest::newRow("post") << QByteArray("POST /metrics HTTP/1.1\r\n\r\n") << true
                          << QByteArray("405 Method Not Allowed") << QByteArray("method not allowed\n");
    QTest::newRow("garbage") << QByteArray("\x16\x03\x01 hello\r\n\r\n") << true << QByteArray("400 Bad Request")
                             << QByteArray("bad request\n");
}

void tst_kvOperatorEndpoint::responses()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, healthy);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, body);
    // The second callback holds this row's health, so the same path gives 200 or 503 without a
    // server behind it.
    kvOperatorEndpoint endpoint([] { return QStringLiteral("kvsession_sessions 3\n"); }, [healthy] { return healthy; });
    const QByteArray reply = endpoint.respond(request);
    QVERIFY2(reply.startsWith("HTTP/1.1 " + status + "\r\n"), reply.constData());
    // The head ends at the first blank line; its four bytes are skipped to get at the body, which
    // must match to the last byte.
    const int split = reply.indexOf("\r\n\r\n");
    QVERIFY(split > 0);
    QCOMPARE(reply.mid(split + 4), body);
    if (status == "200 OK" && request.startsWith("GET /metrics"))
        QVERIFY(reply.contains("Content-Type: text/plain; version=0.0.4"));
}

void tst_kvOperatorEndpoint::servesOverHttpAndDropsOversizedRequests()
{
    // Port 0 lets the system choose a free port, which port() then tells the clients.
    kvOperatorEndpoint endpoint([] { return QStringLiteral("x 1\n"); }, [] { return true; });
    QString error;
    QVERIFY2(endpoint.listen(QHostAddress::LocalHost, 0, &error), qPrintable(error));

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, endpoint.port());
    QVERIFY(client.waitForConnected(3000));
    // In two pieces, as a slow client sends it.
    client.write("GET /metr");
    // Without the flush both writes could leave the buffer together and the split would not be
    // tested.
    client.flush();
    QTest::qWait(20); // the first piece must arrive alone
    client.write("ics HTTP/1.1\r\n\r\n");
    QByteArray reply;
    // The condition is evaluated again and again, so each pass adds what has arrived since to the
    // reply instead of starting over.
    QTRY_VERIFY((reply += client.readAll()).endsWith("x 1\n"));
    QVERIFY(reply.startsWith("HTTP/1.1 200 OK"));
    // The server ends the connection after one reply; the client does not close it.
    QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);

    QTcpSocket flood;
    flood.connectToHost(QHostAddress::LocalHost, endpoint.port());
    QVERIFY(flood.waitForConnected(3000));
    // 65536 bytes without a blank line never make a complete request, so only a limit on the size
    // can end this connection.
    flood.write(QByteArray(64 * 1024, 'a'));
    QTRY_COMPARE(flood.state(), QAbstractSocket::UnconnectedState);
    QVERIFY(!flood.readAll().startsWith("HTTP"));
}

void tst_kvOperatorEndpoint::theServerCountsWhatHappens()
{
    kvSessionServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QTemporaryDir dir;
    kvNetworkSessionService ann, bob, old;
    for (kvNetworkSessionService* client : {&ann, &bob}) {
        client->setDownloadDirectory(dir.path());
        client->join(server.serverUrl() + QStringLiteral("/ops"), QStringLiteral("P"), QColor(0, 0, 0, 0), QString(),
                     QString(), 0);
        QVERIFY(client->isConnected());
    }
    // The refused client must show up under code 4401 and must not be counted as a participant:
    // three tried to join, two are in.
    old.setProtocolVersion(1);
    old.join(server.serverUrl() + QStringLiteral("/ops"), QStringLiteral("Old"), QColor(0, 0, 0, 0), QString(),
             QString(), 0);
    QVERIFY(!old.isConnected());

    const QString scene = dir.filePath(QStringLiteral("s.obj"));
    QFile file(scene);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(300 * 1024, 'v'));
    file.close();
    ann.setLocalScene(QStringLiteral("s.obj"), 1, scene);
    // The spy has to be in place before the sending starts, or it could miss the signal. Waiting
    // for it puts the end of the transfer before the reading of the figures.
    QSignalSpy sent(&ann, &kvNetworkSessionService::sceneSent);
    ann.sendSceneToAll();
    QTRY_COMPARE(sent.count(), 1);

    const QString text = server.metricsText();
    QCOMPARE(sampleOf(text, QStringLiteral("kvsession_sessions")), 1);
    QCOMPARE(sampleOf(text, QStringLiteral("kvsession_participants")), 2);
    QCOMPARE(sampleOf(text, QStringLiteral("kvsession_refusals_total{code=\"4401\"}")), 1);
    QCOMPARE(sampleOf(text, QStringLiteral("kvsession_transfers_total{outcome=\"completed\"}")), 1);
    // Expecting 0 here also proves that the line is present, since a missing one would give -1.
    QCOMPARE(sampleOf(text, QStringLiteral("kvsession_transfers_total{outcome=\"aborted\"}")), 0);
    // The scene went through the server once to Bob, so at least its size was sent.
    QVERIFY(sampleOf(text, QStringLiteral("kvsession_bytes_sent_total")) > 300 * 1024);
    QVERIFY(sampleOf(text, QStringLiteral("kvsession_bytes_received_total")) > 300 * 1024);
    QVERIFY(text.contains(QStringLiteral("# TYPE kvsession_messages_sent_total counter")));
}

QTEST_MAIN(tst_kvOperatorEndpoint)
#include "tst_kvOperatorEndpoint.moc"
