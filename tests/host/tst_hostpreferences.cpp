// The host's preference store: overwrite rules, types, bad values and persistence.
#include "kvSettingsPreferencesService.h"

#include "kvTestSettingsScope.h"

#include <QFile>
#include <QSettings>
#include <QtTest>

#include <cmath>
#include <limits>

// Tests kvSettingsPreferencesService against files in a temporary settings scope. Most tests open
// a store on m_file; those about persistence close it and open a second one, so that the values
// have to come from the file and not from memory.
class tst_HostPreferences : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void setterAnswersWhetherItChanged_data();
    void setterAnswersWhetherItChanged();
    void gettersGiveDefaultsForMissingOrUnreadableValues();
    void colourKeepsTransparency();
    void refusesValuesItCannotStore();
    void valuesSurviveANewStore();
    void defaultFileFollowsTheUsersConfigFolder();

private:
    // Holds the folder the test files live in; the store's default file must land there too, as
    // the last test checks.
    std::unique_ptr<kvTestSettingsScope> m_scope;
    QString m_file;
};

void tst_HostPreferences::init()
{
    // Made anew for each data row as well: the "empty key" rows and the reference store count on
    // finding no earlier values.
    m_scope = std::make_unique<kvTestSettingsScope>();
    m_file = m_scope->path() + QStringLiteral("/prefs/preferences.ini");
}

void tst_HostPreferences::cleanup()
{
    m_scope.reset();
}

using Operation = bool (*)(kvPreferencesService&, bool overwrite, int value);

namespace {
// One setter per type, each called with a value derived from `value` so that
// rows can say "same" (1 and 1) or "different" (1 and 2).
bool setString(kvPreferencesService& store, bool overwrite, int value)
{
    return store.setString(QStringLiteral("key"), QStringLiteral("text %1").arg(value), overwrite);
}
bool setDouble(kvPreferencesService& store, bool overwrite, int value)
{
    // 0.1 and 0.2 have no exact binary form, so the "same value" rows also show that a stored
    // double is recognised when it is set again.
    return store.setDouble(QStringLiteral("key"), 0.1 * value, overwrite);
}
bool setColor(kvPreferencesService& store, bool overwrite, int value)
{
    // Only red varies, 10 for value 1 and 20 for value 2; the alpha of 40 has to be kept as well.
    return store.setColor(QStringLiteral("key"), QColor(10 * value, 20, 30, 40), overwrite);
}
// Turns the stored value into text, so that one comparison serves the three types. The defaults
// differ from what the setters write for 1 and 2, so a missing value cannot pass for a stored one.
QString read(kvPreferencesService& store, const QString& type)
{
    if (type == QLatin1String("string"))
        return store.getString(QStringLiteral("key"), QStringLiteral("none"));
    if (type == QLatin1String("double"))
        return QString::number(store.getDouble(QStringLiteral("key"), -1.0));
    return store.getColor(QStringLiteral("key"), QColor()).name(QColor::HexArgb);
}
} // namespace

// Lets the function pointer travel through a test data column. The macro has to stand outside any
// namespace, which is why Operation is declared outside the unnamed one.
Q_DECLARE_METATYPE(Operation)

void tst_HostPreferences::setterAnswersWhetherItChanged_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<Operation>("set");
    QTest::addColumn<bool>("existing"); // whether a first value (1) is stored beforehand
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<int>("storedAfter"); // 0: nothing stored

    const struct
    {
        const char* type;
        Operation set;
    } types[] = {{"string", &setString}, {"double", &setDouble}, {"color", &setColor}};
    // Six rows for each type. A setter answers true only if the stored value is a different one
    // afterwards: 2 over 1 with overwrite gives true and leaves 2, without overwrite it gives
    // false and leaves 1, and 1 over 1 gives false either way.
    for (const auto& t : types) {
        // A QByteArray, because two plain C strings cannot be joined with +.
        const QByteArray type(t.type);
        QTest::newRow(type + ": empty key, overwrite") << t.type << t.set << false << true << 2 << true << 2;
        QTest::newRow(type + ": empty key, no overwrite fills it")
            << t.type << t.set << false << false << 2 << true << 2;
        QTest::newRow(type + ": other value, overwrite replaces") << t.type << t.set << true << true << 2 << true << 2;
        QTest::newRow(type + ": other value, no overwrite keeps")
            << t.type << t.set << true << false << 2 << false << 1;
        QTest::newRow(type + ": same value, overwrite is no change")
            << t.type << t.set << true << true << 1 << false << 1;
        QTest::newRow(type + ": same value, no overwrite is no change")
            << t.type << t.set << true << false << 1 << false << 1;
    }
}

void tst_HostPreferences::setterAnswersWhetherItChanged()
{
    QFETCH(QString, type);
    QFETCH(Operation, set);
    QFETCH(bool, existing);
    QFETCH(bool, overwrite);
    QFETCH(int, value);
    QFETCH(bool, changed);
    QFETCH(int, storedAfter);

    kvSettingsPreferencesService store(m_file);
    // Puts value 1 in place through the same setter; the key is empty, so this must count as a
    // change.
    if (existing)
        QVERIFY(set(store, true, 1));
    QCOMPARE(set(store, overwrite, value), changed);

    // What is stored now is what a fresh store of the same value reads.
    kvSettingsPreferencesService reference(m_scope->path() + QStringLiteral("/reference.ini"));
    // The expected value goes through the same setter and getter as the tested one. For "double"
    // with storedAfter 1, both sides read "0.1", and the test need not know how the store writes
    // it.
    QVERIFY(set(reference, true, storedAfter));
    QCOMPARE(read(store, type), read(reference, type));
}

void tst_HostPreferences::gettersGiveDefaultsForMissingOrUnreadableValues()
{
    {
        // A hand-edited file with values of the wrong kind.
        QSettings file(m_file, QSettings::IniFormat);
        // The block ends before the store opens the file, because QSettings writes its changes out
        // at the latest when it is destroyed. The keys sit in the group "Preferences", where the
        // store looks: otherwise the refusal to set "number" without overwrite, further down,
        // would fail.
        file.setValue(QStringLiteral("Preferences/number"), QStringLiteral("not a number"));
        file.setValue(QStringLiteral("Preferences/colour"), QStringLiteral("no colour"));
    }
    kvSettingsPreferencesService store(m_file);
    QCOMPARE(store.getString(QStringLiteral("missing"), QStringLiteral("fallback")), QStringLiteral("fallback"));
    QCOMPARE(store.getDouble(QStringLiteral("missing"), 7.5), 7.5);
    QCOMPARE(store.getDouble(QStringLiteral("number"), 7.5), 7.5);
    QCOMPARE(store.getColor(QStringLiteral("missing"), Qt::green), QColor(Qt::green));
    QCOMPARE(store.getColor(QStringLiteral("colour"), Qt::green), QColor(Qt::green));
    // A value of the wrong kind is still a value: no overwrite leaves it alone.
    QVERIFY(!store.setDouble(QStringLiteral("number"), 3.0, false));
    // With overwrite, replacing the unreadable text counts as a change.
    QVERIFY(store.setDouble(QStringLiteral("number"), 3.0, true));
    QCOMPARE(store.getDouble(QStringLiteral("number"), 7.5), 3.0);
}

void tst_HostPreferences::colourKeepsTransparency()
{
    kvSettingsPreferencesService store(m_file);
    // The fully transparent colour means "Auto" to the module: it must not come back black.
    QVERIFY(store.setColor(QStringLiteral("colour"), QColor(Qt::transparent), true));
    // The default is opaque red, so an alpha of 0 can only come from the stored colour.
    QCOMPARE(store.getColor(QStringLiteral("colour"), Qt::red).alpha(), 0);
    QVERIFY(store.setColor(QStringLiteral("colour"), QColor(200, 100, 50), true));
    QCOMPARE(store.getColor(QStringLiteral("colour"), Qt::red), QColor(200, 100, 50));
    QVERIFY(!store.setColor(QStringLiteral("colour"), QColor(200, 100, 50), true));
}

// Each call asks to overwrite, so a refusal is due to the value or the key and not to the
// overwrite rule.
void tst_HostPreferences::refusesValuesItCannotStore()
{
    kvSettingsPreferencesService store(m_file);
    // NaN is not even equal to itself, so "same value is no change" could not hold for it.
    QVERIFY(!store.setDouble(QStringLiteral("d"), std::numeric_limits<double>::quiet_NaN(), true));
    QVERIFY(!store.setDouble(QStringLiteral("d"), std::numeric_limits<double>::infinity(), true));
    QVERIFY(!store.setColor(QStringLiteral("c"), QColor(), true));
    // Here the value is fine and the empty key is what gets refused.
    QVERIFY(!store.setString(QString(), QStringLiteral("value"), true));
    // The defaults come back, so the refused calls left nothing behind under these keys.
    QCOMPARE(store.getDouble(QStringLiteral("d"), 1.0), 1.0);
    QCOMPARE(store.getColor(QStringLiteral("c"), Qt::blue), QColor(Qt::blue));
}

void tst_HostPreferences::valuesSurviveANewStore()
{
    {
        kvSettingsPreferencesService store(m_file);
        QVERIFY(store.wasEmptyAtStart());
        // Spaces in the key and the characters / & < and " in the value have to survive the
        // escaping of the file format.
        QVERIFY(store.setString(QStringLiteral("Collaboration server"), QStringLiteral("host:1/a&b<c\"d"), true));
        QVERIFY(store.setDouble(QStringLiteral("Collaboration opaque proximity distance"), 1234.5678, true));
        QVERIFY(store.setColor(QStringLiteral("Collaboration color"), QColor(1, 2, 3, 4), true));
    }
    kvSettingsPreferencesService reopened(m_file);
    QVERIFY(!reopened.wasEmptyAtStart());
    QCOMPARE(reopened.getString(QStringLiteral("Collaboration server"), QString()), QStringLiteral("host:1/a&b<c\"d"));
    // QCOMPARE allows doubles a tiny difference; the setter's answer below asks the store itself
    // whether it sees the same number.
    QCOMPARE(reopened.getDouble(QStringLiteral("Collaboration opaque proximity distance"), 0.0), 1234.5678);
    QCOMPARE(reopened.getColor(QStringLiteral("Collaboration color"), QColor()), QColor(1, 2, 3, 4));
    // Stored doubles compare equal after the round trip through the file.
    QVERIFY(!reopened.setDouble(QStringLiteral("Collaboration opaque proximity distance"), 1234.5678, true));
}

void tst_HostPreferences::defaultFileFollowsTheUsersConfigFolder()
{
    {
        kvSettingsPreferencesService store;
        // Checked before the first write, so that a store pointing outside the test folder fails
        // here and does not touch the user's own preferences.
        QVERIFY(store.fileName().startsWith(m_scope->path()));
        QVERIFY(store.setString(QStringLiteral("k"), QStringLiteral("v"), true));
    }
    // The first store is gone by now, so its value must be in the file, where a second store
    // without a file name finds it.
    QVERIFY(QFile::exists(kvSettingsPreferencesService::defaultFileName()));
    kvSettingsPreferencesService again;
    QCOMPARE(again.getString(QStringLiteral("k"), QString()), QStringLiteral("v"));
}

QTEST_MAIN(tst_HostPreferences)
#include "tst_hostpreferences.moc"
