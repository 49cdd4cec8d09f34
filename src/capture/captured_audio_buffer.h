#pragma once

#include "model/audio_source.h"

#include <QMetaType>

#include <cstdint>
#include <memory>
#include <vector>

namespace quorix {

// One converted buffer handed on for speech detection: its source, its 16 kHz mono float
// samples and the host time (monotonic nanoseconds; 0 when the source had none).
struct CapturedAudioBuffer {
    AudioSource source = AudioSource::microphone;
    std::shared_ptr<const std::vector<float>> samples;
    std::uint64_t hostTimeNanos = 0;
};

}  // namespace quorix

Q_DECLARE_METATYPE(quorix::CapturedAudioBuffer)
