// The real application, recording spoken audio from a microphone of a private sound server and
// transcribing with a small generated model, killed (SIGKILL) at several moments and launched
// again: every second of speech that reached a segment file ends up in exactly one microphone
// statement.
//
// The generated model says the same five words over the whole of whatever chunk it hears, so a
// statement's times are its chunk's. Detection cuts a microphone run only after about 15 s without
// speech; speech with short pauses stays buffered in detection until then, which is what a kill
// loses unless recovery takes it.
#include "capture/audio_segment_windows.h"
#include "model/audio_source.h"
#include "engine/whisper/test_model_file.h"
#include "model/meeting.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/transcript.h"
#include "recovery/recovery_planning.h"
#include "speech/voice_detector_loader.h"
#include "support/components.h"
#include "support/core_application.h"
#include "support/event_loop.h"
#include "support/private_sound_server.h"
#include "support/speech_clips.h"
#include "support/talking_whisper_model.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace quorix::test {
namespace {

constexpr int kRate = SpeechClip::kSampleRate;

// Writes float samples into the pipe source at real-time pace: the clip over and over while
// speaking, silence otherwise.
class SpeakingMicrophone {
public:
    SpeakingMicrophone(QString fifo, std::vector<float> clip) : fifo_(std::move(fifo)), clip_(std::move(clip)) {
        thread_ = std::thread([this] { run(); });
    }
    ~SpeakingMicrophone() {
        stop_ = true;
        thread_.join();
    }
    void speak(bool on) { speaking_ = on; }

private:
    void run() {
        const int fd = ::open(QFile::encodeName(fifo_).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;
        constexpr auto kBlock = std::chrono::milliseconds(20);
        std::vector<float> block(kRate / 50);
        std::size_t position = 0;
        auto due = std::chrono::steady_clock::now();
        while (!stop_) {
            for (float& sample : block) {
                sample = speaking_ ? clip_[position] : 0.0f;
                if (speaking_) position = (position + 1) % clip_.size();
            }
            const char* data = reinterpret_cast<const char*>(block.data());
            std::size_t left = block.size() * sizeof(float);
            while (left > 0 && !stop_) {
                const ssize_t written = ::write(fd, data, left);
                if (written < 0 && errno == EAGAIN) {
                    pollfd waiting{fd, POLLOUT, 0};
                    ::poll(&waiting, 1, 20);
                    continue;
                }
                if (written <= 0) break;
                data += written;
                left -= static_cast<std::size_t>(written);
            }
            due += kBlock;
            std::this_thread::sleep_until(due);
        }
        ::close(fd);
    }

    QString fifo_;
    std::vector<float> clip_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> speaking_{false};
    std::thread thread_;
};

// One run of the application on the test's data folder; its log is gathered as it comes.
class AppRun {
public:
    explicit AppRun(const QTemporaryDir& dir) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();  // with PULSE_SERVER
        environment.insert(QStringLiteral("QUORIX_DATA_DIR"), dir.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("QUORIX_STATE_DIR"), dir.filePath(QStringLiteral("state")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QUORIX_LOG_STDERR"), QStringLiteral("1"));
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process_, &QProcess::readyRead, [this] { output_ += process_.readAll(); });
        process_.start(QStringLiteral(QUORIX_APP_EXECUTABLE), {});
    }
    ~AppRun() { kill(); }

    bool waitFor(const char* text, int milliseconds = 30000) {
        return waitUntil([&] { return output_.contains(text) || process_.state() == QProcess::NotRunning; }, milliseconds) &&
               output_.contains(text);
    }
    void kill() {
        if (process_.state() == QProcess::NotRunning) return;
        ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
        process_.waitForFinished(10000);
    }
    const QByteArray& output() const { return output_; }

private:
    QProcess process_;
    QByteArray output_;
};

class RecoveryAfterKillingTheApp : public ::testing::Test {
protected:
    void SetUp() override {
        QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_PULSE");
        ensureCoreApplication();
        if (!speechToolsAvailable()) GTEST_SKIP() << "espeak-ng and sox are needed to make the spoken audio";
        const std::string vocabulary = sharedModelPath("whisper-vocab-en.ggml.bin");
        const std::string detector = sharedModelPath(kVoiceDetectorModelFile);
        if (vocabulary.empty() || detector.empty())
            GTEST_SKIP() << "../shared/models/whisper-vocab-en.ggml.bin and " << kVoiceDetectorModelFile << " are needed";
        ASSERT_TRUE(dir.isValid());
        const QString models = dir.filePath(QStringLiteral("data/Models"));
        ASSERT_TRUE(QDir().mkpath(models));
        ASSERT_TRUE(QFile::copy(QString::fromStdString(detector), QDir(models).filePath(QLatin1String(kVoiceDetectorModelFile))));
        whisper::test::writeFile(QDir(models).filePath(QStringLiteral("ggml-small.bin")).toStdString(),
                                 makeTalkingModel(vocabulary).bytes);
        {
            // Nothing is fetched: model downloads find no server.
            QDir().mkpath(dir.filePath(QStringLiteral("config/Quorix")));
            QSettings settings(dir.filePath(QStringLiteral("config/Quorix/Quorix.conf")), QSettings::IniFormat);
            settings.setValue("whisperModel", "openai_whisper-small");
            settings.setValue("whisperModelBaseURL", "http://127.0.0.1:9/");
            settings.setValue("vadModelBaseURL", "http://127.0.0.1:9/");
        }

        const QString fifo = dir.filePath(QStringLiteral("mic.fifo"));
        server = std::make_unique<PrivateSoundServer>(QStringList{
            QStringLiteral("module-null-sink sink_name=kill_test_out"),
            QStringLiteral("module-pipe-source source_name=kill_test_mic file=%1 format=float32le rate=%2 channels=1").arg(fifo).arg(kRate)});
        ASSERT_TRUE(server->start());
        server->pactl({QStringLiteral("set-default-source"), QStringLiteral("kill_test_mic")});
        server->pactl({QStringLiteral("set-default-sink"), QStringLiteral("kill_test_out")});

        // Sentences with short pauses: one run for detection until the speech stops for 15 s.
        const auto clip = makeSpeechClip({{"Let us go through the budget for the next quarter.", 1.0},
                                          {"The team agreed to review the schedule on Friday.", 1.5},
                                          {"Please send the plan to everyone before the call.", 1.0}},
                                         {.leadingSilenceSeconds = 0.2});
        ASSERT_TRUE(clip.has_value()) << clip.error();
        microphone = std::make_unique<SpeakingMicrophone>(fifo, clip->samples);
    }

    std::unique_ptr<AppRun> launch() {
        auto run = std::make_unique<AppRun>(dir);
        EXPECT_TRUE(run->waitFor("Audio capture started (recording: 1)")) << run->output().toStdString();
        return run;
    }

    // The seconds of speech in the microphone segments on disk: one-second steps whose level is
    // well above the silence of the pipe.
    std::vector<RecoveryTimeRange> spokenSeconds() {
        std::vector<RecoveryTimeRange> seconds;
        for (const AudioSegmentWindow& segment : listAudioSegmentWindows(dir.filePath(QStringLiteral("data/Audio")), 0.0)) {
            if (segment.source != AudioSource::microphone) continue;
            const auto samples = readAudioWindowNow(segment.url, 0, segment.duration);
            if (!samples) continue;
            for (std::size_t at = 0; at + kRate <= samples->size(); at += kRate) {
                if (rootMeanSquare(samples->data() + at, kRate) < 0.01f) continue;
                const QDateTime start = segment.start.addMSecs(static_cast<qint64>(at * 1000 / kRate));
                seconds.push_back({start, start.addSecs(1)});
            }
        }
        return seconds;
    }

    // Each spoken second's middle lies in exactly one microphone statement.
    void expectEverySpokenSecondOnce(const std::vector<RecoveryTimeRange>& seconds) {
        auto opened = ModelContainer::open({.storePath = dir.filePath(QStringLiteral("data/Quorix.store"))});
        ASSERT_TRUE(opened.has_value());
        auto rows = (*opened)->mainContext()->fetch(FetchDescriptor<Transcript>(
            Transcript::Fields::audioSourceRaw == QStringLiteral("microphone"), {Transcript::Fields::startTime.ascending()}));
        ASSERT_TRUE(rows.has_value());
        ASSERT_FALSE(seconds.empty());
        int lost = 0;
        int twice = 0;
        for (const RecoveryTimeRange& second : seconds) {
            const QDateTime middle = second.start.addMSecs(500);
            int holding = 0;
            for (const auto& row : *rows) {
                if (row->startTime() <= middle && middle < row->endTime()) ++holding;
            }
            if (holding == 0) ++lost;
            if (holding > 1) ++twice;
        }
        EXPECT_EQ(lost, 0) << "of " << seconds.size() << " spoken seconds, in " << rows->size() << " statements";
        EXPECT_EQ(twice, 0) << "of " << seconds.size() << " spoken seconds";
    }

    QTemporaryDir dir;
    std::unique_ptr<PrivateSoundServer> server;
    std::unique_ptr<SpeakingMicrophone> microphone;
};

// Killed while speaking (all of it still buffered in detection), launched again at once, killed
// again during the recovery pass that run starts, launched again after a pause.
TEST_F(RecoveryAfterKillingTheApp, MidSpeechAndDuringTheRecoveryPass) {
    auto first = launch();
    microphone->speak(true);
    settle(12000);
    first->kill();
    microphone->speak(false);
    const auto spoken = spokenSeconds();

    auto second = launch();
    ASSERT_TRUE(second->waitFor("Recovery pass:")) << second->output().toStdString();
    second->kill();
    settle(3000);

    auto third = launch();
    ASSERT_TRUE(third->waitFor("Recovery pass finished")) << third->output().toStdString();
    third->kill();
    expectEverySpokenSecondOnce(spoken);
}

// A statement made live, then 20 s more speech that detection still buffers when the app is
// killed (its recovery needs no minute of it); launched again at once.
TEST_F(RecoveryAfterKillingTheApp, SpeechAfterTheLastStatement) {
    auto first = launch();
    microphone->speak(true);
    settle(5000);
    microphone->speak(false);
    ASSERT_TRUE(first->waitFor("[microphone] [", 40000)) << "no live statement\n" << first->output().toStdString();
    microphone->speak(true);
    settle(20000);
    first->kill();
    microphone->speak(false);
    const auto spoken = spokenSeconds();

    auto second = launch();
    ASSERT_TRUE(second->waitFor("Recovery pass finished")) << second->output().toStdString();
    second->kill();
    expectEverySpokenSecondOnce(spoken);
}

}  // namespace
}  // namespace quorix::test
