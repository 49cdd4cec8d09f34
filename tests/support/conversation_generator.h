#pragma once

#include "support/audio_augmentation.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorix::test {

// One synthetic speaker: an espeak-ng voice with its variant, pitch (0-99) and speed (words per minute),
// or a flite voice named "flite:<voice>" (for example "flite:slt"; its own pitch, `pitch` unused),
// or a festival voice named "festival:<voice>" (for example "festival:ked_diphone"; the same).
struct ConversationVoice {
    std::string voice;  // for example "en+m3"
    int pitch = 50;
    int speed = 170;
    float gain = 1.0f;
};

// One stretch of reference speech: which voice spoke from start to end (seconds).
struct ReferenceTurn {
    int speaker = 0;
    double start = 0.0;
    double end = 0.0;
};

struct Conversation {
    std::string name;
    std::vector<float> samples;  // 16 kHz mono
    std::vector<ReferenceTurn> reference;
    int speakerCount = 0;
};

// What the mixed conversation goes through before it is handed out.
enum class Acoustics { Clean, WhiteNoise, BrownNoise, Room };

// What one conversation is made of. Turns alternate between the speakers in a shuffled order, last
// 2 to 15 seconds, are separated by short pauses and now and then overlap the previous turn.
struct ConversationRecipe {
    std::string name;
    std::vector<ConversationVoice> voices;
    int turnCount = 12;
    std::uint64_t seed = 1;
    double overlapChance = 0.15;
    Acoustics acoustics = Acoustics::Clean;  // noise at 15 dB SNR, or the room of heldOutRoom()
};

inline constexpr int kConversationSampleRate = 16000;

// The fixed palette of distinct voices the tests and benchmarks draw from.
const std::vector<ConversationVoice>& conversationVoices();

// A fixed list of sentences of different lengths.
const std::vector<std::string>& conversationSentences();

// The room of the held-out recipes: a small reverberant office heard through a laptop microphone.
Room heldOutRoom();

// Where synthesized audio is cached (inside the build folder).
std::filesystem::path conversationCacheDirectory();

// Speech of one voice, 16 kHz mono, with leading and trailing silence trimmed. Cached on disk.
// Throws std::runtime_error when espeak-ng or sox fail.
std::vector<float> synthesizeSpeech(const ConversationVoice& voice, const std::string& text);

// Exactly `seconds` of one voice: sentences of the fixed list from `firstSentence` on (round again
// from the first), joined and cut.
std::vector<float> speechOf(const ConversationVoice& voice, std::size_t firstSentence, double seconds);

// `samples` (16 kHz mono) run through sox with `effects`, for example {"highpass", "100", "reverb", "40"}.
// Throws std::runtime_error when sox fails.
std::vector<float> withSoxEffects(const std::vector<float>& samples, const std::vector<std::string>& effects);

// Builds (or reads from the cache) one conversation. The audio and its reference are also written
// beside each other in the cache directory as <name>.f32 and <name>.rttm.
Conversation makeConversation(const ConversationRecipe& recipe);

// The fixed evaluation set: ten conversations of two to four speakers.
std::vector<ConversationRecipe> evaluationRecipes();

// Conversations of three to six minutes between two to four flite voices, clean, with white or
// brown noise at 15 dB SNR and through a room: voices and rooms the diarizer was not calibrated on.
std::vector<ConversationRecipe> heldOutRecipes();

// The flite voices of the held-out recipes.
std::vector<ConversationVoice> heldOutVoices();

// Eight festival voices (English, Catalan, Finnish, Czech and Russian speakers, three female; diphone,
// unit selection and statistical) that are neither calibration nor held-out material: the voices the
// cross-recording embedding's choices are checked on, as "another synthesizer" that is not the
// held-out one. Only the benchmark uses them (apt packages festival and its festvox voices).
std::vector<ConversationVoice> developmentVoices();

// A long conversation of about `seconds` seconds (for benchmarks).
ConversationRecipe longConversationRecipe(double seconds);

}  // namespace quorix::test
