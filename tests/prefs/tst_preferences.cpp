/*
 * Drives a preferences page through its widgets and checks three things: what it shows, what it
 * writes to the preferences store, and which setters it calls on the test host's session. Each
 * test gets a new host with a three-colour palette, and the page is built on first use, so a test
 * can seed the store or the screen scale beforehand. The usual path is updateGUI() from store to
 * widgets, an edit, resetChanges(), storeGUI() back to the store with change marks, then apply(),
 * which acts on those marks. Later tests run the same path through the real dialog, a session
 * panel and the loaded plug-in library.
 */
#include "kvSessionModuleGUIW.h"
#include "kvSessionPreferencesGUII.h"

#include <kvModuleTestViews.h>
#include <kvPreferencesDialog.h>
#include <kvTestHost.h>

#include <QKVCollapsibleFrame.h>
#include <QKVColor.h>
#include <QKVColorButton.h>
#include <QKVSlider.h>
#include <kvKernelServiceFactory.h>
#include <kvPlatform.h>
#include <kvPreferencesService.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

// These strings are the keys under which the page stores its values. They must match the page's
// own keys exactly, or a test would seed and read entries the page does not use.
const QString kServer = QStringLiteral("Collaboration server");
const QString kName = QStringLiteral("Collaboration name");
const QString kColor = QStringLiteral("Collaboration color");
const QString kRoom = QStringLiteral("Collaboration room");
const QString kOpaque = QStringLiteral("Collaboration opaque proximity distance");
const QString kTransparent = QStringLiteral("Collaboration transparent proximity distance");
// Copies the keys above, so it has to stay below them: objects at namespace scope in one file are
// initialised from top to bottom. The loops over change marks cover just what is listed here, so a
// new key must be added.
const QStringList kAllKeys = {kServer, kName, kColor, kRoom, kOpaque, kTransparent};

const QColor kBlue(0, 0, 255);
const QColor kGreen(0, 160, 0);
const QColor kRed(220, 20, 20);
// Must differ from the three palette colours that init() hands to the session, because tests use
// it to force the Custom entry.
const QColor kOffPalette(12, 200, 99);

// Asks the kernel factory again on each call instead of keeping a pointer, so no test works with
// one obtained before init() built its host.
kvPreferencesService* store()
{
    return kvKernelServiceFactory::the().getService<kvPreferencesService>();
}

// Reads the colour back from the entry's icon, which lets tests compare what the user sees with
// the colour kept in the item data.
QColor swatchColor(const QComboBox* list, int index)
{
    return kvModuleTest::swatchColor(list->itemIcon(index));
}

// Collects the texts in list order, so one comparison checks the names, their sequence and the
// absence of extra entries.
QStringList entries(const QComboBox* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->itemText(i);
    return texts;
}

} // namespace

// Qt Test finds the tests through the private slots and runs them in the order declared here. A
// slot ending in _data supplies the rows for the slot of the same name, which then runs once per
// row.
class tst_Preferences : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before the tests, while init() and cleanup() surround each test function and, for
    // tests with data, each row.
    void initTestCase();
    void init();
    void cleanup();

    void formTextsAndTooltips_data();
    void formTextsAndTooltips();
    void formStructure();
    void colorButtonFollowsDpiScale_data();
    void colorButtonFollowsDpiScale();

    void setDefaultKeepsOrOverwrites();
    void storeWithoutEditsMarksEverythingUnchanged();
    void changedDistanceAloneReachesService_data();
    void changedDistanceAloneReachesService();
    void storedColorSelectsEntry_data();
    void storedColorSelectsEntry();
    void paletteColorKeepsCustomSwatch();
    void emptyPaletteLeavesAutoAndCustom();
    void autoIsStoredAsTransparent();
    void listEntryShowsColorOnButton();
    void buttonColorSelectsMatchingEntry();

    void realDialogShowsStoresAndRestores();
    void nameDefaultReachesPanelOnlyOnNew();
    void entryPointBuildsOnePage();
    void entryPointSpeaksTheUsersLanguage();

private:
    // Builds the page on the first call and returns the same one until cleanup(). The first call
    // to page(), base() or widget() in a test therefore decides what state the page's constructor
    // sees.
    kvSessionPreferencesGUII* page();
    // Gives the page as its base class, the type that the dialog's page list also holds, so tests
    // drive it through the general category interface.
    kvPreferencesCategory* base() { return page(); }
    template <class T>
    T* widget(const char* name)
    {
        // The search is recursive, so widgets inside the collapsible frames are found too. It
        // matches object name and type together: a widget with the right name but another class
        // counts as missing. QVERIFY cannot be used here because on failure it returns without a
        // value, hence the qFatal, which ends the whole run.
        T* w = page()->findChild<T*>(QString::fromLatin1(name));
        if (!w)
            qFatal("no widget %s", name);
        return w;
    }

    // Declared before the page so that, should cleanup() not have reset them, the members are
    // still destroyed in the right order: page first, then host.
    std::unique_ptr<kvTestHost> m_host;
    std::unique_ptr<kvSessionPreferencesGUII> m_page;
};

void tst_Preferences::initTestCase()
{
    // Default-constructed QSettings and the application paths of QStandardPaths are derived from
    // these two names. They are set before init() creates the first host, so the tests have a
    // settings location of their own.
    QCoreApplication::setOrganizationName(QStringLiteral("KalvoTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_preferences"));
}

void tst_Preferences::init()
{
    // The host comes first: the page and the store are reached only after it exists. The palette
    // is set before any page is built, since the colour list is filled from it.
    m_host = std::make_unique<kvTestHost>();
    m_host->session()->colors = {
        {QStringLiteral("Red"), kRed}, {QStringLiteral("Blue"), kBlue}, {QStringLiteral("Green"), kGreen}};
}

void tst_Preferences::cleanup()
{
    // Reverse order of creation: the page goes while the host is still there. Both must be gone
    // before the checks below.
    m_page.reset();
    m_host.reset();
    // QTRY_VERIFY keeps processing events until the condition holds or its timeout ends, which
    // gives windows closed through deleteLater() time to go. A window or registered page left over
    // here would show up in the next test.
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
    QVERIFY(kvPreferencesCategory::registeredCategories().isEmpty());
}

kvSessionPreferencesGUII* tst_Preferences::page()
{
    if (!m_page)
        m_page = std::make_unique<kvSessionPreferencesGUII>();
    return m_page.get();
}

void tst_Preferences::formTextsAndTooltips_data()
{
    // The columns are fetched by these names and types in formTextsAndTooltips(), so both
    // functions have to change together.
    QTest::addColumn<QString>("widgetName");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("toolTip");

    const QString nameTip =
        QStringLiteral("Sets a default name to help identify participants within the Collaboration Session.");
    const QString roomTip = QStringLiteral(
        "Identifies the participants using HMDs in the same physical, room-scale space. Kalvo uses "
        "the entered room name to display and identify participants in the same physical space. "
        "Setting this correctly enables Safety Avatars to help users avoid collisions during the session.");
    const QString colorTip =
        QStringLiteral("Sets a default color to help identify participants within the collaboration session.");
    const QString labelAddressTip =
        QString::fromUtf8("Sets a default URL when creating and accessing collaboration sessions. This forms the key "
                          "part of a collaboration session, which is shared with all participants. Do not use "
                          "\u2018localhost\u2019, as this cannot be used for collaboration sessions. To add a specific "
                          "port, add a \u2018:\u2019, then the port number.");
    // Differs from the label's tip by two words, "shared" here against "which is shared" there.
    // The texts are compared exactly, so the two strings cannot be merged.
    const QString fieldAddressTip =
        QString::fromUtf8("Sets a default URL when creating and accessing collaboration sessions. This forms the key "
                          "part of a collaboration session, shared with all participants. Do not use "
                          "\u2018localhost\u2019, as this cannot be used for collaboration sessions. To add a specific "
                          "port, add a \u2018:\u2019, then the port number.");

    QTest::newRow("name label") << "label_2"
                                << "Name" << nameTip;
    QTest::newRow("name field") << "m_name"
                                << "" << nameTip;
    QTest::newRow("room label") << "label_4"
                                << "Room" << roomTip;
    QTest::newRow("room field") << "m_room"
                                << "" << roomTip;
    QTest::newRow("color label") << "label_3"
                                 << "Color" << colorTip;
    QTest::newRow("color list") << "m_colorList"
                                << "" << colorTip;
    QTest::newRow("color button") << "m_color"
                                  << "" << colorTip;
    QTest::newRow("address label, 'which is shared'") << "label"
                                                      << "Address" << labelAddressTip;
    QTest::newRow("address field, 'shared'") << "m_server"
                                             << "" << fieldAddressTip;
    QTest::newRow("opaque label") << "label_6"
                                  << "Opaque Distance"
                                  << "";
    QTest::newRow("transparent label") << "label_7"
                                       << "Transparent Distance"
                                       << "";
    QTest::newRow("opaque slider") << "m_opaqueProximityDistance"
                                   << ""
                                   << "";
    QTest::newRow("transparent slider") << "m_transparentProximityDistance"
                                        << ""
                                        << "";
    QTest::newRow("profile frame") << "collapsibleFrame_2"
                                   << "My Profile"
                                   << "";
    QTest::newRow("session frame") << "collapsibleFrame"
                                   << "Session"
                                   << "";
    QTest::newRow("fading frame") << "collapsibleFrame_3"
                                  << "Avatar Proximity Fading"
                                  << "";
}

void tst_Preferences::formTextsAndTooltips()
{
    QFETCH(QString, widgetName);
    QFETCH(QString, text);
    QFETCH(QString, toolTip);

    // Looked up as a plain QWidget because the rows name widgets of different classes; the casts
    // below then choose the checks. The text column is compared for labels, collapsible frames and
    // line edits, while the combo box, the colour button and the sliders have only their tooltip
    // checked.
    QWidget* w = widget<QWidget>(widgetName.toLatin1().constData());
    QCOMPARE(w->toolTip(), toolTip);
    if (auto* label = qobject_cast<QLabel*>(w)) {
        QCOMPARE(label->text(), text);
        QCOMPARE(label->alignment(), Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
        QVERIFY(!label->autoFillBackground());
    } else if (auto* frame = qobject_cast<QKVCollapsibleFrame*>(w)) {
        QCOMPARE(frame->caption(), text);
        QVERIFY(frame->page());
        // A fixed vertical policy keeps a section at its own height. The stretching filler checked
        // in formStructure() takes the remaining space.
        QCOMPARE(frame->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    } else if (auto* field = qobject_cast<QLineEdit*>(w)) {
        QCOMPARE(field->text(), text);
    }
}

void tst_Preferences::formStructure()
{
    QCOMPARE(page()->name(), QStringLiteral("Collaboration"));
    QCOMPARE(page()->objectName(), QStringLiteral("kvSessionPreferencesGUI"));
    QCOMPARE(page()->windowTitle(), QStringLiteral("Form"));
    // Building the page is enough to register it; no call from the test does so. The dialog test
    // relies on this to find the page.
    QVERIFY(kvPreferencesCategory::registeredCategories().contains(page()));

    QCOMPARE(widget<QKVSlider>("m_opaqueProximityDistance")->maxValue(), 20000.0);
    QCOMPARE(widget<QKVSlider>("m_transparentProximityDistance")->maxValue(), 20000.0);
    // The unit is shown; what is stored stays the plain number.
    for (const char* name : {"m_opaqueProximityDistance", "m_transparentProximityDistance"}) {
        QCOMPARE(widget<QKVSlider>(name)->suffix(), QStringLiteral(" mm"));
        // Looks inside the slider for its number field, because a suffix set on the slider has to
        // reach the text the user reads.
        auto* field = widget<QKVSlider>(name)->findChild<QDoubleSpinBox*>();
        QVERIFY(field);
        QVERIFY2(field->text().endsWith(QStringLiteral(" mm")), qPrintable(field->text()));
    }
    QCOMPARE(widget<QComboBox>("m_colorList")->iconSize(), QSize(16, 16));
    QCOMPARE(widget<QComboBox>("m_colorList")->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);

    // The widgets sit on the pages of their frames.
    QCOMPARE(widget<QWidget>("m_name")->parentWidget(), widget<QKVCollapsibleFrame>("collapsibleFrame_2")->page());
    QCOMPARE(widget<QWidget>("m_server")->parentWidget(), widget<QKVCollapsibleFrame>("collapsibleFrame")->page());
    QCOMPARE(widget<QWidget>("m_opaqueProximityDistance")->parentWidget(),
             widget<QKVCollapsibleFrame>("collapsibleFrame_3")->page());

    // The single expanding widget with stretch 1 takes the spare height, so the sections above it
    // stay together at the top.
    auto* filler = widget<QFrame>("frame");
    QCOMPARE(filler->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(filler->sizePolicy().verticalStretch(), 1);
    QCOMPARE(filler->frameShape(), QFrame::NoFrame);
}

void tst_Preferences::colorButtonFollowsDpiScale_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<QSize>("size");
    QTest::newRow("1.0") << 1.0 << QSize(62, 16);
    // The base size is 62 by 16. At 1.25 the width is 77.5, which is cut to 77 and not rounded to
    // 78, while the height is exactly 20.
    QTest::newRow("1.25 truncates") << 1.25 << QSize(77, 20);
    QTest::newRow("1.5") << 1.5 << QSize(93, 24);
    QTest::newRow("2.0") << 2.0 << QSize(124, 32);
}

void tst_Preferences::colorButtonFollowsDpiScale()
{
    QFETCH(double, scale);
    QFETCH(QSize, size);
    // Has to come before widget(), which builds the page: this way the new scale is already in
    // force when the button gets its size.
    kvPlatform::setDpiScaleX(scale);
    auto* button = widget<QKVColorButton>("m_color");
    QCOMPARE(button->minimumSize(), size);
    // Minimum and maximum are equal, so a layout can neither shrink nor stretch the button.
    QCOMPARE(button->maximumSize(), size);
}

void tst_Preferences::setDefaultKeepsOrOverwrites()
{
    store()->setString(kName, QStringLiteral("Alice"), true);
    store()->setDouble(kOpaque, 50.0, true);

    // With false, values already present survive: "Alice" and 50.0 stay, and only missing keys are
    // filled. With true, further down, the same call replaces everything.
    base()->setDefault(false);
    QCOMPARE(store()->getString(kName, QString()), QStringLiteral("Alice"));
    // The fallback of -1.0 is neither the seeded 50.0 nor the default 1000.0, so a lost value
    // cannot pass as a kept one.
    QCOMPARE(store()->getDouble(kOpaque, -1.0), 50.0);
    // Keys without a value got theirs.
    QCOMPARE(store()->getDouble(kTransparent, -1.0), 400.0);
    // Red is what getColor() returns for a missing key, so getting transparent shows that the
    // default was written.
    QCOMPARE(store()->getColor(kColor, Qt::red), QColor(Qt::transparent));

    store()->setString(kServer, QStringLiteral("relay.example:9000"), true);
    store()->setString(kRoom, QStringLiteral("Lab"), true);
    store()->setColor(kColor, kBlue, true);
    base()->setDefault(true);
    QCOMPARE(store()->getString(kName, QStringLiteral("unset")), QString());
    QCOMPARE(store()->getString(kServer, QStringLiteral("unset")), QString());
    QCOMPARE(store()->getString(kRoom, QStringLiteral("unset")), QString());
    QCOMPARE(store()->getColor(kColor, Qt::red), QColor(Qt::transparent));
    QCOMPARE(store()->getDouble(kOpaque, -1.0), 1000.0);
    QCOMPARE(store()->getDouble(kTransparent, -1.0), 400.0);
}

void tst_Preferences::storeWithoutEditsMarksEverythingUnchanged()
{
    base()->setDefault(true);
    store()->setString(kName, QStringLiteral("Alice"), true);
    store()->setColor(kColor, kGreen, true);
    // Loads the seeded values into the widgets. Without this, storeGUI() would write back whatever
    // the form held before and mark those keys as changed.
    base()->updateGUI();
    m_host->session()->clearCalls();

    // Starts a new round of change marks, so the marks read below come from the storeGUI() that
    // follows.
    base()->resetChanges();
    base()->storeGUI();
    for (const QString& key : kAllKeys)
        QVERIFY2(!base()->isChanged(key), qPrintable(key));
    base()->apply();
    // apply() goes by the change marks: an unchanged distance must not reach the session, even
    // though its value is in the store.
    QCOMPARE(m_host->session()->count("setOpaqueProximityDistance"), 0);
    QCOMPARE(m_host->session()->count("setTransparentProximityDistance"), 0);
    QCOMPARE(store()->getColor(kColor, QColor()), kGreen);
}

void tst_Preferences::changedDistanceAloneReachesService_data()
{
    QTest::addColumn<QString>("sliderName");
    QTest::addColumn<QString>("changedKey");
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("silentCall");
    // Each row names the call expected for the moved slider and the one that must stay silent,
    // which would reveal two swapped sliders.
    QTest::newRow("opaque") << "m_opaqueProximityDistance" << kOpaque << "setOpaqueProximityDistance"
                            << "setTransparentProximityDistance";
    QTest::newRow("transparent") << "m_transparentProximityDistance" << kTransparent
                                 << "setTransparentProximityDistance"
                                 << "setOpaqueProximityDistance";
}

void tst_Preferences::changedDistanceAloneReachesService()
{
    QFETCH(QString, sliderName);
    QFETCH(QString, changedKey);
    QFETCH(QString, call);
    QFETCH(QString, silentCall);

    base()->setDefault(true);
    base()->updateGUI();
    QCOMPARE(widget<QKVSlider>("m_opaqueProximityDistance")->value(), 1000.0);
    QCOMPARE(widget<QKVSlider>("m_transparentProximityDistance")->value(), 400.0);
    // Forgets calls made while defaults and widgets were being set up, so the counts below belong
    // to the edit alone.
    m_host->session()->clearCalls();

    // 1234.25 is exactly representable as a float, so the equality check further down is exact.
    // Its fraction would also reveal rounding to whole millimetres.
    widget<QKVSlider>(sliderName.toLatin1().constData())->setValue(1234.25);
    base()->resetChanges();
    base()->storeGUI();
    for (const QString& key : kAllKeys)
        QCOMPARE(base()->isChanged(key), key == changedKey);
    base()->apply();

    QCOMPARE(m_host->session()->count(silentCall), 0);
    const auto calls = m_host->session()->callsOf(call);
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().args.size(), 1);
    // The store keeps a double but the session takes a float, so the recorded argument's type is
    // checked as well as its value.
    QCOMPARE(calls.first().args.first().userType(), int(QMetaType::Float));
    QCOMPARE(calls.first().args.first().value<float>(), 1234.25f);
    QCOMPARE(store()->getDouble(changedKey, 0.0), 1234.25);
}

void tst_Preferences::storedColorSelectsEntry_data()
{
    QTest::addColumn<bool>("hasValue");
    QTest::addColumn<QColor>("stored");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QColor>("shown");

    // The palette sorts by name: Auto, Custom, Blue, Green, Red.
    QTest::newRow("palette colour") << true << kGreen << "Green" << kGreen;
    QTest::newRow("first palette colour") << true << kBlue << "Blue" << kBlue;
    QTest::newRow("outside the palette becomes Custom") << true << kOffPalette << "Custom" << kOffPalette;
    // Qt::transparent is black with zero alpha, so a button that shows just the red, green and
    // blue parts displays black.
    QTest::newRow("transparent is Auto, shown black") << true << QColor(Qt::transparent) << "Auto" << QColor(Qt::black);
    QTest::newRow("no value is Custom, shown black") << false << QColor() << "Custom" << QColor(Qt::black);
}

void tst_Preferences::storedColorSelectsEntry()
{
    QFETCH(bool, hasValue);
    QFETCH(QColor, stored);
    QFETCH(QString, selected);
    QFETCH(QColor, shown);

    // The row without a value leaves the key unset instead of storing an invalid colour, since a
    // missing key is the case under test.
    if (hasValue)
        QVERIFY(store()->setColor(kColor, stored, true));
    base()->updateGUI();

    auto* list = widget<QComboBox>("m_colorList");
    QCOMPARE(entries(list), QStringList({"Auto", "Custom", "Blue", "Green", "Red"}));
    QCOMPARE(list->currentText(), selected);
    QCOMPARE(widget<QKVColorButton>("m_color")->getColor().getGammaQColor(), shown);
    QCOMPARE(list->itemData(0).value<QColor>(), QColor(Qt::transparent));
    QCOMPARE(swatchColor(list, 0).alpha(), 0);
    // Without a stored value there is no custom colour to compare, so the row for the missing key
    // skips this part.
    if (selected == QLatin1String("Custom") && hasValue) {
        QCOMPARE(list->itemData(1).value<QColor>(), stored);
        QCOMPARE(swatchColor(list, 1), stored);
    }
    // Auto and Custom hold positions 0 and 1 and are not in the session's palette; palette entries
    // begin at 2.
    for (int i = 2; i < list->count(); ++i)
        QCOMPARE(swatchColor(list, i), m_host->session()->colors.value(list->itemText(i)));
}

void tst_Preferences::paletteColorKeepsCustomSwatch()
{
    // The first load puts the colour outside the palette into Custom. The second load selects Red
    // and must not wipe that memory.
    store()->setColor(kColor, kOffPalette, true);
    base()->updateGUI();
    auto* list = widget<QComboBox>("m_colorList");
    QCOMPARE(list->currentIndex(), 1);

    store()->setColor(kColor, kRed, true);
    base()->updateGUI();
    QCOMPARE(list->currentText(), QStringLiteral("Red"));
    // An index of 2 or more shows that the palette's own entry was selected, not Custom recoloured
    // to red.
    QVERIFY(list->currentIndex() >= 2);
    QCOMPARE(list->itemText(1), QStringLiteral("Custom"));
    QCOMPARE(list->itemData(1).value<QColor>(), kOffPalette);
    QCOMPARE(swatchColor(list, 1), kOffPalette);

    // Choosing Custom again brings the remembered colour back to the button.
    list->setCurrentIndex(1);
    QCOMPARE(widget<QKVColorButton>("m_color")->getColor().getGammaQColor(), kOffPalette);
}

void tst_Preferences::emptyPaletteLeavesAutoAndCustom()
{
    m_host->session()->colors.clear();
    // Blue is in the palette that init() sets up. With that palette cleared nothing matches, so
    // the same colour now falls to Custom.
    store()->setColor(kColor, kBlue, true);
    base()->updateGUI();
    auto* list = widget<QComboBox>("m_colorList");
    QCOMPARE(entries(list), QStringList({"Auto", "Custom"}));
    QCOMPARE(list->currentIndex(), 1);
}

void tst_Preferences::autoIsStoredAsTransparent()
{
    // Starts from red so that storing transparent is a real change; otherwise the isChanged()
    // check below could not hold.
    store()->setColor(kColor, kRed, true);
    base()->updateGUI();
    auto* list = widget<QComboBox>("m_colorList");
    list->setCurrentIndex(0);
    QCOMPARE(widget<QKVColorButton>("m_color")->getColor().getGammaQColor(), QColor(Qt::black));

    // Whatever the button shows, Auto means transparent.
    widget<QKVColorButton>("m_color")->setColor(QKVColor(1.0f, 1.0f, 0.0f));
    base()->resetChanges();
    base()->storeGUI();
    QVERIFY(base()->isChanged(kColor));
    QCOMPARE(store()->getColor(kColor, QColor()), QColor(Qt::transparent));
}

void tst_Preferences::listEntryShowsColorOnButton()
{
    // Starting on Auto makes the later choice of Blue a real change of index, which the combo box
    // needs in order to report it.
    store()->setColor(kColor, QColor(Qt::transparent), true);
    base()->updateGUI();
    auto* list = widget<QComboBox>("m_colorList");
    QCOMPARE(list->currentIndex(), 0);

    list->setCurrentIndex(list->findText(QStringLiteral("Blue")));
    QCOMPARE(widget<QKVColorButton>("m_color")->getColor().getGammaQColor(), kBlue);
    base()->resetChanges();
    base()->storeGUI();
    QCOMPARE(store()->getColor(kColor, QColor()), kBlue);

    // Custom before any custom colour exists shows black and stores it.
    list->setCurrentIndex(1);
    QCOMPARE(widget<QKVColorButton>("m_color")->getColor().getGammaQColor(), QColor(Qt::black));
    // No resetChanges() is needed before this second store, because only the stored value is
    // checked, not the change mark.
    base()->storeGUI();
    QCOMPARE(store()->getColor(kColor, QColor()), QColor(Qt::black));
}

void tst_Preferences::buttonColorSelectsMatchingEntry()
{
    store()->setColor(kColor, kOffPalette, true);
    base()->updateGUI();
    auto* list = widget<QComboBox>("m_colorList");
    auto* button = widget<QKVColorButton>("m_color");

    QKVColor green;
    green.setGammaRGB(kGreen.redF(), kGreen.greenF(), kGreen.blueF());
    // A finished colour pick is imitated in two steps: the button gets the colour, then its signal
    // is emitted by hand. Both must carry the same colour, since the page could read either one.
    button->setColor(green);
    emit button->finalColorChosen(green);
    QCOMPARE(list->currentText(), QStringLiteral("Green"));
    // A palette match leaves the Custom colour alone.
    QCOMPARE(list->itemData(1).value<QColor>(), kOffPalette);
    QCOMPARE(button->getColor().getGammaQColor(), kGreen);

    // Matches no palette entry, so the pick goes to Custom and replaces the remembered colour 12,
    // 200, 99 in both item data and swatch.
    const QColor other(1, 2, 3);
    QKVColor picked;
    picked.setGammaRGB(other.redF(), other.greenF(), other.blueF());
    button->setColor(picked);
    emit button->finalColorChosen(picked);
    QCOMPARE(list->currentIndex(), 1);
    QCOMPARE(list->itemData(1).value<QColor>(), other);
    QCOMPARE(swatchColor(list, 1), other);

    base()->resetChanges();
    base()->storeGUI();
    QCOMPARE(store()->getColor(kColor, QColor()), other);
}

void tst_Preferences::realDialogShowsStoresAndRestores()
{
    store()->setString(kName, QStringLiteral("Alice"), true);
    store()->setString(kServer, QStringLiteral("relay.example:9000"), true);
    store()->setDouble(kOpaque, 1500.0, true);
    store()->setDouble(kTransparent, 300.0, true);
    // Called for its side effect: the page must be built and registered before the dialog, which
    // collects its pages when it is created.
    page();

    auto dialog = std::make_unique<kvPreferencesDialog>(m_host->window());
    QCOMPARE(dialog->pages(), QList<kvPreferencesCategory*>({page()}));
    // The test has not called updateGUI() itself, so creating the dialog must have loaded the
    // stored values into the page.
    QCOMPARE(widget<QLineEdit>("m_name")->text(), QStringLiteral("Alice"));
    QCOMPARE(widget<QLineEdit>("m_server")->text(), QStringLiteral("relay.example:9000"));
    QCOMPARE(widget<QKVSlider>("m_opaqueProximityDistance")->value(), 1500.0);
    QCOMPARE(widget<QKVSlider>("m_transparentProximityDistance")->value(), 300.0);
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    QVERIFY(buttons);
    dialog->show();

    // Apply stores the edits and hands only the changed distance on.
    m_host->session()->clearCalls();
    widget<QLineEdit>("m_room")->setText(QStringLiteral("Lab 2"));
    widget<QKVSlider>("m_transparentProximityDistance")->setValue(250.0);
    buttons->button(QDialogButtonBox::Apply)->click();
    QCOMPARE(store()->getString(kRoom, QString()), QStringLiteral("Lab 2"));
    QCOMPARE(m_host->session()->count("setOpaqueProximityDistance"), 0);
    QCOMPARE(m_host->session()->callsOf("setTransparentProximityDistance").size(), 1);
    // The distance was 300 in the store and 250 on the slider, so this one call carries the new
    // value. The opaque distance stayed at 1500 and caused no call.
    QCOMPARE(m_host->session()->lastCall("setTransparentProximityDistance").args.value(0).value<float>(), 250.0f);

    // A second Apply with nothing new passes nothing.
    m_host->session()->clearCalls();
    buttons->button(QDialogButtonBox::Apply)->click();
    QCOMPARE(m_host->session()->count("setTransparentProximityDistance"), 0);
    QCOMPARE(m_host->session()->count("setOpaqueProximityDistance"), 0);

    // Restore Defaults resets the store and the page; OK then stores and applies.
    m_host->session()->clearCalls();
    buttons->button(QDialogButtonBox::RestoreDefaults)->click();
    // Restore Defaults writes to the store at once, before OK is pressed.
    QCOMPARE(store()->getString(kName, QStringLiteral("unset")), QString());
    QCOMPARE(widget<QLineEdit>("m_name")->text(), QString());
    QCOMPARE(widget<QLineEdit>("m_room")->text(), QString());
    QCOMPARE(widget<QComboBox>("m_colorList")->currentText(), QStringLiteral("Auto"));
    QCOMPARE(widget<QKVSlider>("m_opaqueProximityDistance")->value(), 1000.0);
    widget<QLineEdit>("m_name")->setText(QStringLiteral("Bob"));
    buttons->button(QDialogButtonBox::Ok)->click();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(store()->getString(kName, QString()), QStringLiteral("Bob"));
    // The view fades with the distances that are stored now, not the old ones.
    QCOMPARE(m_host->session()->lastCall("setOpaqueProximityDistance").args.value(0).value<float>(), 1000.0f);
    // The log was cleared before Restore Defaults, so the last call may come from that click or
    // from OK. What counts is the final value: 400 instead of the 250 applied earlier.
    QCOMPARE(m_host->session()->lastCall("setTransparentProximityDistance").args.value(0).value<float>(), 400.0f);

    // The dialog gives the page back when it goes.
    dialog.reset();
    // While shown, the page is a child of the dialog, but m_page owns it. If the dialog kept it as
    // a child, it would delete the page and cleanup() would delete it a second time.
    QVERIFY(!page()->parentWidget());
    QVERIFY(kvPreferencesCategory::registeredCategories().contains(page()));
}

void tst_Preferences::nameDefaultReachesPanelOnlyOnNew()
{
    store()->setString(kName, QStringLiteral("Alice"), true);
    store()->setString(kRoom, QStringLiteral("Lab"), true);
    // The panel is created after the store is seeded because it fills its profile fields from the
    // defaults during construction.
    auto panel = std::make_unique<kvSessionModuleGUIW>(nullptr);
    QCOMPARE(panel->m_userName->text(), QStringLiteral("Alice"));

    base()->updateGUI();
    widget<QLineEdit>("m_name")->setText(QStringLiteral("Bob"));
    widget<QLineEdit>("m_room")->setText(QStringLiteral("Hall"));
    base()->resetChanges();
    base()->storeGUI();
    base()->apply();
    // Confirms that the edit was really recorded as a change. The panel's old name below is
    // therefore due to the panel keeping its fields, not to a missed edit.
    QVERIFY(base()->isChanged(kName));
    QCOMPARE(panel->m_userName->text(), QStringLiteral("Alice"));
    QCOMPARE(panel->m_room->text(), QStringLiteral("Lab"));

    // New (not connected: nothing to confirm) refills the profile from the defaults.
    QVERIFY(QMetaObject::invokeMethod(panel.get(), "newSession"));
    QCOMPARE(panel->m_userName->text(), QStringLiteral("Bob"));
    QCOMPARE(panel->m_room->text(), QStringLiteral("Hall"));
    // The log has not been cleared in this test, so this covers the panel's construction as well
    // as New: neither sends a name to the session.
    QCOMPARE(m_host->session()->count("setUserName"), 0);
}

void tst_Preferences::entryPointBuildsOnePage()
{
    QLibrary library(QStringLiteral(KV_SESSION_PLUGIN));
    QVERIFY2(library.load(), qPrintable(library.errorString()));
    using Entry = void (*)();
    // The function is looked up by its plain name, so the library must export it with C linkage. A
    // missing symbol gives null, which the next check catches before the call.
    auto initPreferencesPlugin = reinterpret_cast<Entry>(library.resolve("initPreferencesPlugin"));
    QVERIFY(initPreferencesPlugin);

    // Called twice on purpose: the second call must find the existing page and not register
    // another. This test does not call page(), so the only page counted is the library's.
    initPreferencesPlugin();
    initPreferencesPlugin();
    const QList<kvPreferencesCategory*> pages = kvPreferencesCategory::registeredCategories();
    QCOMPARE(pages.size(), 1);
    QCOMPARE(pages.first()->name(), QStringLiteral("Collaboration"));
    // inherits() compares class names as text, so it does not depend on the library and this
    // program sharing one meta-object, as qobject_cast would.
    QVERIFY(pages.first()->inherits("kvSessionPreferencesGUII"));

    // The list above still holds its pointer after this, but the page's code is gone with the
    // library, so that pointer must not be used again.
    QVERIFY(library.unload());
    QVERIFY(kvPreferencesCategory::registeredCategories().isEmpty());
}

void tst_Preferences::entryPointSpeaksTheUsersLanguage()
{
    // The plug-in finds its translation beside itself, for the user's locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QLibrary library(QStringLiteral(KV_SESSION_PLUGIN));
    QVERIFY2(library.load(), qPrintable(library.errorString()));
    auto initPreferencesPlugin = reinterpret_cast<void (*)()>(library.resolve("initPreferencesPlugin"));
    QVERIFY(initPreferencesPlugin);
    initPreferencesPlugin();
    // Set back as soon as the entry point has picked its language and before the checks, so a
    // failed comparison below cannot leave German active for later code.
    QLocale::setDefault(QLocale::c());

    const QList<kvPreferencesCategory*> pages = kvPreferencesCategory::registeredCategories();
    QCOMPARE(pages.size(), 1);
    QCOMPARE(pages.first()->name(), QStringLiteral("Zusammenarbeit"));
    auto* frame = pages.first()->findChild<QKVCollapsibleFrame*>(QStringLiteral("collapsibleFrame_2"));
    QVERIFY(frame);
    QCOMPARE(frame->caption(), QStringLiteral("Mein Profil"));

    // Unloading takes the translation away with the library.
    QVERIFY(library.unload());
    // translate() returns the source text when no installed translation has the entry, so getting
    // English back shows that the translator is gone.
    QCOMPARE(QCoreApplication::translate("kvSessionPreferencesGUII", "Collaboration"), QStringLiteral("Collaboration"));
}

// Creates the QApplication that the widgets need and runs the slots. The moc output is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_Preferences)
#include "tst_preferences.moc"
