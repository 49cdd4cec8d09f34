/*
 * Turns UTF-8 text into a search form and looks for an already folded needle in raw text. ASCII
 * input is lowercased byte by byte, while other input goes through ICU case folding,
 * decomposition, mark removal and recomposition. Both paths must agree on ASCII letters, because a
 * needle folded by one may be compared with text folded by the other.
 */
#include "model/text_folding.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>

namespace quorix {
namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string foldForSearch(std::string_view utf8) {
    if (isAscii(utf8)) {
        std::string out(utf8);
        std::transform(out.begin(), out.end(), out.begin(), lowerAscii);
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    text.foldCase(U_FOLD_CASE_DEFAULT);
    icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(text, status) : text;
    // If decomposition fails, the case-folded text is used and its precomposed accents stay; the
    // failed status also skips composition below.
    if (U_FAILURE(status)) decomposed = text;
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        // An "É" was folded to "é" and decomposed into "e" and U+0301; the accent is dropped here
        // and "e" stays.
        if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
        // A character outside the BMP takes two UTF-16 units, so the step varies.
        i += U16_LENGTH(c);
    }
    // Compose again what is left, so that letters which decompose without marks (Hangul
    // syllables into their jamo) are matched whole.
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_SUCCESS(status)) {
        icu::UnicodeString composed = nfc->normalize(stripped, status);
        if (U_SUCCESS(status)) stripped = composed;
    }
    std::string out;
    stripped.toUTF8String(out);
    return out;
}

bool containsFolded(std::string_view haystack, std::string_view foldedNeedle) {
    if (foldedNeedle.empty()) return false;
    if (isAscii(haystack)) {
        // Folding ASCII yields only ASCII, so a needle with other bytes cannot match.
        if (!isAscii(foldedNeedle)) return false;
        const auto it = std::search(haystack.begin(), haystack.end(), foldedNeedle.begin(),
                                    foldedNeedle.end(),
                                    [](char a, char b) { return lowerAscii(a) == b; });
        return it != haystack.end();
    }
    return foldForSearch(haystack).find(foldedNeedle) != std::string::npos;
}

}  // namespace quorix
