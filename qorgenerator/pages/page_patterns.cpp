// The Test Patterns page: its two-column frame (a fixed options column that scrolls, and the
// preview pane that takes the rest), the PATTERN section with its search, and the sections
// shown only for some patterns.
#include <algorithm>

#include "qorgenerator/window/dpi.h"
#include "qorgenerator/window/generator_tab.h"
#include "text/case.h"
#include "text/strings.h"
#include "ui/widgets.h"

namespace qorgenerator {

namespace {
// Linear search by value, so a std::string id can be checked against the fixed string_view tables
// of pattern groups. An id that is in no table gives false.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& set, std::string_view id) {
  return std::find(set.begin(), set.end(), id) != set.end();
}
}  // namespace

// The order of the calls is the order on the page, since the sections shown here are packed as
// they are built. The global overlay must be built and packed before
// _update_pattern_option_visibility runs, because that method places the optional sections
// relative to it.
void QORGeneratorTab::_build_patterns_tab(const std::string& parent) {
  const std::string left = options_page(parent, px(460));
  const std::string inner = _card(left);

  const std::string pattern_body = _section_header(inner, "PATTERN", true, 0);
  _all_pattern_ids.clear();
  // _all_pattern_ids keeps the whole table in order, while pattern_ids is what the list offers at
  // the moment. The rule for both: entry i of the combobox is pattern_ids[i], since Tk is only
  // given the labels and the id is found again by index.
  for (const Label& l : PATTERN_LABELS)
    _all_pattern_ids.emplace_back(l.first);
  pattern_ids = _all_pattern_ids;
  tk::Var& search = var("v_pattern_search");
  // Cleared before the trace below is added. _on_pattern_search works on cb_pattern, which is not
  // created until further down.
  search.set("");
  search.trace_write([this] { _on_pattern_search(); });

  const std::string rsearch = _row(pattern_body);
  caption(rsearch, "Search", 14);
  const std::string ent_search = _entry(rsearch, search, 30);
  interp_.call({"pack", ent_search, "-side", "left", "-fill", "x", "-expand", 1});

  cb_pattern = pattern_body + ".pattern";
  std::vector<tk::Obj> labels;
  for (const Label& l : PATTERN_LABELS)
    labels.emplace_back(l.second);
  _combobox(cb_pattern, {"-state", "readonly", "-width", 42, "-values", tk::Obj::list(labels)});
  // The start selection is set by index, so this id has to be in PATTERN_LABELS; otherwise hd
  // would be the end and the index one past the last entry.
  const auto hd = std::find(pattern_ids.begin(), pattern_ids.end(), PATTERN_SMPTE_HD_BARS);
  interp_.call({cb_pattern, "current", static_cast<long long>(hd - pattern_ids.begin())});
  interp_.call({"pack", cb_pattern, "-anchor", "w", "-pady", px(4)});
  // Tk sends this event when the user picks from the list, not when code calls "current". Code
  // that changes the selection has to refresh the page itself.
  interp_.bind(cb_pattern, "<<ComboboxSelected>>", [this](tk::Event&) { _on_pattern_selected(); });

  const std::string tip = pattern_body + ".tip";
  interp_.call({"ttk::label", tip, "-text",
                "Tip: type in the search field above to filter the pattern list \u2014 e.g. \"cross\" jumps "
                "straight to Crosshatch.",
                "-style", "QGDim.TLabel", "-wraplength", px(340)});
  interp_.call({"pack", tip, "-anchor", "w", "-pady", tk::Obj::list({0, px(8)})});

  tk::Var& w = var("v_pat_w", "1920");
  tk::Var& h = var("v_pat_h", "1080");
  tk::Var& fps = var("v_pat_fps");
  tk::Var& dur = var("v_pat_dur", "00:00:10");
  resolution_row(pattern_body, w, h, 14);
  const std::string r2 = _row(pattern_body);
  caption(r2, "Frame rate", 14);
  interp_.call({"pack", _fps_combobox(r2, fps, FpsKey::Fps25), "-side", "left"});
  _fps_ms_label(r2, fps);
  _labeled_entry(pattern_body, "Duration (HH:MM:SS)", dur, 12);

  // Created but not packed, unlike the step and crosshatch frames. It first appears when
  // _update_pattern_option_visibility finds a looping pattern selected. It hangs under inner,
  // beside the global overlay, so that it can be packed before that frame.
  f_move_loop_row = inner + ".move_loop_row";
  ui::flat_frame(interp_, f_move_loop_row, CARD);
  tk::Var& loop = var("v_move_loop", "0");
  const std::string loop_check = f_move_loop_row + ".check";
  interp_.call({"ttk::checkbutton", loop_check, "-text", "Loop seamlessly (auto-sets Duration above)",
                "-variable", loop.name(), "-style", "QG.TCheckbutton", "-command",
                interp_.command(f_move_loop_row, [this] { _sync_move_loop_duration(); })});
  interp_.call({"pack", loop_check, "-anchor", "w", "-pady", tk::Obj::list({px(4), 0})});
  const std::string loop_hint = f_move_loop_row + ".hint";
  interp_.call(
      {"ttk::label", loop_hint, "-text",
       "Sets Duration to exactly one full animation cycle at the current Speed/Line count/Resolution "
       "\u2014 change any of those while ticked and it recalculates.",
       "-style", "QGDim.TLabel", "-wraplength", px(300)});
  interp_.call({"pack", loop_hint, "-anchor", "w", "-pady", tk::Obj::list({px(2), 0})});

  build_step_and_crosshatch(inner);
  build_align_grid(inner);
  build_global_overlay(inner);
  build_moving_options(inner);
  build_logo(inner);
  build_timer(inner);
  build_text_overlay(inner);

  build_pattern_output(inner);
  build_preview_pane(left);
}

// "Resolution" with its width and height entries joined by a multiplication sign.
void QORGeneratorTab::resolution_row(const std::string& parent, tk::Var& w, tk::Var& h, int caption_width) {
  const std::string r = _row(parent);
  caption(r, "Resolution", caption_width);
  interp_.call({"pack", _entry(r, w, 6), "-side", "left"});
  const std::string times = r + ".times";
  interp_.call({"ttk::label", times, "-text", "\u00d7", "-style", "QGLabel.TLabel"});
  interp_.call({"pack", times, "-side", "left", "-padx", px(3)});
  interp_.call({"pack", _entry(r, h, 6), "-side", "left"});
}

// Returns the path of a spinbox that is not packed yet, so that each caller chooses its own place
// and padding.
std::string QORGeneratorTab::pattern_spinbox(const std::string& parent, tk::Var& v, int from, int to,
                                             int width) {
  const std::string sb = child(parent, "spin");
  classic_spinbox(interp_, sb, v, from, to, width);
  // Tk runs -command for the arrows, not for typed digits. A caller that wants typing to redraw
  // the preview at once must bind the keys too, as the step wedge does.
  interp_.call({sb, "configure", "-command", interp_.command(sb, [this] { _update_preview(); })});
  return sb;
}

// Both frames are packed straight away, and their paths are kept in members so that
// _update_pattern_option_visibility can later forget or restore each one as a whole, header
// included.
void QORGeneratorTab::build_step_and_crosshatch(const std::string& inner) {
  f_opt_step = inner + ".opt_step";
  ui::flat_frame(interp_, f_opt_step, CARD);
  interp_.call({"pack", f_opt_step, "-fill", "x", "-anchor", "w"});
  const std::string step_body = _section_header(f_opt_step, "STEP WEDGE OPTIONS", true, 0);
  tk::Var& steps = var("v_wedge_steps", "10");
  const std::string rw = _row(step_body);
  caption(rw, "Steps (10-100)", 14);
  const std::string sb = pattern_spinbox(rw, steps, 10, 100, 6);
  interp_.call({"pack", sb, "-side", "left", "-padx", tk::Obj::list({px(6), 0})});
  // Covers digits typed into the box, which the spinbox's own command does not report.
  interp_.bind(sb, "<KeyRelease>", [this](tk::Event&) { _update_preview(); });

  f_opt_crosshatch = inner + ".opt_crosshatch";
  ui::flat_frame(interp_, f_opt_crosshatch, CARD);
  interp_.call({"pack", f_opt_crosshatch, "-fill", "x", "-anchor", "w"});
  const std::string body = _section_header(f_opt_crosshatch, "CROSSHATCH OPTIONS", true, 0);
  tk::Var& hcount = var("v_hatch_hcount", "6");
  tk::Var& vcount = var("v_hatch_vcount", "8");
  tk::Var& colour = var("v_hatch_color", "#ffffff");
  tk::Var& thickness = var("v_hatch_thickness", "2");
  const std::string rh = _row(body);
  caption(rh, "H lines \u00d7 V lines", 14);
  interp_.call({"pack", pattern_spinbox(rh, hcount, 1, 40, 4), "-side", "left"});
  const std::string times = rh + ".times";
  interp_.call({"ttk::label", times, "-text", "\u00d7", "-style", "QGLabel.TLabel"});
  interp_.call({"pack", times, "-side", "left", "-padx", px(3)});
  interp_.call({"pack", pattern_spinbox(rh, vcount, 1, 40, 4), "-side", "left"});
  _color_row(body, "Line colour", colour, "#ffffff");
  _labeled_entry(body, "Line thickness px", thickness, 6);
}

// This frame stays packed for every pattern. It is also the fixed point of the column: the
// optional sections are packed "-before" it, so hiding or destroying it would leave them without a
// place.
void QORGeneratorTab::build_global_overlay(const std::string& inner) {
  f_global_overlay = inner + ".global_overlay";
  ui::flat_frame(interp_, f_global_overlay, CARD);
  interp_.call({"pack", f_global_overlay, "-fill", "x", "-anchor", "w"});
  const std::string body = _section_header(f_global_overlay, "GLOBAL OVERLAY (any pattern)", false, 0);
  // Both helpers bind the section body, and choice also fixes the caption width at 14, so the rows
  // below line up.
  auto check = [&](const char* text, tk::Var& v) { preview_check(body, text, v); };
  auto choice = [&](const char* label, tk::Var& v, std::initializer_list<std::string_view> values,
                    int width) { choice_row(body, label, 14, v, values, width); };
  // The circle and outline variables carry the v_hatch_ prefix but belong to this overlay, which
  // applies to any pattern, not to the crosshatch section.
  tk::Var& circle = var("v_hatch_circle", "0");
  tk::Var& circle_color = var("v_hatch_circle_color", ACCENT);
  tk::Var& circle_thickness = var("v_hatch_circle_thickness", "2");
  check("Circle", circle);
  _color_row(body, "Circle colour", circle_color, ACCENT);
  _labeled_entry(body, "Circle thickness px", circle_thickness, 6);
  tk::Var& outline = var("v_hatch_outline", "0");
  tk::Var& outline_color = var("v_hatch_outline_color", RED);
  tk::Var& outline_thickness = var("v_hatch_outline_thickness", "3");
  check("Outline", outline);
  _color_row(body, "Outline colour", outline_color, RED);
  _labeled_entry(body, "Outline thickness px", outline_thickness, 6);
  tk::Var& show = var("v_label_show", "0");
  tk::Var& color = var("v_label_color", "#ffffff");
  tk::Var& thickness = var("v_label_thickness", "2");
  tk::Var& alpha = var("v_label_alpha", "90");
  tk::Var& bg_alpha = var("v_label_bg_alpha", "90");
  tk::Var& scale = var("v_label_scale_pct", "100");
  tk::Var& position = var("v_label_position", LOGO_CENTER);
  tk::Var& content = var("v_label_content", LABEL_CONTENT_BOTH);
  tk::Var& name = var("v_label_name");
  check("Show name & resolution", show);
  choice("Show", content, {LABEL_CONTENT_BOTH, LABEL_CONTENT_NAME, LABEL_CONTENT_RESOLUTION}, 16);
  _labeled_entry(body, "Custom name (blank = auto)", name, 20);
  _color_row(body, "Label colour", color, "#ffffff");
  _labeled_entry(body, "Outline thickness px", thickness, 6);
  _labeled_entry(body, "Text alpha %", alpha, 6);
  _labeled_entry(body, "Background alpha %", bg_alpha, 6);
  _labeled_entry(body, "Label size %", scale, 6);
  choice("Label position", position,
         {LOGO_TOP_LEFT, LOGO_TOP_RIGHT, LOGO_BOTTOM_LEFT, LOGO_BOTTOM_RIGHT, LOGO_CENTER}, 14);
}

// Turns the combobox index into an id through pattern_ids, so the answer is right for a filtered
// list too: index 0 means the first pattern offered, not the first in the table. A negative index,
// one past the end, text that is no number or a failing Tk call all give the HD bars, so callers
// always get a usable id.
std::string QORGeneratorTab::selected_pattern_id() {
  try {
    const long long i = std::stoll(interp_.call({cb_pattern, "current"}));
    if (i >= 0 && i < static_cast<long long>(pattern_ids.size()))
      return pattern_ids[static_cast<std::size_t>(i)];
  } catch (...) {
  }
  return std::string(PATTERN_SMPTE_HD_BARS);
}

// Narrows the list to labels containing the typed text and keeps the current pattern selected if
// it survives. Runs on every write to the search variable, including the clearing done by
// _on_pattern_selected.
void QORGeneratorTab::_on_pattern_search() {
  const std::string needle = text::lower(text::strip(var("v_pattern_search").get()));
  // With no current entry nothing is kept: the first listed pattern becomes selected.
  std::string selected;
  // Must come before pattern_ids is replaced: the index Tk reports still belongs to the old list.
  try {
    const long long i = std::stoll(interp_.call({cb_pattern, "current"}));
    if (i >= 0 && i < static_cast<long long>(pattern_ids.size())) selected = pattern_ids[static_cast<std::size_t>(i)];
  } catch (...) {
  }
  std::vector<std::string> ids;
  // The match is against the visible label, not the id, and ignores case. An empty search keeps
  // every pattern.
  for (const Label& l : PATTERN_LABELS)
    if (needle.empty() || text::lower(l.second).find(needle) != std::string::npos) ids.emplace_back(l.first);
  // A search that matches nothing offers the whole list again, so there is always an entry to
  // select below.
  if (ids.empty()) ids = _all_pattern_ids;
  pattern_ids = ids;
  std::vector<tk::Obj> labels;
  // Labels are looked up in the order of ids, which keeps label i and pattern_ids[i] the same
  // pattern.
  for (const std::string& id : ids)
    for (const Label& l : PATTERN_LABELS)
      if (l.first == id) labels.emplace_back(l.second);
  try {
    interp_.call({cb_pattern, "configure", "-values", tk::Obj::list(labels)});
  } catch (...) {
  }
  // The same pattern usually has another index after filtering. If it stood at 5 and the new list
  // has it second, "current" becomes 1; if it was filtered out, the first entry, 0, is taken.
  const auto it = std::find(ids.begin(), ids.end(), selected);
  interp_.call({cb_pattern, "current", it != ids.end() ? static_cast<long long>(it - ids.begin()) : 0LL});
  // Setting "current" raises no selection event, so the sections and the preview are brought up to
  // date here.
  _update_pattern_option_visibility();
  _update_preview();
}

// A pick ends the search. Clearing the field makes the trace read the picked entry through the
// still filtered pattern_ids, restore the full list and select the same pattern there: a pick at
// index 1 of a short list may come back as index 12 of the full one.
void QORGeneratorTab::_on_pattern_selected() {
  try {
    var("v_pattern_search").set("");  // its trace refilters to the whole list
    // By now the list is normally whole again, so this pass finds the same pattern at the same
    // index.
    _on_pattern_search();
  } catch (...) {
  }
  // Outside the try, so the page still follows the pick if the refiltering threw.
  _update_pattern_option_visibility();
  _update_preview();
}

void QORGeneratorTab::_update_pattern_option_visibility() {
  const std::string id = selected_pattern_id();
  const std::string& above = f_global_overlay;
  // Shows or hides one section. An empty path means the frame has not been built and is skipped.
  // Tk errors are swallowed per frame, so one that is gone does not keep the others from being
  // updated.
  auto show = [&](const std::string& frame, bool on) {
    if (frame.empty()) return;
    try {
      if (on)
        interp_.call({"pack", frame, "-fill", "x", "-anchor", "w", "-before", above});
      else
        interp_.call({"pack", "forget", frame});
    } catch (...) {
    }
  };
  // Each shown frame goes directly above the overlay and so below those shown earlier. The order
  // of these calls is therefore the order on the page; the loop row, shown last, lands under the
  // moving options.
  show(f_opt_step, id == PATTERN_STEP_WEDGE);
  show(f_opt_crosshatch, id == PATTERN_CROSSHATCH);
  show(f_opt_colorgrid, id == PATTERN_COLOR_GRID);
  show(f_opt_moving, listed(MOVING_LINE_PATTERNS, id));
  show(f_opt_tc, id == PATTERN_TEXT_TIMECODE);
  // The line count comes back between the speed and thickness rows, where it was built.
  if (!f_move_count_row.empty()) {
    try {
      // The thickness entry sits inside a row, and it is the row that is packed in the section.
      // Its parent is asked for because "-before" needs a packed neighbour of the count row.
      if (listed(MOVING_MULTI_LINE_PATTERNS, id))
        interp_.call({"pack", f_move_count_row, "-fill", "x", "-pady", px(4), "-before",
                      interp_.call({"winfo", "parent", _move_thickness_entry})});
      else
        interp_.call({"pack", "forget", f_move_count_row});
    } catch (...) {
    }
  }
  // PATTERN_MOVING is in the moving table but gets no loop option, so it is taken out by name.
  show(f_move_loop_row, listed(MOVING_PATTERNS, id) && id != PATTERN_MOVING);
  // Run last, since the pattern decides whether an automatic duration applies; a new selection
  // must recompute it just as a changed option does.
  _sync_tc_auto_duration();
  _sync_move_loop_duration();
}

}  // namespace qorgenerator
