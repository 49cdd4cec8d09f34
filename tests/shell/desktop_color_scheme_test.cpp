/*
 * Checks how the desktop's colour-scheme setting becomes an appearance, first through a table of
 * variant values and then end to end over D-Bus. For the bus tests the fixture starts a private
 * dbus-daemon, on which a fake portal owns one connection and the reader uses another, in this
 * process or in a probe process. Changes cross the bus as signals, so results are awaited with
 * waitUntil instead of being asserted at once. The theme is one object shared by the whole
 * process, so the tests that use it clear its override before relying on the desktop's choice.
 */
#include "shell_test_support.h"

#include "shell/desktop_color_scheme.h"
#include "shell/qx_theme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QPushButton>
#include <QApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace quorix::test {
namespace {

// One row of the value table. The name becomes part of the test's name, so gtest needs it to be
// unique here and made of letters, digits and underscores. An expected std::nullopt means that no
// preference is stated, which differs from light.
struct SchemeValueCase {
    const char* name;
    QVariant value;
    std::optional<QxAppearance> expected;
};

class SchemeValues : public ::testing::TestWithParam<SchemeValueCase> {};

TEST_P(SchemeValues, MapToTheAppearanceTheDesktopAsksFor) {
    EXPECT_EQ(DesktopColorScheme::appearanceForSchemeValue(GetParam().value), GetParam().expected);
}

// Adds one D-Bus variant layer. Nested calls add more: wrapped(wrapped(2u)) is a variant holding a
// variant holding 2.
QVariant wrapped(const QVariant& value) {
    return QVariant::fromValue(QDBusVariant(value));
}

// 1 is dark and 2 is light; 0, an unknown number such as 7, and text all give no preference, so
// the word "dark" is not parsed. One layer of wrapping is what the SettingChanged signal below
// carries, two layers are what a reply from Read carries, and both have to be peeled off.
INSTANTIATE_TEST_SUITE_P(
    Table, SchemeValues,
    ::testing::Values(SchemeValueCase{"preferDark", QVariant(1u), QxAppearance::dark},
                      SchemeValueCase{"preferLight", QVariant(2u), QxAppearance::light},
                      SchemeValueCase{"noPreference", QVariant(0u), std::nullopt},
                      SchemeValueCase{"unknownValue", QVariant(7u), std::nullopt},
                      SchemeValueCase{"notANumber", QVariant(QStringLiteral("dark")), std::nullopt},
                      SchemeValueCase{"wrappedOnce", wrapped(QVariant(1u)), QxAppearance::dark},
                      SchemeValueCase{"wrappedTwice", wrapped(wrapped(QVariant(2u))), QxAppearance::light}),
    [](const ::testing::TestParamInfo<SchemeValueCase>& info) { return info.param.name; });

// A desktop portal of our own on the test's private session bus, answering the way the real one
// does (the value wrapped in a second variant) and announcing changes.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    explicit FakePortal(uint scheme) : scheme_(scheme) {}

    // Stores the value before announcing it, so a Read that follows the signal gives the same
    // answer. The tests pass the connection that owns the portal's name, which makes the signal
    // come from the portal's own address on the bus.
    void change(uint scheme, const QDBusConnection& bus) {
        scheme_ = scheme;
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.Settings"),
                                                         QStringLiteral("SettingChanged"));
        // The value goes in as a QDBusVariant so that the third argument has the variant type on
        // the wire. A bare uint would be sent as a plain number and change the signal's signature.
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(QVariant(scheme)));
        // Sending does not wait for delivery, so callers have to wait for the effect.
        bus.send(signal);
    }

public slots:
    // Being a public slot is what lets ExportAllSlots offer this method on the bus. Any other
    // namespace or key gets 0 in a single layer.
    QDBusVariant Read(const QString& settingsNamespace, const QString& key) {
        if (settingsNamespace != QStringLiteral("org.freedesktop.appearance") || key != QStringLiteral("color-scheme")) {
            return QDBusVariant(QVariant(0u));
        }
        // The outer variant is the method's return type and the inner one is the extra layer: with
        // scheme_ at 1 the caller receives variant(variant(1)).
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(scheme_))));
    }

private:
    uint scheme_;
};

// A message bus of the test's own, so no other test (nor the user's desktop) sees the fake portal.
class DesktopColorSchemeOnABus : public ::testing::Test {
protected:
    // A failed assertion here skips the test's body, but TearDown still runs.
    void SetUp() override {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        ASSERT_FALSE(daemon.isEmpty()) << "dbus-daemon is not installed (package dbus)";
        // With --nofork the daemon stays our direct child, so terminate() reaches it.
        // --print-address=1 writes the address to standard output, where it is read below.
        process.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                               QStringLiteral("--print-address=1")});
        ASSERT_TRUE(process.waitForStarted());
        // waitForStarted says only that the program runs. The address can be read once a whole
        // line has arrived.
        ASSERT_TRUE(waitUntil([&] { return process.canReadLine(); }));
        address = QString::fromUtf8(process.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());
    }

    // The connection names are given up as well as the daemon. connectToBus returns the existing
    // connection for a name already in use, so a later test asking for "portal" or "app" would
    // otherwise get one to a bus that is gone.
    void TearDown() override {
        for (const QString& name : connections) {
            QDBusConnection::disconnectFromBus(name);
        }
        process.terminate();
        process.waitForFinished(3000);
    }

    // Opens a named connection to the private bus and notes the name for TearDown. Two names give
    // two separate connections, so messages between them pass through the daemon although both
    // ends are in one process.
    QDBusConnection connect(const QString& name) {
        connections.append(name);
        return QDBusConnection::connectToBus(address, name);
    }

    QProcess process;
    QString address;
    QStringList connections;
};

// Joins the reader to the theme by hand, then takes the portal through 1, 2 and 0 to see dark,
// light and no preference.
TEST_F(DesktopColorSchemeOnABus, FollowsThePortalAndDrivesTheTheme) {
    QDBusConnection portalBus = connect(QStringLiteral("portal"));
    ASSERT_TRUE(portalBus.isConnected());
    FakePortal portal(1);
    // The object is registered before the service name, so whoever finds the name on the bus also
    // finds the object behind it.
    ASSERT_TRUE(portalBus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                         QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

    QDBusConnection appBus = connect(QStringLiteral("app"));
    ASSERT_TRUE(appBus.isConnected());
    DesktopColorScheme scheme(appBus);
    // An override would win over the desktop's preference and hide whatever the portal says.
    QxTheme::shared()->setAppearanceOverride(std::nullopt);
    QObject::connect(&scheme, &DesktopColorScheme::preferenceChanged,
                     [&] { QxTheme::shared()->setDesktopPreference(scheme.preference()); });
    scheme.start();
    ASSERT_TRUE(waitUntil([&] { return scheme.preference() == QxAppearance::dark; }));
    // No second wait is needed: the handler above runs inside the emission of preferenceChanged,
    // in this same thread.
    EXPECT_EQ(QxTheme::shared()->appearance(), QxAppearance::dark);

    portal.change(2, portalBus);
    ASSERT_TRUE(waitUntil([&] { return scheme.preference() == QxAppearance::light; }));
    portal.change(0, portalBus);
    ASSERT_TRUE(waitUntil([&] { return !scheme.preference().has_value(); }));
    EXPECT_EQ(QxTheme::shared()->appearance(), QxAppearance::light) << "no preference: the palette decides";

    // Leaves the shared theme without a preference, since a later test expects to start from
    // light.
    QxTheme::shared()->setDesktopPreference(std::nullopt);
}

// The application's side runs in a fresh process (see color_scheme_probe.cpp), so what this
// process registered for the fake portal cannot make a live switch work that would fail there.
TEST_F(DesktopColorSchemeOnABus, AFreshProcessFollowsLiveSwitches) {
    QDBusConnection portalBus = connect(QStringLiteral("portal"));
    FakePortal portal(1);
    ASSERT_TRUE(portalBus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                         QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

    QProcess probe;
    probe.start(QStringLiteral(QUORIX_COLOR_SCHEME_PROBE), {address});
    ASSERT_TRUE(probe.waitForStarted());
    QStringList seen;
    // Moves each complete line the probe has printed into seen, then looks for the wanted one. The
    // lines are kept between calls, so a line that came early still counts.
    const auto sees = [&](const QString& line, int withinMs) {
        return waitUntil([&] {
            while (probe.canReadLine()) seen.append(QString::fromUtf8(probe.readLine()).trimmed());
            return seen.contains(line);
        }, withinMs);
    };
    ASSERT_TRUE(sees(QStringLiteral("dark"), 5000)) << "the first read; output: " << seen.join(',').toStdString();
    // The probe's subscription reaches the bus some time after its first read, so a change is
    // announced again until the probe reports it (a subscription that never works never does).
    const auto switchesTo = [&](int value, const QString& line) {
        // Twenty announcements with up to 500 ms each give a switch about ten seconds before it
        // counts as failed. Repeating a value does no harm, because one matching line is enough.
        for (int announcement = 0; announcement < 20; ++announcement) {
            portal.change(value, portalBus);
            if (sees(line, 500)) return true;
        }
        return false;
    };
    // EXPECT lets the test carry on after a failure and stop the probe below.
    EXPECT_TRUE(switchesTo(2, QStringLiteral("light"))) << "a live switch to light; output: " << seen.join(',').toStdString();
    EXPECT_TRUE(switchesTo(0, QStringLiteral("none"))) << "a live switch to no preference";
    // The probe sits in its event loop with no exit of its own, so it has to be ended from here.
    probe.kill();
    probe.waitForFinished(3000);
}

TEST_F(DesktopColorSchemeOnABus, FollowingTheDesktopStylesStandardWidgetsFromTheTokens) {
    QDBusConnection portalBus = connect(QStringLiteral("portal"));
    FakePortal portal(1);
    ASSERT_TRUE(portalBus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                         QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    QxTheme* theme = QxTheme::shared();
    theme->setAppearanceOverride(std::nullopt);
    // Starting from light makes the dark seen later a result of the portal's answer.
    ASSERT_EQ(theme->appearance(), QxAppearance::light);

    theme->followDesktopColorScheme(connect(QStringLiteral("app")));
    ASSERT_TRUE(waitUntil([&] { return theme->appearance() == QxAppearance::dark; }));
    // A plain Qt button, made after the switch: it can get the theme's colours only through the
    // application's palette.
    QPushButton standard(QStringLiteral("Choose folder"));
    // Reads the palette anew at each call, because a switch replaces it.
    const auto windowColour = [] { return QApplication::palette().color(QPalette::Window); };
    EXPECT_EQ(windowColour(), QxTheme::color(QxColor::background, QxAppearance::dark));
    EXPECT_EQ(standard.palette().color(QPalette::ButtonText), QxTheme::color(QxColor::textPrimary, QxAppearance::dark));

    portal.change(2, portalBus);
    ASSERT_TRUE(waitUntil([&] { return theme->appearance() == QxAppearance::light; }));
    EXPECT_EQ(windowColour(), QxTheme::color(QxColor::background, QxAppearance::light));

    // A forced appearance wins, and letting go returns to the desktop's choice, not to the last
    // palette the theme set itself.
    portal.change(1, portalBus);
    ASSERT_TRUE(waitUntil([&] { return theme->appearance() == QxAppearance::dark; }));
    // An override does not travel over the bus, so its effect is checked without waiting. The
    // portal still says 1 meanwhile, which is why clearing the override gives dark again.
    theme->setAppearanceOverride(QxAppearance::light);
    EXPECT_EQ(windowColour(), QxTheme::color(QxColor::background, QxAppearance::light));
    theme->setAppearanceOverride(std::nullopt);
    EXPECT_EQ(theme->appearance(), QxAppearance::dark);
    portal.change(0, portalBus);
    ASSERT_TRUE(waitUntil([&] { return theme->appearance() == QxAppearance::light; }))
        << "no stated preference: the desktop's own (light) palette decides";
    EXPECT_EQ(windowColour(), QxTheme::color(QxColor::background, QxAppearance::light));
}

TEST_F(DesktopColorSchemeOnABus, WithoutAPortalThereIsNoPreference) {
    QDBusConnection appBus = connect(QStringLiteral("app"));
    ASSERT_TRUE(appBus.isConnected());
    DesktopColorScheme scheme(appBus);
    scheme.start();
    // Gives a late answer or an error reply 300 ms to arrive; checked at once, the preference
    // would be empty whatever start() did.
    runEventsFor(300);
    EXPECT_FALSE(scheme.preference().has_value());
}

}  // namespace
}  // namespace quorix::test

#include "desktop_color_scheme_test.moc"
