#include "meetings/meeting_bindings.h"

#include "meetings/voice_snippet_files.h"
#include "model/model_context.h"
#include "platform/workspace/proc_workspace.h"

namespace quorix {

MeetingBindings& MeetingBindings::shared() {
    static MeetingBindings* bindings = [] {
        auto* made = new MeetingBindings();
        made->reset();
        return made;
    }();
    return *bindings;
}

void MeetingBindings::reset() {
    *this = MeetingBindings();
    voiceSnippets = std::make_shared<VoiceSnippetFiles>();
    workspace = std::make_shared<ProcWorkspace>();
}

}  // namespace quorix
