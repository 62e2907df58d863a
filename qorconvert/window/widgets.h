// The converter's canvas-drawn widgets: the rounded button, card, progress bar and entry, in the
// converter's palette, font and display scaling. The button, card and bar are the shared drawn
// widgets of ui/ given the converter's look; the entry is the converter's own.
//
// Threads: UI thread only (the thread of the tk::Interp).
//
// Lifetimes: a widget object owns its Tk window; destroying the object destroys the window, and
// destroying the window (directly or with a parent) drops the widget's bindings, traces and timers,
// so nothing runs on a destroyed window or object. Widgets are neither copyable nor movable.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tk/tk.h"
#include "ui/widgets.h"

namespace qorconvert {

// The converter's look for the shared widgets: BG, FG, MUTED, CARD, BORDER, ACCENT, the label font
// (FONT, 9) with FONT read now, and px. Build it when the widget is built, so a font family chosen at
// start-up is the one used.
ui::WidgetLook widget_look();
// (FONT, 9) as a Tk font description, with FONT as it is now.
tk::Obj default_font();

// _round_rect and _mix of the converter's drawing code.
inline long long _round_rect(tk::Interp& interp, std::string_view canvas, double x1, double y1, double x2,
                             double y2, double r, std::initializer_list<tk::Obj> options = {}) {
  return ui::round_rect(interp, canvas, x1, y1, x2, y2, r, options);
}
inline std::string _mix(std::string_view c1, std::string_view c2, double t) {
  return raster::mix(c1, c2, t);
}

using RoundButtonOptions = ui::RoundButtonOptions;
using RoundButtonConfig = ui::RoundButtonConfig;
using RoundedCardOptions = ui::RoundedCardOptions;
using RoundProgressOptions = ui::RoundProgressOptions;

// A push button drawn on a canvas (fill "#2a2a2a", hover "#3a3a3a", padx 16, pady 7, radius 11 at
// 100 %, all three through px): hover fade in four steps 16 ms apart, a darker disabled look, the
// command run on the press of the left mouse button. It has no key bindings.
class RoundButton : public ui::RoundButton {
 public:
  RoundButton(tk::Interp& interp, std::string path, RoundButtonOptions options = {});
};

// A frame painting one rounded shape (radius 14 by default, unscaled) behind its content frame
// `inner()`, either as tall as its content or stretching the content to its own size.
class RoundedCard : public ui::RoundedCard {
 public:
  RoundedCard(tk::Interp& interp, std::string path, RoundedCardOptions options = {});
};

// A thin rounded bar (height 8, radius 4, trough "#242424", fill ACCENT) showing the percentage in
// `variable`, repainted on every write and resize. `variable` must outlive the bar object.
class RoundProgress : public ui::RoundProgress {
 public:
  RoundProgress(tk::Interp& interp, std::string path, tk::Var& variable, RoundProgressOptions options = {});
};

struct RoundEntryOptions {
  // Name of the Tk string variable bound to the entry (tk::Var::name()); none: no variable.
  std::optional<std::string> textvariable{};
  std::string bg{};    // empty: CARD
  std::string fill{};  // empty: CARD2
  double radius = 9;   // not scaled
  tk::Obj font{};      // null or empty: (FONT, 9)
  double height = 30;  // at 100 %, through px
  // At 100 %, through px; none or 0 leaves the canvas without a width option.
  std::optional<double> width{};
  std::string justify = "left";
  std::string placeholder{};  // empty: none
};

// A single-line text field: a plain Tk entry on a canvas that paints its rounded outline, ACCENT
// while the entry has the keyboard focus and BORDER otherwise, with an optional dim placeholder
// while the field is empty and unfocused. Callers bind keys on `entry()`, give it the focus and
// switch its state through it; their own <FocusIn>/<FocusOut> bindings there must be added, not
// replaced (tk::BindMode::add), so the field keeps following the focus.
class RoundEntry {
 public:
  RoundEntry(tk::Interp& interp, std::string path, RoundEntryOptions options = {});
  ~RoundEntry();
  RoundEntry(const RoundEntry&) = delete;
  RoundEntry& operator=(const RoundEntry&) = delete;

  const std::string& path() const { return path_; }
  // The Tk entry proper.
  const std::string& entry() const { return entry_; }

  // The field's text; empty while it holds exactly the placeholder.
  std::string get();
  // Replaces the whole text and shows it in FG.
  void set_text(std::string_view text);

  // Read-outs for callers and tests.
  bool focused() const { return focused_; }
  std::optional<long long> shape() const { return shape_; }

  void _show_ph();
  void _on_focus_in();
  void _on_focus_out();
  void _on_cfg(int width, int height);
  void _draw(long long w, long long h);

 private:
  long long winfo(const char* what);

  tk::Interp& interp_;
  std::string path_;
  std::string entry_;
  std::string fill_;
  double radius_;
  bool focused_ = false;
  std::string ph_;
  std::optional<long long> shape_;
};

}  // namespace qorconvert
