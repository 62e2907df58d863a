// Window tests of every tool: which labels and buttons a window shows cut short. A widget counts
// when it is meant to show (a geometry manager holds it and its parent is on screen); it is cut
// when the manager gives it less width than it asks for, or squeezes it off the window altogether.
#pragma once

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tk/tk.h"

namespace ui::testing {

struct CutWidget {
  std::string path;
  std::string text;
  int width = 0;  // 0: squeezed off the window
  int reqwidth = 0;
  friend bool operator==(const CutWidget&, const CutWidget&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const CutWidget& w) {
  return out << w.path << " \"" << w.text << "\" gets " << w.width << " of " << w.reqwidth << " px";
}

// The text a widget shows: its -text, a combobox's choice, or for a drawn widget (a canvas) the
// texts of its items.
inline std::string shown_text(tk::Interp& interp, const std::string& w) {
  const std::string cls = interp.call({"winfo", "class", w});
  if (cls == "TCombobox") return interp.call({w, "get"});
  if (cls != "Canvas") return interp.call({w, "cget", "-text"});
  std::string text;
  for (const std::string& id : interp.call_list({w, "find", "all"})) {
    if (interp.call({w, "type", id}) != "text") continue;
    if (!text.empty()) text += " | ";
    text += interp.call({w, "itemcget", id, "-text"});
  }
  return text;
}

// The labels, buttons and combo boxes below `top` (classic and themed, and canvases that draw a
// text: the drawn buttons, badges and gauges) that are cut short. Brings the window up to date first.
inline std::vector<CutWidget> cut_widgets(tk::Interp& interp, const std::string& top) {
  static const std::set<std::string> classes = {
      "Label",       "TLabel",       "Button",     "TButton",     "Checkbutton", "TCheckbutton",
      "Radiobutton", "TRadiobutton", "Menubutton", "TMenubutton", "TCombobox",   "Canvas",
  };
  interp.update();
  std::vector<CutWidget> cut;
  std::vector<std::string> todo = {top};
  while (!todo.empty()) {
    const std::string w = todo.back();
    todo.pop_back();
    for (const std::string& c : interp.call_list({"winfo", "children", w}))
      todo.push_back(c);
    if (w == top || !classes.count(interp.call({"winfo", "class", w}))) continue;
    if (interp.call({"winfo", "manager", w}).empty()) continue;  // not meant to show
    if (interp.call({"winfo", "toplevel", w}) != interp.call({"winfo", "toplevel", top})) continue;
    if (interp.call({"winfo", "viewable", interp.call({"winfo", "parent", w})}) != "1") continue;
    const std::string text = shown_text(interp, w);
    if (text.empty()) continue;  // nothing to cut
    int req = std::stoi(interp.call({"winfo", "reqwidth", w}));
    if (interp.call({"winfo", "class", w}) == "TCombobox") {
      // A combo box asks for room for -width digits; it needs room for the widest of its choices.
      const std::string font = interp.call({w, "cget", "-font"});
      const int digit = std::stoi(interp.call({"font", "measure", font, "0"}));
      const int frame = req - std::stoi(interp.call({w, "cget", "-width"})) * digit;
      int widest = std::stoi(interp.call({"font", "measure", font, text}));
      for (const std::string& v : interp.call_list({w, "cget", "-values"}))
        widest = std::max(widest, std::stoi(interp.call({"font", "measure", font, v})));
      req = std::min(req, frame + widest);
    }
    const bool mapped = interp.call({"winfo", "ismapped", w}) == "1";
    const int width = mapped ? std::stoi(interp.call({"winfo", "width", w})) : 0;
    if (width < req) cut.push_back({w, text, width, req});
  }
  return cut;
}

}  // namespace ui::testing
