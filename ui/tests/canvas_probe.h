// Reading canvases back in widget tests.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tk/tk.h"

namespace ui::testing {

// The numbers of a Tk reply such as "4.0 0.0 46.0 0.0".
inline std::vector<double> numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> out;
  double v;
  while (in >> v)
    out.push_back(v);
  return out;
}

// The first item of `type` ("polygon", "text") on `canvas`, or "".
inline std::string first_item(tk::Interp& interp, const std::string& canvas, const std::string& type) {
  for (const std::string& id : interp.call_list({canvas, "find", "all"})) {
    if (interp.call({canvas, "type", id}) == type) return id;
  }
  return {};
}

}  // namespace ui::testing
