/*
 * Supplies the palette, font and scaling that the drawn widgets are built with, plus small helpers
 * for drops, file patterns and a spin box. One string holds the font family; choose_ui_font
 * overwrites it and widget_look reads it, so the choice has to come before the widgets are built.
 */
#include "qorgenerator/window/widgets.h"

#include <string_view>

#include "qorgenerator/core/definitions.h"
#include "qorgenerator/window/dpi.h"
#include "ui/fonts.h"

namespace qorgenerator {

namespace {
// Built on first use and handed out by reference, so a reference kept from ui_font_family sees a
// later choice too.
std::string& font_family() {
  static std::string family(FONT);
  return family;
}
}  // namespace

const std::string& ui_font_family() {
  return font_family();
}

void choose_ui_font(tk::Interp& interp) {
  font_family() = ui::pick_font_family(interp, FONT);
}

std::string case_blind_patterns(std::string_view patterns) {
  std::string out;
  bool word_started = false;
  for (const char c : patterns) {
    if (c == ' ') {
      word_started = false;
      continue;
    }
    // The separator waits for the next word's first character, so leading, trailing and repeated
    // spaces leave none behind: " *.a  *.b4 " gives "*.[aA] *.[bB]4".
    if (!word_started && !out.empty()) out += ' ';
    word_started = true;
    // Only ASCII letters get a class; digits, punctuation and UTF-8 bytes pass through unchanged.
    const bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
    if (!lower && !upper) {
      out += c;
      continue;
    }
    const char l = lower ? c : static_cast<char>(c - 'A' + 'a');
    out += {'[', l, static_cast<char>(l - 'a' + 'A'), ']'};
  }
  return out;
}

bool dnd_available(tk::Interp& interp) {
  try {
    // "package present" loads nothing and raises an error when the package isn't loaded, hence the
    // catch.
    return !interp.call({"package", "present", "tkdnd"}).empty();
  } catch (const tk::Error&) {
    return false;
  }
}

std::string DND_FILES(tk::Interp& interp) {
  return dnd_available(interp) ? std::string(DND_FILES_TYPE) : std::string();
}

ui::WidgetLook widget_look() {
  ui::WidgetLook look;
  look.bg = BG;
  look.fg = FG;
  look.fg_disabled = MUTED;
  look.card = CARD;
  look.border = BORDER;
  look.accent = ACCENT;
  look.font = tk::Obj::list({ui_font_family(), 9});
  look.px = [](double n) { return px(n); };
  return look;
}

void classic_spinbox(tk::Interp& interp, const std::string& path, const tk::Var& variable, long long from,
                     long long to, int width) {
  interp.call({"spinbox", path, "-from", from, "-to", to, "-textvariable", variable.name(), "-width", width,
               "-background", CARD2, "-foreground", FG, "-buttonbackground", CARD2, "-relief", "flat",
               "-highlightthickness", 1, "-highlightbackground", BORDER});
}

long long _round_rect(tk::Interp& interp, std::string_view cv, double x1, double y1, double x2, double y2,
                      double r, std::initializer_list<tk::Obj> kw) {
  return ui::round_rect(interp, cv, x1, y1, x2, y2, r, kw);
}

std::string _mix(std::string_view c1, std::string_view c2, double t) {
  return raster::mix(c1, c2, t);
}

}  // namespace qorgenerator
