// The four pages as far as the panel needs them: each page's frame layout and the rows that
// the form helpers are used in. The page issues grow these into the full pages.
#include "qorgenerator/dpi.h"
#include "qorgenerator/generator_tab.h"
#include "qorgenerator/text_helpers.h"

namespace qorgenerator {

// A read-only frame-rate dropdown on `fps_var` followed by its frame-time label.
static void fps_row(QORGeneratorTab& tab, tk::Interp& interp, const std::string& row, tk::Var& fps_var) {
  const std::string combo = tab._fps_combobox(row, fps_var);
  interp.call({"pack", combo, "-side", "left"});
  tab._fps_ms_label(row, fps_var);
}

std::string QORGeneratorTab::options_page(const std::string& parent, long long width) {
  const std::string body = child(parent, "body");
  interp_.call({"ttk::frame", body, "-style", "QG.TFrame"});
  interp_.call({"pack", body, "-fill", "both", "-expand", 1});
  const std::string paned = body + ".paned";
  interp_.call({"ttk::panedwindow", paned, "-orient", "horizontal"});
  interp_.call({"pack", paned, "-fill", "both", "-expand", 1});
  const std::string column = _make_left_scrollable(body, width, paned);
  const std::string preview = paned + ".preview";
  interp_.call({"ttk::frame", preview, "-style", "QG.TFrame"});
  interp_.call({paned, "add", preview, "-weight", 1});
  return column;
}

void QORGeneratorTab::_build_avsync_tab(const std::string& parent) {
  const std::string column = options_page(parent, px(420));
  const std::string card = _card(column);
  fps_row(*this, interp_, _row(card), var("v_av_fps", "25"));
  std::vector<Label> choices;
  for (const Label& c : CODEC_CHOICES)
    if (c.first != "png") choices.push_back(c);
  _codec_row(card, "Codec", var("v_av_codec", "libx264"), choices);
}

}  // namespace qorgenerator
