/*
 * Gives the converter's widgets their colours, font and scaling, and implements its rounded text
 * field. The button, card and progress bar only pass widget_look() to the shared ui classes, which
 * do the work. RoundEntry is built here from a canvas that draws the outline and a Tk entry placed
 * over it. Tk events drive it: a resize places the entry again, a focus change swaps the
 * placeholder and the outline colour, and both end in _draw. The placeholder is kept as real text
 * in the entry, so the focus handlers and get() recognise it by comparing strings.
 */
#include "qorconvert/window/widgets.h"

#include <algorithm>
#include <string>
#include <utility>

#include "qorconvert/core/definitions.h"
#include "qorconvert/window/dpi.h"

namespace qorconvert {

namespace {

bool empty_font(const tk::Obj& font) {
  return !font || font.str().empty();
}

std::string or_default(std::string value, std::string_view fallback) {
  return value.empty() ? std::string(fallback) : std::move(value);
}

}  // namespace

tk::Obj default_font() {
  // A positive Tk font size is in points, which Tk itself scales to the display, so the 9 does not
  // go through px.
  return tk::Obj::list({FONT, 9});
}

ui::WidgetLook widget_look() {
  ui::WidgetLook look;
  look.bg = BG;
  look.fg = FG;
  look.fg_disabled = MUTED;
  look.card = CARD;
  look.border = BORDER;
  look.accent = ACCENT;
  look.font = default_font();
  // Hands the converter's own px to the shared widgets, so their lengths are scaled and rounded
  // just like those computed here.
  look.px = [](double n) { return static_cast<long long>(px(n)); };
  return look;
}

RoundButton::RoundButton(tk::Interp& interp, std::string path, RoundButtonOptions options)
    : ui::RoundButton(interp, std::move(path), std::move(options), widget_look()) {}

RoundedCard::RoundedCard(tk::Interp& interp, std::string path, RoundedCardOptions options)
    : ui::RoundedCard(interp, std::move(path), std::move(options), widget_look()) {}

RoundProgress::RoundProgress(tk::Interp& interp, std::string path, tk::Var& variable,
                             RoundProgressOptions options)
    : ui::RoundProgress(interp, std::move(path), variable, std::move(options), widget_look()) {}

// ---------------------------------------------------------------------------------------------------
// RoundEntry
// ---------------------------------------------------------------------------------------------------

RoundEntry::RoundEntry(tk::Interp& interp, std::string path, RoundEntryOptions options)
    : interp_(interp),
      path_(std::move(path)),
      entry_(path_ + ".entry"),
      fill_(or_default(std::move(options.fill), CARD2)),
      radius_(options.radius),
      ph_(std::move(options.placeholder)) {
  const long long h = px(options.height);
  std::vector<tk::Obj> canvas{
      "canvas", path_, "-height", h, "-bg", or_default(std::move(options.bg), CARD), "-highlightthickness",
      0,        "-bd", 0};
  // A missing width and a width of 0 are treated alike: the option is left out and the canvas
  // keeps Tk's default.
  if (options.width && *options.width != 0) {
    canvas.emplace_back("-width");
    canvas.emplace_back(px(*options.width));
  }
  interp_.call(canvas);

  std::vector<tk::Obj> entry{"entry",
                             entry_,
                             "-bg",
                             fill_,
                             "-fg",
                             FG,
                             "-disabledbackground",
                             fill_,
                             "-readonlybackground",
                             fill_,
                             "-insertbackground",
                             ACCENT,
                             "-relief",
                             "flat",
                             "-bd",
                             0,
                             "-highlightthickness",
                             0,
                             "-justify",
                             options.justify,
                             "-font",
                             empty_font(options.font) ? default_font() : options.font};
  if (options.textvariable) {
    entry.emplace_back("-textvariable");
    entry.emplace_back(*options.textvariable);
  }
  interp_.call(entry);
  // Placed rather than held in a canvas window item: a canvas maps an item's window only as it draws,
  // a round trip after the window maps, so the entry would be drawn after everything else.
  interp_.call({"place", entry_, "-x", px(10), "-y", h / 2, "-anchor", "w"});

  // The handlers capture this, so the object must stay at its address while the window exists. The
  // focus bindings are added to those already on the entry instead of replacing them.
  interp_.bind(path_, "<Configure>", [this](tk::Event& e) { _on_cfg(e.width, e.height); });
  interp_.bind(
      entry_, "<FocusIn>", [this](tk::Event&) { _on_focus_in(); }, tk::BindMode::add);
  interp_.bind(
      entry_, "<FocusOut>", [this](tk::Event&) { _on_focus_out(); }, tk::BindMode::add);

  // Without a variable the value stays empty, so a placeholder, if given, is shown. A variable
  // that already has text keeps it.
  std::string value;
  if (options.textvariable) value = interp_.call({"set", *options.textvariable});
  if (!ph_.empty() && value.empty()) _show_ph();
}

RoundEntry::~RoundEntry() {
  // Destroying the canvas also destroys the entry, its child. Nothing may escape from here, since
  // an exception leaving a destructor ends the program.
  try {
    if (interp_.window_exists(path_)) interp_.call({"destroy", path_});
  } catch (...) {
    // The window went some other way; nothing is left to clean up.
  }
}

long long RoundEntry::winfo(const char* what) {
  return std::stoll(interp_.call({"winfo", what, path_}));
}

std::string RoundEntry::get() {
  std::string text = interp_.call({entry_, "get"});
  if (!ph_.empty() && text == ph_) return {};
  return text;
}

// Sets the normal colour even for empty text and never shows the placeholder; that waits for the
// next focus-out.
void RoundEntry::set_text(std::string_view text) {
  interp_.call({entry_, "delete", 0, "end"});
  interp_.call({entry_, "insert", 0, text});
  interp_.call({entry_, "configure", "-fg", FG});
}

void RoundEntry::_show_ph() {
  interp_.call({entry_, "delete", 0, "end"});
  interp_.call({entry_, "insert", 0, ph_});
  interp_.call({entry_, "configure", "-fg", FG_DIM});
}

void RoundEntry::_on_focus_in() {
  if (!ph_.empty() && interp_.call({entry_, "get"}) == ph_) interp_.call({entry_, "delete", 0, "end"});
  interp_.call({entry_, "configure", "-fg", FG});
  // Set before drawing, because _draw picks the outline colour from it.
  focused_ = true;
  _draw(winfo("width"), winfo("height"));
}

void RoundEntry::_on_focus_out() {
  if (!ph_.empty() && interp_.call({entry_, "get"}).empty()) _show_ph();
  focused_ = false;
  _draw(winfo("width"), winfo("height"));
}

void RoundEntry::_on_cfg(int width, int height) {
  // Leaves px(10) free on each side: at 96 DPI a canvas 240 wide gives an entry of 220. A very
  // narrow one, say 25, would leave 5, which is raised to 10.
  interp_.call({"place", "configure", entry_, "-y", height / 2, "-width", std::max<long long>(px(10), width - px(20))});
  _draw(width, height);
}

void RoundEntry::_draw(long long w, long long h) {
  // Tested before the old shape is deleted, so a canvas too small to draw on keeps its last
  // outline and shape_ still names an existing item.
  if (w < 6 || h < 6) return;
  if (shape_) interp_.call({path_, "delete", *shape_});
  shape_ = _round_rect(interp_, path_, 1, 1, static_cast<double>(w - 1), static_cast<double>(h - 1), radius_,
                       {"-fill", fill_, "-outline", focused_ ? ACCENT : BORDER, "-width", 1});
  interp_.call({path_, "lower", *shape_});
}

}  // namespace qorconvert
