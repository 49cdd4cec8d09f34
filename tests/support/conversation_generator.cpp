/*
 * Builds repeatable multi-speaker test conversations out of synthetic speech, together with the
 * times at which each speaker talks. A recipe is hashed into a file name; if audio and reference
 * for that name are both cached they are read back, otherwise turns are drawn from a seeded
 * generator, spoken sentence by sentence, mixed over a faint noise floor and written to the cache.
 * Single sentences have a cache of their own, so different conversations can share them. Both
 * caches are found by key alone, so whatever affects the sound must be part of the key or the old
 * files stay in use. The recipe lists refer to voices by position, which makes the order of the
 * voice tables part of the result.
 */
#include "support/conversation_generator.h"

#include "support/synthesis_program.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdarg>
#include <fstream>
#include <stdexcept>

namespace quorix::test {
namespace {

// Small deterministic generator so conversations are identical on every machine and library version.
class SplitMix {
public:
    // The same seed gives the same sequence of draws, so adding, removing or moving a draw in a
    // caller changes everything drawn after it.
    explicit SplitMix(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // The shift keeps the top 53 bits, as many as a double holds exactly, and the factor scales
    // them to at least 0 and below 1 before they are stretched over the range.
    double uniform(double low, double high) {
        return low + (high - low) * static_cast<double>(next() >> 11) * 0x1.0p-53;
    }
    // The count is a divisor here and must be at least 1; the result runs from 0 to count - 1.
    int below(int count) { return static_cast<int>(next() % static_cast<std::uint64_t>(count)); }

private:
    std::uint64_t state_;
};

// The attribute can only stand on a separate declaration; it lets the compiler check the arguments
// against the format as it does for printf.
std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char* format, ...) {
    // Longer results are cut to 511 characters plus the terminator, so this suits keys, names and
    // reference lines, not text of unknown length.
    char buffer[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    return buffer;
}

// 64-bit FNV-1a, written out because its values name the cache files: std::hash may differ between
// libraries, and another hash here would leave existing cache entries unfound. Reading bytes as
// unsigned char keeps those above 127 from being sign-extended before the XOR.
std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// Turns a failed run into an exception that names the whole command. The arguments are joined with
// spaces for the message only; they are passed on as a list, so a sentence with spaces or
// apostrophes needs no quoting.
void runProgram(const std::vector<std::string>& arguments) {
    if (runSynthesisProgram(arguments, false)) return;
    std::string command;
    for (const auto& argument : arguments) command += (command.empty() ? "" : " ") + argument;
    throw std::runtime_error("failed: " + command);
}

// The process id keeps concurrent processes apart and the atomic counter keeps calls within one
// process apart, threads included. The first call in process 4711 gives ".4711.0.tmp".
std::string uniqueSuffix() {
    static std::atomic<int> counter{0};
    return printed(".%ld.%d.tmp", static_cast<long>(getpid()), counter.fetch_add(1));
}

// Reads headerless floats in the machine's own byte order, the counterpart of floatsAsBytes. A
// file that cannot be opened gives an empty vector, and trailing bytes that do not fill a float
// are dropped: 10 bytes give 2 samples.
std::vector<float> readFloats(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const auto bytes = static_cast<std::size_t>(in.tellg());
    in.seekg(0);
    std::vector<float> samples(bytes / sizeof(float));
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    return samples;
}

// Writes next to the destination, then renames, so concurrent test processes never see half a file.
void writeAtomically(const std::filesystem::path& path, const std::string& bytes) {
    // Staying in the destination's folder keeps the rename within one file system, where it
    // replaces the name in a single step.
    const auto temporary = path.string() + uniqueSuffix();
    {
        // The inner block closes the stream, and so flushes its buffer, before the file gets its
        // final name.
        std::ofstream out(temporary, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + temporary);
    }
    std::filesystem::rename(temporary, path);
}

std::string floatsAsBytes(const std::vector<float>& samples) {
    return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
}

// Keeps everything between the first and last sample louder than 0.01, plus a margin of 320
// samples (20 ms) on both sides so that soft onsets and endings are not clipped. Quiet stretches
// in the middle stay. Input with no loud sample gives an empty vector.
std::vector<float> trimSilence(std::vector<float> samples) {
    constexpr float kLevel = 0.01f;
    constexpr std::size_t kMargin = kConversationSampleRate / 50;
    const auto loud = [](float v) { return std::fabs(v) > kLevel; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    if (first == samples.end()) return {};
    // base() of the reverse iterator points one past the last loud sample, so it serves directly
    // as an exclusive end.
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
    const auto begin = static_cast<std::size_t>(first - samples.begin());
    const auto end = static_cast<std::size_t>(last - samples.begin());
    // The comparison comes before the subtraction because the values are unsigned and would wrap.
    // With loud sound from 1000 to 9000 in 9100 samples, the cut runs from 680 to 9100, since 9320
    // lies past the end.
    const std::size_t from = begin > kMargin ? begin - kMargin : 0;
    const std::size_t to = std::min(samples.size(), end + kMargin);
    return {samples.begin() + static_cast<std::ptrdiff_t>(from), samples.begin() + static_cast<std::ptrdiff_t>(to)};
}

// Lists what the recipe itself contributes to the audio. The sentence list, pause lengths and
// noise levels are not in it, so a change to those needs a new prefix in place of "v2"; otherwise
// conversations already cached are returned as they were.
std::string recipeKey(const ConversationRecipe& recipe) {
    std::string key = printed("v2|%s|%d|%llu|%g", recipe.name.c_str(), recipe.turnCount, static_cast<unsigned long long>(recipe.seed), recipe.overlapChance);
    for (const auto& voice : recipe.voices) {
        key += printed("|%s:%d:%d:%g", voice.voice.c_str(), voice.pitch, voice.speed, static_cast<double>(voice.gain));
    }
    // Added only for other acoustics, so the keys of clean recipes do not depend on this field.
    if (recipe.acoustics != Acoustics::Clean) key += printed("|acoustics%d", static_cast<int>(recipe.acoustics));
    return key;
}

// Writes one RTTM line per turn, with start and duration rather than start and end. Speaker 2
// talking from 0.5 to 3.25 gives "0.500 2.750" and "voice2". Three decimals mean that a turn read
// back can differ by up to about a millisecond from the one held in memory when the conversation
// was built.
std::string referenceText(const Conversation& conversation) {
    std::string text;
    for (const auto& turn : conversation.reference) {
        text += printed("SPEAKER %s 1 %.3f %.3f <NA> <NA> voice%d <NA> <NA>\n", conversation.name.c_str(), turn.start,
                        turn.end - turn.start, turn.speaker);
    }
    return text;
}

// Reverses referenceText by splitting on white space, so a conversation name must not contain any.
// Reading stops at the first line that does not fit, and a missing file gives no turns.
std::vector<ReferenceTurn> parseReference(const std::filesystem::path& path) {
    std::vector<ReferenceTurn> turns;
    std::ifstream in(path);
    std::string kind, name, channel, na1, na2, speaker;
    double start = 0, duration = 0;
    while (in >> kind >> name >> channel >> start >> duration >> na1 >> na2 >> speaker) {
        std::string rest;
        std::getline(in, rest);
        // Skips the five letters of "voice" to get the speaker number, and adds the duration to
        // the start to restore the end.
        turns.push_back({std::stoi(speaker.substr(5)), start, start + duration});
    }
    return turns;
}

}  // namespace

// Recipes pick from this table by index, so new voices belong at the end; reordering would change
// who speaks in existing recipes.
const std::vector<ConversationVoice>& conversationVoices() {
    // Variants with distinct formant layouts, and distinct pitches where two share a layout.
    static const std::vector<ConversationVoice> voices = {
        {"en+m1", 45, 165, 1.0f},  {"en+f2", 55, 175, 0.8f},    {"en+m2", 20, 150, 1.1f},
        {"en+f4", 75, 185, 0.9f},  {"en-us+m7", 60, 160, 1.0f}, {"en+f1", 35, 160, 0.85f},
        {"en+m3", 85, 180, 0.9f},  {"en-gb-scotland+f5", 10, 155, 1.0f},
    };
    return voices;
}

// Conversations start at a drawn index and go on in list order. Changing the length alters that
// draw, and with it the text of newly built conversations.
const std::vector<std::string>& conversationSentences() {
    static const std::vector<std::string> sentences = {
        "Let's start with the quarterly numbers, they look better than we expected.",
        "I agree.",
        "The shipping delays still worry me, especially for the northern warehouses.",
        "Can we move the launch to the second week of March?",
        "Marketing needs at least three weeks to prepare the campaign, so that would be tight.",
        "What did the customers say about the new pricing model?",
        "Most of them were happy, but two large accounts asked for a discount.",
        "We should not give away the margin without getting a longer contract in return.",
        "Fair point.",
        "I will talk to the sales team tomorrow morning and come back with a proposal.",
        "The engineering team finished the migration last Friday without any downtime.",
        "That is great news, thank you for pushing it through.",
        "There is one open issue with the reporting dashboard that we are still investigating.",
        "How long do you think the fix will take?",
        "Probably two or three days, depending on what we find in the logs.",
        "Let's put it on the agenda for the next weekly review.",
        "Before we close, does anyone have questions about the hiring plan?",
        "Yes, are we still planning to open the two positions in the support team?",
        "We are, the budget was approved yesterday afternoon.",
        "Okay, then I will prepare the job descriptions this week.",
        "The office move is scheduled for the end of next month.",
        "Please remember to pack your desks before the movers arrive on Thursday.",
        "I think the new building has much better meeting rooms and a bigger kitchen.",
        "The parking situation is worse though, so consider taking the train.",
        "Our biggest risk this quarter is the dependency on a single supplier.",
        "We started talks with two alternative vendors in Poland and in Portugal.",
        "Their samples arrive next week, and quality control will test them right away.",
        "Sounds good to me.",
        "Could you send the summary of this discussion to everyone after the call?",
        "Of course, I will share the notes and the action items by the end of the day.",
        "The training budget was cut by ten percent, so we have to choose carefully.",
        "I would prioritize the security courses, the audit is coming up in the autumn.",
    };
    return sentences;
}

std::filesystem::path conversationCacheDirectory() {
    // A variable that is set but empty counts as unset and leaves the build's default in force.
    if (const char* overridden = std::getenv("QUORIX_CONVERSATION_CACHE"); overridden != nullptr && *overridden) {
        return overridden;
    }
    return QUORIX_CONVERSATION_CACHE_DIR;
}

// Looks for the sentence in the cache first; otherwise the prefix of the voice name selects the
// synthesizer, sox brings its output to one format, and the trimmed result is stored and returned.
// The gain is left out of both the key and the samples, because makeConversation applies it, so
// voices that differ only in gain share their files.
std::vector<float> synthesizeSpeech(const ConversationVoice& voice, const std::string& text) {
    const auto directory = conversationCacheDirectory() / "speech";
    std::filesystem::create_directories(directory);
    const auto key = voice.voice + "|" + std::to_string(voice.pitch) + "|" + std::to_string(voice.speed) + "|" + text;
    const auto cached = directory / printed("%016llx.f32", static_cast<unsigned long long>(fnv1a(key)));
    if (std::filesystem::exists(cached)) return readFloats(cached);

    const auto wave = cached.string() + uniqueSuffix() + ".wav";
    const auto raw = cached.string() + uniqueSuffix() + ".f32";
    // These synthesizers take a stretch factor instead of words per minute, with 170 as the speed
    // that means no stretch: a speed of 175 gives 0.971, slightly faster. The speed must not be
    // zero.
    if (voice.voice.starts_with("flite:")) {
        runProgram({"flite", "-voice", voice.voice.substr(6), "--setf", printed("duration_stretch=%.3f", 170.0 / voice.speed),
                    "-t", text, "-o", wave});
    } else if (voice.voice.starts_with("festival:")) {
        // text2wave reads the text from a file.
        const auto script = cached.string() + uniqueSuffix() + ".txt";
        writeAtomically(script, text);
        // Runs without runProgram, which would throw on failure and skip the removal of the script
        // below.
        const bool ran = runSynthesisProgram({"text2wave", "-eval", "(voice_" + voice.voice.substr(9) + ")", "-eval",
                                              printed("(Parameter.set 'Duration_Stretch %.3f)", 170.0 / voice.speed),
                                              script, "-o", wave},
                                             false);
        std::filesystem::remove(script);
        // festival reports some of its own errors but still exits with 0, leaving no sound.
        if (!ran || !std::filesystem::exists(wave) || std::filesystem::file_size(wave) <= 44) {
            // A plain WAV header takes 44 bytes, so a file no larger than that holds no samples.
            throw std::runtime_error("festival could not speak with " + voice.voice + ": " + text);
        }
    } else {
        runProgram({"espeak-ng", "-v", voice.voice, "-p", std::to_string(voice.pitch), "-s", std::to_string(voice.speed),
                    "-w", wave, text});
    }
    // Resamples to 16 kHz mono 32-bit floats without a header, the layout readFloats expects,
    // whatever rate the synthesizer used. The -G option makes sox guard against clipping while it
    // converts.
    runProgram({"sox", "-V1", "-G", wave, "-r", "16000", "-c", "1", "-b", "32", "-e", "floating-point", "-t", "raw", raw});
    std::filesystem::remove(wave);
    auto samples = trimSilence(readFloats(raw));
    std::filesystem::remove(raw);
    // Stored after trimming, so a later cache hit returns the same samples as this call.
    writeAtomically(cached, floatsAsBytes(samples));
    return samples;
}

// Sentences follow each other without an added pause, and the last one is cut wherever the length
// is reached: 3 seconds give 48000 samples. The starting index may exceed the list, since it
// wraps.
std::vector<float> speechOf(const ConversationVoice& voice, std::size_t firstSentence, double seconds) {
    const auto& sentences = conversationSentences();
    std::vector<float> samples;
    for (std::size_t i = firstSentence; samples.size() < seconds * kConversationSampleRate; ++i) {
        const auto speech = synthesizeSpeech(voice, sentences[i % sentences.size()]);
        samples.insert(samples.end(), speech.begin(), speech.end());
    }
    samples.resize(static_cast<std::size_t>(seconds * kConversationSampleRate));
    return samples;
}

// Runs sox anew on each call and keeps no result; the files only carry samples in and out. Effects
// such as reverb or a change of tempo may return a different number of samples.
std::vector<float> withSoxEffects(const std::vector<float>& samples, const std::vector<std::string>& effects) {
    const auto directory = conversationCacheDirectory() / "effects";
    std::filesystem::create_directories(directory);
    const std::string stem = (directory / "samples").string() + uniqueSuffix();
    const std::string input = stem + ".in.f32";
    const std::string output = stem + ".out.f32";
    {
        std::ofstream out(input, std::ios::binary);
        const std::string bytes = floatsAsBytes(samples);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + input);
    }
    // Raw files carry no format information, so sox needs this description before the input and
    // again before the output. The effects must come after the output name.
    const std::vector<std::string> raw = {"-t", "raw", "-r", "16000", "-c", "1", "-b", "32", "-e", "floating-point"};
    std::vector<std::string> command = {"sox", "-V1"};
    command.insert(command.end(), raw.begin(), raw.end());
    command.push_back(input);
    command.insert(command.end(), raw.begin(), raw.end());
    command.push_back(output);
    command.insert(command.end(), effects.begin(), effects.end());
    runProgram(command);
    std::vector<float> filtered = readFloats(output);
    std::filesystem::remove(input);
    std::filesystem::remove(output);
    return filtered;
}

// Places the turns on a time line first and mixes them afterwards, because the total length is
// known only once the last turn has been drawn. The recipe name becomes part of a file name and a
// field of the reference, so it must suit both.
Conversation makeConversation(const ConversationRecipe& recipe) {
    const auto directory = conversationCacheDirectory();
    std::filesystem::create_directories(directory);
    const auto stem = printed("%s-%016llx", recipe.name.c_str(), static_cast<unsigned long long>(fnv1a(recipeKey(recipe))));
    const auto audioPath = directory / (stem + ".f32");
    const auto referencePath = directory / (stem + ".rttm");

    Conversation conversation;
    conversation.name = recipe.name;
    // Set before the cache check because neither cached file stores it.
    conversation.speakerCount = static_cast<int>(recipe.voices.size());
    if (std::filesystem::exists(audioPath) && std::filesystem::exists(referencePath)) {
        conversation.samples = readFloats(audioPath);
        conversation.reference = parseReference(referencePath);
        return conversation;
    }

    SplitMix random(recipe.seed);
    const auto& sentences = conversationSentences();
    const int speakers = static_cast<int>(recipe.voices.size());
    std::vector<int> firstRound(static_cast<std::size_t>(speakers));
    for (int i = 0; i < speakers; ++i) firstRound[static_cast<std::size_t>(i)] = i;
    // Shuffles the speakers (Fisher-Yates) so that each talks once in the first round, in an order
    // set by the seed. This needs at least as many turns as speakers.
    for (int i = speakers - 1; i > 0; --i) std::swap(firstRound[static_cast<std::size_t>(i)], firstRound[static_cast<std::size_t>(random.below(i + 1))]);

    struct PlacedTurn {
        int speaker;
        std::size_t offset;
        std::vector<float> speech;
    };
    std::vector<PlacedTurn> placed;
    // The cursor is the time in seconds at which the speech placed so far ends; the first turn
    // starts after half a second of background.
    double cursor = 0.5;
    int previous = -1;
    int sentenceIndex = random.below(static_cast<int>(sentences.size()));
    for (int turn = 0; turn < recipe.turnCount; ++turn) {
        int speaker = turn < speakers ? firstRound[static_cast<std::size_t>(turn)] : random.below(speakers);
        // Moves a repeated speaker on by at least one place but never a full circle. With three
        // speakers and speaker 2 drawn twice in a row, the extra draw of 0 or 1 leads to speaker 0
        // or 1. The first round needs no such step because its speakers are all different.
        if (turn >= speakers && speaker == previous) speaker = (speaker + 1 + random.below(speakers - 1)) % speakers;
        const auto& voice = recipe.voices[static_cast<std::size_t>(speaker)];

        const double target = random.uniform(2.0, 15.0);
        std::vector<float> speech;
        // Adds whole sentences until the drawn length is reached, so a turn usually ends with a
        // complete sentence a little past its target. A quarter second of silence (4000 samples)
        // separates sentences.
        while (static_cast<double>(speech.size()) / kConversationSampleRate < target) {
            if (!speech.empty()) speech.resize(speech.size() + kConversationSampleRate / 4, 0.0f);
            const auto sentence = synthesizeSpeech(voice, sentences[static_cast<std::size_t>(sentenceIndex)]);
            sentenceIndex = (sentenceIndex + 1) % static_cast<int>(sentences.size());
            speech.insert(speech.end(), sentence.begin(), sentence.end());
        }
        // Only a turn that runs past 15 seconds is cut, possibly in the middle of a word.
        speech.resize(std::min<std::size_t>(speech.size(), 15 * kConversationSampleRate));
        for (float& value : speech) value *= voice.gain;

        double start = cursor;
        if (turn > 0) {
            // An overlap starts 0.3 to 0.8 seconds before the cursor, a pause 0.2 to 0.9 seconds
            // after it: from a cursor of 10.0, a distance of 0.5 gives 9.5 or 10.5. Since a turn
            // lasts at least 2 seconds, the start cannot become negative or come before the
            // previous turn's start.
            start = random.uniform(0.0, 1.0) < recipe.overlapChance ? cursor - random.uniform(0.3, 0.8)
                                                                     : cursor + random.uniform(0.2, 0.9);
        }
        const auto offset = static_cast<std::size_t>(std::llround(start * kConversationSampleRate));
        // Taken from the rounded sample offset and the real length, so the reference matches where
        // the samples go. It must be computed before the speech is moved away below.
        const double end = static_cast<double>(offset + speech.size()) / kConversationSampleRate;
        conversation.reference.push_back({speaker, static_cast<double>(offset) / kConversationSampleRate, end});
        placed.push_back({speaker, offset, std::move(speech)});
        cursor = std::max(cursor, end);
        previous = speaker;
    }

    const auto total = static_cast<std::size_t>(std::llround((cursor + 0.5) * kConversationSampleRate));
    conversation.samples.assign(total, 0.0f);
    // A second generator makes the background independent of how many draws the turns used. Its
    // level of 0.0005 is far below the 0.01 that trimSilence treats as sound.
    SplitMix noise(recipe.seed ^ 0x5EEDULL);
    for (float& value : conversation.samples) value = static_cast<float>(noise.uniform(-0.0005, 0.0005));
    for (const auto& turn : placed) {
        for (std::size_t i = 0; i < turn.speech.size() && turn.offset + i < total; ++i) {
            // Adds instead of assigning, so overlapping turns are heard together and the
            // background remains underneath.
            conversation.samples[turn.offset + i] += turn.speech[i];
        }
    }
    // Applied to the finished mix, so speech, pauses and overlaps all go through the same noise or
    // room.
    switch (recipe.acoustics) {
    case Acoustics::Clean: break;
    case Acoustics::WhiteNoise: addNoise(conversation.samples, 15.0, NoiseColour::White, recipe.seed); break;
    case Acoustics::BrownNoise: addNoise(conversation.samples, 15.0, NoiseColour::Brown, recipe.seed); break;
    case Acoustics::Room: conversation.samples = throughRoom(conversation.samples, heldOutRoom()); break;
    }
    std::sort(conversation.reference.begin(), conversation.reference.end(),
              [](const ReferenceTurn& a, const ReferenceTurn& b) { return a.start < b.start; });
    writeAtomically(audioPath, floatsAsBytes(conversation.samples));
    // Written after the audio; a process that finds only one of the two files builds the
    // conversation itself.
    writeAtomically(referencePath, referenceText(conversation));
    return conversation;
}

std::vector<ConversationRecipe> evaluationRecipes() {
    const auto& palette = conversationVoices();
    // A voice's position in the pick becomes its speaker number: pick({0, 3, 6}) makes "en+f4"
    // speaker 1. Indices are not checked against the table.
    const auto pick = [&](std::initializer_list<int> indices) {
        std::vector<ConversationVoice> voices;
        for (int index : indices) voices.push_back(palette[static_cast<std::size_t>(index)]);
        return voices;
    };
    return {
        {"two-a", pick({0, 1}), 10, 11, 0.15},          {"two-b", pick({2, 3}), 10, 12, 0.15},
        {"two-c", pick({4, 5}), 10, 13, 0.15},          {"three-a", pick({0, 3, 6}), 12, 21, 0.15},
        {"three-b", pick({1, 2, 7}), 12, 22, 0.15},     {"three-c", pick({4, 5, 0}), 12, 23, 0.15},
        {"four-a", pick({0, 1, 2, 3}), 14, 31, 0.15},   {"four-b", pick({4, 5, 6, 7}), 14, 32, 0.15},
        {"four-c", pick({1, 6, 2, 5}), 14, 33, 0.15},   {"two-d", pick({6, 7}), 10, 14, 0.15},
    };
}

// These values are not part of the recipe key, so conversations already cached with room acoustics
// keep the room they were made with.
Room heldOutRoom() { return {.highpassHz = 200.0, .lowpassHz = 4500.0, .resonanceHz = 900.0, .resonanceDb = 5.0, .reverbSeconds = 0.5, .wet = 0.6}; }

// The speed acts through the stretch factor and the gain sets the loudness in the mix. The pitch
// does not reach flite but still counts in the cache keys.
std::vector<ConversationVoice> heldOutVoices() {
    return {{"flite:kal16", 50, 170, 1.0f}, {"flite:awb", 50, 160, 0.8f}, {"flite:rms", 50, 175, 1.1f}, {"flite:slt", 50, 165, 0.9f}};
}

// The part after the prefix is called as a festival voice function, such as (voice_czech_ph), so
// that voice must be installed. A speed of 170 gives a stretch of 1.000, the voice's own tempo.
std::vector<ConversationVoice> developmentVoices() {
    return {{"festival:ked_diphone", 50, 170, 1.0f},       {"festival:upc_ca_ona_hts", 50, 170, 1.0f},
            {"festival:suo_fi_lj_diphone", 50, 170, 1.0f}, {"festival:hy_fi_mv_diphone", 50, 170, 1.0f},
            {"festival:czech_dita", 50, 170, 1.0f},        {"festival:czech_machac", 50, 170, 1.0f},
            {"festival:czech_ph", 50, 170, 1.0f},          {"festival:msu_ru_nsh_clunits", 50, 170, 1.0f}};
}

std::vector<ConversationRecipe> heldOutRecipes() {
    const auto voices = heldOutVoices();
    const auto pick = [&](std::initializer_list<int> indices) {
        std::vector<ConversationVoice> chosen;
        for (int index : indices) chosen.push_back(voices[static_cast<std::size_t>(index)]);
        return chosen;
    };
    using enum Acoustics;
    // The order inside a pick matters even when the voices are the same, because it decides the
    // speaker numbers and which voice each draw selects. Here Room means the acoustics value, not
    // the struct.
    return {
        {"flite-two-a", pick({3, 0}), 22, 101, 0.15, Clean},       {"flite-two-b", pick({1, 2}), 24, 102, 0.15, Clean},
        {"flite-three-a", pick({3, 1, 2}), 30, 103, 0.15, Clean},  {"flite-four-a", pick({0, 1, 2, 3}), 40, 104, 0.15, Clean},
        {"flite-two-w", pick({2, 3}), 22, 111, 0.15, WhiteNoise},  {"flite-three-w", pick({0, 1, 3}), 28, 112, 0.15, WhiteNoise},
        {"flite-four-w", pick({3, 2, 1, 0}), 36, 113, 0.15, WhiteNoise},
        {"flite-two-n", pick({0, 1}), 24, 121, 0.15, BrownNoise},  {"flite-three-n", pick({2, 0, 3}), 30, 122, 0.15, BrownNoise},
        {"flite-four-n", pick({1, 3, 0, 2}), 38, 123, 0.15, BrownNoise},
        {"flite-two-r", pick({1, 3}), 22, 131, 0.15, Room},        {"flite-three-r", pick({0, 2, 1}), 30, 132, 0.15, Room},
        {"flite-four-r", pick({2, 1, 3, 0}), 40, 133, 0.15, Room},
    };
}

// The length is approximate, as it only sets the number of turns: 600 seconds give 70. At least
// four turns let each of the four voices speak. With the seed fixed, a longer conversation opens
// with the same turns as a shorter one.
ConversationRecipe longConversationRecipe(double seconds) {
    const auto& palette = conversationVoices();
    // About 8.5 seconds per turn and pause on average.
    const int turns = std::max(4, static_cast<int>(seconds / 8.5));
    return {printed("long-%d", static_cast<int>(seconds)), {palette[0], palette[1], palette[2], palette[3]}, turns,
            77, 0.15};
}

}  // namespace quorix::test
