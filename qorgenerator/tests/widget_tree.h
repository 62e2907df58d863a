// The widgets of a window as the generator's window tests walk them.
#pragma once

#include <string>
#include <vector>

#include "tk/tk.h"

namespace qorgenerator::testing {

// Every widget under `w`, `w` first, depth first in stacking order.
inline std::vector<std::string> descendants(tk::Interp& in, const std::string& w) {
  std::vector<std::string> out{w};
  for (const std::string& c : in.call_list({"winfo", "children", w})) {
    const std::vector<std::string> below = descendants(in, c);
    out.insert(out.end(), below.begin(), below.end());
  }
  return out;
}

}  // namespace qorgenerator::testing
