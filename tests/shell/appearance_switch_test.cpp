// The application's main window with the application's own pages, switched between light and dark
// the way the desktop's switch arrives (the theme follows the desktop's stated preference): what is
// open at that moment (the page on show, a sheet over it, a message box) takes the new appearance
// at once, without being opened again. Also the standard widgets in dark: message boxes and
// scroll bars.
#include "shell_test_support.h"

#include "app/page_registrations.h"
#include "app/quorix_app.h"
#include "model/meeting.h"
#include "model/model_context.h"
#include "oversight/privacy_dashboard_view.h"
#include "shell/app_tab.h"
#include "shell/main_app_view.h"
#include "shell/main_window_state.h"
#include "shell/qx_button.h"
#include "shell/qx_label.h"
#include "shell/qx_page_header.h"
#include "shell/qx_sheet.h"
#include "shell/qx_text_field.h"
#include "shell/sidebar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QMessageBox>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <tuple>

namespace quorix::test {
namespace {

QColor dark(QxColor colour) { return QxTheme::color(colour, QxAppearance::dark); }
QColor light(QxColor colour) { return QxTheme::color(colour, QxAppearance::light); }

QImage capture(QWidget* widget) { return widget->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// The colour in `area` of `image` that stands out most from `background`: the ink of a text.
QColor ink(const QImage& image, const QRect& area, const QColor& background) {
    QColor strongest = background;
    int distance = -1;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            const int apart = std::abs(qGray(colour.rgb()) - qGray(background.rgb()));
            if (apart > distance) {
                distance = apart;
                strongest = colour;
            }
        }
    }
    return strongest;
}

// The mean grey level of `area` of `image`, 0 (black) to 255 (white).
int meanGrey(const QImage& image, const QRect& area) {
    long long sum = 0;
    long long count = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            sum += qGray(image.pixel(x, y));
            ++count;
        }
    }
    return count == 0 ? -1 : static_cast<int>(sum / count);
}

// States the desktop's preference as its change notice does.
void desktopSwitchesTo(QxAppearance appearance) {
    QxTheme::shared()->setDesktopPreference(appearance);
}

class AppearanceSwitch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qputenv("QUORIX_DATA_DIR", dataDir().filePath(QStringLiteral("data")).toUtf8());
        qputenv("QUORIX_STATE_DIR", dataDir().filePath(QStringLiteral("state")).toUtf8());
        QProcessEnvironment harness = QProcessEnvironment::systemEnvironment();
        harness.insert(QStringLiteral("XCTestBundlePath"), QString());  // the store in memory
        app() = std::make_unique<QuorixApp>(harness);
        registerPages();
        // The application follows the desktop at start-up; there is no portal here, so each test
        // states the preference itself.
        QxTheme::shared()->followDesktopColorScheme(QDBusConnection(QStringLiteral("no desktop portal")));
    }
    static void TearDownTestSuite() {
        QxTheme::shared()->setDesktopPreference(std::nullopt);
        app().reset();
    }

    void SetUp() override {
        desktopSwitchesTo(QxAppearance::light);
        window_.resize(1000, 650);
        window_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    }
    void TearDown() override { desktopSwitchesTo(QxAppearance::light); }

    void open(AppTab tab) {
        if (tab == AppTab::search) {
            QTest::keyClicks(window_.sidebar()->searchField(), QStringLiteral("pricing"));
        } else {
            QTest::mouseClick(window_.sidebar()->row(tab), Qt::LeftButton);
        }
        ASSERT_EQ(window_.selectedTab(), tab);
        ASSERT_NE(window_.currentPage(), nullptr);
    }

    static QTemporaryDir& dataDir() {
        static QTemporaryDir dir;
        return dir;
    }
    static std::unique_ptr<QuorixApp>& app() {
        static std::unique_ptr<QuorixApp> made;
        return made;
    }

    MainWindowState state_;
    MainAppView window_{&state_};
};

// The shown page's background (inside its inset, where nothing else is drawn) and its title's ink.
struct PageLook {
    QColor background;
    QColor title;
};

PageLook lookOf(MainAppView& window) {
    QWidget* page = window.currentPage();
    const QImage image = capture(&window);
    const QPoint corner = page->mapTo(&window, QPoint(6, 6));
    const QColor background = image.pixelColor(corner);
    PageLook look{background, QColor()};
    if (auto* header = page->findChild<QxPageHeader*>()) {
        QxLabel* title = header->titleLabel();
        look.title = ink(image, QRect(title->mapTo(&window, QPoint(0, 0)), title->size()), background);
    }
    return look;
}

// Each page at the window's default size and at its minimum size.
class EveryPage : public AppearanceSwitch, public ::testing::WithParamInterface<std::tuple<AppTab, QSize>> {};

TEST_P(EveryPage, TakesALiveSwitchAtOnceBothWays) {
    window_.resize(std::get<QSize>(GetParam()));
    open(std::get<AppTab>(GetParam()));
    const struct {
        QxAppearance to;
        QColor background;
        QColor title;
    } switches[] = {
        {QxAppearance::dark, dark(QxColor::background), dark(QxColor::textPrimary)},
        {QxAppearance::light, light(QxColor::background), light(QxColor::textPrimary)},
    };
    for (const auto& to : switches) {
        SCOPED_TRACE(to.to == QxAppearance::dark ? "to dark" : "to light");
        desktopSwitchesTo(to.to);
        PageLook look;
        waitUntil([&] {
            look = lookOf(window_);
            return look.background == to.background;
        });
        EXPECT_TRUE(colourNear(look.background, to.background, 0)) << "the page's background";
        ASSERT_TRUE(look.title.isValid()) << "the page has no page header";
        EXPECT_TRUE(colourNear(look.title, to.title, 12)) << "the page's title";
    }
}

INSTANTIATE_TEST_SUITE_P(TheTwelvePages, EveryPage,
                         ::testing::Combine(::testing::ValuesIn(allAppTabs()),
                                            ::testing::Values(QSize(1000, 650),
                                                              QSize(MainAppView::minimumContentWidth,
                                                                    MainAppView::minimumContentHeight))),
                         [](const ::testing::TestParamInfo<std::tuple<AppTab, QSize>>& info) {
                             QString name = appTabTitle(std::get<AppTab>(info.param));
                             name.remove(QRegularExpression(QStringLiteral("[^A-Za-z]")));
                             const QSize size = std::get<QSize>(info.param);
                             return QStringLiteral("%1_%2x%3").arg(name).arg(size.width()).arg(size.height()).toStdString();
                         });

// A meeting's sheet open over Today: its header bar, its page and its title follow the switch.
TEST_F(AppearanceSwitch, AnOpenSheetFollows) {
    open(AppTab::today);
    auto* today = qobject_cast<PrivacyDashboardView*>(window_.currentPage());
    ASSERT_NE(today, nullptr);
    const auto meeting = Meeting::create(QStringLiteral("Pricing review"), QDateTime::currentDateTimeUtc().addSecs(-900),
                                         MeetingType::virtualMeeting);
    QuorixApp::sharedModelContext()->insert(meeting);
    today->openMeeting(meeting);
    auto* sheet = today->findChild<QxSheet*>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    for (const QxAppearance to : {QxAppearance::dark, QxAppearance::light}) {
        SCOPED_TRACE(to == QxAppearance::dark ? "to dark" : "to light");
        desktopSwitchesTo(to);
        const QColor surface = QxTheme::color(QxColor::surface, to);
        const QColor background = QxTheme::color(QxColor::background, to);
        QImage image;
        waitUntil([&] {
            image = capture(sheet);
            return image.pixelColor(4, 4) == surface && image.pixelColor(4, image.height() - 4) == background;
        });
        EXPECT_TRUE(colourNear(image.pixelColor(4, 4), surface, 0)) << "the sheet's header bar";
        EXPECT_TRUE(colourNear(image.pixelColor(4, image.height() - 4), background, 0)) << "the sheet's page";
    }
    sheet->reject();
    QuorixApp::sharedModelContext()->remove(meeting);
}

// "Check for Updates" on About & Updates opens the "No Update Feed" box (no feed is set here).
QMessageBox* openUpdateBox(MainAppView& window) {
    QxButton* check = nullptr;
    for (QxButton* button : window.currentPage()->findChildren<QxButton*>()) {
        if (button->text() == QStringLiteral("Check for Updates")) check = button;
    }
    if (check == nullptr) return nullptr;
    QTest::mouseClick(check, Qt::LeftButton);
    QMessageBox* box = nullptr;
    waitUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == QStringLiteral("software-update") && widget->isVisible()) {
                box = qobject_cast<QMessageBox*>(widget);
            }
        }
        return box != nullptr;
    }, 10000);
    return box;
}

// The box's own background (its top left corner) and the ink of its text.
PageLook lookOf(QMessageBox* box) {
    const QImage image = capture(box);
    const QColor background = image.pixelColor(2, 2);
    PageLook look{background, QColor()};
    for (QLabel* label : box->findChildren<QLabel*>()) {
        if (label->text() == box->text()) {
            look.title = ink(image, QRect(label->mapTo(box, QPoint(0, 0)), label->size()), background);
        }
    }
    return look;
}

TEST_F(AppearanceSwitch, AMessageBoxIsDarkInDarkAndFollowsASwitch) {
    desktopSwitchesTo(QxAppearance::dark);
    open(AppTab::aboutUpdates);
    QMessageBox* box = openUpdateBox(window_);
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->text(), QStringLiteral("No Update Feed"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    PageLook look = lookOf(box);
    EXPECT_TRUE(colourNear(look.background, dark(QxColor::background), 0)) << "the box in dark";
    EXPECT_TRUE(colourNear(look.title, dark(QxColor::textPrimary), 12)) << "its text in dark";

    // The kit's information symbol in the accent colour, on every desktop; the buttons carry no
    // icons, as the kit's buttons do not.
    const QImage icon = box->iconPixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(icon.isNull());
    int inked = 0;
    int offColour = 0;
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            const QColor pixel = icon.pixelColor(x, y);
            if (pixel.alpha() < 250) continue;
            ++inked;
            if (!colourNear(pixel, dark(QxColor::accent), 8)) ++offColour;
        }
    }
    EXPECT_GT(inked, 0) << "an empty icon";
    EXPECT_EQ(offColour, 0) << "of " << inked << " opaque icon pixels, these are not the accent colour";
    for (QAbstractButton* button : box->buttons()) EXPECT_TRUE(button->icon().isNull()) << button->text().toStdString();

    desktopSwitchesTo(QxAppearance::light);
    waitUntil([&] { return lookOf(box).background == light(QxColor::background); });
    look = lookOf(box);
    EXPECT_TRUE(colourNear(look.background, light(QxColor::background), 0)) << "the box after a switch to light";
    EXPECT_TRUE(colourNear(look.title, light(QxColor::textPrimary), 12)) << "its text after a switch to light";
    box->close();
}

// A page opened in a window that was open before the switch to dark: its scroll bar is dark.
TEST_F(AppearanceSwitch, ScrollBarsAreDarkInDark) {
    desktopSwitchesTo(QxAppearance::dark);
    open(AppTab::digests);
    QScrollBar* bar = nullptr;
    for (QScrollBar* found : window_.currentPage()->findChildren<QScrollBar*>()) {
        if (found->isVisible() && found->orientation() == Qt::Vertical) bar = found;
    }
    ASSERT_NE(bar, nullptr) << "the Digests page always shows its scroll bar";
    const QImage image = capture(bar);
    EXPECT_LE(meanGrey(image, image.rect()), 64) << "a light scroll bar in dark";
}

}  // namespace
}  // namespace quorix::test
