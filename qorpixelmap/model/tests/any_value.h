// Every member of a record given values of every JSON kind: the reader either builds an object, whose
// record then reads back to an equal object and is valid JSON text, or fails with a ModelError.
// Nothing else may happen.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "qorpixelmap/model/model.h"
#include "text/json.h"

namespace qorpixelmap::testing {

// The list mixes plain values with edge cases: the smallest int64, a uint64 too large for int64,
// NaN and infinity, texts that look like numbers, and nested lists and objects that resemble paths
// and tile maps.
inline const std::vector<Json>& any_values() {
  static const std::vector<Json> values = {nullptr,
                                           true,
                                           false,
                                           0,
                                           -1,
                                           7,
                                           2.5,
                                           -0.0,
                                           1e308,
                                           std::nan(""),
                                           std::numeric_limits<double>::infinity(),
                                           std::numeric_limits<std::int64_t>::min(),
                                           std::numeric_limits<std::uint64_t>::max(),
                                           "",
                                           " ",
                                           "12",
                                           "-3.5",
                                           "nan",
                                           "grid",
                                           "\u00e9\U0001F600",
                                           Json::array(),
                                           Json::array({1, 2}),
                                           Json::array({Json::array({1, 2})}),
                                           Json::object(),
                                           Json::object({{"1,2", "#ffffff"}}),
                                           Json::object({{"id", "x"}})};
  return values;
}

// T needs a static from_dict, a to_dict and an equality operator.
template <class T>
void expect_any_value_reads_safely(const std::vector<std::string>& members) {
  for (const auto& member : members) {
    for (const Json& v : any_values()) {
      SCOPED_TRACE(member + " = " + text::json_dumps(v));
      // Only ModelError is caught. An exception of another type leaves the function and fails the
      // test that called it.
      try {
        // The record holds just the one member under test, so the rest of the object comes from
        // defaults.
        const T object = T::from_dict({{member, v}});
        const auto text = text::json_dumps(object.to_dict());
        const auto parsed = text::json_loads(text);
        // A failed ASSERT returns from this function, so the remaining values and members are then
        // not tried.
        ASSERT_TRUE(parsed.has_value()) << text;
        // Equality holds even for an object whose id was drawn at random, because to_dict writes
        // that id and the second read takes it from there.
        EXPECT_EQ(T::from_dict(*parsed), object);
        // The search is case-sensitive, so the text value "nan" from the list may appear in the
        // output without failing this.
        EXPECT_EQ(text.find("NaN"), std::string::npos);
        EXPECT_EQ(text.find("Infinity"), std::string::npos);
      } catch (const ModelError&) {
      }
    }
  }
}

// The member names of a record, in order.
inline std::vector<std::string> member_names(const Json& record) {
  std::vector<std::string> out;
  for (auto it = record.begin(); it != record.end(); ++it)
    out.push_back(it.key());
  return out;
}

}  // namespace qorpixelmap::testing
