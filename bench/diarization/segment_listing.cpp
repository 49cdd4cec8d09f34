// Lists, to the last bit, the segments the diarizer gives on the evaluation conversations (and,
// with "held-out", on the held-out flite conversations too): per conversation a digest of its
// samples, then every segment's speaker, start, end and quality as hexadecimal floats and a digest
// of its embedding's bits. Two builds (optimisation levels, compilers) diarize alike when their
// listings are the same: scripts/lib/check-build-variants compares the Release tree's with the
// everyday tree's, both reading one cache of conversations (QUORIX_CONVERSATION_CACHE).
// Speech regions come from the energy gate, and with "network" also from the voice-activity
// network when its model is in the shared model folder.
// Usage: diarization_segments [threads] [energy|network] [evaluation|held-out]
//        (default every core, the energy gate, the evaluation set)
#include "engine/diarization/offline_diarizer.h"
#include "engine/diarization/voice_activity_regions.h"
#include "engine/vad/silero_vad.h"
#include "support/conversation_generator.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace quorix;

// FNV-1a over the bytes of the values.
template <typename T>
std::uint64_t digest(std::span<const T> values) {
    std::uint64_t hash = 14695981039346656037ull;
    const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
    for (std::size_t i = 0; i < values.size_bytes(); ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

void list(const OfflineDiarizer& diarizer, const std::vector<test::ConversationRecipe>& recipes) {
    for (const auto& recipe : recipes) {
        const auto conversation = test::makeConversation(recipe);
        const auto segments = diarizer.diarize(conversation.samples);
        std::printf("%s samples %zu %016llx segments %zu\n", recipe.name.c_str(), conversation.samples.size(),
                    static_cast<unsigned long long>(digest(std::span<const float>(conversation.samples))), segments.size());
        for (const auto& segment : segments) {
            std::printf("  %s %a %a %a %016llx\n", segment.speakerId.c_str(), segment.startTime, segment.endTime,
                        static_cast<double>(segment.quality),
                        static_cast<unsigned long long>(digest(std::span<const float>(segment.embedding))));
        }
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    DiarizationConfig config;
    config.threads = argc > 1 ? std::atoi(argv[1]) : 0;
    const bool network = argc > 2 && std::strcmp(argv[2], "network") == 0;
    const bool heldOut = argc > 3 && std::strcmp(argv[3], "held-out") == 0;

    std::vector<std::shared_ptr<const SpeechRegionDetector>> detectors = {nullptr};
    const auto model = std::filesystem::path(QUORIX_SHARED_MODELS_DIR) / "silero-vad-v6.2.0.ggml.bin";
    if (network && std::filesystem::exists(model)) {
        auto loaded = SileroVad::load(model);
        if (!loaded) {
            std::fprintf(stderr, "%s\n", loaded.error().message.c_str());
            return 1;
        }
        detectors.push_back(std::make_shared<VoiceActivityRegions>(std::shared_ptr<const VoiceDetector>(std::move(*loaded)),
                                                                   config.minSpeechDuration, config.minSilenceGap,
                                                                   config.threads));
    }
    for (const auto& detector : detectors) {
        std::printf("speech regions: %s\n", detector ? "the voice-activity network" : "the energy gate");
        const OfflineDiarizer diarizer(config, detector);
        list(diarizer, test::evaluationRecipes());
        if (heldOut) list(diarizer, test::heldOutRecipes());
    }
    return 0;
}
