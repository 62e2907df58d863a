// Colour arithmetic on "#rrggbb" texts, for widgets and frame renderers alike. It needs nothing but
// the standard library, so a library that draws no image can link it alone (qor_raster_colour).
#pragma once

#include <string>
#include <string_view>

namespace raster {

// c1 blended toward c2 by t (0 gives c1, 1 gives c2), channel by channel, truncated toward
// zero, as "#rrggbb" in lower case. Colours are read as "#rrggbb" (the first character is not
// looked at, characters after the seventh are ignored); anything else throws
// std::invalid_argument. t is not clamped.
std::string mix(std::string_view c1, std::string_view c2, double t);

}  // namespace raster
