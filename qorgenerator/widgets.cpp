/*
 * Gives the shared ui widgets the tool's colours, font and pixel scaling, and passes rounded
 * rectangles and colour mixing on to the ui library.
 */
#include "qorgenerator/widgets.h"

#include "qorgenerator/definitions.h"
#include "qorgenerator/dpi.h"

namespace qorgenerator {

ui::WidgetLook widget_look() {
  ui::WidgetLook look;
  look.bg = BG;
  look.fg = FG;
  look.fg_disabled = MUTED;
  look.card = CARD;
  look.border = BORDER;
  look.accent = ACCENT;
  look.font = tk::Obj::list({FONT, 9});
  // Calls px at each use, so a look made earlier follows a later change of DPI_SCALE.
  look.px = [](double n) { return px(n); };
  return look;
}

long long _round_rect(tk::Interp& interp, std::string_view cv, double x1, double y1, double x2, double y2,
                      double r, std::initializer_list<tk::Obj> kw) {
  return ui::round_rect(interp, cv, x1, y1, x2, y2, r, kw);
}

std::string _mix(std::string_view c1, std::string_view c2, double t) {
  return ui::mix(c1, c2, t);
}

}  // namespace qorgenerator
