// Wildcard patterns: a pattern and a name (split at the first NUL byte) are matched without harm,
// and a pattern always matches itself when it holds no character with a meaning.
#include "fuzz/fuzz_common.h"
#include "text/wildcard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = qor_fuzz::as_text(data, size);
  const auto nul = in.find('\0');
  const std::string_view pattern = in.substr(0, nul);
  const std::string_view name = nul == std::string_view::npos ? in : in.substr(nul + 1);
  (void)text::wildcard_match(name, pattern);
  (void)text::wildcard_match_nocase(name, pattern);
  if (pattern.find_first_of("*?[") == std::string_view::npos)
    qor_fuzz::require(text::wildcard_match(pattern, pattern), "a plain pattern matches itself");
  qor_fuzz::require(text::wildcard_match(name, "*"), "a star matches anything");
  return 0;
}
