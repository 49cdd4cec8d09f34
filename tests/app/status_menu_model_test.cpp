/*
 * Checks two pure mappings from a StatusSnapshot: chooseStatusIcon, which gives the status icon,
 * and buildMenuRows, which gives the rows of the menu. Each test builds snapshots from the small
 * helpers at the top, runs them through one of the mappings and compares the result with literal
 * values. Most cases raise several flags together, because what they pin is which condition wins,
 * not merely what each flag does alone. The later tests look at the first menu row, then the full
 * list of titles, then the action, shortcut and enabled state of single rows.
 */
#include "app/status_menu_model.h"

#include <gtest/gtest.h>

namespace quorix {
namespace {

// A started recorder at rest: the state most cases change one thing of.
StatusSnapshot started() {
    StatusSnapshot state;
    // Needed by every case built on this state: without started services the icon is stopCircle
    // whatever the other flags say, so the condition under test would be hidden.
    state.hasStartedServices = true;
    return state;
}

// Each call starts from a fresh started() and returns its own copy, so a case cannot leak flags
// into the next one. The callers' generic lambdas take `auto& s`; the std::function parameter
// fixes that to StatusSnapshot&, and the reference is what makes their changes land in the
// returned state.
StatusSnapshot with(std::function<void(StatusSnapshot&)> change) {
    StatusSnapshot state = started();
    change(state);
    return state;
}

// The type is passed as raw text rather than an enum so that cases can also supply values the
// model does not recognise, such as "standup" or an empty string.
MenuMeetingInfo meeting(const char* type, const char* title = "Weekly sync") {
    return {QString::fromLatin1(type), QString::fromLatin1(title)};
}

// The symbol here is a placeholder as far as the icon table goes: its loop skips the symbol when a
// pulse is expected.
const StatusIconChoice kPulse{true, StatusSymbol::waveformCircle};
StatusIconChoice fixed(StatusSymbol symbol) {
    return {false, symbol};
}

// The order pinned here: paused beats attention, a model error and unavailable transcription;
// those beat a meeting or plain recording; a real meeting pulses only while recording. For
// example, isTranscriptionUnavailable, isRecording and isInMeeting with a virtualMeeting give
// waveformBadgeExclamationmark, not the pulse, while a phoneCall with isRecording unset falls
// through to stopCircle. A new row in the model needs a case that also raises the flags of its
// neighbours, or its position stays untested.
TEST(StatusSymbolTable, FirstMatchingRowWins) {
    struct Case {
        const char* name;
        StatusSnapshot state;
        StatusIconChoice expected;
    };
    const std::vector<Case> cases = {
        {"services not started, whatever the services say",
         with([](auto& s) { s.hasStartedServices = false; s.isRecording = true; s.isInMeeting = true; s.needsAttention = true; }),
         fixed(StatusSymbol::stopCircle)},
        {"transcription unavailable and paused", with([](auto& s) { s.isTranscriptionUnavailable = true; s.isPaused = true; }),
         fixed(StatusSymbol::pauseCircle)},
        {"transcription unavailable during a recorded meeting",
         with([](auto& s) { s.isTranscriptionUnavailable = true; s.isRecording = true; s.isInMeeting = true; s.currentMeeting = meeting("virtualMeeting"); }),
         fixed(StatusSymbol::waveformBadgeExclamationmark)},
        {"paused wins over attention and meetings",
         with([](auto& s) { s.isPaused = true; s.needsAttention = true; s.isRecording = true; s.isInMeeting = true; }),
         fixed(StatusSymbol::pauseCircle)},
        {"needs attention", with([](auto& s) { s.needsAttention = true; s.isRecording = true; }),
         fixed(StatusSymbol::waveformBadgeExclamationmark)},
        {"the model could not be downloaded", with([](auto& s) { s.modelDownloadError = QString("Couldn't download"); s.isRecording = true; }),
         fixed(StatusSymbol::waveformBadgeExclamationmark)},
        {"paused wins over a model error", with([](auto& s) { s.modelDownloadError = QString("Couldn't download"); s.isPaused = true; }),
         fixed(StatusSymbol::pauseCircle)},
        {"real meeting while capturing", with([](auto& s) { s.isInMeeting = true; s.isRecording = true; s.currentMeeting = meeting("virtualMeeting"); }),
         kPulse},
        {"meeting without a current meeting counts as real", with([](auto& s) { s.isInMeeting = true; s.isRecording = true; }), kPulse},
        {"older in-person value is a real meeting", with([](auto& s) { s.isInMeeting = true; s.isRecording = true; s.currentMeeting = meeting("inPerson"); }),
         kPulse},
        {"real meeting with capture stopped", with([](auto& s) { s.isInMeeting = true; s.currentMeeting = meeting("phoneCall"); }),
         fixed(StatusSymbol::stopCircle)},
        {"conversation records without pulsing", with([](auto& s) { s.isInMeeting = true; s.isRecording = true; s.currentMeeting = meeting("conversation"); }),
         fixed(StatusSymbol::waveformCircle)},
        {"ad-hoc records without pulsing", with([](auto& s) { s.isInMeeting = true; s.isRecording = true; s.currentMeeting = meeting("adHoc"); }),
         fixed(StatusSymbol::waveformCircle)},
        {"unreadable type is no real meeting", with([](auto& s) { s.isInMeeting = true; s.isRecording = true; s.currentMeeting = meeting("standup"); }),
         fixed(StatusSymbol::waveformCircle)},
        {"capturing", with([](auto& s) { s.isRecording = true; }), fixed(StatusSymbol::waveformCircle)},
        {"otherwise", started(), fixed(StatusSymbol::stopCircle)},
    };
    for (const Case& c : cases) {
        // The case name is streamed into each check because all cases share these lines; without
        // it a failure would not tell which state broke.
        const StatusIconChoice choice = chooseStatusIcon(c.state);
        EXPECT_EQ(choice.pulse, c.expected.pulse) << c.name;
        if (!c.expected.pulse) {
            EXPECT_EQ(symbolName(choice.symbol), symbolName(c.expected.symbol)) << c.name;
        }
    }
}

TEST(StatusSymbolTable, HealthIsNotConsultedWhileTranscriptionIsUnavailable) {
    // Paused and unavailable shows the pause symbol even when the health flag is raised.
    const auto state = with([](auto& s) { s.isTranscriptionUnavailable = true; s.isPaused = true; s.needsAttention = true; });
    // Compares the whole choice, so an unexpected pulse fails here as well as a wrong symbol.
    EXPECT_EQ(chooseStatusIcon(state), fixed(StatusSymbol::pauseCircle));
}

// Reduces rows to their titles, with "---" standing for a separator, so a whole menu can be
// compared with a plain list. Symbols, actions, shortcuts and the enabled flag are dropped and
// need checks of their own.
std::vector<QString> titles(const std::vector<MenuRow>& rows) {
    std::vector<QString> result;
    for (const MenuRow& row : rows) result.push_back(row.isSeparator ? QStringLiteral("---") : row.title);
    return result;
}

// The status line follows different rules from the icon, so the two must not be merged. A
// phoneCall with capture stopped gives the icon stopCircle, yet the line still reads "In Meeting:
// Call" with recordCircleFill. With isInMeeting set and no current meeting the title falls back to
// "Meeting", while a conversation or an unreadable type is passed over and the line depends on
// isRecording alone.
TEST(StatusMenuTable, StatusLineFollowsTheFirstConditionThatHolds) {
    struct Case {
        const char* name;
        StatusSnapshot state;
        QString title;
        StatusSymbol symbol;
    };
    const std::vector<Case> cases = {
        {"paused wins", with([](auto& s) { s.isPaused = true; s.isInMeeting = true; s.isRecording = true; }), "Paused", StatusSymbol::pauseCircle},
        {"real meeting with title", with([](auto& s) { s.isInMeeting = true; s.currentMeeting = meeting("virtualMeeting", "Design review"); }),
         "In Meeting: Design review", StatusSymbol::recordCircleFill},
        {"real meeting, capture stopped", with([](auto& s) { s.isInMeeting = true; s.currentMeeting = meeting("phoneCall", "Call"); }),
         "In Meeting: Call", StatusSymbol::recordCircleFill},
        {"meeting without current meeting", with([](auto& s) { s.isInMeeting = true; }), "In Meeting: Meeting", StatusSymbol::recordCircleFill},
        {"conversation shows recording", with([](auto& s) { s.isInMeeting = true; s.isRecording = true; s.currentMeeting = meeting("conversation"); }),
         "Recording", StatusSymbol::waveform},
        {"unreadable type, stopped", with([](auto& s) { s.isInMeeting = true; s.currentMeeting = meeting(""); }), "Stopped", StatusSymbol::stopCircle},
        {"recording", with([](auto& s) { s.isRecording = true; }), "Recording", StatusSymbol::waveform},
        {"stopped", started(), "Stopped", StatusSymbol::stopCircle},
    };
    for (const Case& c : cases) {
        const auto rows = buildMenuRows(c.state);
        // Fatal, since front() on an empty vector is undefined; the has_value check below guards
        // the dereference of the symbol in the same way. Either one ends the test, leaving the
        // remaining cases unrun.
        ASSERT_FALSE(rows.empty()) << c.name;
        EXPECT_EQ(rows.front().title, c.title) << c.name;
        ASSERT_TRUE(rows.front().symbol.has_value()) << c.name;
        EXPECT_EQ(symbolName(*rows.front().symbol), symbolName(c.symbol)) << c.name;
        // The status line is information only: choosing it must trigger nothing.
        EXPECT_EQ(rows.front().action, MenuAction::none) << c.name;
    }
}

TEST(StatusMenuTable, RowsBetweenStatusAndActions) {
    struct Case {
        const char* name;
        StatusSnapshot state;
        std::vector<QString> rows;
    };
    // The fixed end of the menu for a state that is not paused; when paused, the third entry reads
    // "Resume Recording" instead.
    const std::vector<QString> tail = {"---", "Open Quorix", "Pause Recording", "---", "Check for Updates…", "---", "Quit Quorix"};
    // Takes the head by value, so the shared tail is appended to a copy and stays unchanged for
    // the next case.
    const auto withTail = [&tail](std::vector<QString> head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // Between the status line and the tail come at most two rows, attention first and the count
    // second. A non-empty attentionReason selects the "Recording" wording; an empty one,
    // unavailable transcription or a model error selects "Transcription". The last case gives
    // three head rows plus the seven of the tail, ten in all, and shows that 1234 is printed
    // without digit grouping.
    const std::vector<Case> cases = {
        {"nothing to add", started(), withTail({"Stopped"})},
        {"attention with a reason", with([](auto& s) { s.needsAttention = true; s.attentionReason = QString("No microphone audio"); }),
         withTail({"Stopped", "Recording needs attention…"})},
        {"attention with an empty reason", with([](auto& s) { s.needsAttention = true; s.attentionReason = QString(); }),
         withTail({"Stopped", "Transcription needs attention…"})},
        {"transcription unavailable", with([](auto& s) { s.isTranscriptionUnavailable = true; }),
         withTail({"Stopped", "Transcription needs attention…"})},
        {"the model could not be downloaded", with([](auto& s) { s.modelDownloadError = QString("Couldn't download"); }),
         withTail({"Stopped", "Transcription needs attention…"})},
        {"one transcript in the singular", with([](auto& s) { s.transcriptCount = 1; }), withTail({"Stopped", "1 transcript today"})},
        {"two transcripts in the plural", with([](auto& s) { s.transcriptCount = 2; }), withTail({"Stopped", "2 transcripts today"})},
        {"count of zero adds nothing", with([](auto& s) { s.transcriptCount = 0; }), withTail({"Stopped"})},
        {"attention and count", with([](auto& s) { s.needsAttention = true; s.transcriptCount = 1234; }),
         withTail({"Stopped", "Transcription needs attention…", "1234 transcripts today"})},
    };
    for (const Case& c : cases) {
        // Comparing the complete lists also catches an extra, missing or reordered row, which
        // looking up single titles would not.
        EXPECT_EQ(titles(buildMenuRows(c.state)), c.rows) << c.name;
    }
}

TEST(StatusMenuTable, ActionsShortcutsAndEnablement) {
    // One state that brings out both optional rows and the paused wording, so a single menu serves
    // all the lookups below.
    const auto rows = buildMenuRows(with([](auto& s) { s.isPaused = true; s.needsAttention = true; s.transcriptCount = 3; }));
    auto find = [&rows](const QString& title) {
        for (const MenuRow& row : rows) {
            if (row.title == title) return row;
        }
        // Records a failure without stopping the test; the default row returned next gives the
        // lambda a value on this path too.
        ADD_FAILURE() << "no row " << title.toStdString();
        return MenuRow{};
    };
    EXPECT_EQ(find("Transcription needs attention…").action, MenuAction::openMainApp);
    EXPECT_EQ(symbolName(*find("Transcription needs attention…").symbol), "exclamationmark.triangle.fill");
    // The count row is there to be read, not chosen, so it must be disabled.
    EXPECT_FALSE(find("3 transcripts today").enabled);
    EXPECT_EQ(find("Open Quorix").action, MenuAction::openMainApp);
    EXPECT_EQ(find("Open Quorix").keyEquivalent, "o");
    // Pausing changes the wording of this row but not its action: the same toggleRecording serves
    // both directions.
    EXPECT_EQ(find("Resume Recording").action, MenuAction::toggleRecording);
    EXPECT_TRUE(find("Resume Recording").keyEquivalent.isEmpty());
    EXPECT_EQ(find("Check for Updates…").action, MenuAction::checkForUpdates);
    EXPECT_EQ(find("Quit Quorix").action, MenuAction::quit);
    EXPECT_EQ(find("Quit Quorix").keyEquivalent, "q");
}

}  // namespace
}  // namespace quorix
