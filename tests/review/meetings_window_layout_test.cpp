// The Meetings page inside the real main window at its default and its smallest size, in both
// appearances (switched while the window is on screen): the list widens for a long title only
// into the width the detail does not need, nothing of the detail hides behind a sideways scroll
// bar and the title wraps inside its column. Captures of each state go to the build folder
// (tests/review/captures/).
#include "review_fixture.h"

#include "model/meeting_summary.h"
#include "review/meeting_history_view.h"
#include "review/meeting_summary_view.h"
#include "review/review_buttons.h"
#include "review/summary_placeholder.h"
#include "review/transcript_list.h"
#include "shell/main_app_view.h"
#include "shell/main_window_state.h"
#include "shell/page_registry.h"
#include "shell/qx_button.h"
#include "shell/qx_label.h"
#include "shell/qx_metadata_pill.h"
#include "shell/qx_theme.h"
#include "shell/sidebar.h"
#include "support/laid_out_text.h"

#include <QApplication>
#include <QListWidget>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>

namespace quorix {
namespace {

const QString kLongTitle =
    QStringLiteral("Quarterly planning review with the design, engineering and customer success teams");

// Whether `part` is shown and lies, from its left edge to its right edge, inside the part of the
// scroll area's viewport that is on screen.
bool wholeAcross(const QWidget* part, const QScrollArea* area) {
    if (part == nullptr || !part->isVisible()) return false;
    const QWidget* viewport = area->viewport();
    const int left = part->mapTo(viewport, QPoint(0, 0)).x();
    return left >= 0 && left + part->width() <= viewport->width();
}

class MeetingsWindowLayout : public test::ReviewFixture {
protected:
    void SetUp() override {
        ReviewFixture::SetUp();
        registry.registerPage(AppTab::meetings, [this](const PageContext&) { return new MeetingHistoryView(review); });
    }

    void TearDown() override {
        window.reset();
        QxTheme::shared()->setAppearanceOverride(std::nullopt);
        ReviewFixture::TearDown();
    }

    static void useAppearance(QxAppearance appearance) {
        QxTheme::shared()->setAppearanceOverride(appearance);
        QApplication::setPalette(QxTheme::palette(appearance));
    }

    // A virtual meeting with a long title, two attendees and a statement, processed, the newest.
    std::shared_ptr<Meeting> longMeeting() {
        auto made = meeting(kLongTitle, 7000, 7000 + 45 * 60, {QStringLiteral("Ana Lima"), QStringLiteral("Ben Okafor")});
        made->setMeetingTypeRaw(QStringLiteral("virtualMeeting"));
        EXPECT_TRUE(context->save().has_value());
        statement(made, QStringLiteral("Shall we start with the onboarding screens?"), 7001, 7004);
        return made;
    }

    // The main window on the Meetings page with `chosen` selected, laid out at `size`.
    MeetingHistoryView* openOn(const std::shared_ptr<Meeting>& chosen, QSize size) {
        window = std::make_unique<MainAppView>(&state, &registry);
        QSignalSpy checked(window.get(), &MainAppView::keyCheckFinished);
        window->resize(size);
        window->show();
        EXPECT_TRUE(test::waitUntil([&] { return checked.count() > 0; }));
        QTest::mouseClick(window->sidebar()->row(AppTab::meetings), Qt::LeftButton);
        auto* page = window->findChild<MeetingHistoryView*>();
        EXPECT_NE(page, nullptr);
        if (page == nullptr) return nullptr;
        page->select(chosen);
        EXPECT_TRUE(test::waitUntil([&] { return page->detail() != nullptr && page->detail()->isVisible(); }));
        layOut();
        return page;
    }

    void resizeTo(QSize size) {
        window->resize(size);
        layOut();
    }

    // Runs the layout work queued so far (a layout may queue more: that runs too).
    static void layOut() {
        for (int pass = 0; pass < 4; ++pass) QCoreApplication::sendPostedEvents();
    }

    void capture(const QString& name) const {
        const QString folder = QStringLiteral(QUORIX_REVIEW_CAPTURE_DIR);
        QDir().mkpath(folder);
        EXPECT_TRUE(window->grab().save(folder + QStringLiteral("/meetings_window_%1.png").arg(name)));
    }

    MainWindowState state;
    PageRegistry registry;
    std::unique_ptr<MainAppView> window;
};

struct WindowCase {
    const char* name;
    QSize size;
};

void PrintTo(const WindowCase& window, std::ostream* out) {
    *out << window.name;
}

// At each size, in light and then in dark switched live: no sideways scroll bar, and the delete
// button, the type pill, the placeholder's button and the transcript's Copy lie whole in view.
class MeetingsWindowSizes : public MeetingsWindowLayout, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(MeetingsWindowSizes, TheDetailBesideALongTitleShowsWhole) {
    summaries->setErrorMessage(QStringLiteral("No language model key is stored. Add your key in Settings \u2192 "
                                              "AI & Transcription to get summaries."));
    auto chosen = longMeeting();
    meeting(QStringLiteral("Customer call"), 3600, 5400);
    MeetingHistoryView* page = openOn(chosen, GetParam().size);
    ASSERT_NE(page, nullptr);
    MeetingSummaryView* detail = page->detail();
    ASSERT_EQ(window->size(), GetParam().size);

    for (const QxAppearance appearance : {QxAppearance::light, QxAppearance::dark}) {
        const QString look = appearance == QxAppearance::light ? QStringLiteral("light") : QStringLiteral("dark");
        SCOPED_TRACE(look.toStdString());
        useAppearance(appearance);
        layOut();
        capture(QStringLiteral("%1_%2").arg(QLatin1String(GetParam().name), look));

        EXPECT_FALSE(detail->horizontalScrollBar()->isVisible());
        EXPECT_LE(detail->mapTo(window.get(), QPoint(detail->width(), 0)).x(), window->width());
        EXPECT_GE(page->list()->parentWidget()->width(), 260);
        // The title, as painted, wraps inside its column: no word runs past the label's edge.
        const auto labels = detail->findChildren<QxLabel*>();
        const auto title = std::find_if(labels.begin(), labels.end(), [](const QxLabel* label) {
            return label->text() == kLongTitle;
        });
        ASSERT_NE(title, labels.end());
        const test::LaidOutText titleLines = test::laidOutText(**title);
        EXPECT_LE(titleLines.widest, (*title)->contentsRect().width()) << titleLines.lines.join(u'|').toStdString();
        EXPECT_TRUE(wholeAcross(detail->deleteButton(), detail));
        const auto pills = detail->findChildren<QxMetadataPill*>();
        const auto type = std::find_if(pills.begin(), pills.end(), [](const QxMetadataPill* pill) {
            return pill->text() == QLatin1String("Virtual Meeting");
        });
        ASSERT_NE(type, pills.end());
        EXPECT_TRUE(wholeAcross(*type, detail));
        ASSERT_NE(detail->placeholder(), nullptr);
        EXPECT_TRUE(wholeAcross(detail->placeholder()->retryButton(), detail));
        EXPECT_TRUE(wholeAcross(detail->findChild<PlainTextButton*>(QStringLiteral("copyTranscript")), detail));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MeetingsWindowSizes,
                         ::testing::Values(WindowCase{"default", QSize(1000, 650)}, WindowCase{"smallest", QSize(800, 600)}),
                         [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

// A meeting with a summary: the summary's copy controls stay in view at the smallest size, and
// the Transcript tab's Copy too.
TEST_F(MeetingsWindowLayout, TheSummaryTabsFitTheSmallestWindow) {
    auto chosen = longMeeting();
    context->insert(MeetingSummary::create(QStringLiteral("We agreed to ship the importer first and to hire a designer."),
                                           {QStringLiteral("Ship the importer first")}, {QStringLiteral("Hiring")},
                                           QStringLiteral("claude"), QStringLiteral("m"), chosen));
    ASSERT_TRUE(context->save().has_value());
    MeetingHistoryView* page = openOn(chosen, QSize(800, 600));
    ASSERT_NE(page, nullptr);
    MeetingSummaryView* detail = page->detail();
    EXPECT_FALSE(detail->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(wholeAcross(detail->findChild<PlainTextButton*>(QStringLiteral("copySummaryHTML")), detail));
    EXPECT_TRUE(wholeAcross(detail->findChild<PlainTextButton*>(QStringLiteral("copySummaryMarkdown")), detail));
    detail->setSelectedTab(1);
    layOut();
    EXPECT_FALSE(detail->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(wholeAcross(detail->findChild<PlainTextButton*>(QStringLiteral("copyTranscript")), detail));
}

// The list widens for the long title in a large window; at the default size the detail keeps the
// room it wants; at the smallest the list gives up width down to its minimum,
// and a large window lets it widen again.
TEST_F(MeetingsWindowLayout, TheListWidensOnlyWhereTheDetailHasRoom) {
    auto chosen = longMeeting();
    MeetingHistoryView* page = openOn(chosen, QSize(1600, 1000));
    ASSERT_NE(page, nullptr);
    QWidget* listPane = page->list()->parentWidget();
    EXPECT_GT(listPane->width(), 300) << "the pane widens for the long title";
    resizeTo(QSize(1000, 650));
    EXPECT_EQ(listPane->width(), 300) << "the detail wants the room beyond the list's ideal width";
    resizeTo(QSize(800, 600));
    EXPECT_FALSE(page->detail()->horizontalScrollBar()->isVisible());
    EXPECT_GE(listPane->width(), 260);
    resizeTo(QSize(1600, 1000));
    EXPECT_GT(listPane->width(), 300);
}

}  // namespace
}  // namespace quorix
