#pragma once

#include <string>
#include <string_view>

namespace quorix {

// Folds UTF-8 text for searching: case folded and diacritics removed ("Éclair" -> "eclair",
// "Straße" -> "strasse"). ASCII text takes a fast path without ICU.
std::string foldForSearch(std::string_view utf8);

// True when `haystack` contains `needle` once both are folded. An empty needle matches nothing.
bool containsFolded(std::string_view haystack, std::string_view foldedNeedle);

}  // namespace quorix
