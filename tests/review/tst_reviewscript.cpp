// kvhost's --add-note, --add-measurement, --wait-notes and
// --wait-measurements: what they take, and that the notes go to the
// registered notes service once, when the host is ready, with the view's
// viewpoint and snapshot.
#include "kvHostCommandLine.h"
#include "kvHostReviewScript.h"

#include <kvFakeReviewSessionService.h>
#include <kvKernelServiceFactory.h>
#include <kvScriptedViewService.h>

#include <QtTest>

// Drives the parsing of review notes and measurements given as text, and the script object that
// later hands them to the services. The data-driven tests feed single strings to the static
// parsers and whole argument lists to the command line. The last test registers fakes in the
// process-wide service factory and releases the script's conditions one after the other. What is
// registered there outlives a test function, so it has to be taken out again after each one.
class tst_ReviewScript : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();

    void notesAndMeasurementsAreRead_data();
    void notesAndMeasurementsAreRead();
    void theCommandLineTakesThem();
    void theCommandLineRefusesWhatMakesNoSense_data();
    void theCommandLineRefusesWhatMakesNoSense();
    void theNotesGoOnceWhenTheSessionHasThem();
};

void tst_ReviewScript::cleanup()
{
    // QtTest runs this after each test function and data row, also when a check has failed and
    // returned early. The factory keeps pointers to fakes that live on a test's stack, so leaving
    // them registered would hand dead objects to whoever asks next.
    kvKernelServiceFactory::the().unregisterService<kvReviewSessionService>();
    kvKernelServiceFactory::the().unregisterService<kvViewService>();
}

void tst_ReviewScript::notesAndMeasurementsAreRead_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isNote");
    QTest::addColumn<bool>("ok");
    // One table serves both kinds: "first" is a note's point or a measurement's start, "rest" a
    // note's title or the text of a measurement's end. Both are ignored where "ok" is false.
    QTest::addColumn<QVector3D>("first");
    QTest::addColumn<QString>("rest");
    QTest::newRow("note") << "120,120,0:Check the bolt" << true << true << QVector3D(120, 120, 0) << "Check the bolt";
    // Only the first colon separates, so the title keeps its own. Blanks around the numbers are
    // dropped and exponents are read: 3e2 becomes 300.
    QTest::newRow("note with a colon in the title")
        << " -1.5, 2 ,3e2 :Gap: 3 mm" << true << true << QVector3D(-1.5f, 2, 300) << "Gap: 3 mm";
    // A title of nothing but blanks counts as no title and is refused.
    QTest::newRow("note without a title") << "1,2,3:  " << true << false << QVector3D() << "";
    QTest::newRow("note with two numbers") << "1,2:Title" << true << false << QVector3D() << "";
    QTest::newRow("note with a word") << "1,two,3:Title" << true << false << QVector3D() << "";
    // Qt's own number parsing takes "inf" as a number, so being a number is not enough: a point
    // has to be finite.
    QTest::newRow("note at infinity") << "inf,0,0:Title" << true << false << QVector3D() << "";
    QTest::newRow("measurement") << "-200,20,100:200,20,100" << false << true << QVector3D(-200, 20, 100)
                                 << "200,20,100";
    QTest::newRow("measurement with one end") << "-200,20,100" << false << false << QVector3D() << "";
    // The second colon is an error here, unlike in a note, where it belongs to the title.
    QTest::newRow("measurement with three ends") << "0,0,0:1,1,1:2,2,2" << false << false << QVector3D() << "";
}

void tst_ReviewScript::notesAndMeasurementsAreRead()
{
    QFETCH(QString, text);
    QFETCH(bool, isNote);
    QFETCH(bool, ok);
    QFETCH(QVector3D, first);
    QFETCH(QString, rest);
    if (isNote) {
        kvHostReviewScript::Note note;
        QCOMPARE(kvHostReviewScript::parseNote(text, &note), ok);
        if (ok) {
            QCOMPARE(note.point, first);
            QCOMPARE(note.title, rest);
        }
        return;
    }
    kvHostReviewScript::Measurement measurement;
    QCOMPARE(kvHostReviewScript::parseMeasurement(text, &measurement), ok);
    if (ok) {
        QCOMPARE(measurement.from, first);
        QVector3D to;
        // The expected end is read from text by parsePoint, so one string column can serve both
        // kinds. The start is compared with a literal vector.
        QVERIFY(kvHostReviewScript::parsePoint(rest, &to));
        QCOMPARE(measurement.to, to);
    }
}

void tst_ReviewScript::theCommandLineTakesThem()
{
    kvHostCommandLine options;
    QString error;
    // The list begins with the program's name, as argv does. --screenshot has to be there because
    // the waits are refused without it.
    QVERIFY2(options.parse({"kvhost", "--add-note", "1,2,3:First", "--add-note", "4,5,6:Second", "--add-measurement",
                            "0,0,0:0,0,10", "--screenshot", "out.png", "--wait-notes", "2", "--wait-measurements", "1"},
                           &error),
             qPrintable(error));
    QCOMPARE(options.addNotes.size(), 2);
    // Repeated options add up in the order they were given; the second must not replace the first.
    QCOMPARE(options.addNotes.at(1).title, QStringLiteral("Second"));
    QCOMPARE(options.addNotes.at(1).point, QVector3D(4, 5, 6));
    QCOMPARE(options.addMeasurements.size(), 1);
    QCOMPARE(options.addMeasurements.front().to, QVector3D(0, 0, 10));
    QCOMPARE(options.waitNotes, 2);
    QCOMPARE(options.waitMeasurements, 1);
}

void tst_ReviewScript::theCommandLineRefusesWhatMakesNoSense_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("says");
    QTest::newRow("bad note") << QStringList{"--add-note", "1,2:x"} << "is no note";
    QTest::newRow("bad measurement") << QStringList{"--add-measurement", "1,2,3"} << "is no measurement";
    QTest::newRow("waits without a screenshot") << QStringList{"--wait-notes", "1"} << "--wait-notes";
    // The screenshot is given here so that its absence cannot be the reason for the refusal; only
    // "many" is left.
    QTest::newRow("a wait that is no number")
        << QStringList{"--screenshot", "a.png", "--wait-measurements", "many"} << "--wait-measurements";
}

void tst_ReviewScript::theCommandLineRefusesWhatMakesNoSense()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, says);
    kvHostCommandLine options;
    QString error;
    QVERIFY(!options.parse(QStringList{"kvhost"} + arguments, &error));
    // Looks for a part of the message only, enough to tell the user which option or value was
    // wrong without fixing the wording.
    QVERIFY2(error.contains(says), qPrintable(error));
}

void tst_ReviewScript::theNotesGoOnceWhenTheSessionHasThem()
{
    kvFakeReviewSessionService review;
    // Three things hold the script back in this test: no services registered, the scene not shown,
    // and the notes not shared. They are lifted one at a time.
    review.shared = false;
    kvScriptedViewService view;
    view.currentViewpoint.valid = true;
    view.currentViewpoint.position = QVector3D(0, 0, 900);
    view.currentViewpoint.direction = QVector3D(0, 0, -1);
    view.currentViewpoint.up = QVector3D(0, 1, 0);
    // Larger than 800 by 600 both ways, so that a snapshot passed on unscaled would fail the size
    // check below.
    view.picture = QImage(2000, 1000, QImage::Format_RGB32);
    view.picture.fill(Qt::darkGreen);

    kvHostReviewScript script({{QVector3D(120, 120, 0), QStringLiteral("Check the bolt")}},
                              {{QVector3D(-200, 20, 100), QVector3D(200, 20, 100)}});
    // Makes the shared state of the notes a condition; the ready check alone is then not enough.
    script.setNeedsSession(true);
    bool sceneShown = false;
    // The local is captured by reference, so setting sceneShown later changes the answer without a
    // new check being set.
    script.setReadyCheck([&sceneShown] { return sceneShown; });
    // No notes service yet: nothing, and no harm.
    script.check();
    QVERIFY(!script.isDone());

    kvKernelServiceFactory::the().registerService<kvReviewSessionService>(&review);
    kvKernelServiceFactory::the().registerService<kvViewService>(&view);
    script.check();
    // Both services are there now, but the ready check still says no.
    QVERIFY(review.calls.isEmpty());
    sceneShown = true;
    script.check();
    // Not yet the session's: a note now would stay on this host.
    QVERIFY(review.calls.isEmpty());
    review.shared = true;
    // No check() is called between this reset and isDone(), so the script has to act on the
    // service's reset by itself.
    review.resetTo({});
    QVERIFY(script.isDone());
    QCOMPARE(review.addedNotes.size(), 1);
    const kvdReviewNote note = review.addedNotes.front();
    QCOMPARE(note.title, QStringLiteral("Check the bolt"));
    QVERIFY(note.hasPoint);
    QCOMPARE(note.point, QVector3D(120, 120, 0));
    QCOMPARE(note.viewpoint, view.currentViewpoint);
    QImage snapshot;
    // The snapshot travels as encoded bytes, so it is decoded again before its size is measured.
    QVERIFY(snapshot.loadFromData(note.snapshotPng, "PNG"));
    QVERIFY(snapshot.width() <= 800 && snapshot.height() <= 600);
    QCOMPARE(review.addedMeasurements.size(), 1);
    QCOMPARE(review.addedMeasurements.front().from, QVector3D(-200, 20, 100));
    QCOMPARE(review.addedMeasurements.front().to, QVector3D(200, 20, 100));
    // Once only, however often it is asked again.
    review.resetTo(review.notes());
    // Two different triggers, a reset with the notes already in place and a direct check(), and
    // neither may add a second copy.
    script.check();
    QCOMPARE(review.addedNotes.size(), 1);
    QCOMPARE(review.addedMeasurements.size(), 1);
}

// The class with Q_OBJECT stands in a .cpp file, so its generated moc code has to be included
// after it; without that the program does not link.
QTEST_MAIN(tst_ReviewScript)
#include "tst_reviewscript.moc"
