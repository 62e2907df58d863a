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

void QORGeneratorTab::_build_queue_tab(const std::string& parent) {
  const std::string body = child(parent, "body");
  interp_.call({"ttk::frame", body, "-style", "QG.TFrame"});
  interp_.call({"pack", body, "-fill", "both", "-expand", 1});
  const std::string card = _card(body, {}, true);
  const std::string head = _row(card);
  const std::string title = head + ".title";
  interp_.call({"ttk::label", title, "-text", "RENDER QUEUE", "-style", "QGCardHead.TLabel"});
  interp_.call({"pack", title, "-side", "left"});
  RoundButton& cancel = _btn(head, "\u2715  Cancel Selected", [this] { _cancel_selected_jobs(); });
  interp_.call({"pack", cancel.path(), "-side", "right"});
  RoundButton& render = _btn(
      head, "\u25b6  Render Staged Jobs", [this] { _render_staged(); }, true);
  interp_.call({"pack", render.path(), "-side", "right", "-padx", tk::Obj::list({0, px(6)})});

  tree_queue = card + ".queue";
  interp_.call({"ttk::treeview", tree_queue, "-columns", tk::Obj::list({"label", "status"}), "-show",
                "headings", "-height", 10});
  const std::pair<const char*, const char*> headings[] = {{"label", "Job \u25be"},
                                                          {"status", "Status \u25be"}};
  for (const auto& [col, text] : headings) {
    const std::string c = col;
    interp_.call({tree_queue, "heading", c, "-text", text, "-command",
                  interp_.command(tree_queue, [this, c] { _sort_queue_by(c); })});
  }
  interp_.call({tree_queue, "column", "label", "-width", px(360)});
  interp_.call({tree_queue, "column", "status", "-width", px(200)});
  interp_.call({"pack", tree_queue, "-fill", "both", "-expand", 1, "-pady", tk::Obj::list({px(8), 0})});
  _queue_paths.clear();
  _queue_sort_col.reset();
  _queue_sort_reverse = false;

  _queue_menu = tree_queue + ".menu";
  interp_.call({"menu", _queue_menu, "-tearoff", 0});
  interp_.call({_queue_menu, "add", "command", "-label", "Cancel job", "-command",
                interp_.command(tree_queue, [this] { _cancel_selected_jobs(); })});
  interp_.call({_queue_menu, "add", "command", "-label", "Open output folder", "-command",
                interp_.command(tree_queue, [this] { _open_selected_job_folder(); })});
  interp_.bind(tree_queue, "<Button-3>",
               [this](tk::Event& e) { _on_queue_right_click(e.y, e.x_root, e.y_root); });
  _staged_jobs.clear();
}

}  // namespace qorgenerator
