/*
 * Holds the UTF-8 helpers to fixed byte sequences: which ones count as well-formed, that decoding
 * and encoding again returns the same bytes even for broken input, and what the encoder writes for
 * values without a UTF-8 form.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, Validity) {
  const struct {
    std::string_view s;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", true},  // ä € 😀
      {"\xC3", false},                                 // truncated
      {"\xC0\xAF", false},                             // overlong "/"
      {"\xE0\x80\xAF", false},                         // overlong
      {"\xED\xA0\x80", false},                         // encoded surrogate
      {"\xF4\x90\x80\x80", false},                     // above U+10FFFF
      {"\xFF", false},
      {"\x80", false},
      {std::string_view("a\0b", 3), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text::is_valid_utf8(c.s), c.valid) << testing::PrintToString(std::string(c.s));
}

TEST(Utf8, DecodeKeepsEveryByte) {
  const std::string_view inputs[] = {"a\xC3\xA4z", "bad\xFF\xFE end", "\xC3", "\xED\xA0\x80x",
                                     "\xF0\x9F\x98\x80"};
  for (auto s : inputs)
    EXPECT_EQ(text::to_utf8(text::to_u32(s)), s);
  // The literal is split because "a" is a hex digit and would join the \xFF escape.
  EXPECT_EQ(text::to_u32("\xFF"
                         "a"),
            (std::u32string{0xDCFF, 'a'}));
  EXPECT_EQ(text::to_u32("\xF0\x9F\x98\x80"), std::u32string{0x1F600});
  // Eight bytes make four code points: "a", the two-byte letter, the stray 0xFF and the four-byte
  // emoji.
  EXPECT_EQ(text::code_point_count("a\xC3\xA4\xFF\xF0\x9F\x98\x80"), 4u);
}

TEST(Utf8, EncodeRefusesWhatHasNoForm) {
  std::string out;
  // U+D800 lies outside the escape range U+DC80..U+DCFF, so it has no raw byte to return to.
  text::append_utf8(out, 0xD800);
  text::append_utf8(out, 0x110000);
  EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
