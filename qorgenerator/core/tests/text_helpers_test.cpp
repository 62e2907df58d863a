/*
 * Feeds fixed texts and numbers to the readers and formatters of the text helpers and compares the
 * results with literal expectations. The table tests loop with EXPECT checks, so one wrong row
 * does not hide the rows after it. The duration tests also hold the two duration readers and the
 * message for a bad field against one another, so a rule changed in one of them shows up as a
 * disagreement. The locale test repeats some label checks while a locale object is alive.
 */
#include "qorgenerator/core/text_helpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "qorgenerator/tests/comma_locale.h"

namespace qorgenerator {
namespace {

// Rows cover padding of missing fields, wrapping and the fallback. "25:61:61:10" wraps to
// 01:01:01:10, while "00:00:00:99" keeps its 99 because frames are not reduced. "+1:-2:3:4" takes
// the minute -2 modulo 60, giving 58, without borrowing from the hour.
TEST(ParseTcString, Table) {
  struct Case {
    // Optional, so that an absent text and an empty one can be separate rows; both end at the zero
    // timecode.
    std::optional<std::string_view> text;
    FpsKey key;
    const char* expected;
  };
  const Case cases[] = {
      {"01:02:03;04", FpsKey::Fps29_97, "01:02:03;04"},
      {"01;02;03;04", FpsKey::Fps29_97, "01:02:03;04"},
      {"01:02:03:04", FpsKey::Fps29_97, "01:02:03:04"},
      {"00:01:00;00", FpsKey::Fps29_97, "00:01:00;00"},
      {"1:2", FpsKey::Fps25, "01:02:00:00"},
      {"5", FpsKey::Fps25, "05:00:00:00"},
      {"25:61:61:10", FpsKey::Fps25, "01:01:01:10"},
      {"00:00:00:99", FpsKey::Fps25, "00:00:00:99"},
      {"1:2:3:4:5", FpsKey::Fps25, "01:02:03:04"},
      {"-1:00:00:00", FpsKey::Fps25, "23:00:00:00"},
      {"+1:-2:3:4", FpsKey::Fps25, "01:58:03:04"},
      {"  01:00:00:00 \t", FpsKey::Fps25, "01:00:00:00"},
      {" 01 : 02 :03:04", FpsKey::Fps25, "01:02:03:04"},
      {"", FpsKey::Fps25, "00:00:00:00"},
      {std::nullopt, FpsKey::Fps25, "00:00:00:00"},
      {"01.00.00.00", FpsKey::Fps25, "00:00:00:00"},
      {"01::00:00", FpsKey::Fps25, "00:00:00:00"},
      {"10:00:00;00", FpsKey::Fps25, "00:00:00:00"},
      {"1_0:00:00:00", FpsKey::Fps25, "00:00:00:00"},
      {"\xd9\xa1:00:00:00", FpsKey::Fps25, "00:00:00:00"},  // an Arabic-Indic digit one
      {"00:00:00:99999999999", FpsKey::Fps25, "00:00:00:00"},
  };
  for (const Case& c : cases) {
    const Timecode tc = _parse_tc_string(c.text, c.key);
    EXPECT_EQ(tc.str(), c.expected) << (c.text ? std::string(*c.text) : "(absent)");
    // The fallback must carry the requested rate too, so this holds for unreadable rows as well.
    EXPECT_EQ(tc.fps_key(), c.key);
  }
  // A single ";" is enough to ask for drop frame, but at 25 fps the request itself makes the text
  // fall back, hours included.
  EXPECT_TRUE(_parse_tc_string("00:01:00;00", FpsKey::Fps29_97).drop_frame());
  EXPECT_FALSE(_parse_tc_string("10:00:00;00", FpsKey::Fps25).drop_frame());
}

// Exact comparison of doubles works here because the expected values, such as 1.5 and 3600, are
// exactly representable. "2:1:00:00" drops the leading 2 and gives 3600; "1:30.5" gives 0 because
// fields between colons must be whole numbers.
TEST(ParseDurationString, Table) {
  const std::pair<std::optional<std::string_view>, double> cases[] = {
      {"90", 90.0},        {"1:30", 90.0},  {"1:00:00", 3600.0}, {"2:1:00:00", 3600.0}, {"1.5", 1.5},
      {"1e2", 100.0},      {"-5", 0.0},     {"-1:00", -60.0},    {"abc", 0.0},          {"", 0.0},
      {std::nullopt, 0.0}, {"1:30.5", 0.0}, {":30", 0.0},        {"1:", 0.0},           {" 2.5 ", 2.5},
      {".5", 0.5},         {"5.", 5.0},     {"inf", 0.0},        {"nan", 0.0},          {"1e400", 0.0},
      {"1_000", 0.0},      {"1e", 0.0},     {"0x10", 0.0},       {"+7", 7.0},           {"1e-400", 0.0},
  };
  for (const auto& [text, seconds] : cases) {
    EXPECT_EQ(_parse_duration_string(text), seconds) << (text ? std::string(*text) : "(absent)");
  }
}

// A Duration field names what is wrong with it: text that is no duration at all is quoted as typed
// (blanks around it dropped, at most 40 characters), a duration of 0 or less is said to be so; every
// field the reader takes as more than zero passes, with the seconds the reader gives.
TEST(DurationFieldProblem, Table) {
  const std::string zero = "Duration must be greater than zero.";
  const auto unread = [](const std::string& shown) { return "Duration could not be read: \"" + shown + "\"."; };
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"90", std::nullopt},    {"1:30", std::nullopt},  {" 2.5 ", std::nullopt}, {"1e-3", std::nullopt},
      {"0", zero},             {"-5", zero},            {"-1:00", zero},         {"0:00:00", zero},
      {"1e-400", zero},        {"abc", unread("abc")},  {"", unread("")},        {"   ", unread("")},
      {"1:xx", unread("1:xx")}, {":30", unread(":30")}, {"1:30.5", unread("1:30.5")}, {"inf", unread("inf")},
      {"nan", unread("nan")},  {"1e400", unread("1e400")}, {"  ten  ", unread("ten")},
      {std::string(50, 'x'), unread(std::string(40, 'x') + "\u2026")},
      {std::string(40, 'y'), unread(std::string(40, 'y'))},
  };
  for (const auto& [text, problem] : cases) {
    // Names the row in a failure of whichever check below fails.
    SCOPED_TRACE(text);
    EXPECT_EQ(duration_field_problem(text), problem);
    if (!problem) EXPECT_EQ(read_duration_string(text), _parse_duration_string(text));
    // Ties the message to the reader: the "greater than zero" text means a value was read, the
    // "could not be read" text means none was.
    EXPECT_EQ(read_duration_string(text).has_value(), !problem || *problem == zero);
  }
  // Forty characters, not bytes: a multi-byte letter is never cut.
  std::string accents;
  for (int i = 0; i < 45; ++i) accents += "\u00e9";
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "\u00e9";
  EXPECT_EQ(duration_field_problem(accents), unread(forty + "\u2026"));
}

TEST(FpsChoiceLabel, EveryKeyAndBack) {
  // Same order as FPS_CHOICES, and indexed by its size: a rate added there needs a label here, or
  // the loop reads past the end.
  const char* labels[] = {"23.976", "24", "25", "29.970", "30", "50", "59.940", "60"};
  for (std::size_t i = 0; i < FPS_CHOICES.size(); ++i) {
    EXPECT_EQ(_fps_choice_label(FPS_CHOICES[i]), labels[i]);
    EXPECT_EQ(fps_key_from_choice_label(labels[i]), FPS_CHOICES[i]);
  }
  // The match is on the exact label, so "29.97" without its third decimal finds nothing, and no
  // default rate is substituted.
  EXPECT_FALSE(fps_key_from_choice_label("29.97"));
  EXPECT_FALSE(fps_key_from_choice_label(""));
}

TEST(FpsChoiceLabel, IgnoresTheLocale) {
  testing::CommaLocale comma;
  // An ASSERT, so the label checks below do not run when error() reports something.
  ASSERT_EQ(comma.error(), "");
  EXPECT_EQ(_fps_choice_label(FpsKey::Fps29_97), "29.970");
  EXPECT_EQ(_fps_choice_label(FpsKey::Fps23_976), "23.976");
  EXPECT_EQ(fps_key_from_choice_label("59.940"), FpsKey::Fps59_94);
}

// Rows sit on both sides of the unit changes: 59.4 stays "59s" while 59.5 rounds to 60 and becomes
// "1m 0s". Both 89.5 and 90.5 give "1m 30s", as halves go to the even number.
TEST(FormatEta, Table) {
  const std::pair<double, const char*> cases[] = {
      {-5, "0s"},        {0.5, "0s"},      {2.5, "2s"},         {59.4, "59s"},
      {59.5, "1m 0s"},   {89.5, "1m 30s"}, {90.5, "1m 30s"},    {3599, "59m 59s"},
      {3599.5, "1h 0m"}, {3600, "1h 0m"},  {86399, "23h 59m"},  {90000, "25h 0m"},
      {61, "1m 1s"},     {3661, "1h 1m"},  {360000, "100h 0m"}, {45, "45s"},
  };
  for (const auto& [seconds, text] : cases)
    EXPECT_EQ(_format_eta(seconds), text) << seconds;
  EXPECT_EQ(_format_eta(std::numeric_limits<double>::quiet_NaN()), "0s");
}

TEST(DecimalNumbers, StrictGrammar) {
  EXPECT_EQ(parse_decimal_int(" -12 "), -12);
  EXPECT_EQ(parse_decimal_int("+3"), 3);
  // The two ends of the range: the most negative long long has a magnitude one above the largest
  // positive one, so this text is read while the same digits +1 beyond the positive maximum are
  // refused.
  EXPECT_EQ(parse_decimal_int("-9223372036854775808"), std::numeric_limits<long long>::min());
  EXPECT_FALSE(parse_decimal_int("9223372036854775808"));
  EXPECT_FALSE(parse_decimal_int("-"));
  EXPECT_FALSE(parse_decimal_int("1 2"));
  EXPECT_FALSE(parse_decimal_int("12.0"));
  EXPECT_EQ(parse_decimal_real("-1.5e1"), -15.0);
  // A point or an exponent without a digit in the mantissa is no number.
  EXPECT_FALSE(parse_decimal_real("."));
  EXPECT_FALSE(parse_decimal_real("e5"));
  EXPECT_FALSE(parse_decimal_real("1.2.3"));
}

}  // namespace
}  // namespace qorgenerator
