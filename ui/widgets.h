// Canvas-drawn widgets that the tools share: a rounded rectangle, colour blending, and the
// rounded button, card and progress bar. What differs from tool to tool (palette, font,
// display scaling) is passed in; each tool wraps these under its own names.
//
// Threads: UI thread only (the thread of the tk::Interp).
//
// Lifetimes: a widget object owns its Tk window. Destroying the object destroys the window;
// destroying the window (directly or with its parent) cancels the widget's bindings and
// timers, so no callback ever runs on a destroyed window or object. Widgets are neither
// copyable nor movable (Tk callbacks hold their address).
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tk/tk.h"
#include "raster/colour.h"

namespace ui {

// Draws a rectangle with rounded corners on `canvas` as one smoothed polygon (twelve points
// clockwise from the top edge; the radius is max(2, min(r, width / 2, height / 2))), with
// `options` (option, value pairs) added to the item. Returns the item id. Canvas errors throw
// tk::Error; passing "-smooth" throws std::invalid_argument (the shape sets it itself).
long long round_rect(tk::Interp& interp, std::string_view canvas, double x1, double y1, double x2, double y2,
                     double r, std::span<const tk::Obj> options);
long long round_rect(tk::Interp& interp, std::string_view canvas, double x1, double y1, double x2, double y2,
                     double r, std::initializer_list<tk::Obj> options = {});


// Makes `path` a frame of the one colour `colour`, with no border. A themed frame of one colour
// draws itself into an off-screen picture of its whole size at every redraw; this one the display
// fills itself, with the same pixels, which is much less work for the large containers of a
// window's first drawing.
void flat_frame(tk::Interp& interp, const std::string& path, std::string_view colour);

// What a tool supplies: its palette defaults, its default label font and its pixel scaling.
struct WidgetLook {
  std::string bg;                       // background around shapes
  std::string fg;                       // enabled label colour
  std::string fg_disabled;              // disabled label colour
  std::string card;                     // card fill
  std::string border;                   // card outline
  std::string accent;                   // progress bar fill
  tk::Obj font;                         // default label font, e.g. the list {"Segoe UI" 9}
  std::function<long long(double)> px;  // design pixels to display pixels
};

// Options of a button; an empty colour or font takes the tool's default.
struct RoundButtonOptions {
  std::string text{};
  std::function<void()> command{};
  std::string bg{};
  std::string fill = "#2a2a2a";   // at rest, "#rrggbb"
  std::string hover = "#3a3a3a";  // at full hover, "#rrggbb"
  std::string fg{};
  std::string fg_disabled{};
  tk::Obj font{};  // a Tk font description; null or empty: the look's font
  double padx = 16;
  double pady = 7;
  double radius = 11;
  std::string outline{};  // empty: no outline
};

// Changes for RoundButton::configure. An option left empty is not given: neither the text
// nor the command can be cleared this way (an empty std::function counts as not given).
struct RoundButtonConfig {
  std::optional<std::string> text{};
  std::optional<std::string> state{};  // "normal" enables, anything else disables
  std::optional<std::function<void()>> command{};
  // Passed to the canvas's own configure (e.g. {"-bg", "#000000"}).
  std::vector<std::pair<std::string, tk::Obj>> canvas_options{};
};

// A push button drawn on a canvas: a rounded shape with a centred label, a four-step hover
// fade (16 ms apart), a darker disabled look, and its command run on the press of the left
// mouse button.
class RoundButton {
 public:
  RoundButton(tk::Interp& interp, std::string path, RoundButtonOptions options, const WidgetLook& look);
  virtual ~RoundButton();
  RoundButton(const RoundButton&) = delete;
  RoundButton& operator=(const RoundButton&) = delete;

  const std::string& path() const { return path_; }

  // Sets command, text (re-measuring the width) and state, passes the rest to the canvas, and
  // redraws. A canvas error throws tk::Error after the button's own changes, without a redraw.
  void configure(const RoundButtonConfig& changes = {});
  void config(const RoundButtonConfig& changes = {}) { configure(changes); }
  // New colours; an omitted outline removes an existing one.
  void restyle(std::string fill, std::string hover, std::string fg, std::string outline = {});
  // Enables or disables the button, keeping its hover level.
  void set_enabled(bool enabled);

  // Read-outs of the button's own state.
  const std::string& text() const { return text_; }
  const std::string& state() const { return state_; }
  double hover_level() const { return t_; }
  bool fading() const { return static_cast<bool>(anim_); }

  void _draw();
  void _fade(double target);
  void _animate(double target);
  void _on_click();

 private:
  long long measure(const std::string& text);
  void draw_label(long long w, long long h, const std::string& colour);

  tk::Interp& interp_;
  std::string path_;
  tk::Obj font_;
  std::string fill_n_;
  std::string fill_h_;
  std::string fg_n_;
  std::string fg_d_;
  long long padx_;
  long long pady_;
  long long radius_;
  std::function<void()> command_;
  std::string outline_;
  std::string state_ = "normal";
  double t_ = 0.0;
  tk::TimerId anim_;
  std::string text_;
};

struct RoundedCardOptions {
  std::string bg{};       // empty: the look's bg
  std::string fill{};     // empty: the look's card
  std::string outline{};  // empty: the look's border
  double radius = 14;
  bool expand = false;  // false: as tall as the content; true: content stretched to the card
};

// A frame holding a rounded shape behind its content frame `inner()`.
class RoundedCard {
 public:
  RoundedCard(tk::Interp& interp, std::string path, RoundedCardOptions options, const WidgetLook& look);
  virtual ~RoundedCard();
  RoundedCard(const RoundedCard&) = delete;
  RoundedCard& operator=(const RoundedCard&) = delete;

  const std::string& path() const { return path_; }
  // The content frame: callers put their widgets here.
  const std::string& inner() const { return inner_; }
  const std::string& canvas() const { return cv_; }
  long long pad() const { return pad_; }

  void _on_inner();
  void _redraw();

 private:
  tk::Interp& interp_;
  std::string path_;
  std::string cv_;
  std::string inner_;
  std::string fill_;
  std::string outline_;
  double radius_;
  bool expand_;
  long long pad_;
};

struct RoundProgressOptions {
  double height = 8;
  std::string bg{};  // empty: the look's bg
  std::string trough = "#242424";
  std::string fill{};  // empty: the look's accent
  double radius = 4;
};

// A thin bar showing the percentage (0 to 100) held in `variable`, redrawn on every write
// and resize. `variable` must outlive the bar object.
class RoundProgress {
 public:
  RoundProgress(tk::Interp& interp, std::string path, tk::Var& variable, RoundProgressOptions options,
                const WidgetLook& look);
  virtual ~RoundProgress();
  RoundProgress(const RoundProgress&) = delete;
  RoundProgress& operator=(const RoundProgress&) = delete;

  const std::string& path() const { return path_; }
  void _redraw();

 private:
  tk::Interp& interp_;
  std::string path_;
  tk::Var& var_;
  std::string trough_;
  std::string fillc_;
  double r_;
  double h_;
  std::uint64_t trace_ = 0;
  bool alive_ = true;
};

}  // namespace ui
