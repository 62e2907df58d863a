// The blend of two colour texts: channel by channel, truncated toward zero, in lower case, with t
// taken as it is. The expected texts are Python's int(a + (b - a) * t) of each channel.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "raster/colour.h"

namespace {

TEST(Colour, MixBlendsEachChannelAndTruncates) {
  struct Case {
    const char* c1;
    const char* c2;
    double t;
    const char* want;
  };
  const Case cases[] = {
      {"#102030", "#f0e0d0", 0.25, "#485058"},   // each channel on its own
      {"#ff0000", "#00ff00", 0.5, "#7f7f00"},    // 127.5 truncated, downward and upward alike
      {"#0A0B0C", "#0a0b0c", 0.9, "#0a0b0c"},    // upper case read, lower case written
      {"#123456", "#abcdef", 0.999, "#aaccee"},  // just short of c2 stays short of it
      {"#808080", "#ffffff", -0.5, "#404040"},   // t is not clamped
      {"#000000", "#101010", 1.5, "#181818"},
      {"#123456ff", "#000000", 0.0, "#123456"},  // what follows the seventh character is ignored
  };
  for (const Case& c : cases)
    EXPECT_EQ(raster::mix(c.c1, c.c2, c.t), c.want) << c.c1 << " " << c.c2 << " " << c.t;
}

TEST(Colour, MixRefusesTextsThatAreNotSixHexDigits) {
  for (const char* bad : {"", "#12345", "red", "#12g456", "#+12345"}) {
    EXPECT_THROW(raster::mix(bad, "#000000", 0.5), std::invalid_argument) << bad;
    EXPECT_THROW(raster::mix("#000000", bad, 0.5), std::invalid_argument) << bad;
  }
}

}  // namespace
