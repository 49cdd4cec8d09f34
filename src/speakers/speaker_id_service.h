#pragma once

#include "model/store_error.h"
#include "speakers/voice_match.h"
#include "speakers/voice_vectors.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace quorix {

class Meeting;
class ModelContainer;
class ModelContext;
class Speaker;
class Transcript;

// What the voice library is connected to. The application fills it at start-up; tests give a
// store of their own.
struct SpeakerEnvironment {
    // The one store, or null before it is open: its main context for everything on the main thread,
    // new contexts for the backfill's selection.
    std::function<std::shared_ptr<ModelContainer>()> container;
};

// The voice library: the speakers' voice samples, the in-memory cache every voice-print decision
// is made against, manual tagging (with propagation through a meeting and the backfill across
// the store), statement resolution, suggestions and the small speaker queries. One process-wide
// instance (shared()), main thread only. Without a store every operation that needs one does
// nothing, as each states. Log category "speaker".
class SpeakerIDService : public QObject {
    Q_OBJECT
    Q_PROPERTY(int knownSpeakerCount READ knownSpeakerCount NOTIFY knownSpeakerCountChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool isCacheLoaded READ isCacheLoaded NOTIFY isCacheLoadedChanged)

public:
    using SpeakerMatchResult = quorix::SpeakerMatchResult;
    using VoiceProfileScore = voiceprint::VoiceProfileScore;
    static constexpr int embeddingDimension = voiceprint::kEmbeddingDimension;
    // The backfill decides at most this many statements per run, this many per main-thread block.
    static constexpr int backfillLimit = 5000;
    static constexpr int backfillBlockSize = 50;

    // Starts the cache load, which runs from the event loop once the constructor has returned.
    explicit SpeakerIDService(SpeakerEnvironment environment = {}, QObject* parent = nullptr);
    ~SpeakerIDService() override;

    // The process-wide instance, created on first use.
    static SpeakerIDService& shared();
    void configure(SpeakerEnvironment environment);

    // Observable state.
    int knownSpeakerCount() const { return knownSpeakerCount_; }
    // The last failed operation's message; empty when none. Views clear it by setting it empty
    // (callers clear it before they tag, so a stale message is never read as the tag's result).
    QString errorMessage() const { return errorMessage_; }
    void setErrorMessage(const QString& message);
    bool isCacheLoaded() const { return isCacheLoaded_; }
    // The speakers decisions consider, by id (a fixed order, so equal scores rank the same way
    // every run).
    const std::map<QUuid, std::shared_ptr<Speaker>>& speakerCache() const { return speakerCache_; }

    // --- Voice-print store ---
    // Fills the cache from the store once; later calls return at once. A failed fetch is logged
    // and retried by the next call.
    void loadSpeakerCache();
    // Reads every speaker from the store again (after another context rewrote their samples); a
    // failed fetch is logged and leaves the cache as it was.
    void reloadSpeakerCache();
    // The sample rule (unit length, no duplicate at cosine >= 0.999, newest 20, plain mean):
    // writes the speaker's three sample fields only. False when the sample was refused.
    static bool appendSample(std::span<const float> sample, Speaker& speaker);
    // A confirmed sample of at least 2 s of speech: stored with appendSample, cached, saved.
    bool addEmbedding(std::span<const float> sample, const std::shared_ptr<Speaker>& speaker, double duration);
    // The people page deletes a speaker.
    void removeFromCache(const QUuid& id);
    // Forgets the speaker's voice (keeps the speaker) and saves; false when the save failed.
    bool resetVoiceProfile(const std::shared_ptr<Speaker>& speaker);

    // --- Voice-print matching ---
    // The decision against every cached speaker (deleted ones skipped); writes its log line. While
    // the stored prints are outdated it is made against no speaker at all.
    SpeakerMatchResult decide(std::span<const float> embedding, const QString& source, double cleanSpeechDuration);
    // The stored prints lie in another embedding space than today's embeddings (their renewal has
    // not ended): a cosine between the two means nothing, so no voice is matched or suggested.
    void setPrintsOutdated(bool outdated) { printsOutdated_ = outdated; }
    bool arePrintsOutdated() const { return printsOutdated_; }

    // --- Manual tagging and confirmation ---
    // Gives the statement to the speaker of that name (found ignoring case and diacritics, or
    // created), adds a voice sample, spreads the tag through the meeting by label and by voice,
    // retitles a generically titled meeting, saves and restarts the backfill. Failures leave a
    // message in errorMessage.
    void tagSpeaker(const QString& name, const std::optional<std::vector<float>>& embedding, const QUuid& transcriptID,
                    const std::optional<QString>& label = std::nullopt,
                    std::optional<double> duration = std::nullopt);
    // The speaker of that name, found or created (with its first sample); null when it failed.
    std::shared_ptr<Speaker> createSpeaker(const QString& name, const std::optional<std::vector<float>>& embedding,
                                           std::optional<double> duration,
                                           const std::shared_ptr<Transcript>& transcript = nullptr);
    // Gives the statement to the speaker with the source check, a sample and a save.
    void confirmSpeaker(const std::shared_ptr<Transcript>& transcript, const std::shared_ptr<Speaker>& speaker);

    // --- Statement resolution and suggestions ---
    // Decides the meeting's statements without speaker from their stored embeddings; returns how
    // many it gave to a speaker. Saves once when it decided anything.
    int resolveTranscriptSpeakers(Meeting& meeting);
    // The speakers to offer for one statement (0 to 2, best first).
    std::vector<std::shared_ptr<Speaker>> suggestions(const Transcript& transcript);

    // --- Backfill ---
    // Cancels the running backfill and starts a new run: up to 5000 statements without speaker
    // but with an embedding, selected off the main thread, decided in blocks of 50 on the main
    // thread with a yield between blocks.
    void startBackfill();
    bool isBackfillRunning() const { return runningBackfills_ > 0; }

    // --- Speaker queries ---
    // The meeting's statements without speaker, in relationship order (no store query).
    static std::vector<std::shared_ptr<Transcript>> unattributedTranscripts(const Meeting& meeting);
    // False exactly for the user's own speaker on a system-audio statement.
    static bool canAssign(const Speaker& speaker, bool isSystemAudio);
    // The given vector when valid, else the stored bytes read as floats when valid, else nothing.
    static std::optional<std::vector<float>> decodeEmbedding(const std::optional<std::vector<float>>& vector,
                                                             const std::optional<QByteArray>& data,
                                                             int dimension = embeddingDimension);
    // Every speaker, most recently seen first; empty without a store or when the fetch failed
    // (logged). Tagging uses a variant that tells a failure from an empty library.
    std::vector<std::shared_ptr<Speaker>> fetchAllSpeakers();
    // The meeting's attendee names that no speaker given to one of its statements bears
    // (whole names, case-sensitive), in order, duplicates kept.
    static QStringList unusedAttendeeNames(const Meeting& meeting);

signals:
    void knownSpeakerCountChanged();
    void errorMessageChanged();
    void isCacheLoadedChanged();
    void speakerCacheChanged();
    // A backfill run ended, whichever way.
    void backfillFinished();

private:
    struct BackfillRun {
        bool cancelled = false;
    };
    struct SpeakerLookup {
        std::shared_ptr<Speaker> speaker;
        bool failed = false;  // the speaker fetch failed; errorMessage says so
    };

    std::shared_ptr<ModelContainer> container() const;
    std::shared_ptr<ModelContext> mainContext() const;
    std::expected<std::vector<std::shared_ptr<Speaker>>, StoreError> fetchSpeakersByRecency();
    // The speaker bearing the typed name; a failed fetch sets "Failed to load speakers: ...".
    SpeakerLookup lookUpSpeaker(const QString& trimmedName);
    SpeakerLookup findOrCreateSpeaker(const QString& name, const std::optional<std::vector<float>>& embedding,
                                      std::optional<double> duration, const std::shared_ptr<Transcript>& transcript);
    // Puts every speaker of the store in the cache (in place of what it held when `replace`);
    // false when the fetch failed (logged).
    bool fillCache(bool replace);
    void putInCache(const std::shared_ptr<Speaker>& speaker);
    void recountCache();
    QCoro::Task<> resolveAllUnidentifiedTranscripts(std::shared_ptr<BackfillRun> run);
    QCoro::Task<> runBackfill(std::shared_ptr<BackfillRun> run);

    SpeakerEnvironment environment_;
    int knownSpeakerCount_ = 0;
    QString errorMessage_;
    std::map<QUuid, std::shared_ptr<Speaker>> speakerCache_;
    bool isCacheLoaded_ = false;
    bool printsOutdated_ = false;
    std::shared_ptr<BackfillRun> backfillRun_;
    int runningBackfills_ = 0;
};

}  // namespace quorix
