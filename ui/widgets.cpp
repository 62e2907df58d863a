/*
 * Draws rounded buttons, cards and progress bars on Tk canvases, replacing a widget's shape
 * through round_rect when its size, colours or value change. A button works out its size from its
 * font and label and draws itself at once, then again for hover steps and option changes. The card
 * and the bar learn their size from <Configure> and skip drawing while they are too small.
 * Handlers, timers and the variable's trace hold the object's address, so the destructors remove
 * the window, and the bar its trace as well, before the members go.
 */
#include "ui/widgets.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace ui {

namespace {

// A canvas size option read as a real number and cut to a whole number; nothing when the
// text is no plain number (a size such as "2c").
std::optional<long long> size_option(tk::Interp& interp, std::string_view widget, const char* option) {
  const std::string text = interp.call({widget, "cget", option});
  double value = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  // std::from_chars accepts neither leading spaces nor a plus sign, so both are stepped over
  // first: "+12.7" is read as 12.7 and returned as 12.
  while (begin < end && *begin == ' ')
    ++begin;
  if (begin < end && *begin == '+') ++begin;
  const auto [stop, ec] = std::from_chars(begin, end, value);
  // Text left over after the number, as in "2c", leaves stop short of end. Empty text fails with
  // an error code, and "inf" or "nan", which from_chars does read, fall to the isfinite test.
  if (ec != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  return static_cast<long long>(std::trunc(value));
}

long long winfo(tk::Interp& interp, const char* what, std::string_view window) {
  return std::stoll(interp.call({"winfo", what, window}));
}

// Plain integer division cuts toward zero; this rounds down on both sides of it, so 5 gives 2 and
// -5 gives -3.
long long floor_half(long long v) {
  return v >= 0 ? v / 2 : -((-v + 1) / 2);
}

bool empty_font(const tk::Obj& font) {
  return !font || font.str().empty();
}

}  // namespace

void flat_frame(tk::Interp& interp, const std::string& path, std::string_view colour) {
  interp.call({"frame", path, "-background", std::string(colour), "-borderwidth", 0, "-highlightthickness", 0});
}

long long round_rect(tk::Interp& interp, std::string_view canvas, double x1, double y1, double x2, double y2,
                     double r, std::span<const tk::Obj> options) {
  // Options come in pairs, so only the even places hold names; the text "-smooth" as a value is
  // let through.
  for (std::size_t i = 0; i < options.size(); i += 2) {
    // Smoothing is ours to set; a second -smooth would silently override it.
    if (options[i].str() == "-smooth") throw std::invalid_argument("round_rect sets -smooth itself");
  }
  // The lower limit of 2 is applied last and wins: a shape 100 by 8 asked for a radius of 11 gets
  // 4, while one 2 high gets 2, not 1.
  r = std::max(2.0, std::min({r, (x2 - x1) / 2, (y2 - y1) / 2}));
  // The corners are control points: the smoothed outline bends toward them without reaching them,
  // and r sets how wide the bend is. The canvas reports these points as the item's coordinates,
  // not the curve, so the first number is x1 + r.
  std::vector<tk::Obj> words{canvas, "create", "polygon", x1 + r, y1,     x2 - r, y1, x2,        y1, x2,
                             y1 + r, x2,       y2 - r,    x2,     y2,     x2 - r, y2, x1 + r,    y2, x1,
                             y2,     x1,       y2 - r,    x1,     y1 + r, x1,     y1, "-smooth", 1};
  words.insert(words.end(), options.begin(), options.end());
  return std::stoll(interp.call(words));
}

// The span only borrows the list's array, which lives until the caller's full expression ends,
// long enough for this call.
long long round_rect(tk::Interp& interp, std::string_view canvas, double x1, double y1, double x2, double y2,
                     double r, std::initializer_list<tk::Obj> options) {
  return round_rect(interp, canvas, x1, y1, x2, y2, r,
                    std::span<const tk::Obj>(options.begin(), options.size()));
}

// ---------------------------------------------------------------------------------------
// RoundButton
// ---------------------------------------------------------------------------------------

RoundButton::RoundButton(tk::Interp& interp, std::string path, RoundButtonOptions options,
                         const WidgetLook& look)
    : interp_(interp),
      path_(std::move(path)),
      font_(empty_font(options.font) ? look.font : options.font),
      fill_n_(std::move(options.fill)),
      fill_h_(std::move(options.hover)),
      fg_n_(options.fg.empty() ? look.fg : std::move(options.fg)),
      fg_d_(options.fg_disabled.empty() ? look.fg_disabled : std::move(options.fg_disabled)),
      padx_(look.px(options.padx)),
      pady_(look.px(options.pady)),
      radius_(look.px(options.radius)),
      command_(std::move(options.command)),
      outline_(std::move(options.outline)),
      text_(std::move(options.text)) {
  // Font measures are already in display pixels, so only the paddings and the radius went through
  // look.px. With a px that doubles, the default padx of 16 adds 64 to the text's width.
  const long long width = measure(text_) + 2 * padx_;
  const long long height = std::stoll(interp_.call({"font", "metrics", font_, "-linespace"})) + 2 * pady_;
  interp_.call({"canvas", path_, "-width", width, "-height", height, "-bg",
                options.bg.empty() ? look.bg : options.bg, "-highlightthickness", 0, "-bd", 0, "-cursor",
                "hand2"});
  // No <Configure> is needed first: _draw reads the size from the canvas's -width and -height
  // options, which hold before the window is mapped.
  _draw();
  interp_.bind(path_, "<Enter>", [this](tk::Event&) { _fade(1.0); });
  interp_.bind(path_, "<Leave>", [this](tk::Event&) { _fade(0.0); });
  interp_.bind(path_, "<Button-1>", [this](tk::Event&) { _on_click(); });
}

RoundButton::~RoundButton() {
  // The window may already have gone with its parent, hence the check. An exception leaving a
  // destructor would end the program, so all are caught.
  try {
    if (interp_.window_exists(path_)) interp_.call({"destroy", path_});
  } catch (...) {
    // The window went some other way; nothing is left to clean up.
  }
}

long long RoundButton::measure(const std::string& text) {
  return std::stoll(interp_.call({"font", "measure", font_, text}));
}

// A text item is centred on its point by default, so half the width and height centres the label;
// an odd width of 101 puts it at 50.
void RoundButton::draw_label(long long w, long long h, const std::string& colour) {
  interp_.call({path_, "create", "text", floor_half(w), floor_half(h), "-text", text_, "-fill", colour, "-font",
                font_});
}

void RoundButton::_draw() {
  // The old items go before the size is read, so a button whose size is no plain number is left
  // blank.
  interp_.call({path_, "delete", "all"});
  std::optional<long long> w;
  std::optional<long long> h;
  try {
    w = size_option(interp_, path_, "-width");
    h = size_option(interp_, path_, "-height");
  } catch (const tk::Error&) {
    return;
  }
  if (!w || !h) return;
  const bool enabled = state_ == "normal";
  // The disabled colour starts from the resting fill and leaves t_ out, so a hover level kept
  // while disabled does not show.
  const std::string fill = enabled ? raster::mix(fill_n_, fill_h_, t_) : raster::mix(fill_n_, "#000000", 0.35);
  // A 2-pixel outline is centred on the shape's edge and reaches one pixel beyond it, which is the
  // room the inset of 1 leaves. The label is drawn afterwards so that it lies on top.
  round_rect(interp_, path_, 1, 1, static_cast<double>(*w - 1), static_cast<double>(*h - 1),
             static_cast<double>(radius_),
             {"-fill", fill, "-outline", outline_, "-width", outline_.empty() ? 1 : 2});
  draw_label(*w, *h, enabled ? fg_n_ : fg_d_);
}

void RoundButton::_fade(double target) {
  if (state_ != "normal") return;
  // A step still waiting is cancelled first, or two chains with opposite targets would run side by
  // side. The new fade goes on from the present level: leaving at 0.5 draws 0.25, then 0.
  if (anim_) {
    interp_.cancel(anim_);
    anim_ = {};
  }
  _animate(target);
}

// The first step is drawn at once and the rest by timer: from 0 toward 1 the levels are 0.25, 0.5,
// 0.75 and 1, with three waits of 16 ms between them.
void RoundButton::_animate(double target) {
  const double step = target > t_ ? 0.25 : -0.25;
  t_ = std::max(0.0, std::min(1.0, t_ + step));
  _draw();
  if (std::fabs(t_ - target) > 0.01) {
    // Tied to the window: destroying the button cancels the step.
    anim_ = interp_.after(
        16,
        [this, target] {
          // This timer has fired, so its id is dropped before _animate stores the next one;
          // fading() reads the same field.
          anim_ = {};
          _animate(target);
        },
        path_);
  } else {
    anim_ = {};
  }
}

void RoundButton::_on_click() {
  // Calling an empty std::function throws, so a button without a command takes the press and does
  // nothing.
  if (state_ == "normal" && command_) command_();
}

void RoundButton::configure(const RoundButtonConfig& changes) {
  if (changes.command && *changes.command) command_ = *changes.command;
  // Only the width follows the text; the height comes from the font, which is fixed at
  // construction. An unchanged text leaves a width set through canvas_options in place.
  if (changes.text && *changes.text != text_) {
    text_ = *changes.text;
    interp_.call({path_, "configure", "-width", measure(text_) + 2 * padx_});
  }
  // A state given here sets the hover level back to 0, even when it equals the present one.
  if (changes.state) {
    state_ = *changes.state;
    t_ = 0.0;
    interp_.call({path_, "configure", "-cursor", state_ == "normal" ? "hand2" : "arrow"});
  }
  // These come after the text, so a "-width" given in the same call wins over the measured one,
  // and before _draw, which reads the size back from the canvas.
  if (!changes.canvas_options.empty()) {
    std::vector<tk::Obj> words{path_, "configure"};
    for (const auto& [option, value] : changes.canvas_options) {
      words.emplace_back(option);
      words.push_back(value);
    }
    interp_.call(words);
  }
  _draw();
}

// The hover level is left alone, so a button under the pointer takes the new colours at its
// present blend.
void RoundButton::restyle(std::string fill, std::string hover, std::string fg, std::string outline) {
  fill_n_ = std::move(fill);
  fill_h_ = std::move(hover);
  fg_n_ = std::move(fg);
  outline_ = std::move(outline);
  _draw();
}

void RoundButton::set_enabled(bool enabled) {
  state_ = enabled ? "normal" : "disabled";
  // The cursor goes in as a canvas option because a state passed to configure would reset the
  // hover level.
  RoundButtonConfig cursor;
  cursor.canvas_options.emplace_back("-cursor", enabled ? "hand2" : "arrow");
  configure(cursor);
  _draw();
}

// ---------------------------------------------------------------------------------------
// RoundedCard
// ---------------------------------------------------------------------------------------

RoundedCard::RoundedCard(tk::Interp& interp, std::string path, RoundedCardOptions options,
                         const WidgetLook& look)
    : interp_(interp),
      path_(std::move(path)),
      cv_(path_ + ".cv"),
      inner_(path_ + ".cv.inner"),
      fill_(options.fill.empty() ? look.card : std::move(options.fill)),
      outline_(options.outline.empty() ? look.border : std::move(options.outline)),
      radius_(options.radius),
      expand_(options.expand),
      pad_(std::max(3LL, static_cast<long long>(std::floor(options.radius / 2)))) {
  const std::string& bg = options.bg.empty() ? look.bg : options.bg;
  interp_.call({"frame", path_, "-bg", bg});
  interp_.call({"canvas", cv_, "-bg", bg, "-highlightthickness", 0, "-bd", 0});
  interp_.call({"pack", cv_, "-fill", "both", "-expand", 1});
  // The content frame has the shape's own fill, so its square edges do not show. pad_ sets it in
  // from the rounded corners: a radius of 14 gives 7, and one of 5 gives the minimum of 3.
  interp_.call({"frame", inner_, "-bg", fill_});
  // The content is placed, not held in a canvas window item: a canvas gives an item's window its
  // size only as the canvas draws (or as the window asks for another size), so a card laid out
  // before its window maps would keep its content at the wrong size until then, and be drawn at
  // each size on the way. The placer lays the content out at the card's width (its whole area for
  // an expanding card) whether anything is mapped or not, and maps it only with the canvas.
  std::vector<tk::Obj> place{"place", inner_, "-x", pad_, "-y", pad_, "-relwidth", 1, "-width", -2 * pad_};
  // The placer adds relative and absolute sizes: in a card 100 wide with a pad of 6 the content is
  // 88 wide. Without -relheight the content keeps the height it asks for.
  if (expand_) {
    for (const tk::Obj& o : {tk::Obj("-relheight"), tk::Obj(1), tk::Obj("-height"), tk::Obj(-2 * pad_)})
      place.push_back(o);
  }
  interp_.call(place);
  interp_.bind(inner_, "<Configure>", [this](tk::Event&) { _on_inner(); });
  // The placer gives the content its new size; the shape follows the canvas.
  interp_.bind(cv_, "<Configure>", [this](tk::Event&) { _redraw(); });
}

RoundedCard::~RoundedCard() {
  try {
    if (interp_.window_exists(path_)) interp_.call({"destroy", path_});
  } catch (...) {
  }
}

// The placer does not size a parent to its content, so a card that does not expand gets its height
// here: content asking for 38 with a pad of 6 makes the canvas 50. The canvas is configured only
// when that differs from its present height.
void RoundedCard::_on_inner() {
  if (!expand_) {
    try {
      const long long h = winfo(interp_, "reqheight", inner_) + 2 * pad_;
      const std::optional<long long> current = size_option(interp_, cv_, "-height");
      if (current && *current != h) interp_.call({cv_, "configure", "-height", h});
    } catch (...) {
      // The height stays as it was; the shape is still redrawn.
    }
  }
  _redraw();
}

void RoundedCard::_redraw() {
  const long long w = winfo(interp_, "width", cv_);
  const long long h = winfo(interp_, "height", cv_);
  // A window not yet laid out reports a size of 1 by 1. Returning before the delete keeps the
  // earlier shape when a card is squeezed below 8 pixels.
  if (w < 8 || h < 8) return;
  // Only the tagged shape is replaced, and it is lowered again after drawing, so other items on
  // the canvas survive and stay above it.
  interp_.call({cv_, "delete", "bg"});
  round_rect(interp_, cv_, 1, 1, static_cast<double>(w - 2), static_cast<double>(h - 2), radius_,
             {"-fill", fill_, "-outline", outline_, "-tags", "bg"});
  interp_.call({cv_, "lower", "bg"});
}

// ---------------------------------------------------------------------------------------
// RoundProgress
// ---------------------------------------------------------------------------------------

RoundProgress::RoundProgress(tk::Interp& interp, std::string path, tk::Var& variable,
                             RoundProgressOptions options, const WidgetLook& look)
    : interp_(interp),
      path_(std::move(path)),
      var_(variable),
      trough_(std::move(options.trough)),
      fillc_(options.fill.empty() ? look.accent : std::move(options.fill)),
      r_(options.radius),
      h_(options.height) {
  interp_.call({"canvas", path_, "-height", h_, "-bg", options.bg.empty() ? look.bg : options.bg,
                "-highlightthickness", 0, "-bd", 0});
  // The trace belongs to the variable and can outlast the window, for example when a parent is
  // destroyed; alive_ then keeps a later write from drawing on a window that is gone.
  trace_ = var_.trace_write([this] {
    if (alive_) _redraw();
  });
  interp_.bind(path_, "<Configure>", [this](tk::Event&) { _redraw(); });
  interp_.on_destroy(path_, [this] { alive_ = false; });
}

RoundProgress::~RoundProgress() {
  // The trace goes first, so no write can reach an object being torn down. This uses var_, which
  // is why the variable must still exist here.
  var_.untrace(trace_);
  try {
    if (alive_ && interp_.window_exists(path_)) interp_.call({"destroy", path_});
  } catch (...) {
  }
}

void RoundProgress::_redraw() {
  const long long w = winfo(interp_, "width", path_);
  if (w < 8) return;
  interp_.call({path_, "delete", "all"});
  round_rect(interp_, path_, 0, 0, static_cast<double>(w), h_, r_, {"-fill", trough_, "-outline", ""});
  double v = var_.get_double_or(0.0);
  // NaN is replaced before the clamp because std::clamp would pass it through; other values
  // outside the range are held to 0 or 100.
  v = std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 100.0);
  const double fw = static_cast<double>(w) * v / 100.0;
  // A fill under 2 pixels is left out, and a wider one is drawn at least 8 wide to have room for
  // its round ends. On a bar of 400, 0.4 percent (1.6) shows nothing, 1 percent (4) shows 8 and 25
  // percent shows 100. The width test above ensures that 8 fits.
  if (fw >= 2) round_rect(interp_, path_, 0, 0, std::max(8.0, fw), h_, r_, {"-fill", fillc_, "-outline", ""});
}

}  // namespace ui
