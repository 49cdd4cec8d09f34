#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace quorix {

// Identifier of a sound-server object (source, sink, playback stream, tap). Never 0: the server's
// own indices start at 0, so ours are the server index plus one and 0 means "failed read".
using AudioObjectId = std::uint32_t;

// Sample rate and channel count of a stream of 32-bit float samples.
struct AudioStreamFormat {
    double sampleRate = 0;
    std::uint32_t channels = 0;
    bool operator==(const AudioStreamFormat&) const = default;
};

// One input device as the capture service lists it.
struct AudioInputDevice {
    AudioObjectId id = 0;
    QString name;
    bool operator==(const AudioInputDevice&) const = default;
};

// Status codes of the audio layer: 0 is success, anything else a failure (negative pulse errors).
using AudioStatus = std::int32_t;

// The layout of a tap's delivered bytes, shaped after the stream descriptions of other sound APIs.
struct TapStreamFormat {
    static constexpr std::uint32_t kFormatFlagIsFloat = 1;
    static constexpr std::uint32_t kFormatFlagIsPacked = 8;
    static constexpr std::uint32_t kFormatFlagIsNonInterleaved = 32;

    double sampleRate = 0;
    std::uint32_t formatFlags = 0;
    std::uint32_t bytesPerFrame = 0;
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;
};

// One buffer of an I/O cycle: raw bytes and the number of interleaved channels in it.
struct TapInputBuffer {
    const void* data = nullptr;
    std::uint32_t byteSize = 0;
    std::uint32_t channels = 0;
};

// One cycle of the system-audio device: its input buffers and the cycle's host time.
struct TapIoCycle {
    std::span<const TapInputBuffer> buffers;
    std::uint64_t hostTimeNanos = 0;
    bool hostTimeValid = false;
};

}  // namespace quorix
