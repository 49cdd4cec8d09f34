#pragma once

#include <cstdint>
#include <vector>

namespace quorix::test {

enum class NoiseColour { White, Brown };

// Mean power of the speech in 16 kHz samples: of the 10 ms frames within 30 dB of the loud part.
double speechPower(const std::vector<float>& samples);

// Adds deterministic noise so the speech (see speechPower) lies `snrDb` above it.
void addNoise(std::vector<float>& samples, double snrDb, NoiseColour colour, std::uint64_t seed);

// How a room and a microphone change a voice: a band limit, one resonance and reverberation.
struct Room {
    double highpassHz = 150.0;
    double lowpassHz = 5000.0;
    double resonanceHz = 1200.0;
    double resonanceDb = 6.0;
    double reverbSeconds = 0.4;  // time for the reverberation to fall by 60 dB
    double wet = 0.5;            // level of the reverberation against the direct sound
};

// The samples as heard through `room` (same length, same speech level).
std::vector<float> throughRoom(const std::vector<float>& samples, const Room& room);

// A plain level change in dB.
void changeLevel(std::vector<float>& samples, double db);

}  // namespace quorix::test
