// The options record's readers: which values count, how numbers and texts convert, and the
// error a value that cannot convert gives.
#include "qorgenerator/patterns/options.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace qorgenerator {
namespace {

TEST(OptTruth, FalseValuesAndDefaults) {
  // Holds an empty and a filled value of each JSON kind. The text "0" counts as true because it is
  // not empty, and [0] because it has an element.
  const PatternOptions o = PatternOptions::parse(
      R"({"n": null, "f": false, "t": true, "z": 0, "one": 3, "zf": 0.0, "half": 0.5,
          "e": "", "s": "0", "ea": [], "a": [0], "eo": {}, "obj": {"k": 1}})");
  struct Case {
    const char* key;
    bool expected;
  };
  for (const Case& c : {Case{"n", false}, Case{"f", false}, Case{"t", true}, Case{"z", false},
                        Case{"one", true}, Case{"zf", false}, Case{"half", true}, Case{"e", false},
                        Case{"s", true}, Case{"ea", false}, Case{"a", true}, Case{"eo", false},
                        Case{"obj", true}}) {
    // The default handed over is the opposite of the expected answer, so a reader that ignored a
    // present value would fail. This also shows that a present null is false and does not bring
    // the default back.
    EXPECT_EQ(opt_truth(o, c.key, !c.expected), c.expected) << c.key;
  }
  // Only a missing key gives the default, so it is tried both ways.
  EXPECT_TRUE(opt_truth(o, "missing", true));
  EXPECT_FALSE(opt_truth(o, "missing", false));
  // Null and a record that is no object give every default.
  EXPECT_TRUE(opt_truth(nullptr, "t", true));
  EXPECT_TRUE(opt_truth(PatternOptions::array({1}), "t", true));
}

TEST(OptNumbers, Conversions) {
  const PatternOptions o = PatternOptions::parse(
      R"({"i": -7, "u": 18446744073709551615, "f": 2.9, "nf": -2.9, "b": true, "s": "12",
          "sf": "2.5", "null": null})");
  EXPECT_EQ(opt_int(o, "i", 0), -7);
  EXPECT_EQ(opt_int(o, "f", 0), 2);
  // Fractions are cut towards zero: -2.9 becomes -2, where rounding down would give -3.
  EXPECT_EQ(opt_int(o, "nf", 0), -2);
  EXPECT_EQ(opt_int(o, "b", 0), 1);
  EXPECT_EQ(opt_int(o, "s", 0), 12);
  EXPECT_EQ(opt_int(o, "missing", 42), 42);
  EXPECT_DOUBLE_EQ(opt_float(o, "i", 0), -7.0);
  EXPECT_DOUBLE_EQ(opt_float(o, "f", 0), 2.9);
  EXPECT_DOUBLE_EQ(opt_float(o, "b", 0), 1.0);
  // The same text "2.5" is good here and an error for opt_int, as the next test shows.
  EXPECT_DOUBLE_EQ(opt_float(o, "sf", 0), 2.5);
  EXPECT_DOUBLE_EQ(opt_float(o, "missing", 0.25), 0.25);
  EXPECT_EQ(opt_str(o, "s", "d"), "12");
  // Nothing is turned into text: a number, like a null, gives the default.
  EXPECT_EQ(opt_str(o, "i", "d"), "d");
  EXPECT_EQ(opt_str(o, "null", "d"), "d");
  EXPECT_EQ(opt_str(o, "missing", "d"), "d");
}

TEST(OptNumbers, UnconvertibleValuesNameTheirOption) {
  const PatternOptions o = PatternOptions::parse(R"({"s": "abc", "n": null, "a": [1], "half": "2.5"})");
  // Returns the error's text, or "no error" when the call succeeds, so a missing exception shows
  // up as a plain mismatch. Exceptions of another type pass through and fail the test.
  auto message = [](auto&& call) -> std::string {
    try {
      call();
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(message([&] { opt_int(o, "s", 0); }), "invalid whole number for option 's': \"abc\"");
  EXPECT_EQ(message([&] { opt_int(o, "half", 0); }), "invalid whole number for option 'half': \"2.5\"");
  // Null is an error for a number, unlike for opt_str, which takes its default. The message shows
  // the value as JSON, so texts keep their quotes and null stands bare.
  EXPECT_EQ(message([&] { opt_int(o, "n", 0); }), "invalid whole number for option 'n': null");
  EXPECT_EQ(message([&] { opt_float(o, "s", 0); }), "invalid number for option 's': \"abc\"");
  EXPECT_EQ(message([&] { opt_float(o, "a", 0); }), "invalid number for option 'a': [1]");
}

}  // namespace
}  // namespace qorgenerator
