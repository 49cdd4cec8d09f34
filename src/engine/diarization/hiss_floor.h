#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace quorix {

// Voices are compared across recordings as if every recording carried at least a set level of
// hiss. A hissing microphone fills every band above about 2 kHz, and a voice's statistics there
// then describe the hiss; brought to a common floor of white noise, a clean and a hissing
// recording of one voice read alike. The floor lies this many dB under the speech's level in the
// band every channel passes (300-3400 Hz, a telephone's), so a boomy room or a missing low end
// does not move it. Recordings already at or over the floor are left as they are.
inline constexpr double kHissFloorDb = 14.0;

// What the floor is read from: each 25 ms frame's power in the band the speech level is read in
// (300-3400 Hz) and in the band the hiss is read in (above 3 kHz). Readings of consecutive pieces
// of a recording append.
struct HissReadings {
    std::vector<double> speechPower;
    std::vector<double> hissPower;
    void append(const HissReadings& other);
};
HissReadings hissReadings(std::span<const float> samples);

// The white noise a recording needs to reach the floor: its standard deviation per sample, 0 when
// the recording already hisses as much or holds no speech. The speech level is the mean power of
// the frames within 30 dB of the loud part (95th percentile); the hiss already there is read from
// the quiet frames (10th percentile). Non-finite samples count as silence.
double hissTopUp(const HissReadings& readings, double floorDb = kHissFloorDb);
double hissTopUp(std::span<const float> samples, double floorDb = kHissFloorDb);

// Adds white noise of that deviation to a stretch that begins at sample `offset` of its recording.
// The noise depends on the position in the recording only, so a piece gets the same hiss as the
// whole, and the same recording always the same hiss.
void addHiss(std::span<float> stretch, std::size_t offset, double deviation);

}  // namespace quorix
