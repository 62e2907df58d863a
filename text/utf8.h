#pragma once
// UTF-8 helpers shared by the text layer.
//
// Invalid input never fails: a byte that does not start a well-formed sequence
// decodes to U+DC80 + byte (the "surrogate escape" form that Python uses for
// undecodable file names), and encoding such a code point gives the raw byte
// back, so a decode/encode round trip keeps every byte.

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// Decodes the code point that starts at `pos` and moves `pos` past it. An invalid byte
// gives U+DC80 + byte and moves one byte. Precondition: pos < s.size().
char32_t next_code_point(std::string_view s, std::size_t& pos);

// Whole-string decode with the rule above.
std::u32string to_u32(std::string_view s);

// Appends the UTF-8 form of `cp`; U+DC80..U+DCFF give back their raw byte, other
// surrogates and values above U+10FFFF give U+FFFD.
void append_utf8(std::string& out, char32_t cp);

std::string to_utf8(std::u32string_view s);

// Number of code points (invalid bytes count one each).
std::size_t code_point_count(std::string_view s);

}  // namespace text
