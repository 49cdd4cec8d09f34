#pragma once

#include "calendar/calendar_event.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace quorix {

class Meeting;

// What the meeting lifecycle needs of the services around it. Each is a small interface the app
// binds to the real service at start-up (MeetingBindings); an unbound one is skipped with a log
// line. All are called on the main thread.

// Voice-activity detection: the live speech flags and the forced flush of buffered speech.
class SpeechActivity {
public:
    virtual ~SpeechActivity() = default;
    virtual bool micSpeechDetected() const = 0;
    virtual bool systemSpeechDetected() const = 0;
    // Hands the speech buffered on both sources to transcription now, stamped with the meeting
    // that is current at this moment.
    virtual void forceFlush() = 0;
};

// Transcription's busy state.
class TranscriptionActivity {
public:
    virtual ~TranscriptionActivity() = default;
    // True when no chunk is being transcribed and none is queued.
    virtual bool isIdle() const = 0;
};

// The speaker attribution pass of a finished meeting.
class SpeakerAttribution {
public:
    virtual ~SpeakerAttribution() = default;
    virtual QCoro::Task<> attribute(std::shared_ptr<Meeting> meeting) = 0;
};

// Meeting summaries.
class MeetingSummarizer {
public:
    virtual ~MeetingSummarizer() = default;
    // True when a summary was made and saved.
    virtual QCoro::Task<bool> summarize(std::shared_ptr<Meeting> meeting) = 0;
    // The message of the summariser's last failure.
    virtual std::optional<QString> errorMessage() const = 0;
};

// The calendar's current events, in the calendar service's order.
class CalendarEventSource {
public:
    virtual ~CalendarEventSource() = default;
    virtual std::vector<CalendarEvent> currentEvents() const = 0;
};

// The "Who Was Speaking?" window. Meeting detection asks for it only while no meeting records.
class SpeakerConfirmationPresenter {
public:
    virtual ~SpeakerConfirmationPresenter() = default;
    virtual void showSpeakerConfirmation(std::shared_ptr<Meeting> meeting) = 0;
};

// Removal of the voice snippet a deleted statement named (its stored `snippetPath`).
class VoiceSnippetRemover {
public:
    virtual ~VoiceSnippetRemover() = default;
    virtual void deleteSnippet(const QString& snippetPath) = 0;
};

}  // namespace quorix
