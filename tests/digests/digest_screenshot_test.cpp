// Saves light and dark captures of the Digests page with a generated digest under the build
// folder (tests/digests/captures/), drawn on the test X server, for people to look at.
#include "digest_page_fixture.h"

#include "shell/qx_theme.h"
#include "support/components.h"

#include <QDir>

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
    const QString folder = QStringLiteral(QUORIX_DIGESTS_CAPTURE_DIR);
    QDir().mkpath(folder);
    for (const auto& [name, appearance] : {std::pair{"light", QxAppearance::light}, std::pair{"dark", QxAppearance::dark}}) {
        QxTheme::shared()->setAppearanceOverride(appearance);
        QApplication::setPalette(QxTheme::palette(appearance));  // as the application does for the desktop's scheme
        waitUntil([] { return false; }, 200);
        const QImage image = page->grab().toImage();
        const QString path = folder + QStringLiteral("/digests_%1.png").arg(QLatin1String(name));
        EXPECT_TRUE(image.save(path)) << path.toStdString();
        EXPECT_EQ(image.pixelColor(image.width() - 30, image.height() / 2).rgb(),
                  QxTheme::shared()->color(QxColor::background).rgb())
            << "the page draws this appearance's background";
    }
    QxTheme::shared()->setAppearanceOverride(std::nullopt);
}

}  // namespace
}  // namespace quorix::test

int main(int argc, char** argv) {
    // On the test X server when one runs; offscreen otherwise.
    const QByteArray display = qgetenv("QUORIX_TEST_DISPLAY");
    if (!display.isEmpty()) {
        qputenv("DISPLAY", display);
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
