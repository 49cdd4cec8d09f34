// Spoken audio from both sources goes through speech detection, is cut at the pauses, transcribed
// (by the scripted engine, which reports where the voiced audio of each chunk lies) and stored as
// statements on a real store.
#include "engine/vad/silero_vad.h"
#include "speech/vad_service.h"
#include "support/components.h"
#include "support/speech_clips.h"
#include "transcription_fixture.h"

#include <cmath>

namespace quorix::test {
namespace {

constexpr std::size_t kBufferSamples = 512;  // 32 ms per delivered capture buffer
constexpr double kSampleRate = 16000.0;

// One segment from the first to the last clearly voiced sample of the chunk.
std::vector<SpeechResult> voicedSegment(std::span<const float> samples) {
    // These starting values leave first >= last when no sample exceeds 0.02, so a silent chunk
    // gives no result. A single loud sample gives first == last and is treated the same way.
    std::size_t first = samples.size();
    std::size_t last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) > 0.02f) {
            first = std::min(first, i);
            last = i;
        }
    }
    if (first >= last) return {};
    const QString text = QStringLiteral("words spoken in this chunk");
    // Times are relative to the chunk: a first voiced sample at index 8000 gives 0.5 s.
    return {SpeechResult{text, {{static_cast<float>(first / kSampleRate), static_cast<float>(last / kSampleRate), text}}}};
}

class SpeechPipeline : public TranscriptionFixture {
protected:
    // Returns void because the ASSERT and GTEST_SKIP macros inside leave the function with a plain
    // return.
    void runClipThroughThePipeline(bool trainedDetector);
};

TEST_F(SpeechPipeline, TrainedDetectorCutsTheSpokenClipIntoStatements) {
    // The helper reads an empty model path as the energy fallback, so without this skip a missing
    // model would fail its readiness check.
    if (sharedModelPath("silero-vad-v6.2.0.ggml.bin").empty())
        GTEST_SKIP() << "../shared/models/silero-vad-v6.2.0.ggml.bin is absent";
    runClipThroughThePipeline(true);
}

TEST_F(SpeechPipeline, EnergyFallbackCutsTheSpokenClipIntoStatements) {
    runClipThroughThePipeline(false);
}

void SpeechPipeline::runClipThroughThePipeline(bool trainedDetector) {
    if (!speechToolsAvailable()) GTEST_SKIP() << "espeak-ng and sox are needed to make the spoken clip";
    const auto clip = makeSpeechClip({{"The first sentence is about the quarterly plan.", 7.0},
                                      {"Then we talked about hiring two more engineers.", 7.0},
                                      {"Finally everyone agreed to meet again next week.", 7.0}});
    ASSERT_TRUE(clip.has_value()) << clip.error();
    ASSERT_EQ(clip->speech.size(), 3u);

    const std::string modelPath = trainedDetector ? sharedModelPath("silero-vad-v6.2.0.ggml.bin") : std::string();
    VADEnvironment vadEnv;
    vadEnv.loadDetector = [&](std::function<void(VoiceDetectorLoad)> done) {
        if (modelPath.empty()) return done(std::unexpected(QStringLiteral("no model: energy fallback")));
        auto loaded = SileroVad::load(modelPath);
        ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
        done(std::shared_ptr<const VoiceDetector>(std::move(*loaded)));
    };
    const auto first = makeMeeting(QStringLiteral("First"));
    const auto second = makeMeeting(QStringLiteral("Second"));
    // Reads the fixture's member on each call, so the switch made in the delivery loop reaches the
    // service without any further wiring.
    vadEnv.currentMeetingID = [this] { return currentMeeting; };
    std::vector<SpeechChunk> cut;
    vadEnv.chunkSink = [&](SpeechChunk chunk) {
        // Copied before the samples are moved out below; the length checks at the end need them in
        // cut.
        cut.push_back(chunk);
        service->enqueueChunk(std::move(chunk.samples), chunk.source, chunk.startTime, chunk.meetingID);
    };
    bool loadEnded = false;
    // The wrapper calls this copy. Calling vadEnv.loadDetector from inside its own replacement
    // would recurse without end.
    auto loader = vadEnv.loadDetector;
    vadEnv.loadDetector = [&](std::function<void(VoiceDetectorLoad)> done) {
        loader(std::move(done));
        loadEnded = true;
    };
    VADService vad(vadEnv);
    ASSERT_TRUE(waitUntil([&] { return loadEnded; }));
    ASSERT_EQ(vad.isReady(), trainedDetector);
    engine->setResponder(voicedSegment);
    load();

    // Both sources deliver the same clip, buffer by buffer, in real time on the manual clock.
    const auto& samples = clip->samples;
    // The meeting changes as the second sentence begins, so the first sentence's two chunks belong
    // to the first meeting and the other four to the second.
    const std::size_t switchAt = static_cast<std::size_t>(clip->speech[1].begin);
    currentMeeting = first->id();
    for (std::size_t at = 0; at < samples.size(); at += kBufferSamples) {
        if (at >= switchAt) currentMeeting = second->id();
        const std::size_t n = std::min(kBufferSamples, samples.size() - at);
        auto buffer = std::make_shared<const std::vector<float>>(samples.begin() + at, samples.begin() + at + n);
        // The clock moves before delivery, so a buffer arrives at the time its last sample ends:
        // the first full one at 512 / 16000 = 0.032 s. It moves once per pair, since both sources
        // hear the same stretch of audio.
        clock->advance(n / kSampleRate);
        for (AudioSource source : {AudioSource::microphone, AudioSource::systemAudio}) {
            vad.processBuffer(source, buffer);
            // Detection is drained before the next source or buffer is fed, so the manual clock
            // does not run ahead of queued work and the chunks keep the microphone-first order
            // tested below.
            if (vad.pendingDetectorItems(source) > 0) {
                bool idle = false;
                vad.whenDetectorIdle(source, [&] { idle = true; });
                ASSERT_TRUE(waitUntil([&] { return idle; }));
            }
        }
    }
    // Three sentences from two sources make six chunks. The wait also covers the service's queue,
    // because the stored rows are read next.
    ASSERT_TRUE(waitUntil([&] { return cut.size() == 6 && !service->isTranscribing() && service->pendingChunks().empty(); }, 20000))
        << cut.size() << " chunks cut";

    // Each chunk holds one sentence and ends in the pause after it.
    for (std::size_t i = 0; i < cut.size(); ++i) {
        const SpeechChunk& chunk = cut[i];
        // Chunks come in pairs, so 0 and 1 hold the first sentence, 2 and 3 the second, 4 and 5
        // the third.
        const SpeechInterval& sentence = clip->speech[i / 2];
        const double chunkStart = kT0.msecsTo(chunk.startTime) / 1000.0;
        const double chunkEnd = chunkStart + chunk.samples.size() / kSampleRate;
        EXPECT_EQ(chunk.source, i % 2 == 0 ? AudioSource::microphone : AudioSource::systemAudio);
        // For a sentence beginning at 7 s, the chunk may start anywhere from 5.9 s to 7.3 s.
        EXPECT_LE(chunkStart, sentence.begin / kSampleRate + 0.3) << "chunk " << i;
        EXPECT_GE(chunkStart, sentence.begin / kSampleRate - 1.1) << "chunk " << i;
        EXPECT_GT(chunkEnd, sentence.end / kSampleRate) << "chunk " << i;
        // The last sentence has no successor to bound the end of its chunk.
        if (i / 2 + 1 < clip->speech.size()) {
            EXPECT_LT(chunkEnd, clip->speech[i / 2 + 1].begin / kSampleRate) << "chunk " << i;
        }
        EXPECT_EQ(chunk.meetingID, i < 2 ? first->id() : second->id()) << "chunk " << i;
    }

    // One statement per chunk, timed on the spoken words, labelled by source, in its meeting.
    const auto statements = rows();
    ASSERT_EQ(statements.size(), 6u);
    for (std::size_t i = 0; i < statements.size(); ++i) {
        const auto& row = statements[i];
        const SpeechInterval& sentence = clip->speech[i / 2];
        // The energy test opens a run only after its first loud block of 4096 samples (256 ms).
        const double startSlack = trainedDetector ? 0.15 : 0.3;
        // The row time is the chunk's start plus the offset found by voicedSegment: a chunk from
        // 6.5 s with voice at 0.5 s should give a row at 7.0 s. An error in either part shows
        // here.
        EXPECT_NEAR(kT0.msecsTo(row->startTime()) / 1000.0, sentence.begin / kSampleRate, startSlack) << "row " << i;
        EXPECT_NEAR(kT0.msecsTo(row->endTime()) / 1000.0, sentence.end / kSampleRate, 0.15) << "row " << i;
        // The source is read from the row and not from the parity of i, so the two rows of a pair
        // may come in either order.
        const bool remote = row->audioSourceRaw() == QLatin1String("systemAudio");
        EXPECT_EQ(row->speakerLabel(), remote ? QStringLiteral("Remote Speaker") : QStringLiteral("Speaker"));
        ASSERT_NE(row->meeting(), nullptr);
        EXPECT_EQ(row->meeting()->id(), i < 2 ? first->id() : second->id()) << "row " << i;
    }
    EXPECT_EQ(service->transcriptCount(), 6);
}

}  // namespace
}  // namespace quorix::test
