// A segment's start read from its sidecar where the file system gives no birth time, the sidecar
// holding a JSON record padded with an array of zeros to `megabytes` (100 unless given): what a
// foreign or damaged file named like a sidecar costs the recovery scan and audio maintenance.
// Prints the time, where the start came from and the peak resident memory.
//
//   build/bench/capture/sidecar_read_bench [megabytes]
#include "capture/audio_segment_sidecar_writer.h"
#include "capture/audio_segment_windows.h"
#include "capture/file_dates.h"

#include "process_measures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    using namespace quorix;
    const qint64 megabytes = argc > 1 ? std::atoll(argv[1]) : 100;
    QTemporaryDir folder;
    const QString segment = QDir(folder.path()).filePath(QStringLiteral("microphone_2025-03-14_09-05-07.caf"));
    {
        QFile audio(segment);
        if (!audio.open(QIODevice::WriteOnly)) qFatal("cannot write the segment");
    }
    {
        QFile sidecar(AudioSegmentSidecarWriter::sidecarPathFor(segment));
        if (!sidecar.open(QIODevice::WriteOnly)) qFatal("cannot write the sidecar");
        sidecar.write(R"({"firstBufferWallClock":"2025-03-14T08:05:07.734Z","padding":[0)");
        const QByteArray zeros = QByteArray(",0").repeated(512 * 1024);
        for (qint64 written = 0; written < megabytes * 1024 * 1024; written += zeros.size()) sidecar.write(zeros);
        sidecar.write("]}");
        std::printf("sidecar of %.1f MB\n", double(sidecar.size()) / (1024.0 * 1024.0));
    }
    setFileCreationDateReader([](const QString&) { return std::optional<QDateTime>(); });

    bench::resetPeak();
    const long before = bench::statusKb("VmHWM");
    QElapsedTimer wall;
    wall.start();
    const auto dates = segmentFileDates(segment);
    const qint64 elapsed = wall.elapsed();
    const bool fromSidecar = dates && dates->created.time().msec() == 734;
    std::printf("segment start: %s (%s), %lld ms\n",
                dates ? qPrintable(dates->created.toString(Qt::ISODateWithMs)) : "none",
                fromSidecar ? "the sidecar" : "the name", static_cast<long long>(elapsed));
    std::printf("peak resident: %.0f MB before the read, %.0f MB during it\n", double(before) / 1024.0,
                double(bench::statusKb("VmHWM")) / 1024.0);
    return 0;
}
