// The Whisper engine behind the service's engine interface, with small generated models (real
// vocabulary and mel filters, generated weights): the words are not checked, the plumbing is.
#include "core/app_settings.h"
#include "engine/whisper/test_model_file.h"
#include "speech/whisper_speech_engine.h"
#include "support/components.h"
#include "support/core_application.h"
#include "support/loopback_http_server.h"
#include "transcription_fixture.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace quorix::test {
namespace {

// Each test gets its own temporary folder holding a settings file and a Models folder, plus one
// small loadable model kept in memory. A test either writes those bytes to disk with installModel
// or lets a loopback server hand them out, then calls create to turn the factory's callback into a
// plain result.
class WhisperEngineAdapter : public ::testing::Test {
protected:
    // The vocabulary check has to come first because makeModelBytes reads that same file. A skip
    // here leaves SetUp early, but googletest still runs TearDown.
    void SetUp() override {
        ensureCoreApplication();
        if (sharedModelPath("whisper-vocab-en.ggml.bin").empty())
            GTEST_SKIP() << "../shared/models/whisper-vocab-en.ggml.bin is absent";
        AppSettings::useStoreFile(dir.filePath(QStringLiteral("settings.ini")));
        models = dir.filePath(QStringLiteral("Models"));
        QDir().mkpath(models);
        modelBytes = makeModelBytes();
    }
    // Runs before the dir member is destroyed, so the shared settings store lets go of a file in a
    // folder that is about to be deleted, and the next test does not inherit this one's base
    // address.
    void TearDown() override { AppSettings::useStoreFile({}); }

    // Takes the header from the shared vocabulary file and generates tensors that fit it and the
    // default spec, then serializes both into one model file image.
    static QByteArray makeModelBytes() {
        whisper::test::TestModelSpec spec;
        const auto header = whisper::test::readSharedHeader(sharedModelPath("whisper-vocab-en.ggml.bin"));
        const auto bytes = whisper::test::serialize(whisper::test::headerBytes(header, spec),
                                                    whisper::test::generateTensors(header, spec));
        // This QByteArray constructor makes a deep copy, so the result stays valid after the local
        // buffer is gone.
        return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }
    // The file is flushed and closed when the QFile goes out of scope, so the model is complete on
    // disk once this returns. A failed ASSERT leaves this helper but not the calling test.
    void installModel(const QString& fileName) {
        QFile file(QDir(models).filePath(fileName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(modelBytes);
    }
    // Blocks until the factory has answered, for at most 60 seconds, so that tests can read the
    // outcome like a return value.
    SpeechEngineResult create(WhisperSpeechEngineFactory& factory, const QString& modelId) {
        std::optional<SpeechEngineResult> result;
        factory.create({modelId, std::nullopt, true}, [&](SpeechEngineResult r) { result = std::move(r); });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, 60000));
        // After a timeout the EXPECT above has already failed the test. The stand-by error just
        // spares callers from reading an empty optional, and its modelUnusable kind cannot make a
        // timed-out case pass.
        return result.value_or(std::unexpected(SpeechEngineError{SpeechEngineError::Kind::modelUnusable, QStringLiteral("no answer")}));
    }

    QTemporaryDir dir;
    QString models;
    QByteArray modelBytes;
};

TEST_F(WhisperEngineAdapter, LoadsTheModelFileAndTranscribes) {
    installModel(QStringLiteral("ggml-small.bin"));
    WhisperSpeechEngineFactory factory(models);
    auto engine = create(factory, QStringLiteral("openai_whisper-small"));
    ASSERT_TRUE(engine.has_value()) << engine.error().message.toStdString();
    const SpeechTokenizer* tokenizer = (*engine)->tokenizer();
    ASSERT_NE(tokenizer, nullptr);
    // In this vocabulary ids from 50256 upwards are special tokens. Encoded plain text must stay
    // below that, which the next line checks id by id.
    EXPECT_EQ(tokenizer->specialTokenBegin(), 50256);
    for (int token : tokenizer->encode(QStringLiteral(" Kubernetes, Postgres"))) EXPECT_LT(token, 50256);

    // Two seconds of audio at Whisper's 16 kHz sample rate, which is 32000 samples.
    std::vector<float> samples(16000 * 2);
    // A quiet sine of about 178 Hz (0.07 × 16000 / 2π), so that the engine gets a signal rather
    // than pure zeros.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.05f * std::sin(static_cast<float>(i) * 0.07f);
    Cancellation token;
    SpeechDecodingOptions options;
    // Generated weights give no meaningful text, so a short token limit and no temperature retries
    // keep the decoding brief.
    options.sampleLength = 8;
    options.temperatureFallbackCount = 0;
    auto results = (*engine)->transcribe(samples, options, token);
    ASSERT_TRUE(results.has_value()) << results.error().message.toStdString();
    ASSERT_EQ(results->size(), 1u);
    for (const auto& segment : results->front().segments) {
        EXPECT_GE(segment.start, 0.0f);
        // Whisper works on 30-second windows, so a segment from random weights may end past the
        // two seconds of real audio, but not past the window.
        EXPECT_LE(segment.end, 30.0f);
    }

    Cancellation cancelled;
    // The token is cancelled before the call, so the outcome does not depend on timing: transcribe
    // has to notice it and report a cancellation instead of a result.
    cancelled.cancel();
    auto stopped = (*engine)->transcribe(samples, options, cancelled);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_TRUE(stopped.error().isCancellation());
}

TEST_F(WhisperEngineAdapter, MissingModelIsDownloadedFromTheConfiguredAddress) {
    auto server = std::make_unique<LoopbackHttpServer>();
    server->enqueueReply({200, modelBytes, "application/octet-stream", {}});
    // The base address has no trailing slash, so the factory has to join it to the file name
    // itself: /whisper becomes /whisper/ggml-medium.bin, as checked below.
    AppSettings::setValue(SettingsKeys::whisperModelBaseURL, server->url(QStringLiteral("/whisper")).toString());
    WhisperSpeechEngineFactory factory(models);
    // No model was installed, so the load can succeed only with the served bytes. They are the
    // same small generated model, whatever size the id names.
    auto engine = create(factory, QStringLiteral("openai_whisper-medium"));
    ASSERT_TRUE(engine.has_value()) << engine.error().message.toStdString();
    // An ASSERT, because front() on an empty list would be undefined.
    ASSERT_EQ(server->requests().size(), 1);
    EXPECT_EQ(server->requests().front().path, QByteArray("/whisper/ggml-medium.bin"));
    EXPECT_TRUE(QFile::exists(QDir(models).filePath(QStringLiteral("ggml-medium.bin"))));
}

TEST_F(WhisperEngineAdapter, LoadFailuresTable) {
    QFile broken(QDir(models).filePath(QStringLiteral("ggml-large-v3.bin")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a model");
    broken.close();
    auto server = std::make_unique<LoopbackHttpServer>();
    // A fallback reply answers however many requests arrive, which suits a table where two of the
    // cases reach the server.
    server->setFallbackReply({404, "missing", "text/plain", {}});
    AppSettings::setValue(SettingsKeys::whisperModelBaseURL, server->url(QStringLiteral("/")).toString());

    WhisperSpeechEngineFactory factory(models);
    // The cases separate three outcomes: a file that was there but unreadable, a file that was
    // absent and could not be fetched, and an id that stands for no model. With the same 404 from
    // the server, the first two differ just in what was on disk.
    const std::pair<const char*, SpeechEngineError::Kind> cases[] = {
        {"openai_whisper-large-v3", SpeechEngineError::Kind::modelDamaged},        // corrupt file, not on the server
        {"openai_whisper-large-v3-turbo", SpeechEngineError::Kind::downloadFailed},  // not on the server
        {"openai_whisper-huge", SpeechEngineError::Kind::modelUnusable},            // unknown model
    };
    for (const auto& [model, kind] : cases) {
        auto engine = create(factory, QString::fromLatin1(model));
        ASSERT_FALSE(engine.has_value()) << model;
        EXPECT_EQ(engine.error().kind, kind) << model;
    }
    // A failed download must leave nothing under the model's final name, or the next load would
    // take it for an installed model.
    EXPECT_FALSE(QFile::exists(QDir(models).filePath(QStringLiteral("ggml-large-v3-turbo.bin"))));
}

// A model file cut short on disk is renamed aside, so no later load reads it again, and fetched
// again from the configured address; when the fetch fails or brings a broken file again, the
// error says the file is damaged and names it.
TEST_F(WhisperEngineAdapter, AnUnreadableModelFileIsSetAsideAndFetchedAgain) {
    // Half of a valid model: the beginning is genuine, so the damage is a missing tail rather than
    // a foreign format.
    const QByteArray truncated = modelBytes.left(modelBytes.size() / 2);
    struct Case {
        const char* name;
        std::optional<QByteArray> served;  // none: the server answers 404
        bool loads;
    };
    const Case cases[] = {
        {"fetched again", modelBytes, true},
        {"offline", std::nullopt, false},
        {"fetched broken again", truncated, false},
    };
    // All cases work in the same Models folder, so each round first restores the starting state:
    // no set-aside file and a truncated model under the real name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QDir(models).filePath(QStringLiteral("ggml-small.bin"));
        // Removes what an earlier round set aside. Otherwise the check for the .damaged file could
        // pass on a leftover.
        QFile::remove(path + QStringLiteral(".damaged"));
        // WriteOnly empties an existing file, so the good model that the first case fetched is
        // replaced here.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(truncated);
        file.close();
        // A new server for each round starts the request count at zero.
        auto server = std::make_unique<LoopbackHttpServer>();
        if (c.served) {
            server->enqueueReply({200, *c.served, "application/octet-stream", {}});
        } else {
            server->setFallbackReply({404, "missing", "text/plain", {}});
        }
        AppSettings::setValue(SettingsKeys::whisperModelBaseURL, server->url(QStringLiteral("/whisper")).toString());

        WhisperSpeechEngineFactory factory(models);
        auto engine = create(factory, QStringLiteral("openai_whisper-small"));
        // Exactly one request, also when the fetched file is broken: the factory does not go on
        // downloading in a loop.
        ASSERT_EQ(server->requests().size(), 1);
        EXPECT_EQ(server->requests().front().path, QByteArray("/whisper/ggml-small.bin"));
        QFile aside(path + QStringLiteral(".damaged"));
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly)) << "the unreadable file is set aside";
        EXPECT_EQ(aside.readAll(), truncated);
        EXPECT_EQ(engine.has_value(), c.loads);
        // The successful case ends by checking that the downloaded bytes are now stored under the
        // model's name. The remaining checks read error(), which is valid only for a failed load.
        if (c.loads) {
            QFile fetched(path);
            ASSERT_TRUE(fetched.open(QIODevice::ReadOnly));
            EXPECT_EQ(fetched.readAll(), modelBytes);
            continue;
        }
        ASSERT_FALSE(engine.has_value());
        EXPECT_EQ(engine.error().kind, SpeechEngineError::Kind::modelDamaged);
        // Compares just the start of the message, up to the bracket, so the detailed reason inside
        // it can change without breaking the test.
        EXPECT_TRUE(engine.error().message.startsWith(QStringLiteral("the model file ggml-small.bin cannot be read (")))
            << engine.error().message.toStdString();
        EXPECT_FALSE(QFile::exists(path)) << "no broken file stays under the model's name";
    }
}

// The application replaces its engine factory when it is configured again; a load that was still
// running on a worker thread must then answer nobody rather than reach the factory it outlived.
TEST_F(WhisperEngineAdapter, LoadEndingAfterTheFactoryIsGoneAnswersNobody) {
    QFile broken(QDir(models).filePath(QStringLiteral("ggml-small.bin")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a model");
    broken.close();

    // Hold every worker thread so the load can only run once the factory has been destroyed.
    QThreadPool* pool = QThreadPool::globalInstance();
    // The blocking tasks hold references to both semaphores, so they have to finish before this
    // function returns. The waitForDone call below makes sure of that.
    QSemaphore release;
    QSemaphore started;
    const int workers = pool->maxThreadCount();
    for (int i = 0; i < workers; ++i) {
        pool->start([&] {
            started.release();
            release.acquire();
        });
    }
    // Waits until each worker has reported in. With one thread still free, the load could run
    // before the factory is destroyed and the test would prove nothing.
    ASSERT_TRUE(started.tryAcquire(workers, 10000));

    bool answered = false;
    auto factory = std::make_unique<WhisperSpeechEngineFactory>(models);
    factory->create({QStringLiteral("openai_whisper-small"), std::nullopt, true},
                    [&](SpeechEngineResult) { answered = true; });
    // The order matters here: the load is requested, the factory goes away, and only then are the
    // workers let go to pick the load up.
    factory.reset();
    release.release(workers);
    // Returns once the blocking tasks and the queued load have finished.
    pool->waitForDone();
    // The condition is never true, so this waits the full 200 ms and gives an answer posted to
    // this thread time to arrive. The returned false is expected and ignored.
    waitUntil([] { return false; }, 200);
    EXPECT_FALSE(answered);
}

// Runs the engine beneath the transcription service. The base fixture knows nothing of the
// vocabulary file, so each test here checks for it and skips by itself.
class WhisperTranscription : public TranscriptionFixture {};

// Offline with a model file cut short: the window's message says the file is damaged and names
// it, and the next load asks the server for the file instead of reading the broken one again.
TEST_F(WhisperTranscription, ADamagedModelFileIsNamedAndNotReadAgain) {
    if (sharedModelPath("whisper-vocab-en.ggml.bin").empty())
        GTEST_SKIP() << "../shared/models/whisper-vocab-en.ggml.bin is absent";
    const QString models = dir.filePath(QStringLiteral("Models"));
    QDir().mkpath(models);
    const std::string path = (models + QStringLiteral("/ggml-small.bin")).toStdString();
    ASSERT_TRUE(whisper::test::writeTestModel(QUORIX_SHARED_MODELS_DIR, path, {}));
    QFile model(QString::fromStdString(path));
    // Keeps the first third of a valid model, so reading it runs out of data.
    ASSERT_TRUE(model.resize(model.size() / 3));
    auto server = std::make_unique<LoopbackHttpServer>();
    server->setFallbackReply({404, "missing", "text/plain", {}});
    AppSettings::setValue(SettingsKeys::whisperModelBaseURL, server->url(QStringLiteral("/")).toString());
    AppSettings::setValue(SettingsKeys::whisperModel, QStringLiteral("openai_whisper-small"));
    TranscriptionEnvironment env = environment();
    // The factory goes into the environment before the service is built from it, so the service
    // uses the real engine instead of the fixture's default.
    env.engineFactory = std::make_shared<WhisperSpeechEngineFactory>(models);
    service = std::make_unique<TranscriptionService>(env);

    // The second load is the next start's or "Try Again": the file is no longer there to be read.
    const char* messages[] = {
        "Couldn't read the Whisper Small model file ggml-small.bin: it is damaged, so Quorix set it aside, and "
        "downloading it again failed. Check your internet connection and restart Quorix, or pick another model in "
        "Settings → AI & Transcription.",
        "Couldn't download the Whisper Small model. Check your internet connection and restart Quorix, or pick a "
        "smaller model in Settings → AI & Transcription.",
    };
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(load);
        bool loaded = false;
        // The callback also fires when loading fails, so it marks the end of the attempt and
        // isInitialized tells the outcome.
        service->initialize([&] { loaded = true; });
        ASSERT_TRUE(waitUntil([&] { return loaded; }, 60000));
        EXPECT_FALSE(service->isInitialized());
        EXPECT_EQ(service->modelDownloadError().value_or(QString()), QString::fromUtf8(messages[load]));
        // One server serves both rounds, so the count adds up: one request after the first load,
        // two after the second.
        EXPECT_EQ(server->requests().size(), load + 1) << "each load fetches the file again";
        EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
        EXPECT_TRUE(QFile::exists(QString::fromStdString(path) + QStringLiteral(".damaged")));
    }
}

TEST_F(WhisperTranscription, ChunkRunsThroughTheRealEngineUnderTheService) {
    if (sharedModelPath("whisper-vocab-en.ggml.bin").empty())
        GTEST_SKIP() << "../shared/models/whisper-vocab-en.ggml.bin is absent";
    const QString models = dir.filePath(QStringLiteral("Models"));
    QDir().mkpath(models);
    ASSERT_TRUE(whisper::test::writeTestModel(QUORIX_SHARED_MODELS_DIR, (models + QStringLiteral("/ggml-small.bin")).toStdString(), {}));
    auto factory = std::make_shared<WhisperSpeechEngineFactory>(models);
    TranscriptionEnvironment env = environment();
    env.engineFactory = factory;
    service = std::make_unique<TranscriptionService>(env);
    int succeeded = 0;
    // Connected before any work is queued, so no success signal can be missed.
    QObject::connect(service.get(), &TranscriptionService::inferenceSucceeded, [&] { ++succeeded; });
    bool loaded = false;
    service->initialize([&] { loaded = true; });
    ASSERT_TRUE(waitUntil([&] { return loaded; }, 60000));
    ASSERT_TRUE(service->isInitialized()) << service->errorMessageText().toStdString();

    auto meeting = makeMeeting(QStringLiteral("Engine"));
    std::vector<float> samples(16000 * 3);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.05f * std::sin(static_cast<float>(i) * 0.05f);
    service->enqueueChunk(samples, AudioSource::microphone, kT0, meeting->id());
    // Waits for the success signal and for an idle service, so the rows are read after the work
    // has settled.
    ASSERT_TRUE(waitUntil([&] { return succeeded == 1 && service->isIdle(); }, 120000));
    EXPECT_EQ(service->consecutiveChunkFailures(), 0);
    EXPECT_FALSE(service->errorMessage().has_value());
    for (const auto& row : rows()) {  // generated weights may say anything, or nothing
        EXPECT_EQ(row->speakerLabel(), QStringLiteral("Speaker"));
        EXPECT_GE(row->startTime(), kT0);
        // The chunk lasts 3 seconds, but generated weights can place a segment's end anywhere in
        // the 30-second window. The bound allows one second more than that.
        EXPECT_LE(row->endTime(), kT0.addSecs(31));
        EXPECT_EQ(row->meeting()->id(), meeting->id());
    }
}

}  // namespace
}  // namespace quorix::test
