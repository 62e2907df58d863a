#include "text/case.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "python_oracle.h"
#include "text/utf8.h"

namespace {

const std::vector<std::string> kSamples = {
    "ABC def",
    "\xC3\x84\xC3\x96\xC3\x9C",                   // ÄÖÜ
    "\xC4\xB0stanbul",                            // İstanbul
    "\xCE\xA3\xCE\x91\xCE\xA3",                   // ΣΑΣ
    "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\xA3",  // ΟΔΟΣ Σ
    "A\xCE\xA3'",                                 // AΣ'
    "\xCE\xA3"
    "a",  // Σa
    "Stra\xC3\x9F"
    "e",                 // Straße
    "\xE1\xBA\x9E",      // ẞ
    "\xEF\xAC\x81",      // ﬁ
    "\xC7\x85",          // ǅ
    "\xE2\x84\xAA",      // Kelvin sign
    "\xF0\x90\x90\x80",  // Deseret capital long I
    "MiXeD.MOV",
    "",
    "123 _-",
    // Every ASCII character but NUL, which goes through the same path as the names above; with a
    // sigma after it, the same text goes the long way.
    [] {
      std::string all;
      for (int c = 1; c < 0x80; ++c) all += static_cast<char>(c);
      return all;
    }(),
    "ASCII AND SIGMA \xCE\xA3",
};

TEST(Case, LowerTable) {
  EXPECT_EQ(text::lower("ABC def"), "abc def");
  EXPECT_EQ(text::lower("\xC3\x84\xC3\x96\xC3\x9C"), "\xC3\xA4\xC3\xB6\xC3\xBC");
  EXPECT_EQ(text::lower("\xC4\xB0"), "i\xCC\x87");
  EXPECT_EQ(text::lower("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x82");
  EXPECT_EQ(text::lower("\xCE\xA3"), "\xCF\x83");
  EXPECT_EQ(text::lower("CLIP.PNG"), "clip.png");
}

TEST(Case, InvalidBytesPassThrough) {
  EXPECT_EQ(text::lower("A\xFF"
                        "B\xC3"),
            "a\xFF"
            "b\xC3");
  EXPECT_EQ(text::casefold("A\xFF"
                           "B"),
            "a\xFF"
            "b");
}

TEST(Case, AgreesWithPython) {
  if (!text_test::python_available()) GTEST_SKIP() << "no /usr/bin/python3";
  auto want_lower = text_test::run_python("r = s.lower()", kSamples);
  auto want_fold = text_test::run_python("r = s.casefold()", kSamples);
  ASSERT_EQ(want_lower.size(), kSamples.size());
  ASSERT_EQ(want_fold.size(), kSamples.size());
  for (std::size_t i = 0; i < kSamples.size(); ++i) {
    EXPECT_EQ(text::lower(kSamples[i]), want_lower[i]) << kSamples[i];
    EXPECT_EQ(text::casefold(kSamples[i]), want_fold[i]) << kSamples[i];
  }
}

// Every code point, one at a time: only the mappings that differ from the identity are
// listed, so the two lists stay small.
TEST(Case, EveryCodePointAgreesWithPython) {
  if (!text_test::python_available()) GTEST_SKIP() << "no /usr/bin/python3";
  auto want = text_test::run_python(
      "out = []\n"
      "for c in range(0x110000):\n"
      "    if 0xD800 <= c <= 0xDFFF: continue\n"
      "    ch = chr(c); lo = ch.lower(); fo = ch.casefold()\n"
      "    if lo != ch or fo != ch: out.append('%X:%s:%s' % (c, lo, fo))\n"
      "r = ' '.join(out)",
      {"-"});
  ASSERT_EQ(want.size(), 1u);
  std::string got;
  for (char32_t c = 0; c < 0x110000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string ch;
    text::append_utf8(ch, c);
    const std::string lo = text::lower(ch), fo = text::casefold(ch);
    if (lo == ch && fo == ch) continue;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(c));
    if (!got.empty()) got += ' ';
    got += std::string(hex) + ":" + lo + ":" + fo;
  }
  EXPECT_EQ(got, want[0]);
}

}  // namespace
