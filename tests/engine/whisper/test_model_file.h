#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorix::whisper::test {

// Sizes of a generated model; the vocabulary and mel filters come from a real model header.
struct TestModelSpec {
    std::string header = "whisper-vocab-en.ggml.bin";
    int state = 64;
    int heads = 2;
    int audioLayers = 2;
    int textLayers = 2;
    int textCtx = 448;
    bool f16 = false;
    uint32_t seed = 1;
    // 0: as in the header. Otherwise the header's values are replaced: 128 mel bins get a filter
    // bank built from the header's (rows repeated), 51866 tokens give the large-v3 layout.
    int nMels = 0;
    int nVocab = 0;
};

struct TensorRecord {
    std::string name;
    std::vector<int32_t> dims;  // innermost first, as stored
    int32_t type = 0;           // 0 f32, 1 f16
    std::vector<char> data;
};

// The real header file: magic and hyper-parameters, then everything up to the tensors.
struct SharedHeader {
    std::vector<int32_t> hparams;  // the 11 values
    std::vector<char> body;        // mel filters and vocabulary, as stored
    std::vector<float> melFilters;
    int nMels = 0;
    std::vector<std::string> vocabulary;
};

// Reads a header from the shared model data; throws when it cannot.
SharedHeader readSharedHeader(const std::string& path);

// Magic, hyper-parameters of the requested sizes, and the header's filters and vocabulary.
std::vector<char> headerBytes(const SharedHeader& header, const TestModelSpec& spec);
// Every tensor of a model of these sizes with deterministic generated weights.
std::vector<TensorRecord> generateTensors(const SharedHeader& header, const TestModelSpec& spec);
std::vector<char> serialize(const std::vector<char>& header, const std::vector<TensorRecord>& tensors);

// The same tensors with every half-precision one stored in single precision: widening is exact,
// so both hold the very same values.
std::vector<TensorRecord> widenedToSingle(std::vector<TensorRecord> tensors);

void writeFile(const std::string& path, const std::vector<char>& bytes);
// Writes header and tensors one by one (a large model is never whole in memory).
void writeModel(const std::string& path, const std::vector<char>& header, const std::vector<TensorRecord>& tensors);
// Writes a complete generated model and returns false when the shared header is missing.
bool writeTestModel(const std::string& sharedModelsDir, const std::string& path, const TestModelSpec& spec);
// Writes the generated model twice: with half-precision matrices to halfPath, and the same values
// in single precision to singlePath (spec.f16 is ignored). False when the shared header is missing.
bool writeTestModelPair(const std::string& sharedModelsDir, const std::string& halfPath, const std::string& singlePath,
                        TestModelSpec spec);

// A private temporary folder removed with the object.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace quorix::whisper::test
