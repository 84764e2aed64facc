// Two hosts' views on real OpenGL contexts (Mesa's llvmpipe under Xvfb), each
// joined to one session on a real server through its own session service:
// each view shows the other participant's avatar, in their colour, where
// their camera is, and not its own; the pointer shows in both views.
#include "kvPresenceController.h"
#include "kvPresenceDrawing.h"
#include "kvSceneLoader.h"
#include "kvSceneView.h"

#include "kvNetworkSessionService.h"
#include "kvSessionServer.h"
#include "kvTestFiles.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// A red square of 200 mm in the plane z = 0, facing +z.
const QByteArray kSquareObj("mtllib square.mtl\nusemtl red\n"
                            "v -100 -100 0\nv 100 -100 0\nv 100 100 0\nv -100 100 0\nf 1 2 3 4\n");
const QByteArray kSquareMtl("newmtl red\nKd 1 0 0\n");

const QColor kAnnColor(0, 200, 0);
const QColor kBobColor(230, 0, 230);

bool isGreen(const QColor& c)
{
    return c.green() > 60 && c.green() > 2 * c.red() && c.green() > 2 * c.blue();
}

bool isMagenta(const QColor& c)
{
    return c.red() > 60 && c.blue() > 60 && c.green() * 2 < c.red() && c.green() * 2 < c.blue();
}

int countWhere(const QImage& image, const QRect& area, bool (*test)(const QColor&))
{
    int n = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            n += test(image.pixelColor(x, y)) ? 1 : 0;
    return n;
}

// A camera at `eye` that looks at `target`, the scene's up kept up.
kvCamera looking(const QVector3D& eye, const QVector3D& target)
{
    return kvCamera(eye, QQuaternion::fromDirection(-(target - eye).normalized(), QVector3D(0, 1, 0)));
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
} // namespace

class tst_PresenceView : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void eachViewShowsTheOtherWhereTheyAre();
    void thePointerShowsInBothViews();

private:
    struct Host
    {
        std::unique_ptr<kvNetworkSessionService> session;
        std::unique_ptr<kvSceneView> view;
        std::unique_ptr<kvPresenceController> presence;
    };
    bool open(Host* host, const QString& name, const QColor& color, const kvCamera& camera);
    QPoint whereShown(const Host& host, const QVector3D& point) const;

    QTemporaryDir m_dir;
    std::shared_ptr<const kvSceneModel> m_square;
    std::unique_ptr<kvSessionServer> m_server;
    Host m_ann;
    Host m_bob;
};

void tst_PresenceView::initTestCase()
{
    qRegisterMetaType<kvSessionPose>();
    kvTestFiles::writeFile(m_dir.filePath(QStringLiteral("square.obj")), kSquareObj);
    kvTestFiles::writeFile(m_dir.filePath(QStringLiteral("square.mtl")), kSquareMtl);
    const kvSceneLoader::Result result =
        kvSceneLoader::load(m_dir.filePath(QStringLiteral("square.obj")), kvSceneLoader::Options());
    QVERIFY2(result.ok, qPrintable(result.error));
    m_square = result.model;
}

void tst_PresenceView::init()
{
    m_server = std::make_unique<kvSessionServer>(kvSessionServerOptions());
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    // Both beside the square, above its top edge, looking at each other.
    const QVector3D annEye(-300, 250, 1000), bobEye(300, 250, -1000);
    QVERIFY(open(&m_ann, QStringLiteral("Ann"), kAnnColor, looking(annEye, bobEye)));
    QVERIFY(open(&m_bob, QStringLiteral("Bob"), kBobColor, looking(bobEye, annEye)));
}

void tst_PresenceView::cleanup()
{
    for (Host* host : {&m_bob, &m_ann}) {
        host->presence.reset();
        host->view.reset();
        host->session.reset();
    }
    m_server.reset();
}

bool tst_PresenceView::open(Host* host, const QString& name, const QColor& color, const kvCamera& camera)
{
    host->session = std::make_unique<kvNetworkSessionService>();
    host->session->setJoinTimeout(5000);
    // The same scene on both: the avatars are drawn at full strength.
    host->session->setLocalScene(QStringLiteral("square.obj"), 0x5155u, QString());
    host->session->setOpaqueProximityDistance(1000.0f);
    host->session->setTransparentProximityDistance(400.0f);
    host->view = std::make_unique<kvSceneView>();
    host->view->resize(400, 300);
    host->view->show();
    if (!QTest::qWaitForWindowExposed(host->view.get()))
        return false;
    host->view->setModel(m_square);
    host->view->setCamera(camera, false);
    host->presence = std::make_unique<kvPresenceController>(host->session.get(), host->view.get(), nullptr);
    host->session->join(m_server->serverUrl() + QStringLiteral("/review"), name, color, QStringLiteral("Lab"),
                        QString(), 0);
    return host->session->isConnected();
}

QPoint tst_PresenceView::whereShown(const Host& host, const QVector3D& point) const
{
    QPointF where;
    if (!host.view->shownCamera().project(point, QSizeF(host.view->size()), &where))
        return QPoint(-1000, -1000);
    const qreal ratio = host.view->devicePixelRatioF();
    return (where * ratio).toPoint();
}

void tst_PresenceView::eachViewShowsTheOtherWhereTheyAre()
{
    // Each has the other's pose, and draws one avatar: the other's.
    QTRY_VERIFY(m_ann.presence->showsEveryone() && m_bob.presence->showsEveryone());
    QCOMPARE(m_ann.view->markers().size(), std::size_t(1));
    QCOMPARE(m_bob.view->markers().size(), std::size_t(1));

    const QImage annSees = m_ann.view->grabFramebuffer();
    const QImage bobSees = m_bob.view->grabFramebuffer();
    QVERIFY(!annSees.isNull() && !bobSees.isNull());
    QVERIFY2(m_ann.view->hasRenderer(), "No OpenGL 3.3 core context: run under xvfb-run (Mesa's llvmpipe).");
    // Bob's camera is at the centre of Ann's view, Ann's at the centre of Bob's.
    const QPoint bobInAnn = whereShown(m_ann, m_bob.view->shownCamera().position());
    const QPoint annInBob = whereShown(m_bob, m_ann.view->shownCamera().position());
    QVERIFY(QRect(0, 0, annSees.width(), annSees.height()).contains(bobInAnn));
    // The shape and the name above it.
    const QRect aroundBob(bobInAnn - QPoint(40, 50), QSize(80, 75));
    const QRect aroundAnn(annInBob - QPoint(40, 50), QSize(80, 75));
    const int bobAtHisPlace = countWhere(annSees, aroundBob, isMagenta);
    const int annAtHerPlace = countWhere(bobSees, aroundAnn, isGreen);
    QVERIFY2(bobAtHisPlace > 30, qPrintable(QString::number(bobAtHisPlace)));
    QVERIFY2(annAtHerPlace > 30, qPrintable(QString::number(annAtHerPlace)));
    // The name is written above the shape, in the frame and in the widget's
    // picture (what a screenshot saves) alike.
    const QRect nameArea(bobInAnn - QPoint(40, 50), QSize(80, 24));
    const int nameInFrame = countWhere(annSees, nameArea, isMagenta);
    const int nameInPicture = countWhere(m_ann.view->grab().toImage(), nameArea, isMagenta);
    QVERIFY2(nameInFrame > 15, qPrintable(QString::number(nameInFrame)));
    QVERIFY2(nameInPicture > 15, qPrintable(QString::number(nameInPicture)));
    // Nowhere else, and no one sees their own avatar.
    QCOMPARE(countWhere(annSees, annSees.rect(), isMagenta), bobAtHisPlace);
    QCOMPARE(countWhere(bobSees, bobSees.rect(), isGreen), annAtHerPlace);
    QCOMPARE(countWhere(annSees, annSees.rect(), isGreen), 0);
    QCOMPARE(countWhere(bobSees, bobSees.rect(), isMagenta), 0);

    // Bob turns away: Ann's view shows him turned, at the same place; moved
    // far to the side, he leaves the middle of her view.
    m_bob.view->setCamera(looking(QVector3D(2000, 250, -1000), QVector3D(2000, 250, -3000)), false);
    QTRY_VERIFY(m_ann.presence->showsEveryone()
                && kvCamera::isClose(m_ann.view->markers().front().pose, m_bob.view->shownCamera(), 0.5f, 0.1f));
    const QImage later = m_ann.view->grabFramebuffer();
    QCOMPARE(countWhere(later, aroundBob, isMagenta), 0);
}

void tst_PresenceView::thePointerShowsInBothViews()
{
    QTRY_VERIFY(m_ann.presence->showsEveryone() && m_bob.presence->showsEveryone());
    QTRY_VERIFY(m_ann.view->hasDetail());
    m_ann.session->setPointerToolActive(true);
    // Ann points at the square's centre.
    const QPoint centre = whereShown(m_ann, QVector3D(0, 0, 0));
    QMouseEvent move(QEvent::MouseMove, QPointF(centre) / m_ann.view->devicePixelRatioF(), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(m_ann.view.get(), &move);
    QTRY_COMPARE(pointerLines(m_ann.view.get()).size(), std::size_t(1));
    QTRY_COMPARE(pointerLines(m_bob.view.get()).size(), std::size_t(1));
    QVERIFY(pointerLines(m_bob.view.get()).front().to.distanceToPoint(QVector3D(0, 0, 0)) < 5.0f);

    // Bob sees a green line from Ann's avatar to a green dot on the square.
    QTRY_VERIFY(m_bob.presence->showsEveryone());
    const QImage bobSees = m_bob.view->grabFramebuffer();
    const QPoint dotInBob = whereShown(m_bob, QVector3D(0, 0, 0));
    QVERIFY2(countWhere(bobSees, QRect(dotInBob - QPoint(6, 6), QSize(13, 13)), isGreen) > 10,
             qPrintable(QString::number(countWhere(bobSees, QRect(dotInBob - QPoint(6, 6), QSize(13, 13)), isGreen))));
    // Ann sees her own dot there in her colour.
    const QImage annSees = m_ann.view->grabFramebuffer();
    QVERIFY(countWhere(annSees, QRect(centre - QPoint(6, 6), QSize(13, 13)), isGreen) > 10);

    // The cursor leaves Ann's view: the pointer is gone on both.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(m_ann.view.get(), &leave);
    QTRY_VERIFY(pointerLines(m_ann.view.get()).empty() && pointerLines(m_bob.view.get()).empty());
}

QTEST_MAIN(tst_PresenceView)
#include "tst_presenceview.moc"
