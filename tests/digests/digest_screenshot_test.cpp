// Saves light and dark captures of the Digests page with a generated digest under the build
// folder (tests/digests/captures/), drawn on the test X server, for people to look at.
#include "digest_page_fixture.h"

#include "support/screenshot_capture.h"
#include "support/test_display.h"

#include <gtest/gtest.h>

namespace quorix::test {
namespace {

class DigestScreenshot : public DigestPageFixture {};

TEST_F(DigestScreenshot, LightAndDark) {
    server.enqueue(ScriptedReply::claudeToolUse("finalize_digest", digestAnswer()));
    open(QSize(860, 720));
    QSignalSpy reloaded(page.get(), &DigestView::reloaded);
    page->generate();
    ASSERT_TRUE(waitUntil([&] { return page->content() == DigestView::Content::digest; }));
    clock->advance(3600);  // looked at an hour later
    page->reloadMeetings(false);
    ASSERT_TRUE(waitUntil([&] { return reloaded.count() >= 2; }));
    captureLightAndDark(*page, QStringLiteral(QUORIX_DIGESTS_CAPTURE_DIR), QStringLiteral("digests"),
                        [](const QImage& image) { return QPoint(image.width() - 30, image.height() / 2); });
}

}  // namespace
}  // namespace quorix::test

int main(int argc, char** argv) {
    quorix::test::useTestDisplay();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
