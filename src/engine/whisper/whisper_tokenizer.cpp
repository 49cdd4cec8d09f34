/*
 * Turns text into token ids by byte-level BPE and ids back into text. The constructor derives the
 * special-token ids from the vocabulary size and fills ranks_, the map from byte strings to ids
 * that encode searches. encode cuts the text into pieces and merges each one on its own, so no
 * token spans two pieces. decode and tokenText go the other way through tokenBytes and
 * sanitizeUtf8. After construction the object does not change.
 */
#include "engine/whisper/whisper_tokenizer.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdio>
#include <limits>

namespace quorix::whisper {

namespace {

// Timestamps run from 0.00 to 30.00 seconds in steps of 0.02 with both ends included, so 1500
// steps make 1501 tokens.
constexpr int kTimestampCount = 1501;

// The order is the token layout: entry i belongs to id sot_ + 1 + i, so reordering or inserting
// entries shifts the ids. The last entry, "yue", has a token only when languageCount_ reaches 100.
constexpr std::array<std::string_view, 100> kLanguages{
    "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
    "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
    "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
    "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw", "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
    "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
    "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue",
};

const std::string kReplacement = "\xef\xbf\xbd";

// The byte each of the first 256 token ids stands for: printable bytes first, in byte order,
// then the remaining bytes in byte order.
std::string makeByteValues() {
    // 188 bytes pass the printable test, so '!' (33) is id 0 and byte 0 is id 188; the space, 32
    // places further on, is id 220.
    std::string values;
    auto printable = [](int b) { return (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255); };
    for (int b = 0; b < 256; ++b) {
        if (printable(b)) values.push_back(static_cast<char>(b));
    }
    for (int b = 0; b < 256; ++b) {
        if (!printable(b)) values.push_back(static_cast<char>(b));
    }
    return values;
}

enum class CharClass { letter, number, space, other };

// Letters and numbers go by Unicode general category, so Cyrillic or Han characters count as
// letters, while combining marks and punctuation fall to other.
CharClass classify(UChar32 c) {
    if (u_isUWhiteSpace(c)) return CharClass::space;
    const uint32_t mask = U_GET_GC_MASK(c);
    if (mask & U_GC_L_MASK) return CharClass::letter;
    if (mask & U_GC_N_MASK) return CharClass::number;
    return CharClass::other;
}

struct CodePoint {
    UChar32 value;
    size_t begin;
    size_t end;
    CharClass kind;
};

std::vector<CodePoint> codePoints(std::string_view text) {
    std::vector<CodePoint> out;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // U+FFFD serves classification only: the recorded range still covers the original bytes,
        // and the pieces are cut from those.
        if (c < 0) c = 0xfffd;
        out.push_back({c, static_cast<size_t>(start), static_cast<size_t>(i), classify(c)});
    }
    return out;
}

// Splits text into the pieces BPE works on: contractions, an optional space followed by a run of
// letters, of digits or of other symbols, and runs of white space (a run followed by text leaves
// its last character to that text).
std::vector<std::string_view> splitPieces(std::string_view text) {
    static constexpr std::array<std::string_view, 7> kContractions{"'s", "'t", "'re", "'ve", "'m", "'ll", "'d"};
    const std::vector<CodePoint> cps = codePoints(text);
    std::vector<std::string_view> pieces;
    const size_t n = cps.size();
    size_t i = 0;
    // Takes code point indices with an exclusive end; to must be greater than from. Setting i here
    // is what moves the main loop on.
    auto emit = [&](size_t from, size_t to) {
        pieces.push_back(text.substr(cps[from].begin, cps[to - 1].end - cps[from].begin));
        i = to;
    };
    auto runEnd = [&](size_t from, CharClass kind) {
        size_t j = from;
        while (j < n && cps[j].kind == kind) ++j;
        return j;
    };
    while (i < n) {
        if (cps[i].value == '\'') {
            bool matched = false;
            for (std::string_view c : kContractions) {
                // Contractions are ASCII, so their byte count is also their code point count. They
                // match only where a piece starts: "don't" gives "don" and "'t", but in "!'s" the
                // apostrophe belongs to the run of symbols.
                if (text.substr(cps[i].begin).starts_with(c)) {
                    emit(i, i + c.size());
                    matched = true;
                    break;
                }
            }
            if (matched) continue;
        }
        size_t start = i;
        size_t head = i;
        // Only U+0020 joins the run behind it; a tab or a newline stays a piece of white space.
        if (cps[i].value == ' ' && i + 1 < n && cps[i + 1].kind != CharClass::space) head = i + 1;
        const CharClass kind = cps[head].kind;
        if (kind != CharClass::space) {
            emit(start, runEnd(head, kind));
            continue;
        }
        const size_t end = runEnd(i, CharClass::space);
        // In "a  b" the two spaces give " " and then " b". A run of one is emitted whole, because
        // shortening it would leave an empty piece and no progress.
        if (end == n || end - i == 1) {
            emit(i, end);
        } else {
            emit(i, end - 1);
        }
    }
    return pieces;
}

}  // namespace

WhisperTokenizer::WhisperTokenizer(std::vector<std::string> vocabulary, int nVocab)
    : vocabulary_(std::move(vocabulary)), nVocab_(nVocab), multilingual_(nVocab >= 51865), byteValues_(makeByteValues()) {
    // With 51,865 tokens sot_ is 50258 and languageCount_ is 51865 - 1501 - 6 - 50259 = 99, so
    // translate_ is 50358 and timestampBegin_ 50364. With 51,866 there are 100 languages and the
    // ids from translate_ on move up by one.
    eot_ = multilingual_ ? 50257 : 50256;
    sot_ = eot_ + 1;
    languageCount_ = nVocab_ - kTimestampCount - 6 - (sot_ + 1);
    translate_ = sot_ + 1 + languageCount_;
    transcribe_ = translate_ + 1;
    sotLm_ = translate_ + 2;
    sotPrev_ = translate_ + 3;
    noSpeech_ = translate_ + 4;
    noTimestamps_ = translate_ + 5;
    timestampBegin_ = translate_ + 6;

    // Each single byte gets an entry, taken from byteValues_ and not from the vocabulary, so
    // encode can fall back to bytes for any input.
    for (int id = 0; id < 256; ++id) ranks_.emplace(std::string(1, byteValues_[static_cast<size_t>(id)]), id);
    // Stopping at eot_ keeps special tokens out of ranks_ and so out of encode's output.
    const int textTokens = std::min<int>(eot_, static_cast<int>(vocabulary_.size()));
    for (int id = 256; id < textTokens; ++id) {
        const std::string& bytes = vocabulary_[static_cast<size_t>(id)];
        // Tokens stored with U+FFFD lost their real bytes when the file was made: never produce them.
        if (bytes.empty() || bytes.find(kReplacement) != std::string::npos) continue;
        // emplace leaves an existing entry alone, so of duplicate strings the lowest id stays.
        ranks_.emplace(bytes, id);
    }
}

std::vector<int> WhisperTokenizer::encode(std::string_view text) const {
    std::vector<int> tokens;
    std::vector<std::string> parts;
    for (std::string_view piece : splitPieces(text)) {
        if (const auto whole = ranks_.find(std::string(piece)); whole != ranks_.end()) {
            tokens.push_back(whole->second);
            continue;
        }
        parts.clear();
        for (char c : piece) parts.emplace_back(1, c);
        while (parts.size() > 1) {
            // One pair is merged per pass, the leftmost on a tie. If "bc" had id 300 and "ab" id
            // 400, "abc" would first become "a", "bc".
            int best = std::numeric_limits<int>::max();
            size_t at = 0;
            for (size_t i = 0; i + 1 < parts.size(); ++i) {
                const auto found = ranks_.find(parts[i] + parts[i + 1]);
                if (found != ranks_.end() && found->second < best) {
                    best = found->second;
                    at = i;
                }
            }
            if (best == std::numeric_limits<int>::max()) break;
            parts[at] += parts[at + 1];
            parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(at) + 1);
        }
        // at() finds each part, since it is either a single byte or a merge that was found in
        // ranks_.
        for (const std::string& part : parts) tokens.push_back(ranks_.at(part));
    }
    return tokens;
}

std::string WhisperTokenizer::tokenBytes(int token) const {
    if (token >= 0 && token < 256) return std::string(1, byteValues_[static_cast<size_t>(token)]);
    if (token >= 0 && token < eot_ && token < static_cast<int>(vocabulary_.size())) {
        return vocabulary_[static_cast<size_t>(token)];
    }
    return {};
}

std::string WhisperTokenizer::decode(std::span<const int> tokens) const {
    std::string bytes;
    for (int token : tokens) {
        if (token < eot_) bytes += tokenBytes(token);
    }
    // Cleaning the joined bytes, not each token, keeps a character whole when its bytes are spread
    // over several tokens.
    return sanitizeUtf8(bytes);
}

std::string WhisperTokenizer::tokenText(int token) const {
    if (token >= 0 && token < eot_) return sanitizeUtf8(tokenBytes(token));
    if (token >= timestampBegin_ && token < nVocab_) {
        char text[32];
        // An id 62 places past timestampBegin_ gives 62 * 0.02, printed as "<|1.24|>".
        std::snprintf(text, sizeof text, "<|%.2f|>", (token - timestampBegin_) * 0.02);
        return text;
    }
    if (token == eot_) return "<|endoftext|>";
    if (token == sot_) return "<|startoftranscript|>";
    if (token == translate_) return "<|translate|>";
    if (token == transcribe_) return "<|transcribe|>";
    if (token == sotLm_) return "<|startoflm|>";
    if (token == sotPrev_) return "<|startofprev|>";
    if (token == noSpeech_) return "<|nospeech|>";
    if (token == noTimestamps_) return "<|notimestamps|>";
    if (const std::string_view code = languageCode(token); !code.empty()) return "<|" + std::string(code) + "|>";
    return {};
}

std::optional<int> WhisperTokenizer::languageToken(std::string_view code) const {
    if (!multilingual_) return std::nullopt;
    // The first bound hides "yue" from a model with 99 languages, the second keeps a larger count
    // inside the table. "de" at index 2 gives 50258 + 1 + 2 = 50261.
    for (int i = 0; i < languageCount_ && i < static_cast<int>(kLanguages.size()); ++i) {
        if (kLanguages[static_cast<size_t>(i)] == code) return sot_ + 1 + i;
    }
    return std::nullopt;
}

std::string_view WhisperTokenizer::languageCode(int token) const {
    const int index = token - (sot_ + 1);
    if (index < 0 || index >= languageCount_ || index >= static_cast<int>(kLanguages.size())) return {};
    return kLanguages[static_cast<size_t>(index)];
}

std::string sanitizeUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const int32_t length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            // U8_NEXT has already stepped over the ill-formed bytes, so the loop moves on and
            // valid text around them is kept unchanged.
            out += kReplacement;
        } else {
            out.append(bytes.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
        }
    }
    return out;
}

}  // namespace quorix::whisper
