#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace quorix {

class ModelContainer;
class SpeakerIDService;

// What one renewal of the voice prints did.
struct VoicePrintRenewalCounts {
    int statements = 0;       // statements that held an embedding
    int embeddedAgain = 0;    // of them, embedded again from their snippet
    int cleared = 0;          // of them, left without one: no readable snippet, or too little speech in it
    int speakers = 0;
    int speakersRebuilt = 0;  // samples made again from their statements
    int speakersCleared = 0;  // none of their statements could be embedded again: prints cleared
    bool operator==(const VoicePrintRenewalCounts&) const = default;
};

struct VoicePrintRenewalError {
    enum class Kind { stopped, store };
    Kind kind = Kind::stopped;
    QString detail;  // the store's message for `store`

    QString description() const;
};

// The audio of a voice snippet file for the renewal, or nothing when it cannot be read.
using SnippetAudioReader = std::function<std::optional<std::vector<float>>(const QString& path)>;

// The snippet file as the snippet writer writes it (16 kHz, at most the 10 s a snippet holds), read
// only when it is a regular file: anything else reads as no snippet, at once.
std::optional<std::vector<float>> readSnippetAudio(const QString& path);

// Statements per save of a renewal, and speakers per save.
inline constexpr int kRenewalStatementBlock = 200;
inline constexpr int kRenewalSpeakerBlock = 20;

// Makes every stored voice print again in the embedding space of this build, through a context of
// its own on the calling thread (a worker: it computes for a while and reads files):
// - each statement with an embedding gets the embedding of its own voice snippet (the engine's
//   VoiceEmbedder on the snippet's audio); one without a readable snippet, or with too little
//   speech in it, loses its embedding. A statement whose snippet or embedding changed while its
//   new embedding was computed (a live pass wrote it meanwhile) is left as it now is;
// - then each speaker's samples are made again with the one sample rule from the embeddings of its
//   statements, oldest first, so the newest 20 remain; a speaker without any keeps its name and
//   statements but has its prints cleared.
// Saves every `statementBlock` statements and `speakerBlock` speakers. Every ten statements it gives
// way to live transcription (engine/compute); before each statement and each save it stops when
// `stop` is requested, leaving what it saved: running it again gives the same result, since a
// snippet always embeds to the same vector.
std::expected<VoicePrintRenewalCounts, VoicePrintRenewalError> renewVoicePrints(
    ModelContainer& store, const QString& snippetsFolder, const std::stop_token& stop,
    int statementBlock = kRenewalStatementBlock, int speakerBlock = kRenewalSpeakerBlock,
    const SnippetAudioReader& readSnippet = readSnippetAudio);

// What the renewal is connected to. The application fills it at start-up; tests give their own.
struct VoicePrintRenewalEnvironment {
    std::function<std::shared_ptr<ModelContainer>()> container;  // the store, or null before it is open
    std::function<QString()> snippetsFolder;                     // null: AppPaths::voiceSnippetsDirectory()
    std::function<SpeakerIDService*()> speakers;                 // reloads its cache after a renewal
    SnippetAudioReader readSnippet;                              // null: readSnippetAudio (tests hold a read)
};

// Starts the renewal at launch when the store's voice prints were made in another embedding space
// than this build's (the setting "voicePrintSpaceVersion" differs from the engine's
// kVoiceSpaceVersion, or is absent: made by an earlier build). The work runs on a thread of its own
// at background priority, while the voice library matches no voice (its prints are outdated); once
// everything is saved the setting records today's space and the voice library reloads its cache and
// matches again. A renewal stopped or failed leaves the setting as it was, so the next
// launch runs it again. Main thread; one process-wide instance (shared()). Log category "speaker".
class VoicePrintRenewal : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)

public:
    explicit VoicePrintRenewal(VoicePrintRenewalEnvironment environment = {}, QObject* parent = nullptr);
    // Stops a running renewal (its worker ends at the next statement).
    ~VoicePrintRenewal() override;

    static VoicePrintRenewal& shared();
    void configure(VoicePrintRenewalEnvironment environment);

    // Whether the stored voice prints lie in another space than this build's.
    static bool isDue();
    // Starts a renewal when one is due, none runs and the store is open; returns at once.
    void startIfDue();
    // At quit: stops a running renewal; later starts do nothing.
    void shutDown();
    bool isRunning() const { return isRunning_; }

signals:
    void isRunningChanged();
    // A renewal ended: completed (everything saved, the setting written) or not (stopped, failed).
    void finished(bool completed);

private:
    QCoro::Task<> run(std::shared_ptr<ModelContainer> store, QString snippetsFolder);
    void setRunning(bool running);

    VoicePrintRenewalEnvironment environment_;
    std::stop_source stop_;
    bool isRunning_ = false;
    bool isShutDown_ = false;
};

}  // namespace quorix
