// The Collaboration panel docked in kvhost at the window's default size,
// in the longest translation: every text shows whole.
#include "kvHostCommandLine.h"
#include "kvHostMainWindow.h"
#include "kvHostRuntime.h"

#include "QKVDockWidget.h"
#include "kvKernelServiceFactory.h"
#include "kvMainWindowService.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QStyleOptionComboBox>
#include <QTreeWidget>
#include <QtTest>

namespace {
// What kvhost takes on a common 1920 × 1080 screen (the offscreen
// platform's own screen is smaller than any desktop's).
const QSize kDefaultWindow(1600, 900);

QString plain(QString text)
{
    // A mnemonic's ampersand takes no room; a doubled one shows as one.
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

QString describe(const QWidget* widget, const QString& text, int needed, int has)
{
    return QStringLiteral("%1 \"%2\" needs %3 px, has %4").arg(widget->objectName(), text).arg(needed).arg(has);
}

// Every label, button and choice box under `root` whose text does not fit.
QStringList clippedTexts(QWidget* root)
{
    QStringList clipped;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(root) || label->text().isEmpty() || label->wordWrap())
            continue;
        const QString text = plain(label->text());
        const int needed = label->fontMetrics().horizontalAdvance(text) + 2 * qMax(label->margin(), 0);
        const int has = label->contentsRect().width();
        if (needed > has)
            clipped << describe(label, text, needed, has);
    }
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(root) || button->text().isEmpty())
            continue;
        // The style's own measure of text, icon and margins.
        const int needed = button->sizeHint().width();
        if (needed > button->width())
            clipped << describe(button, plain(button->text()), needed, button->width());
    }
    for (QComboBox* combo : root->findChildren<QComboBox*>()) {
        if (!combo->isVisibleTo(root))
            continue;
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.frame = combo->hasFrame();
        const int has =
            combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width();
        // Any entry may be the chosen one.
        for (int i = 0; i < combo->count(); ++i) {
            const int icon = combo->itemIcon(i).isNull() ? 0 : combo->iconSize().width() + 4;
            const int needed = combo->fontMetrics().horizontalAdvance(combo->itemText(i)) + icon;
            if (needed > has)
                clipped << describe(combo, combo->itemText(i), needed, has);
        }
    }
    for (QTreeWidget* tree : root->findChildren<QTreeWidget*>()) {
        if (!tree->isVisibleTo(root))
            continue;
        QHeaderView* header = tree->header();
        const int right = tree->viewport()->width();
        for (int column = 0; column < header->count(); ++column) {
            if (header->isSectionHidden(column))
                continue;
            const QString title = tree->headerItem()->text(column);
            const int end = header->sectionViewportPosition(column) + header->sectionSize(column);
            if (end > right)
                clipped << QStringLiteral("column \"%1\" ends at %2 px of %3").arg(title).arg(end).arg(right);
            // A stretched column elides its long entries, with their tooltips.
            if (header->sectionResizeMode(column) == QHeaderView::Stretch)
                continue;
            const int needed = qMax(header->sectionSizeHint(column),
                                    static_cast<const QAbstractItemView*>(tree)->sizeHintForColumn(column));
            if (needed > header->sectionSize(column))
                clipped << describe(tree, title, needed, header->sectionSize(column));
        }
    }
    return clipped;
}
} // namespace

class tst_HostLayout : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void thePanelShowsEveryTextWhole();
};

void tst_HostLayout::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("KalvoTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_hostlayout"));
    // The longest of the translations; the plug-in installs its catalog
    // for this language when it starts.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

void tst_HostLayout::thePanelShowsEveryTextWhole()
{
    kvHostCommandLine options;
    options.pluginDirectory = QStringLiteral(KV_BUILD_PLUGIN_DIR);
    options.noProgressDialog = true;
    kvHostRuntime runtime(options);
    runtime.start();
    QWidget* dock =
        kvKernelServiceFactory::the().getService<kvMainWindowService>()->getModuleDock(QStringLiteral("Collaboration"));
    QVERIFY(dock);
    QVERIFY(runtime.window());
    runtime.window()->resize(kDefaultWindow);
    QVERIFY(QTest::qWaitForWindowExposed(runtime.window()));
    // The dock takes its width when the window has its size.
    runtime.window()->addModuleDock(qobject_cast<QDockWidget*>(dock));
    QTest::qWait(100);
    QCOMPARE(dock->findChild<QAbstractButton*>(QStringLiteral("m_joinSession"))->text(), QStringLiteral("Beitreten"));

    const QStringList clipped = clippedTexts(dock);
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral("\n"))));
    runtime.shutdown();
}

QTEST_MAIN(tst_HostLayout)
#include "tst_hostlayout.moc"
