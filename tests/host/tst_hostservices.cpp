// The service registry's lookup rule, the host's default services and the
// utilities kvLog and kvPlatform.
#include "QKVDockWidget.h"
#include "kvControllerService.h"
#include "kvFileIOService.h"
#include "kvHost.h"
#include "kvHostControllerService.h"
#include "kvHostMainWindowService.h"
#include "kvHostPlatformService.h"
#include "kvKernelServiceFactory.h"
#include "kvLocalReviewService.h"
#include "kvLog.h"
#include "kvMainWindowService.h"
#include "kvOfflineSessionService.h"
#include "kvPlatform.h"
#include "kvPlatformService.h"
#include "kvPreferencesService.h"
#include "kvReviewSessionService.h"
#include "kvSessionService.h"

#include "kvStderrCapture.h"
#include "kvTestSettingsScope.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QtTest>

#include <typeinfo>

namespace {
// An interface nobody registers.
class tstNeverRegisteredService : public kvBaseService
{
};
} // namespace

// Most of what these tests touch is process-wide: one service registry, one log handler and one
// scale override. A test registers services, looks them up by interface type and compares both the
// pointer and the text printed to standard error. Whatever it leaves behind would be seen by the
// next test, so cleanup() resets the shared parts that several tests use, and the tests that
// register the default services or other keys take them out again themselves.
class tst_HostServices : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();

    // Qt Test runs each private slot as a test. The slot with the _data suffix fills the table for
    // its namesake, which then runs once per row.
    void lookupFailurePrintsAndAnswersNull_data();
    void lookupFailurePrintsAndAnswersNull();
    void serviceIsFoundByItsInterfaceOnly();
    void objectOfAnotherTypeAnswersNullQuietly();

    void defaultServicesRegisterAndGo();
    void unregisteringLeavesAnotherOwnersService();
    void sessionServiceFallsBackToOfflineOne();
    void reviewServiceFallsBackToTheLocalOne();
    void localReviewKeepsNotesOnThisHost();

    void mainWindowServiceDocksThePanel();
    void mainWindowServiceIgnoresMissingPanel();
    void offlineSessionRefusesJoinClearly();
    void platformServiceAnswersFromScreenAndStyle();

    void logFormatsAndGoesToHandlerOrStderr();
    void platformScaleOverride();
};

// Runs after every test and every data row, also when a failed check has made the test return
// early. That is why the shared state is undone here and not at the end of each test body.
void tst_HostServices::cleanup()
{
    auto& registry = kvKernelServiceFactory::the();
    // Some tests leave a stack object registered under these two interfaces. Both calls are made
    // even when nothing was registered, so removing an absent key has to be harmless.
    registry.unregisterService<kvControllerService>();
    registry.unregisterService<kvPlatformService>();
    // Zero drops the override. platformScaleOverride() relies on it, since it starts by expecting
    // the screen's own scale.
    kvPlatform::setDpiScaleX(0.0);
    // The handlers set in the tests write to a local list by reference, so none may stay installed
    // once its test has returned.
    kvLog::setHandler({});
    // Waits with the event loop running, so widgets due for deferred deletion can still go. A
    // top-level widget that stays fails the test that left it.
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

// One row for each way a lookup fails with a message: the interface has no entry, or it has one
// whose pointer is null. The two messages differ, so a caller can tell them apart.
void tst_HostServices::lookupFailurePrintsAndAnswersNull_data()
{
    QTest::addColumn<bool>("registerNullEntry");
    QTest::addColumn<QString>("expected");
    // The text of typeid().name() is up to the compiler, so the expected message asks for it here
    // instead of spelling it out.
    const QString name = QString::fromLatin1(typeid(tstNeverRegisteredService).name());
    QTest::newRow("missing key") << false
                                 << QStringLiteral("kvKernelServiceFactory: couldn't find class '%1'!\n").arg(name);
    QTest::newRow("null entry") << true << QStringLiteral("kvKernelServiceFactory: service '%1' is NULL!\n").arg(name);
}

void tst_HostServices::lookupFailurePrintsAndAnswersNull()
{
    QFETCH(bool, registerNullEntry);
    QFETCH(QString, expected);
    auto& registry = kvKernelServiceFactory::the();
    // Registering a null pointer is accepted and creates an entry. Without it the key is absent
    // and the other message is printed.
    if (registerNullEntry)
        registry.registerService<tstNeverRegisteredService>(nullptr);

    tstNeverRegisteredService* found = nullptr;
    QByteArray printed;
    {
        // The text is read while the capture object still exists and is kept in a local that
        // outlives the block.
        kvStderrCapture capture;
        found = registry.getService<tstNeverRegisteredService>();
        printed = capture.text();
    }
    // Comes before the checks, because a failing check returns at once and cleanup() does not
    // remove this interface.
    registry.unregisterService<tstNeverRegisteredService>();
    QVERIFY(!found);
    // The whole text is compared, final line break included, so one lookup may print exactly one
    // line.
    QCOMPARE(QString::fromUtf8(printed), expected);
}

void tst_HostServices::serviceIsFoundByItsInterfaceOnly()
{
    auto& registry = kvKernelServiceFactory::the();
    kvHostControllerService controller(true);
    // The template argument is the key. The object's own class, kvHostControllerService, plays no
    // part in it.
    registry.registerService<kvControllerService>(&controller);

    QByteArray printed;
    kvControllerService* byInterface = nullptr;
    kvHostControllerService* byConcreteType = nullptr;
    {
        kvStderrCapture capture;
        byInterface = registry.getService<kvControllerService>();
        // The same object is registered, but no entry exists under its concrete type, so this
        // lookup fails and prints.
        byConcreteType = registry.getService<kvHostControllerService>();
        printed = capture.text();
    }
    QCOMPARE(byInterface, &controller);
    // The flag given to the constructor is readable through the interface, which shows that the
    // pointer is usable and not just equal.
    QVERIFY(byInterface->isProgressDialogSuppressed());
    // The key is the interface the service was registered under, not its class.
    QVERIFY(!byConcreteType);
    QVERIFY(printed.contains("couldn't find class"));

    // A destroyed service reads as a null entry, never as a dangling pointer.
    {
        auto* shortLived = new kvHostControllerService(false);
        // Registering under a key already in use replaces the entry. No unregistering is needed in
        // between.
        registry.registerService<kvControllerService>(shortLived);
        // Deleted while still registered: the entry stays, but its pointer now reads as null.
        // Hence the message checked below is "is NULL!" and not "couldn't find class".
        delete shortLived;
    }
    {
        kvStderrCapture capture;
        QVERIFY(!registry.getService<kvControllerService>());
        QVERIFY(capture.text().contains("is NULL!"));
    }
}

void tst_HostServices::objectOfAnotherTypeAnswersNullQuietly()
{
    auto& registry = kvKernelServiceFactory::the();
    kvHostControllerService controller(false);
    // The entry is present and its object alive, but a controller service does not implement
    // kvPlatformService. The lookup must notice this by checking the type, as a plain cast would
    // hand out a wrong pointer.
    registry.registerService<kvPlatformService>(&controller);
    kvStderrCapture capture;
    QVERIFY(!registry.getService<kvPlatformService>());
    // Unlike a missing key or a null entry, a type mismatch prints nothing.
    QVERIFY(capture.text().isEmpty());
}

void tst_HostServices::defaultServicesRegisterAndGo()
{
    // Declared first, so it is destroyed last and covers the whole life of the window and the
    // services.
    kvTestSettingsScope scope;
    QMainWindow window;
    kvHost::Options options;
    options.suppressProgressDialog = true;
    kvHost::registerDefaultServices(&window, options);

    auto& registry = kvKernelServiceFactory::the();
    auto* windows = registry.getService<kvMainWindowService>();
    auto* controller = registry.getService<kvControllerService>();
    QVERIFY(windows);
    // The window service hands out the very window given to registerDefaultServices().
    QCOMPARE(windows->getMainWindow(), &window);
    QVERIFY(controller);
    QVERIFY(controller->isProgressDialogSuppressed());
    QVERIFY(registry.getService<kvPlatformService>());
    QVERIFY(registry.getService<kvPreferencesService>());
    QVERIFY(registry.getService<kvFileIOService>());
    // "(*)" is the filter pattern that admits every file, so the file dialog can always offer all
    // of them.
    QVERIFY(registry.getService<kvFileIOService>()->getSceneFileFilter().contains(QLatin1String("(*)")));
    auto* session = registry.getService<kvSessionService>();
    QVERIFY(session);
    QVERIFY(!session->isConnected());

    // A QPointer turns null when its object is destroyed. The check after unregistering therefore
    // proves that the host deletes its services and does not merely drop the entries.
    QPointer<kvBaseService> watched = controller;
    kvHost::unregisterDefaultServices();
    QVERIFY(!watched);
    // registeredService() gives the raw entry as a kvBaseService. Each default interface must be
    // free again, or a second registration would start from leftovers.
    QVERIFY(!registry.registeredService<kvMainWindowService>());
    QVERIFY(!registry.registeredService<kvControllerService>());
    QVERIFY(!registry.registeredService<kvPlatformService>());
    QVERIFY(!registry.registeredService<kvPreferencesService>());
    QVERIFY(!registry.registeredService<kvFileIOService>());
    QVERIFY(!registry.registeredService<kvSessionService>());

    // The flag reaches the controller service as it was given.
    kvHost::registerDefaultServices(&window);
    // The default options leave the flag off. Together with the first half this rules out a
    // service that ignores its option and always suppresses the dialog. It also shows that
    // registering works again after unregistering.
    QVERIFY(!registry.getService<kvControllerService>()->isProgressDialogSuppressed());
    kvHost::unregisterDefaultServices();
}

// Unregistering the defaults may remove only entries that still hold the host's own objects. Here
// the session entry has been taken over directly through the registry, without the host being
// told.
void tst_HostServices::unregisteringLeavesAnotherOwnersService()
{
    kvTestSettingsScope scope;
    QMainWindow window;
    kvHost::registerDefaultServices(&window);
    auto& registry = kvKernelServiceFactory::the();
    kvOfflineSessionService someoneElses;
    registry.registerService<kvSessionService>(&someoneElses);

    kvHost::unregisterDefaultServices();
    QCOMPARE(registry.registeredService<kvSessionService>(), &someoneElses);
    // This key is not covered by cleanup(), and the object behind it ends with this function.
    registry.unregisterService<kvSessionService>();
}

// A session service can be replaced and given back in two ways: by deleting the replacement, or by
// passing null while it still lives. Both must lead back to the default offline service.
void tst_HostServices::sessionServiceFallsBackToOfflineOne()
{
    kvTestSettingsScope scope;
    QMainWindow window;
    kvHost::registerDefaultServices(&window);
    auto& registry = kvKernelServiceFactory::the();
    // Kept to compare addresses later. The fallback has to be this same object, so the host must
    // keep it alive while a replacement is in use.
    kvBaseService* offline = registry.registeredService<kvSessionService>();
    QVERIFY(offline);

    auto* replacement = new kvOfflineSessionService;
    kvHost::setSessionService(replacement);
    QCOMPARE(registry.registeredService<kvSessionService>(), replacement);
    // Deleting is enough. No call to setSessionService() follows, so the host has to notice the
    // destruction itself.
    delete replacement;
    QCOMPARE(registry.registeredService<kvSessionService>(), offline);

    kvOfflineSessionService second;
    kvHost::setSessionService(&second);
    // Null means "back to the default" and not "no service". The replacement on the stack is still
    // alive at this point and must not be deleted by the host.
    kvHost::setSessionService(nullptr);
    QCOMPARE(registry.registeredService<kvSessionService>(), offline);

    kvHost::unregisterDefaultServices();
    QVERIFY(!registry.registeredService<kvSessionService>());
}

// The same two ways back as for the session service, here for review notes, where the default is
// the local service.
void tst_HostServices::reviewServiceFallsBackToTheLocalOne()
{
    kvTestSettingsScope scope;
    QMainWindow window;
    kvHost::registerDefaultServices(&window);
    auto& registry = kvKernelServiceFactory::the();
    auto* local = qobject_cast<kvReviewSessionService*>(registry.registeredService<kvReviewSessionService>());
    QVERIFY(local);
    // The local service reports itself as not shared, which is how callers can tell it from one
    // that others take part in.
    QVERIFY(!local->isShared());

    auto* replacement = new kvLocalReviewService;
    kvHost::setReviewSessionService(replacement);
    QCOMPARE(registry.registeredService<kvReviewSessionService>(), replacement);
    delete replacement;
    QCOMPARE(registry.registeredService<kvReviewSessionService>(), local);
    kvLocalReviewService second;
    kvHost::setReviewSessionService(&second);
    kvHost::setReviewSessionService(nullptr);
    QCOMPARE(registry.registeredService<kvReviewSessionService>(), local);

    kvHost::unregisterDefaultServices();
    QVERIFY(!registry.registeredService<kvReviewSessionService>());
}

void tst_HostServices::localReviewKeepsNotesOnThisHost()
{
    // Comes before the spies are made, since QSignalSpy can record only argument types known to
    // Qt's meta-type system.
    kvdReviewNote::registerMetaTypes();
    kvLocalReviewService review;
    // Everything added from here on is signed with this name and colour.
    review.setLocalAuthor(QStringLiteral("Ann"), QColor(0xE5, 0x39, 0x35));
    QSignalSpy changed(&review, &kvReviewSessionService::noteChanged);
    QSignalSpy removed(&review, &kvReviewSessionService::noteRemoved);
    QSignalSpy reset(&review, &kvReviewSessionService::notesReset);

    kvdReviewNote draft;
    draft.title = QStringLiteral("Crack");
    draft.author = QStringLiteral("Mallory");
    // The draft carries its own author and number on purpose. addNote() must overwrite both: the
    // number 42 becomes 1, and the author becomes the local one.
    draft.number = 42;
    review.addNote(draft);
    // Adding the same draft twice gives two notes, numbered 1 and 2 and with different ids,
    // because the service assigns both values and does not look for equal content.
    review.addNote(draft);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(review.notes().size(), 2);
    // A copy, so it stays usable after the list changes. It does not follow later changes either,
    // which is why the checks below read notes() again.
    const kvdReviewNote first = review.notes().at(0);
    QCOMPARE(first.number, 1);
    QCOMPARE(review.notes().at(1).number, 2);
    QVERIFY(first.id != review.notes().at(1).id);
    QCOMPARE(first.author, QStringLiteral("Ann"));
    QCOMPARE(first.authorColor, QColor(0xE5, 0x39, 0x35));
    QVERIFY(first.created.isValid());

    review.addComment(first.id, QStringLiteral("Seen"));
    review.setStatus(first.id, kvdReviewNote::Status::Closed);
    QCOMPARE(review.notes().at(0).comments.size(), 1);
    QCOMPARE(review.notes().at(0).comments.at(0).author, QStringLiteral("Ann"));
    QVERIFY(review.notes().at(0).status == kvdReviewNote::Status::Closed);

    // A file's notes are kept as they are; the same topic again replaces it.
    kvdReviewNote imported = draft;
    // A fixed id stands for a note that comes from a file. importNotes() goes by the id: the first
    // call adds the note, and the second finds the id and replaces it.
    imported.id = QStringLiteral("0f8e0a5e-4a4b-4c86-9a52-2f61c1d6a0e1");
    imported.author = QStringLiteral("someone@example.org");
    review.importNotes({imported});
    imported.title = QStringLiteral("Crack, read again");
    review.importNotes({imported});
    // Each import announces itself once through notesReset.
    QCOMPARE(reset.count(), 2);
    // Two added notes plus one imported make three, although the import ran twice.
    QCOMPARE(review.notes().size(), 3);
    QCOMPARE(review.notes().at(2).author, imported.author);
    QCOMPARE(review.notes().at(2).title, imported.title);
    // Author and title stay as imported, but the number does not: 42 gives way to 3, the next
    // after 1 and 2, and the replacement keeps it.
    QCOMPARE(review.notes().at(2).number, 3);

    review.removeNote(first.id);
    // The id is already gone, so this call changes nothing and emits no second noteRemoved.
    review.removeNote(first.id);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(review.notes().size(), 2);
    kvdReviewMeasurement m;
    m.to = QVector3D(0, 0, 1000);
    review.addMeasurement(m);
    QCOMPARE(review.measurements().size(), 1);
    // Measurements are signed with the local author, just like notes.
    QCOMPARE(review.measurements().at(0).author, QStringLiteral("Ann"));
    review.removeMeasurement(review.measurements().at(0).id);
    QVERIFY(review.measurements().isEmpty());
}

void tst_HostServices::mainWindowServiceDocksThePanel()
{
    QMainWindow window;
    kvHostMainWindowService service(&window);
    QSignalSpy registered(&service, &kvHostMainWindowService::moduleRegistered);
    // Created without a parent. The dock takes the label over as its widget and the window owns
    // the dock, so nothing is deleted by hand here.
    QPointer<QLabel> panel = new QLabel(QStringLiteral("panel"));

    service.registerModule(QStringLiteral("Collaboration"), QStringLiteral("Interaction"), panel,
                           QStringLiteral("Toolclip_XXXX"), QIcon(), QStringLiteral("Collab"), 0);

    // The module name is both the lookup key and the dock's object name. The title comes from the
    // separate "Collab" argument.
    auto* dock = qobject_cast<QKVDockWidget*>(service.getModuleDock(QStringLiteral("Collaboration")));
    QVERIFY(dock);
    QCOMPARE(dock->objectName(), QStringLiteral("Collaboration"));
    QCOMPARE(dock->windowTitle(), QStringLiteral("Collab"));
    QCOMPARE(dock->widget(), panel.data());
    QCOMPARE(dock->parentWidget(), &window);
    // Being a child of the window is not enough. The dock must also have been given a place in its
    // layout.
    QVERIFY(window.dockWidgetArea(dock) != Qt::NoDockWidgetArea);
    QCOMPARE(registered.count(), 1);
    QCOMPARE(registered.at(0).at(0).value<QKVDockWidget*>(), dock);
    QVERIFY(!service.getModuleDock(QStringLiteral("Other")));
    QCOMPARE(service.getMainWindow(), &window);
}

void tst_HostServices::mainWindowServiceIgnoresMissingPanel()
{
    QMainWindow window;
    kvHostMainWindowService service(&window);
    QStringList logged;
    kvLog::setHandler([&logged](const QString& line) { logged << line; });
    // A null panel gives no dock, and exactly one line is logged, so the caller's mistake does not
    // pass unnoticed.
    service.registerModule(QStringLiteral("Empty"), QString(), nullptr, QString(), QIcon(), QString(), 0);
    QVERIFY(!service.getModuleDock(QStringLiteral("Empty")));
    QCOMPARE(logged.size(), 1);
}

void tst_HostServices::offlineSessionRefusesJoinClearly()
{
    kvOfflineSessionService service;
    QSignalSpy failed(&service, &kvSessionService::joinFailed);
    QSignalSpy finished(&service, &kvSessionService::progressFinished);

    // With no server to ask, even an empty password passes, and the refusal comes from join()
    // instead.
    QVERIFY(service.checkPassword(QString(), QStringLiteral("server/session")));
    // The refusal arrives during the call: both signals are counted right after it, without
    // running the event loop.
    service.join(QStringLiteral("server/session"), QStringLiteral("Ann"), Qt::red, QString(), QString(), 0);

    QCOMPARE(failed.count(), 1);
    QVERIFY(!failed.at(0).at(0).toString().isEmpty());
    QCOMPARE(failed.at(0).at(1).toBool(), false);
    // The failed join also ends its progress, so a display waiting for progressFinished does not
    // stay open.
    QCOMPARE(finished.count(), 1);
    QVERIFY(!service.isConnected());
    QVERIFY(service.getUsers().isEmpty());
    // Colours are offered even without a session, and each must be valid and fully opaque.
    QVERIFY(!service.getColors().isEmpty());
    for (const QColor& color : service.getColors())
        QVERIFY(color.isValid() && color.alpha() == 255);
}

void tst_HostServices::platformServiceAnswersFromScreenAndStyle()
{
    kvTestSettingsScope scope;
    kvHostPlatformService platform;
    const QString directory = platform.getUserDataDirectory();
    QVERIFY(!directory.isEmpty());
    QVERIFY(QFileInfo(directory).isDir());
    QVERIFY(QFileInfo(directory).isWritable());
    // Under the settings scope the user data directory lies inside the scope's own folder, so the
    // test leaves the real one alone.
    QVERIFY2(directory.startsWith(scope.path()), qPrintable(directory));

    // 96 dots per inch counts as scale 1, so a screen with 144 would give 1.5.
    const double expected = QGuiApplication::primaryScreen()->logicalDotsPerInchX() / 96.0;
    QCOMPARE(platform.getScaleX(), expected);
    QVERIFY(platform.getScaleY() > 0.0);
    const int icon = QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize);
    QCOMPARE(platform.getSmallIconWidth(), icon);
    QCOMPARE(platform.getSmallIconHeight(), icon);
}

void tst_HostServices::logFormatsAndGoesToHandlerOrStderr()
{
    QStringList logged;
    kvLog::setHandler([&logged](const QString& line) { logged << line; });
    // The arguments follow printf rules, and %s takes UTF-8, as the umlaut in the file name shows.
    kvLog::error("Could not save \"%s\": error %d", "Säle.kvs", 13);
    QCOMPARE(logged, QStringList{QStringLiteral("Could not save \"Säle.kvs\": error 13")});

    // An empty handler restores output to standard error. There the line ends in a line break,
    // while a handler gets the text without one.
    kvLog::setHandler({});
    kvStderrCapture capture;
    kvLog::error("%s", "to standard error");
    QCOMPARE(capture.text(), QByteArray("to standard error\n"));
}

void tst_HostServices::platformScaleOverride()
{
    const double screen = QGuiApplication::primaryScreen()->logicalDotsPerInchX() / 96.0;
    QCOMPARE(kvPlatform::getDpiScaleX(), screen);
    kvPlatform::setDpiScaleX(2.5);
    QCOMPARE(kvPlatform::getDpiScaleX(), 2.5);
    // A value that is not positive is no scale. It removes the override of 2.5, and the screen's
    // scale applies again.
    kvPlatform::setDpiScaleX(-1.0);
    QCOMPARE(kvPlatform::getDpiScaleX(), screen);
}

// The Q_OBJECT class is defined in a .cpp, so its moc output has to be included after it.
QTEST_MAIN(tst_HostServices)
#include "tst_hostservices.moc"
