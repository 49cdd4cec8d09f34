#pragma once

#include "support/conversation_generator.h"


#include <string>
#include <vector>

namespace quorix::test {

// How the far side's voice reaches the user's microphone: band limits, reverberation,
// attenuation, background noise and the acoustic delay.
struct EchoRoom {
    std::string name;
    int highPassHz = 100;
    int lowPassHz = 7000;
    int reverberance = 20;  // sox reverb, 0-100
    double gainDb = -6;
    double noiseDb = -60;   // pink noise level (dBFS)
    double delaySeconds = 0.03;
};

// From kind to harsh.
const std::vector<EchoRoom>& rooms();

// One spoken turn. Voice 0 is the user (at the microphone), 1 and 2 the far side (system audio).
struct MeetingTurn {
    int voice = 0;
    double start = 0;  // seconds from the meeting's start
    double end = 0;
};

struct TwoSourceMeeting {
    std::vector<float> microphone;  // the user plus the far side heard through the room
    std::vector<float> system;      // the far side as played
    std::vector<MeetingTurn> turns;
};

// The three voices: the user and two remote voices.
const std::vector<ConversationVoice>& meetingVoices();

// A meeting of `turnCount` turns. The first turn is remote voice 1, the second the user, the third
// remote voice 2; later turns rotate in a fixed order. Each turn is one sentence of at least 2 s;
// turns are separated by pauses of 0.6-1.4 s.
// `voices` replaces the three voices (the user first).
TwoSourceMeeting makeTwoSourceMeeting(int turnCount, const EchoRoom& room, std::uint64_t seed = 7,
                                      const std::vector<ConversationVoice>& voices = meetingVoices());

// `samples` through the room (sox), delayed, with a little pink noise; same length plus the delay.
std::vector<float> throughRoom(const std::vector<float>& samples, const EchoRoom& room, std::uint64_t seed);

}  // namespace quorix::test
