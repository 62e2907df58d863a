// What the passes of the converter's main window build share (main_window.cpp and action_bar.cpp):
// the fonts held so far, the settings card with its content and view, the cards a later pass packs
// against, and the small packing helpers they use.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qorconvert/core/choices.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/window/app.h"
#include "qorconvert/window/dpi.h"
#include "qorconvert/window/widgets.h"
#include "ui/dropdown_wheel.h"

namespace qorconvert {

// The settings card's scrolling view (main_window.cpp).
class SettingsView;

namespace window_build {

// The widest a settings hint runs before it wraps, in pixels at 96 DPI.
inline constexpr int HINT_WRAP = 150;

inline tk::Obj pair(int a, int b) {
  return tk::Obj::list({a, b});
}
inline std::string s(std::string_view v) {
  return std::string(v);
}

// The packer's padding of `w` along one side ("-padx" or "-pady"), both ends together.
inline int pack_pad(tk::Interp& t, const std::string& w, const char* option) {
  const std::vector<std::string> info = t.call_list({"pack", "info", w});
  for (std::size_t i = 0; i + 1 < info.size(); ++i) {
    if (info[i] != option) continue;
    int sum = 0;
    const std::vector<std::string> parts = t.call_list({"lrange", info[i + 1], 0, "end"});
    for (const std::string& v : parts)
      sum += std::stoi(v);
    return parts.size() == 1 ? 2 * sum : sum;
  }
  return 0;
}
inline int pack_pady(tk::Interp& t, const std::string& w) {
  return pack_pad(t, w, "-pady");
}

// Runs `redo` once at idle after a burst of <Configure> on any of `widgets`: a resize reaches them as
// several events while the packer settles, and the layout is worked out again once, from the sizes
// they settle at. The idle call goes with `owner`.
template <class Redo>
void redo_at_idle_on_configure(tk::Interp& t, const std::vector<std::string>& widgets, const std::string& owner,
                               Redo redo) {
  auto pending = std::make_shared<bool>(false);
  auto run = [pending, redo = std::move(redo)] {
    *pending = false;
    redo();
  };
  for (const std::string& w : widgets)
    t.bind(
        w, "<Configure>",
        [&t, run, pending, owner](tk::Event&) {
          if (*pending) return;
          *pending = true;
          t.after_idle(run, owner);
        },
        tk::BindMode::add);
}

inline tk::Obj make_font(int size, bool bold) {
  if (bold) return tk::Obj::list({FONT, size, "bold"});
  return tk::Obj::list({FONT, size});
}

}  // namespace window_build

// What the passes of _build_ui share: the fonts held so far, the settings card with its content
// and view (the card's blocks fill the content from left to right), and the cards that a later
// pass packs against.
struct RaraViduzevApp::WindowBuild {
  WindowBuild(tk::Interp& interp, std::vector<std::shared_ptr<void>>& parts) : t(interp), parts_(parts) {}

  tk::Interp& t;
  const std::string outer = ".outer";
  std::shared_ptr<RoundedCard> set_card;
  std::string set_inner;
  std::shared_ptr<SettingsView> view;
  std::shared_ptr<RoundedCard> list_card;

  // Each font is loaded once and kept: Tk unloads a font that no widget shows yet, and the buttons
  // measure their texts before their canvases show them, so each measure would load it anew.
  tk::Obj font(int size, bool bold = false) {
    tk::Obj f = window_build::make_font(size, bold);
    if (held_fonts_.insert(f.str()).second) t.hold_font(f);
    return f;
  }
  void keep(std::shared_ptr<void> w) { parts_.push_back(std::move(w)); }
  std::shared_ptr<RoundButton> button(const std::string& path, RoundButtonOptions o) {
    auto b = std::make_shared<RoundButton>(t, path, std::move(o));
    return b;
  }

  // The settings card's parts: dividers, columns, their headers and hints, combos and radio buttons.
  void vline(const char* side = "left") {
    const std::string v = set_inner + ".vl" + std::to_string(++lines_);
    t.call({"frame", v, "-width", std::max(1, px(1)), "-bg", "#33333d"});
    t.call({"pack", v, "-side", side, "-fill", "y", "-padx", px(12)});
  }
  std::string column(const std::string& name, const char* side = "left", bool gap = true) {
    const std::string c = set_inner + "." + name;
    t.call({"ttk::frame", c, "-style", "Card.TFrame"});
    if (gap)
      t.call({"pack", c, "-side", side, "-padx", window_build::pair(0, px(4))});
    else
      t.call({"pack", c, "-side", side});
    return c;
  }
  void header(const std::string& col, const std::string& name, const std::string& text, int above = 0) {
    t.call({"ttk::label", col + "." + name, "-text", text, "-style", "CardHead.TLabel"});
    t.call({"pack", col + "." + name, "-anchor", "w", "-pady", window_build::pair(above, 4)});
  }
  // Hints wrap at a bound width, so the conditional column at the card's end still fits beside the
  // others at the window's start-up size with wider fonts than the ones the layout was drawn for.
  void hint(const std::string& col, const std::string& text);
  // A choice is made with a click or a key, never with the wheel: a wheel turned over the card (to
  // scroll it, or on the way to the list) would change a setting in silence, and the next batch
  // would use it. The wheel goes on to the card.
  void combo(const std::string& path, const tk::Var& var, const std::vector<std::string>& values, int width) {
    std::vector<tk::Obj> vals(values.begin(), values.end());
    t.call({"ttk::combobox", path, "-textvariable", var.name(), "-values", tk::Obj::list(vals), "-width",
            width, "-state", "readonly"});
    t.call({"pack", path, "-anchor", "w"});
    ui::pass_wheel_on(t, path);
  }
  void radio(const std::string& path, const std::string& text, const tk::Var& var, const std::string& value,
             std::initializer_list<tk::Obj> pack_opts = {"-anchor", "w"}) {
    t.call({"ttk::radiobutton", path, "-text", text, "-variable", var.name(), "-value", value, "-style",
            "Card.TRadiobutton", "-cursor", "hand2"});
    std::vector<tk::Obj> words = {"pack", path};
    words.insert(words.end(), pack_opts);
    t.call(words);
  }
  // One radio button per value of a choice, named by the value's widget part.
  void radios_of(const std::string& frame, const SettingChoice& row, const tk::Var& var) {
    for (const ChoiceValue& c : row.values)
      radio(frame + "." + window_build::s(c.widget), window_build::s(c.label), var, window_build::s(c.value));
  }

 private:
  std::set<std::string> held_fonts_;
  std::vector<std::shared_ptr<void>>& parts_;
  int lines_ = 0;  // the settings card's dividers so far, which name the next
};

}  // namespace qorconvert
