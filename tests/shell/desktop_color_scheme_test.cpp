#include "shell_test_support.h"

#include "shell/desktop_color_scheme.h"
#include "shell/qx_theme.h"
#include "support/components.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>

#include <gtest/gtest.h>

namespace quorix::test {
namespace {

struct SchemeValueCase {
    const char* name;
    QVariant value;
    std::optional<QxAppearance> expected;
};

class SchemeValues : public ::testing::TestWithParam<SchemeValueCase> {};

TEST_P(SchemeValues, MapToTheAppearanceTheDesktopAsksFor) {
    EXPECT_EQ(DesktopColorScheme::appearanceForSchemeValue(GetParam().value), GetParam().expected);
}

QVariant wrapped(const QVariant& value) {
    return QVariant::fromValue(QDBusVariant(value));
}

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

    void change(uint scheme, const QDBusConnection& bus) {
        scheme_ = scheme;
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.Settings"),
                                                         QStringLiteral("SettingChanged"));
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(QVariant(scheme)));
        bus.send(signal);
    }

public slots:
    QDBusVariant Read(const QString& settingsNamespace, const QString& key) {
        if (settingsNamespace != QStringLiteral("org.freedesktop.appearance") || key != QStringLiteral("color-scheme")) {
            return QDBusVariant(QVariant(0u));
        }
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(scheme_))));
    }

private:
    uint scheme_;
};

TEST(DesktopColorSchemeOnTheBus, FollowsThePortalAndDrivesTheTheme) {
    // The private session bus comes up with the test keyring.
    QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_SECRET_SERVICE");
    QDBusConnection portalBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal"));
    ASSERT_TRUE(portalBus.isConnected());
    FakePortal portal(1);
    ASSERT_TRUE(portalBus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                         QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

    DesktopColorScheme scheme(QDBusConnection::sessionBus());
    QxTheme::shared()->setAppearanceOverride(std::nullopt);
    QObject::connect(&scheme, &DesktopColorScheme::preferenceChanged,
                     [&] { QxTheme::shared()->setDesktopPreference(scheme.preference()); });
    scheme.start();
    ASSERT_TRUE(waitUntil([&] { return scheme.preference() == QxAppearance::dark; }));
    EXPECT_EQ(QxTheme::shared()->appearance(), QxAppearance::dark);

    portal.change(2, portalBus);
    ASSERT_TRUE(waitUntil([&] { return scheme.preference() == QxAppearance::light; }));
    portal.change(0, portalBus);
    ASSERT_TRUE(waitUntil([&] { return !scheme.preference().has_value(); }));
    EXPECT_EQ(QxTheme::shared()->appearance(), QxAppearance::light) << "no preference: the palette decides";

    portalBus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
    QxTheme::shared()->setDesktopPreference(std::nullopt);
}

TEST(DesktopColorSchemeOnTheBus, WithoutAPortalThereIsNoPreference) {
    QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_SECRET_SERVICE");
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QStringLiteral("org.freedesktop.portal.Desktop")));
    DesktopColorScheme scheme(QDBusConnection::sessionBus());
    scheme.start();
    runEventsFor(300);
    EXPECT_FALSE(scheme.preference().has_value());
}

}  // namespace
}  // namespace quorix::test

#include "desktop_color_scheme_test.moc"
