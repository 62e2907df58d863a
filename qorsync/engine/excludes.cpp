#include "qorsync/engine/excludes.h"

#include <algorithm>

#include "text/case.h"

namespace qorsync {

namespace {

bool is_space(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f);
}

// The same for a pattern, except inside a complete bracket set: there a "\\" stays itself, so "[\\]"
// names a backslash that is part of a file name (the results list writes such names so). Sets close
// as the matcher closes them: a "!" and then a "]" right after the "[" belong to the set.
std::string pattern_slashed(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '[') {
      std::size_t j = i + 1;
      if (j < s.size() && s[j] == '!') ++j;
      if (j < s.size() && s[j] == ']') ++j;
      j = s.find(']', j);
      if (j != std::string_view::npos) {
        out.append(s.substr(i, j - i + 1));
        i = j;
        continue;
      }
    }
    out += s[i] == '\\' ? '/' : s[i];
  }
  return out;
}

}  // namespace

// Lower case as Python's str.lower(), with a quick path for the plain ASCII names that dominate.
std::string lower_name(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) return text::lower(s);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Kind kind_of(std::string_view pat) {
  auto meta = [](std::string_view s) { return s.find_first_of("*?[") != std::string_view::npos; };
  if (!meta(pat)) return Kind::Literal;
  if (pat.size() > 1 && pat[0] == '*' && !meta(pat.substr(1))) return Kind::Suffix;
  return Kind::General;
}

std::string slashed(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string _norm_pat(std::string_view p) {
  std::size_t a = 0, b = p.size();
  while (a < b && is_space(static_cast<unsigned char>(p[a])))
    ++a;
  while (b > a && is_space(static_cast<unsigned char>(p[b - 1])))
    --b;
  std::string s = pattern_slashed(p.substr(a, b - a));
  std::size_t first = s.find_first_not_of('/');
  if (first == std::string::npos) return {};
  s = s.substr(first, s.find_last_not_of('/') - first + 1);
  return lower_name(s);
}

bool name_excluded(std::string_view name, const PatternList* patterns) {
  Excludes ex(patterns);
  return !ex.empty() && ex.name(lower_name(name));
}

bool path_excluded(std::string_view rel, const PatternList* patterns) {
  return Excludes(patterns).path(rel);
}

}  // namespace qorsync
