/*
 * Turns one status snapshot into the menu-bar symbol and the menu rows. The functions depend on
 * their arguments alone, so the same snapshot gives the same result. The symbol and the status row
 * each test conditions in a fixed order where the first match wins, and both rely on
 * isInRealMeeting() to leave out plain conversations.
 */
#include "app/status_menu_model.h"

#include "model/meeting_type.h"
#include "shell/shown_text.h"

namespace quorix {

QString symbolName(StatusSymbol symbol) {
    switch (symbol) {
    case StatusSymbol::stopCircle: return QStringLiteral("stop.circle");
    case StatusSymbol::pauseCircle: return QStringLiteral("pause.circle");
    case StatusSymbol::waveformBadgeExclamationmark: return QStringLiteral("waveform.badge.exclamationmark");
    case StatusSymbol::waveformCircle: return QStringLiteral("waveform.circle");
    case StatusSymbol::waveformCircleFill: return QStringLiteral("waveform.circle.fill");
    case StatusSymbol::recordCircleFill: return QStringLiteral("record.circle.fill");
    case StatusSymbol::waveform: return QStringLiteral("waveform");
    case StatusSymbol::exclamationmarkTriangleFill: return QStringLiteral("exclamationmark.triangle.fill");
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new symbol lacks a case.
    return QStringLiteral("stop.circle");
}

bool isCapturing(const StatusSnapshot& state) {
    return !state.isPaused && state.isRecording;
}

bool isInRealMeeting(const StatusSnapshot& state) {
    if (!state.isInMeeting) {
        return false;
    }
    if (!state.currentMeeting) {
        return true;
    }
    const auto type = meetingTypeFromRaw(state.currentMeeting->meetingTypeRaw);
    // An unreadable type leaves the optional empty, which gives false before it is dereferenced.
    return type && *type != MeetingType::conversation && *type != MeetingType::adHoc;
}

// The order of the tests is the priority. A paused snapshot with a model download error shows the
// pause symbol, while the same error during a recorded meeting shows the warning badge instead of
// the pulse.
StatusIconChoice chooseStatusIcon(const StatusSnapshot& state) {
    const auto fixed = [](StatusSymbol symbol) { return StatusIconChoice{false, symbol}; };
    if (!state.hasStartedServices) return fixed(StatusSymbol::stopCircle);
    if (state.isTranscriptionUnavailable) {
        // The health flag is not consulted while transcription is unavailable.
        return fixed(state.isPaused ? StatusSymbol::pauseCircle : StatusSymbol::waveformBadgeExclamationmark);
    }
    if (state.isPaused) return fixed(StatusSymbol::pauseCircle);
    if (state.needsAttention || state.modelDownloadError) return fixed(StatusSymbol::waveformBadgeExclamationmark);
    if (isInRealMeeting(state)) {
        // Pause was ruled out above, so isRecording alone decides here: a meeting pulses while
        // capture records and shows the stop symbol otherwise.
        return isCapturing(state) ? StatusIconChoice{true, StatusSymbol::waveformCircle}
                                  : fixed(StatusSymbol::stopCircle);
    }
    if (isCapturing(state)) return fixed(StatusSymbol::waveformCircle);
    return fixed(StatusSymbol::stopCircle);
}

QString transcriptsTodayTitle(qint64 count) {
    // Only 1 takes the singular; 0 would read "0 transcripts today", but the menu leaves that row
    // out.
    return QString::number(count) + (count == 1 ? QStringLiteral(" transcript today") : QStringLiteral(" transcripts today"));
}

// Eight rows are always present, three of them separators; the attention and transcript rows can
// raise that to ten.
std::vector<MenuRow> buildMenuRows(const StatusSnapshot& state) {
    std::vector<MenuRow> rows;
    const auto separator = [&rows] { rows.push_back(MenuRow{.isSeparator = true}); };

    MenuRow status{.action = MenuAction::none};
    // Pause comes first, so a meeting in progress reads "Paused" until recording resumes.
    if (state.isPaused) {
        status.title = QStringLiteral("Paused");
        status.symbol = StatusSymbol::pauseCircle;
    } else if (isInRealMeeting(state)) {
        // With no current meeting to name, the row reads "In Meeting: Meeting".
        status.title = QStringLiteral("In Meeting: ") +
                       (state.currentMeeting ? shownLine(state.currentMeeting->title) : QStringLiteral("Meeting"));
        status.symbol = StatusSymbol::recordCircleFill;
    } else if (state.isRecording) {
        status.title = QStringLiteral("Recording");
        status.symbol = StatusSymbol::waveform;
    } else {
        status.title = QStringLiteral("Stopped");
        status.symbol = StatusSymbol::stopCircle;
    }
    rows.push_back(status);

    // These are the flags behind the warning badge, but pause does not hide this row as it hides
    // the badge.
    if (state.isTranscriptionUnavailable || state.needsAttention || state.modelDownloadError) {
        // An empty reason counts as none, so the title then speaks of transcription instead of
        // recording.
        const bool hasReason = state.attentionReason && !state.attentionReason->isEmpty();
        rows.push_back(MenuRow{.title = hasReason ? QStringLiteral("Recording needs attention…")
                                                  : QStringLiteral("Transcription needs attention…"),
                               .symbol = StatusSymbol::exclamationmarkTriangleFill,
                               .action = MenuAction::openMainApp});
    }
    if (state.transcriptCount > 0) {
        rows.push_back(MenuRow{.title = transcriptsTodayTitle(state.transcriptCount), .enabled = false});
    }
    separator();
    rows.push_back(MenuRow{.title = QStringLiteral("Open Quorix"), .action = MenuAction::openMainApp,
                           .keyEquivalent = QStringLiteral("o")});
    // Both titles carry the same action, so its handler has to find out for itself whether to
    // pause or resume.
    rows.push_back(MenuRow{.title = state.isPaused ? QStringLiteral("Resume Recording")
                                                   : QStringLiteral("Pause Recording"),
                           .action = MenuAction::toggleRecording});
    separator();
    rows.push_back(MenuRow{.title = QStringLiteral("Check for Updates…"), .action = MenuAction::checkForUpdates});
    separator();
    rows.push_back(MenuRow{.title = QStringLiteral("Quit Quorix"), .action = MenuAction::quit,
                           .keyEquivalent = QStringLiteral("q")});
    return rows;
}

}  // namespace quorix
