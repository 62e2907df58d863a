#pragma once
// Shell-style wildcard patterns with the rules of Python's fnmatch.fnmatchcase:
//   *        any run of characters, also none (and also "/")
//   ?        exactly one character (a Unicode code point, not a byte)
//   [seq]    one character in seq; ranges such as a-z; a range whose ends are reversed
//            ("z-a") matches nothing; "-" first or last is literal; "]" right after "["
//            or "[!" is literal
//   [!seq]   one character not in seq
// A "[" with no closing "]" is a literal "[". Everything else matches itself. The whole
// name must match.

#include <memory>
#include <string_view>

namespace text {

// Case-sensitive match of `name` against `pattern`.
bool wildcard_match(std::string_view name, std::string_view pattern);

// The same after lower-casing both with text::lower (the Windows behaviour of fnmatch).
bool wildcard_match_nocase(std::string_view name, std::string_view pattern);

// A pattern read once, for matching many names (a folder scan tests every name against the same
// few patterns): the same answers as wildcard_match, without reading the pattern again on each call.
// Copies share the compiled form; it is never changed, so matching from several threads is safe.
class Wildcard {
 public:
  explicit Wildcard(std::string_view pattern);
  // Case-sensitive, as wildcard_match(name, pattern).
  bool match(std::string_view name) const;

  struct Compiled;

 private:
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace text
