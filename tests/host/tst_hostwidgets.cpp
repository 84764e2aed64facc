// The host widget kit and icon manager, as a panel uses them.
#include "QKVCollapsibleFrame.h"
#include "QKVColor.h"
#include "QKVColorButton.h"
#include "QKVDomDocumentWriter.h"
#include "QKVSlider.h"
#include "QKVToolBar.h"
#include "kvHeaderView.h"
#include "kvIconManager.h"

#include "kvModalAnswerer.h"

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QDomDocument>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

// Each test builds a widget, drives it as a user or a generated form would, with clicks, triggered
// actions and properties, and reads the result back through the public interface and recorded
// signals. Modal dialogs are answered by a queue that is filled beforehand. Widgets with a parent
// are owned by it, and the window or frame at the top lives on the stack, so a test ends with no
// top-level widget left.
class tst_HostWidgets : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();

    void colorReadsBackWhatWasSet_data();
    void colorReadsBackWhatWasSet();
    void colorButtonAcceptedChooserSetsAndSignals();
    void colorButtonCancelledChooserChangesNothing();
    void collapsibleFrameFoldsItsPage();
    void fixLayoutsWidensLabelColumns();
    void headerMenuHidesColumnsThroughHooks();
    void headerMenuKeepsOneColumnVisible();
    void sliderTakesMaxValueFromFormProperty();
    void toolBarShowsQuickActionWithText();
    void iconsExistForEveryNameUsed_data();
    void iconsExistForEveryNameUsed();
    void imagesRenderAtRequestedSize();
    void domWriterEscapesAttributes();
};

void tst_HostWidgets::cleanup()
{
    // Gives deferred deletions time to happen. A window that stays open fails the test that
    // created it.
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

// Covers both ends of the range and values between them, where a rounding error of one step would
// show.
void tst_HostWidgets::colorReadsBackWhatWasSet_data()
{
    QTest::addColumn<QColor>("color");
    QTest::newRow("black") << QColor(0, 0, 0);
    QTest::newRow("white") << QColor(255, 255, 255);
    QTest::newRow("odd components") << QColor(1, 127, 254);
    QTest::newRow("palette orange") << QColor(255, 127, 14);
}

void tst_HostWidgets::colorReadsBackWhatWasSet()
{
    QFETCH(QColor, color);
    // As the panel does it: components over 255 in, gamma QColor out.
    QKVColor kv;
    // 127 goes in as 127 / 255, about 0.498, and must come out as 127 again. Cutting off the
    // fraction on the way back, instead of rounding, could give 126.
    kv.setGammaRGB(color.red() / 255.0f, color.green() / 255.0f, color.blue() / 255.0f);
    const QColor back = kv.getGammaQColor();
    QCOMPARE(back.red(), color.red());
    QCOMPARE(back.green(), color.green());
    QCOMPARE(back.blue(), color.blue());
    // No alpha was set, and the colour is opaque.
    QCOMPARE(back.alpha(), 255);
}

void tst_HostWidgets::colorButtonAcceptedChooserSetsAndSignals()
{
    QWidget window;
    // The second argument becomes the object name, and the window owns the button.
    auto* button = new QKVColorButton(&window, "colorButton");
    QCOMPARE(button->objectName(), QStringLiteral("colorButton"));
    button->setColor(QKVColor(1.0f, 0.0f, 0.0f));
    window.show();
    QSignalSpy accepted(button, &QKVColorButton::userAccepted);
    QSignalSpy chosen(button, &QKVColorButton::finalColorChosen);

    kvModalAnswerer answerer;
    QColor offered;
    // Queued before the click, because the chooser is modal and click() does not return until it
    // is closed. A failing QVERIFY leaves only this function, not the test.
    answerer.enqueue([&offered](QWidget* dialog) {
        auto* chooser = qobject_cast<QColorDialog*>(dialog);
        QVERIFY(chooser);
        // Read before anything is changed: the chooser must open with the button's current colour,
        // here red.
        offered = chooser->currentColor();
        chooser->setCurrentColor(QColor(0, 128, 255));
        chooser->accept();
    });
    button->click();

    // Zero proves that the chooser opened and the answer was used.
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(offered, QColor(255, 0, 0));
    QCOMPARE(accepted.count(), 1);
    QCOMPARE(chosen.count(), 1);
    // The signal carries the new colour, and the button holds the same one.
    QCOMPARE(chosen.at(0).at(0).value<QKVColor>().getGammaQColor(), QColor(0, 128, 255));
    QCOMPARE(button->getColor().getGammaQColor(), QColor(0, 128, 255));
}

void tst_HostWidgets::colorButtonCancelledChooserChangesNothing()
{
    QWidget window;
    auto* button = new QKVColorButton(&window);
    button->setColor(QKVColor(0.0f, 1.0f, 0.0f));
    window.show();
    QSignalSpy accepted(button, &QKVColorButton::userAccepted);
    QSignalSpy chosen(button, &QKVColorButton::finalColorChosen);

    kvModalAnswerer answerer;
    answerer.enqueue([](QWidget* dialog) {
        auto* chooser = qobject_cast<QColorDialog*>(dialog);
        QVERIFY(chooser);
        // Blue is picked before cancelling, so a button that follows the chooser while it is open
        // would be caught.
        chooser->setCurrentColor(Qt::blue);
        chooser->reject();
    });
    button->click();

    // Needed here above all: without it, the checks below would also pass if no chooser had
    // opened.
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(accepted.count(), 0);
    QCOMPARE(chosen.count(), 0);
    QCOMPARE(button->getColor().getGammaQColor(), QColor(0, 255, 0));
}

void tst_HostWidgets::collapsibleFrameFoldsItsPage()
{
    QKVCollapsibleFrame frame;
    auto* page = new QLabel(QStringLiteral("page"));
    frame.addPage(page);
    frame.setCaption(QStringLiteral("Profile"));
    // isVisible() is true only if all parents are shown too, so the frame has to be shown before
    // the page is checked.
    frame.show();
    QCOMPARE(frame.page(), page);
    // addPage() makes the frame the parent of the page, which thereby owns it.
    QCOMPARE(page->parentWidget(), &frame);
    QVERIFY(page->isVisible());
    QSignalSpy collapsed(&frame, &QKVCollapsibleFrame::collapsedChanged);

    // The caption is found by its type, as the frame's tool button, and a click on it toggles the
    // page.
    auto* caption = frame.findChild<QToolButton*>();
    QVERIFY(caption);
    QCOMPARE(caption->text(), QStringLiteral("Profile"));
    caption->click();
    QVERIFY(frame.isCollapsed());
    QVERIFY(!page->isVisible());
    caption->click();
    QVERIFY(!frame.isCollapsed());
    QVERIFY(page->isVisible());
    // One signal per change, each carrying the new state: true when folding, false when unfolding.
    QCOMPARE(collapsed.count(), 2);
    QCOMPARE(collapsed.at(0).at(0).toBool(), true);
    QCOMPARE(collapsed.at(1).at(0).toBool(), false);

    // A page added while folded stays folded.
    frame.setCollapsed(true);
    auto* second = new QLabel(QStringLiteral("second"));
    frame.addPage(second);
    // The frame itself is visible, so the page is hidden only because of the folded state.
    QVERIFY(!second->isVisible());
}

void tst_HostWidgets::fixLayoutsWidensLabelColumns()
{
    QWidget root;
    auto* outer = new QVBoxLayout(&root);
    auto* frame = new QKVCollapsibleFrame;
    outer->addWidget(frame);
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->addWidget(new QLabel(QStringLiteral("Name")), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("field")), 0, 1);
    frame->addPage(page);

    // The grid is not in the root's own layout but in a page inside the frame, so the call has to
    // search all the way down. Only the first column, which holds the labels, gets the width of
    // 80.
    QKVCollapsibleFrame::fixLayouts(&root, 80);
    QCOMPARE(grid->columnMinimumWidth(0), 80);
    QCOMPARE(grid->columnMinimumWidth(1), 0);
}

namespace {
// Three columns, with "Scene" at index 1. The parent owns the tree.
QTreeWidget* makeTree(QWidget* parent)
{
    auto* tree = new QTreeWidget(parent);
    tree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Scene"), QStringLiteral("Room")});
    return tree;
}
} // namespace

void tst_HostWidgets::headerMenuHidesColumnsThroughHooks()
{
    QWidget window;
    QTreeWidget* tree = makeTree(&window);
    auto* header = new kvHeaderView<QTreeWidget>(tree, &window);
    // The tree takes over the header, so neither is deleted by hand.
    tree->setHeader(header);

    // Created without a parent, so the menu belongs to the caller.
    std::unique_ptr<QMenu> menu(header->createColumnMenu(nullptr));
    const QList<QAction*> actions = menu->actions();
    QCOMPARE(actions.size(), 3);
    QCOMPARE(actions.at(1)->text(), QStringLiteral("Scene"));
    // Checked means visible, and a new tree shows all its columns.
    for (QAction* action : actions)
        QVERIFY(action->isCheckable() && action->isChecked());

    // trigger() unchecks the action as a click would, and that hides the column in the tree.
    actions.at(1)->trigger();
    QVERIFY(tree->isColumnHidden(1));
    QVERIFY(!tree->isColumnHidden(0));

    // The next menu shows the hidden column unchecked, and checking brings it back.
    std::unique_ptr<QMenu> next(header->createColumnMenu(nullptr));
    QVERIFY(!next->actions().at(1)->isChecked());
    next->actions().at(1)->trigger();
    QVERIFY(!tree->isColumnHidden(1));
}

void tst_HostWidgets::headerMenuKeepsOneColumnVisible()
{
    QWidget window;
    QTreeWidget* tree = makeTree(&window);
    auto* header = new kvHeaderView<QTreeWidget>(tree, &window);
    tree->setHeader(header);
    // With columns 1 and 2 hidden, only column 0 is left. Its action is disabled so that the last
    // column cannot be hidden too, while the hidden ones stay enabled and can be brought back.
    tree->setColumnHidden(1, true);
    tree->setColumnHidden(2, true);

    std::unique_ptr<QMenu> menu(header->createColumnMenu(nullptr));
    QVERIFY(!menu->actions().at(0)->isEnabled());
    QVERIFY(menu->actions().at(1)->isEnabled());

    // Without a model there is nothing to list, and nothing breaks.
    kvHeaderView<QTreeWidget> orphan(nullptr, &window);
    std::unique_ptr<QMenu> empty(orphan.createColumnMenu(nullptr));
    QVERIFY(empty->actions().isEmpty());
}

void tst_HostWidgets::sliderTakesMaxValueFromFormProperty()
{
    QKVSlider slider(nullptr, nullptr);
    // What a generated form does for the dynamic property "maxValue".
    slider.setProperty("maxValue", QVariant(20000));
    QCOMPARE(slider.maxValue(), 20000.0);
    // setProperty() stores an unknown name as a dynamic property. The empty list shows that
    // "maxValue" is a declared one, so its setter really ran.
    QVERIFY(slider.dynamicPropertyNames().isEmpty());

    QSignalSpy changed(&slider, &QKVSlider::valueChanged);
    // The inner slider has 1000 steps: 15000.25 / 20000 * 1000 is 750.0125, so it stands at 750.
    // The value keeps its fraction and is not read back from the slider, which would give 15000.
    slider.setValue(15000.25);
    QCOMPARE(slider.value(), 15000.25);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(slider.findChild<QSlider*>()->value(), 750);

    // Moving the slider moves the value; the field follows.
    slider.findChild<QSlider*>()->setValue(500);
    QCOMPARE(slider.value(), 10000.0);
    QCOMPARE(changed.count(), 2);

    // Out of range clamps; lowering the maximum clamps the value too.
    slider.setValue(1e9);
    QCOMPARE(slider.value(), 20000.0);
    slider.setMaxValue(100.0);
    QCOMPARE(slider.value(), 100.0);
    // NaN compares false with every limit, so clamping alone would not stop it. It is ignored and
    // the value stays at 100.
    slider.setValue(std::numeric_limits<double>::quiet_NaN());
    QCOMPARE(slider.value(), 100.0);
}

void tst_HostWidgets::toolBarShowsQuickActionWithText()
{
    QKVToolBar bar(QStringLiteral("QuickActions"));
    QAction join(QStringLiteral("Join"), nullptr);
    join.setCheckable(true);
    // The bar shows the action but does not own it: the action is on the stack and leaves the bar
    // when it is destroyed.
    bar.addQuickAction(&join);
    auto* button = qobject_cast<QToolButton*>(bar.widgetForAction(&join));
    QVERIFY(button);
    QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    QCOMPARE(button->defaultAction(), &join);
    bar.addQuickAction(nullptr);
    // A null action is ignored, so the count is still 1.
    QCOMPARE(bar.actions().size(), 1);
}

void tst_HostWidgets::iconsExistForEveryNameUsed_data()
{
    QTest::addColumn<QString>("name");
    for (const char* name : {"Lock", "Delete", "FileOpen", "FileNew", "Save", "Rendering", "ToolsFollowMe",
                             "ToolsLazerPointer", "ModuleCollaboration"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void tst_HostWidgets::iconsExistForEveryNameUsed()
{
    QFETCH(QString, name);
    // An unknown name gives a null icon, as imagesRenderAtRequestedSize() checks.
    const QIcon icon = kvIconManager::getIcon(name.toStdString(), "");
    QVERIFY(!icon.isNull());
    const QImage image = icon.pixmap(24, 24).toImage();
    QVERIFY(!image.isNull());
    // Something was drawn: not every pixel is transparent.
    bool drawn = false;
    // Both loops end at the first visible pixel. An icon can exist and still render as an empty
    // picture, which the null checks above would miss.
    for (int y = 0; y < image.height() && !drawn; ++y)
        for (int x = 0; x < image.width() && !drawn; ++x)
            drawn = qAlpha(image.pixel(x, y)) > 0;
    QVERIFY(drawn);
}

void tst_HostWidgets::imagesRenderAtRequestedSize()
{
    const QPixmap problem = kvIconManager::get("/Various/Problem.svg", 32, 32);
    QCOMPARE(problem.size(), QSize(32, 32));
    // The size is taken as asked, even when it is not square.
    QCOMPARE(kvIconManager::get("/Various/Problem.svg", 48, 20).size(), QSize(48, 20));
    QVERIFY(kvIconManager::get("/Various/Missing.svg", 32, 32).isNull());
    // A path with a parent step is refused, although the same picture is found under its plain
    // path.
    QVERIFY(kvIconManager::get("/../Various/Problem.svg", 32, 32).isNull());
    // A width of zero and a null path also give a null picture and no crash.
    QVERIFY(kvIconManager::get("/Various/Problem.svg", 0, 32).isNull());
    QVERIFY(kvIconManager::get(nullptr, 32, 32).isNull());
    QVERIFY(kvIconManager::getIcon("NoSuchIcon", "").isNull());
    QVERIFY(kvIconManager::getIcon("../icons/Lock", "").isNull());
}

void tst_HostWidgets::domWriterEscapesAttributes()
{
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("kalvo_collaboration"));
    element.setAttribute(QStringLiteral("version"), QStringLiteral("1"));
    // An attribute set to a null string is still written, as an empty value.
    element.setAttribute(QStringLiteral("link"), QString());
    document.appendChild(element);
    QCOMPARE(QKVDomDocumentWriter::toString(document).trimmed(),
             QStringLiteral("<kalvo_collaboration version=\"1\" link=\"\"/>"));

    // One text for one document, whatever the hash order of the process.
    element.setAttribute(QStringLiteral("alpha"), QStringLiteral("a"));
    // "alpha" was added last, yet it stands before "link", so the order does not follow insertion.
    // "version" comes first although both others sort before it.
    QCOMPARE(QKVDomDocumentWriter::toString(document),
             QStringLiteral("<kalvo_collaboration version=\"1\" alpha=\"a\" link=\"\"/>"));
    element.removeAttribute(QStringLiteral("alpha"));

    // Markup, quotes and line breaks in a value come back unchanged.
    const QString link = QStringLiteral("host:1/a&b<c\"d'e\r\nf\tg");
    element.setAttribute(QStringLiteral("link"), link);
    QDomDocument reread;
    QVERIFY(reread.setContent(QKVDomDocumentWriter::toString(document)));
    QCOMPARE(reread.documentElement().attribute(QStringLiteral("link")), link);

    // Children, text and a declaration are kept.
    QDomDocument nested;
    // QDom represents the XML declaration as a processing instruction, so the writer has to handle
    // that node type.
    nested.appendChild(nested.createProcessingInstruction(QStringLiteral("xml"), QStringLiteral("version=\"1.0\"")));
    QDomElement root = nested.createElement(QStringLiteral("root"));
    QDomElement child = nested.createElement(QStringLiteral("child"));
    child.appendChild(nested.createTextNode(QStringLiteral("1 < 2 & 3")));
    root.appendChild(child);
    nested.appendChild(root);
    // Nothing is indented or broken into lines, so no white space is added around the text.
    QCOMPARE(QKVDomDocumentWriter::toString(nested),
             QStringLiteral("<?xml version=\"1.0\"?><root><child>1 &lt; 2 &amp; 3</child></root>"));
}

QTEST_MAIN(tst_HostWidgets)
#include "tst_hostwidgets.moc"
