/*
 * Tests the main window from its rules up to the whole widget. Tables cover the page list, the
 * status line and the stored-key search, which need no window. The rest builds a MainAppView over
 * a MainWindowState that the tests write to as the services would, a PageRegistry whose plain
 * pages are recorded, and a keychain held in memory. Key look-ups run away from the main thread,
 * so tests wait for keyCheckFinished, while most state changes show in the view at once. The lock
 * setting, pages and keychain have to be in place before the view is built.
 */
#include "shell_test_support.h"

#include "core/app_settings.h"
#include "core/clock.h"
#include "shell/app_tab.h"
#include "shell/llm_key_check.h"
#include "shell/main_app_view.h"
#include "shell/main_window_state.h"
#include "shell/page_registry.h"
#include "shell/qx_elided_label.h"
#include "shell/qx_icons.h"
#include "shell/qx_label.h"
#include "shell/qx_text_field.h"
#include "shell/search_text.h"
#include "shell/shell_banner.h"
#include "shell/sidebar.h"
#include "shell/speech_status_dot.h"
#include "shell/status_line.h"
#include "shell/unavailable_page.h"

#include <QMap>
#include <QPushButton>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace quorix::test {
namespace {

// --- pages -------------------------------------------------------------------------------------

struct TabCase {
    AppTab tab;
    const char* title;
    const char* symbol;
};

TEST(AppTabs, AreTheTwelvePagesInOrderWithTheirTitlesAndSymbols) {
    const QList<TabCase> expected{
        {AppTab::today, "Today", "square.grid.2x2"},
        {AppTab::meetings, "Meetings", "text.bubble"},
        {AppTab::digests, "Digests", "newspaper"},
        {AppTab::askAI, "Ask AI", "sparkles"},
        {AppTab::search, "Search", "magnifyingglass"},
        {AppTab::people, "People", "person.wave.2"},
        {AppTab::recording, "Recording", "record.circle"},
        {AppTab::calendars, "Calendars", "calendar"},
        {AppTab::aiTranscription, "AI & Transcription", "brain"},
        {AppTab::connections, "Connections", "link"},
        {AppTab::privacyData, "Privacy & Data", "lock.shield"},
        {AppTab::aboutUpdates, "About & Updates", "info.circle"},
    };
    // Has to stop the test on a mismatch, because the loop indexes both lists by the expected
    // size.
    ASSERT_EQ(allAppTabs().size(), expected.size());
    for (int index = 0; index < expected.size(); ++index) {
        const TabCase& tab = expected[index];
        EXPECT_EQ(allAppTabs()[index], tab.tab) << index;
        EXPECT_EQ(appTabTitle(tab.tab), QLatin1String(tab.title));
        EXPECT_EQ(appTabSystemImage(tab.tab), QLatin1String(tab.symbol));
        // A symbol name can match the table and still have no drawing behind it, so the icon set
        // is asked too.
        EXPECT_TRUE(QxIcons::exists(appTabSystemImage(tab.tab))) << tab.symbol << " has no symbol file";
    }
}

// --- status line -------------------------------------------------------------------------------

struct StatusCase {
    const char* name;
    // The table fills this by position: paused, in a meeting, the current meeting, recording, and
    // the recording issue. Members left out keep their defaults, so {} is a state in which nothing
    // is going on.
    StatusInputs inputs;
    const char* text;
    QxColor colour;
};

class StatusLinePrecedence : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusLinePrecedence, TheFirstRuleThatHoldsWins) {
    const StatusCase& param = GetParam();
    const StatusLine line = statusLineFor(param.inputs);
    EXPECT_EQ(line.text, QString::fromUtf8(param.text));
    EXPECT_EQ(line.color, param.colour);
}

// The title is fixed because the rules depend on the type; the title only ends up in the text.
CurrentMeetingInfo meeting(const char* type) {
    return {QStringLiteral("Design review"), QLatin1String(type)};
}

// The rules run in the order paused, meeting, recording, stopped. A meeting counts when it is
// detected and its type is a meeting type, or when none is open yet. For example, {false, true,
// "conversation", true} passes the meeting rule by and gives "Recording", while "VirtualMeeting"
// with recording off falls through to "Stopped". An issue changes the line only where plain
// "Recording" would have been shown.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusLinePrecedence,
    ::testing::Values(
        StatusCase{"stopped", {}, "Stopped", QxColor::textTertiary},
        StatusCase{"recording", {false, false, std::nullopt, true}, "Recording", QxColor::recording},
        StatusCase{"recordingNothing", {false, false, std::nullopt, true, QStringLiteral("No input device")},
                   "Not Recording", QxColor::warning},
        StatusCase{"issueWhileStoppedIsStopped", {false, false, std::nullopt, false, QStringLiteral("No input device")},
                   "Stopped", QxColor::textTertiary},
        StatusCase{"issueInAMeetingKeepsTheMeeting",
                   {false, true, meeting("virtualMeeting"), true, QStringLiteral("No input device")},
                   "In Meeting: Design review", QxColor::recording},
        StatusCase{"pausedWinsOverMeeting", {true, true, meeting("virtualMeeting"), true}, "Paused", QxColor::warning},
        StatusCase{"pausedWhileStopped", {true, false, std::nullopt, false}, "Paused", QxColor::warning},
        StatusCase{"meetingWithTitle", {false, true, meeting("virtualMeeting"), true}, "In Meeting: Design review",
                   QxColor::recording},
        StatusCase{"olderMeetingTypeCounts", {false, true, meeting("inPerson"), false}, "In Meeting: Design review",
                   QxColor::recording},
        StatusCase{"meetingNotOpenYet", {false, true, std::nullopt, false}, "In Meeting: ...", QxColor::recording},
        StatusCase{"conversationIsJustRecording", {false, true, meeting("conversation"), true}, "Recording",
                   QxColor::recording},
        StatusCase{"adHocIsJustRecording", {false, true, meeting("adHoc"), true}, "Recording", QxColor::recording},
        StatusCase{"unknownTypeIsJustRecording", {false, true, meeting("standup"), true}, "Recording",
                   QxColor::recording},
        StatusCase{"typeMatchIsExact", {false, true, meeting("VirtualMeeting"), false}, "Stopped",
                   QxColor::textTertiary},
        StatusCase{"openMeetingWithoutDetection", {false, false, meeting("phoneCall"), false}, "Stopped",
                   QxColor::textTertiary}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

// --- key check ---------------------------------------------------------------------------------

struct KeyCase {
    const char* name;
    QMap<QString, QByteArray> items;
    bool expected;
    // The accounts expected to be asked for, in order. This is what shows that the search stops,
    // since the result alone would not.
    QStringList accountsRead;
};

class StoredKeyCheck : public ::testing::TestWithParam<KeyCase> {};

TEST_P(StoredKeyCheck, LooksInOrderAndStopsAtTheFirstTextItem) {
    const KeyCase& param = GetParam();
    QStringList read;
    // Notes the account before looking it up, so misses are recorded as well as hits.
    const KeychainReader reader = [&](const QString& account) -> std::optional<QByteArray> {
        read.append(account);
        if (!param.items.contains(account)) {
            return std::nullopt;
        }
        return param.items.value(account);
    };
    EXPECT_EQ(hasStoredLLMKey(reader), param.expected);
    EXPECT_EQ(read, param.accountsRead);
}

// The order is part of what is tested: the accounts named after a provider first, the one without
// a suffix last.
const QStringList kAllAccounts{"llm_api_key.claude", "llm_api_key.openai", "llm_api_key.gemini", "llm_api_key.grok",
                               "llm_api_key"};

// mid(0, 4) ends at grok, so the fifth account must stay unread; mid(0, 3) ends at gemini, where
// an item with empty text is already enough. The bytes ff fe fd are not valid UTF-8, so that item
// is passed over and the search goes on through all five accounts.
INSTANTIATE_TEST_SUITE_P(
    Table, StoredKeyCheck,
    ::testing::Values(
        KeyCase{"none", {}, false, kAllAccounts},
        KeyCase{"claudeStopsAtOnce", {{"llm_api_key.claude", "sk-1"}, {"llm_api_key.grok", "x"}}, true,
                {"llm_api_key.claude"}},
        KeyCase{"grokOnly", {{"llm_api_key.grok", "xai-1"}}, true, kAllAccounts.mid(0, 4)},
        KeyCase{"olderItemOnly", {{"llm_api_key", "sk-old"}}, true, kAllAccounts},
        KeyCase{"emptyTextCounts", {{"llm_api_key.gemini", ""}}, true, kAllAccounts.mid(0, 3)},
        KeyCase{"bytesThatAreNotUtf8DoNotCount", {{"llm_api_key.openai", QByteArray("\xff\xfe\xfd", 3)}}, false,
                kAllAccounts}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

// A default-made reader has nothing to call, so the answer has to come without calling it.
TEST(StoredKeyCheck, WithoutAReaderNoKeyIsFound) {
    EXPECT_FALSE(hasStoredLLMKey(KeychainReader()));
}

// --- the window --------------------------------------------------------------------------------

// Records the pages the window asks for and what it hands them.
struct PageLog {
    struct Built {
        AppTab tab;
        // Becomes null when the widget is destroyed, which is how the tests see that an old page
        // is gone without keeping it alive.
        QPointer<QWidget> page;
        bool hasNavigate;
        // Borrowed from the window, like the timeline below; null on pages that are not given one.
        SearchText* searchText;
        PageTimeline* timeline;
        // A copy, so that a test can call navigate after the page has been built, as the page
        // itself would.
        PageContext context;
    };
    // One entry for each page built, oldest first. A rebuild appends again, so the size counts
    // builds and not tabs.
    QList<Built> built;
};

// A thread-safe keychain of the test's own, counting its look-ups.
struct FakeKeychain {
    // Guards the items, because a test may store a key from the main thread while a check reads
    // from another.
    std::mutex mutex;
    QMap<QString, QByteArray> items;
    // Atomic because tests read it without taking the lock.
    std::atomic<int> lookups{0};

    void store(const QString& account, const QByteArray& value) {
        std::lock_guard lock(mutex);
        items.insert(account, value);
    }
    // The returned function keeps a pointer to this object, so the keychain has to outlive any
    // check that uses it.
    KeychainReader reader() {
        return [this](const QString& account) -> std::optional<QByteArray> {
            // Counted before the item is looked for, so a miss counts too; an empty keychain costs
            // one look-up for each account tried.
            ++lookups;
            std::lock_guard lock(mutex);
            if (!items.contains(account)) {
                return std::nullopt;
            }
            return items.value(account);
        };
    }
};

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With the lock setting off, the window opens straight on its content. Tests about the
        // lock turn it on again before building the view.
        AppSettings::setValue(SettingsKeys::appLockEnabled, false);
        state.setKeychainReader(keychain.reader());
        // The remaining tabs get no page on purpose; one of them, people, is used to see what the
        // window shows then.
        for (AppTab tab : {AppTab::today, AppTab::meetings, AppTab::search, AppTab::recording, AppTab::calendars,
                           AppTab::aiTranscription}) {
            registry.registerPage(tab, [this](const PageContext& context) {
                auto* page = new QWidget();
                page->setObjectName(appTabTitle(context.tab));
                // The navigate function converts to false when it is empty, so the flag tells
                // whether the page was given one.
                pages.built.append({context.tab, page, static_cast<bool>(context.navigate), context.searchText,
                                    context.timeline, context});
                // The new widget has no parent here; the window takes it over and later destroys
                // it.
                return page;
            });
        }
    }

    void TearDown() override { AppSettings::remove(SettingsKeys::appLockEnabled); }

    // Opens the window and waits for its first key check.
    MainAppView* open() {
        view = std::make_unique<MainAppView>(&state, &registry);
        // The spy is set up before show(), since showing the window starts the check and its
        // signal could otherwise be missed.
        QSignalSpy checked(view.get(), &MainAppView::keyCheckFinished);
        view->show();
        // EXPECT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(waitUntil([&] { return checked.count() > 0; }));
        return view.get();
    }

    // Goes through the sidebar row as a user would, so it cannot be used for search, which has no
    // row. A failed ASSERT here leaves this helper but not the test that called it.
    void select(AppTab tab) {
        QTest::mouseClick(view->sidebar()->row(tab), Qt::LeftButton);
        ASSERT_EQ(view->selectedTab(), tab);
    }

    // Names the banners on show, from top to bottom. isVisibleTo asks whether a banner would be
    // seen if the window were, so the answer does not depend on the window being on screen.
    QStringList visibleBanners() const {
        QStringList shown;
        for (ShellBanner* banner : banners()) {
            if (banner->isVisibleTo(view.get())) {
                shown.append(banner == view->keyBanner()           ? QStringLiteral("key")
                             : banner == view->modelBanner()       ? QStringLiteral("model")
                             : banner == view->systemAudioBanner() ? QStringLiteral("systemAudio")
                                                                   : QStringLiteral("offline"));
            }
        }
        return shown;
    }

    // The banners in the order they stack.
    std::vector<ShellBanner*> banners() const {
        return {view->keyBanner(), view->modelBanner(), view->systemAudioBanner(), view->offlineBanner()};
    }

    // Whether the banners lie top to bottom in the order they are listed.
    bool stackedInOrder() const {
        // Starts below zero so that a first banner at the very top, at 0, still passes.
        int lastTop = -1;
        for (ShellBanner* banner : banners()) {
            if (!banner->isVisibleTo(view.get())) {
                continue;
            }
            // Measured in the window's coordinates, because positions within different parents
            // cannot be compared.
            const int top = banner->mapTo(view.get(), QPoint(0, 0)).y();
            // An equal top fails too, since two banners would then lie over each other or side by
            // side.
            if (top <= lastTop) {
                return false;
            }
            lastTop = top;
        }
        return true;
    }

    // The order of these members matters. They are destroyed in reverse, so the view goes first,
    // while the state, registry and page log it refers to still exist.
    MainWindowState state;
    FakeKeychain keychain;
    PageRegistry registry;
    PageLog pages;
    std::unique_ptr<MainAppView> view;
};

TEST_F(MainWindowTest, OpensAtItsSizeOnTodayWithAnEmptySearch) {
    open();
    EXPECT_EQ(view->minimumSize(), QSize(800, 600));
    EXPECT_GE(view->width(), 800);
    EXPECT_GE(view->height(), 600);
    EXPECT_EQ(view->selectedTab(), AppTab::today);
    EXPECT_TRUE(view->searchText().isEmpty());
    // On opening, the sidebar has exactly the width it asks for; the checks below bound that width
    // and its limits.
    EXPECT_EQ(view->sidebar()->width(), view->sidebar()->sizeHint().width());
    EXPECT_GE(view->sidebar()->width(), Sidebar::idealColumnWidth);
    EXPECT_GE(view->sidebar()->minimumWidth(), 160);
    EXPECT_GE(view->sidebar()->maximumWidth(), 220);
    // The smallest allowed window must not squeeze the sidebar below 160.
    view->resize(800, 600);
    QCoreApplication::processEvents();
    EXPECT_GE(view->sidebar()->width(), 160);
}

TEST_F(MainWindowTest, EveryRowShowsItsWholeTitleAtAnyWindowSize) {
    open();
    // From large to smallest to middle, so the rows are checked after shrinking and after growing
    // again.
    for (const QSize size : {QSize(1600, 1000), QSize(800, 600), QSize(1080, 720)}) {
        view->resize(size);
        runEventsFor(20);
        for (SidebarRow* row : view->sidebar()->rows()) {
            EXPECT_GE(row->width(), row->sizeHint().width())
                << row->text().toStdString() << " is cut off at " << size.width() << " x " << size.height();
        }
    }
}

TEST_F(MainWindowTest, TheSidebarListsTheWorkThenTheSettingsPagesWithoutSearch) {
    open();
    QStringList titles;
    for (SidebarRow* row : view->sidebar()->rows()) {
        titles.append(row->text());
    }
    // Eleven titles for twelve pages: search is reached through the field at the end of this test,
    // so it has no row.
    EXPECT_EQ(titles, (QStringList{"Today", "Meetings", "Digests", "Ask AI", "People", "Recording", "Calendars",
                                   "AI & Transcription", "Connections", "Privacy & Data", "About & Updates"}));
    // Rows run top to bottom in that order.
    int lastTop = -1;
    for (SidebarRow* row : view->sidebar()->rows()) {
        const int top = row->mapTo(view.get(), QPoint(0, 0)).y();
        EXPECT_GT(top, lastTop) << row->text().toStdString();
        lastTop = top;
    }
    EXPECT_EQ(view->sidebar()->row(AppTab::search), nullptr);
    EXPECT_EQ(view->sidebar()->searchField()->placeholderText(), QStringLiteral("Search conversations"));
}

TEST_F(MainWindowTest, TheStatusLineFollowsTheServicesAndShowsTitlesAsPlainText) {
    open();
    // The label is fetched once and used throughout, so the updates must reach this same widget
    // and not a replacement.
    QxElidedLabel* label = view->sidebar()->statusLabel();
    EXPECT_EQ(label->text(), QStringLiteral("Stopped"));
    EXPECT_EQ(label->colorToken(), QxColor::textTertiary);

    state.setRecording(true);
    EXPECT_EQ(label->text(), QStringLiteral("Recording"));
    EXPECT_EQ(label->colorToken(), QxColor::recording);
    // The dot takes the colour of the status line and not one of its own.
    EXPECT_EQ(view->sidebar()->speechDot()->colorToken(), QxColor::recording);

    // Recording is on but nothing reaches the disk: the line says so, the reason is its tooltip.
    state.setRecordingIssue(QStringLiteral("The microphone is not being recorded: No input device."));
    EXPECT_EQ(label->text(), QStringLiteral("Not Recording"));
    EXPECT_EQ(label->colorToken(), QxColor::warning);
    EXPECT_EQ(label->toolTip(), QStringLiteral("The microphone is not being recorded: No input device."));
    state.setRecordingIssue(std::nullopt);
    EXPECT_EQ(label->text(), QStringLiteral("Recording"));
    EXPECT_TRUE(label->toolTip().isEmpty());

    // The title looks like markup on purpose. A label left to detect the format itself would take
    // it for rich text and hide the tags, so the format must stay plain.
    const QString title = QStringLiteral("<img src=x> <b>Board</b> & plans");
    state.setInMeeting(true);
    state.setCurrentMeeting(CurrentMeetingInfo{title, QStringLiteral("virtualMeeting")});
    // Compares the full text, because the shown one may be cut to the column's width.
    EXPECT_EQ(label->fullText(), QStringLiteral("In Meeting: ") + title);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);

    // The meeting and the recording are both still on, so this also shows that paused wins over
    // them in the window.
    state.setPaused(true);
    EXPECT_EQ(label->text(), QStringLiteral("Paused"));
    EXPECT_EQ(label->colorToken(), QxColor::warning);
}

// The top of every row, in the window's coordinates.
QList<int> rowTops(const MainAppView& view) {
    QList<int> tops;
    for (SidebarRow* row : view.sidebar()->rows()) {
        tops.append(row->mapTo(&view, QPoint(0, 0)).y());
    }
    return tops;
}

// Lets pending layout requests run, nested layouts included.
void settleLayouts() {
    // A layout that changes can post a request to the one around it, so one pass may settle the
    // inner layout only. Three passes let a change travel outwards before anything is measured.
    for (int pass = 0; pass < 3; ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

// Adds a parameter to the window fixture. WithParamInterface is used because MainWindowTest is not
// itself a parameterised fixture.
class LongStatus : public MainWindowTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LongStatus, StaysOnOneLineSoNoRowMovesAndShowsTheWholeTextOnHover) {
    open();
    state.setRecording(true);
    // Measures the short line after its layout has settled; otherwise the comparison below could
    // catch the window still moving.
    settleLayouts();
    const QList<int> before = rowTops(*view);
    QxElidedLabel* label = view->sidebar()->statusLabel();
    const int oneLine = label->height();

    const QString title = QString::fromUtf8(GetParam());
    state.setInMeeting(true);
    state.setCurrentMeeting(CurrentMeetingInfo{title, QStringLiteral("virtualMeeting")});
    settleLayouts();
    const QString full = QStringLiteral("In Meeting: ") + title;
    EXPECT_EQ(label->fullText(), full);
    EXPECT_EQ(label->height(), oneLine);
    EXPECT_EQ(rowTops(*view), before) << "the rows stay where the pointer expects them";
    EXPECT_FALSE(label->text().contains(QLatin1Char('\n')));
    // A line wider than the column gives up its end to an ellipsis; the hover shows it all.
    const int width = label->contentsRect().width();
    // Whether a title fits depends on the machine's font, so it is worked out here and both
    // outcomes have their own checks, instead of being fixed for each title.
    const bool fits = label->fontMetrics().horizontalAdvance(full) <= width;
    EXPECT_EQ(label->isElided(), !fits);
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), width);
    if (!fits) {
        EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
        // The tooltip is expected for the cut line, where the hover adds something.
        EXPECT_EQ(label->toolTip(), full);
    }

    // Leaving the meeting gives the short line back, whole and without a tooltip.
    state.setInMeeting(false);
    // The meeting itself is still set in the state, but without detection it does not count, so
    // the line goes back to "Recording".
    settleLayouts();
    EXPECT_EQ(label->text(), QStringLiteral("Recording"));
    EXPECT_TRUE(label->toolTip().isEmpty());
    EXPECT_EQ(rowTops(*view), before);
}

// One title likely to fit and one likely to be cut, so both branches get their turn.
INSTANTIATE_TEST_SUITE_P(Titles, LongStatus,
                         ::testing::Values("Virtual Meeting",
                                           "Quarterly planning with the Lisbon and Berlin design teams"));

TEST_F(MainWindowTest, TheSearchFieldShowsItsWholePlaceholderAtAnyWindowSize) {
    open();
    QxTextField* field = view->sidebar()->searchField();
    const QFontMetrics metrics(field->font());
    for (const QSize size : {QSize(1600, 1000), QSize(800, 600), QSize(1080, 720)}) {
        view->resize(size);
        settleLayouts();
        // QLineEdit cuts its placeholder to the space between its text margins (and two pixels of
        // its own on either side), after the font's overhang on the left.
        const QMargins margins = field->textMargins();
        // The width left for the text. A field 200 wide with margins of 24 and 8 and no overhang
        // leaves 200 - 24 - 8 - 4 = 164; a left bearing of -1 takes one more, leaving 163.
        const int space = field->width() - margins.left() - margins.right() - 4 - std::max(0, -metrics.minLeftBearing());
        // elidedText returns the text unchanged when it fits, so equality means that nothing is
        // cut. Plain strings make a failure readable.
        EXPECT_EQ(metrics.elidedText(field->placeholderText(), Qt::ElideRight, space).toStdString(),
                  field->placeholderText().toStdString())
            << "the placeholder is cut at " << size.width() << " x " << size.height();
    }
}

TEST_F(MainWindowTest, SpeechOnEitherSourceEnlargesAndBrightensTheDot) {
    open();
    SpeechStatusDot* dot = view->sidebar()->speechDot();
    EXPECT_DOUBLE_EQ(dot->drawnOpacity(), 0.4);
    EXPECT_DOUBLE_EQ(dot->drawnScale(), 1.0);
    // The std::function wrappers give the two lambdas one common type, which the list in this loop
    // needs. Both sources must have the same effect and the same way back.
    for (const auto& speak : {std::function<void(bool)>([&](bool on) { state.setMicSpeechDetected(on); }),
                              std::function<void(bool)>([&](bool on) { state.setSystemSpeechDetected(on); })}) {
        speak(true);
        // Waits for the exact final value, so a change still under way does not pass. The scale is
        // then checked without a wait and must have arrived by the same moment.
        ASSERT_TRUE(waitUntil([&] { return dot->drawnOpacity() == 1.0; }));
        EXPECT_DOUBLE_EQ(dot->drawnScale(), 1.2);
        speak(false);
        ASSERT_TRUE(waitUntil([&] { return dot->drawnOpacity() == 0.4; }));
        EXPECT_DOUBLE_EQ(dot->drawnScale(), 1.0);
    }
}

struct BannerCase {
    const char* name;
    bool keyStored;
    // Three cases in one value: none means no banner, while text, even empty text, means there is
    // a problem to show.
    std::optional<QString> systemAudioMessage;
    bool offline;
    AppTab page;
    // The names visibleBanners() gives, in stacking order.
    QStringList shown;
};

class BannerVisibility : public MainWindowTest, public ::testing::WithParamInterface<BannerCase> {};

TEST_P(BannerVisibility, ShowsEachBannerWhileItsConditionHoldsInOrder) {
    const BannerCase& param = GetParam();
    if (param.keyStored) {
        // Has to be stored before the window opens, because the first check runs then.
        keychain.store(QStringLiteral("llm_api_key.claude"), "sk");
    }
    // Set before the view exists, so the view has to read the state when it is built and not just
    // follow later changes.
    state.setSystemAudioErrorMessage(param.systemAudioMessage);
    state.setOfflineAuthPending(param.offline);
    open();
    // Today is already selected when the window opens, so there is nothing to click for it.
    if (param.page != AppTab::today) {
        select(param.page);
    }
    EXPECT_EQ(visibleBanners(), param.shown);
    EXPECT_TRUE(stackedInOrder());
    if (param.systemAudioMessage) {
        EXPECT_EQ(view->systemAudioBanner()->message(), *param.systemAudioMessage);
    }
}

// Carries markup so that the comparison shows the message is handed over unchanged.
const QString kCaptureMessage = QStringLiteral("No monitor source <b>found</b> for the output device.");

// The missing-key banner is absent on AI & Transcription, the page it would lead to. The model
// banner is in none of these rows and must stay hidden throughout.
INSTANTIATE_TEST_SUITE_P(
    Table, BannerVisibility,
    ::testing::Values(BannerCase{"none", true, std::nullopt, false, AppTab::today, {}},
                      BannerCase{"missingKey", false, std::nullopt, false, AppTab::meetings, {"key"}},
                      BannerCase{"missingKeyOnItsOwnSettingsPage", false, std::nullopt, false,
                                 AppTab::aiTranscription, {}},
                      BannerCase{"systemAudio", true, kCaptureMessage, false, AppTab::today, {"systemAudio"}},
                      BannerCase{"emptySystemAudioMessageStillShows", true, QString(), false, AppTab::today,
                                 {"systemAudio"}},
                      BannerCase{"offline", true, std::nullopt, true, AppTab::today, {"offline"}},
                      BannerCase{"allThree", false, kCaptureMessage, true, AppTab::calendars,
                                 {"key", "systemAudio", "offline"}}),
    [](const ::testing::TestParamInfo<BannerCase>& info) { return info.param.name; });

TEST_F(MainWindowTest, ALongSystemAudioMessageIsCutToTwoLines) {
    // Eighty words are far more than two lines hold, and the closing END shows whether the tail
    // was dropped.
    QString message;
    for (int word = 0; word < 80; ++word) {
        message += QStringLiteral("monitor%1 ").arg(word);
    }
    message += QStringLiteral("END");
    state.setSystemAudioErrorMessage(message);
    open();
    runEventsFor(50);
    ShellBanner* banner = view->systemAudioBanner();
    EXPECT_EQ(banner->message(), message);
    const QString shown = banner->shownMessage();
    // One line break means two lines.
    EXPECT_EQ(shown.count(QLatin1Char('\n')), 1) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    EXPECT_FALSE(shown.contains(QStringLiteral("END")));

    state.setSystemAudioErrorMessage(QStringLiteral("Short reason."));
    // A shorter message must replace the cut one completely, with no old ellipsis left behind.
    EXPECT_EQ(banner->shownMessage(), QStringLiteral("Short reason."));
}

TEST_F(MainWindowTest, AModelThatCouldNotBeDownloadedShowsABannerWithTryAgain) {
    const QString message = QStringLiteral(
        "Couldn't download the Whisper Large v3 model. Check your internet connection and restart Quorix, or pick "
        "a smaller model in Settings → AI & Transcription.");
    state.setSystemAudioErrorMessage(kCaptureMessage);
    open();
    // The keychain is empty, which is why the key banner is there from the start.
    EXPECT_EQ(visibleBanners(), (QStringList{"key", "systemAudio"}));

    state.setModelDownloadError(message);
    // The new banner has to slip in between two that are already showing, not be added at the end.
    EXPECT_EQ(visibleBanners(), (QStringList{"key", "model", "systemAudio"}));
    EXPECT_TRUE(stackedInOrder());
    ShellBanner* banner = view->modelBanner();
    EXPECT_EQ(banner->title(), QStringLiteral("Meetings are not being transcribed"));
    EXPECT_EQ(banner->message(), message);
    ASSERT_NE(banner->actionButton(), nullptr);
    ASSERT_TRUE(banner->actionButton()->isVisibleTo(view.get()));
    // Gives the layout time to size the button that has just appeared, so its width means
    // something.
    runEventsFor(20);
    EXPECT_GE(banner->actionButton()->width(), banner->actionButton()->sizeHint().width()) << "its title is whole";

    QSignalSpy retries(&state, &MainWindowState::modelRetryRequested);
    QTest::mouseClick(banner->actionButton(), Qt::LeftButton);
    // The window only passes the request on through the state, so one press must give one signal.
    EXPECT_EQ(retries.count(), 1);
    state.setModelLoading(true);
    EXPECT_FALSE(banner->actionButton()->isVisibleTo(view.get())) << "a busy indicator stands in while it loads";
    EXPECT_TRUE(banner->isBusy());

    state.setModelLoading(false);
    state.setModelDownloadError(std::nullopt);
    EXPECT_EQ(visibleBanners(), (QStringList{"key", "systemAudio"}));
}

TEST_F(MainWindowTest, TheKeyBannerWaitsForTheFirstCheck) {
    view = std::make_unique<MainAppView>(&state, &registry);
    // Until the first check has answered, a key is assumed to exist. Without that, the banner
    // would flash up at each start for someone who has one.
    EXPECT_TRUE(view->hasAnyLLMKey());
    EXPECT_FALSE(view->keyBanner()->isVisibleTo(view.get()));
    QSignalSpy checked(view.get(), &MainAppView::keyCheckFinished);
    view->show();
    ASSERT_TRUE(waitUntil([&] { return checked.count() == 1; }));
    EXPECT_TRUE(view->keyBanner()->isVisibleTo(view.get()));
}

TEST_F(MainWindowTest, PressingTheKeyBannerOpensAITranscriptionAndLeavingItChecksAgain) {
    open();
    ASSERT_TRUE(view->keyBanner()->isVisibleTo(view.get()));
    QTest::mouseClick(view->keyBanner(), Qt::LeftButton);
    EXPECT_EQ(view->selectedTab(), AppTab::aiTranscription);
    // Hidden because of the page and not because a key was found: the keychain is still empty at
    // this point.
    EXPECT_FALSE(view->keyBanner()->isVisibleTo(view.get()));

    // Storing a key tells the window nothing. It learns of it from the check that leaving the page
    // starts.
    keychain.store(QStringLiteral("llm_api_key.openai"), "sk-new");
    // Made after open(), so it counts the second check and not the first.
    QSignalSpy checked(view.get(), &MainAppView::keyCheckFinished);
    select(AppTab::meetings);
    ASSERT_TRUE(waitUntil([&] { return checked.count() == 1; }));
    EXPECT_TRUE(view->hasAnyLLMKey());
    EXPECT_FALSE(view->keyBanner()->isVisibleTo(view.get()));
}

TEST_F(MainWindowTest, OnlyLeavingAITranscriptionStartsAnotherCheck) {
    open();
    const int afterFirst = keychain.lookups;
    select(AppTab::meetings);
    select(AppTab::calendars);
    // Gives an unwanted check time to start and be counted; comparing at once could miss it.
    runEventsFor(100);
    EXPECT_EQ(keychain.lookups, afterFirst);
}

TEST_F(MainWindowTest, TheSystemAudioBannerOpensSoundSettingsAndTheOfflineBannerDoesNothing) {
    StubPrograms stubs;
    stubs.add(QStringLiteral("pavucontrol"));
    state.setSystemAudioErrorMessage(kCaptureMessage);
    state.setOfflineAuthPending(true);
    open();
    ASSERT_TRUE(view->systemAudioBanner()->acts());
    QTest::mouseClick(view->systemAudioBanner(), Qt::LeftButton);
    // The longer limit allows for a real process being started.
    ASSERT_TRUE(waitUntil([&] { return stubs.starts(QStringLiteral("pavucontrol")).size() == 1; }, 10000));
    EXPECT_TRUE(view->systemAudioBanner()->isVisibleTo(view.get())) << "it stays until capture clears the message";
    QSignalSpy pages(view.get(), &MainAppView::selectedTabChanged);
    QTest::mouseClick(view->offlineBanner(), Qt::LeftButton);
    // A press on the offline banner must not change the page.
    EXPECT_EQ(pages.count(), 0);
    state.setSystemAudioErrorMessage(std::nullopt);
    EXPECT_FALSE(view->systemAudioBanner()->isVisibleTo(view.get()));
}

TEST_F(MainWindowTest, WithoutASoundSettingsProgramTheSystemAudioBannerCannotBePressed) {
    StubPrograms nothingInstalled;
    state.setSystemAudioErrorMessage(kCaptureMessage);
    open();
    EXPECT_FALSE(view->systemAudioBanner()->acts());
}

TEST_F(MainWindowTest, TypingSearchesFromAnyPageAndClearingStaysOnSearch) {
    open();
    select(AppTab::calendars);
    // A single letter is enough to leave the current page for search.
    QTest::keyClicks(view->sidebar()->searchField(), QStringLiteral("p"));
    EXPECT_EQ(view->selectedTab(), AppTab::search);
    ASSERT_FALSE(pages.built.isEmpty());
    // Points into the list of built pages, so it holds only until the next page is added; it is
    // not used after the next select().
    const PageLog::Built& search = pages.built.last();
    ASSERT_EQ(search.tab, AppTab::search);
    ASSERT_NE(search.searchText, nullptr);
    EXPECT_EQ(search.searchText->text(), QStringLiteral("p"));
    // The page writes back; the sidebar field shows it.
    search.searchText->setText(QStringLiteral("pricing"));
    EXPECT_EQ(view->sidebar()->searchField()->text(), QStringLiteral("pricing"));

    // Empties the field and then presses a key in it, so both ways of having no text are covered.
    // Neither may send the user away from the search page.
    view->sidebar()->searchField()->clear();
    QTest::keyClick(view->sidebar()->searchField(), Qt::Key_Backspace);
    EXPECT_EQ(view->selectedTab(), AppTab::search);

    select(AppTab::meetings);
    // The text was empty before, so this also shows that typing opens search again after it has
    // been left.
    QTest::keyClicks(view->sidebar()->searchField(), QStringLiteral("q"));
    EXPECT_EQ(view->selectedTab(), AppTab::search);
    select(AppTab::meetings);
    select(AppTab::today);
    EXPECT_EQ(view->searchText(), QStringLiteral("q")) << "the search text survives page changes";
}

TEST_F(MainWindowTest, EachSelectionBuildsAFreshPageAndDropsTheOldOne) {
    open();
    ASSERT_EQ(pages.built.size(), 1);
    EXPECT_EQ(pages.built[0].tab, AppTab::today);
    select(AppTab::recording);
    select(AppTab::calendars);
    ASSERT_EQ(pages.built.size(), 3);
    EXPECT_EQ(pages.built[1].tab, AppTab::recording);
    EXPECT_EQ(pages.built[2].tab, AppTab::calendars);
    // The old page may go a little after the switch, so its end is waited for and not expected at
    // once.
    EXPECT_TRUE(waitUntil([&] { return pages.built[0].page.isNull(); }));
    EXPECT_TRUE(waitUntil([&] { return pages.built[1].page.isNull(); }));
    EXPECT_EQ(view->currentPage(), pages.built[2].page.data());
    select(AppTab::recording);
    // Going back to a page seen before builds it again, which makes this the fourth build and not
    // a return to the second.
    ASSERT_EQ(pages.built.size(), 4);
    EXPECT_NE(pages.built[3].page.data(), nullptr);
}

TEST_F(MainWindowTest, OnlyTodayCanNavigateAndNavigatingHighlightsTheRow) {
    open();
    ASSERT_EQ(pages.built.size(), 1);
    EXPECT_TRUE(pages.built[0].hasNavigate);
    EXPECT_NE(pages.built[0].timeline, nullptr);
    // Calls the function the page was given, as a button on Today would.
    pages.built[0].context.navigate(AppTab::recording);
    EXPECT_EQ(view->selectedTab(), AppTab::recording);
    EXPECT_TRUE(view->sidebar()->row(AppTab::recording)->isSelectedPage());
    EXPECT_FALSE(view->sidebar()->row(AppTab::today)->isSelectedPage());
    ASSERT_EQ(pages.built.size(), 2);
    // Recording is given none of the three: no way to navigate, no timeline and no search text.
    EXPECT_FALSE(pages.built[1].hasNavigate);
    EXPECT_EQ(pages.built[1].timeline, nullptr);
    EXPECT_EQ(pages.built[1].searchText, nullptr);
}

TEST_F(MainWindowTest, APageCanSwitchAwayFromItselfFromItsOwnButton) {
    // Takes the place of the page registered in SetUp, so it has to happen before the window
    // opens.
    registry.registerPage(AppTab::today, [](const PageContext& context) {
        auto* page = new QWidget();
        auto* button = new QPushButton(QStringLiteral("Open Recording settings"), page);
        button->setObjectName(QStringLiteral("go"));
        // Navigate is copied into the handler, because the context is a reference that need not
        // outlive this call.
        QObject::connect(button, &QPushButton::clicked, page, [navigate = context.navigate] {
            navigate(AppTab::recording);
        });
        return page;
    });
    open();
    QPointer<QWidget> today = view->currentPage();
    auto* button = today->findChild<QPushButton*>(QStringLiteral("go"));
    ASSERT_NE(button, nullptr);
    // The button's own click causes its page to be replaced. Destroying the page on the spot would
    // delete the button while it is still sending its signal, so the page must be taken off the
    // screen first and destroyed later.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(view->selectedTab(), AppTab::recording);
    EXPECT_NE(view->currentPage(), today.data());
    // Either outcome is fine here, already destroyed or merely hidden; what must not happen is
    // that the old page still shows.
    EXPECT_FALSE(today.isNull() ? false : today->isVisible());
    EXPECT_TRUE(waitUntil([&] { return today.isNull(); }));
}

TEST_F(MainWindowTest, TheLockScreenCanUnlockFromItsOwnButton) {
    registry.registerLockScreen([this] {
        auto* screen = new QPushButton(QStringLiteral("Unlock"));
        QObject::connect(screen, &QPushButton::clicked, &state, [this] { state.setLocked(false); });
        return screen;
    });
    AppSettings::setValue(SettingsKeys::appLockEnabled, true);
    state.setLocked(true);
    // open() would not do here: it waits for a key check, and none runs while the lock is closed.
    view = std::make_unique<MainAppView>(&state, &registry);
    view->show();
    ASSERT_TRUE(view->isShowingLockScreen());
    auto* unlock = view->findChild<QPushButton*>();
    ASSERT_NE(unlock, nullptr);
    // Watches the lock screen, which is this button itself. Its click removes it, so it too must
    // outlive its own signal and go afterwards.
    QPointer<QPushButton> screen = unlock;
    QTest::mouseClick(unlock, Qt::LeftButton);
    EXPECT_FALSE(view->isShowingLockScreen());
    EXPECT_NE(view->currentPage(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return screen.isNull(); }));
}

TEST_F(MainWindowTest, APageWithoutItsSubsystemSaysItIsNotAvailable) {
    open();
    select(AppTab::people);
    EXPECT_NE(qobject_cast<UnavailablePage*>(view->currentPage()), nullptr);
    // The words are looked for in any label of the page, so its layout may change freely.
    bool saysSo = false;
    for (QLabel* label : view->currentPage()->findChildren<QLabel*>()) {
        saysSo = saysSo || label->text() == QStringLiteral("Not available yet");
    }
    EXPECT_TRUE(saysSo);
}

TEST_F(MainWindowTest, TodayIsRebuiltWhenTheDayChangesAndOnlyThen) {
    // Two minutes before midnight: 60 s later it is 23:59 on the same day, 120 s after that 00:01
    // on the next, and the last 60 s give 00:02, still that next day. Only the middle step may
    // rebuild the page.
    auto clock = std::make_shared<ManualClock>(QDateTime(QDate(2026, 3, 4), QTime(23, 58), Qt::LocalTime));
    Clock::setShared(clock);
    open();
    ASSERT_EQ(pages.built.size(), 1);
    QSignalSpy ticks(pages.built[0].timeline, &PageTimeline::ticked);
    clock->advance(60);
    // Called by hand, so the test does not depend on real time passing.
    view->tick();
    EXPECT_EQ(pages.built.size(), 1);
    // On the same day the page stays and is told of the tick through its timeline instead.
    EXPECT_EQ(ticks.count(), 1);
    clock->advance(120);
    view->tick();
    ASSERT_EQ(pages.built.size(), 2);
    EXPECT_EQ(pages.built[1].tab, AppTab::today);
    EXPECT_TRUE(waitUntil([&] { return pages.built[0].page.isNull(); }));
    clock->advance(60);
    view->tick();
    EXPECT_EQ(pages.built.size(), 2);

    // Another page is not rebuilt by the day's change.
    select(AppTab::meetings);
    clock->advance(24 * 3600);
    view->tick();
    // Still three: the two builds of Today and the one of Meetings.
    EXPECT_EQ(pages.built.size(), 3);
    // The shared clock is used by the whole process, so the manual one must not stay behind for
    // later tests.
    Clock::setShared(nullptr);
}

struct LockCase {
    const char* name;
    bool settingOn;
    bool locked;
    bool lockScreenShown;
};

class LockGate : public MainWindowTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(LockGate, HidesEverythingOnlyWhileTheSettingIsOnAndTheLockEngaged) {
    const LockCase& param = GetParam();
    AppSettings::setValue(SettingsKeys::appLockEnabled, param.settingOn);
    state.setLocked(param.locked);
    view = std::make_unique<MainAppView>(&state, &registry);
    view->show();
    // Long enough for a key check to begin, so that a count of zero below means it was held back.
    runEventsFor(100);
    EXPECT_EQ(view->isShowingLockScreen(), param.lockScreenShown);
    // While locked there is no current page at all, not just a covered one.
    EXPECT_EQ(view->currentPage() == nullptr, param.lockScreenShown);
    EXPECT_EQ(view->sidebar()->isVisible(), !param.lockScreenShown);
    EXPECT_EQ(keychain.lookups == 0, param.lockScreenShown) << "the key check waits for the content";
}

// The lock screen needs both conditions; with the setting off, an engaged lock has no effect.
INSTANTIATE_TEST_SUITE_P(Table, LockGate,
                         ::testing::Values(LockCase{"unlocked", true, false, false},
                                           LockCase{"locked", true, true, true},
                                           LockCase{"lockedButLockOff", false, true, false},
                                           LockCase{"neither", false, false, false}),
                         [](const ::testing::TestParamInfo<LockCase>& info) { return info.param.name; });

TEST_F(MainWindowTest, UnlockingShowsTheContentAndChecksKeysOnce) {
    int lockScreens = 0;
    registry.registerLockScreen([&] {
        ++lockScreens;
        return new QWidget();
    });
    AppSettings::setValue(SettingsKeys::appLockEnabled, true);
    state.setLocked(true);
    view = std::make_unique<MainAppView>(&state, &registry);
    QSignalSpy checked(view.get(), &MainAppView::keyCheckFinished);
    view->show();
    runEventsFor(100);
    EXPECT_EQ(lockScreens, 1);
    EXPECT_TRUE(pages.built.isEmpty());
    // While locked, neither a page nor a key check may exist, although the window itself is shown.
    EXPECT_EQ(checked.count(), 0);

    state.setLocked(false);
    ASSERT_TRUE(waitUntil([&] { return checked.count() == 1; }));
    // Waits a little longer to catch a second check that might follow the first.
    runEventsFor(50);
    EXPECT_EQ(checked.count(), 1);
    EXPECT_FALSE(view->isShowingLockScreen());
    ASSERT_EQ(pages.built.size(), 1);
    EXPECT_EQ(pages.built[0].tab, AppTab::today);

    // Locking again drops the page; the selection survives.
    select(AppTab::calendars);
    state.setLocked(true);
    EXPECT_TRUE(view->isShowingLockScreen());
    // A new lock screen is built each time the lock closes; the first one is not used again.
    EXPECT_EQ(lockScreens, 2);
    EXPECT_TRUE(waitUntil([&] { return pages.built.last().page.isNull(); }));
    state.setLocked(false);
    EXPECT_EQ(view->selectedTab(), AppTab::calendars);
    EXPECT_EQ(pages.built.last().tab, AppTab::calendars);
    EXPECT_FALSE(pages.built.last().page.isNull());
}

TEST_F(MainWindowTest, ACheckStartedWithTheContentIsDroppedWhenTheLockCloses) {
    std::atomic<bool> release{false};
    std::atomic<int> started{0};
    // Holds each look-up until release is set, so the first check is sure to be still running when
    // the lock closes. The loop blocks the checking thread while the test's own thread goes on.
    state.setKeychainReader([&](const QString&) -> std::optional<QByteArray> {
        ++started;
        while (!release) {
            QThread::msleep(2);
        }
        return std::nullopt;
    });
    AppSettings::setValue(SettingsKeys::appLockEnabled, true);
    view = std::make_unique<MainAppView>(&state, &registry);
    QSignalSpy checked(view.get(), &MainAppView::keyCheckFinished);
    view->show();
    ASSERT_TRUE(waitUntil([&] { return started == 1; }));
    state.setLocked(true);
    state.setLocked(false);
    // The first check cannot get past its first look-up, so a second start can come only from the
    // check that unlocking began.
    ASSERT_TRUE(waitUntil([&] { return started >= 2; }));
    // Lets both checks finish. The first belongs to content that has been dropped, so its answer
    // must not be announced.
    release = true;
    ASSERT_TRUE(waitUntil([&] { return checked.count() >= 1; }));
    runEventsFor(100);
    EXPECT_EQ(checked.count(), 1) << "only the check of the content now shown answers";
    EXPECT_FALSE(view->hasAnyLLMKey());
}

TEST(MainWindowStateTest, WritingAnUnchangedValueNotifiesNobody) {
    MainWindowState state;
    // These writes give every property a value other than its default. The spies are made after
    // them, so the first changes are not counted.
    state.setPaused(true);
    state.setInMeeting(true);
    state.setCurrentMeeting(CurrentMeetingInfo{QStringLiteral("Sync"), QStringLiteral("phoneCall")});
    state.setRecording(true);
    state.setSystemAudioErrorMessage(QStringLiteral("No monitor"));
    state.setOfflineAuthPending(true);
    state.setMicSpeechDetected(true);
    state.setSystemSpeechDetected(true);
    state.setLocked(true);
    QSignalSpy status(&state, &MainWindowState::statusChanged);
    QSignalSpy systemAudio(&state, &MainWindowState::systemAudioErrorMessageChanged);
    QSignalSpy offline(&state, &MainWindowState::offlineAuthPendingChanged);
    QSignalSpy speech(&state, &MainWindowState::speechChanged);
    QSignalSpy locked(&state, &MainWindowState::lockedChanged);
    state.setPaused(true);
    state.setInMeeting(true);
    state.setCurrentMeeting(CurrentMeetingInfo{QStringLiteral("Sync"), QStringLiteral("phoneCall")});
    state.setRecording(true);
    state.setSystemAudioErrorMessage(QStringLiteral("No monitor"));
    state.setOfflineAuthPending(true);
    state.setMicSpeechDetected(true);
    state.setSystemSpeechDetected(true);
    state.setLocked(true);
    // The counts cannot be negative, so a sum of zero means that each one is zero.
    EXPECT_EQ(status.count() + systemAudio.count() + offline.count() + speech.count() + locked.count(), 0);
    // A present but different message, and a present message cleared, are changes.
    state.setSystemAudioErrorMessage(QString());
    // From "No monitor" to empty text and then to nothing makes two changes: empty text is a
    // message, and having none is a different state.
    state.setSystemAudioErrorMessage(std::nullopt);
    EXPECT_EQ(systemAudio.count(), 2);
    state.setCurrentMeeting(CurrentMeetingInfo{QStringLiteral("Sync 2"), QStringLiteral("phoneCall")});
    // The type is the same and only the title differs, which is enough to count as a new meeting.
    EXPECT_EQ(status.count(), 1);
}

}  // namespace
}  // namespace quorix::test
