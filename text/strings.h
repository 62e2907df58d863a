#pragma once
// Small string rules shared by the tools, as Python's str methods apply them.

#include <span>
#include <string>
#include <string_view>

namespace text {

// White space as str.isspace() and str.strip() see it: ASCII blanks and line ends,
// the C0 separators 0x1C-0x1F, U+0085, and the Unicode space and line separators.
bool is_space(char32_t c);

// The text without white space at either end, as str.strip(), str.lstrip(), str.rstrip()
// with no argument. Views into `s`; invalid bytes count as non-space.
std::string_view strip(std::string_view s);
std::string_view lstrip(std::string_view s);
std::string_view rstrip(std::string_view s);

// Choices as a sentence offers them: "A", "A or B", "A, B or C"; "" for none.
std::string or_list(std::span<const std::string> choices);

}  // namespace text
