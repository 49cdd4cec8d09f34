#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace quorix {

// Identifier of an input device (a sound-server source). Never 0: the server's own indices start
// at 0, so ours are the server index plus one and 0 means "none".
using AudioDeviceId = std::uint32_t;

// Sample rate and channel count of a stream of 32-bit float samples.
struct AudioStreamFormat {
    double sampleRate = 0;
    std::uint32_t channels = 0;
    bool operator==(const AudioStreamFormat&) const = default;
};

// One input device as the capture service lists it.
struct AudioInputDevice {
    AudioDeviceId id = 0;
    QString name;
    bool operator==(const AudioInputDevice&) const = default;
};

// Status codes of the audio layer: 0 is success, anything else a failure (negative pulse errors).
using AudioStatus = std::int32_t;

}  // namespace quorix
