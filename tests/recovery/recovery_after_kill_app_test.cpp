// The real application, recording spoken audio from a microphone of a private sound server and
// transcribing with a small generated model, killed (SIGKILL) at several moments in a meeting and
// launched again: every second of speech that reached a segment file ends up in exactly one
// microphone statement, and all of them in the one meeting they were spoken in, which recovery
// then closes at its last statement.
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
#include "support/pipe_feeder.h"
#include "support/private_sound_server.h"
#include "support/speech_clips.h"
#include "support/talking_whisper_model.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace quorix::test {
namespace {

constexpr int kRate = SpeechClip::kSampleRate;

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
        microphone = std::make_unique<PipeFeeder>(fifo, clip->samples, kRate);

        // A conferencing app runs, so speech starts a meeting at the next detection poll.
        const QString zoom = dir.filePath(QStringLiteral("zoom"));
        ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), zoom));
        ASSERT_TRUE(QFile::setPermissions(zoom, QFile::ReadOwner | QFile::ExeOwner));
        conferencing.start(zoom, {QStringLiteral("300")});
        ASSERT_TRUE(conferencing.waitForStarted());
    }
    void TearDown() override {
        conferencing.kill();
        conferencing.waitForFinished(5000);
    }

    // Speaks until the run has started a meeting, then `more` milliseconds longer.
    void speakIntoAMeeting(AppRun& run, int more) {
        microphone->repeat(true);
        ASSERT_TRUE(run.waitFor("(virtualMeeting) via us.zoom.xos", 30000)) << run.output().toStdString();
        settle(more);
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

    // Each spoken second's middle lies in exactly one microphone statement, each of those in the
    // one meeting of the store, which ends with its last statement.
    void expectEverySpokenSecondOnceInTheMeeting(const std::vector<RecoveryTimeRange>& seconds) {
        auto opened = ModelContainer::open({.storePath = dir.filePath(QStringLiteral("data/Quorix.store"))});
        ASSERT_TRUE(opened.has_value());
        const auto context = (*opened)->mainContext();
        auto rows = context->fetch(FetchDescriptor<Transcript>(
            Transcript::Fields::audioSourceRaw == QStringLiteral("microphone"), {Transcript::Fields::startTime.ascending()}));
        ASSERT_TRUE(rows.has_value());
        auto meetings = context->fetch(FetchDescriptor<Meeting>());
        ASSERT_TRUE(meetings.has_value());
        ASSERT_EQ(meetings->size(), 1u) << "one conversation, one meeting";
        const auto meeting = meetings->front();
        ASSERT_FALSE(seconds.empty());
        int lost = 0;
        int twice = 0;
        int outside = 0;
        QDateTime lastEnd;
        for (const RecoveryTimeRange& second : seconds) {
            const QDateTime middle = second.start.addMSecs(500);
            int holding = 0;
            for (const auto& row : *rows) {
                if (!(row->startTime() <= middle && middle < row->endTime())) continue;
                ++holding;
                if (!row->meeting() || row->meeting()->id() != meeting->id()) ++outside;
            }
            if (holding == 0) ++lost;
            if (holding > 1) ++twice;
        }
        for (const auto& row : *rows) lastEnd = std::max(lastEnd, row->endTime());
        EXPECT_EQ(lost, 0) << "of " << seconds.size() << " spoken seconds, in " << rows->size() << " statements";
        EXPECT_EQ(twice, 0) << "of " << seconds.size() << " spoken seconds";
        EXPECT_EQ(outside, 0) << "spoken seconds in a statement of no meeting or another one";
        EXPECT_EQ(meeting->endTime(), std::optional<QDateTime>(lastEnd));
    }

    QTemporaryDir dir;
    std::unique_ptr<PrivateSoundServer> server;
    std::unique_ptr<PipeFeeder> microphone;
    QProcess conferencing;
};

// Killed while speaking in a meeting (all of it still buffered in detection), launched again at
// once, killed again during the recovery pass that run starts, launched again after a pause.
TEST_F(RecoveryAfterKillingTheApp, MidSpeechAndDuringTheRecoveryPass) {
    auto first = launch();
    speakIntoAMeeting(*first, 6000);
    first->kill();
    microphone->repeat(false);
    const auto spoken = spokenSeconds();

    auto second = launch();
    ASSERT_TRUE(second->waitFor("Recovery pass:")) << second->output().toStdString();
    second->kill();
    settle(3000);

    auto third = launch();
    ASSERT_TRUE(third->waitFor("Closed interrupted meeting", 60000)) << third->output().toStdString();
    third->kill();
    expectEverySpokenSecondOnceInTheMeeting(spoken);
}

// A statement made live in a meeting, then 20 s more speech that detection still buffers when
// the app is killed (its recovery needs no minute of it); launched again at once.
TEST_F(RecoveryAfterKillingTheApp, SpeechAfterTheLastStatement) {
    auto first = launch();
    speakIntoAMeeting(*first, 2000);
    microphone->repeat(false);
    ASSERT_TRUE(first->waitFor("[microphone] [", 40000)) << "no live statement\n" << first->output().toStdString();
    microphone->repeat(true);
    settle(20000);
    first->kill();
    microphone->repeat(false);
    const auto spoken = spokenSeconds();

    auto second = launch();
    ASSERT_TRUE(second->waitFor("Closed interrupted meeting", 60000)) << second->output().toStdString();
    second->kill();
    expectEverySpokenSecondOnceInTheMeeting(spoken);
}

}  // namespace
}  // namespace quorix::test
