// Saves light and dark captures of the "Ask AI" page with a conversation, an error and the
// composer under the build folder (tests/chat/captures/), and checks each draws its own background.
#include "chat_view_fixture.h"

#include <QDir>
#include <QGuiApplication>

namespace quorix::test {
namespace {

// Draws the chat page in the light and the dark appearance and saves each picture as a PNG named
// after the case. One test fills the page with stored messages, a draft and a failed send, the
// other leaves it without history or key. In both, the appearance is set before the page is shown,
// and events run for a while before the picture is taken, so that the page can settle.
struct CaptureCase {
    const char* name;
    QxAppearance appearance;
};

// The fixture supplies the page, the store and the service, and WithParamInterface adds the
// parameter to it without a second test base class.
class ChatScreenshot : public ChatViewFixture, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(ChatScreenshot, ConversationWithMarkdownAndAnError) {
    AppearanceScope scope(GetParam().appearance);
    context->insert(ChatMessage::create(QStringLiteral("user"), QStringLiteral("Make summaries shorter, and call me Sam.")));
    context->insert(ChatMessage::create(
        QStringLiteral("assistant"),
        QStringLiteral("Here's what I'd change in your **preferences**:\n"
                       "- Keep each summary to *five* bullets\n"
                       "- Put `action items` first\n\n"
                       "Details: [writing guide](https://example.com/guide). Shall I go ahead?")));
    context->insert(ChatMessage::create(QStringLiteral("user"), QStringLiteral("Yes, go ahead.")));
    ASSERT_TRUE(context->save().has_value());
    storeKey(QStringLiteral("grok"));
    ChatView& page = showPage();
    page.resize(960, 680);
    page.composer()->setPlainText(QStringLiteral("Also skip small talk"));
    // Sending goes through the service and not the composer, so the draft set above can appear in
    // the same picture as the error.
    auto sending = service->send(QStringLiteral("ping"));  // the provider answers 500: the banner shows
    QCoro::waitFor(sending);
    ASSERT_TRUE(waitUntil([&] { return page.errorBanner()->isVisible(); }));
    runEventsFor(200);

    const QImage image = page.grab().toImage();
    const QString dir = QStringLiteral(QUORIX_CHAT_CAPTURE_DIR);
    // QImage::save does not create folders, so the path has to exist first.
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/ask_ai_%1.png").arg(QLatin1String(GetParam().name));
    ASSERT_TRUE(image.save(path)) << path.toStdString();
    std::cout << "saved " << path.toStdString() << " on " << QGuiApplication::platformName().toStdString() << std::endl;
    // A pixel close to the corner lies outside the content and shows the page's own background. A
    // dark capture drawn on a light background fails here.
    EXPECT_TRUE(colourNear(image.pixelColor(3, 3), token(QxColor::background)));
}

TEST_P(ChatScreenshot, EmptyStateWithoutAKey) {
    AppearanceScope scope(GetParam().appearance);
    ChatView& page = showPage();
    page.resize(960, 680);
    runEventsFor(100);
    const QImage image = page.grab().toImage();
    QDir().mkpath(QStringLiteral(QUORIX_CHAT_CAPTURE_DIR));
    // The folder macro is a string literal, so the compiler joins it with the file name.
    const QString path = QStringLiteral(QUORIX_CHAT_CAPTURE_DIR "/ask_ai_empty_%1.png").arg(QLatin1String(GetParam().name));
    ASSERT_TRUE(image.save(path)) << path.toStdString();
    // No key was stored in this test, so the notice must show. Checking after the save leaves the
    // picture to look at if it does not.
    EXPECT_TRUE(page.noKeyNotice()->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Appearances, ChatScreenshot,
                         ::testing::Values(CaptureCase{"light", QxAppearance::light}, CaptureCase{"dark", QxAppearance::dark}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorix::test
