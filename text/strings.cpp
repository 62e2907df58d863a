#include "text/strings.h"

#include "text/utf8.h"

namespace text {

bool is_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view lstrip(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    // An ASCII byte is always a character of its own, never part of a longer one.
    if (const auto c = static_cast<unsigned char>(s[pos]); c < 0x80) {
      if (!is_space(c)) break;
      ++pos;
      continue;
    }
    std::size_t next = pos;
    if (!is_space(next_code_point(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

std::string_view rstrip(std::string_view s) {
  // From the end while the bytes are ASCII (each a character of its own): most texts end there. A
  // text that ends in another character is read from its start, where its characters can be told.
  std::size_t tail = s.size();
  while (tail > 0 && static_cast<unsigned char>(s[tail - 1]) < 0x80) {
    if (!is_space(static_cast<unsigned char>(s[tail - 1]))) return s.substr(0, tail);
    --tail;
  }
  s = s.substr(0, tail);
  std::size_t pos = 0, end = 0;
  while (pos < s.size()) {
    const bool space = is_space(next_code_point(s, pos));
    if (!space) end = pos;
  }
  return s.substr(0, end);
}

std::string_view strip(std::string_view s) {
  return rstrip(lstrip(s));
}

std::string or_list(std::span<const std::string> choices) {
  std::string out;
  for (std::size_t i = 0; i < choices.size(); ++i)
    out += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
  return out;
}

}  // namespace text
