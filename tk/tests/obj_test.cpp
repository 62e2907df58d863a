/*
 * Checks that tk::Obj counts its references to a Tcl object correctly and that text crosses
 * between std::string and Tcl without loss. Texts go out through Obj, merge_list or Obj::list,
 * come back through str, split_list or elements, and are compared with the input. Where a test
 * makes an interpreter it is a Tcl-only one, while split_list and merge_list are also called with
 * none in place.
 */
#include <gtest/gtest.h>
#include <tcl.h>

#include <filesystem>

#include <random>

#include "text/tests/python_oracle.h"
#include "tk/tests/hostile_texts.h"
#include "tk/tk.h"

namespace {

TEST(TkObj, HoldsOneReferenceAndGivesItBack) {
  tk::Interp interp(tk::InterpOptions::tcl_only());
  Tcl_Obj* raw = Tcl_NewStringObj("x", -1);
  // Tcl creates an object with a count of zero. Without this increment the last holder to let go
  // would free it, and the later reads of refCount would touch freed memory.
  Tcl_IncrRefCount(raw);  // the test's own reference
  {
    tk::Obj a(raw);
    EXPECT_EQ(raw->refCount, 2);
    tk::Obj b = a;
    EXPECT_EQ(raw->refCount, 3);
    // The move hands b's reference over, so the count stays at 3 and b tests as empty.
    tk::Obj c = std::move(b);
    EXPECT_EQ(raw->refCount, 3);
    EXPECT_FALSE(b);
    c = a;  // same object assigned over itself through another holder
    EXPECT_EQ(raw->refCount, 3);
    // Letting go of raw here leaves two references, the test's own and a's. The end of the block
    // takes a's away, which gives the 1 expected after it.
    c = tk::Obj("other");
    EXPECT_EQ(raw->refCount, 2);
  }
  EXPECT_EQ(raw->refCount, 1);
  Tcl_DecrRefCount(raw);
}

TEST(TkObj, MakesWordsFromNumbersAndBooleans) {
  tk::Interp interp(tk::InterpOptions::tcl_only());
  EXPECT_EQ(tk::Obj(42).str(), "42");
  EXPECT_EQ(tk::Obj(-7LL).str(), "-7");
  EXPECT_EQ(tk::Obj(std::size_t{5}).str(), "5");
  EXPECT_EQ(tk::Obj(2.5).str(), "2.5");
  EXPECT_EQ(tk::Obj::from_bool(true).str(), "1");
  EXPECT_EQ(tk::Obj::from_bool(false).str(), "0");
  EXPECT_EQ(tk::Obj().str(), "");
  EXPECT_EQ(interp.call({"expr", tk::Obj(40), "+", 2}), "42");
}

TEST(TkLists, SplitFollowsTclRules) {
  struct Case {
    std::string list;
    std::vector<std::string> elements;
  };
  // An empty or blank string has no elements, while "{}" has one empty element. Only the outer
  // layer of braces is removed, and brackets and dollar signs come back as plain text, with
  // nothing run or substituted.
  const std::vector<Case> cases = {
      {"", {}},
      {"   \n\t ", {}},
      {"a b  c", {"a", "b", "c"}},
      {"{a b} c", {"a b", "c"}},
      {"\"x y\" z", {"x y", "z"}},
      {"a\\ b", {"a b"}},
      {"{}", {""}},
      {"{a {b c}}", {"a {b c}"}},
      {"{[exec rm x]} $y", {"[exec rm x]", "$y"}},
      {"\\{", {"{"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tk::split_list(c.list), c.elements) << c.list;
  }
}

TEST(TkLists, SplitRefusesMalformedLists) {
  // Braces and quotes left open, then characters that directly follow a closing brace or quote.
  for (const char* bad : {"{", "a {b", "\"a", "{a}b", "\"a\"b"}) {
    EXPECT_THROW(tk::split_list(bad), tk::Error) << bad;
  }
}

TEST(TkLists, MergeAndSplitGiveHostileTextsBack) {
  const std::vector<std::string> texts = tk_test::hostile_texts();
  EXPECT_EQ(tk::split_list(tk::merge_list(texts)), texts);
  // Alone, each text is also the first element of its list, the place where Tcl has to quote a
  // leading "#".
  for (const std::string& t : texts) {
    EXPECT_EQ(tk::split_list(tk::merge_list({t})), std::vector<std::string>{t});
  }
  EXPECT_EQ(tk::merge_list({}), "");
  EXPECT_FALSE(std::filesystem::exists(tk_test::marker_path()));
}

// Any bytes come back unchanged, and the characters Tcl holds are what Python's "surrogateescape"
// decoding makes of them.
TEST(TkTexts, AnyBytesComeBackAndTclSeesTheirSurrogateEscapes) {
  if (!text_test::python_available()) GTEST_SKIP() << "no /usr/bin/python3";
  tk::Interp interp(tk::InterpOptions::tcl_only());
  // Gives the code of each character, joined with commas: "AB" becomes "65,66", the form the
  // Python line below produces. A lone byte 0x80 is escaped as U+DC80 and so reads 56448 on both
  // sides.
  interp.eval_constant(
      "proc units {s} { set r {}; foreach c [split $s {}] { lappend r [scan $c %c] }; join $r , }");
  std::vector<std::string> inputs = tk_test::hostile_texts();
  // The fixed seed gives the same inputs on every run, so a failure can be repeated.
  std::mt19937 rng(1616);
  // Mostly bytes near the edges of the UTF-8 forms, so that sequences are often nearly right.
  const unsigned char pool[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                0xDF, 0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xFE, 0xFF};
  for (int i = 0; i < 2000; ++i) {
    std::string s;
    // Lengths run from 0 to 8 bytes, so empty strings occur too.
    const int n = static_cast<int>(rng() % 9);
    for (int k = 0; k < n; ++k)
      s += static_cast<char>(rng() % 4 == 0 ? rng() % 256 : pool[rng() % sizeof pool]);
    inputs.push_back(s);
  }
  const auto want = text_test::run_python(
      "r = ','.join(str(ord(c)) for c in s)",
      inputs);
  // Results are matched to inputs by index, so the loop may only run when the sizes agree.
  ASSERT_EQ(want.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string& s = inputs[i];
    const std::string hex = text_test::to_hex(s);
    EXPECT_EQ(tk::Obj(s).str(), s) << hex;
    EXPECT_EQ(interp.call({"units", s}), want[i]) << hex;
    EXPECT_EQ(tk::split_list(tk::merge_list({s, "x"})), (std::vector<std::string>{s, "x"})) << hex;
    // Through Tcl's own string commands, which build new strings from the units.
    EXPECT_EQ(interp.call({"string", "range", s, 0, "end"}), s) << hex;
    EXPECT_EQ(interp.call({"string", "cat", s, ""}), s) << hex;
  }
}

// Lone surrogates that Tcl itself makes (escapes aside) and a surrogate pair split in two come
// out as U+FFFD, so what leaves the binding is UTF-8 except for the escaped bytes.
TEST(TkTexts, OtherLoneSurrogatesFromTclComeOutAsReplacement) {
  tk::Interp interp(tk::InterpOptions::tcl_only());
  EXPECT_EQ(interp.call({"format", "%c", 0xD800}), "\xEF\xBF\xBD");
  // Escapes stand for bytes from 0x80 up, so U+DC7F is just outside their range and is replaced,
  // while U+DC80 turns back into its byte.
  EXPECT_EQ(interp.call({"format", "%c", 0xDC7F}), "\xEF\xBF\xBD");
  EXPECT_EQ(interp.call({"format", "%c", 0xDC80}), "\x80");
  EXPECT_EQ(interp.call({"string", "index", "\xF0\x9F\x98\x80", 0}), "\xEF\xBF\xBD");
}

TEST(TkLists, ListObjectsKeepEachWordWhole) {
  tk::Interp interp(tk::InterpOptions::tcl_only());
  const std::vector<std::string> texts = tk_test::hostile_texts();
  std::vector<tk::Obj> words(texts.begin(), texts.end());
  tk::Obj list = tk::Obj::list(words);
  std::vector<tk::Obj> back = list.elements();
  ASSERT_EQ(back.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(back[i].str(), texts[i]);
  // Tcl's own count confirms that no word was split or joined with another inside the list.
  EXPECT_EQ(interp.call({"llength", list}), std::to_string(texts.size()));
}

}  // namespace
