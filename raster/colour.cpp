/*
 * Parses two colour texts channel by channel through one checked hex reader, interpolates, and
 * formats the result.
 */
#include "raster/colour.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace raster {

namespace {

int hex_pair(std::string_view c, std::size_t at) {
  if (c.size() < at + 2) throw std::invalid_argument("invalid colour '" + std::string(c) + "'");
  int value = 0;
  const auto [end, ec] = std::from_chars(c.data() + at, c.data() + at + 2, value, 16);
  // The end check rejects "1g", where parsing stops after one digit; the sign check rejects "-1",
  // which from_chars accepts.
  if (ec != std::errc() || end != c.data() + at + 2 || value < 0) {
    throw std::invalid_argument("invalid colour '" + std::string(c) + "'");
  }
  return value;
}

}  // namespace

std::string mix(std::string_view c1, std::string_view c2, double t) {
  int channels[3];
  for (int i = 0; i < 3; ++i) {
    const double a = hex_pair(c1, 1 + 2 * i);
    const double b = hex_pair(c2, 1 + 2 * i);
    // From 00 to ff at t = 0.5, 127.5 truncates to 127, written 7f.
    channels[i] = static_cast<int>(std::trunc(a + (b - a) * t));
  }
  char text[32];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", channels[0], channels[1], channels[2]);
  return text;
}

}  // namespace raster
