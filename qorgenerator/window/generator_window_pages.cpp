// The four pages as far as the panel needs them: each page's frame layout and the rows that
// the form helpers are used in. The page issues grow these into the full pages.
#include "qorgenerator/window/dpi.h"
#include "qorgenerator/window/generator_tab.h"
#include "qorgenerator/core/text_helpers.h"
#include "ui/widgets.h"

namespace qorgenerator {

std::string QORGeneratorTab::options_page(const std::string& parent, long long width) {
  const std::string body = child(parent, "body");
  ui::flat_frame(interp_, body, BG);
  interp_.call({"pack", body, "-fill", "both", "-expand", 1});
  const std::string paned = body + ".paned";
  interp_.call({"ttk::panedwindow", paned, "-orient", "horizontal", "-style", "QG.TPanedwindow"});
  interp_.call({"pack", paned, "-fill", "both", "-expand", 1});
  const std::string column = _make_left_scrollable(body, width, paned);
  const std::string preview = paned + ".preview";
  ui::flat_frame(interp_, preview, BG);
  interp_.call({paned, "add", preview, "-weight", 1});
  return column;
}

}  // namespace qorgenerator
