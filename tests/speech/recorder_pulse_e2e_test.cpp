// The recorder end to end on a real sound server. A spoken clip is the microphone (a pipe source
// made the default source) and another is played by a separate application into the null sink;
// the real capture service delivers both to speech detection (the trained detector), the chunks
// cut at the pauses are transcribed by the Whisper engine on a small generated model, and the
// statements land in a store on disk.
//
// The generated model is built to say the same five words, bracketed by the timestamps 0.00 and
// 30.00, whatever it hears, so every chunk gives exactly one statement that spans the whole chunk:
// the statement times show where each chunk was cut.
#include "core/app_settings.h"
#include "core/clock.h"
#include "capture/audio_capture_service.h"
#include "engine/whisper/test_model_file.h"
#include "model/meeting.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/transcript.h"
#include "platform/audio/pulse_input_system.h"
#include "platform/audio/pulse_system_audio_backend.h"
#include "recovery/audio_recovery_service.h"
#include "speech/transcription_service.h"
#include "speech/vad_service.h"
#include "speech/voice_detector_loader.h"
#include "support/components.h"
#include "support/core_application.h"
#include "support/loopback_http_server.h"
#include "support/pipe_feeder.h"
#include "support/sound_server_control.h"
#include "support/speech_clips.h"
#include "support/talking_whisper_model.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace quorix::test {
namespace {

constexpr double kClipRate = SpeechClip::kSampleRate;
// The microphone's native rate. Capture hands the microphone over in buffers of the same duration at
// every rate (about 85 ms) and detection ends a run after 176 silent buffers, so a pause of about
// 15 s cuts a microphone run on any device.
constexpr int kMicRate = 48000;
// Long enough after each microphone sentence for that cut.
constexpr double kMicPauseSeconds = 16.5;
constexpr int kUpsample = kMicRate / SpeechClip::kSampleRate;

std::vector<float> upsample(const std::vector<float>& samples, int factor) {
    std::vector<float> out(samples.size() * static_cast<std::size_t>(factor));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float next = i + 1 < samples.size() ? samples[i + 1] : 0.0f;
        for (int k = 0; k < factor; ++k) {
            out[i * static_cast<std::size_t>(factor) + static_cast<std::size_t>(k)] =
                samples[i] + (next - samples[i]) * static_cast<float>(k) / static_cast<float>(factor);
        }
    }
    return out;
}

// 16-bit PCM WAV, mono.
bool writeWav(const QString& path, const std::vector<float>& samples, int rate) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    auto u32 = [&](std::uint32_t v) { file.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { file.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
    file.write("RIFF");
    u32(36 + bytes);
    file.write("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(static_cast<std::uint32_t>(rate));
    u32(static_cast<std::uint32_t>(rate) * 2);
    u16(2);
    u16(16);
    file.write("data");
    u32(bytes);
    for (float s : samples) u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f))));
    return file.error() == QFile::NoError;
}

struct CutChunk {
    AudioSource source;
    QDateTime start;
    QDateTime end;
    std::optional<QUuid> meetingID;
};

class RecorderOnPulse : public ::testing::Test {
protected:
    void SetUp() override {
        QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_PULSE");
        ensureCoreApplication();
        if (!speechToolsAvailable()) GTEST_SKIP() << "espeak-ng and sox are needed to make the spoken clips";
        vocabularyHeader_ = sharedModelPath("whisper-vocab-en.ggml.bin");
        voiceModel_ = sharedModelPath(kVoiceDetectorModelFile);
        if (vocabularyHeader_.empty() || voiceModel_.empty())
            GTEST_SKIP() << "../shared/models/whisper-vocab-en.ggml.bin and " << kVoiceDetectorModelFile << " are needed";
        ASSERT_TRUE(dir_.isValid());
        // The sound server is shared with the capture tests, which change its defaults too.
        ASSERT_TRUE(turn_.take());

        qputenv("QUORIX_DATA_DIR", dir_.filePath(QStringLiteral("data")).toUtf8());
        AppSettings::useStoreFile(dir_.filePath(QStringLiteral("settings.ini")));
        const QString models = dir_.filePath(QStringLiteral("data/Models"));
        ASSERT_TRUE(QDir().mkpath(models));
        ASSERT_TRUE(QFile::copy(QString::fromStdString(voiceModel_), QDir(models).filePath(QLatin1String(kVoiceDetectorModelFile))));
        talking_ = makeTalkingModel(vocabularyHeader_);
        whisper::test::writeFile(QDir(models).filePath(QStringLiteral("ggml-small.bin")).toStdString(), talking_.bytes);

        auto opened = ModelContainer::open({.storePath = dir_.filePath(QStringLiteral("Quorix.store"))});
        ASSERT_TRUE(opened.has_value());
        container_ = *opened;
        recovery_ = std::make_unique<AudioRecoveryService>(dir_.filePath(QStringLiteral("recovery")));
    }

    void TearDown() override {
        // The process-wide services outlive the test: leave them holding nothing of it.
        for (const auto& connection : connections_) QObject::disconnect(connection);
        if (capture_ && capture_->isRecording()) capture_->stopCapture(false);
        capture_.reset();
        tap_.reset();
        if (servicesConfigured_) {
            VADService::shared().configure({});
            TranscriptionService::shared().configure({});
        }
        for (auto* process : players_) {
            process->kill();
            process->waitForFinished(2000);
            delete process;
        }
        feeder_.reset();
        if (!micModule_.isEmpty()) pactl({QStringLiteral("unload-module"), micModule_});
        turn_.release();
        AppSettings::useStoreFile({});
    }

    void loadMicrophone(std::vector<float> clip) {
        const QString fifo = dir_.filePath(QStringLiteral("mic.fifo"));
        micModule_ = pactl({QStringLiteral("load-module"), QStringLiteral("module-pipe-source"),
                            QStringLiteral("source_name=quorix_test_speaking_mic"), QStringLiteral("file=") + fifo,
                            QStringLiteral("format=float32le"), QStringLiteral("rate=%1").arg(kMicRate),
                            QStringLiteral("channels=1"), QStringLiteral("source_properties=device.description=SpeakingMicrophone")});
        ASSERT_FALSE(micModule_.isEmpty());
        pactl({QStringLiteral("set-default-source"), QStringLiteral("quorix_test_speaking_mic")});
        pactl({QStringLiteral("set-default-sink"), QStringLiteral("quorix_test_out")});
        feeder_ = std::make_unique<PipeFeeder>(fifo, std::move(clip), kMicRate);
    }

    void play(const QString& wav) {
        auto* process = new QProcess();
        process->start(QStringLiteral("paplay"), {QStringLiteral("--device=quorix_test_out"), wav});
        players_.push_back(process);
    }

    std::vector<std::shared_ptr<Transcript>> rows() {
        auto fetched = container_->mainContext()->fetch(
            FetchDescriptor<Transcript>(Transcript::Fields::text != QString(), {Transcript::Fields::startTime.ascending()}));
        return fetched ? *fetched : std::vector<std::shared_ptr<Transcript>>{};
    }

    std::shared_ptr<Meeting> makeMeeting(const QString& title) {
        auto meeting = Meeting::create(title, QDateTime::currentDateTimeUtc(), MeetingType::conversation);
        container_->mainContext()->insert(meeting);
        EXPECT_TRUE(container_->mainContext()->save().has_value());
        return meeting;
    }

    QTemporaryDir dir_;
    std::string vocabularyHeader_;
    std::string voiceModel_;
    TalkingModel talking_;
    test::SoundServerTurn turn_;
    std::shared_ptr<ModelContainer> container_;
    std::unique_ptr<AudioRecoveryService> recovery_;
    QString micModule_;
    std::unique_ptr<PipeFeeder> feeder_;
    std::vector<QProcess*> players_;
    std::vector<QMetaObject::Connection> connections_;
    // Capture as the application builds it, but owned by the test so that its worker threads end
    // with it rather than running on while the process exits.
    std::unique_ptr<SystemAudioTapService> tap_;
    std::unique_ptr<AudioCaptureService> capture_;
    bool servicesConfigured_ = false;
};

TEST_F(RecorderOnPulse, SpokenSentencesFromBothSourcesBecomeOneStatementPerSentence) {
    const auto mic = makeSpeechClip({{"The first sentence is about the quarterly plan.", kMicPauseSeconds},
                                     {"Then we talked about hiring two more engineers.", kMicPauseSeconds},
                                     {"Finally everyone agreed to meet again next week.", kMicPauseSeconds}});
    ASSERT_TRUE(mic.has_value()) << mic.error();
    ASSERT_EQ(mic->speech.size(), 3u);
    // The first two seconds of a fresh system-audio tap are silent, so the remote side starts late.
    const auto remote = makeSpeechClip({{"Can everyone hear me on the call today?", 3.0},
                                        {"I will send the notes after this meeting.", 3.0}},
                                       {.leadingSilenceSeconds = 4.0});
    ASSERT_TRUE(remote.has_value()) << remote.error();
    ASSERT_EQ(remote->speech.size(), 2u);
    const QString remoteWav = dir_.filePath(QStringLiteral("remote.wav"));
    ASSERT_TRUE(writeWav(remoteWav, remote->samples, SpeechClip::kSampleRate));
    loadMicrophone(upsample(mic->samples, kUpsample));

    const auto first = makeMeeting(QStringLiteral("Planning"));
    const auto second = makeMeeting(QStringLiteral("Follow-up"));
    std::optional<QUuid> currentMeeting = first->id();

    // Speech detection as the application configures it; the sink records each cut on its way
    // to transcription and moves on to the second meeting after the first cut, so the rows of the
    // first chunk are saved while another meeting is current.
    std::vector<CutChunk> cuts;
    VADEnvironment vadEnv;
    vadEnv.currentMeetingID = [&] { return currentMeeting; };
    vadEnv.chunkSink = [&](SpeechChunk chunk) {
        const double length = static_cast<double>(chunk.samples.size()) / kClipRate;
        cuts.push_back({chunk.source, chunk.startTime, chunk.startTime.addMSecs(std::llround(length * 1000.0)), chunk.meetingID});
        currentMeeting = second->id();
        TranscriptionService::shared().enqueueChunk(std::move(chunk.samples), chunk.source, chunk.startTime, chunk.meetingID);
    };
    VADService& vad = VADService::shared();
    servicesConfigured_ = true;
    vad.configure(vadEnv);
    ASSERT_TRUE(waitUntil([&] { return vad.isReady(); }, 30000)) << "the voice detector did not load";

    TranscriptionEnvironment env;
    env.selectedModel = [] { return AppConfig::WhisperModel::small; };
    env.vocabulary = [] { return QStringList(); };
    env.currentMeetingID = [&] { return currentMeeting; };
    env.modelContext = [this] { return container_->mainContext(); };
    env.recovery = recovery_.get();
    TranscriptionService& transcription = TranscriptionService::shared();
    transcription.configure(env);
    bool loaded = false;
    transcription.initialize([&] { loaded = true; });
    ASSERT_TRUE(waitUntil([&] { return loaded; }, 60000));
    ASSERT_TRUE(transcription.isInitialized()) << transcription.errorMessageText().toStdString();

    tap_ = std::make_unique<SystemAudioTapService>(std::make_shared<PulseSystemAudioBackend>(), QCoreApplication::applicationPid());
    capture_ = std::make_unique<AudioCaptureService>(AudioCaptureService::Dependencies{
        std::make_shared<PulseInputSystem>(), tap_.get(), dir_.filePath(QStringLiteral("data/Audio")), nullptr});
    AudioCaptureService& capture = *capture_;
    connections_.push_back(QObject::connect(
        &capture, &AudioCaptureService::audioBufferCaptured, &vad,
        [&vad](const CapturedAudioBuffer& buffer) { vad.processBuffer(buffer.source, buffer.samples); }, Qt::QueuedConnection));
    connections_.push_back(QObject::connect(&capture, &AudioCaptureService::speechDetectionResetRequested, &vad,
                                            [&vad] { vad.reset(); }, Qt::QueuedConnection));

    const QDateTime remoteStart = QDateTime::currentDateTimeUtc();
    play(remoteWav);
    ASSERT_TRUE(waitUntil([&] { return !pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")}).isEmpty(); }));
    // The player began somewhere between the launch and the moment its stream was seen; on a busy
    // machine that can take a while, and the remote side's timing is only known that closely.
    const double remoteLaunchSeconds = secondsBetween(remoteStart, QDateTime::currentDateTimeUtc());
    auto started = capture.startCapture();
    QCoro::waitFor(started);
    ASSERT_TRUE(capture.isRecording()) << capture.errorMessage().toStdString();
    ASSERT_EQ(capture.systemAudioErrorMessageValue(), std::nullopt) << capture.systemAudioErrorMessage().toStdString();
    const QDateTime micStart = feeder_->play();

    auto count = [&](AudioSource source) {
        return std::ranges::count_if(cuts, [&](const CutChunk& c) { return c.source == source; });
    };
    const bool allCut = waitUntil([&] {
        return feeder_->finished() && count(AudioSource::microphone) >= 3 && count(AudioSource::systemAudio) >= 2;
    }, 90000);
    capture.stopCapture(false);
    waitUntil([] { return false; }, 300);  // a flush at the stop would have been handed over by now
    ASSERT_TRUE(waitUntil([&] { return transcription.isIdle(); }, 30000));
    ASSERT_TRUE(allCut) << "microphone chunks " << count(AudioSource::microphone) << ", system chunks "
                        << count(AudioSource::systemAudio);

    // One chunk per sentence: it begins up to a second (the pre-roll) before the sentence and is
    // cut in the pause after it, once 176 buffers without speech have been delivered (buffers of
    // about 85 ms from the microphone, 10 ms cycles of the system-audio mix), and nothing is
    // left to flush at the stop. Audio reaches detection some tens of milliseconds after it was
    // written, and the remote clip starts whenever the player gets going (between its launch and
    // the moment its stream was seen), hence the slack.
    struct Expected {
        AudioSource source;
        const SpeechClip* clip;
        QDateTime clipStart;
        double late;  // how much later than written the clip may reach capture
        double bufferSeconds;
    };
    const Expected expectations[] = {{AudioSource::microphone, &*mic, micStart, 0.0, micTapBufferFrames(kMicRate) / double(kMicRate)},
                                     {AudioSource::systemAudio, &*remote, remoteStart, 0.5 + remoteLaunchSeconds, 0.010}};
    for (const auto& [source, clip, clipStart, late, bufferSeconds] : expectations) {
        std::vector<CutChunk> chunks;
        std::ranges::copy_if(cuts, std::back_inserter(chunks), [&](const CutChunk& c) { return c.source == source; });
        ASSERT_EQ(chunks.size(), clip->speech.size()) << rawValue(source).toStdString();
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            const double begin = clip->speech[i].begin / kClipRate;
            const double end = clip->speech[i].end / kClipRate;
            const double chunkStart = secondsBetween(clipStart, chunks[i].start);
            const double chunkEnd = secondsBetween(clipStart, chunks[i].end);
            SCOPED_TRACE(rawValue(source).toStdString() + " chunk " + std::to_string(i) + " from " +
                         std::to_string(chunkStart) + " s to " + std::to_string(chunkEnd) + " s");
            EXPECT_GE(chunkStart, begin - 1.3);
            // The pre-roll reaches back a second from where the detector heard the speech start.
            EXPECT_LE(chunkStart, begin - 0.2 + late);
            const double nextBegin = i + 1 < chunks.size() ? clip->speech[i + 1].begin / kClipRate
                                                           : static_cast<double>(clip->samples.size()) / kClipRate;
            EXPECT_LT(chunkEnd, nextBegin + late);
            EXPECT_GT(chunkEnd - end, VADService::silenceFlushThreshold * bufferSeconds - 0.1);
        }
    }

    // The first cut carries the first meeting, every later one the second.
    ASSERT_FALSE(cuts.empty());
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        EXPECT_EQ(cuts[i].meetingID, i == 0 ? first->id() : second->id()) << "cut " << i;
    }

    // One statement per chunk, over the whole chunk, labelled by its source, in the stamped meeting.
    const auto statements = rows();
    ASSERT_EQ(statements.size(), cuts.size());
    EXPECT_EQ(transcription.transcriptCount(), static_cast<qint64>(cuts.size()));
    for (const auto& row : statements) {
        SCOPED_TRACE(row->audioSourceRaw().toStdString() + " statement at " + row->startTime().toString(Qt::ISODateWithMs).toStdString());
        const auto cut = std::ranges::find_if(cuts, [&](const CutChunk& c) {
            return rawValue(c.source) == row->audioSourceRaw() && c.start == row->startTime();
        });
        ASSERT_NE(cut, cuts.end()) << "no chunk starts where the statement does";
        EXPECT_LE(std::abs(cut->end.msecsTo(row->endTime())), 2);
        EXPECT_EQ(row->speakerLabel(), cut->source == AudioSource::microphone ? QStringLiteral("Speaker") : QStringLiteral("Remote Speaker"));
        EXPECT_EQ(row->text(), QString::fromStdString(talking_.text));
        ASSERT_NE(row->meeting(), nullptr);
        EXPECT_EQ(row->meeting()->id(), cut->meetingID);
    }
    // Within each source the statements follow one another. Chunk times are read from the wall
    // clock at each cut, so the moment the main thread gets to a buffer may shift a boundary by a
    // few milliseconds; beyond that they do not overlap.
    for (const AudioSource source : {AudioSource::microphone, AudioSource::systemAudio}) {
        QDateTime previousEnd;
        for (const auto& row : statements) {
            if (row->audioSourceRaw() != rawValue(source)) continue;
            EXPECT_LT(row->startTime(), row->endTime());
            if (previousEnd.isValid()) {
                EXPECT_LT(row->startTime().msecsTo(previousEnd), 100);
            }
            previousEnd = row->endTime();
        }
    }
}

}  // namespace
}  // namespace quorix::test
