/*
 * Tests the wildcard matcher against a fixed table and against Python's fnmatchcase. The table
 * states its answers outright and needs no interpreter. The comparison tests gather name and
 * pattern pairs, some handwritten and some random, and pass them as one batch to a shared helper,
 * which asks Python once and then checks both the one-off match and the compiled form. A further
 * test covers matching without regard to case.
 */
#include "text/wildcard.h"

#include <gtest/gtest.h>

#include <random>

#include "python_oracle.h"

namespace {

struct Case {
  const char* name;
  const char* pattern;
  bool want;
};

// Sets are the subtle part. "[a-c-e]" is the range a to c plus a literal "-" and "e", so "d"
// fails. In "[!b-a-z]" the reversed range b-a vanishes with its ends, leaving "not - or z". "[!]"
// has no closing bracket, because a "]" right after "[!" is a member, so it matches only its own
// text. The long run of "a" makes a matcher that retries every star try a vast number of splits;
// going back to the last star alone keeps it quick.
const Case kCases[] = {
    {"clip.mov", "*.mov", true},
    {"clip.MOV", "*.mov", false},
    {"clip.mov", "*.mo?", true},
    {".mov", "*.mov", true},
    {"a/b/c.tmp", "*.tmp", true},
    {"abc", "a*b*c", true},
    {"abbbc", "a*b*c", true},
    {"acb", "a*b*c", false},
    {"", "*", true},
    {"", "?", false},
    {"x", "", false},
    {"a", "[abc]", true},
    {"d", "[abc]", false},
    {"d", "[!abc]", true},
    {"a", "[!abc]", false},
    {"m", "[a-z]", true},
    {"M", "[a-z]", false},
    {"-", "[a-]", true},
    {"-", "[-a]", true},
    {"-", "[!-a]", false},
    {"b", "[z-a]", false},
    {"b", "[!z-a]", true},
    {"]", "[]]", true},
    {"]", "[!]]", false},
    {"x", "[!]]", true},
    {"[", "[", true},
    {"[ab", "[ab", true},
    {"a", "[!]", false},
    {"[!]", "[!]", true},
    {"\\", "[\\]", true},
    {"^", "[^a]", true},
    {"b", "[^a]", false},
    {"&", "[&&]", true},
    {"b", "[a-c-e]", true},
    {"-", "[a-c-e]", true},
    {"d", "[a-c-e]", false},
    {"e", "[a-c-e]", true},
    {"x", "[!b-a-z]", true},
    {"-", "[!b-a-z]", false},
    {"\xC3\xA4", "?", true},  // one character, two bytes
    {"\xC3\xA4"
     "b",
     "??", true},
    {"\xF0\x9F\x98\x80", "?", true},
    {"\xC3\xA4", "[\xC3\xA0-\xC3\xBF]", true},
    {"a\nb", "a?b", true},
    {"a\nb", "a*", true},
    {"Thumbs.db", "Thumbs.db", true},
    {"desktop.ini", "*.INI", false},
    {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*c", false},
};

// Each input is a name and a pattern joined by \x01; the interpreter's fnmatchcase decides.
void expect_python_agrees(const std::vector<std::string>& inputs) {
  // The unpacking needs exactly one \x01 in each input. A second one in a name or pattern would
  // raise an error and end the script, which then shows as a size mismatch below.
  auto want = text_test::run_python(
      "import warnings\nwarnings.simplefilter('ignore')\nn, p = s.split('\\x01')\n"
      "r = '1' if fnmatch.fnmatchcase(n, p) else '0'",
      inputs);
  ASSERT_EQ(want.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto sep = inputs[i].find('\x01');
    const std::string name = inputs[i].substr(0, sep), pattern = inputs[i].substr(sep + 1);
    EXPECT_EQ(text::wildcard_match(name, pattern) ? "1" : "0", want[i]) << name << " ~ " << pattern;
    EXPECT_EQ(text::Wildcard(pattern).match(name) ? "1" : "0", want[i]) << "compiled: " << name << " ~ " << pattern;
  }
}

// The compiled form answers as the one-off match, for ASCII and other names alike, and one compiled
// pattern matches many names in turn (it keeps no state between them).
TEST(Wildcard, Table) {
  // wildcard_match decodes both strings, while the compiled form reads an ASCII name's bytes
  // directly and decodes other names, so the table goes through both routes.
  for (const auto& c : kCases) {
    EXPECT_EQ(text::wildcard_match(c.name, c.pattern), c.want) << c.name << " ~ " << c.pattern;
    EXPECT_EQ(text::Wildcard(c.pattern).match(c.name), c.want) << "compiled: " << c.name << " ~ " << c.pattern;
  }
  // The names tried on the first pattern alternate between ASCII and other text. "?" takes one
  // whole character, be it one, two or four bytes long, but never none.
  const text::Wildcard recycle("RECYCLE?"), trash(".Trash-*"), umlaut("\xC3\xA4*");
  const std::pair<const char*, bool> names[] = {{"RECYCLER", true}, {"RECYCLE\xC3\xA4", true}, {"RECYCLE", false},
                                                {"RECYCLERS", false}, {"RECYCLE\xF0\x9F\x98\x80", true}};
  for (auto [n, want] : names)
    EXPECT_EQ(recycle.match(n), want) << n;
  EXPECT_TRUE(trash.match(".Trash-1000"));
  EXPECT_FALSE(trash.match(".trash-1000"));
  EXPECT_TRUE(umlaut.match("\xC3\xA4rger"));
  EXPECT_FALSE(umlaut.match("arger"));
}

TEST(Wildcard, NoCase) {
  EXPECT_TRUE(text::wildcard_match_nocase("CLIP.MOV", "*.mov"));
  EXPECT_TRUE(text::wildcard_match_nocase("desktop.ini", "*.INI"));
  // Lower-casing has to reach beyond ASCII here: the name starts with a capital umlaut, the
  // pattern with the small one.
  EXPECT_TRUE(text::wildcard_match_nocase("\xC3\x84rger.txt", "\xC3\xA4*"));
  EXPECT_TRUE(text::wildcard_match_nocase("M", "[a-z]"));
  EXPECT_FALSE(text::wildcard_match_nocase("clip.mp4", "*.mov"));
}

TEST(Wildcard, AgreesWithPython) {
  // The skip has to come first: without an interpreter the helper gets no output and its size
  // check would fail.
  if (!text_test::python_available()) GTEST_SKIP() << "no /usr/bin/python3";
  std::vector<std::string> inputs;
  for (const auto& c : kCases)
    inputs.push_back(std::string(c.name) + '\x01' + c.pattern);
  // The second line holds malformed and reversed sets: a reversed range that leaves
  // only the negation mark before the next "-", marks inside a set, lone hyphens.
  const char* extra_patterns[] = {"[a-c-e-g]", "[!a-]",    "[--/]",    "[z-a-c]",  "[a-a]",    "[]-a]",
                                  "[!]-a]",    "[b-ad-c]", "*[!x]",    "[[]",      "[a[]",     "[\\-^]",
                                  "[`-[!-:]",  "[!a-0]",   "[!a-0-z]", "[b-a!x]",  "[b-a!-z]", "[!b-a-c-d]",
                                  "[z-a-]",    "[-]",      "[!-]",     "[--]",     "[!--]",    "[!z-a-b-a]",
                                  "x[`-[!-:]", "[!!-]",    "[z-a]]",   "[!-!-!]",  "[c-a-b]",  "[!c-a-b-a-]"};
  // The two-character names are there for "x[`-[!-:]". Its reversed range from "`" to "[" vanishes
  // and leaves "!" in front, which then negates the set; what remains is "not - or :". So "xb"
  // matches while "x:" and "x-" do not.
  const char* extra_names[] = {"a", "-", "]", "d", "f", "[", "\\", "^", ".", "x", "g",
                               "b", "`", ":", "0", "!", "c", "z", "x:", "x-", "xb"};
  for (const char* p : extra_patterns)
    for (const char* n : extra_names)
      inputs.push_back(std::string(n) + '\x01' + p);
  expect_python_agrees(inputs);
}

// Random patterns over the characters that have meaning in a set, against the interpreter.
TEST(Wildcard, RandomPatternsAgreeWithPython) {
  if (!text_test::python_available()) GTEST_SKIP() << "no /usr/bin/python3";
  // The fixed seed gives the same patterns on each run, so a mismatch can be reproduced.
  std::mt19937 rng(2024);
  const std::string alphabet = "ab-z[]!*?^\\";
  const std::string name_chars = "abz-]![^\\";
  std::vector<std::string> inputs;
  for (int i = 0; i < 1500; ++i) {
    std::string pattern, name;
    // Patterns have 1 to 8 characters and names 0 to 3, short enough for matches to turn up by
    // chance.
    const int plen = 1 + static_cast<int>(rng() % 8), nlen = static_cast<int>(rng() % 4);
    for (int k = 0; k < plen; ++k)
      pattern += alphabet[rng() % alphabet.size()];
    for (int k = 0; k < nlen; ++k)
      name += name_chars[rng() % name_chars.size()];
    inputs.push_back(name + '\x01' + pattern);
  }
  expect_python_agrees(inputs);
}

// Random sets over the characters that make ranges, reversed ranges and negation marks
// meet, against the interpreter; a name is one character or none.
TEST(Wildcard, RandomSetsAgreeWithPython) {
  if (!text_test::python_available()) GTEST_SKIP() << "no /usr/bin/python3";
  std::mt19937 rng(16);
  const std::string body_chars = "!-ab:`[]";
  const std::string name_chars = "!-ab:`[]9z";
  std::vector<std::string> inputs;
  for (int i = 0; i < 3000; ++i) {
    std::string pattern = "[";
    // The body may itself contain "]", which can close the set early and leave the rest as
    // literals.
    const int blen = 1 + static_cast<int>(rng() % 7);
    for (int k = 0; k < blen; ++k)
      pattern += body_chars[rng() % body_chars.size()];
    pattern += ']';
    std::string name;
    // About one name in eight stays empty, which a set must refuse since it takes exactly one
    // character.
    if (rng() % 8 != 0) name += name_chars[rng() % name_chars.size()];
    inputs.push_back(name + '\x01' + pattern);
  }
  expect_python_agrees(inputs);
}

}  // namespace
