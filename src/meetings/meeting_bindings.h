#pragma once

#include "meetings/meeting_seams.h"
#include "platform/workspace/workspace.h"

#include <memory>

namespace quorix {

class ModelContext;

// What the meeting services are connected to. The app fills it once at start-up, on the main
// thread, before closeOrphanedMeetings() and the first poll; tests bind fakes and call reset().
// The services read it when they need a seam, so a seam bound later is used from then on.
struct MeetingBindings {
    // The store's main context. Without it no meeting is inserted, changed or saved.
    std::shared_ptr<ModelContext> modelContext;
    std::shared_ptr<SpeechActivity> speech;
    std::shared_ptr<TranscriptionActivity> transcription;
    std::shared_ptr<SpeakerAttribution> attribution;
    std::shared_ptr<MeetingSummarizer> summarizer;
    std::shared_ptr<CalendarEventSource> calendar;
    std::shared_ptr<SpeakerConfirmationPresenter> speakerConfirmation;
    // Bound by default to the safe file remover of the snippets folder (VoiceSnippetFiles).
    std::shared_ptr<VoiceSnippetRemover> voiceSnippets;
    // Bound by default to the /proc reader (ProcWorkspace).
    std::shared_ptr<Workspace> workspace;
    // Audio recovery runs in this app: a meeting an earlier run left recording is handed to it at
    // start-up ("processing", its end still open). Recovery transcribes the speech that run never
    // did into the meeting, then closes it at its last statement and attributes, titles and
    // summarises it. Unset: start-up closes and processes such meetings itself.
    bool recoveryFinishesInterruptedMeetings = false;

    // The process-wide bindings (main thread).
    static MeetingBindings& shared();
    // Back to the defaults: nothing bound but the snippet remover and the /proc workspace.
    void reset();
};

}  // namespace quorix
