#include "app/service_wiring.h"

#include "account/calendar_service.h"
#include "app/app_delegate.h"
#include "app/calendar_event_binding.h"
#include "core/app_log.h"
#include "core/app_paths.h"
#include "core/clock.h"
#include "app/quorix_app.h"
#include "app/supervision_wiring.h"
#include "capture/audio_capture_service.h"
#include "capture/audio_cleanup_service.h"
#include "chat/chat_service.h"
#include "intelligence/digest_service.h"
#include "intelligence/intelligence_environment.h"
#include "intelligence/summarization_hooks.h"
#include "intelligence/summarization_service.h"
#include "integrations/integration_service.h"
#include "integrations/knowledge_graph_service.h"
#include "meetings/meeting_bindings.h"
#include "meetings/meeting_consolidation_service.h"
#include "meetings/meeting_detection_service.h"
#include "meetings/summarization_service_summarizer.h"
#include "model/meeting.h"
#include "model/model_context.h"
#include "recovery/audio_recovery_service.h"
#include "recovery/hallucinated_transcript.h"
#include "search/search_service.h"
#include "speakers/diarization_service.h"
#include "speakers/speaker_attribution_service.h"
#include "speakers/speaker_id_service.h"
#include "speakers/voice_print_renewal.h"
#include "speech/recovery_chunk_transcription.h"
#include "speech/speech_output_filters.h"
#include "speech/transcript_disk_service.h"
#include "speech/transcription_service.h"
#include "speech/vad_service.h"

namespace quorix {

namespace {

// The "Who Was Speaking?" window, reached through the running application's delegate.
void presentSpeakerConfirmation(const std::shared_ptr<Meeting>& meeting) {
    if (AppDelegate* delegate = AppDelegate::current()) {
        delegate->showSpeakerConfirmation(meeting);
    }
}

// The meeting in progress, stamped on speech chunks and their statements.
std::optional<QUuid> currentMeetingID() {
    if (const auto meeting = MeetingDetectionService::shared()->currentMeeting()) {
        return meeting->id();
    }
    return std::nullopt;
}

class VoiceActivitySpeech final : public SpeechActivity {
public:
    bool micSpeechDetected() const override { return VADService::shared().micSpeechDetected(); }
    bool systemSpeechDetected() const override { return VADService::shared().systemSpeechDetected(); }
    void forceFlush() override { VADService::shared().forceFlush(); }
};

class TranscriptionIdleness final : public TranscriptionActivity {
public:
    bool isIdle() const override { return TranscriptionService::shared().isIdle(); }
};

// The attribution pass of a finished meeting.
class AttributionPass final : public SpeakerAttribution {
public:
    QCoro::Task<> attribute(std::shared_ptr<Meeting> meeting) override {
        QCoro::Task<> pass = SpeakerAttributionService::shared().attribute(std::move(meeting));
        co_await pass;
    }
};

class DelegateSpeakerConfirmation final : public SpeakerConfirmationPresenter {
public:
    void showSpeakerConfirmation(std::shared_ptr<Meeting> meeting) override { presentSpeakerConfirmation(meeting); }
};

// What a new summary asks of the other subsystems.
class ApplicationSummarizationHooks final : public SummarizationHooks {
public:
    std::expected<void, QString> deleteSummaryCascade(const std::shared_ptr<MeetingSummary>& summary,
                                                       ModelContext& context) override {
        auto deleted = MeetingConsolidationService::shared()->deleteSummaryCascade(summary, context.shared_from_this());
        if (!deleted) {
            return std::unexpected(deleted.error().description());
        }
        return {};
    }
    void writeTranscriptFile(const std::shared_ptr<Meeting>& meeting) override {
        if (meeting) {
            TranscriptDiskService::shared().writeTranscriptFile(*meeting);
        }
    }
    void processKnowledgeGraph(const QUuid& meetingID) override {
        // Started, not awaited: the task ends by itself.
        QCoro::Task<> pass = KnowledgeGraphService::shared().process(meetingID);
    }
    void showSpeakerConfirmation(const std::shared_ptr<Meeting>& meeting) override {
        presentSpeakerConfirmation(meeting);
    }
};

// What keeps "Recovered session" meetings made of filler out of digests.
class RecoveredTranscriptChecks final : public TranscriptContentChecks {
public:
    bool isLikelyHallucinatedTranscript(const QStringList& texts) const override {
        return quorix::isLikelyHallucinatedTranscript(texts);
    }
    bool isDegenerateRepetition(const QString& text) const override { return quorix::isDegenerateRepetition(text); }
    bool isFillerSegment(const QString& text, double durationSeconds) const override {
        return quorix::isFillerSegment(text, durationSeconds);
    }
};

void connectAudioRecovery() {
    AudioRecoveryEnvironment recovery;
    recovery.modelContext = [] { return QuorixApp::sharedModelContext(); };
    recovery.container = [] { return QuorixApp::sharedModelContainer(); };
    recovery.audioDirectory = [] { return AudioCaptureService::shared().audioDirectoryForBackground(); };
    recovery.transcribe = [](std::vector<float> samples, AudioSource source, QDateTime start, QDateTime end) {
        return transcribeRecoveryChunkAsync(TranscriptionService::shared(), std::move(samples), source, start, end);
    };
    recovery.pendingSpeechStart = [](AudioSource source, QDateTime now) {
        return VADService::shared().pendingSpeechStart(source, now);
    };
    recovery.speechInHand = [] { return TranscriptionService::shared().speechInHand(); };
    recovery.isInMeeting = [] { return MeetingDetectionService::shared()->isInMeeting(); };
    recovery.isPostMeetingTaskRunning = [](QUuid id) {
        return MeetingDetectionService::shared()->isPostMeetingTaskRunning(id);
    };
    recovery.cleanup = &AudioCleanupService::shared();
    recovery.launchedAt = Clock::shared()->now();  // before capture writes its first segment
    AudioRecoveryService::shared().configure(std::move(recovery));
}

}  // namespace

void connectServices() {
    static bool connected = false;
    if (connected) {
        return;
    }
    connected = true;

    IntelligenceEnvironment environment;
    environment.mainContext = [] { return QuorixApp::sharedModelContext(); };
    environment.container = [] { return QuorixApp::sharedModelContainer(); };
    SummarizationService::install(environment);
    DigestService::install(environment);
    static ApplicationSummarizationHooks hooks;
    SummarizationService::shared().setHooks(&hooks);
    static RecoveredTranscriptChecks contentChecks;
    DigestService::shared().setContentChecks(&contentChecks);

    // Search reads the store on the pool.
    SearchService::shared().configure(SearchEnvironment{[] { return QuorixApp::sharedModelContainer(); }, {}});

    // The knowledge graph after each summary; stored tool tokens count as connected from the start.
    KnowledgeGraphService::shared().configure(KnowledgeGraphEnvironment{
        [] { return QuorixApp::sharedModelContext(); }, nullptr, [] { return QuorixApp::sharedModelContainer(); }});
    QCoro::Task<> loadingConnections = IntegrationService::shared().loadConnectedPlatforms();

    // The assistant chat.
    ChatEnvironment chat;
    chat.mainContext = [] { return QuorixApp::sharedModelContext(); };
    ChatService::install(chat);

    // The voice library reads and writes speakers through the store.
    SpeakerIDService::shared().configure(SpeakerEnvironment{[] { return QuorixApp::sharedModelContainer(); }});
    // Voice prints made by a build whose embeddings lie in another space are made again from their
    // snippets, on a thread of its own at background priority.
    VoicePrintRenewal::shared().configure(VoicePrintRenewalEnvironment{
        [] { return QuorixApp::sharedModelContainer(); }, [] { return AppPaths::voiceSnippetsDirectory(); },
        [] { return &SpeakerIDService::shared(); }});
    VoicePrintRenewal::shared().startIfDue();

    // Speaker attribution: the store, the segment and snippet folders, diarization and the voice library.
    AttributionEnvironment attribution;
    attribution.mainContext = [] { return QuorixApp::sharedModelContext(); };
    attribution.audioFolder = [] { return AudioCaptureService::shared().audioDirectoryForBackground(); };
    attribution.snippetsFolder = [] { return AppPaths::voiceSnippetsDirectory(); };
    attribution.diarization = [] { return &DiarizationService::shared(); };
    attribution.speakers = [] { return &SpeakerIDService::shared(); };
    SpeakerAttributionService::shared().configure(attribution);
    // Created now so the diarizer is loaded before the first meeting ends.
    DiarizationService::shared();

    MeetingBindings& meetings = MeetingBindings::shared();
    meetings.modelContext = QuorixApp::sharedModelContext();
    meetings.summarizer = std::make_shared<SummarizationServiceSummarizer>();
    meetings.speakerConfirmation = std::make_shared<DelegateSpeakerConfirmation>();
    meetings.speech = std::make_shared<VoiceActivitySpeech>();
    meetings.transcription = std::make_shared<TranscriptionIdleness>();
    meetings.attribution = std::make_shared<AttributionPass>();
    meetings.calendar = std::make_shared<CalendarServiceEvents>(CalendarService::shared());
    meetings.recoveryFinishesInterruptedMeetings = true;  // audio recovery is connected below

    // Capture feeds speech detection; speech detection feeds transcription (its default sink).
    VADEnvironment voiceActivity;
    voiceActivity.currentMeetingID = currentMeetingID;
    voiceActivity.recovery = &AudioRecoveryService::shared();
    VADService::shared().configure(voiceActivity);
    AudioCaptureService& capture = AudioCaptureService::shared();
    QObject::connect(&capture, &AudioCaptureService::audioBufferCaptured, &VADService::shared(),
                     [](const CapturedAudioBuffer& buffer) { VADService::shared().processBuffer(buffer.source, buffer.samples); });
    QObject::connect(&capture, &AudioCaptureService::speechDetectionResetRequested, &VADService::shared(),
                     [] { VADService::shared().reset(); });

    TranscriptionEnvironment transcription;
    transcription.currentMeetingID = currentMeetingID;
    transcription.modelContext = [] { return QuorixApp::sharedStatementContext(); };
    transcription.recovery = &AudioRecoveryService::shared();
    transcription.startRecoveryPassIfIdle = [] { AudioRecoveryService::shared().startPassIfIdle(); };
    connectAudioRecovery();
    TranscriptionService::shared().configure(transcription);
    // Loads (and on first use downloads) the selected Whisper model; chunks queue meanwhile.
    TranscriptionService::shared().initialize();

    // The daily maintenance pass merges the day's meeting fragments, and removes only old segments
    // that audio recovery is done with.
    AudioCleanupService::shared().setConsolidationHook([](const QDateTime& from, const QDateTime& to) {
        if (const auto context = QuorixApp::sharedModelContext()) {
            MeetingConsolidationService::shared()->consolidate(from, to, context);
        }
    });
    AudioCleanupService::shared().setFinishedSegmentsQuery([] { return AudioRecoveryService::shared().segmentsDoneWith(); });

    // Pipeline health, privacy and the metrics log watch and steer capture and speech.
    connectSupervision();
}

}  // namespace quorix
