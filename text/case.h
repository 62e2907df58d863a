#pragma once
// Unicode-aware case mapping of UTF-8 text, as Python's str.lower() and str.casefold().
// Invalid bytes pass through unchanged; nothing here fails.

#include <string>
#include <string_view>

namespace text {

// Full lower-case mapping: "ÄBC" -> "äbc", "İ" -> "i̇" (i followed by U+0307), and a
// capital sigma at the end of a word becomes the final form "ς".
std::string lower(std::string_view utf8);

// Full case folding for comparisons without regard to case: "Straße" -> "strasse".
std::string casefold(std::string_view utf8);

}  // namespace text
