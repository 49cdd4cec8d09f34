// The recovery scan over a month of working days: 4,000 segment files (two sources, 1.2 s each on
// disk, named ten minutes apart), 40,000 statements covering them and a processed record for every
// system-audio file (silent system audio gets one). Reports the scan's time and
// the longest wait a 10-ms timer on the calling (GUI) thread saw while it ran.
#include "capture/audio_file.h"
#include "capture/audio_segment_windows.h"
#include "capture/file_dates.h"
#include "core/app_settings.h"
#include "core/clock.h"
#include "core/reference_date.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/transcript.h"
#include "recovery/audio_recovery_service.h"

#include "gui_stall_meter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

namespace quorix {
namespace {

constexpr int kFiles = 4000;
constexpr int kStatementsPerFile = 10;

struct World {
    QTemporaryDir folder;
    QString audio;
    std::shared_ptr<ModelContainer> container;
    QHash<QString, QDateTime> created;
    QDateTime last;

    World() {
        AppSettings::useStoreFile(folder.filePath(QStringLiteral("settings.ini")));
        audio = folder.filePath(QStringLiteral("Audio"));
        QDir().mkpath(audio);
        container = *ModelContainer::open({.storePath = folder.filePath(QStringLiteral("Quorix.store"))});
        const QDateTime first(QDate(2026, 1, 5), QTime(8, 0), Qt::UTC);
        const std::vector<float> samples(19200, 0.01f);  // 1.2 s
        auto context = container->mainContext();
        for (int i = 0; i < kFiles; ++i) {
            const auto source = i % 2 == 0 ? AudioSource::microphone : AudioSource::systemAudio;
            const QDateTime start = first.addSecs(static_cast<qint64>(i / 2) * 600);
            const QString name = (source == AudioSource::microphone ? QStringLiteral("microphone_") : QStringLiteral("systemAudio_")) +
                                 start.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) + QStringLiteral(".caf");
            const QString path = QDir(audio).filePath(name);
            auto writer = SegmentFileWriter::createExclusive(path);
            if (!writer || !(*writer)->write(samples)) std::abort();
            writer->reset();
            created.insert(path, start);
            for (int s = 0; s < kStatementsPerFile; ++s) {
                const QDateTime at = start.addMSecs(s * 120);
                context->insert(Transcript::create(QStringLiteral("words spoken"), at, at.addMSecs(120), source));
            }
            last = start.addSecs(2);
        }
        if (!context->save()) std::abort();
        nlohmann::json processed = nlohmann::json::array();
        for (auto entry = created.constBegin(); entry != created.constEnd(); ++entry) {
            const QString name = QFileInfo(entry.key()).fileName();
            if (!name.startsWith(QLatin1String("systemAudio_"))) continue;
            processed.push_back({{"audioFilename", name.toStdString()},
                                 {"endOffset", 1.2},
                                 {"recordedAt", toReferenceSeconds(entry.value())},
                                 {"segmentStart", toReferenceSeconds(entry.value())},
                                 {"startOffset", 0.0}});
        }
        QDir().mkpath(folder.filePath(QStringLiteral("data")));
        QFile store(QDir(folder.filePath(QStringLiteral("data"))).filePath(QLatin1String(RecoveryProcessedRangeStore::fileName)));
        if (!store.open(QIODevice::WriteOnly)) std::abort();
        store.write(QByteArray::fromStdString(processed.dump(2)));
        setFileCreationDateReader([this](const QString& path) -> std::optional<QDateTime> {
            const auto found = created.constFind(path);
            return found == created.constEnd() ? std::nullopt : std::optional<QDateTime>(*found);
        });
    }
    ~World() {
        setFileCreationDateReader(nullptr);
        AppSettings::useStoreFile({});
    }
};

void BM_ScanAMonthOfSegments(benchmark::State& state) {
    World world;
    Clock::setShared(std::make_shared<ManualClock>(world.last.addDays(1)));
    AudioRecoveryService recovery(world.folder.filePath(QStringLiteral("data")));
    AudioRecoveryEnvironment environment;
    environment.modelContext = [&] { return world.container->mainContext(); };
    environment.container = [&] { return world.container; };
    environment.audioDirectory = [&] { return world.audio; };
    recovery.configure(environment);

    std::size_t work = 0;
    double scanTotal = 0;
    double longestStall = 0;
    for (auto _ : state) {
        QElapsedTimer run;
        run.start();
        bench::GuiStallMeter stalls(10);
        work = QCoro::waitFor(recovery.scanForRecoveryWork()).size();
        const double longest = stalls.stopAndLongestMs();
        scanTotal += static_cast<double>(run.elapsed());
        longestStall = std::max(longestStall, longest);
    }
    state.counters["scan_ms"] = scanTotal / static_cast<double>(state.iterations());
    state.counters["longest_stall_ms"] = longestStall;
    state.counters["files_listed"] = static_cast<double>(listAudioSegmentWindows(world.audio, 1.0).size());
    state.counters["statements"] = kFiles * kStatementsPerFile;
    state.counters["processed_records"] = static_cast<double>(recovery.processedRangeStore().records().size());
    state.counters["segments_with_work"] = static_cast<double>(work);
    Clock::setShared(nullptr);
}
BENCHMARK(BM_ScanAMonthOfSegments)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorix

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
