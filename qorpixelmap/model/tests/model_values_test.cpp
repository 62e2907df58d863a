/*
 * Checks the helpers that turn loosely typed JSON values into settings of the model. They follow
 * two policies: to_int, to_real and record_list throw ModelError for a value they cannot read,
 * while the choice and text helpers put a fallback in its place. The bounded helpers add limits on
 * top of number conversion. Much of the expected behaviour mirrors Python's rules for truth and
 * number conversion.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "qorpixelmap/model/model_values.h"
#include "text/json.h"

namespace qorpixelmap::values {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(ModelValuesBlank, PythonTruthiness) {
  const Json blank[] = {nullptr, false, 0, 0u, 0.0, -0.0, "", Json::array(), Json::object()};
  // Only emptiness and zero count as blank, so the texts "false" and "0", a list holding 0 and NaN
  // are all present.
  const Json present[] = {
      true, 1, -1, 0.5, std::nan(""), " ", "false", "0", Json::array({0}), Json::object({{"", 0}})};
  for (const Json& v : blank)
    EXPECT_TRUE(is_blank(v)) << v;
  for (const Json& v : present)
    EXPECT_FALSE(is_blank(v)) << v;
}

TEST(ModelValuesToInt, Conversions) {
  // Reals are cut towards zero, so -2.5 gives -2. Texts may carry outer white space, a sign and
  // leading zeros. Numbers beyond 64 bits stop at the nearest limit instead of failing.
  const std::pair<Json, std::int64_t> cases[] = {
      {7, 7},
      {-7, -7},
      {3.9, 3},
      {-2.5, -2},
      {-0.9, 0},
      {true, 1},
      {false, 0},
      {"12", 12},
      {" -3 ", -3},
      {"+4", 4},
      {"\t5\n", 5},
      {"007", 7},
      {1e30, kMax},
      {-1e30, kMin},
      {std::numeric_limits<std::uint64_t>::max(), kMax},
      {"123456789012345678901234567890", kMax},
      {"-123456789012345678901234567890", kMin},
  };
  for (const auto& [v, n] : cases)
    EXPECT_EQ(to_int(v, "n"), n) << v;
  // A text must be a whole number, so "3.5" fails although the number 3.9 converts; infinity fails
  // although 1e30 is limited.
  const Json bad[] = {nullptr,
                      "",
                      " ",
                      "3.5",
                      "1e3",
                      "0x10",
                      "--1",
                      "1 2",
                      "abc",
                      std::nan(""),
                      std::numeric_limits<double>::infinity(),
                      Json::array(),
                      Json::object()};
  for (const Json& v : bad)
    EXPECT_THROW(to_int(v, "n"), ModelError) << v;
}

TEST(ModelValuesWholeText, Forms) {
  struct Case {
    const char* text;
    bool underscores, valid;
    // Missing for a well-formed number that does not fit 64 bits; valid stays true then, so a
    // caller can tell overflow from garbage.
    std::optional<std::int64_t> value;
  } cases[] = {
      {"12", false, true, 12},
      {" -3\t", false, true, -3},
      {"+0", false, true, 0},
      {"1_000", true, true, 1000},
      {"1_000", false, false, std::nullopt},
      {"1__0", true, false, std::nullopt},
      {"_1", true, false, std::nullopt},
      {"1_", true, false, std::nullopt},
      {"", false, false, std::nullopt},
      {"-", false, false, std::nullopt},
      {"+-1", false, false, std::nullopt},
      {"2.5", false, false, std::nullopt},
      {"9223372036854775807", false, true, kMax},
      {"-9223372036854775808", false, true, kMin},
      {"9223372036854775808", false, true, std::nullopt},
      {"-99999999999999999999", false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    const WholeText w = whole_text(c.text, c.underscores);
    EXPECT_EQ(w.valid, c.valid) << c.text;
    EXPECT_EQ(w.value, c.value) << c.text;
  }
}

TEST(ModelValuesToReal, Conversions) {
  const std::pair<Json, double> cases[] = {
      {2, 2.0},     {0.5, 0.5},    {true, 1.0},     {false, 0.0},
      {"0.5", 0.5}, {" .5 ", 0.5}, {"1e3", 1000.0}, {"-2", -2.0},
  };
  for (const auto& [v, d] : cases)
    EXPECT_DOUBLE_EQ(to_real(v, "r"), d) << v;
  // Infinity and NaN are accepted as texts here; keeping them out of a setting is left to a limit
  // check such as bounded_real.
  EXPECT_TRUE(std::isinf(to_real("inf", "r")));
  EXPECT_TRUE(std::isnan(to_real("nan", "r")));
  for (const Json& v : {Json(nullptr), Json(""), Json("half"), Json::array(), Json::object()})
    EXPECT_THROW(to_real(v, "r"), ModelError) << v;
}

TEST(ModelValuesBounded, LimitsAndFallbacks) {
  EXPECT_EQ(bounded_int(5, "n", 9, -10, 10), 5);
  // Beyond the limits the result is the fallback 9, not the nearest limit 10.
  EXPECT_EQ(bounded_int(11, "n", 9, -10, 10), 9);
  EXPECT_EQ(bounded_int(-11, "n", 9, -10, 10), 9);
  EXPECT_EQ(bounded_int(-11, "n", 9, 1, 10, 1), 1);  // the lower bound raises, never falls back
  // Too long for 64 bits, the text still counts as a very small number and is raised to 1 rather
  // than replaced by 9.
  EXPECT_EQ(bounded_int("-99999999999999999999", "n", 9, 1, 10, 1), 1);
  EXPECT_DOUBLE_EQ(bounded_real(2.5, "r", 1.0, 100.0), 2.5);
  EXPECT_DOUBLE_EQ(bounded_real(1e9, "r", 1.0, 100.0), 1.0);
  // NaN compares false with any limit, so it needs to end at the fallback as well.
  EXPECT_DOUBLE_EQ(bounded_real(std::nan(""), "r", 1.0, 100.0), 1.0);
  EXPECT_DOUBLE_EQ(bounded_real("-inf", "r", 0.6, 100.0), 0.6);
}

TEST(ModelValuesClampedUnit, ComparisonsAsWritten) {
  // NaN gives 1.0 because the upper limit stands unless the value is strictly smaller, and a
  // comparison with NaN is false.
  const std::pair<Json, double> cases[] = {
      {1.5, 1.0},   {-0.25, 0.0},  {0.5, 0.5}, {std::nan(""), 1.0},
      {"inf", 1.0}, {"-inf", 0.0}, {2, 1.0},   {0, 0.0},
  };
  for (const auto& [v, d] : cases) {
    const double got = clamped_unit(v, "r");
    EXPECT_EQ(got, d) << v;
  }
  // EXPECT_EQ treats -0.0 and 0.0 as equal, so only the sign bit can show which one came back.
  EXPECT_FALSE(std::signbit(clamped_unit(-0.0, "r")));  // 0.0 wins unless strictly larger
}

TEST(ModelValuesTexts, ChoicesAndFallbacks) {
  static constexpr std::array<const char*, 2> allowed = {"grid", "custom"};
  EXPECT_EQ(choice("custom", allowed, "grid"), "custom");
  EXPECT_EQ(choice("Custom", allowed, "grid"), "grid");
  EXPECT_EQ(choice(1, allowed, "grid"), "grid");
  EXPECT_EQ(choice(nullptr, allowed, "grid"), "grid");
  EXPECT_EQ(text_or("", "d"), "");
  EXPECT_EQ(text_or(nullptr, "d"), "d");
  EXPECT_EQ(text_or(3, "d"), "d");
  // Differs from text_or only for the empty text, which text_or keeps; a single space is not blank
  // for either.
  EXPECT_EQ(text_unless_blank("", "d"), "d");
  EXPECT_EQ(text_unless_blank(" ", "d"), " ");
  EXPECT_EQ(text_unless_blank(true, "d"), "d");
}

TEST(ModelValuesRecordList, Shapes) {
  EXPECT_EQ(record_list(Json::array({1, 2}), "l").size(), 2u);
  EXPECT_TRUE(record_list("", "l").empty());
  EXPECT_TRUE(record_list(Json::object(), "l").empty());
  // Null and 0 are refused although is_blank accepts them; only an empty text, list or object
  // stands for no records.
  for (const Json& bad : {Json(nullptr), Json(true), Json(0), Json("a"), Json::object({{"a", 1}})})
    EXPECT_THROW(record_list(bad, "l"), ModelError) << bad;
}

TEST(ModelValuesDescribe, ShortAndPlain) {
  EXPECT_EQ(describe("abc"), "\"abc\"");
  // A long value is shortened, so an error message that quotes it stays readable.
  EXPECT_EQ(describe(std::string(500, 'x')).size(), 63u);
}

}  // namespace
}  // namespace qorpixelmap::values
