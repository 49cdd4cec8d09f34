/*
 * Generates a two-track meeting whose speaker turns are known exactly. Sentences are synthesised
 * one after another and placed on the user's or the system track; the finished system track is
 * then passed through a simulated room and mixed with the user's voice to form the microphone
 * track. One seed drives the sentences, the pauses and the noise, so the order of the random draws
 * matters for repeatable results.
 */
#include "two_source_meeting.h"

#include <cmath>
#include <random>

namespace quorix::test {
namespace {

// Pink noise (Paul Kellet's filter over white noise) at a given level.
void addPinkNoise(std::vector<float>& samples, double levelDb, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::normal_distribution<float> white(0.0f, 1.0f);
    float b0 = 0, b1 = 0, b2 = 0;
    // Turns decibels into an amplitude factor: -60 dB gives 10^-3 = 0.001 before the division.
    const auto scale = static_cast<float>(std::pow(10.0, levelDb / 20.0) / 0.35);
    for (float& sample : samples) {
        const float w = white(random);
        b0 = 0.99765f * b0 + w * 0.0990460f;
        b1 = 0.96300f * b1 + w * 0.2965164f;
        b2 = 0.57000f * b2 + w * 1.0526913f;
        sample += scale * (b0 + b1 + b2 + w * 0.1848f) * 0.25f;
    }
}

}  // namespace

const std::vector<EchoRoom>& rooms() {
    // Values follow the field order of EchoRoom: "office" passes 200 to 5000 Hz with reverberance
    // 40, gain -12 dB, noise at -55 dBFS and 0.06 s delay.
    static const std::vector<EchoRoom> all = {
        {"mild", 100, 7000, 15, -6, -62, 0.02},
        {"office", 200, 5000, 40, -12, -55, 0.06},
        {"harsh", 300, 3400, 75, -18, -48, 0.15},
    };
    return all;
}

const std::vector<ConversationVoice>& meetingVoices() {
    const auto& palette = conversationVoices();
    static const std::vector<ConversationVoice> voices = {palette[0], palette[1], palette[2]};
    return voices;
}

std::vector<float> throughRoom(const std::vector<float>& samples, const EchoRoom& room, std::uint64_t seed) {
    std::vector<float> filtered =
        withSoxEffects(samples, {"highpass", std::to_string(room.highPassHz), "lowpass", std::to_string(room.lowPassHz),
                                 "reverb", std::to_string(room.reverberance), "gain", std::to_string(room.gainDb)});
    // Effects may change the length; cutting or padding here makes the result exactly the input
    // plus the delay.
    filtered.resize(samples.size());
    std::vector<float> delayed(static_cast<std::size_t>(std::lround(room.delaySeconds * kConversationSampleRate)), 0.0f);
    delayed.insert(delayed.end(), filtered.begin(), filtered.end());
    // Added after the delay, so the silent lead-in carries noise too.
    addPinkNoise(delayed, room.noiseDb, seed);
    return delayed;
}

TwoSourceMeeting makeTwoSourceMeeting(int turnCount, const EchoRoom& room, std::uint64_t seed,
                                      const std::vector<ConversationVoice>& voices) {
    const auto& sentences = conversationSentences();
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> pause(0.6, 1.4);
    // No voice speaks twice in a row, not even where the order wraps: turn 9 is the user and turn
    // 10 is voice 1 again.
    static const int kOrder[] = {1, 0, 2, 0, 1, 2, 0, 2, 1, 0};
    TwoSourceMeeting meeting;
    std::vector<float> user;
    double cursor = 0.5;
    // Grows the track with silence when needed and adds to what is there rather than overwriting
    // it.
    const auto place = [](std::vector<float>& track, std::size_t at, const std::vector<float>& speech) {
        if (track.size() < at + speech.size()) track.resize(at + speech.size(), 0.0f);
        for (std::size_t i = 0; i < speech.size(); ++i) track[at + i] += speech[i];
    };
    for (int turn = 0; turn < turnCount; ++turn) {
        const int voice = kOrder[turn % 10];
        // Turns of at least two seconds: a diarizer places no speaker in a second of speech.
        std::vector<float> speech;
        // Draws again until one sentence is long enough; sentences are replaced, not joined. The
        // loop ends only if some sentence reaches two seconds in this voice.
        while (speech.size() < 2 * kConversationSampleRate) {
            const std::string& sentence = sentences[static_cast<std::size_t>(random() % sentences.size())];
            speech = synthesizeSpeech(voices[static_cast<std::size_t>(voice)], sentence);
        }
        const auto at = static_cast<std::size_t>(std::lround(cursor * kConversationSampleRate));
        place(voice == 0 ? user : meeting.system, at, speech);
        const double end = cursor + static_cast<double>(speech.size()) / kConversationSampleRate;
        meeting.turns.push_back({voice, cursor, end});
        cursor = end + pause(random);
    }
    // The cursor already includes the pause after the last turn, so the tail is 1.6 to 2.4 s. With
    // no turns the length is 0.5 + 1.0 = 1.5 s.
    const auto length = static_cast<std::size_t>(std::lround((cursor + 1.0) * kConversationSampleRate));
    user.resize(length, 0.0f);
    meeting.system.resize(length, 0.0f);
    meeting.microphone = throughRoom(meeting.system, room, seed);
    // The room adds its delay to the length; cutting it off keeps both tracks equally long, as the
    // loop below requires.
    meeting.microphone.resize(length, 0.0f);
    // The user is mixed in after the room, so this voice has no filter, echo or delay.
    for (std::size_t i = 0; i < length; ++i) meeting.microphone[i] += user[i];
    return meeting;
}

}  // namespace quorix::test
