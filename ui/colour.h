// Colour arithmetic on "#rrggbb" texts, with no Tk in it, for widgets and frame renderers alike.
#pragma once

#include <string>
#include <string_view>

namespace ui {

// c1 blended toward c2 by t (0 gives c1, 1 gives c2), channel by channel, truncated toward
// zero, as "#rrggbb" in lower case. Colours are read as "#rrggbb" (the first character is not
// looked at, characters after the seventh are ignored); anything else throws
// std::invalid_argument. t is not clamped.
std::string mix(std::string_view c1, std::string_view c2, double t);

}  // namespace ui
