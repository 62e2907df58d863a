// What the panel's form pieces (form_pieces.cpp) share with the rest of the panel
// (generator_window.cpp): the state a row's handlers share with its traces and bindings, and the
// font the window's styles and widgets ask for. Internal to the panel's sources.
//
// Threads: UI thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qorgenerator/window/generator_tab.h"
#include "qorgenerator/window/widgets.h"
#include "tk/tk.h"

namespace qorgenerator {

// The state that a row's handlers share with its traces and bindings.
struct QORGeneratorTab::RowState {
  std::unique_ptr<tk::Var> display_var;
  std::map<std::string, std::string> name_by_path;
  std::map<std::string, std::string> path_by_name;
  std::map<std::string, std::string> label_to_codec;
  std::string first_label;
  // Wheel bindings of a scrolling container while the pointer is over it.
  std::vector<std::pair<tk::BindingId, std::pair<std::string, std::string>>> wheel;
  bool expanded = true;
};

namespace panel {

// The window's styles ask for the family the interface font was chosen from (the first of the
// tool's family and the Linux fallbacks that is installed).
inline tk::Obj font(long long size, bool bold = false) {
  if (bold) return tk::Obj::list({ui_font_family(), size, "bold"});
  return tk::Obj::list({ui_font_family(), size});
}

}  // namespace panel

}  // namespace qorgenerator
