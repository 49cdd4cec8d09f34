#include "support/talking_whisper_model.h"

#include "engine/whisper/test_model_file.h"
#include "engine/whisper/whisper_tokenizer.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <stdexcept>

namespace quorix::test {

// The decoder's blocks are made to add nothing (their output projections are zero), so the state
// before the final norm is token embedding + position embedding. Each output position k gets a
// large position embedding along its own direction u_k, and the token to be produced there gets
// a token embedding along u_k: the norm of that state points along u_k, whose dot product with
// the wanted token's embedding dwarfs every other token's logit. The directions are orthogonal
// and have zero mean, so the norm keeps them apart.
TalkingModel makeTalkingModel(const std::string& vocabularyHeader) {
    whisper::test::TestModelSpec spec;
    spec.state = 64;
    spec.heads = 2;
    spec.audioLayers = 1;
    spec.textLayers = 1;
    spec.textCtx = 64;
    const auto header = whisper::test::readSharedHeader(vocabularyHeader);
    auto tensors = whisper::test::generateTensors(header, spec);
    const auto n = static_cast<std::size_t>(spec.state);
    const whisper::WhisperTokenizer tokenizer(header.vocabulary, header.hparams[0]);

    TalkingModel model;
    std::vector<int> sequence{tokenizer.timestampBegin()};
    for (const char* word : {" budget", " plan", " review", " team", " schedule"}) {
        const auto tokens = tokenizer.encode(word);
        if (tokens.size() != 1) throw std::runtime_error(std::string("not one token: ") + word);
        sequence.push_back(tokens.front());
        model.text += word;
    }
    model.text.erase(0, 1);  // the leading space of the first word
    sequence.push_back(tokenizer.timestampBegin() + 1500);
    sequence.push_back(tokenizer.endOfText());

    auto tensor = [&](const std::string& name) -> std::span<float> {
        for (auto& t : tensors) {
            if (t.name == name) return {reinterpret_cast<float*>(t.data.data()), t.data.size() / sizeof(float)};
        }
        throw std::runtime_error("no tensor " + name);
    };
    for (int layer = 0; layer < spec.textLayers; ++layer) {
        const std::string prefix = "decoder.blocks." + std::to_string(layer);
        for (const char* part : {".attn.out", ".cross_attn.out", ".mlp.2"}) {
            for (const char* kind : {".weight", ".bias"}) std::ranges::fill(tensor(prefix + part + kind), 0.0f);
        }
    }
    // u_k = (e_2k - e_2k+1) / sqrt(2)
    auto setAlong = [](std::span<float> row, std::size_t k, float length) {
        std::ranges::fill(row, 0.0f);
        row[2 * k] = length / std::sqrt(2.0f);
        row[2 * k + 1] = -length / std::sqrt(2.0f);
    };
    const auto positions = tensor("decoder.positional_embedding");
    const auto embeddings = tensor("decoder.token_embedding.weight");
    for (std::size_t k = 0; k < sequence.size(); ++k) {
        setAlong(positions.subspan(k * n, n), k, 100.0f);
        setAlong(embeddings.subspan(static_cast<std::size_t>(sequence[k]) * n, n), k, 5.0f);
    }
    model.bytes = whisper::test::serialize(whisper::test::headerBytes(header, spec), tensors);
    return model;
}

}  // namespace quorix::test
