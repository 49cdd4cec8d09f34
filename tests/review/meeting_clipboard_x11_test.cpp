// The clipboard as another program on the X server sees it.
#include "review_fixture.h"

#include "model/meeting_summary.h"
#include "review/meeting_clipboard_documents.h"
#include "review/meeting_summary_view.h"
#include "support/components.h"

#include <QGuiApplication>
#include <QProcess>

namespace quorix {
namespace {

class ClipboardUnderX11 : public test::ReviewFixture {
protected:
    std::shared_ptr<Meeting> summarised(const QString& title, const QString& text) {
        auto shown = meeting(title, 0, 600);
        context->insert(MeetingSummary::create(text, {}, {}, QStringLiteral("claude"), QStringLiteral("m"), shown));
        EXPECT_TRUE(context->save().has_value());
        return shown;
    }
};

// Under the X server another program reads what the page put on the clipboard.
TEST_F(ClipboardUnderX11, AnotherProgramReadsBothForms) {
    QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_DISPLAY");
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    auto shown = summarised(QStringLiteral("Plan <1>"), QStringLiteral("Done & dusted"));
    MeetingSummaryView page(shown, review);
    page.copySummaryHTML();
    auto read = [](const QString& target) {
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                                              target, QStringLiteral("-o")});
        // The clipboard is served by this process's event loop while xclip asks.
        test::waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, 10000);
        return QString::fromUtf8(xclip.readAllStandardOutput());
    };
    const QString targets = read(QStringLiteral("TARGETS"));
    EXPECT_TRUE(targets.contains(QStringLiteral("text/html"))) << targets.toStdString();
    EXPECT_TRUE(targets.contains(QStringLiteral("UTF8_STRING")) || targets.contains(QStringLiteral("text/plain")));
    EXPECT_TRUE(read(QStringLiteral("text/html")).contains(QStringLiteral("<h2>Plan &lt;1&gt;</h2>")));
    EXPECT_EQ(read(QStringLiteral("UTF8_STRING")), summaryMarkdown(*shown, review.dates));
}

}  // namespace
}  // namespace quorix
