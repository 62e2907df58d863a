// Every character outside ASCII that the tools' windows can show has a font on this machine: the
// string literals of the tools' sources (and ui/) are read, and fontconfig is asked for a font that
// covers each character, so none shows as an empty box.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/test_dirs.h"

namespace {

namespace fs = std::filesystem;

// Appends the UTF-8 form of one code point, one to four bytes, so `buf` holds the longest. The
// count is 0 for a value past U+10FFFF, and then `out` stays as it was.
void append_utf8(std::string& out, char32_t cp) {
  utf8proc_uint8_t buf[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Takes digits of either case. The -1 for any other character is what ends the digit run of a \x
// escape in literal_bytes.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of an ordinary string literal's body, escapes resolved.
std::string literal_bytes(std::string_view body) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    // A backslash that is the body's last character is kept as it stands, which also keeps the
    // `++i` below inside the body.
    if (body[i] != '\\' || i + 1 == body.size()) {
      out += body[i];
      continue;
    }
    const char e = body[++i];
    if (e == 'u' || e == 'U') {
      const std::size_t digits = e == 'u' ? 4 : 8;
      char32_t cp = 0;
      for (std::size_t k = 0; k < digits && i + 1 < body.size(); ++k)
        cp = cp * 16 + static_cast<char32_t>(hex_value(body[++i]));
      append_utf8(out, cp);
    } else if (e == 'x') {
      // A \x escape runs for as many hex digits as follow and gives one byte. A character spelled
      // as \xE2\x80\xA6 therefore becomes whole (U+2026) only once all three are in `out`.
      unsigned v = 0;
      while (i + 1 < body.size() && hex_value(body[i + 1]) >= 0)
        v = v * 16 + static_cast<unsigned>(hex_value(body[++i]));
      out += static_cast<char>(v & 0xFF);
    } else if (e >= '0' && e <= '7') {
      // Octal takes three digits at most, the first already in `e`: \101 is 1, then 8, then 65,
      // the letter A.
      unsigned v = static_cast<unsigned>(e - '0');
      for (int k = 0; k < 2 && i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '7'; ++k)
        v = v * 8 + static_cast<unsigned>(body[++i] - '0');
      out += static_cast<char>(v & 0xFF);
    } else {
      static const std::map<char, char> simple = {{'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'a', '\a'},
                                                  {'b', '\b'}, {'f', '\f'}, {'v', '\v'}};
      const auto it = simple.find(e);
      // A character not in the table stands for itself, which covers the escaped quote and the
      // escaped backslash.
      out += it != simple.end() ? it->second : e;
    }
  }
  return out;
}

// The contents of every string literal in C++ source text (comments and character literals passed
// over; raw strings taken as they stand).
std::vector<std::string> string_literals(std::string_view src) {
  // The order of the branches matters: comments are tried first so that quotes inside them open
  // nothing, and raw strings before plain ones, whose rules would resolve escapes and stop at an
  // inner quote.
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < src.size()) {
    if (src.compare(i, 2, "//") == 0) {
      i = src.find('\n', i);
      if (i == std::string_view::npos) break;
    } else if (src.compare(i, 2, "/*") == 0) {
      i = src.find("*/", i + 2);
      if (i == std::string_view::npos) break;
      i += 2;
    } else if (src[i] == 'R' && i + 1 < src.size() && src[i + 1] == '"' &&
               (i == 0 || !(std::isalnum(static_cast<unsigned char>(src[i - 1])) || src[i - 1] == '_') ||
                src[i - 1] == '8')) {
      const std::size_t open = src.find('(', i + 2);
      if (open == std::string_view::npos) break;
      // The text between the quote and the parenthesis is the delimiter: for R"x( the end looked
      // for is )x", so a plain )" inside the body does not close it.
      const std::string close = ")" + std::string(src.substr(i + 2, open - i - 2)) + "\"";
      const std::size_t end = src.find(close, open + 1);
      if (end == std::string_view::npos) break;
      out.emplace_back(src.substr(open + 1, end - open - 1));
      i = end + close.size();
    } else if (src[i] == '"' || src[i] == '\'') {
      const char quote = src[i];
      std::size_t j = i + 1;
      // Stepping two over a backslash keeps an escaped quote from ending the literal. A newline
      // ends the scan too, so an unpaired quote mark does not swallow the lines after it.
      while (j < src.size() && src[j] != quote && src[j] != '\n')
        j += src[j] == '\\' ? 2 : 1;
      // Character literals are scanned but not stored; otherwise the quote in '"' would open a
      // string. Adjacent strings stay separate entries.
      if (quote == '"') out.push_back(literal_bytes(src.substr(i + 1, j - i - 1)));
      i = j + 1;
    } else {
      ++i;
    }
  }
  return out;
}

// Characters beyond ASCII that draw something (controls, format marks and line separators do not).
std::set<char32_t> drawn_characters(const std::string& text) {
  std::set<char32_t> out;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // The whole text is dropped, including characters already gathered from its valid beginning.
    if (n <= 0) return {};  // not UTF-8: bytes for a file format, not a text for a window
    p += n;
    left -= n;
    if (cp < 0x80) continue;
    // The `continue` goes on with the while loop; `p` and `left` have already moved past the
    // character.
    switch (utf8proc_category(cp)) {
      case UTF8PROC_CATEGORY_CC:
      case UTF8PROC_CATEGORY_CF:
      case UTF8PROC_CATEGORY_ZL:
      case UTF8PROC_CATEGORY_ZP:
        continue;
      default:
        out.insert(static_cast<char32_t>(cp));
    }
  }
  return out;
}

// Gives the file's bytes unchanged, or an empty string when it cannot be opened.
std::string source_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Fontconfig's families that hold a glyph for `cp`.
std::vector<std::string> families_covering(char32_t cp) {
  // The character set is the pattern's only condition, so fonts of any style or language match if
  // they hold the character. An empty result means that none does.
  FcPattern* pattern = FcPatternCreate();
  FcCharSet* set = FcCharSetCreate();
  FcCharSetAddChar(set, static_cast<FcChar32>(cp));
  FcPatternAddCharSet(pattern, FC_CHARSET, set);
  FcObjectSet* wanted = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, pattern, wanted);
  std::vector<std::string> out;
  for (int i = 0; fonts != nullptr && i < fonts->nfont; ++i) {
    // The string belongs to the font set, so it is copied into `out` before the set is destroyed.
    // Index 0 takes just the first of a font's family names.
    FcChar8* family = nullptr;
    if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch)
      out.emplace_back(reinterpret_cast<const char*>(family));
  }
  if (fonts) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(wanted);
  FcCharSetDestroy(set);
  FcPatternDestroy(pattern);
  return out;
}

std::string code_point(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

class WindowGlyphs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(FcInit()); }
};

TEST_F(WindowGlyphs, LiteralsAreReadAsTheCompilerReadsThem) {
  struct Case {
    const char* src;
    std::vector<std::string> literals;
  };
  // The first three sources are raw strings so that their escapes reach string_literals
  // unresolved; the last contains a raw literal itself and is escaped by hand.
  const Case cases[] = {
      {R"(f("\u23f1 Timer", 'x'); // "not \u00e9")", {"\xE2\x8F\xB1 Timer"}},
      {R"(/* "\u00e9" */ g("a\"b\\", "\U0001F50D"))", {"a\"b\\", "\xF0\x9F\x94\x8D"}},
      {R"(h("\xE2\x80\xA6" "\101\n"))", {"\xE2\x80\xA6", "A\n"}},
      {"k(R\"x(raw \\u00e9 \"quoted\")x\", \"\xE2\x80\x94\")", {"raw \\u00e9 \"quoted\"", "\xE2\x80\x94"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(string_literals(c.src), c.literals) << c.src;
  // The zero-width space and the byte order mark are format characters, so only U+00E9 is left.
  EXPECT_EQ(drawn_characters("a\xE2\x80\x8B\xC3\xA9\xEF\xBB\xBF"), (std::set<char32_t>{0xE9}));
  EXPECT_TRUE(drawn_characters("\xED\xA0\x80 \xFF").empty());
}

TEST_F(WindowGlyphs, EveryCharacterTheToolsShowHasAnInstalledFont) {
  const fs::path root = qor::test::source_dir().parent_path();
  std::map<char32_t, std::string> seen;  // character -> first file that shows it
  for (const char* dir : {"qorconvert", "qorgenerator", "qorpixelmap", "qorsync", "ui"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
      const fs::path& p = entry.path();
      if (!entry.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".h")) continue;
      // Texts of the tests are not shown by the tools. Only a file lying directly in a folder
      // named tests is passed over.
      if (p.parent_path().filename() == "tests") continue;
      for (const std::string& lit : string_literals(source_text(p)))
        for (char32_t cp : drawn_characters(lit))
          seen.emplace(cp, fs::relative(p, root).string());
    }
  }
  // The scan sees the glyphs of the windows' icons and symbols, whichever way the source spells them.
  for (char32_t known : {0x23F1, 0xFF0B, 0x1F50D, 0x1F4C1, 0x1F5A5, 0x2026})
    EXPECT_TRUE(seen.count(known)) << code_point(known) << " not found in the tools' texts";
  // Each distinct character is asked for once, however many files show it. With an empty map this
  // loop would pass without checking anything, which the known characters above rule out.
  for (const auto& [cp, file] : seen)
    EXPECT_FALSE(families_covering(cp).empty()) << code_point(cp) << " (first in " << file << ") has no font";
}

TEST_F(WindowGlyphs, TheWindowsFontFamilyIsInstalled) {
  bool found = false;
  // Asking for a plain letter turns the coverage query into a list of the installed families with
  // Latin letters.
  for (const std::string& family : families_covering(U'A'))
    found = found || family == "Noto Sans";
  EXPECT_TRUE(found) << "the set-up installs Noto Sans (fonts-noto-core)";
}

}  // namespace
