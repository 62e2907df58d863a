#include "text/wildcard.h"

#include <string>
#include <utility>
#include <vector>

#include "text/case.h"
#include "text/utf8.h"

namespace text {

namespace {

struct Token {
  enum Kind { Star, Any, Literal, Set };
  Kind kind;
  char32_t ch = 0;
  bool negate = false;
  // Single characters are ranges whose ends are equal.
  std::vector<std::pair<char32_t, char32_t>> ranges;

  static Token make(Kind k, char32_t c = 0) {
    Token t;
    t.kind = k;
    t.ch = c;
    return t;
  }

  bool matches(char32_t c) const {
    switch (kind) {
      case Any:
        return true;
      case Literal:
        return c == ch;
      case Set: {
        bool in = false;
        for (const auto& [lo, hi] : ranges)
          if (c >= lo && c <= hi) in = true;
        return in != negate;
      }
      case Star:
        break;
    }
    return false;
  }
};

// The set between "[" (exclusive, at i) and "]" (at j). A "-" joins the last character
// before it and the first after it into a range; the search for the next "-" starts two
// characters after the previous one, so "-" right after "[", "[!" or a range is literal,
// and a trailing "-" is literal. Ranges whose ends are reversed vanish together with
// their ends.
Token parse_set(const std::u32string& p, std::size_t i, std::size_t j) {
  Token t = Token::make(Token::Set);
  std::vector<std::u32string> chunks;
  std::u32string body = p.substr(i, j - i);
  bool has_hyphen = body.find(U'-') != std::u32string::npos;
  if (!has_hyphen) {
    chunks.push_back(body);
  } else {
    std::size_t k = p[i] == U'!' ? i + 2 : i + 1;
    while (true) {
      std::size_t found = k < j ? p.find(U'-', k) : std::u32string::npos;
      if (found == std::u32string::npos || found >= j) break;
      chunks.push_back(p.substr(i, found - i));
      i = found + 1;
      k = found + 3;
    }
    std::u32string last = p.substr(i, j - i);
    if (!last.empty())
      chunks.push_back(last);
    else
      chunks.back().push_back(U'-');
    for (std::size_t k2 = chunks.size() - 1; k2 > 0; --k2) {
      if (chunks[k2 - 1].back() > chunks[k2].front()) {
        chunks[k2 - 1].pop_back();
        chunks[k2 - 1] += chunks[k2].substr(1);
        chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(k2));
      }
    }
  }
  if (!chunks.empty() && !chunks[0].empty() && chunks[0][0] == U'!') {
    t.negate = true;
    chunks[0].erase(0, 1);
  }
  // A first chunk that is now empty (all that was left of it was the negation mark, as
  // in "[`-[!-:]") has no end for the next range: the "-" that joined them stands for
  // itself, and the next chunk starts the set.
  if (chunks.size() > 1 && chunks[0].empty()) {
    t.ranges.emplace_back(U'-', U'-');
    chunks.erase(chunks.begin());
  }
  // Inside a chunk every character is literal; consecutive chunks meet in a range.
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    const std::u32string& s = chunks[c];
    std::size_t from = c > 0 ? 1 : 0;
    std::size_t to = c + 1 < chunks.size() ? s.size() - 1 : s.size();
    if (c > 0) t.ranges.emplace_back(chunks[c - 1].back(), s.front());
    for (std::size_t q = from; q < to; ++q)
      t.ranges.emplace_back(s[q], s[q]);
  }
  return t;
}

std::vector<Token> compile(const std::u32string& p) {
  std::vector<Token> out;
  std::size_t i = 0, n = p.size();
  while (i < n) {
    const char32_t c = p[i++];
    if (c == U'*') {
      if (out.empty() || out.back().kind != Token::Star) out.push_back(Token::make(Token::Star));
    } else if (c == U'?') {
      out.push_back(Token::make(Token::Any));
    } else if (c == U'[') {
      std::size_t j = i;
      if (j < n && p[j] == U'!') ++j;
      if (j < n && p[j] == U']') ++j;
      while (j < n && p[j] != U']')
        ++j;
      if (j >= n) {
        out.push_back(Token::make(Token::Literal, U'['));
      } else {
        out.push_back(parse_set(p, i, j));
        i = j + 1;
      }
    } else {
      out.push_back(Token::make(Token::Literal, c));
    }
  }
  return out;
}

// `s` is any sequence of code points: a u32string, or the bytes of an ASCII name.
template <class Text>
bool match_tokens(const std::vector<Token>& tokens, const Text& s) {
  // Every token but the star takes exactly one character, so going back to the last
  // star and letting it take one more character is enough.
  std::size_t ti = 0, si = 0;
  std::size_t star_t = std::string::npos, star_s = 0;
  while (si < s.size()) {
    if (ti < tokens.size() && tokens[ti].kind == Token::Star) {
      star_t = ti++;
      star_s = si;
    } else if (ti < tokens.size() && tokens[ti].matches(s[si])) {
      ++ti;
      ++si;
    } else if (star_t != std::string::npos) {
      ti = star_t + 1;
      si = ++star_s;
    } else {
      return false;
    }
  }
  while (ti < tokens.size() && tokens[ti].kind == Token::Star)
    ++ti;
  return ti == tokens.size();
}

}  // namespace

bool wildcard_match(std::string_view name, std::string_view pattern) {
  return match_tokens(compile(to_u32(pattern)), to_u32(name));
}

bool wildcard_match_nocase(std::string_view name, std::string_view pattern) {
  return wildcard_match(lower(name), lower(pattern));
}

struct Wildcard::Compiled {
  std::vector<Token> tokens;
};

Wildcard::Wildcard(std::string_view pattern)
    : compiled_(std::make_shared<const Compiled>(Compiled{compile(to_u32(pattern))})) {}

bool Wildcard::match(std::string_view name) const {
  // An ASCII name's bytes are its code points, so most names are matched where they lie.
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) return match_tokens(compiled_->tokens, to_u32(name));
  }
  struct Ascii {
    std::string_view s;
    std::size_t size() const { return s.size(); }
    char32_t operator[](std::size_t i) const { return static_cast<unsigned char>(s[i]); }
  };
  return match_tokens(compiled_->tokens, Ascii{name});
}

}  // namespace text
