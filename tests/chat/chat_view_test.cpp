// The "Ask AI" page offscreen: the key check, the composer's heights, keys and enabling, the
// rows and the thinking indicator, clearing, and links that open only through the safe opener.
#include "chat_view_fixture.h"

#include "chat/chat_composer.h"
#include "chat/chat_message_row.h"
#include "chat/provider_key_check.h"
#include "shell/safe_link_opener.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>

namespace quorix::test {
namespace {

// One row of stored keys and settings with what the page must show for it. The items hold raw
// bytes rather than text, so that a row can store a value that is not valid UTF-8.
struct KeyCase {
    const char* name;
    std::vector<std::pair<const char*, QByteArray>> items;
    const char* setting;  // "llmProvider", or null
    // Also decides the composer, which is expected to be enabled exactly when no notice shows.
    bool notice;
    const char* label;
};

class ChatPageKeys : public ChatViewFixture, public ::testing::WithParamInterface<KeyCase> {};

// The keys and the setting have to be in place before showPage, which shows the page and returns
// once its key check has finished; anything stored later would not be part of that check.
TEST_P(ChatPageKeys, NoticeLabelAndEditorFollowTheStoredKeys) {
    const KeyCase& c = GetParam();
    // A failed save must stop the test here, or the row would look like one with no key.
    for (const auto& [account, bytes] : c.items) ASSERT_TRUE(KeychainHelper::saveData(bytes, account).has_value());
    if (c.setting) AppSettings::setValue(SettingsKeys::llmProvider, QString::fromUtf8(c.setting));
    ChatView& page = showPage();
    EXPECT_EQ(page.noKeyNotice()->isVisible(), c.notice);
    EXPECT_EQ(page.providerLabelText(), QString::fromUtf8(c.label));
    EXPECT_EQ(page.composer()->isEnabled(), !c.notice);
}

// Two rows carry most of the rules. In keychainProviderFirst the keychain names grok, the setting
// names gemini and only openai has a key: the label is Grok, so the keychain's provider wins over
// the setting, and no notice shows, so a key of another provider is enough. In
// olderItemWithSetting the key has no provider in its account name, and the label follows the
// setting, giving ChatGPT.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChatPageKeys,
    ::testing::Values(KeyCase{"nothingStored", {}, nullptr, true, "Claude"},
                      KeyCase{"onlyGemini", {{"llm_api_key.gemini", "g"}}, nullptr, false, "Gemini"},
                      KeyCase{"olderItemOnly", {{"llm_api_key", "k"}}, nullptr, false, "Claude"},
                      KeyCase{"olderItemWithSetting", {{"llm_api_key", "k"}}, "openai", false, "ChatGPT"},
                      KeyCase{"emptyKeyCounts", {{"llm_api_key.grok", ""}}, nullptr, false, "Grok"},
                      KeyCase{"notUtf8IsAbsent", {{"llm_api_key.claude", QByteArray("\xff\xfe", 2)}}, nullptr, true, "Claude"},
                      KeyCase{"keychainProviderFirst", {{"llm_provider", "grok"}, {"llm_api_key.openai", "o"}}, "gemini", false, "Grok"},
                      KeyCase{"unknownSetting", {}, "mistral large", true, "Mistral Large"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChatProviderNames, TableAndCapitalisedFallback) {
    EXPECT_EQ(providerDisplayName(QStringLiteral("claude")), "Claude");
    EXPECT_EQ(providerDisplayName(QStringLiteral("openai")), "ChatGPT");
    EXPECT_EQ(providerDisplayName(QStringLiteral("gemini")), "Gemini");
    EXPECT_EQ(providerDisplayName(QStringLiteral("grok")), "Grok");
    // A name outside the table is shown word by word with a capital first letter and the rest in
    // lower case, so "deepSEEK" becomes "Deepseek" and "v3" becomes "V3".
    EXPECT_EQ(providerDisplayName(QStringLiteral("deepSEEK v3")), "Deepseek V3");
}

using ChatPage = ChatViewFixture;

// Uses makePage rather than showPage, so the page is built but not shown and no key check has been
// waited for.
TEST_F(ChatPage, BeforeTheKeyCheckTheLabelIsGenericAndNoNoticeShows) {
    ChatView& page = makePage();
    EXPECT_EQ(page.providerLabelText(), "your LLM");
    // No key is stored here, yet the page answers true: until the check has a result it presumes a
    // key, which keeps the notice away.
    EXPECT_TRUE(page.hasAnyLLMKey());
    // Asks isHidden, the widget's own state. isVisible would be false for every child of a page
    // that is not shown and would prove nothing.
    EXPECT_TRUE(page.noKeyNotice()->isHidden());
    EXPECT_FALSE(page.contextDisclosure()->isChecked());
    EXPECT_TRUE(page.composer()->toPlainText().isEmpty());
}

// Each height is read straight after the text changes, with no waiting, so the composer must
// resize while the text is being set.
TEST_F(ChatPage, ComposerGrowsFromFortyToAHundredAndFortyPixels) {
    storeKey(QStringLiteral("claude"));
    ChatView& page = showPage();
    EXPECT_EQ(page.composer()->height(), ChatComposer::minimumHeight);
    page.composer()->setPlainText(QStringLiteral("one\ntwo\nthree"));
    const int three = page.composer()->height();
    EXPECT_GT(three, ChatComposer::minimumHeight);
    EXPECT_LT(three, ChatComposer::maximumHeight);
    // Forty line breaks make 41 empty lines, far more than the maximum height can hold, so the
    // height has to stop at the limit.
    page.composer()->setPlainText(QString(40, QLatin1Char('\n')));
    EXPECT_EQ(page.composer()->height(), ChatComposer::maximumHeight);
    page.composer()->clear();
    EXPECT_EQ(page.composer()->height(), ChatComposer::minimumHeight);
}

TEST_F(ChatPage, OnlyControlReturnSendsAndOnlyRealText) {
    storeKey(QStringLiteral("claude"));
    // Queued before anything is sent, so that the loopback provider has an answer ready. The bold
    // text is looked for in the reply's row further down.
    server.enqueue(ScriptedReply::claudeText(QStringLiteral("**Noted.** See [docs](https://example.com).")));
    ChatView& page = showPage();
    ChatComposer* composer = page.composer();
    composer->setFocus();

    // Spaces and line breaks alone do not count as text: the button stays disabled, and
    // Control+Return neither sends nor clears what was typed.
    composer->setPlainText(QStringLiteral("  \n "));
    EXPECT_FALSE(page.canSend());
    EXPECT_FALSE(page.sendButton()->isEnabled());
    QTest::keyClick(composer, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(composer->toPlainText(), QStringLiteral("  \n "));

    composer->setPlainText(QStringLiteral("  I lead sales"));
    // setPlainText leaves the cursor at the start, so without this move the two line breaks would
    // land in front of the text.
    composer->moveCursor(QTextCursor::End);
    QTest::keyClick(composer, Qt::Key_Return);
    QTest::keyClick(composer, Qt::Key_Return, Qt::ShiftModifier);
    // Return and Shift+Return have each added one line break, and neither has sent a request.
    EXPECT_EQ(composer->toPlainText(), QStringLiteral("  I lead sales\n\n"));
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(page.sendButton()->isEnabled());

    QTest::keyClick(composer, Qt::Key_Return, Qt::ControlModifier);
    // The composer is emptied within the key press itself, before any reply can arrive.
    EXPECT_TRUE(composer->toPlainText().isEmpty());
    // While the reply is on its way the indicator ends the conversation and everything waits.
    ASSERT_TRUE(waitUntil([&] { return service->isResponding() && !page.messageRows().isEmpty(); }));
    EXPECT_TRUE(page.thinkingIndicator()->isVisible());
    EXPECT_FALSE(composer->isEnabled());
    EXPECT_FALSE(page.clearButton()->isEnabled());

    // Waits for both the service and the rows, because the page may show the reply a little after
    // the service has finished. The two rows are the user's turn and the reply.
    ASSERT_TRUE(waitUntil([&] { return !service->isResponding() && page.messageRows().size() == 2; }, 20000));
    EXPECT_FALSE(page.thinkingIndicator()->isVisible());
    auto* user = qobject_cast<ChatMessageRow*>(page.messageRows()[0]);
    auto* reply = qobject_cast<ChatMessageRow*>(page.messageRows()[1]);
    ASSERT_TRUE(user && reply);
    // The composer held two leading spaces and two trailing line breaks; the row shows the text
    // without them.
    EXPECT_EQ(user->textLabels()[0]->text(), "I lead sales");
    // Each x is measured inside the bubble's own row. The larger one is further right, so the
    // user's turns sit to the right of the replies.
    EXPECT_GT(user->bubble()->x(), reply->bubble()->x());
    EXPECT_TRUE(reply->textLabels()[0]->text().contains(QStringLiteral("<b>Noted.</b>")));
    // One request in total: the blank text, the plain Return and the Shift+Return sent nothing.
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(page.clearButton()->isEnabled());
    // The conversation has followed the new rows down to its end.
    EXPECT_EQ(page.conversation()->verticalScrollBar()->value(), page.conversation()->verticalScrollBar()->maximum());
}

// A suggestion is only a draft. After the click the provider has had no request and the store
// holds no message, so sending is still up to the user.
TEST_F(ChatPage, ASuggestionReplacesTheComposerAndSendsNothing) {
    storeKey(QStringLiteral("claude"));
    ChatView& page = showPage();
    ASSERT_EQ(page.suggestionChips().size(), 3);
    EXPECT_EQ(page.suggestionChips()[1]->text(), "Make summaries shorter");
    // Text already in the composer shows that the suggestion replaces it rather than being added
    // to it.
    page.composer()->setPlainText(QStringLiteral("something else"));
    page.suggestionChips()[1]->click();
    EXPECT_EQ(page.composer()->toPlainText(), "Make summaries shorter");
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(rows().empty());
}

// The store is not empty here, but its one message has the tool role, which gets no row. The empty
// state and the clear button follow the rows shown, not the number of stored messages.
TEST_F(ChatPage, ToolRowsAloneLeaveTheEmptyState) {
    storeKey(QStringLiteral("claude"));
    context->insert(ChatMessage::create(QStringLiteral("tool"), QString(), QStringLiteral("read_soul"), QStringLiteral("{}"),
                                        QStringLiteral("{}")));
    ASSERT_TRUE(context->save().has_value());
    ChatView& page = showPage();
    EXPECT_TRUE(page.emptyState()->isVisible());
    EXPECT_TRUE(page.messageRows().isEmpty());
    EXPECT_FALSE(page.clearButton()->isEnabled());
}

TEST_F(ChatPage, RendersAMessageOnceAndAgainOnlyWhenItsTextChanges) {
    auto greeting = ChatMessage::create(QStringLiteral("user"), QStringLiteral("Hello"));
    auto answer = ChatMessage::create(QStringLiteral("assistant"), QStringLiteral("Hi **there**"));
    context->insert(greeting);
    context->insert(answer);
    ASSERT_TRUE(context->save().has_value());
    storeKey(QStringLiteral("claude"));
    ChatView& page = showPage();
    ASSERT_EQ(page.messageRows().size(), 2);
    // A QPointer turns null when its widget is destroyed. That tells a row that was kept from one
    // that was rebuilt, which a plain address could not do, since a new widget may get the old
    // one's address.
    const QPointer<QWidget> first = page.messageRows()[0];
    const QPointer<QWidget> second = page.messageRows()[1];

    // A new turn adds its row; the rows already shown stay as they are.
    context->insert(ChatMessage::create(QStringLiteral("assistant"), QStringLiteral("More")));
    ASSERT_TRUE(context->save().has_value());
    ASSERT_TRUE(waitUntil([&] { return page.messageRows().size() == 3; }));
    EXPECT_EQ(page.messageRows()[0], first.data());
    EXPECT_EQ(page.messageRows()[1], second.data());
    ASSERT_TRUE(first && second);

    // A turn whose text changed is shown afresh, and only that one.
    answer->setText(QStringLiteral("Changed"));
    ASSERT_TRUE(context->save().has_value());
    // Waits for the old row to be destroyed, so the changed turn must get a new widget; editing
    // the label in place would run into the timeout.
    ASSERT_TRUE(waitUntil([&] { return second.isNull(); }));
    // Still three rows, with the new one in the old one's position rather than at the end.
    ASSERT_EQ(page.messageRows().size(), 3);
    EXPECT_EQ(page.messageRows()[0], first.data());
    auto* changed = qobject_cast<ChatMessageRow*>(page.messageRows()[1]);
    ASSERT_TRUE(changed);
    EXPECT_TRUE(changed->textLabels()[0]->text().contains(QStringLiteral("Changed")));
}

TEST_F(ChatPage, ClearingAsksFirstThenEmptiesTheConversation) {
    context->insert(ChatMessage::create(QStringLiteral("user"), QStringLiteral("Hello")));
    context->insert(ChatMessage::create(QStringLiteral("assistant"), QStringLiteral("Hi!")));
    ASSERT_TRUE(context->save().has_value());
    storeKey(QStringLiteral("claude"));
    ChatView& page = showPage();
    ASSERT_EQ(page.messageRows().size(), 2);

    page.clearButton()->click();
    // The dialog can be reached as soon as click returns, so it must not run an event loop of its
    // own inside the click; the test would hang there.
    QMessageBox* dialog = page.clearConfirmation();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->text(), "Clear this conversation?");
    EXPECT_EQ(dialog->informativeText(),
              "This deletes the entire chat history. Your context files (soul, preferences) are not affected.");
    QAbstractButton* cancel = nullptr;
    QAbstractButton* clear = nullptr;
    // The buttons are found by their text, so the test does not depend on the order in which the
    // dialog lists them.
    for (QAbstractButton* button : dialog->buttons()) {
        if (button->text() == "Cancel") cancel = button;
        if (button->text() == "Clear conversation") clear = button;
    }
    ASSERT_TRUE(cancel && clear);
    cancel->click();
    // The first dialog has to be gone before the button is pressed again, or the second round
    // could find the old dialog.
    ASSERT_TRUE(waitUntil([&] { return page.clearConfirmation() == nullptr; }));
    // Cancelling leaves both stored messages in place.
    EXPECT_EQ(rows().size(), 2u);

    page.clearButton()->click();
    ASSERT_TRUE(page.clearConfirmation());
    for (QAbstractButton* button : page.clearConfirmation()->buttons()) {
        if (button->text() == "Clear conversation") button->click();
    }
    ASSERT_TRUE(waitUntil([&] { return page.messageRows().isEmpty(); }));
    // The stored messages are gone too, not just the rows on the page.
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(page.emptyState()->isVisible());
}

TEST_F(ChatPage, TheErrorBannerShowsTheServicesTextCutToThreeLines) {
    ChatView& page = showPage();  // no key stored
    EXPECT_FALSE(page.errorBanner()->isVisible());
    // Sends through the service rather than the composer, which is disabled while no key is
    // stored. The banner must therefore pick up the service's error by itself.
    auto sending = service->send(QStringLiteral("Hi"));
    QCoro::waitFor(sending);
    ASSERT_TRUE(waitUntil([&] { return page.errorBanner()->isVisible(); }));
    EXPECT_EQ(page.errorLabel()->text(), "No API key configured for claude. Add your key in Settings → AI & Transcription.");
    // The limit is worked out from the label's own font, so it holds for whatever font the
    // platform supplies.
    EXPECT_LE(page.errorLabel()->maximumHeight(), QFontMetrics(page.errorLabel()->font()).lineSpacing() * 3);
}

TEST_F(ChatPage, TheContextDisclosureOpensTheFolder) {
    ChatView& page = showPage();
    QList<QUrl> opened;
    // Has to be set before the button is pressed, so that the address is recorded here instead of
    // being opened on the desktop.
    page.setFolderOpener([&](const QUrl& url) { opened.append(url); });
    EXPECT_FALSE(page.openFolderButton()->isVisible());
    page.contextDisclosure()->click();
    EXPECT_TRUE(page.openFolderButton()->isVisible());
    page.openFolderButton()->click();
    ASSERT_EQ(opened.size(), 1);
    // The same folder that makePage hands to the page as its last argument.
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(folder.filePath("context")));
}

TEST(ChatMessageRows, RepliesRenderMarkdownAndOpenOnlyWebLinks) {
    QList<QUrl> opened;
    // The handler is shared by all rows and outlives this test unless it is reset; it captures a
    // local list, so the last use of links is followed by setting it back to null.
    setSafeLinkHandlerForTesting([&](const QUrl& url) { opened.append(url); });
    ChatMessageRow user(QStringLiteral("user"), QStringLiteral("**not bold** <b>x</b>"));
    // What the user typed is shown literally: neither the Markdown stars nor the HTML tags take
    // effect.
    EXPECT_EQ(user.textLabels()[0]->textFormat(), Qt::PlainText);
    EXPECT_EQ(user.textLabels()[0]->text(), "**not bold** <b>x</b>");

    ChatMessageRow reply(QStringLiteral("assistant"),
                         QStringLiteral("Intro\n- [site](https://example.com)\n- [run](javascript:alert(1))\n\n![x](https://t.example/p.png)"));
    // Each block gets its own label: the intro, the two list items and the paragraph with the
    // image.
    ASSERT_EQ(reply.textLabels().size(), 4);
    for (QLabel* label : reply.textLabels()) {
        EXPECT_FALSE(label->openExternalLinks());
        // An image must not become an img tag, which could make the label load it.
        EXPECT_FALSE(label->text().contains(QStringLiteral("<img")));
    }
    // Emitting the signal stands in for a click and goes past the rendering, so the handler's own
    // check is tested even for addresses the label would not show as links.
    emit reply.textLabels()[1]->linkActivated(QStringLiteral("https://example.com"));
    emit reply.textLabels()[2]->linkActivated(QStringLiteral("javascript:alert(1)"));
    emit reply.textLabels()[2]->linkActivated(QStringLiteral("file:///etc/passwd"));
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com"))});
    // The javascript link is also dropped while rendering: its label holds no anchor at all.
    EXPECT_FALSE(reply.textLabels()[2]->text().contains(QStringLiteral("<a ")));
    setSafeLinkHandlerForTesting(nullptr);

    ChatMessageRow tool(QStringLiteral("tool"), QStringLiteral("left side"));
    EXPECT_FALSE(tool.isUserRow());
}

// The visible "Show more" button of a row, or null.
QAbstractButton* showMoreButton(const ChatMessageRow& row) {
    for (auto* button : row.findChildren<QAbstractButton*>()) {
        // Uses isHidden because the rows in these tests are never shown, and isVisible would be
        // false for every button.
        if (button->text() == QStringLiteral("Show more") && !button->isHidden()) return button;
    }
    return nullptr;
}

// The characters a row's labels show, markup left out.
qsizetype shownCharacters(const ChatMessageRow& row) {
    qsizetype shown = 0;
    for (QLabel* label : row.textLabels()) {
        QTextDocument document;
        // Plain text is escaped first so that a typed "<b>" counts as three characters; rich text
        // is read as HTML so that its tags do not count.
        document.setHtml(label->textFormat() == Qt::PlainText ? label->text().toHtmlEscaped() : label->text());
        shown += document.toPlainText().size();
    }
    return shown;
}

// Repeats whole pieces until the text has at least the given length, so it can run over by less
// than one piece: "word " up to 262144 gives 52429 pieces, or 262145 characters. The piece must
// not be empty, or the loop would not end.
QString repeatedTo(const QString& piece, qsizetype length) {
    QString text;
    while (text.size() < length) text += piece;
    return text;
}

// A turn of any length makes a bounded number of labels holding a bounded number of characters;
// "Show more" shows as much again with each press and goes once the whole text shows.
TEST(ChatMessageRows, ALongTurnShowsItsFirstPartAndTheRestBehindShowMore) {
    constexpr qsizetype kLong = 256 * 1024;
    constexpr qsizetype kCharacters = 8000;  // what one step shows at most, give or take a cut word
    constexpr qsizetype kLabels = 40;        // the labels one step makes at most
    struct Case {
        const char* name;
        const char* role;
        QString text;
    };
    // Each text strains a different limit. The tiny blocks hold one letter each, so the labels run
    // out long before the characters do; the single word offers no space to cut at; the user's
    // text takes the plain path without Markdown.
    const Case cases[] = {
        {"paragraphs", "assistant", repeatedTo(QStringLiteral("The **launch** moves to _Friday_, see [notes](https://example.com).\n\n"), kLong)},
        {"one paragraph", "assistant", repeatedTo(QStringLiteral("word "), kLong)},
        {"tiny blocks", "assistant", repeatedTo(QStringLiteral("a\n\n- b\n"), kLong)},
        {"one word", "assistant", QString(kLong, QLatin1Char('x'))},
        {"user's own text", "user", repeatedTo(QStringLiteral("line\n"), kLong)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatMessageRow row(QString::fromLatin1(c.role), c.text);
        EXPECT_LE(row.textLabels().size(), kLabels);
        EXPECT_LE(shownCharacters(row), kCharacters + 1);
        EXPECT_GT(shownCharacters(row), 0);
        QAbstractButton* more = showMoreButton(row);
        ASSERT_NE(more, nullptr);
        // Read before the press, because the press adds labels to the same row.
        const qsizetype before = shownCharacters(row);
        more->click();
        EXPECT_GT(shownCharacters(row), before);
        EXPECT_LE(row.textLabels().size(), 2 * kLabels);
        // Two steps may show at most 2 * 8001 = 16002 characters.
        EXPECT_LE(shownCharacters(row), 2 * (kCharacters + 1));
    }

    // A reply of 100 paragraphs shows all of them after enough presses, and then no button.
    QStringList paragraphs;
    // Paragraphs 0 to 9 have 143 characters and the others 155, so 40 of them stay below 8000
    // characters and the label limit is the one that decides.
    for (int i = 0; i < 100; ++i) paragraphs.append(QStringLiteral("Paragraph %1 ").arg(i).repeated(12).trimmed());
    ChatMessageRow reply(QStringLiteral("assistant"), paragraphs.join(QStringLiteral("\n\n")));
    int presses = 0;
    while (QAbstractButton* more = showMoreButton(reply)) {
        // Stops a button that never goes away from looping forever.
        ASSERT_LT(++presses, 10);
        more->click();
    }
    // The row starts with 40 paragraphs, the first press brings 80 and the second the last 20.
    EXPECT_EQ(presses, 2);
    ASSERT_EQ(reply.textLabels().size(), 100);
    EXPECT_TRUE(reply.textLabels().back()->text().contains(paragraphs.back()));

    ChatMessageRow shortReply(QStringLiteral("assistant"), paragraphs.front());
    EXPECT_EQ(showMoreButton(shortReply), nullptr);
}

}  // namespace
}  // namespace quorix::test
