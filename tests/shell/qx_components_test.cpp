/*
 * Builds small widgets, drives them with synthetic mouse and hover events, and checks the outcome
 * mostly by reading pixels of a rendered image and comparing them with the theme's colour tokens.
 * A typical test places a widget in a host, shows it, sends an event, calls `settle()` so that no
 * transition is half way, then captures and probes points given relative to the widget. Probes are
 * chosen clear of rounded corners and text, so a change to a widget's padding or height usually
 * means moving them too. Where a test depends on the appearance, the appearance is set before the
 * host and its widgets are built. Other tests need no window and check only size hints, stored
 * text or opacity values.
 */
#include "shell_test_support.h"

#include "shell/plain_text.h"
#include "shell/qx_animated_value.h"
#include "shell/qx_badge.h"
#include "shell/qx_button.h"
#include "shell/qx_card.h"
#include "shell/qx_check_box.h"
#include "shell/qx_combo_box.h"
#include "shell/qx_hover_frame.h"
#include "shell/qx_icons.h"
#include "shell/qx_label.h"
#include "shell/qx_page_header.h"
#include "shell/qx_pulse.h"
#include "shell/qx_section_header.h"
#include "shell/qx_shimmer.h"
#include "shell/qx_shimmer_skeleton.h"
#include "shell/qx_status_dot.h"
#include "shell/qx_text_field.h"
#include "shell/qx_underline_tabs.h"
#include "shell/qx_wrapped_label.h"
#include "shell/shown_text.h"
#include "support/laid_out_text.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QSignalSpy>
#include <QTest>
#include <QtMath>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

namespace quorix::test {
namespace {

// Sends the event straight to the widget, so the result does not depend on where the real pointer
// is. The three points are the local, window and global positions. `sendEvent` is synchronous: the
// handler has run by the time this returns, which is also why the event can live on the stack.
void hoverOver(QWidget* widget) {
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QCoreApplication::sendEvent(widget, &enter);
}

// Counterpart of `hoverOver`. Leaving carries no position, so a plain `QEvent` of the leave type
// is enough.
void hoverOut(QWidget* widget) {
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &leave);
}

// Waits for the fast transitions of the shown components to finish. On a busy machine a
// transition can outlast its nominal time, so this waits for every animated value to come to rest.
void settle() {
    // The nominal time plus a margin passes first; the loop below then covers whatever is still
    // moving.
    runEventsFor(QxTheme::fastMs + 80);
    // Looks at every top-level widget and searches its whole child tree. Only animated values that
    // have a top-level widget as an ancestor are found, so one without a parent is not waited for.
    const auto moving = [] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            for (const QxAnimatedValue* value : top->findChildren<QxAnimatedValue*>()) {
                if (value->isAnimating()) return true;
            }
        }
        return false;
    };
    // The result is not looked at: if the limit runs out, control returns to the test, whose own
    // checks then decide.
    waitUntil([&] { return !moving(); }, 10'000);
    // Gives events posted by the last animation step, such as a repaint, a chance to run before
    // the caller captures.
    runEventsFor(20);
}

// The colour most unlike `ground` inside `area`: the ink of a text or symbol drawn there.
QColor inkIn(const QImage& image, const QRect& area, const QColor& ground) {
    QColor best = ground;
    // Starting below zero lets the first pixel win even when it equals the ground. An empty area
    // runs no iteration and returns the ground itself.
    int bestDistance = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Sum of the three channel differences, from 0 to 765; alpha is ignored. On a white
            // ground a black pixel scores 765 and an edge pixel of grey 128 scores 381, so the
            // fully covered middle of a stroke beats its blended edges.
            const int distance = std::abs(pixel.red() - ground.red()) + std::abs(pixel.green() - ground.green()) +
                                 std::abs(pixel.blue() - ground.blue());
            // Strictly greater, so among equally distant colours the first in reading order is
            // kept.
            if (distance > bestDistance) {
                bestDistance = distance;
                best = pixel;
            }
        }
    }
    return best;
}

// --- buttons -------------------------------------------------------------------------------

struct ButtonGeometryCase {
    QxButton::Style style;
    int height;
    // Space on one side of the title; the width check counts it twice.
    int sidePadding;
};

class ButtonGeometry : public ::testing::TestWithParam<ButtonGeometryCase> {};

// A size hint needs no window, so the button is never shown. The expected width is measured with
// the label font rather than written as a number, because text widths differ between machines: a
// ghost button must be exactly 24 pixels wider than its title, the other two 32.
TEST_P(ButtonGeometry, HeightAndWidthFollowTheStyle) {
    const ButtonGeometryCase& param = GetParam();
    QxButton button(QStringLiteral("Merge meetings"), param.style);
    EXPECT_EQ(button.sizeHint().height(), param.height);
    EXPECT_EQ(button.sizeHint().width(),
              QFontMetrics(QxTheme::font(QxFont::label)).horizontalAdvance(QStringLiteral("Merge meetings")) +
                  2 * param.sidePadding);
}

INSTANTIATE_TEST_SUITE_P(Styles, ButtonGeometry,
                         ::testing::Values(ButtonGeometryCase{QxButton::Style::primary, 36, 16},
                                           ButtonGeometryCase{QxButton::Style::secondary, 36, 16},
                                           ButtonGeometryCase{QxButton::Style::ghost, 32, 12}));

TEST(TextField, Is36HighWithARoundedBorderOnThePageBackground) {
    ComponentHost host;
    auto* field = host.place(new QxTextField(), QSize(200, 36));
    EXPECT_EQ(field->height(), 36);
    EXPECT_EQ(field->sizeHint().height(), 36);
    host.show();
    const QImage image = host.capture();
    // Half way along the 200-pixel width, far from the rounded corners. Row 0 is the border and
    // row 18 the middle of the empty field.
    EXPECT_TRUE(colourNear(image.pixelColor(field->x() + 100, field->y()), token(QxColor::border)));
    EXPECT_TRUE(colourNear(image.pixelColor(field->x() + 100, field->y() + 18), token(QxColor::background)));
}

// Check boxes and pop-up menus draw from the tokens of the appearance: an unchecked box outlined in
// the secondary ink, a checked one filled with the accent, a menu's chosen item in the primary ink.
// A click on a check box's text toggles it.
class ChoiceControls : public ::testing::TestWithParam<QxAppearance> {};

TEST_P(ChoiceControls, DrawInTheTokensOfTheAppearance) {
    // Declared before the host and so destroyed after it: the widgets live entirely inside the
    // scope.
    AppearanceScope scope(GetParam());
    ComponentHost host(QSize(320, 140));
    auto* unchecked = host.place(new QxCheckBox(QStringLiteral("Home")));
    auto* checked = host.place(new QxCheckBox(QStringLiteral("Work")));
    checked->move(10, 40);
    checked->setChecked(true);
    auto* menu = new QxComboBox();
    menu->addItem(QStringLiteral("8:00 a.m."));
    host.place(menu, QSize(160, QxComboBox::boxHeight))->move(10, 80);
    host.show();
    settle();
    const QImage image = host.capture();

    // The box is centred vertically in its widget, so a widget 10 pixels taller than the box has
    // the box starting at row 5. The same offset is used for the checked box below, which relies
    // on both check boxes having the same height.
    const int boxTop = (unchecked->height() - QxCheckBox::boxSize) / 2;
    // One pixel in from the left at half height meets the box's outline; the next probe, 8 pixels
    // in, lands inside the box.
    EXPECT_TRUE(colourNear(image.pixelColor(unchecked->x() + 1, unchecked->y() + unchecked->height() / 2),
                           token(QxColor::textSecondary)));
    EXPECT_TRUE(colourNear(image.pixelColor(unchecked->x() + 8, unchecked->y() + boxTop + 8), token(QxColor::background)));
    // Close to the upper left of the box, where the fill is expected rather than the check mark.
    EXPECT_TRUE(colourNear(image.pixelColor(checked->x() + 4, checked->y() + boxTop + 3), token(QxColor::accent)));
    // Starts 12 pixels in and leaves out 6 rows at the top and bottom, so that the menu's outline
    // is not picked up as the ink. It ends 62 pixels into a 160-pixel menu, well short of the
    // right end.
    const QRect menuText(menu->x() + 12, menu->y() + 6, 50, QxComboBox::boxHeight - 12);
    // The tolerance is wider than elsewhere because thin strokes may have no pixel in the pure ink
    // colour.
    EXPECT_TRUE(colourNear(inkIn(image, menuText, token(QxColor::background)), token(QxColor::textPrimary), 12));

    // Three pixels from the right edge, which is over the text and not over the box on the left.
    QTest::mouseClick(unchecked, Qt::LeftButton, {}, QPoint(unchecked->width() - 3, unchecked->height() / 2));
    EXPECT_TRUE(unchecked->isChecked()) << "a click on the text toggles the box";
}

INSTANTIATE_TEST_SUITE_P(Appearances, ChoiceControls, ::testing::Values(QxAppearance::light, QxAppearance::dark),
                         [](const ::testing::TestParamInfo<QxAppearance>& info) {
                             // Becomes the last part of the test's name, so it must be unique
                             // within the suite and made of letters, digits or underscores.
                             return info.param == QxAppearance::dark ? "dark" : "light";
                         });

struct PressedCase {
    const char* name;
    QxButton::Style style;
    QxAppearance appearance;
    // Whether the pointer is put over the button before the first capture.
    bool hovered;
    // Where to look, relative to the button, and what is drawn there unpressed.
    QPoint probe;
    // Token expected at the probe at full opacity; the pressed colour is computed from it.
    QxColor drawn;
};

class PressedButton : public ::testing::TestWithParam<PressedCase> {};

// Probes one point three times: at rest, held down and released. The first reading proves that the
// probe hits what the case names, without which the blended colour expected later would mean
// little.
TEST_P(PressedButton, DrawsAtEightyPercentOpacity) {
    const PressedCase& param = GetParam();
    AppearanceScope scope(param.appearance);
    ComponentHost host;
    auto* button = host.place(new QxButton(QStringLiteral("Save"), param.style));
    host.show();
    // A ghost button has the page background as its fill until it is hovered, so without this
    // there would be no surface colour to see fading.
    if (param.hovered) {
        hoverOver(button);
    }
    settle();
    const QPoint probe = button->pos() + param.probe;
    const QColor ground = token(QxColor::background);
    EXPECT_TRUE(colourNear(host.capture().pixelColor(probe), token(param.drawn)));

    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
    // The opacity is compared with an exact target below, which holds only once the transition has
    // ended.
    settle();
    EXPECT_DOUBLE_EQ(button->drawnOpacity(), 0.8);
    // At 80 percent opacity a fifth of the page shows through: a channel of 255 over a ground of 0
    // becomes 204.
    EXPECT_TRUE(colourNear(host.capture().pixelColor(probe), over(token(param.drawn), 0.8, ground)));

    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(5, 5));
    settle();
    EXPECT_DOUBLE_EQ(button->drawnOpacity(), 1.0);
    EXPECT_TRUE(colourNear(host.capture().pixelColor(probe), token(param.drawn)));
}

// The probes sit at half height, 18 of 36 or 16 of 32. Column 3 is inside the fill and column 0 is
// on the outline. The names appear in the test output and must differ from each other.
INSTANTIATE_TEST_SUITE_P(
    Styles, PressedButton,
    ::testing::Values(
        PressedCase{"primaryFill", QxButton::Style::primary, QxAppearance::light, false, {3, 18}, QxColor::textPrimary},
        PressedCase{"primaryFillDark", QxButton::Style::primary, QxAppearance::dark, false, {3, 18},
                    QxColor::textPrimary},
        PressedCase{"secondaryOutline", QxButton::Style::secondary, QxAppearance::dark, false, {0, 18},
                    QxColor::border},
        PressedCase{"ghostHoverFill", QxButton::Style::ghost, QxAppearance::dark, true, {3, 16}, QxColor::surface}),
    [](const ::testing::TestParamInfo<PressedCase>& info) { return info.param.name; });

struct DisabledCase {
    const char* name;
    QxButton::Style style;
    QxAppearance appearance;
    QxColor enabledInk;  // the title's colour while enabled
};

class DisabledButton : public ::testing::TestWithParam<DisabledCase> {};

// Counts the pixels inside the button (its edges left out) that are the colour.
int pixelsOf(const QImage& image, const QRect& area, const QColor& colour) {
    int count = 0;
    // `QRect::bottom()` is the last row inside the rectangle, so these bounds skip three pixels on
    // each side: an area 36 high that starts at 0 is scanned from row 3 to row 32. Leaving out the
    // edges keeps outlines from being counted as title ink.
    for (int y = area.top() + 3; y < area.bottom() - 2; ++y) {
        for (int x = area.left() + 3; x < area.right() - 2; ++x) count += colourNear(image.pixelColor(x, y), colour) ? 1 : 0;
    }
    return count;
}

// A disabled button is told apart from an enabled one in both appearances: its title is in the
// tertiary ink, and the primary one loses its dark fill.
TEST_P(DisabledButton, DrawsItsTitleInTheTertiaryInk) {
    const DisabledCase& param = GetParam();
    AppearanceScope scope(param.appearance);
    ComponentHost host;
    // The title consists largely of upright stems, which give pixels in the full ink colour rather
    // than only blended ones.
    auto* button = host.place(new QxButton(QStringLiteral("Hill HILL"), param.style));
    host.show();
    settle();
    const QRect area(button->pos(), button->size());
    const QImage enabled = host.capture();
    // Without this the later count of zero could pass simply because the ink is never found, even
    // on an enabled button.
    ASSERT_GT(pixelsOf(enabled, area, token(param.enabledInk)), 0);
    button->setEnabled(false);
    settle();
    const QImage disabled = host.capture();
    EXPECT_EQ(pixelsOf(disabled, area, token(param.enabledInk)), 0) << "drawn as if enabled";
    EXPECT_GT(pixelsOf(disabled, area, token(QxColor::textTertiary)), 0);
    // For the primary style the enabled ink is the background colour, so the counts above say
    // nothing about the fill, which needs its own check. For the secondary style the enabled ink
    // already is the primary ink.
    if (param.style == QxButton::Style::primary) {
        EXPECT_EQ(pixelsOf(disabled, area, token(QxColor::textPrimary)), 0) << "the dark fill stays";
    }
}

// The primary button's enabled title takes the background colour because it stands on a fill of
// the primary ink; the other two styles have their title on the page itself.
INSTANTIATE_TEST_SUITE_P(
    StylesAndAppearances, DisabledButton,
    ::testing::Values(DisabledCase{"primaryLight", QxButton::Style::primary, QxAppearance::light, QxColor::background},
                      DisabledCase{"primaryDark", QxButton::Style::primary, QxAppearance::dark, QxColor::background},
                      DisabledCase{"secondaryLight", QxButton::Style::secondary, QxAppearance::light, QxColor::textPrimary},
                      DisabledCase{"secondaryDark", QxButton::Style::secondary, QxAppearance::dark, QxColor::textPrimary},
                      DisabledCase{"ghostLight", QxButton::Style::ghost, QxAppearance::light, QxColor::textSecondary},
                      DisabledCase{"ghostDark", QxButton::Style::ghost, QxAppearance::dark, QxColor::textSecondary}),
    [](const ::testing::TestParamInfo<DisabledCase>& info) { return info.param.name; });

// A plain test that shares its suite name with the parameterised one above. They do not clash, as
// that one is registered under its instantiation prefix, `Styles/PressedButton`.
TEST(PressedButton, ReturnsToFullOpacityOverTheFastTiming) {
    ComponentHost host;
    auto* button = host.place(new QxButton(QStringLiteral("Save"), QxButton::Style::primary));
    host.show();
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
    settle();
    ASSERT_DOUBLE_EQ(button->drawnOpacity(), 0.8);

    QElapsedTimer timer;
    // Started before the release, so the measured time cannot come out shorter than the fade.
    timer.start();
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(5, 5));
    // Read before any further events are run, so the fade has had no time to advance.
    EXPECT_DOUBLE_EQ(button->drawnOpacity(), 0.8) << "the release must fade, not jump";
    bool sawInBetween = false;
    ASSERT_TRUE(waitUntil([&] {
        // Read once per poll so that both conditions judge the same value.
        const double opacity = button->drawnOpacity();
        sawInBetween = sawInBetween || (opacity > 0.8 && opacity < 1.0);
        return opacity == 1.0;
    }));
    // Ten milliseconds of slack for coarse timers. There is no upper bound, since a busy machine
    // may stretch the fade.
    EXPECT_GE(timer.elapsed(), QxTheme::fastMs - 10);
    EXPECT_TRUE(sawInBetween);
}

// Expected tokens before and during hovering, for the three parts of a button the test probes.
// Equal idle and hovered tokens state that the part must not change.
struct HoverCase {
    const char* name;
    QxButton::Style style;
    QxColor fillIdle;
    QxColor fillHovered;
    QxColor outlineIdle;
    QxColor outlineHovered;
    QxColor labelIdle;
    QxColor labelHovered;
};

class HoveredButton : public ::testing::TestWithParam<HoverCase> {};

// Dark, where the surface and the page background differ clearly.
TEST_P(HoveredButton, ChangesFillOutlineAndLabelAsItsStyleSays) {
    const HoverCase& param = GetParam();
    AppearanceScope scope(QxAppearance::dark);
    ComponentHost host;
    auto* button = host.place(new QxButton(QStringLiteral("Save"), param.style));
    host.show();
    // Column 4 is inside the fill and column 0 on the outline, both at half height. The label area
    // leaves out 12 pixels at the sides and 8 at the top and bottom, so the outline cannot be
    // mistaken for ink.
    const QPoint fill = button->pos() + QPoint(4, button->height() / 2);
    const QPoint outline = button->pos() + QPoint(0, button->height() / 2);
    const QRect label = QRect(button->pos(), button->size()).adjusted(12, 8, -12, -8);

    const auto check = [&](QxColor fillToken, QxColor outlineToken, QxColor labelToken) {
        const QImage image = host.capture();
        EXPECT_TRUE(colourNear(image.pixelColor(fill), token(fillToken)));
        EXPECT_TRUE(colourNear(image.pixelColor(outline), token(outlineToken)));
        // The expected fill serves as the ground, so the ink found is the pixel least like that
        // fill. It has to change along with the fill, or the fill itself could be returned as the
        // ink.
        EXPECT_TRUE(colourNear(inkIn(image, label, token(fillToken)), token(labelToken), 6));
    };
    settle();
    check(param.fillIdle, param.outlineIdle, param.labelIdle);
    hoverOver(button);
    settle();
    // A primary button does not report being hovered at all, which matches its unchanged colours.
    EXPECT_EQ(button->isHovered(), param.style != QxButton::Style::primary);
    check(param.fillHovered, param.outlineHovered, param.labelHovered);
    hoverOut(button);
    settle();
    // The idle colours must come back in full after the pointer leaves.
    check(param.fillIdle, param.outlineIdle, param.labelIdle);
}

// A ghost button's outline takes the same token as its fill in both states, so no separate edge
// shows. The primary case repeats its tokens to pin down that hovering leaves it alone.
INSTANTIATE_TEST_SUITE_P(
    Styles, HoveredButton,
    ::testing::Values(HoverCase{"secondary", QxButton::Style::secondary, QxColor::background, QxColor::surface,
                                QxColor::border, QxColor::hover, QxColor::textPrimary, QxColor::textPrimary},
                      HoverCase{"ghost", QxButton::Style::ghost, QxColor::background, QxColor::surface,
                                QxColor::background, QxColor::surface, QxColor::textSecondary, QxColor::textPrimary},
                      HoverCase{"primary", QxButton::Style::primary, QxColor::textPrimary, QxColor::textPrimary,
                                QxColor::textPrimary, QxColor::textPrimary, QxColor::background,
                                QxColor::background}),
    [](const ::testing::TestParamInfo<HoverCase>& info) { return info.param.name; });

// --- frames ------------------------------------------------------------------------------------

TEST(Card, FillsTheRaisedSurfaceInsideAOnePixelBorder) {
    AppearanceScope scope(QxAppearance::light);
    ComponentHost host;
    auto* card = host.place(new QxCard(16), QSize(200, 80));
    host.show();
    const QImage image = host.capture();
    // Rows 0 and 1 in the middle of the top edge: the border must be exactly one pixel thick, with
    // the fill starting right below it.
    EXPECT_TRUE(colourNear(image.pixelColor(card->x() + 100, card->y()), token(QxColor::border)));
    EXPECT_TRUE(colourNear(image.pixelColor(card->x() + 100, card->y() + 1), token(QxColor::surfaceRaised)));
    // The number given to the constructor comes back as the content margin on all four sides.
    EXPECT_EQ(card->contentLayout()->contentsMargins(), QMargins(16, 16, 16, 16));
}

TEST(HoverFrame, OutlinesItsContentOnlyUnderThePointer) {
    AppearanceScope scope(QxAppearance::dark);
    ComponentHost host;
    auto* frame = host.place(new QxHoverFrame(new QxLabel(QStringLiteral("Ana"), QxFont::body, QxColor::textPrimary)),
                             QSize(120, 40));
    host.show();
    // The middle of the top edge of the 120-pixel frame, away from its corners and its label. The
    // same point is read before, during and after hovering.
    const QPoint edge = frame->pos() + QPoint(60, 0);
    settle();
    EXPECT_TRUE(colourNear(host.capture().pixelColor(edge), token(QxColor::background)));
    hoverOver(frame);
    settle();
    EXPECT_TRUE(colourNear(host.capture().pixelColor(edge), token(QxColor::hover)));
    hoverOut(frame);
    settle();
    EXPECT_TRUE(colourNear(host.capture().pixelColor(edge), token(QxColor::background)));
}

// --- labels ------------------------------------------------------------------------------------

TEST(Badge, ReadyDrawsExactlyLikeSuccess) {
    ComponentHost host;
    // Both badges carry the same text, so their variant is the only thing that could make the
    // images differ.
    auto* success = host.place(new QxBadge(QStringLiteral("Done"), QxBadge::Variant::success));
    auto* ready = host.place(new QxBadge(QStringLiteral("Done"), QxBadge::Variant::ready));
    ready->move(10, 60);
    host.show();
    const QImage image = host.capture();
    // An exact comparison of size and pixels, with no colour tolerance.
    EXPECT_EQ(image.copy(QRect(success->pos(), success->size())), image.copy(QRect(ready->pos(), ready->size())));
}

struct BadgeCase {
    QxBadge::Variant variant;
    QxColor colour;
};

class BadgeColours : public ::testing::TestWithParam<BadgeCase> {};

// The tint is the same variant colour at a tenth of its strength, laid over the page: a channel of
// 200 over a ground of 0 becomes 20. Probing row 1 keeps clear of the text.
TEST_P(BadgeColours, DotAndTintTakeTheVariantColour) {
    ComponentHost host;
    auto* badge = host.place(new QxBadge(QStringLiteral("State"), GetParam().variant));
    host.show();
    const QImage image = host.capture();
    const QColor colour = token(GetParam().colour);
    // Dot centre: 8 of padding plus half the 6-pixel dot.
    EXPECT_TRUE(colourNear(image.pixelColor(badge->pos() + QPoint(11, badge->height() / 2)), colour));
    // Tint: the capsule between the top edge and the text.
    EXPECT_TRUE(colourNear(image.pixelColor(badge->pos() + QPoint(badge->width() / 2, 1)),
                           over(colour, 0.1, token(QxColor::background))));
}

// The ready variant expects the success token, in line with the exact comparison above.
INSTANTIATE_TEST_SUITE_P(Variants, BadgeColours,
                         ::testing::Values(BadgeCase{QxBadge::Variant::standard, QxColor::textSecondary},
                                           BadgeCase{QxBadge::Variant::success, QxColor::success},
                                           BadgeCase{QxBadge::Variant::error, QxColor::error},
                                           BadgeCase{QxBadge::Variant::warning, QxColor::warning},
                                           BadgeCase{QxBadge::Variant::ready, QxColor::success}));

TEST(SectionHeader, ShowsAMixedCaseTitleInCapitals) {
    ComponentHost host;
    auto* mixed = host.place(new QxSectionHeader(QStringLiteral("Key Decisions")));
    auto* upper = host.place(new QxSectionHeader(QStringLiteral("KEY DECISIONS")));
    upper->move(10, 50);
    host.show();
    // The capitals are a matter of drawing only; the title handed back keeps its original case.
    EXPECT_EQ(mixed->title(), QStringLiteral("Key Decisions"));
    const QImage image = host.capture();
    // Images of different sizes are never equal, so the header must measure itself by the capitals
    // as well as draw them.
    EXPECT_EQ(image.copy(QRect(mixed->pos(), mixed->size())), image.copy(QRect(upper->pos(), upper->size())));
    EXPECT_DOUBLE_EQ(mixed->font().letterSpacing(), 0.5);
    EXPECT_TRUE(colourNear(inkIn(image, QRect(mixed->pos(), mixed->size()), token(QxColor::background)),
                           token(QxColor::textTertiary), 6));
}

// Checks the height at a wide and a narrow width. With a title row of 36 and a text line of 17, a
// width of 900 must give about 36 + 8 + 17 = 61, and a width of 200 at least 36 + 8 + 51 = 95
// because the purpose wraps to three lines or more.
TEST(PageHeader, ThePurposeTakesOnlyTheLinesItNeedsAtItsWidth) {
    QxPageHeader header(QStringLiteral("Meetings"),
                        QStringLiteral("Every conversation Quorix recorded, newest first, with its summary."),
                        new QxButton(QStringLiteral("Merge"), QxButton::Style::secondary));
    const int line = QFontMetrics(QxTheme::font(QxFont::body)).height();
    const int titleRow = QxButton::heightFor(QxButton::Style::secondary);
    // Layouts take the width into account only for widgets that report this, so the heights below
    // would otherwise have no effect on a page.
    ASSERT_TRUE(header.hasHeightForWidth());
    // One line of purpose (a pixel of leading either way).
    EXPECT_NEAR(header.heightForWidth(900), titleRow + 8 + line, 2);
    EXPECT_GE(header.heightForWidth(200), titleRow + 8 + 3 * line);
}

TEST(Label, ShowsMarkupFromOutsideAsPlainText) {
    QxLabel label(QStringLiteral("<b>Q3</b> <a href=\"https://example.com\">plan</a>"), QxFont::body,
                  QxColor::textPrimary);
    // Left to its default format, a Qt label guesses from the tags that the text is rich and would
    // render them. Plain format keeps every character visible as typed.
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_EQ(label.text(), QStringLiteral("<b>Q3</b> <a href=\"https://example.com\">plan</a>"));
    EXPECT_FALSE(label.openExternalLinks());
}

// A word longer than the column breaks inside it, when the label is first painted and after each
// resize, at the height measured before painting; words that fit break only where they end.
TEST(WrappedLabel, BreaksOnlyAWordLongerThanItsColumnInsideTheWord) {
    // A single word of 33 characters, starting at offset 16 of the text and ending before offset
    // 49.
    const QString word = QStringLiteral("engineering").repeated(3);
    const QString text = QStringLiteral("Review with the ") + word + QStringLiteral(" and customer success teams");
    const qsizetype wordStart = text.indexOf(word);
    ComponentHost host(QSize(400, 400));
    auto* label = new QxWrappedLabel(text, QxFont::title, QxColor::textPrimary, &host);
    label->move(10, 10);
    // No layout manages the label, so each width has to be paired with the height the label itself
    // asks for; the painted height is later compared with that one.
    const auto layOutAt = [&](int width) { label->resize(width, label->heightForWidth(width)); };
    // Returns nothing because the fatal assertions inside need a void function; when one fails it
    // leaves only this lambda.
    const auto expectPaintedInsideTheColumn = [&] {
        SCOPED_TRACE(label->width());
        // The image is dropped; the capture is made so that the label is painted at its current
        // width before its lines are read.
        host.capture();
        const LaidOutText laidOut = laidOutText(*label);
        // At least three lines means that at least two breaks get checked below.
        ASSERT_GE(laidOut.lines.size(), 3);
        // Joined without a separator, the lines must give back the whole text: nothing is lost,
        // repeated or inserted at a break.
        EXPECT_EQ(laidOut.lines.join(QString()), text);
        EXPECT_LE(laidOut.widest, label->contentsRect().width()) << laidOut.lines.join(u'|').toStdString();
        // The laid-out height may be fractional while a widget's is whole, so it is rounded up
        // before comparing.
        EXPECT_EQ(qCeil(laidOut.height), label->contentsRect().height()) << "painted at another height than measured";
        // Offset in the text just after the current line. A first line "Review with the " gives
        // 16, and the character before it is a space, so the break is fine. A break at 27 lies
        // between 16 and 49, inside the long word, and is fine too. A break at 3 would split
        // "Review" and fail.
        qsizetype end = 0;
        // Stops before the last line, whose end is the end of the text and not a break.
        for (qsizetype index = 0; index + 1 < laidOut.lines.size(); ++index) {
            end += laidOut.lines[index].size();
            const bool atASpace = text[end - 1] == u' ';
            const bool insideTheLongWord = end > wordStart && end < wordStart + word.size();
            EXPECT_TRUE(atASpace || insideTheLongWord) << "breaks a word that fits: " << laidOut.lines[index].toStdString();
        }
    };

    // Sized before the host is shown, so that the first paint already happens at this width.
    layOutAt(200);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    expectPaintedInsideTheColumn();
    // First narrower and then wider than the starting 200, so lines have to be broken anew in both
    // directions.
    for (const int width : {160, 240}) {
        layOutAt(width);
        expectPaintedInsideTheColumn();
    }
}

// Text from outside is cut before a label, a tooltip or a badge holds it: at most the limit,
// never inside a character, with "…" after it.
TEST(ShownText, CutsAtTheLimitWithoutSplittingACharacter) {
    const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");  // two surrogate pairs, one character
    struct Case {
        const char* name;
        QString text;
        qsizetype limit;
        QString shown;
    };
    // Limits count UTF-16 units. In "abcd" plus the flag, 5 units end between the halves of a
    // surrogate pair, so the cut moves back to 4. In "ab" plus the flag, 4 units end between two
    // whole pairs that form one flag, so it moves back to 2. In the name with a combining mark, 3
    // units would part the e from its mark, leaving "Zo".
    const Case cases[] = {
        {"shorter", QStringLiteral("Ada"), 5, QStringLiteral("Ada")},
        {"exactly the limit", QStringLiteral("Grace"), 5, QStringLiteral("Grace")},
        {"one over", QStringLiteral("Graces"), 5, QStringLiteral("Grace\u2026")},
        {"inside a surrogate pair", QStringLiteral("abcd") + flag, 5, QStringLiteral("abcd\u2026")},
        {"inside a flag", QStringLiteral("ab") + flag + QStringLiteral("cd"), 4, QStringLiteral("ab\u2026")},
        {"before a combining mark", QStringLiteral("Zoe\u0308 Saldana"), 3, QStringLiteral("Zo\u2026")},
        {"empty", QString(), 0, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shownText(c.text, c.limit), c.shown);
    }
    // Millions of characters in one line must come back as the line limit plus the ellipsis.
    const QString name(7'500'000, QLatin1Char('x'));
    EXPECT_EQ(shownLine(name), QString(kShownLineLength, QLatin1Char('x')) + QChar(0x2026));
}

TEST(ShownText, LabelsTooltipsAndBadgesHoldABoundedText) {
    // Five characters repeated 262,144 times, about 1.3 million in all.
    const QString reply = QStringLiteral("word ").repeated(1 << 18);
    QxLabel label(reply, QxFont::body, QxColor::textPrimary);
    // The limit counts the kept characters, and the ellipsis adds one more.
    EXPECT_EQ(label.text().size(), kShownTextLength + 1);
    label.setText(QStringLiteral("short"));
    EXPECT_EQ(label.text(), QStringLiteral("short"));
    // The bound has to hold for later changes as well as for the constructor.
    label.setText(reply);
    EXPECT_EQ(label.text().size(), kShownTextLength + 1);
    EXPECT_TRUE(label.text().endsWith(QChar(0x2026)));
    // Tooltips and badges are held to the paragraph limit, not the one for labels.
    EXPECT_EQ(plainToolTip(reply).size(), kShownParagraphLength + 1);
    QxBadge badge(reply, QxBadge::Variant::error);
    EXPECT_EQ(badge.text().size(), kShownParagraphLength + 1);
    badge.setText(QStringLiteral("Offline ") + reply);
    EXPECT_EQ(badge.text().size(), kShownParagraphLength + 1);
}

// --- tabs --------------------------------------------------------------------------------------

class UnderlineTabsTest : public ::testing::Test {
protected:
    // The colour under tab `index`, in the underline's row.
    QColor underline(QxUnderlineTabs* tabs, int index) {
        // The tab's rectangle is relative to the tab bar, so the bar's position is added to reach
        // the host's image. Each call captures again and therefore sees the current state.
        const QRect area = tabs->tabRect(index);
        return host.capture().pixelColor(tabs->pos() + QPoint(area.center().x(), tabs->height() - 1));
    }

    // A new fixture object is made for each test, so no tabs carry over from one to the next.
    ComponentHost host{QSize(420, 100)};
};

TEST_F(UnderlineTabsTest, ASelectionMatchingNoTabDrawsNoUnderline) {
    // The tabs hold the values 1 and 2 and the selection is 7, which must be accepted and simply
    // match nothing.
    auto* tabs = host.place(new QxUnderlineTabs({{QStringLiteral("Summary"), 1}, {QStringLiteral("Transcript"), 2}}, 7));
    host.show();
    const QImage image = host.capture();
    for (int x = 0; x < tabs->width(); ++x) {
        // Counts rows up from the bottom, starting at 1 for the last one, to cover the full
        // thickness of an underline. The fatal assertion stops at the first wrong pixel instead of
        // reporting a long run of them.
        for (int row = 1; row <= QxUnderlineTabs::underlineHeight; ++row) {
            ASSERT_TRUE(colourNear(image.pixelColor(tabs->x() + x, tabs->y() + tabs->height() - row),
                                   token(QxColor::background)))
                << "x " << x;
        }
    }
}

TEST_F(UnderlineTabsTest, TabsSharingTheSelectedValueAreAllUnderlined) {
    // Tabs are matched by value and not by position, so two tabs holding 1 are both selected.
    auto* tabs = host.place(new QxUnderlineTabs(
        {{QStringLiteral("One"), 1}, {QStringLiteral("Also one"), 1}, {QStringLiteral("Two"), 2}}, 1));
    host.show();
    EXPECT_TRUE(colourNear(underline(tabs, 0), token(QxColor::textPrimary)));
    EXPECT_TRUE(colourNear(underline(tabs, 1), token(QxColor::textPrimary)));
    EXPECT_TRUE(colourNear(underline(tabs, 2), token(QxColor::background)));
}

TEST_F(UnderlineTabsTest, ClickingATabSelectsItsValueAndMovesTheUnderline) {
    auto* tabs = host.place(new QxUnderlineTabs({{QStringLiteral("Summary"), 1}, {QStringLiteral("Transcript"), 2}}, 1));
    host.show();
    // Must be connected before the click, since it records only signals emitted from then on.
    QSignalSpy picked(tabs, &QxUnderlineTabs::selectionChanged);
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    ASSERT_EQ(picked.count(), 1);
    // The signal carries the tab's value, 2, and not its index, 1.
    EXPECT_EQ(picked.at(0).at(0), QVariant(2));
    EXPECT_EQ(tabs->selection(), QVariant(2));
    // The selection is already changed at this point; the underline is given time to finish moving
    // before its pixels are read.
    settle();
    EXPECT_TRUE(colourNear(underline(tabs, 0), token(QxColor::background)));
    EXPECT_TRUE(colourNear(underline(tabs, 1), token(QxColor::textPrimary)));
}

// --- loading -----------------------------------------------------------------------------------

TEST(ShimmerSkeleton, NoLinesDrawNothing) {
    // With 12-pixel lines and gaps of 8, the formula lines * 12 + (lines - 1) * 8 would give -8
    // for no lines, so zero is a case of its own. A negative count is treated as zero.
    QxShimmerSkeleton skeleton(0, 12);
    EXPECT_EQ(skeleton.sizeHint().height(), 0);
    QxShimmerSkeleton negative(-3, 12);
    EXPECT_EQ(negative.lineCount(), 0);
}

TEST(ShimmerSkeleton, TheLastLineEndsAt160WhileTheOthersSpanTheWidth) {
    AppearanceScope scope(QxAppearance::dark);
    // A single line is also the last one, so it too must stop short.
    for (int lines : {1, 3}) {
        ComponentHost host(QSize(440, 120));
        auto* skeleton = host.place(new QxShimmerSkeleton(lines, 12), QSize(400, lines * 12 + (lines - 1) * 8));
        host.show();
        const QImage image = host.capture();
        // Lines repeat every 20 pixels, 12 of line and 8 of gap, and 6 is the middle of a line:
        // for three lines the last middle is 2 * 20 + 6 = 46 pixels down.
        const int lastMiddle = skeleton->y() + (lines - 1) * 20 + 6;
        // These two probes lie 5 pixels to either side of the expected end at 160.
        const QColor inside = image.pixelColor(skeleton->x() + 155, lastMiddle);
        const QColor outside = image.pixelColor(skeleton->x() + 165, lastMiddle);
        // The muted line stands clearly above the black page; the sweep over both is the same.
        EXPECT_GT(inside.red() - outside.red(), 10) << lines << " lines";
        if (lines > 1) {
            // Ten pixels before the right end of the 400-pixel width, the first line must still be
            // there while the last has long ended.
            const QColor firstFar = image.pixelColor(skeleton->x() + 390, skeleton->y() + 6);
            const QColor lastFar = image.pixelColor(skeleton->x() + 390, lastMiddle);
            EXPECT_GT(firstFar.red() - lastFar.red(), 10);
        }
    }
}

TEST(Shimmer, InactiveLeavesTheContentUntouchedAndActiveSweepsOverIt) {
    AppearanceScope scope(QxAppearance::dark);
    ComponentHost host(QSize(300, 120));
    // Three identical cards: one without a shimmer as the reference, one with an inactive shimmer
    // and one with an active one.
    auto* plain = host.place(new QxCard(12), QSize(200, 40));
    auto* inactive = host.place(new QxCard(12), QSize(200, 40));
    auto* active = host.place(new QxCard(12), QSize(200, 40));
    inactive->move(10, 55);
    // This comes to 115, so the card ends at 155 and the host has to grow beyond its first height
    // of 120 to show it.
    active->move(10, 100 - 40 + 55);
    host.resize(300, 170);
    new QxShimmer(inactive, false);
    auto* sweep = new QxShimmer(active, true);
    EXPECT_TRUE(sweep->isActive());
    host.show();
    // Lets the sweep get under way, so that the active card differs from the reference at the
    // moment of capture.
    runEventsFor(300);
    const QImage image = host.capture();
    EXPECT_EQ(image.copy(QRect(plain->pos(), plain->size())), image.copy(QRect(inactive->pos(), inactive->size())));
    EXPECT_NE(image.copy(QRect(plain->pos(), plain->size())), image.copy(QRect(active->pos(), active->size())));
}

// --- pulse and status dot ----------------------------------------------------------------------

TEST(Pulse, StartedActiveItBreathesDownTo30PercentAndBack) {
    QxPulseAnimator pulse(true, nullptr);
    double lowest = 1.0;
    runEventsFor(50);
    QElapsedTimer timer;
    timer.start();
    // Samples a little past half a period, so the lowest point is certain to fall within the
    // watched time on an evenly running machine.
    while (timer.elapsed() < QxPulseAnimator::halfPeriodMs + 200) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        lowest = std::min(lowest, pulse.opacity());
    }
    // The samples may step over the exact minimum, hence the tolerance.
    EXPECT_NEAR(lowest, QxPulseAnimator::lowOpacity, 0.05);
    // By now the pulse is some 250 milliseconds into its rise, so it must still be short of full
    // opacity.
    EXPECT_LT(pulse.opacity(), 1.0);
}

TEST(Pulse, TurnedOffItReturnsToFullOpacityAndStaysThere) {
    QxPulseAnimator pulse(true, nullptr);
    runEventsFor(400);
    // Makes sure there is a dimmed state to return from; otherwise the wait below would succeed at
    // once.
    ASSERT_LT(pulse.opacity(), 1.0);
    pulse.setActive(false);
    ASSERT_TRUE(waitUntil([&] { return pulse.opacity() == 1.0; }));
    // Another half period is enough for a pulse that was still running to dip visibly.
    runEventsFor(QxPulseAnimator::halfPeriodMs);
    EXPECT_EQ(pulse.opacity(), 1.0);
}

TEST(Pulse, FadesAnyWidgetThroughAnOpacityEffectOnlyWhileActive) {
    ComponentHost host;
    auto* label = host.place(new QxLabel(QStringLiteral("Recording"), QxFont::label, QxColor::recording));
    auto* pulse = new QxPulse(label, true);
    host.show();
    runEventsFor(400);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(label->graphicsEffect());
    // The cast gives null both when no effect is set and when it is of another kind, so this has
    // to stop the test before the pointer is used.
    ASSERT_NE(effect, nullptr);
    EXPECT_TRUE(effect->isEnabled());
    EXPECT_LT(effect->opacity(), 1.0);
    pulse->setActive(false);
    ASSERT_TRUE(waitUntil([&] { return pulse->opacity() == 1.0; }));
    // The pointer was taken while the pulse was active. It stays valid only because the effect is
    // switched off and not removed, as a widget deletes an effect that is taken off it.
    EXPECT_FALSE(effect->isEnabled()) << "at rest the widget draws directly";
}

TEST(HoveredButton, IsForgottenWhenTheButtonIsShownAgain) {
    ComponentHost host;
    auto* button = host.place(new QxButton(QStringLiteral("Save"), QxButton::Style::secondary));
    host.show();
    hoverOver(button);
    ASSERT_TRUE(button->isHovered());
    // `hoverOut` is deliberately absent: the button has to drop the hover by itself between being
    // hidden and shown again.
    button->hide();
    button->show();
    EXPECT_FALSE(button->isHovered());
}

TEST(StatusDot, DrawsACircleOfItsColourAndSize) {
    ComponentHost host;
    // Placed without a size, so the 10 by 10 checked below comes from the dot itself.
    auto* dot = host.place(new QxStatusDot(QxColor::recording, 10, false));
    host.show();
    EXPECT_EQ(dot->size(), QSize(10, 10));
    const QImage image = host.capture();
    EXPECT_TRUE(colourNear(image.pixelColor(dot->pos() + QPoint(5, 5)), token(QxColor::recording)));
    // The corner pixel's centre is about 6.4 from the middle of a circle of radius 5, so the page
    // shows there. The wide tolerance allows for smoothing at the edge.
    EXPECT_TRUE(colourNear(image.pixelColor(dot->pos()), token(QxColor::background), 40));
}

// --- symbols -----------------------------------------------------------------------------------

TEST(Icons, AreTintedAndKeepTheirCutOuts) {
    const QColor tint = token(QxColor::warning);
    // Converted to a format without premultiplied alpha, in which each pixel holds its colour and
    // its alpha separately and can be compared directly.
    const QImage triangle =
        QxIcons::pixmap(QStringLiteral("exclamationmark.triangle.fill"), tint, 40).toImage().convertToFormat(
            QImage::Format_ARGB32);
    // The filled body is the tint, the exclamation mark a hole in it.
    const QColor body = triangle.pixelColor(12, 30);
    EXPECT_TRUE(colourNear(body, tint));
    EXPECT_EQ(body.alpha(), 255);
    // On the middle column of the 40-pixel symbol, within the mark. A little alpha is allowed
    // because the edges of the hole are smoothed.
    EXPECT_LT(triangle.pixelColor(20, 18).alpha(), 60);
    // An unknown symbol is an empty space of the asked size.
    const QImage missing = QxIcons::pixmap(QStringLiteral("no.such.symbol"), tint, 16).toImage();
    EXPECT_EQ(missing.size(), QSize(16, 16));
    EXPECT_EQ(missing.pixelColor(8, 8).alpha(), 0);
}

}  // namespace
}  // namespace quorix::test
