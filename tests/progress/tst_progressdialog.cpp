/*
 * Drives a progress dialog through signals emitted by a scripted session service, and checks its
 * widgets, its pixels and the calls that reach the service. Each test gets its own host, builds a
 * dialog on the host's window and then emits progressChanged or progressFinished as the service
 * would. A press on Abort travels the other way and is counted in the service's call record. Most
 * checks follow the emit directly, with no wait, so the dialog has to react within the signal. The
 * dialog must go before the host that supplies its window and service.
 */
#include "kvSessionProgressGUIW.h"

#include <kvTestHost.h>

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

// QtTest finds the private slots through the meta-object: initTestCase runs once, while init and
// cleanup surround every test function, and every data row of objectName. State in the two members
// therefore never carries over from one test to the next.
class tst_ProgressDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void constructionLeavesTheDialogHiddenWithItsForm();
    void objectName_data();
    void objectName();
    void negativeProgressShowsBusyBar();
    void progressAfterBusyTurnsIntoPercentBar();
    void abortIsSentOncePerShowing();
    void finishedHidesAndFinishedWhileHiddenChangesNothing();
    void abortPressRunsNestedWhileProgressIsReported();
    void maskRoundsTheCornersAfterPainting();
    void paintsAGreyEdgeOverATranslucentFill();
    void declaresItsInterfaceInOrder();

private:
    kvSessionProgressGUIW* makeDialog(const QString& name = QString());
    // Goes through m_host, so it may be called only between init and cleanup; outside that span
    // m_host is null.
    kvScriptedSessionService* session() const { return m_host->session(); }

    std::unique_ptr<kvTestHost> m_host;
    // A QPointer because the host's window is the dialog's parent and may delete it first; the
    // pointer then turns null and the delete in cleanup does nothing.
    QPointer<kvSessionProgressGUIW> m_dialog;
};

void tst_ProgressDialog::initTestCase()
{
    // Set before init builds the first host, so that a QSettings created without arguments uses
    // names of this test's own.
    QCoreApplication::setOrganizationName(QStringLiteral("KalvoTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_progressdialog"));
}

void tst_ProgressDialog::init()
{
    // A new host also means an empty call record, which lets the tests compare absolute counts
    // such as 1 or 2.
    m_host = std::make_unique<kvTestHost>();
}

void tst_ProgressDialog::cleanup()
{
    // Deleted while its parent window and the service still exist. The wait at the end runs the
    // event loop until no top-level widget is left, so a leaked window fails here instead of
    // disturbing the next test.
    delete m_dialog.data();
    m_host.reset();
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

// Meant for one call per test: a second call would overwrite m_dialog, and the earlier dialog
// would live on under the window, still reacting to the session.
kvSessionProgressGUIW* tst_ProgressDialog::makeDialog(const QString& name)
{
    m_dialog = new kvSessionProgressGUIW(m_host->window(), name);
    return m_dialog;
}

void tst_ProgressDialog::constructionLeavesTheDialogHiddenWithItsForm()
{
    kvSessionProgressGUIW* dialog = makeDialog();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->parentWidget(), static_cast<QWidget*>(m_host->window()));
    QVERIFY(dialog->windowFlags().testFlag(Qt::Tool));
    QVERIFY(dialog->windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(dialog->isModal());
    QVERIFY(dialog->testAttribute(Qt::WA_TranslucentBackground));
    QCOMPARE(dialog->size(), QSize(396, 92));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Collaboration"));
    // The form is a second base class, so its subobject can lie at another address than the
    // dialog. The static_cast applies that offset before the conversion to void*, and qt_metacast
    // must return the same adjusted address.
    QCOMPARE(dialog->qt_metacast("Ui::kvSessionProgressGUI"),
             static_cast<void*>(static_cast<Ui::kvSessionProgressGUI*>(dialog)));

    QCOMPARE(dialog->_label->text(), QStringLiteral("Connecting to collaboration server ..."));
    QCOMPARE(dialog->_label->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
    QVERIFY(!dialog->_label->wordWrap());
    QCOMPARE(dialog->_abort->text(), QStringLiteral("Abort"));

    auto* grid = qobject_cast<QGridLayout*>(dialog->layout());
    QVERIFY(grid);
    QCOMPARE(grid, dialog->gridLayout);
    QCOMPARE(grid->spacing(), 5);
    QCOMPARE(grid->contentsMargins(), QMargins(5, 5, 5, 5));
    int row, column, rowSpan, columnSpan;
    // getItemPosition fills row, column, row span and column span in that order. The label and the
    // bar each span both columns of rows 0 and 1; Abort sits in row 2, column 1, and the spacer in
    // column 0 pushes it to the right.
    grid->getItemPosition(grid->indexOf(dialog->_label), &row, &column, &rowSpan, &columnSpan);
    QCOMPARE(QList<int>({row, column, rowSpan, columnSpan}), QList<int>({0, 0, 1, 2}));
    grid->getItemPosition(grid->indexOf(dialog->_progress), &row, &column, &rowSpan, &columnSpan);
    QCOMPARE(QList<int>({row, column, rowSpan, columnSpan}), QList<int>({1, 0, 1, 2}));
    grid->getItemPosition(grid->indexOf(dialog->_abort), &row, &column, &rowSpan, &columnSpan);
    QCOMPARE(QList<int>({row, column, rowSpan, columnSpan}), QList<int>({2, 1, 1, 1}));
    QLayoutItem* spacer = grid->itemAtPosition(2, 0);
    QVERIFY(spacer && spacer->spacerItem());
    QCOMPARE(spacer->sizeHint(), QSize(151, 20));
    QCOMPARE(spacer->expandingDirections(), Qt::Horizontal);

    // Nothing is shown or called until the service reports progress.
    QVERIFY(session()->calls.isEmpty());
}

void tst_ProgressDialog::objectName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    // The null QString is also what makeDialog passes by default, so this row covers the name that
    // the other tests' dialogs get.
    QTest::newRow("empty name takes the form's") << QString() << QStringLiteral("kvSessionProgressGUI");
    QTest::newRow("given name is kept") << QStringLiteral("progress") << QStringLiteral("progress");
}

void tst_ProgressDialog::objectName()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(makeDialog(name)->objectName(), expected);
}

void tst_ProgressDialog::negativeProgressShowsBusyBar()
{
    kvSessionProgressGUIW* dialog = makeDialog();
    emit session()->progressChanged(QStringLiteral("Looking up the server"), -1);

    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->_label->text(), QStringLiteral("Looking up the server"));
    // A QProgressBar whose minimum and maximum are both 0 shows a busy indicator instead of a
    // percentage; that is how a progress of -1 appears.
    QCOMPARE(dialog->_progress->minimum(), 0);
    QCOMPARE(dialog->_progress->maximum(), 0);
    QVERIFY(dialog->_abort->isEnabled());
    QCOMPARE(session()->count("abortConnecting"), 0);
}

void tst_ProgressDialog::progressAfterBusyTurnsIntoPercentBar()
{
    kvSessionProgressGUIW* dialog = makeDialog();
    QSignalSpy rangeSpy(dialog->_progress, &QProgressBar::valueChanged);
    emit session()->progressChanged(QStringLiteral("Connecting"), -1);
    // The range has to grow from 0..0 back to 0..100, otherwise 40 would not read as 40 percent.
    emit session()->progressChanged(QStringLiteral("Loading"), 40);

    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->_label->text(), QStringLiteral("Loading"));
    QCOMPARE(dialog->_progress->minimum(), 0);
    QCOMPARE(dialog->_progress->maximum(), 100);
    QCOMPARE(dialog->_progress->value(), 40);

    emit session()->progressChanged(QStringLiteral("Done"), 100);
    QCOMPARE(dialog->_progress->maximum(), 100);
    QCOMPARE(dialog->_progress->value(), 100);

    // And back to busy within the same showing.
    emit session()->progressChanged(QStringLiteral("Waiting"), -1);
    QCOMPARE(dialog->_progress->maximum(), 0);
}

void tst_ProgressDialog::abortIsSentOncePerShowing()
{
    kvSessionProgressGUIW* dialog = makeDialog();
    emit session()->progressChanged(QStringLiteral("Connecting"), -1);
    QVERIFY(dialog->_abort->isEnabled());

    QTest::mouseClick(dialog->_abort, Qt::LeftButton);
    // The first click already disabled the button, so neither this click nor click() below emits
    // anything and the count stays at 1.
    QTest::mouseClick(dialog->_abort, Qt::LeftButton);
    dialog->_abort->click();
    QCOMPARE(session()->count("abortConnecting"), 1);
    QVERIFY(!dialog->_abort->isEnabled());

    // More progress within the same showing keeps the button disabled.
    emit session()->progressChanged(QStringLiteral("Still connecting"), 10);
    QVERIFY(!dialog->_abort->isEnabled());

    // The next showing offers Abort again.
    emit session()->progressFinished();
    emit session()->progressChanged(QStringLiteral("Connecting again"), -1);
    QVERIFY(dialog->_abort->isEnabled());
    QTest::mouseClick(dialog->_abort, Qt::LeftButton);
    QCOMPARE(session()->count("abortConnecting"), 2);
}

void tst_ProgressDialog::finishedHidesAndFinishedWhileHiddenChangesNothing()
{
    kvSessionProgressGUIW* dialog = makeDialog();
    // The dialog has not been shown yet, so the label must keep the form's initial text.
    emit session()->progressFinished();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->_label->text(), QStringLiteral("Connecting to collaboration server ..."));

    emit session()->progressChanged(QStringLiteral("Connecting"), 50);
    QVERIFY(dialog->isVisible());
    emit session()->progressFinished();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(session()->count("abortConnecting"), 0);
}

void tst_ProgressDialog::abortPressRunsNestedWhileProgressIsReported()
{
    kvSessionProgressGUIW* dialog = makeDialog();
    // The service reports progress from inside its join; a press on Abort that
    // is waiting in the event queue must reach the service before join returns.
    bool abortedInsideJoin = false;
    // The lambda refers to locals of this function, so join may be called only before it returns;
    // cleanup then drops the host.
    session()->onJoin = [&](const QString&, const QString&) {
        emit session()->progressChanged(QStringLiteral("Connecting"), -1);
        const QPoint centre = dialog->_abort->rect().center();
        // Posted, not sent: the press and the release wait in the queue, which takes ownership of
        // them. Nothing in this lambda runs the event loop, so only the handling of the next
        // progressChanged can deliver them.
        QCoreApplication::postEvent(
            dialog->_abort,
            new QMouseEvent(QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(
            dialog->_abort,
            new QMouseEvent(QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
        emit session()->progressChanged(QStringLiteral("Connecting"), 30);
        // Recorded before join returns, since a later check could not tell a nested delivery from
        // a late one. It stays false if onJoin never runs.
        abortedInsideJoin = session()->count("abortConnecting") == 1;
        emit session()->progressFinished();
    };
    session()->join(QStringLiteral("host:1/abc"), QStringLiteral("me"), Qt::red, QString(), QString(), 0);

    QVERIFY(abortedInsideJoin);
    QCOMPARE(session()->count("abortConnecting"), 1);
    QVERIFY(!dialog->isVisible());
}

void tst_ProgressDialog::maskRoundsTheCornersAfterPainting()
{
    kvSessionProgressGUIW* dialog = makeDialog();
    emit session()->progressChanged(QStringLiteral("Connecting"), -1);
    QVERIFY(dialog->isVisible());
    const QImage image = dialog->grab().toImage();
    QVERIFY(!image.isNull());
    // repaint paints at once, but only a visible widget, hence the check above; the mask is read
    // after it.
    dialog->repaint();

    const QRegion mask = dialog->mask();
    // QRect's right() and bottom() are the last pixels inside: for 396 by 92 they are 395 and 91,
    // and the centre is (197, 45). The corners tested are thus real pixels of the dialog that the
    // mask must cut off.
    const QRect r = dialog->rect();
    QVERIFY(!mask.isEmpty());
    for (const QPoint& corner : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()})
        QVERIFY2(!mask.contains(corner),
                 qPrintable(QStringLiteral("corner %1,%2 kept").arg(corner.x()).arg(corner.y())));
    QVERIFY(mask.contains(r.center()));
    QVERIFY(mask.contains(QPoint(r.center().x(), r.top())));
    QVERIFY(mask.contains(QPoint(r.center().x(), r.bottom())));
    QVERIFY(mask.contains(QPoint(r.left(), r.center().y())));
    QVERIFY(mask.contains(QPoint(r.right(), r.center().y())));

    // The painted edge is the grey pen along the middle of the top edge.
    QCOMPARE(image.pixelColor(r.center().x(), 0).red(), 127);
}

void tst_ProgressDialog::paintsAGreyEdgeOverATranslucentFill()
{
    kvSessionProgressGUIW* dialog = makeDialog();
    emit session()->progressChanged(QStringLiteral("Connecting"), -1);
    // The translucent background lets the grabbed image keep its alpha, so the fill's 75 can be
    // read back. Exact comparison works because black stays 0 under premultiplied alpha and the
    // edge is opaque.
    const QImage image = dialog->grab().toImage();
    const QRect r = dialog->rect();
    const int midX = r.center().x();
    const int midY = r.center().y();

    // A two-pixel pen centred on the outline: the outermost row and column
    // of every edge take the opaque grey, aliased, so nothing is blended.
    for (const QPoint& edge :
         {QPoint(midX, r.top()), QPoint(midX, r.bottom()), QPoint(r.left(), midY), QPoint(r.right(), midY)})
        QCOMPARE(image.pixelColor(edge).rgba(), QColor(127, 127, 127, 255).rgba());
    // Inside the pen, in the layout's margin, only the fill shows: black at 75 of 255.
    for (const QPoint& margin : {QPoint(midX, r.top() + 3), QPoint(r.left() + 3, midY), QPoint(r.right() - 3, midY),
                                 QPoint(midX, r.bottom() - 3)})
        QCOMPARE(image.pixelColor(margin).rgba(), QColor(0, 0, 0, 75).rgba());
}

void tst_ProgressDialog::declaresItsInterfaceInOrder()
{
    const QMetaObject& meta = kvSessionProgressGUIW::staticMetaObject;
    QCOMPARE(meta.className(), "kvSessionProgressGUIW");
    QCOMPARE(meta.superClass(), &QDialog::staticMetaObject);
    QStringList signalList, slotList;
    // Starting at methodOffset leaves out what QDialog and its bases declare. The meta-object
    // lists signals before slots, each in declaration order, so reordering, adding or renaming one
    // in the header fails the comparisons below.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() == QMetaMethod::Signal)
            signalList << QString::fromLatin1(method.methodSignature());
        else if (method.methodType() == QMetaMethod::Slot) {
            QCOMPARE(method.access(), QMetaMethod::Private);
            // Signatures are normalized: a const QString& parameter appears as QString, without
            // spaces or parameter names. The expected strings must be written in that form.
            slotList << QString::fromLatin1(method.methodSignature());
        }
    }
    QCOMPARE(
        signalList,
        QStringList({"textChanged(QString)", "maxProgressChanged(int)", "progressChanged(int)", "abortTriggered()"}));
    QCOMPARE(slotList, QStringList({"clickedAbort()", "setProgress(QString,int)", "setFinished()"}));
}

QTEST_MAIN(tst_ProgressDialog)
#include "tst_progressdialog.moc"
