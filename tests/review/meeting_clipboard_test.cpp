// The summary documents and the three copy actions on the real clipboard.
#include "review_fixture.h"

#include "model/action_item.h"
#include "model/meeting_summary.h"
#include "review/meeting_clipboard_documents.h"
#include "review/meeting_summary_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace quorix {
namespace {

using test::reviewAt;

// Adds a builder for meetings whose summary is already saved, shared by the document test and the
// clipboard test.
class MeetingClipboardTest : public test::ReviewFixture {
protected:
    // Inserts the summary and, on request, one action item, then saves them together. A null end
    // gives a meeting without a duration, which the documents then leave out.
    std::shared_ptr<Meeting> summarised(const QString& title, std::optional<double> end, const QString& text,
                                        const QStringList& decisions, const QStringList& topics, bool withItem) {
        auto shown = meeting(title, 0, end);
        auto summary = MeetingSummary::create(text, decisions, topics, QStringLiteral("claude"), QStringLiteral("m"), shown);
        context->insert(summary);
        if (withItem) {
            // The ampersand here and the angle brackets in the item's title show whether the HTML
            // form escapes names and titles while the Markdown keeps them as written.
            auto bo = Speaker::create(QStringLiteral("Bo & Co"), false);
            context->insert(bo);
            // Three days after the base time: the meeting starts on Mar 2, so the due date reads
            // Mar 5.
            auto item = ActionItem::create(QStringLiteral("Send <deck>"), reviewAt(86400 * 3), bo, summary);
            // A completed item is ticked as [x] in the Markdown; the HTML list shows no such mark.
            item->setIsCompleted(true);
            context->insert(item);
        }
        // A non-fatal check, because the fatal ASSERT form returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_TRUE(context->save().has_value());
        return shown;
    }
};

TEST_F(MeetingClipboardTest, GoldenDocuments) {
    struct Case {
        const char* name;
        QString title;
        std::optional<double> end;
        QString text;
        QStringList decisions;
        QStringList topics;
        bool item;
        QString markdown;
        QString html;
    };
    const QString head = QStringLiteral("<div style=\"font-family: -apple-system, system-ui, sans-serif; font-size: 14px;\">");
    // The first case has no end and empty lists, so the duration and those sections must vanish,
    // headings included. The second fills every section; its 45 * 60 + 30 = 2730 s read as 45
    // minutes, with the half minute dropped.
    const Case cases[] = {
        {"summary only, no end", QStringLiteral("Q&A <live>"), std::nullopt, QStringLiteral("Said \"yes\" & left"), {}, {}, false,
         QStringLiteral("# Q&A <live>\nDate: Mar 2, 2026, 9:00 AM\n\n## Summary\nSaid \"yes\" & left\n"),
         head + QStringLiteral("<h2>Q&amp;A &lt;live&gt;</h2><p style=\"color: #888;\">Mar 2, 2026, 9:00 AM</p>"
                               "<h3>Summary</h3><p>Said &quot;yes&quot; &amp; left</p></div>")},
        {"everything", QStringLiteral("Plan"), 45 * 60 + 30, QStringLiteral("Line one\nline two"), {"A < B"}, {"Hiring"}, true,
         QStringLiteral("# Plan\nDate: Mar 2, 2026, 9:00 AM\nDuration: 45 minutes\n\n## Summary\nLine one\nline two\n\n"
                        "## Key Decisions\n- A < B\n\n## Action Items\n- [x] Send <deck> (Bo & Co) \u2014 due: Mar 5, 2026\n\n"
                        "## Follow-Up Topics\n- Hiring\n"),
         head + QStringLiteral("<h2>Plan</h2><p style=\"color: #888;\">Mar 2, 2026, 9:00 AM \u00b7 45 min</p>"
                               "<h3>Summary</h3><p>Line one\nline two</p><h3>Key Decisions</h3><ul><li>A &lt; B</li></ul>"
                               "<h3>Action Items</h3><ul><li>Send &lt;deck&gt; <strong>(Bo &amp; Co)</strong> \u2014 due: "
                               "Mar 5, 2026</li></ul><h3>Follow-Up Topics</h3><ul><li>Hiring</li></ul></div>")},
    };
    for (const Case& c : cases) {
        auto shown = summarised(c.title, c.end, c.text, c.decisions, c.topics, c.item);
        QString markdown = summaryMarkdown(*shown, review.dates);
        QString html = summaryHTML(*shown, review.dates);
        // The space before AM is a narrow one in newer locale data.
        markdown.replace(QChar(0x202f), QChar(' '));
        html.replace(QChar(0x202f), QChar(' '));
        EXPECT_EQ(markdown, c.markdown) << c.name;
        EXPECT_EQ(html, c.html) << c.name;
    }
    // Without a summary there is no document at all, not even the title and date.
    auto bare = meeting("No summary", 0, 60);
    EXPECT_TRUE(summaryMarkdown(*bare).isEmpty());
}

TEST_F(MeetingClipboardTest, CopiesPutTheirFormsOnTheClipboardAndShowCopiedForTwoSeconds) {
    auto shown = summarised(QStringLiteral("Plan"), 600, QStringLiteral("Done & dusted"), {}, {}, false);
    // Gives the transcript copy below some text to find.
    statement(shown, QStringLiteral("hello there"), 1, 3);
    MeetingSummaryView page(shown, review);
    QClipboard* clipboard = QGuiApplication::clipboard();

    page.copySummaryHTML();
    // The object belongs to the clipboard and is replaced by the next copy, so later checks fetch
    // it again.
    const QMimeData* data = clipboard->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->hasHtml());
    EXPECT_TRUE(data->html().contains(QStringLiteral("<p>Done &amp; dusted</p>")));
    EXPECT_EQ(data->text(), summaryMarkdown(*shown, review.dates)) << "the plain form is the Markdown document";
    EXPECT_TRUE(page.showCopiedSummaryConfirmation());

    // Follows the HTML copy on purpose: the old HTML form must go, or a rich text editor could
    // paste the earlier content.
    page.copySummaryMarkdown();
    EXPECT_FALSE(clipboard->mimeData()->hasHtml()) << "the Markdown copy leaves no HTML behind";
    EXPECT_EQ(clipboard->text(), summaryMarkdown(*shown, review.dates));

    page.copyTranscript();
    EXPECT_TRUE(clipboard->text().contains(QStringLiteral("hello there")));
    EXPECT_TRUE(page.showCopiedConfirmation());
    // Counted from the first transcript copy, the second comes at 1.5 s and the tick at 2.1 s. The
    // feedback ends although the second click is only 0.6 s old, so a repeated click does not
    // prolong it.
    clock->advance(1.5);
    page.copyTranscript();
    clock->advance(0.6);
    page.tick();
    EXPECT_FALSE(page.showCopiedConfirmation()) << "the first click's two seconds end the feedback";
    // The summary copies were made before the clock first moved, so their two seconds are over as
    // well.
    EXPECT_FALSE(page.showCopiedSummaryConfirmation());
}

}  // namespace
}  // namespace quorix
