/*
 * Runs Whisper behind the speech interfaces, in two halves. The factory turns a model id into a
 * file path, loads that file on a pool thread, or downloads it first, and posts the finished
 * engine back through a mailbox. The engine translates options, runs one blocking transcription
 * and converts the result to Qt types. Both halves meet in the model cache, through which engines
 * for one path can share weights. An unreadable file found on disk gets one replacement download
 * per request.
 */
#include "speech/whisper_speech_engine.h"

#include "core/app_log.h"
#include "core/app_settings.h"
#include "engine/whisper/model_catalog.h"
#include "engine/whisper/whisper_context.h"
#include "engine/whisper/whisper_model.h"
#include "core/main_thread_mailbox.h"
#include "speech/model_downloader.h"
#include "speech/voice_detector_loader.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QThreadPool>

#include <map>

namespace quorix {
namespace {

// Keeps a reference, not a copy, so the wrapped tokenizer must outlive the adapter; State sees to
// that through its member order.
class WhisperTokenizerAdapter final : public SpeechTokenizer {
public:
    explicit WhisperTokenizerAdapter(const whisper::WhisperTokenizer& tokenizer) : tokenizer_(tokenizer) {}
    std::vector<int> encode(const QString& text) const override { return tokenizer_.encode(text.toStdString()); }
    int specialTokenBegin() const override { return tokenizer_.specialTokenBegin(); }

private:
    const whisper::WhisperTokenizer& tokenizer_;
};

whisper::DecodingOptions toEngineOptions(const SpeechDecodingOptions& options) {
    whisper::DecodingOptions out = whisper::DecodingOptions::defaults();
    out.task = options.translate ? whisper::DecodingOptions::Task::translate : whisper::DecodingOptions::Task::transcribe;
    // An absent language reaches the engine as an empty string, and absent prefix tokens below as
    // an empty list, because the engine's fields are not optional.
    out.language = options.language ? options.language->toStdString() : std::string();
    out.detectLanguage = options.detectLanguage;
    out.temperature = options.temperature;
    out.temperatureIncrementOnFallback = options.temperatureIncrementOnFallback;
    out.temperatureFallbackCount = options.temperatureFallbackCount;
    out.sampleLength = options.sampleLength;
    out.topK = options.topK;
    out.withoutTimestamps = options.withoutTimestamps;
    out.maxInitialTimestamp = options.maxInitialTimestamp;
    out.skipSpecialTokens = options.skipSpecialTokens;
    out.promptTokens = options.promptTokens;
    out.prefixTokens = options.prefixTokens.value_or(std::vector<int>{});
    out.suppressBlank = options.suppressBlank;
    out.suppressTokens = options.suppressTokens;
    out.compressionRatioThreshold = options.compressionRatioThreshold;
    out.logProbThreshold = options.logProbThreshold;
    out.firstTokenLogProbThreshold = options.firstTokenLogProbThreshold;
    out.noSpeechThreshold = options.noSpeechThreshold;
    return out;
}

// Called by the engine during a transcription; userData is the Cancellation that transcribe()
// stored there, so the cast must match that type.
bool shouldCancel(void* userData) { return static_cast<const Cancellation*>(userData)->isCancelled(); }

// The error for a model file that cannot be read for `reason`, after setModelFileAside().
SpeechEngineError damagedModel(const QString& path, const QString& reason, bool setAside) {
    return {SpeechEngineError::Kind::modelDamaged,
            QStringLiteral("the model file %1 cannot be read (%2)%3")
                .arg(QFileInfo(path).fileName(), reason,
                     setAside ? QStringLiteral(" and was set aside") : QStringLiteral(" and could not be set aside"))};
}

// Loaded models by file, kept only as long as some engine holds them.
QMutex g_cacheMutex;
// Touched only under g_cacheMutex. Weak pointers let the weights go with their last engine; the
// expired entry stays until a later load of that path succeeds and overwrites it.
std::map<QString, std::weak_ptr<const whisper::WhisperModel>> g_models;

}  // namespace

// Keeps the engine's types out of the header.
struct WhisperSpeechEngine::State {
    explicit State(std::shared_ptr<const whisper::WhisperModel> model)
        : context(std::move(model), whisper::ContextParams::defaults()), tokenizer(context.tokenizer()) {}
    // Must stay declared before the tokenizer: members are built in this order and destroyed in
    // reverse, and the adapter refers to a tokenizer obtained from this context.
    whisper::WhisperContext context;
    WhisperTokenizerAdapter tokenizer;
};

WhisperSpeechEngine::WhisperSpeechEngine(std::shared_ptr<const whisper::WhisperModel> model)
    : state_(std::make_unique<State>(std::move(model))) {}

// Defined here because unique_ptr needs the complete State to destroy it, and the header only
// declares that type.
WhisperSpeechEngine::~WhisperSpeechEngine() = default;

// The pointer belongs to the engine and is valid only as long as the engine lives.
const SpeechTokenizer* WhisperSpeechEngine::tokenizer() const { return &state_->tokenizer; }

std::expected<std::vector<SpeechResult>, SpeechEngineError> WhisperSpeechEngine::transcribe(
    std::span<const float> samples, const std::optional<SpeechDecodingOptions>& options,
    const Cancellation& cancellation) {
    whisper::DecodingOptions engineOptions = options ? toEngineOptions(*options) : whisper::DecodingOptions::defaults();
    whisper::TranscriptionCallbacks callbacks;
    callbacks.shouldCancel = &shouldCancel;
    // The const is dropped only to fit the void pointer; shouldCancel() puts it back and just
    // reads. The reference has to stay valid until the call below returns.
    callbacks.userData = const_cast<Cancellation*>(&cancellation);
    auto result = state_->context.transcribe(samples, engineOptions, callbacks);
    if (!result) {
        // Cancelling gets its own kind, so a caller can tell a stop it asked for from a real
        // failure.
        const auto kind = result.error().code == whisper::WhisperError::Code::cancelled
                              ? SpeechEngineError::Kind::cancelled
                              : SpeechEngineError::Kind::transcriptionFailed;
        return std::unexpected(SpeechEngineError{kind, QString::fromStdString(result.error().message)});
    }
    SpeechResult out;
    out.text = QString::fromStdString(result->text);
    for (const auto& segment : result->segments) {
        out.segments.push_back({segment.start, segment.end, QString::fromStdString(segment.text)});
    }
    // Success gives exactly one result, even when its text is empty and it has no segments.
    return std::vector<SpeechResult>{std::move(out)};
}

WhisperSpeechEngineFactory::WhisperSpeechEngineFactory(QString modelsFolder, QObject* parent)
    : QObject(parent), modelsFolder_(modelsFolder.isEmpty() ? speechModelsDirectory() : std::move(modelsFolder)) {}

// Settles the cheap questions first: an unknown id fails, a file on disk goes to loadOrReplace(),
// and a missing file fails unless the request allows a download.
void WhisperSpeechEngineFactory::create(const SpeechEngineRequest& request, Done done) {
    const auto fileName = whisper::modelFileNameFor(request.modelId.toStdString());
    // Queued, so that even an immediate failure reaches the callback after create() has returned.
    // The outer lambda borrows `done`, but the queued one holds its own copy, which is what
    // outlives this call.
    auto fail = [this, &done](SpeechEngineError::Kind kind, const QString& message) {
        QMetaObject::invokeMethod(this, [done, kind, message] { done(std::unexpected(SpeechEngineError{kind, message})); },
                                  Qt::QueuedConnection);
    };
    if (!fileName) return fail(SpeechEngineError::Kind::modelUnusable, QStringLiteral("unknown model ") + request.modelId);
    const QString path = QDir(modelsFolder_).filePath(QString::fromStdString(*fileName));
    if (QFileInfo::exists(path)) return loadOrReplace(path, request.downloadIfMissing, std::move(done));
    if (!request.downloadIfMissing) return fail(SpeechEngineError::Kind::modelUnusable, QStringLiteral("the model file is missing"));

    fetch(path, [this, done = std::move(done)](std::expected<QString, QString> fetched) {
        if (!fetched) {
            done(std::unexpected(SpeechEngineError{SpeechEngineError::Kind::downloadFailed, fetched.error()}));
            return;
        }
        // A fresh download skips loadOrReplace(), so if it cannot be read the error stays
        // modelUnusable and no second download follows.
        loadFile(*fetched, done);
    });
}

// The remote name is the last part of the local path, so the server must offer the file under the
// name the catalog gives it. The base address works with or without its final slash.
void WhisperSpeechEngineFactory::fetch(const QString& path, std::function<void(std::expected<QString, QString>)> done) {
    QString base = AppSettings::read(SettingsKeys::whisperModelBaseURL);
    if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
    auto* downloader = new ModelDownloader(this);
    downloader->download({QUrl(base + QFileInfo(path).fileName()), path, std::nullopt},
                         [downloader, done = std::move(done)](std::expected<QString, QString> fetched) {
                             downloader->deleteLater();
                             done(std::move(fetched));
                         });
}

// Goes through at most two loads with one download between them. Each step starts in the callback
// of the step before, so path, callback and first error travel along as copies.
void WhisperSpeechEngineFactory::loadOrReplace(const QString& path, bool download, Done done) {
    loadFile(path, [this, path, download, done](SpeechEngineResult loaded) {
        // Only an unreadable file is worth replacing; success and other kinds of error pass
        // through unchanged.
        if (loaded || loaded.error().kind != SpeechEngineError::Kind::modelUnusable) return done(std::move(loaded));
        const bool setAside = setModelFileAside(path, loaded.error().message);
        // Built before the download starts, because the first reason is still needed if the
        // download fails too.
        const SpeechEngineError error = damagedModel(path, loaded.error().message, setAside);
        if (!setAside || !download) return done(std::unexpected(error));
        fetch(path, [this, path, done, error](std::expected<QString, QString> fetched) {
            if (!fetched) {
                SpeechEngineError failed = error;
                // Both reasons end up in one message: "the model file ggml-small.bin cannot be
                // read (X) and was set aside; downloading it again failed: Y". The kind stays
                // modelDamaged.
                failed.message += QStringLiteral("; downloading it again failed: ") + fetched.error();
                return done(std::unexpected(std::move(failed)));
            }
            loadFile(*fetched, [path, done](SpeechEngineResult again) {
                // The replacement was unreadable as well. It is set aside too, so that the next
                // request finds no file and downloads instead of reading this one again, and the
                // chain ends here.
                if (!again && again.error().kind == SpeechEngineError::Kind::modelUnusable) {
                    const QString& reason = again.error().message;
                    return done(std::unexpected(damagedModel(path, reason, setModelFileAside(path, reason))));
                }
                if (again) {
                    qCInfo(AppLog::transcription()).noquote()
                        << "Whisper model file" << QFileInfo(path).fileName() << "downloaded again and loaded";
                }
                done(std::move(again));
            });
        });
    });
}

// Does the cache lookup, the read and the building of the engine on the worker; only `done` runs
// from the mailbox.
void WhisperSpeechEngineFactory::loadFile(const QString& path, Done done) {
    auto mailbox = MainThreadMailbox::create(this);
    QThreadPool::globalInstance()->start([mailbox, path, done = std::move(done)] {
        std::shared_ptr<const whisper::WhisperModel> model;
        {
            QMutexLocker lock(&g_cacheMutex);
            // Locking the weak pointer yields a strong one, so weights found here cannot vanish
            // before the new engine takes them. A path seen for the first time gains an empty
            // entry.
            model = g_models[path].lock();
        }
        SpeechEngineResult outcome;
        if (!model) {
            // Read with the mutex released, so a slow load does not hold up workers on other
            // files. Two workers that miss on the same path both read it, and the later one's
            // entry remains.
            auto loaded = whisper::WhisperModel::load(path.toStdString());
            if (loaded) {
                model = *loaded;
                QMutexLocker lock(&g_cacheMutex);
                g_models[path] = model;
            } else {
                outcome = std::unexpected(SpeechEngineError{SpeechEngineError::Kind::modelUnusable,
                                                            QString::fromStdString(loaded.error().message)});
            }
        }
        // Cached or newly read, the model gets a new engine with a context of its own; only the
        // weights are shared.
        if (model) outcome = std::make_shared<WhisperSpeechEngine>(model);
        mailbox->post([done, outcome] { done(outcome); });
    });
}

}  // namespace quorix
