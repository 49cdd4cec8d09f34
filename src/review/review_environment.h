#pragma once

#include "capture/audio_playback_clip_builder.h"
#include "speech/transcript_markdown.h"

#include <QDateTime>
#include <QFuture>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorix {

class AudioPlaybackService;
class ContactsService;
class Meeting;
class MeetingConsolidationService;
class ModelContext;
class SpeakerIDService;
class SummarizationService;

// What the meeting review pages use of the rest of the application. shared() binds the
// application's instances; tests give their own store, services and stand-ins.
struct ReviewEnvironment {
    using StatementClip = std::function<QCoro::Task<
        std::expected<std::optional<std::vector<float>>, AudioPlaybackClipBuilder::ClipFailure>>(
        bool isSystemAudio, QDateTime start, QDateTime end, QString segmentFolder)>;

    std::shared_ptr<ModelContext> context;  // the store's main context
    SummarizationService* summaries = nullptr;
    SpeakerIDService* speakers = nullptr;
    AudioPlaybackService* playback = nullptr;
    ContactsService* contacts = nullptr;
    MeetingConsolidationService* consolidation = nullptr;
    // The name of the speaker flagged as the user, if any.
    std::function<std::optional<QString>()> currentUserName;
    // Ends the meeting first when it is the one still recording (before it is deleted or merged).
    std::function<void(const QUuid& meetingID)> endIfRecording;
    // The meeting's transcript document (the transcript export's text).
    std::function<QString(const Meeting&)> transcriptDocument;
    // The first 10 s of a statement's recorded audio, and the voice of a sample list.
    StatementClip statementClip;
    // Called on the window's thread; the voice is computed off it and arrives through the future.
    std::function<QFuture<std::optional<std::vector<float>>>(std::vector<float>)> extractEmbedding;
    // Where the segment files are; empty when there is no application-support folder.
    QString audioDirectory;
    // How dates are written (empty: the user's locale and time zone).
    MarkdownDateFormat dates;

    // The application's instances around the given main context.
    static ReviewEnvironment shared(std::shared_ptr<ModelContext> context);
};

}  // namespace quorix
