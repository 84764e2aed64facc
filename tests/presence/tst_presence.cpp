// Presence between hosts through a real server, each host a session service,
// a scene view and its presence controller (no OpenGL needed): avatars come
// and go with the session, following moves the view and a drag ends it, the
// followed host names its followers, the pointer goes with the tool and the
// cursor, the fading distances take effect at once; and kvhost hands the
// stored distances over and starts from the view it is asked for.
#include "kvHostMainWindow.h"
#include "kvHostRuntime.h"
#include "kvPresenceController.h"
#include "kvPresenceDrawing.h"
#include "kvSceneLoader.h"
#include "kvSceneView.h"

#include "kvKernelServiceFactory.h"
#include "kvNetworkSessionService.h"
#include "kvPreferencesService.h"
#include "kvSessionServer.h"
#include "kvTestFiles.h"
#include "kvTestSettingsScope.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
const QByteArray kSquareObj("v -100 -100 0\nv 100 -100 0\nv 100 100 0\nv -100 100 0\nf 1 2 3 4\n");

kvCamera looking(const QVector3D& eye, const QVector3D& target)
{
    return kvCamera(eye, QQuaternion::fromDirection(-(target - eye).normalized(), QVector3D(0, 1, 0)));
}

void send(QWidget* widget, QEvent::Type type, const QPointF& where, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, where, button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}
// The pointers' lines among what the view draws (lines of sight are thinner).
std::vector<kvViewLine> pointerLines(const kvSceneView* view)
{
    std::vector<kvViewLine> found;
    for (const kvViewLine& line : view->lines())
        if (line.width == kvPresenceDrawing::kPointerWidth)
            found.push_back(line);
    return found;
}

// The names over the view: on the plates and the edge markers.
QStringList shownNames(const kvPresenceController* presence)
{
    QStringList names;
    for (const kvPresenceOverlay::Item& item : presence->overlayItems())
        if (item.kind == kvPresenceOverlay::Item::Kind::Plate || item.kind == kvPresenceOverlay::Item::Kind::EdgeMarker)
            names << item.lines.value(0);
    return names;
}
// The overlay's item for that participant's name (plate or edge marker).
kvPresenceOverlay::Item nameItem(const kvPresenceController* presence, const QString& name)
{
    for (const kvPresenceOverlay::Item& item : presence->overlayItems())
        if ((item.kind == kvPresenceOverlay::Item::Kind::Plate
             || item.kind == kvPresenceOverlay::Item::Kind::EdgeMarker)
            && item.lines.value(0) == name)
            return item;
    return kvPresenceOverlay::Item();
}

void click(QWidget* widget, const QPointF& where)
{
    send(widget, QEvent::MouseButtonPress, where, Qt::LeftButton, Qt::LeftButton);
    send(widget, QEvent::MouseButtonRelease, where, Qt::LeftButton, Qt::NoButton);
}
} // namespace

class tst_Presence : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void avatarsComeAndGoWithTheSession();
    void aSceneLoadedWhileJoiningReachesTheOthers();
    void followingMovesTheViewUntilTheUserTakesIt();
    void theFollowedHostNamesItsFollowers();
    void thePointerGoesWithTheToolAndTheCursor();
    void fadingDistancesTakeEffectAtOnce();
    void clickingSomeoneOrTheMenuGoesToTheirViewpoint();
    void spectatorWithNobodyChosenSaysHowToChoose();
    void aLostConnectionShowsEveryoneAsStale();
    void posesAreSharedInTheFilesCoordinates();
    void kvhostHandsOverTheStoredDistancesAndStartsFromItsView();

private:
    struct Host
    {
        std::unique_ptr<kvNetworkSessionService> session;
        std::unique_ptr<kvSceneView> view;
        std::unique_ptr<QStatusBar> statusBar;
        std::unique_ptr<kvPresenceController> presence;
    };
    bool open(Host* host, const QString& name, const kvCamera& camera);
    QLabel* followersLabel(const Host& host) const;

    QTemporaryDir m_dir;
    std::shared_ptr<const kvSceneModel> m_square;
    std::unique_ptr<kvSessionServer> m_server;
    Host m_ann;
    Host m_bob;
};

void tst_Presence::initTestCase()
{
    qRegisterMetaType<kvSessionPose>();
    kvTestFiles::writeFile(m_dir.filePath(QStringLiteral("square.obj")), kSquareObj);
    const kvSceneLoader::Result result =
        kvSceneLoader::load(m_dir.filePath(QStringLiteral("square.obj")), kvSceneLoader::Options());
    QVERIFY2(result.ok, qPrintable(result.error));
    m_square = result.model;
}

void tst_Presence::init()
{
    m_server = std::make_unique<kvSessionServer>(kvSessionServerOptions());
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    QVERIFY(open(&m_ann, QStringLiteral("Ann"), looking(QVector3D(0, 0, 1500), QVector3D())));
    QVERIFY(open(&m_bob, QStringLiteral("Bob"), looking(QVector3D(1500, 0, 0), QVector3D())));
    QTRY_VERIFY(m_ann.presence->showsEveryone() && m_bob.presence->showsEveryone());
}

void tst_Presence::cleanup()
{
    for (Host* host : {&m_bob, &m_ann}) {
        host->presence.reset();
        host->statusBar.reset();
        host->view.reset();
        host->session.reset();
    }
    m_server.reset();
}

bool tst_Presence::open(Host* host, const QString& name, const kvCamera& camera)
{
    host->session = std::make_unique<kvNetworkSessionService>();
    host->session->setJoinTimeout(5000);
    host->session->setOpaqueProximityDistance(1000.0f);
    host->session->setTransparentProximityDistance(400.0f);
    host->view = std::make_unique<kvSceneView>();
    host->view->resize(400, 300);
    host->view->setModel(m_square);
    host->view->setCamera(camera, false);
    host->statusBar = std::make_unique<QStatusBar>();
    host->presence =
        std::make_unique<kvPresenceController>(host->session.get(), host->view.get(), host->statusBar.get());
    host->session->join(m_server->serverUrl() + QStringLiteral("/review"), name, QColor(0, 200, 0),
                        QStringLiteral("Lab"), QString(), 0);
    return host->session->isConnected();
}

QLabel* tst_Presence::followersLabel(const Host& host) const
{
    return host.statusBar->findChild<QLabel*>(QStringLiteral("followersLabel"));
}

void tst_Presence::avatarsComeAndGoWithTheSession()
{
    QCOMPARE(m_ann.view->markers().size(), std::size_t(1));
    QCOMPARE(shownNames(m_ann.presence.get()), QStringList{QStringLiteral("Bob")});
    QVERIFY(kvCamera::isClose(m_ann.view->markers().front().pose, m_bob.view->shownCamera(), 0.01f, 0.01f));
    QCOMPARE(shownNames(m_bob.presence.get()), QStringList{QStringLiteral("Ann")});

    // A third one arrives: she is drawn at once from the pose she sends.
    Host cy;
    QVERIFY(open(&cy, QStringLiteral("Cy"), looking(QVector3D(0, 1500, 10), QVector3D())));
    QTRY_COMPARE(m_ann.view->markers().size(), std::size_t(2));
    QTRY_COMPARE(cy.view->markers().size(), std::size_t(2));

    // Leaving takes the avatar away from the others, and the others from the one who left.
    cy.session->leave();
    QTRY_COMPARE(m_ann.view->markers().size(), std::size_t(1));
    QVERIFY(cy.view->markers().empty());
    cy.presence.reset();
    cy.statusBar.reset();

    // A dropped connection that is not taken up again does the same.
    m_ann.session->setReconnectEnabled(false);
    m_server.reset();
    QTRY_VERIFY(!m_ann.session->isConnected());
    QTRY_VERIFY(m_ann.view->markers().empty());
    QVERIFY(pointerLines(m_ann.view.get()).empty());
}

void tst_Presence::aSceneLoadedWhileJoiningReachesTheOthers()
{
    // kvhost opens the scene of its command line and joins at once; the
    // scene may finish loading after the hello has left. The others must
    // learn its checksum, or they see the avatar as from another scene.
    kvNetworkSessionService cy;
    cy.setJoinTimeout(5000);
    connect(&cy, &kvSessionService::progressChanged, this, [&cy](const QString&, int value) {
        if (value == 66)
            cy.setLocalScene(QStringLiteral("late.obj"), 0x77u, QString());
    });
    cy.join(m_server->serverUrl() + QStringLiteral("/review"), QStringLiteral("Cy"), QColor(0, 0, 200),
            QStringLiteral("Lab"), QString(), 0);
    QVERIFY(cy.isConnected());
    const quint32 cyId = cy.getLocalUser().getUserId();
    auto crcAtAnn = [this, cyId] {
        for (const kvdSessionUser& user : m_ann.session->getUsers())
            if (user.getUserId() == cyId)
                return user.getProjectCRC();
        return 0u;
    };
    QTRY_COMPARE(crcAtAnn(), 0x77u);
    cy.leave();
}

void tst_Presence::followingMovesTheViewUntilTheUserTakesIt()
{
    const quint32 annId = m_ann.session->getLocalUser().getUserId();
    QSignalSpy spectate(m_bob.session.get(), &kvSessionService::spectateChanged);
    m_bob.session->spectate(true, annId);
    QTRY_VERIFY(kvCamera::isClose(m_bob.view->shownCamera(), m_ann.view->shownCamera(), 0.1f, 0.05f));

    // Ann turns to the top: Bob's view glides there through the poses between.
    const kvCamera top = looking(QVector3D(0, 1500, 1), QVector3D());
    const kvCamera before = m_bob.view->shownCamera();
    m_ann.view->setCamera(top, false);
    bool between = false;
    QTRY_VERIFY((between = between
                     || (!kvCamera::isClose(m_bob.view->shownCamera(), before, 1.0f, 0.5f)
                         && !kvCamera::isClose(m_bob.view->shownCamera(), top, 1.0f, 0.5f)),
                 kvCamera::isClose(m_bob.view->shownCamera(), top, 0.1f, 0.05f)));
    QVERIFY(between);
    QCOMPARE(spectate.count(), 1);

    // Bob drags his view: following ends, and the camera stays where he took it.
    const QPointF middle(200, 150);
    send(m_bob.view.get(), QEvent::MouseButtonPress, middle, Qt::LeftButton, Qt::LeftButton);
    send(m_bob.view.get(), QEvent::MouseMove, middle + QPointF(40, 0), Qt::NoButton, Qt::LeftButton);
    send(m_bob.view.get(), QEvent::MouseButtonRelease, middle + QPointF(40, 0), Qt::LeftButton, Qt::NoButton);
    QCOMPARE(spectate.count(), 2);
    QCOMPARE(spectate.last().at(0).toBool(), false);
    QCOMPARE(m_bob.session->spectatedUser(), 0u);
    const kvCamera dragged = m_bob.view->shownCamera();
    QVERIFY(!kvCamera::isClose(dragged, top, 1.0f, 1.0f));
    // Ann moves on; Bob's view no longer goes with her.
    m_ann.view->setCamera(looking(QVector3D(-1500, 0, 0), QVector3D()), false);
    QTRY_VERIFY(m_bob.presence->showsEveryone());
    QVERIFY(kvCamera::isClose(m_bob.view->shownCamera(), dragged, 1e-3f, 1e-3f));

    // Choosing a standard view takes the camera too.
    m_bob.session->spectate(true, annId);
    QCOMPARE(spectate.count(), 3);
    m_bob.view->showStandardView(kvCamera::View::Front, false);
    QCOMPARE(spectate.count(), 4);
    QVERIFY(!m_bob.session->isSpectating());
}

void tst_Presence::theFollowedHostNamesItsFollowers()
{
    QLabel* label = followersLabel(m_ann);
    QVERIFY(label);
    QVERIFY(label->isHidden());
    m_bob.session->spectate(true, m_ann.session->getLocalUser().getUserId());
    QTRY_COMPARE(label->text(), QStringLiteral("Bob is following your view"));
    QVERIFY(!label->isHidden());
    QCOMPARE(m_ann.presence->followersText(), label->text());
    // Bob himself is told nothing.
    QVERIFY(followersLabel(m_bob)->isHidden());
    m_bob.session->spectate(false, 0);
    QTRY_VERIFY(label->isHidden());
    QVERIFY(m_ann.presence->followersText().isEmpty());
}

void tst_Presence::thePointerGoesWithTheToolAndTheCursor()
{
    QTRY_VERIFY(m_ann.view->hasDetail());
    // Ann's cursor rests on the square's centre; nothing shows until the tool is on.
    send(m_ann.view.get(), QEvent::MouseMove, QPointF(200, 150), Qt::NoButton, Qt::NoButton);
    QVERIFY(pointerLines(m_ann.view.get()).empty());
    m_ann.session->setPointerToolActive(true);
    QCOMPARE(pointerLines(m_ann.view.get()).size(), std::size_t(1));
    QVERIFY(pointerLines(m_ann.view.get()).front().to.length() < 1.0f);
    QTRY_COMPARE(pointerLines(m_bob.view.get()).size(), std::size_t(1));
    // Bob sees the line from Ann's avatar to the point.
    QVERIFY(pointerLines(m_bob.view.get()).front().to.length() < 1.0f);
    QTRY_VERIFY(pointerLines(m_bob.view.get()).front().from.distanceToPoint(m_ann.view->shownCamera().position())
                < 0.01f);

    // Off the model: no point, no line.
    send(m_ann.view.get(), QEvent::MouseMove, QPointF(5, 5), Qt::NoButton, Qt::NoButton);
    QVERIFY(pointerLines(m_ann.view.get()).empty());
    QTRY_VERIFY(pointerLines(m_bob.view.get()).empty());
    send(m_ann.view.get(), QEvent::MouseMove, QPointF(200, 150), Qt::NoButton, Qt::NoButton);
    QTRY_COMPARE(pointerLines(m_bob.view.get()).size(), std::size_t(1));

    // The tool off: gone on both.
    m_ann.session->setPointerToolActive(false);
    QVERIFY(pointerLines(m_ann.view.get()).empty());
    QTRY_VERIFY(pointerLines(m_bob.view.get()).empty());

    // On again; the cursor leaves the view: gone.
    m_ann.session->setPointerToolActive(true);
    QTRY_COMPARE(pointerLines(m_bob.view.get()).size(), std::size_t(1));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(m_ann.view.get(), &leave);
    QVERIFY(pointerLines(m_ann.view.get()).empty());
    QTRY_VERIFY(pointerLines(m_bob.view.get()).empty());

    // Back in, then Ann leaves the session: gone on both.
    send(m_ann.view.get(), QEvent::MouseMove, QPointF(200, 150), Qt::NoButton, Qt::NoButton);
    QTRY_COMPARE(pointerLines(m_bob.view.get()).size(), std::size_t(1));
    m_ann.session->leave();
    QVERIFY(pointerLines(m_ann.view.get()).empty());
    QTRY_VERIFY(pointerLines(m_bob.view.get()).empty());
}

void tst_Presence::fadingDistancesTakeEffectAtOnce()
{
    // Bob stands about 2121 mm from Ann: opaque with the distances of the fixture.
    QCOMPARE(m_ann.view->markers().front().opacity, 1.0f);
    m_ann.session->setOpaqueProximityDistance(4000.0f);
    m_ann.session->setTransparentProximityDistance(2000.0f);
    const float expected = (std::sqrt(2.0f) * 1500.0f - 2000.0f) / 2000.0f;
    QVERIFY2(qAbs(m_ann.view->markers().front().opacity - expected) < 1e-3f,
             qPrintable(QString::number(m_ann.view->markers().front().opacity)));
    m_ann.session->setTransparentProximityDistance(3000.0f);
    QCOMPARE(m_ann.view->markers().front().opacity, 0.0f);
}

void tst_Presence::clickingSomeoneOrTheMenuGoesToTheirViewpoint()
{
    // Bob stands off to Ann's right: a marker at the edge of her view.
    const kvPresenceOverlay::Item bob = nameItem(m_ann.presence.get(), QStringLiteral("Bob"));
    QCOMPARE(bob.kind, kvPresenceOverlay::Item::Kind::EdgeMarker);
    QVERIFY(bob.rect.center().x() > m_ann.view->width() / 2);
    const kvCamera bobsView = m_bob.view->shownCamera();
    click(m_ann.view.get(), bob.rect.center());
    QTRY_VERIFY(kvCamera::isClose(m_ann.view->shownCamera(), bobsView, 1.0f, 0.5f));
    // Gone there, not following: Bob's next move does not take Ann along.
    QCOMPARE(m_ann.session->spectatedUser(), 0u);

    // The menu of the participants does the same.
    QMenu menu;
    m_bob.presence->fillGoToMenu(&menu);
    QCOMPARE(menu.actions().size(), 1);
    QCOMPARE(menu.actions().front()->text(), QStringLiteral("Go to Ann"));
    m_ann.view->setCamera(looking(QVector3D(0, 800, 900), QVector3D()), false);
    QTRY_VERIFY(m_bob.presence->showsEveryone());
    menu.actions().front()->trigger();
    QTRY_VERIFY(kvCamera::isClose(m_bob.view->shownCamera(), m_ann.view->shownCamera(), 1.0f, 0.5f));
    QCOMPARE(m_bob.session->spectatedUser(), 0u);
}

void tst_Presence::spectatorWithNobodyChosenSaysHowToChoose()
{
    const quint32 annId = m_ann.session->getLocalUser().getUserId();
    QVERIFY(m_bob.presence->bannerLines().isEmpty());
    // Spectator mode, nobody chosen: the banner says how to choose.
    m_bob.session->spectate(true, 0);
    QTRY_COMPARE(m_bob.presence->bannerLines().size(), 1);
    QVERIFY2(m_bob.presence->bannerLines().front().contains(QStringLiteral("avatar")),
             qPrintable(m_bob.presence->bannerLines().front()));
    // Choosing Ann's marker in the view follows her.
    click(m_bob.view.get(), nameItem(m_bob.presence.get(), QStringLiteral("Ann")).rect.center());
    QTRY_COMPARE(m_bob.session->spectatedUser(), annId);
    QCOMPARE(m_bob.presence->bannerLines(), QStringList{QStringLiteral("Following Ann — drag or Esc to stop")});
    // Ann sees who follows her in her view too.
    QTRY_VERIFY(m_ann.presence->bannerLines().contains(QStringLiteral("Bob is following your view")));
    // Esc stops it.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(m_bob.view.get(), &escape);
    QCOMPARE(m_bob.session->spectatedUser(), 0u);
    QVERIFY(m_bob.presence->bannerLines().isEmpty());
    QTRY_VERIFY(m_ann.presence->bannerLines().isEmpty());
}

void tst_Presence::aLostConnectionShowsEveryoneAsStale()
{
    QCOMPARE(m_ann.view->markers().front().color, QColor(0, 200, 0));
    m_server.reset();
    QTRY_VERIFY(m_ann.session->isReconnecting());
    QTRY_COMPARE(m_ann.view->markers().front().color, kvPresenceDrawing::staleColor());
    QCOMPARE(m_ann.presence->bannerLines(), QStringList{QStringLiteral("Connection lost — reconnecting…")});
    // The list says so too.
    for (const kvdSessionUser& user : m_ann.session->getUsers())
        if (user.getUserId() != m_ann.session->getLocalUser().getUserId()) {
            QVERIFY2(user.getUserName().contains(QStringLiteral("reconnecting")), qPrintable(user.getUserName()));
            QCOMPARE(user.getUserColor().saturation(), 0);
        }
    m_ann.session->leave();
    QVERIFY(m_ann.view->markers().empty());
    QVERIFY(m_ann.presence->bannerLines().isEmpty());
}

void tst_Presence::posesAreSharedInTheFilesCoordinates()
{
    // Ann shows the file Z-up, Bob Y-up: Bob sees Ann where she is in the file.
    m_ann.view->setUpAxis(kvUpAxis::Axis::Z);
    const kvCamera annInFile = kvUpAxis::toFile(kvUpAxis::Axis::Z, m_ann.view->shownCamera());
    QTRY_VERIFY(!m_bob.view->markers().empty()
                && kvCamera::isClose(m_bob.view->markers().front().pose, annInFile, 0.5f, 0.5f));
    // And Ann sees Bob turned into her view.
    QTRY_VERIFY(!m_ann.view->markers().empty()
                && kvCamera::isClose(m_ann.view->markers().front().pose,
                                     kvUpAxis::toView(kvUpAxis::Axis::Z, m_bob.view->shownCamera()), 0.5f, 0.5f));
}

void tst_Presence::kvhostHandsOverTheStoredDistancesAndStartsFromItsView()
{
    kvTestSettingsScope scope;
    QTemporaryDir plugins;
    const QString preferencesFile = scope.path() + QStringLiteral("/preferences.ini");
    {
        kvHostCommandLine options;
        options.pluginDirectory = plugins.path();
        kvHostRuntime first(options, preferencesFile);
        first.start();
        // No stored values yet: the preferences' defaults.
        auto* session =
            qobject_cast<kvNetworkSessionService*>(kvKernelServiceFactory::the().getService<kvSessionService>());
        QVERIFY(session);
        QCOMPARE(session->opaqueProximityDistance(), 1000.0f);
        QCOMPARE(session->transparentProximityDistance(), 400.0f);
        auto* preferences = kvKernelServiceFactory::the().getService<kvPreferencesService>();
        QVERIFY(preferences->setDouble(QStringLiteral("Collaboration opaque proximity distance"), 2500.0, true));
        QVERIFY(preferences->setDouble(QStringLiteral("Collaboration transparent proximity distance"), 750.0, true));
        first.shutdown();
    }
    kvHostCommandLine options;
    options.pluginDirectory = plugins.path();
    QString error;
    QVERIFY(options.parse({QStringLiteral("kvhost"), QStringLiteral("--view"), QStringLiteral("top")}, &error));
    kvHostRuntime runtime(options, preferencesFile);
    runtime.start();
    auto* session =
        qobject_cast<kvNetworkSessionService*>(kvKernelServiceFactory::the().getService<kvSessionService>());
    QVERIFY(session);
    QCOMPARE(session->opaqueProximityDistance(), 2500.0f);
    QCOMPARE(session->transparentProximityDistance(), 750.0f);
    // The view looks straight down, and the session has that pose to send.
    const kvCamera shown = runtime.window()->sceneView()->shownCamera();
    QVERIFY(qAbs(shown.forward().y() + 1.0f) < 1e-4f);
    QVERIFY(kvCamera::isClose(kvPresenceController::toCamera(session->localPose()), shown, 1e-3f, 1e-3f));
    runtime.shutdown();
}

QTEST_MAIN(tst_Presence)
#include "tst_presence.moc"
