// Light and dark captures of the Search page with results, drawn on the test X server, saved under
// the build folder (tests/search/captures/) for people to look at.
#include "search/search_view.h"

#include "search_store.h"
#include "shell/qx_theme.h"
#include "shell/search_text.h"
#include "support/components.h"
#include "support/event_loop.h"

#include <QDir>
#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace quorix {
namespace {

// `name` becomes part of both the image's file name and the test's name, so it may hold only
// letters, digits and underscores and must differ between cases.
struct CaptureCase {
    const char* name;
    QxAppearance appearance;
};

class SearchPageScreenshot : public ::testing::TestWithParam<CaptureCase> {};

// Fills a store, runs one search to its end and saves the page as an image, once for each
// appearance.
TEST_P(SearchPageScreenshot, ResultsWithTheFilterRow) {
    QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_DISPLAY");
    QxTheme::shared()->setAppearanceOverride(GetParam().appearance);
    test::SearchStore store;
    auto meeting = store.meeting(QStringLiteral("Weekly product sync"));
    auto ada = store.speaker(QStringLiteral("Ada Lovelace"));
    store.statement(QStringLiteral("The launch budget needs another review before Friday, mostly the marketing line."), 30,
                    QStringLiteral("Speaker 1"), ada, meeting);
    // Has neither a linked speaker nor a meeting, unlike the statement above, so the capture shows
    // both kinds of result.
    store.statement(QStringLiteral("I think the budget for the café offsite is fine as it stands."), 20, QStringLiteral("Bob"));
    store.summary(QStringLiteral("The team agreed on the launch budget and moved the offsite planning to next week."), 40,
                  meeting);
    store.save();
    SearchService service;
    // The callback refers to the local store, and the page below points to the text and the
    // service. Destruction runs in reverse order, so each of them outlives what uses it.
    service.configure(SearchEnvironment{[&store] { return store.container; }, [](const StoreError&) {}});
    SearchText text;
    text.setText(QStringLiteral("budget"));
    SearchView page(&text, &service, SearchViewEnvironment{store.context, {}});
    page.resize(760, 560);
    page.show();
    page.toggleFilters();
    page.searchNow();
    ASSERT_TRUE(test::waitUntil([&] { return page.contentState() == SearchView::ContentState::results; }));
    // Goes on handling events for 400 ms after the results are in, so that delayed repaints are
    // finished before the grab.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 400) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    const QString folder = QStringLiteral(QUORIX_SEARCH_CAPTURE_DIR);
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/search_page_%1.png").arg(QLatin1String(GetParam().name));
    const QImage image = page.grab().toImage();
    ASSERT_TRUE(image.save(path)) << path.toStdString();
    const QColor corner = image.pixelColor(image.width() - 3, image.height() - 3);
    const QColor background = QxTheme::color(QxColor::background, GetParam().appearance);
    // Lightness runs from 0 to 255, and a small gap is allowed: 250 against 245 differs by 5 and
    // passes, while a light corner on a dark theme fails.
    EXPECT_LT(std::abs(corner.lightness() - background.lightness()), 8) << "the page draws its own background";
    QxTheme::shared()->setAppearanceOverride(std::nullopt);
}

// The last argument names each test after its case, so a failure reads as ".../light" or
// ".../dark" instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Appearances, SearchPageScreenshot,
                         ::testing::Values(CaptureCase{"light", QxAppearance::light}, CaptureCase{"dark", QxAppearance::dark}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorix
