#pragma once

#include <QString>
#include <QUuid>

#include <expected>
#include <memory>

namespace quorix {

class Meeting;
class MeetingSummary;
class ModelContext;

// The follow-up work of a summary that other subsystems own. The application installs one
// implementation that forwards to them; a missing hook skips its step (logged), except the
// cascade, without which an earlier summary cannot be replaced.
class SummarizationHooks {
public:
    virtual ~SummarizationHooks() = default;

    // Meeting lifecycle: deletes the summary, its action items and the external links of those
    // items in `context`, without saving. The error text is shown to the user. Called on the
    // thread of `context`: a pool thread when the summary is saved in a context of the pool's own.
    virtual std::expected<void, QString> deleteSummaryCascade(const std::shared_ptr<MeetingSummary>& summary,
                                                               ModelContext& context) = 0;
    // Transcript export: writes the meeting's Markdown transcript file when the user turned that on.
    virtual void writeTranscriptFile(const std::shared_ptr<Meeting>& meeting) = 0;
    // Knowledge graph: the reference pass for the meeting; started, not awaited.
    virtual void processKnowledgeGraph(const QUuid& meetingID) = 0;
    // Speaker confirmation: the "Who Was Speaking?" window for the meeting's statements that
    // have no speaker (the window itself stays closed while a meeting is in progress).
    virtual void showSpeakerConfirmation(const std::shared_ptr<Meeting>& meeting) = 0;
};

// The content checks of statements rebuilt from recovered audio, owned by transcription.
class TranscriptContentChecks {
public:
    virtual ~TranscriptContentChecks() = default;
    virtual bool isLikelyHallucinatedTranscript(const QStringList& texts) const = 0;
    virtual bool isDegenerateRepetition(const QString& text) const = 0;
    virtual bool isFillerSegment(const QString& text, double durationSeconds) const = 0;
};

}  // namespace quorix
