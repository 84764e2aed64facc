// The German translations of the host library, the networked session
// service and kvhost, and the currency of every catalog against its sources.
#include "kvOfflineSessionService.h"

#include <kvNetworkSessionService.h>
#include <kvSessionLink.h>
#include <kvTestTranslations.h>

#include <kvHost.h>
#include <kvScene.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using kvTestTranslations::Message;
using kvTestTranslations::placeholders;
using kvTestTranslations::readTs;

namespace {

// Set by the build. The .ts catalogs are read from the source tree, while the compiled .qm files
// lie beside the host library.
const QString kSourceDir = QStringLiteral(KV_SOURCE_DIR);

// For "kvHost" this gives translations/kvHost_de.ts below the source folder.
QString tsPath(const QString& catalog)
{
    return kSourceDir + QStringLiteral("/translations/") + catalog + QStringLiteral("_de.ts");
}

// Makes failure messages readable, one line per entry with its context, marking those that are
// unfinished.
QString describe(const QList<Message>& messages)
{
    QStringList lines;
    for (const Message& m : messages)
        lines << m.context + QLatin1String(": ") + m.source
                + (m.finished ? QString() : QStringLiteral(" (unfinished)"));
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// Works at three levels. The .ts catalogs are read directly to check that they are complete,
// lupdate is run on copies to check that they match the sources, and the running code is asked for
// texts to check that the compiled catalogs are in use. The translators are installed once for the
// application in initTestCase(), and the tests that call translate() or the services depend on
// that.
class tst_HostTranslation : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void everyEntryIsTranslatedAndLoaded_data();
    void everyEntryIsTranslatedAndLoaded();
    void catalogsCoverTheirSources_data();
    void catalogsCoverTheirSources();
    void servicesAnswerInGerman();
    void kvhostAnswersInGerman();
    void translationsLiveBesideTheLibrary();
    void catalogNamesDifferBeyondCase();

private:
    // A member, because the default services are tied to this window until cleanupTestCase()
    // unregisters them.
    QMainWindow m_window;
};

void tst_HostTranslation::initTestCase()
{
    // Qt derives settings and data paths from these two names, so the test gets its own.
    QCoreApplication::setOrganizationName(QStringLiteral("KalvoTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_hosttranslation"));
    // What the host does at start-up under a German desktop: registering the
    // default services and building the networked session service install
    // their catalogs from beside the host library.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Has to follow the change of the default locale, since the catalogs are installed during this
    // call.
    kvHost::registerDefaultServices(&m_window);
    kvNetworkSessionService network;
    // True also means "already installed", which is the expected case here after the calls above.
    QVERIFY(kvHost::installTranslation(QStringLiteral("kvHost")));
    QVERIFY(kvHost::installTranslation(QStringLiteral("kvNetworkSession")));
    QVERIFY(kvHost::installTranslation(QStringLiteral("kvReviewBcf")));
    // Once installed, a later call changes nothing.
    QVERIFY(kvHost::installTranslation(QStringLiteral("kvHost"), QStringLiteral("/nonexistent")));
    // A catalog that does not exist is not installed.
    QVERIFY(!kvHost::installTranslation(QStringLiteral("kvNoSuchCatalog")));
}

// Runs once after the last test, while m_window still exists.
void tst_HostTranslation::cleanupTestCase()
{
    kvHost::unregisterDefaultServices();
}

// Makes one row per catalog entry, so a failure names the text concerned and the other entries are
// still checked.
void tst_HostTranslation::everyEntryIsTranslatedAndLoaded_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("translation");
    QTest::addColumn<bool>("finished");
    // The classes whose texts each catalog must contain. A context that vanished from the catalog
    // would otherwise just yield fewer rows and go unnoticed.
    const QMap<QString, QStringList> contexts = {
        {QStringLiteral("kvHost"), {"kvHeaderViewBase", "kvOfflineSessionService", "kvScene"}},
        {QStringLiteral("kvNetworkSession"),
         {"kvNetworkSessionService", "kvSceneReceiver", "kvSceneSender", "kvSessionHandshake", "kvSessionLink",
          "kvSessionRefusal", "kvNetworkReviewService"}},
        {QStringLiteral("kvReviewBcf"),
         {"kvBcfReader", "kvBcfSnapshot", "kvBcfWriter", "kvBcfXmlReader", "kvBcfZipReader"}}};
    for (auto it = contexts.cbegin(); it != contexts.cend(); ++it) {
        const QList<Message> messages = readTs(tsPath(it.key()));
        // Without this check an unreadable catalog would give no rows and nothing to fail.
        QVERIFY2(!messages.isEmpty(), qPrintable(tsPath(it.key())));
        QSet<QString> found;
        for (const Message& m : messages) {
            found << m.context;
            // Only the first 40 characters of the text go into the row name. The full text travels
            // in the columns.
            const QString tag = it.key() + QLatin1String(" ") + m.context + QLatin1String(": ") + m.source.left(40);
            QTest::newRow(qPrintable(tag)) << m.context << m.source << m.translation << m.finished;
        }
        // Each listed context needs at least one entry. Further contexts in the catalog are no
        // error.
        for (const QString& context : it.value())
            QVERIFY2(found.contains(context), qPrintable(it.key() + QLatin1Char(' ') + context));
    }
}

void tst_HostTranslation::everyEntryIsTranslatedAndLoaded()
{
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, translation);
    QFETCH(bool, finished);
    QVERIFY(finished);
    QVERIFY(!translation.isEmpty());
    // A translation that lost its %1 would silently drop the value inserted at run time.
    QCOMPARE(placeholders(translation), placeholders(source));
    // The built .qm carries the entry: the application answers with it.
    QCOMPARE(QCoreApplication::translate(context.toUtf8().constData(), source.toUtf8().constData()), translation);
}

void tst_HostTranslation::catalogsCoverTheirSources_data()
{
    QTest::addColumn<QString>("catalog");
    QTest::addColumn<QStringList>("sources");
    // The folders each refresh target (cmake --build <dir> --target lupdate) scans.
    QTest::newRow("host library") << "kvHost" << QStringList{"Host/Source", "Host/Include"};
    // Folders are relative to the source folder, which is lupdate's working directory in the test.
    // They have to match those of the refresh target, or the comparison would report texts that
    // are not missing.
    QTest::newRow("session service") << "kvNetworkSession" << QStringList{"Host/Session", "Protocol"};
    QTest::newRow("module") << "kvSessionModule" << QStringList{"Plugins/Module/Session"};
    QTest::newRow("kvhost") << "kvHostApp" << QStringList{"Host/App", "Host/Scene", "Host/View", "Host/Presence"};
    QTest::newRow("BCF files") << "kvReviewBcf" << QStringList{"Plugins/Module/Review/Bcf"};
}

// Lets lupdate bring a copy of the catalog up to date and compares it with the original. A current
// catalog comes out with nothing unfinished and the same number of entries.
void tst_HostTranslation::catalogsCoverTheirSources()
{
    QFETCH(QString, catalog);
    QFETCH(QStringList, sources);
    // A text of the sources that the catalog lacks comes back from lupdate
    // as a new unfinished entry; one it has no longer goes.
    QTemporaryDir dir;
    // lupdate rewrites the file it is given, so it works on a copy and the source tree stays
    // unchanged.
    const QString copy = dir.filePath(QFileInfo(tsPath(catalog)).fileName());
    QVERIFY(QFile::copy(tsPath(catalog), copy));
    QProcess lupdate;
    lupdate.setWorkingDirectory(kSourceDir);
    // "-no-obsolete" removes entries whose text has left the sources. Without it they would stay
    // in the file and the count could not show them.
    lupdate.start(QStringLiteral(KV_LUPDATE),
                  QStringList{QStringLiteral("-locations"), QStringLiteral("none"), QStringLiteral("-no-obsolete")}
                      + sources + QStringList{QStringLiteral("-ts"), copy});
    // Also false if lupdate could not be started at all.
    QVERIFY(lupdate.waitForFinished(60000));
    QVERIFY2(lupdate.exitCode() == 0, lupdate.readAllStandardError().constData());

    const QList<Message> before = readTs(tsPath(catalog));
    const QList<Message> after = readTs(copy);
    QList<Message> added;
    for (const Message& m : after)
        if (!m.finished)
            added << m;
    // Catches texts that were added or reworded in the sources, and entries that were already
    // unfinished in the catalog.
    QVERIFY2(added.isEmpty(), qPrintable(QStringLiteral("Not translated:\n") + describe(added)));
    // Catches texts that were removed: 50 entries before and 49 after means one is no longer used.
    // The count alone is not enough, as one text gone and one new would leave it the same.
    QVERIFY2(after.size() == before.size(),
             qPrintable(QStringLiteral("Before:\n%1\nAfter:\n%2").arg(describe(before), describe(after))));
}

void tst_HostTranslation::servicesAnswerInGerman()
{
    // A static function, so the text is available without a service object.
    QCOMPARE(kvOfflineSessionService::joinFailureMessage(),
             QStringLiteral("Dieser Host hat keine Verbindung zu einem Kollaborationsserver und kann "
                            "daher keiner Sitzung beitreten."));
    QVERIFY(kvOfflineSessionService::defaultPalette().contains(QStringLiteral("Blau")));
    kvNetworkSessionService network;
    // The map's keys are the translated colour names. "Rot" must lead to the right colour, and the
    // English name must be absent, not present beside it.
    const QMap<QString, QColor> colors = network.getColors();
    QCOMPARE(colors.value(QStringLiteral("Rot")), QColor(0xE5, 0x39, 0x35));
    QVERIFY(!colors.contains(QStringLiteral("Red")));
    // The rejected address is quoted in the message, so this also checks that the inserted value
    // reaches the translated text.
    QCOMPARE(kvSessionLink::parse(QStringLiteral("nothing")).error(),
             QStringLiteral("Die Adresse „nothing“ nennt keine Sitzung. Eine Adresse sieht so aus: "
                            "Server:Port/Sitzung."));
    QString error;
    // A missing file gives an empty scene, and the reason comes back through the pointer.
    QVERIFY(kvScene::fromFile(QStringLiteral("/nonexistent/scene.obj"), &error).isEmpty());
    QCOMPARE(error, QStringLiteral("Die Datei „/nonexistent/scene.obj“ existiert nicht."));
}

// Runs the real program in its own process, as its catalog is installed by its own start-up code
// and not by this test.
void tst_HostTranslation::kvhostAnswersInGerman()
{
    // kvhost installs its own catalog under the name the build gives it.
    QProcess kvhost;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // LC_ALL and LC_MESSAGES take precedence over LANG, so a value set on the machine running the
    // test would defeat the German setting below.
    environment.remove(QStringLiteral("LC_ALL"));
    environment.remove(QStringLiteral("LC_MESSAGES"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8"));
    environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("de"));
    kvhost.setProcessEnvironment(environment);
    // These two options contradict each other. The program therefore answers with a translated
    // message and ends, without needing a server.
    kvhost.start(QStringLiteral(KV_KVHOST),
                 {QStringLiteral("--quit-after-start"), QStringLiteral("--join"), QStringLiteral("a:1/b")});
    QVERIFY(kvhost.waitForFinished(30000));
    // Exit code 2 marks the refusal and tells it from a normal end.
    QCOMPARE(kvhost.exitCode(), 2);
    const QString errors = QString::fromUtf8(kvhost.readAllStandardError());
    // Searched for and not compared as a whole, since other output may share standard error.
    QVERIFY2(errors.contains(QStringLiteral("--quit-after-start beendet, bevor --join beitreten könnte.")),
             qPrintable(errors));
}

void tst_HostTranslation::translationsLiveBesideTheLibrary()
{
    // The build puts the catalogs where the host library looks for them.
    QCOMPARE(kvHost::translationDirectory(), QStringLiteral(KV_HOST_TRANSLATIONS));
    QVERIFY(QFile::exists(QStringLiteral(KV_HOST_TRANSLATIONS "/kvHost_de.qm")));
    QVERIFY(QFile::exists(QStringLiteral(KV_HOST_TRANSLATIONS "/kvNetworkSession_de.qm")));
    QVERIFY(QFile::exists(QStringLiteral(KV_HOST_TRANSLATIONS "/kvHostApp_de.qm")));
    QVERIFY(QFile::exists(QStringLiteral(KV_HOST_TRANSLATIONS "/kvReviewBcf_de.qm")));
}

void tst_HostTranslation::catalogNamesDifferBeyondCase()
{
    // Two names that differ only in case are one file where case does not
    // count (a checkout on macOS or Windows, a case-folding archive).
    const QDir folder(kSourceDir + QStringLiteral("/translations"));
    // Maps the lower-case name to the name as found, so that a clash can report both spellings.
    QMap<QString, QString> seen;
    for (const QString& name : folder.entryList(QDir::Files)) {
        const QString folded = name.toLower();
        QVERIFY2(!seen.contains(folded), qPrintable(seen.value(folded) + QStringLiteral(" and ") + name));
        seen.insert(folded, name);
    }
    // Listing a folder that does not exist gives no names, and the loop would pass without
    // checking anything. This known file proves that the right folder was read. Its name is in
    // lower case because the keys are.
    QVERIFY(seen.contains(QStringLiteral("kvhostapp_de.ts")));
}

QTEST_MAIN(tst_HostTranslation)
#include "tst_hosttranslation.moc"
