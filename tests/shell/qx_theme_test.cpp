/*
 * Checks the colours and fonts that QxTheme returns for its tokens, and how the shared theme
 * reacts when the appearance changes. The first half is table-driven: each row carries a token
 * with its expected values, and a parameterised test looks the token up and compares. The later
 * tests work on the shared theme object and the application palette, which outlive a single test.
 * They therefore set the override they need before checking anything, and the one that replaces
 * the palette puts the original back.
 */
#include "shell_test_support.h"

#include "shell/qx_card.h"
#include "shell/qx_theme.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace quorix::test {
namespace {

// One grey level per appearance on a 0 to 1 scale. The same number is expected in red, green and
// blue, so a tinted colour fails.
struct AdaptiveCase {
    QxColor token;
    double dark;
    double light;
};

class AdaptiveColourTokens : public ::testing::TestWithParam<AdaptiveCase> {};

TEST_P(AdaptiveColourTokens, ResolveToTheirGreyForEachAppearance) {
    const AdaptiveCase& param = GetParam();
    for (const auto& [appearance, level] :
         {std::pair{QxAppearance::dark, param.dark}, std::pair{QxAppearance::light, param.light}}) {
        const QColor colour = QxTheme::color(param.token, appearance);
        // QColor keeps 16-bit channels, so a level comes back rounded by far less than 1e-4. The
        // tolerance still rejects a colour cut to 8 bits: 0.067 would become 17/255, about 0.0667,
        // which is 0.0003 off.
        EXPECT_NEAR(colour.redF(), level, 1e-4);
        EXPECT_NEAR(colour.greenF(), level, 1e-4);
        EXPECT_NEAR(colour.blueF(), level, 1e-4);
        EXPECT_DOUBLE_EQ(colour.alphaF(), 1.0);
    }
}

// Values run dark first, then light: background is black (0.0) in dark and white (1.0) in light.
// Both are plain doubles, so a swapped pair still compiles and shows up only as a failing row.
INSTANTIATE_TEST_SUITE_P(Table, AdaptiveColourTokens,
                         ::testing::Values(AdaptiveCase{QxColor::background, 0.0, 1.0},
                                           AdaptiveCase{QxColor::surface, 0.067, 0.98},
                                           AdaptiveCase{QxColor::surfaceMuted, 0.102, 0.96},
                                           AdaptiveCase{QxColor::surfaceSunken, 0.039, 0.98},
                                           AdaptiveCase{QxColor::surfaceRaised, 0.067, 1.0},
                                           AdaptiveCase{QxColor::textPrimary, 0.929, 0.09},
                                           AdaptiveCase{QxColor::textSecondary, 0.533, 0.4},
                                           AdaptiveCase{QxColor::textTertiary, 0.4, 0.6},
                                           AdaptiveCase{QxColor::borderStrong, 0.267, 0.8},
                                           AdaptiveCase{QxColor::border, 0.2, 0.918},
                                           AdaptiveCase{QxColor::divider, 0.145, 0.941},
                                           AdaptiveCase{QxColor::hover, 0.333, 0.8},
                                           AdaptiveCase{QxColor::separator, 0.2, 0.918}));

struct FixedCase {
    QxColor token;
    double red;
    double green;
    double blue;
};

class FixedColourTokens : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FixedColourTokens, LookTheSameInBothAppearances) {
    const FixedCase& param = GetParam();
    // One expected triple serves both passes, so a token whose channel differs between appearances
    // by more than 0.0002 must fail at least one of them.
    for (QxAppearance appearance : {QxAppearance::dark, QxAppearance::light}) {
        const QColor colour = QxTheme::color(param.token, appearance);
        EXPECT_NEAR(colour.redF(), param.red, 1e-4);
        EXPECT_NEAR(colour.greenF(), param.green, 1e-4);
        EXPECT_NEAR(colour.blueF(), param.blue, 1e-4);
        EXPECT_DOUBLE_EQ(colour.alphaF(), 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FixedColourTokens,
                         ::testing::Values(FixedCase{QxColor::accent, 0, 0.439, 0.953},
                                           FixedCase{QxColor::link, 0, 0.439, 0.953},
                                           FixedCase{QxColor::confirmed, 0, 0.439, 0.953},
                                           FixedCase{QxColor::success, 0.314, 0.89, 0.761},
                                           FixedCase{QxColor::error, 0.933, 0, 0},
                                           FixedCase{QxColor::warning, 0.961, 0.651, 0.137},
                                           FixedCase{QxColor::recording, 0.933, 0, 0}));

struct FontCase {
    QxFont token;
    int pixelSize;
    QFont::Weight weight;
};

class FontTokens : public ::testing::TestWithParam<FontCase> {};

TEST_P(FontTokens, HaveTheirPixelSizeAndWeight) {
    const FontCase& param = GetParam();
    const QFont font = QxTheme::font(param.token);
    // QFont reports a pixel size of -1 when its size was set in points, so this also requires the
    // theme to set sizes in pixels.
    EXPECT_EQ(font.pixelSize(), param.pixelSize);
    EXPECT_EQ(font.weight(), param.weight);
}

INSTANTIATE_TEST_SUITE_P(Table, FontTokens,
                         ::testing::Values(FontCase{QxFont::title, 24, QFont::DemiBold},
                                           FontCase{QxFont::heading, 20, QFont::DemiBold},
                                           FontCase{QxFont::subheading, 16, QFont::DemiBold},
                                           FontCase{QxFont::body, 14, QFont::Normal},
                                           FontCase{QxFont::label, 13, QFont::Medium},
                                           FontCase{QxFont::labelStrong, 13, QFont::DemiBold},
                                           FontCase{QxFont::caption, 12, QFont::Normal},
                                           FontCase{QxFont::mono, 12, QFont::Normal}));

TEST(FontTokens, AliasesEqualTheFontTheyCopy) {
    // Font equality covers the family and other attributes as well as size and weight, so an alias
    // has to match its source in full.
    EXPECT_EQ(QxTheme::font(QxFont::display), QxTheme::font(QxFont::title));
    EXPECT_EQ(QxTheme::font(QxFont::headline), QxTheme::font(QxFont::subheading));
}

TEST(FontTokens, MonoIsFixedPitch) {
    // QFontInfo describes the font the system actually matched, not the one requested, so the
    // result depends on the installed fonts. The body check shows that fixed pitch is not simply
    // what every font resolves to here.
    EXPECT_TRUE(QFontInfo(QxTheme::font(QxFont::mono)).fixedPitch());
    EXPECT_FALSE(QFontInfo(QxTheme::font(QxFont::body)).fixedPitch());
}

// Only the Window role is set. The greys 30 and 239 lie far apart, so the test does not pin down
// where dark turns into light.
TEST(Appearance, FollowsTheDarknessOfThePaletteWindowColour) {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    QPalette light;
    light.setColor(QPalette::Window, QColor(239, 239, 239));
    EXPECT_EQ(QxTheme::appearanceForPalette(dark), QxAppearance::dark);
    EXPECT_EQ(QxTheme::appearanceForPalette(light), QxAppearance::light);
}

TEST(Appearance, OverrideNotifiesOnlyOnRealChanges) {
    QxTheme* theme = QxTheme::shared();
    theme->setAppearanceOverride(std::nullopt);
    // With no override the theme follows the palette, so the counts below hold only when the
    // desktop palette is light. On a dark one the test stops here.
    ASSERT_EQ(theme->appearance(), QxAppearance::light);
    // Created after the reset, so a signal caused by clearing an earlier override is not counted.
    QSignalSpy changes(theme, &QxTheme::appearanceChanged);
    // The override goes from none to light, but the resulting appearance stays light, so no signal
    // is due. Dark then makes the count 1, and dropping the override falls back to light and makes
    // it 2.
    theme->setAppearanceOverride(QxAppearance::light);
    EXPECT_EQ(changes.count(), 0);
    theme->setAppearanceOverride(QxAppearance::dark);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(theme->color(QxColor::background), QxTheme::color(QxColor::background, QxAppearance::dark));
    theme->setAppearanceOverride(std::nullopt);
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(theme->appearance(), QxAppearance::light);
}

TEST(Appearance, ADesktopPaletteChangeRecoloursALiveWidget) {
    // An override left in place would hide the palette change this test depends on.
    QxTheme::shared()->setAppearanceOverride(std::nullopt);
    const QPalette original = QApplication::palette();
    ComponentHost host;
    auto* card = host.place(new QxCard(12), QSize(200, 80));
    host.show();
    // Half of 200 by 80, so the sampled pixel is the middle of the card, away from its edges.
    const QPoint inside(card->x() + 100, card->y() + 40);
    EXPECT_TRUE(colourNear(host.capture().pixelColor(inside),
                           QxTheme::color(QxColor::surfaceRaised, QxAppearance::light)));

    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor(32, 32, 32));
    QApplication::setPalette(dark);
    QCoreApplication::processEvents();
    // These checks are EXPECT rather than ASSERT, so a failure does not return early and skip
    // restoring the palette below.
    EXPECT_EQ(QxTheme::shared()->appearance(), QxAppearance::dark);
    EXPECT_TRUE(colourNear(host.capture().pixelColor(inside),
                           QxTheme::color(QxColor::surfaceRaised, QxAppearance::dark)));

    QApplication::setPalette(original);
    QCoreApplication::processEvents();
    EXPECT_EQ(QxTheme::shared()->appearance(), QxAppearance::light);
}

TEST(Appearance, AChangeAsksLiveWidgetsToRepaint) {
    AppearanceScope scope(QxAppearance::light);
    ComponentHost host;
    auto* card = host.place(new QxCard(12), QSize(200, 80));
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    // Lets the paints caused by showing the window finish before counting starts; otherwise one of
    // them could satisfy the final check.
    runEventsFor(50);
    // No palette changes here, so nothing but the theme itself can schedule the repaint.
    PaintCounter paints(card);
    QxTheme::shared()->setAppearanceOverride(QxAppearance::dark);
    // A repaint may arrive later through the event loop, and Qt can merge several requests into
    // one, so the test waits for at least one paint instead of an exact number.
    EXPECT_TRUE(waitUntil([&] { return paints.count > 0; }));
}

}  // namespace
}  // namespace quorix::test
