#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorix::test {

// Builds voice-activity model files in the container the loader reads, with generated weights, so tests
// can make valid models of any size and damage them in one chosen place.
struct TestTensor {
    std::string name;
    std::vector<std::int32_t> dims;  // fastest-varying first, as written in the file
    std::int32_t type = 0;           // 0: 32-bit float, 1: 16-bit float
    std::vector<float> values;
};

struct TestVadModel {
    std::uint32_t magic = 0x67676d6c;
    std::string name = "silero-16k";
    // version (3), window, context, layer count, per layer in/out/kernel, LSTM in/hidden, output in/out
    std::vector<std::int32_t> hyperParameters;
    std::vector<TestTensor> tensors;

    // A valid model with small layers (129 frequency bins -> `channels` -> ... , LSTM of `channels`)
    // and weights drawn from `seed`; values are exact in 16-bit float.
    static TestVadModel small(int channels = 8, unsigned seed = 1);

    TestTensor& tensor(const std::string& tensorName);
    std::vector<std::byte> bytes() const;
};

}  // namespace quorix::test
