#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorix::whisper {

// Byte-level BPE tokenizer over the vocabulary stored in the model file, with the special-token
// layout of English-only (51,864 tokens) and multilingual (51,865; 51,866 with the extra language
// of large-v3) models.
class WhisperTokenizer {
public:
    WhisperTokenizer(std::vector<std::string> vocabulary, int nVocab);

    // Encodes text into text-token ids (never special tokens). Pieces are split the way the
    // vocabulary was trained (contractions, letter runs, digit runs, other symbols, spaces), then
    // merged pairwise, always merging the adjacent pair whose joined bytes have the lowest id.
    std::vector<int> encode(std::string_view text) const;
    // Concatenates the bytes of text tokens; special tokens are skipped. Invalid UTF-8 (a token
    // cut in the middle of a character) becomes U+FFFD.
    std::string decode(std::span<const int> tokens) const;
    // The text of one token; special tokens are named "<|...|>", timestamps "<|1.24|>".
    std::string tokenText(int token) const;

    int specialTokenBegin() const { return eot_; }
    int vocabularySize() const { return nVocab_; }
    bool isMultilingual() const { return multilingual_; }

    int endOfText() const { return eot_; }
    int startOfTranscript() const { return sot_; }
    int translate() const { return translate_; }
    int transcribe() const { return transcribe_; }
    int startOfLm() const { return sotLm_; }
    int startOfPrevious() const { return sotPrev_; }
    int noSpeech() const { return noSpeech_; }
    int noTimestamps() const { return noTimestamps_; }
    int timestampBegin() const { return timestampBegin_; }
    int languageCount() const { return languageCount_; }
    // Language token of a code such as "en" or "de"; nothing for an English-only model or an unknown code.
    std::optional<int> languageToken(std::string_view code) const;
    std::string_view languageCode(int token) const;

private:
    std::string tokenBytes(int token) const;

    std::vector<std::string> vocabulary_;
    std::unordered_map<std::string, int> ranks_;
    int nVocab_;
    bool multilingual_;
    int eot_, sot_, translate_, transcribe_, sotLm_, sotPrev_, noSpeech_, noTimestamps_, timestampBegin_;
    int languageCount_;
    std::string byteValues_;  // byte of each of the first 256 ids
};

// Makes text valid UTF-8, replacing every invalid sequence by U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);

}  // namespace quorix::whisper
