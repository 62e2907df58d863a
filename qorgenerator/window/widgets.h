// The generator's drawn widgets under its own names, in its own palette and font, scaled by
// its own display factor: `_round_rect`, `_mix`, `RoundButton`, `RoundedCard` and
// `RoundProgress` (see ui/widgets.h for their behaviour and lifetimes).
//
// Threads: UI thread only.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "ui/widgets.h"

namespace qorgenerator {

// The generator's look: BG, FG, MUTED, CARD, BORDER, ACCENT, the font (FONT, 9) and px.
ui::WidgetLook widget_look();

// The family that stands for FONT: FONT itself when installed, else "Noto Sans", else
// "DejaVu Sans" (else FONT, for Tk to substitute). Fixed by choose_ui_font on the first
// window; FONT until then.
const std::string& ui_font_family();
void choose_ui_font(tk::Interp& interp);

// Whether tkdnd file drops work in `interp` (its package is loaded there), and the type
// name to register for them: DND_FILES_TYPE, or empty.
bool dnd_available(tk::Interp& interp);
std::string DND_FILES(tk::Interp& interp);

// A classic Tk spin box at `path` over `variable`, from `from` to `to` and `width` characters
// wide, in the pages' look (the raised card colour, flat, a one-pixel border); unplaced.
void classic_spinbox(tk::Interp& interp, const std::string& path, const tk::Var& variable, long long from,
                     long long to, int width);

// A file dialog's patterns ("*.png *.svg", words apart by spaces) that match names in any case:
// each letter as a class of its two cases ("*.[pP][nN][gG]"), so that "Logo.Png" shows beside
// "logo.png" and "LOGO.PNG". The dialogs match names by glob, which is case-sensitive here.
std::string case_blind_patterns(std::string_view patterns);

long long _round_rect(tk::Interp& interp, std::string_view cv, double x1, double y1, double x2, double y2,
                      double r, std::initializer_list<tk::Obj> kw = {});
std::string _mix(std::string_view c1, std::string_view c2, double t);

class RoundButton : public ui::RoundButton {
 public:
  RoundButton(tk::Interp& interp, std::string path, ui::RoundButtonOptions options = {})
      : ui::RoundButton(interp, std::move(path), std::move(options), widget_look()) {}
};

class RoundedCard : public ui::RoundedCard {
 public:
  RoundedCard(tk::Interp& interp, std::string path, ui::RoundedCardOptions options = {})
      : ui::RoundedCard(interp, std::move(path), std::move(options), widget_look()) {}
};

class RoundProgress : public ui::RoundProgress {
 public:
  RoundProgress(tk::Interp& interp, std::string path, tk::Var& variable,
                ui::RoundProgressOptions options = {})
      : ui::RoundProgress(interp, std::move(path), variable, std::move(options), widget_look()) {}
};

}  // namespace qorgenerator
