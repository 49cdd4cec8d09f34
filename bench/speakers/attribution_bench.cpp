// The attribution pass on a long generated two-source meeting (the user plus the far side heard
// through a room on the microphone, the far side on system audio; segment files of 300 s, one
// statement per turn and an echo statement per far-side turn):
// - the pass's wall time and the process's peak memory during the pass (the generated audio is
//   written to disk and dropped first);
// - Whisper's real-time factor (encoder over one 30 s window, base size with generated weights,
//   every core as live transcription runs it) alone, and while the same pass runs again over a
//   second meeting on the same audio (the diarizer runs at background priority, and its parallel
//   stages wait while Whisper computes; Whisper encodes at most 20 windows back to back while the diarizer
//   works, then stops).
//
// Usage: attribution_bench [--minutes=N]   (60 when not given; pin it to a few cores with taskset on
// a shared machine: Whisper and the diarizer size themselves to the cores it may use)

#include "capture/audio_file.h"
#include "capture/file_dates.h"
#include "engine/whisper/tensor_ops.h"
#include "engine/whisper/thread_pool.h"
#include "engine/whisper/whisper_encoder.h"
#include "engine/whisper/whisper_model.h"
#include "model/meeting.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/transcript.h"
#include "process_measures.h"
#include "speakers/diarization_service.h"
#include "speakers/speaker_attribution_service.h"
#include "speakers/speaker_id_service.h"
#include "test_model_file.h"
#include "two_source_meeting.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

namespace {

using namespace quorix;
using bench::resetPeak;
using bench::secondsSince;
using bench::statusKb;
using bench::SteadyClock;

QDateTime meetingStart() { return QDateTime(QDate(2026, 3, 2), QTime(9, 0, 0), Qt::UTC); }

void writeSegments(const QString& folder, AudioSource source, const std::vector<float>& samples) {
    constexpr std::size_t kSegment = 300 * 16000;
    for (std::size_t begin = 0; begin < samples.size(); begin += kSegment) {
        const QDateTime start = meetingStart().addSecs(static_cast<qint64>(begin / 16000));
        const QString path =
            QDir(folder).filePath(rawValue(source) + "_" + start.toLocalTime().toString("yyyy-MM-dd_HH-mm-ss") + ".caf");
        auto writer = SegmentFileWriter::createExclusive(path);
        if (!writer) std::abort();
        (void)(*writer)->write(std::span<const float>(samples).subspan(begin, std::min(kSegment, samples.size() - begin)));
    }
}

// Encoder times of one 30 s window while `running` holds (at least `minimumRuns`, at most
// `maximumRuns` times).
std::vector<double> encoderTimes(const whisper::WhisperModel& model, int threads, const std::atomic<bool>& running,
                                 int minimumRuns, int maximumRuns) {
    const whisper::SingleThreadedBlas blas;
    whisper::ThreadPool pool(threads);
    whisper::WhisperEncoder encoder(model, pool);
    std::vector<float> mel(static_cast<std::size_t>(model.hparams().nMels) * whisper::WhisperEncoder::kFrames);
    for (std::size_t i = 0; i < mel.size(); ++i) mel[i] = static_cast<float>(std::sin(static_cast<double>(i) * 0.01));
    encoder.encode(mel.data());  // warm-up
    std::vector<double> times;
    while (static_cast<int>(times.size()) < minimumRuns || (running && static_cast<int>(times.size()) < maximumRuns)) {
        const auto start = SteadyClock::now();
        encoder.encode(mel.data());
        times.push_back(secondsSince(start));
    }
    return times;
}

constexpr int kBesideRuns = 20;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.quorix.app.*.info=false"));
    double minutes = 60;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--minutes=", 0) == 0) minutes = std::stod(argument.substr(10));
    }
    QTemporaryDir folder;
    const QString audio = QDir(folder.path()).filePath("Audio");
    QDir().mkpath(audio);
    setFileCreationDateReader([](const QString&) { return std::optional<QDateTime>(); });

    // The meeting: about 5 s per turn with its pause.
    const test::EchoRoom& room = test::rooms().front();
    const int turns = static_cast<int>(minutes * 60 / 5.0);
    std::vector<test::MeetingTurn> spoken;
    double seconds = 0;
    {
        test::TwoSourceMeeting generated = test::makeTwoSourceMeeting(turns, room);
        seconds = static_cast<double>(generated.microphone.size()) / 16000.0;
        writeSegments(audio, AudioSource::microphone, generated.microphone);
        writeSegments(audio, AudioSource::systemAudio, generated.system);
        spoken = std::move(generated.turns);
    }
    auto container = *ModelContainer::open({.storePath = QDir(folder.path()).filePath("Quorix.store")});
    auto context = container->mainContext();
    // Two meetings over the same audio: one for the pass alone, one for the pass beside Whisper.
    const auto makeMeeting = [&] {
        auto meeting = Meeting::create("Conversation", meetingStart(), MeetingType::conversation);
        context->insert(meeting);
        const auto addRow = [&](AudioSource source, double start, double end) {
            auto row = Transcript::create("words", meetingStart().addMSecs(std::llround(start * 1000)),
                                          meetingStart().addMSecs(std::llround(end * 1000)), source);
            context->insert(row);
            row->setMeeting(meeting);
        };
        for (const auto& turn : spoken) {
            if (turn.voice == 0) {
                addRow(AudioSource::microphone, turn.start, turn.end);
            } else {
                addRow(AudioSource::systemAudio, turn.start, turn.end);
                addRow(AudioSource::microphone, turn.start + room.delaySeconds, turn.end + room.delaySeconds);
            }
        }
        return meeting;
    };
    const auto alone = makeMeeting();
    const auto beside = makeMeeting();
    (void)context->save();

    SpeakerIDService speakers(SpeakerEnvironment{[&] { return container; }});
    DiarizationService diarization;
    while (!diarization.isReady()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    AttributionEnvironment environment;
    environment.mainContext = [&] { return context; };
    environment.audioFolder = [&] { return audio; };
    environment.snippetsFolder = [&] { return QDir(folder.path()).filePath("VoiceSnippets"); };
    environment.diarization = [&] { return &diarization; };
    environment.speakers = [&] { return &speakers; };
    SpeakerAttributionService service(environment);

    // Whisper alone.
    const std::string modelPath = QDir(folder.path()).filePath("base.bin").toStdString();
    whisper::test::TestModelSpec spec;
    spec.header = "whisper-vocab-multilingual.ggml.bin";
    spec.state = 512;
    spec.heads = 8;
    spec.audioLayers = 6;
    spec.textLayers = 6;
    spec.f16 = true;
    const bool haveModel = whisper::test::writeTestModel(QUORIX_SHARED_MODELS_DIR, modelPath, spec);
    std::shared_ptr<const whisper::WhisperModel> model;
    if (haveModel) {
        if (auto loaded = whisper::WhisperModel::load(modelPath)) model = *loaded;
    }
    // Every core the process may use (all of them unless it is pinned, e.g. with taskset).
    const int whisperThreads = std::max(1, QThread::idealThreadCount());

    // The pass alone: wall time and peak memory.
    resetPeak();
    const long before = statusKb("VmRSS");
    const auto start = SteadyClock::now();
    QCoro::Task<> pass = service.attribute(alone);
    QCoro::waitFor(pass);
    const double wall = secondsSince(start);
    const long peak = statusKb("VmHWM");

    // The same pass again with Whisper encoding beside it, when there is a model: back to back
    // while the diarizer works, for at most 20 windows (live transcription is never busier), then
    // the pass goes on alone. Whisper alone is timed right before and right after, so a change in
    // the machine's other load between the measurements weighs little.
    std::vector<double> during;
    std::vector<double> aloneTimes;
    double besideWall = 0;
    if (model) {
        const std::atomic<bool> idle{false};
        aloneTimes = encoderTimes(*model, whisperThreads, idle, 5, 5);
        std::atomic<bool> passRunning{true};
        std::atomic<bool> diarizing{false};
        const auto watching = QObject::connect(&diarization, &DiarizationService::isProcessingChanged,
                                               [&] { diarizing = diarization.isProcessing(); });
        std::thread whisperThread([&] {
            while (passRunning && !diarizing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            during = encoderTimes(*model, whisperThreads, diarizing, 1, kBesideRuns);
        });
        const auto besideStart = SteadyClock::now();
        QCoro::Task<> second = service.attribute(beside);
        QCoro::waitFor(second);
        besideWall = secondsSince(besideStart);
        passRunning = false;
        whisperThread.join();
        QObject::disconnect(watching);
        const std::vector<double> after = encoderTimes(*model, whisperThreads, idle, 5, 5);
        aloneTimes.insert(aloneTimes.end(), after.begin(), after.end());
    }

    std::printf("meeting %.1f min, %zu turns, diarizer on %d threads (waiting while Whisper computes)\n", seconds / 60.0,
                spoken.size(), std::max(1, QThread::idealThreadCount()));
    std::printf("attribution pass: %.2f s wall (goal <= 30 s), peak memory %.0f MiB (%.0f MiB before the pass)\n", wall,
                static_cast<double>(peak) / 1024.0, static_cast<double>(before) / 1024.0);
    if (model && !during.empty()) {
        const double aloneRtf = median(aloneTimes) / 30.0;
        const double duringRtf = median(during) / 30.0;
        std::printf("whisper encoder RTF (base, %d threads): alone %.4f, during the pass %.4f (%d runs): slowed %+.0f %% "
                    "(goal <= 15 %%); the pass beside it took %.2f s\n",
                    whisperThreads, aloneRtf, duringRtf, static_cast<int>(during.size()),
                    (duringRtf / aloneRtf - 1.0) * 100.0, besideWall);
    } else {
        std::printf("whisper: no model header in %s, not measured\n", QUORIX_SHARED_MODELS_DIR);
    }
    setFileCreationDateReader(nullptr);
    return 0;
}
