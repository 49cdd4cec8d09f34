// The JSON sidecar left beside a segment file, read back for the segment's first wall-clock time.
#include "capture/audio_segment_sidecar_writer.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/qt_quiet.h"

#include <QFileInfo>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorix;
    fuzz::silenceQtMessages();
    const QString audioPath = QString::fromStdString((fuzz::scratchFolder() / "segment.caf").string());
    const QString sidecarPath = AudioSegmentSidecarWriter::sidecarPathFor(audioPath);
    fuzz::writeScratchFile(QFileInfo(sidecarPath).fileName().toStdString(), data, size);
    (void)AudioSegmentSidecarWriter::readFirstBufferWallClock(audioPath);
    return 0;
}
