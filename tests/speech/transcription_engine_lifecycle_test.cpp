/*
 * Covers the life of the speech engine inside the service: loading it, failing to load it,
 * dropping it when the compute mode is set, and choosing the options passed to it. The factory
 * records load requests and the engine records the options of its last call, so the tests can
 * check what the service asked for. Chunks queued while there is no engine wait for a later load,
 * up to a limit.
 */
#include "intelligence/context_files_service.h"
#include "transcription_fixture.h"

namespace quorix::test {
namespace {

class EngineLifecycle : public TranscriptionFixture {};

TEST_F(EngineLifecycle, FailedLoadNamesTheModelAndKeepsQueuing) {
    model = AppConfig::WhisperModel::largeV3;
    factory->failNext(QStringLiteral("no network"));
    load();
    const QString message = QStringLiteral(
        "Couldn't download the Whisper Large v3 model. Check your internet connection and restart Quorix, or "
        "pick a smaller model in Settings → AI & Transcription.");
    EXPECT_EQ(service->modelDownloadError(), message);
    EXPECT_EQ(service->errorMessage(), message);
    EXPECT_FALSE(service->isInitialized());
    ASSERT_EQ(factory->requests().size(), 1u);
    EXPECT_EQ(factory->requests()[0].modelId, QStringLiteral("openai_whisper-large-v3"));
    EXPECT_TRUE(factory->requests()[0].downloadIfMissing);
    // The queue holds 20 chunks without an engine. The 21st makes one range go to recovery's
    // store, and no recovery pass is started for it.
    for (int i = 0; i < 21; ++i) enqueue(1.0, AudioSource::microphone, kT0.addSecs(i));
    EXPECT_EQ(service->pendingChunks().size(), 20u);
    EXPECT_EQ(recovery->urgentRangeStore().records().size(), 1u);
    EXPECT_EQ(recoveryPasses, 0);
}

TEST_F(EngineLifecycle, ComputeModeTable) {
    struct Case {
        WhisperComputeMode mode;
        std::optional<SpeechComputeOptions> options;
    };
    SpeechComputeOptions gpu{ComputeUnits::cpuAndGPU, ComputeUnits::cpuAndGPU, ComputeUnits::cpuAndGPU,
                             ComputeUnits::cpuOnly};
    const Case cases[] = {{WhisperComputeMode::gpuFallback, gpu}, {WhisperComputeMode::neuralEngine, std::nullopt}};
    // Setting a mode unloads the engine, so the load that follows makes a new request, found at
    // the back of the list. With the GPU case first, the second case is a real change back to the
    // default mode.
    for (const auto& c : cases) {
        service->setComputeMode(c.mode);
        load();
        EXPECT_EQ(factory->requests().back().compute, c.options) << toString(c.mode).toStdString();
        EXPECT_EQ(service->computeMode(), c.mode);
    }
}

TEST_F(EngineLifecycle, SettingTheSameModeStillUnloads) {
    load();
    int modeSignals = 0;
    QObject::connect(service.get(), &TranscriptionService::computeModeChanged, [&] { ++modeSignals; });
    service->setComputeMode(WhisperComputeMode::neuralEngine);
    EXPECT_EQ(modeSignals, 0);
    EXPECT_FALSE(service->isInitialized());
    EXPECT_FALSE(service->hasEngine());
    enqueue(1.0);
    EXPECT_EQ(service->pendingChunks().size(), 1u);
}

TEST_F(EngineLifecycle, DecodingOptionsCarryTheVocabularyWithoutSpecialTokens) {
    load();
    vocabulary = {QStringLiteral("Kubernetes"), QStringLiteral("Postgres")};
    enqueue(1.0);
    ASSERT_TRUE(waitIdle());
    const auto options = engine->lastOptions();
    ASSERT_TRUE(options.has_value());
    WordTokenizer tokenizer;
    std::vector<int> expected;
    // The prompt is the terms joined by a comma and a space, with a space in front. Ids from
    // specialTokenBegin up are special tokens and must not reach it.
    for (int token : tokenizer.encode(QStringLiteral(" Kubernetes, Postgres"))) {
        if (token < tokenizer.specialTokenBegin()) expected.push_back(token);
    }
    EXPECT_EQ(options->promptTokens, expected);
    EXPECT_EQ(options->promptTokens.size(), 2u);
    EXPECT_FLOAT_EQ(options->temperature, 0.0f);
    EXPECT_EQ(options->sampleLength, 224);
    EXPECT_FLOAT_EQ(options->compressionRatioThreshold, 2.4f);

    // With no terms the engine gets no options at all, not options with an empty prompt.
    vocabulary.clear();
    enqueue(1.0);
    ASSERT_TRUE(waitUntil([&] { return engine->calls() == 2 && !service->isTranscribing(); }));
    EXPECT_FALSE(engine->lastOptions().has_value());
}

TEST_F(EngineLifecycle, VocabularyComesFromTheUsersSoulFileByDefault) {
    TranscriptionEnvironment env = environment();
    // Without a vocabulary callback the service takes the terms from the soul file. Two tokens are
    // expected because the list under Other is not vocabulary.
    env.vocabulary = nullptr;
    service = std::make_unique<TranscriptionService>(env);
    ASSERT_TRUE(ContextFilesService::shared()
                    .writeSoul(QStringLiteral("# Me\n## Vocabulary\n- Kubernetes\n- Postgres\n## Other\n- not a term\n"))
                    .has_value());
    load();
    enqueue(1.0);
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(engine->lastOptions().has_value());
    EXPECT_EQ(engine->lastOptions()->promptTokens.size(), 2u);
}

TEST_F(EngineLifecycle, EngineWithoutTokenizerGetsNoOptions) {
    auto plain = std::make_shared<ScriptableSpeechEngine>(/*withTokenizer=*/false);
    factory->setEngine(plain);
    load();
    // Terms are set, but without a tokenizer they cannot be turned into prompt tokens, so the
    // options are left out.
    vocabulary = {QStringLiteral("Kubernetes")};
    enqueue(1.0);
    ASSERT_TRUE(waitUntil([&] { return plain->calls() == 1 && !service->isTranscribing(); }));
    EXPECT_FALSE(plain->lastOptions().has_value());
    plain->releaseAll();
}

}  // namespace
}  // namespace quorix::test
