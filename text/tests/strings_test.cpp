/*
 * Checks the text layer's strip functions, its white-space test and its "or" list. One test passes
 * the shared samples through Python's own strip methods in three runs and compares the answers by
 * index. The others hold fixed results and need no interpreter, so they still run where Python is
 * absent.
 */
#include "text/strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "python_oracle.h"

namespace {

// A \x escape takes in every hex digit that follows, so the break before "em space" keeps its "e"
// out of \x83. A lone \xA0 is not UTF-8: it decodes to an escape code point, not to a no-break
// space, and must survive stripping.
const std::vector<std::string> kSamples = {
    "",
    " ",
    "  a b  ",
    "\t\n\r\x0b\x0c"
    "x"
    "\x1c\x1f",
    "\xC2\xA0"
    "no-break\xC2\xA0",
    "\xE2\x80\x83"
    "em space\xE3\x80\x80",
    "\xE2\x80\x8B"
    "zero width\xE2\x80\x8B",  // not white space
    "\xC2\x85"
    "next line",
    "\xFF "
    "bad byte \xFF",
    "\xE2\x80\xA8\xE2\x80\xA9",
    // ASCII blanks outside other white space, and the other way round.
    " \t\xE3\x80\x80 mixed \xC2\xA0\t ",
    "\xE3\x80\x80  ideographic then blanks  \xE3\x80\x80",
    "\xA0 escaped byte then a blank \xA0 ",
    "\x1f\x1c ascii separators \x1e",
};

TEST(Strings, StripAgreesWithPython) {
  if (!text_test::python_available()) GTEST_SKIP() << "no /usr/bin/python3";
  auto both = text_test::run_python("r = s.strip()", kSamples);
  auto left = text_test::run_python("r = s.lstrip()", kSamples);
  auto right = text_test::run_python("r = s.rstrip()", kSamples);
  // A script that stops early gives back fewer lines than it was sent, so the sizes are checked
  // before the loop indexes the answers.
  ASSERT_EQ(both.size(), kSamples.size());
  ASSERT_EQ(left.size(), kSamples.size());
  ASSERT_EQ(right.size(), kSamples.size());
  for (std::size_t i = 0; i < kSamples.size(); ++i) {
    EXPECT_EQ(text::strip(kSamples[i]), both[i]) << kSamples[i];
    EXPECT_EQ(text::lstrip(kSamples[i]), left[i]) << kSamples[i];
    EXPECT_EQ(text::rstrip(kSamples[i]), right[i]) << kSamples[i];
  }
}

TEST(Strings, Table) {
  EXPECT_EQ(text::strip("  7 "), "7");
  EXPECT_EQ(text::strip(" \t\n"), "");
  EXPECT_EQ(text::lstrip(" a "), "a ");
  EXPECT_EQ(text::rstrip(" a "), " a");
  EXPECT_TRUE(text::is_space(0x3000));
  EXPECT_FALSE(text::is_space(0x200B));
  EXPECT_FALSE(text::is_space('x'));
}

TEST(Strings, OrListReadsAsASentence) {
  EXPECT_EQ(text::or_list({}), "");
  const std::vector<std::string> one{"PNG"}, two{"HAP", "PNG"}, three{"ProRes 4444", "HAP", "PNG"};
  EXPECT_EQ(text::or_list(one), "PNG");
  EXPECT_EQ(text::or_list(two), "HAP or PNG");
  EXPECT_EQ(text::or_list(three), "ProRes 4444, HAP or PNG");
}

}  // namespace
