// The option cards of the Test Patterns page below the pattern choice: the align grid and
// moving pattern cards (shown only for their patterns), the logo card, the Timer card (shown
// only for the Timer pattern) and the text overlay card. The cards validate nothing as the
// user types: the readers parse each field and fall back to defaults of their own.
#include "qorgenerator/window/dpi.h"
#include "qorgenerator/window/generator_tab.h"
#include "qorgenerator/core/text_helpers.h"
#include "ui/message_boxes.h"
#include "ui/widgets.h"

namespace qorgenerator {

// Builds a check box whose click redraws the preview. The box is created first and gets its
// command in a second step, because the callback is registered under the widget's own path.
std::string QORGeneratorTab::preview_check(const std::string& parent, const std::string& text, tk::Var& v) {
  const std::string c = child(parent, "check");
  interp_.call({"ttk::checkbutton", c, "-text", text, "-variable", v.name(), "-style", "QG.TCheckbutton"});
  interp_.call({c, "configure", "-command", interp_.command(c, [this] { _update_preview(); })});
  interp_.call({"pack", c, "-anchor", "w"});
  return c;
}

// A caption with a read-only list beside it: the user can pick only from values, so the variable
// changes to something else only when code writes it. label_width belongs to the caption and width
// to the list; the returned path is that of the list, not of the row.
std::string QORGeneratorTab::choice_row(const std::string& parent, const std::string& label, int label_width,
                                        tk::Var& v, std::initializer_list<std::string_view> values,
                                        int width) {
  const std::string row = _row(parent);
  caption(row, label, label_width);
  std::vector<tk::Obj> list;
  for (std::string_view x : values)
    list.emplace_back(x);
  const std::string cb = child(row, "choice");
  _combobox(cb, {"-textvariable", v.name(), "-values", tk::Obj::list(list), "-state", "readonly", "-width", width});
  interp_.call({"pack", cb, "-side", "left"});
  return cb;
}

namespace {
// A dim hint label packed at the west of `parent` with `above`/`below` pixels of space.
void hint(tk::Interp& interp, const std::string& path, const std::string& text, long long wrap,
          long long above, long long below) {
  // Tk takes a bare -wraplength in pixels, so callers scale it with px(), as they do the two
  // paddings.
  interp.call({"ttk::label", path, "-text", text, "-style", "QGDim.TLabel", "-wraplength", wrap});
  interp.call({"pack", path, "-anchor", "w", "-pady", tk::Obj::list({above, below})});
}

// A themed card frame in the options column, packed where it is built.
std::string card_frame(tk::Interp& interp, const std::string& path) {
  ui::flat_frame(interp, path, CARD);
  interp.call({"pack", path, "-fill", "x", "-anchor", "w"});
  return path;
}

// The row builders return the field inside a row. To hide or place the whole row, caption
// included, its frame is needed, and that is the field's parent.
std::string winfo_parent(tk::Interp& interp, const std::string& w) {
  return interp.call({"winfo", "parent", w});
}
}  // namespace

// The card offers two ways to set the grid, by target cell size or by rows and columns, and
// _on_grid_auto_toggled() enables one and disables the other. The paths of the affected controls
// are therefore kept in members, while the remaining fields apply in both modes and need none.
void QORGeneratorTab::build_align_grid(const std::string& inner) {
  f_opt_colorgrid = card_frame(interp_, inner + ".opt_colorgrid");
  const std::string body = _section_header(f_opt_colorgrid, "ALIGN GRID OPTIONS", true, 0);
  tk::Var& automatic = var("v_grid_auto", "1");
  tk::Var& cell = var("v_grid_cell_px", "60");
  tk::Var& rows = var("v_grid_rows", "18");
  tk::Var& cols = var("v_grid_cols", "32");
  tk::Var& group = var("v_grid_group", "2");
  tk::Var& checker = var("v_grid_checker_n", "4");
  const std::string auto_check = child(body, "check");
  interp_.call({"ttk::checkbutton", auto_check, "-text", "Auto (perfect squares from resolution)", "-variable",
                automatic.name(), "-style", "QG.TCheckbutton"});
  // Uses its own handler and not preview_check(), since this box must also switch the controls
  // below; the handler redraws the preview itself.
  interp_.call({auto_check, "configure", "-command",
                interp_.command(auto_check, [this] { _on_grid_auto_toggled(); })});
  interp_.call({"pack", auto_check, "-anchor", "w"});
  _grid_cell_px_entry = _labeled_entry(body, "Target cell size px", cell, 6);
  const std::string r = _row(body);
  // This caption is built by hand and not with caption() so that its path is known and its style
  // can be dimmed together with the spin boxes.
  _grid_rows_label = r + ".rows_label";
  const std::string rows_text = "Rows \u00d7 Columns (manual)";
  interp_.call({"ttk::label", _grid_rows_label, "-text", rows_text, "-style", "QGLabel.TLabel", "-width",
                caption_chars(rows_text, 18)});
  interp_.call({"pack", _grid_rows_label, "-side", "left"});
  _grid_rows_spin = pattern_spinbox(r, rows, 1, 120, 4);
  interp_.call({"pack", _grid_rows_spin, "-side", "left"});
  const std::string times = r + ".times";
  interp_.call({"ttk::label", times, "-text", "\u00d7", "-style", "QGLabel.TLabel"});
  interp_.call({"pack", times, "-side", "left", "-padx", px(3)});
  _grid_cols_spin = pattern_spinbox(r, cols, 1, 120, 4);
  interp_.call({"pack", _grid_cols_spin, "-side", "left"});
  _labeled_entry(body, "Thick line + label every N cells", group, 6);
  _labeled_entry(body, "Checker subdivisions per cell", checker, 6);
  hint(interp_, body + ".hint",
       "Rainbow-coloured cells with a light/dark checker texture, row A at the bottom counting up, column 1 "
       "on the left counting right. Labels sit on the thicker tile lines, not every fine cell, so the cells "
       "themselves can go much smaller without becoming unreadable \u2014 for reading off exactly which "
       "region of a wall/panel a given tile is.",
       px(300), px(4), 0);
  // Brings the controls into line with the variable's present value. It has to come last, when all
  // the paths it changes are set.
  _on_grid_auto_toggled();
}

void QORGeneratorTab::_on_grid_auto_toggled() {
  // An unreadable value counts as manual. With "1" the cell size is editable and rows and columns
  // are disabled with a dim caption; with "0" it is the other way round. Disabled controls keep
  // their values, so switching back and forth loses nothing.
  const bool automatic = var("v_grid_auto").get_bool_or(false);
  // Each change on its own: a control that has gone (or was never built) leaves the others.
  auto set = [&](const std::string& w, const char* option, std::string_view value) {
    // An empty path means that the control has not been built yet.
    if (w.empty()) return;
    try {
      interp_.call({w, "configure", option, value});
    } catch (...) {
    }
  };
  set(_grid_cell_px_entry, "-state", automatic ? "normal" : "disabled");
  set(_grid_rows_spin, "-state", automatic ? "disabled" : "normal");
  set(_grid_cols_spin, "-state", automatic ? "disabled" : "normal");
  set(_grid_rows_label, "-style", automatic ? "QGDim.TLabel" : "QGLabel.TLabel");
  _update_preview();
}

// The line count row and the thickness entry are kept in members so they can be reached after the
// build; the speed and colour rows stay anonymous.
void QORGeneratorTab::build_moving_options(const std::string& inner) {
  f_opt_moving = card_frame(interp_, inner + ".opt_moving");
  const std::string body = _section_header(f_opt_moving, "MOVING PATTERN OPTIONS", true, 0);
  tk::Var& speed = var("v_move_speed", "120");
  tk::Var& count = var("v_move_count", "5");
  tk::Var& thickness = var("v_move_thickness", "4");
  tk::Var& colour = var("v_move_color", ACCENT);
  _labeled_entry(body, "Speed px/sec", speed, 8);
  f_move_count_row = _row(body);
  caption(f_move_count_row, "Line count (multi)", 16);
  interp_.call({"pack", pattern_spinbox(f_move_count_row, count, 2, 40, 4), "-side", "left"});
  _move_thickness_entry = _labeled_entry(body, "Thickness px", thickness, 6);
  _color_row(body, "Colour", colour, ACCENT);
}

// The three radio buttons share one variable that holds the chosen mode, and each button's value
// is the mode constant itself. What is stored is therefore the constant, not the caption, and
// captions can change without affecting saved values.
void QORGeneratorTab::build_logo(const std::string& inner) {
  f_logo_section = card_frame(interp_, inner + ".logo");
  const std::string body = _section_header(f_logo_section, "LOGO", false, 0);
  tk::Var& mode = var("v_logo_mode", LOGO_MODE_DEFAULT);
  const std::string modes = _row(body);
  // Drops the paths of an earlier build, which would name widgets that no longer exist.
  rb_logo_mode.clear();
  const std::pair<std::string_view, const char*> choices[] = {
      {LOGO_MODE_DEFAULT, "Keep default"}, {LOGO_MODE_CUSTOM, "Custom"}, {LOGO_MODE_NONE, "Remove"}};
  for (const auto& choice : choices) {
    // Each button needs a path of its own, because Tk refuses a second widget under a name already
    // in use.
    const std::string rb = child(modes, "mode");
    interp_.call({"ttk::radiobutton", rb, "-text", choice.second, "-variable", mode.name(), "-value",
                  choice.first, "-style", "QG.TRadiobutton"});
    interp_.call({rb, "configure", "-command", interp_.command(rb, [this] { _update_preview(); })});
    interp_.call({"pack", rb, "-side", "left", "-padx", tk::Obj::list({0, px(8)})});
    // Keyed by the mode value, so the button for the variable's current text can be found
    // directly.
    rb_logo_mode[std::string(choice.first)] = rb;
  }
  tk::Var& path = var("v_logo_path");
  _logo_path_row = _row(body);
  interp_.call({"pack", _entry(_logo_path_row, path, 28), "-side", "left"});
  RoundButton& browse = _btn(_logo_path_row, "Browse\u2026", [this] { _browse_logo(); });
  btn_logo_browse = browse.path();
  interp_.call({"pack", btn_logo_browse, "-side", "left", "-padx", tk::Obj::list({px(6), 0})});
  tk::Var& scale = var("v_logo_scale", "33");
  tk::Var& opacity = var("v_logo_opacity", "100");
  tk::Var& padding = var("v_logo_padding", "24");
  _labeled_entry(body, "Scale %", scale, 6);
  _labeled_entry(body, "Opacity %", opacity, 6);
  _labeled_entry(body, "Padding px", padding, 6);
  tk::Var& pos = var("v_logo_pos", LOGO_BOTTOM_RIGHT);
  // The list includes the custom entry, so that the state set by dragging the logo can be shown by
  // this same field.
  cb_logo_pos = choice_row(body, "Position", 14, pos,
                           {LOGO_TOP_LEFT, LOGO_TOP_RIGHT, LOGO_BOTTOM_LEFT, LOGO_BOTTOM_RIGHT, LOGO_CENTER,
                            LOGO_POS_CUSTOM},
                           14);
  // The tip takes the entry's name from the constant used in the list above, so the two cannot
  // drift apart.
  hint(interp_, body + ".tip",
       "Tip: drag the logo directly on the preview to position it freely \u2014 the dropdown switches to \"" +
           std::string(LOGO_POS_CUSTOM) + "\" automatically.",
       px(300), px(2), 0);
  // The free position is held outside the tk variables, as no widget on this card displays it.
  // Each build sets it back to this starting point.
  v_logo_custom_x = 0.85;
  v_logo_custom_y = 0.85;
}

// Builds all fields of the timer at once, whatever the mode; of these rows only the static text
// comes and goes with it. The unit, start and stop fields stay visible in every mode.
void QORGeneratorTab::build_timer(const std::string& inner) {
  f_opt_tc = card_frame(interp_, inner + ".opt_tc");
  const std::string body = _section_header(f_opt_tc, "TIMER", true, 0);
  tk::Var& bg_color = var("v_tc_bg_color", "#000000");
  tk::Var& bg_alpha = var("v_tc_bg_alpha", "100");
  tk::Var& mode = var("v_tc_mode", TEXT_MODE_COUNT_UP);
  tk::Var& text = var("v_tc_text", "QOR GENERATOR");
  tk::Var& text_color = var("v_tc_text_color", "#ffffff");
  tk::Var& thickness = var("v_tc_thickness", "2");
  tk::Var& size = var("v_tc_size_pct", "8");
  tk::Var& font_path = var("v_tc_font_path");
  tk::Var& format = var("v_tc_format", TC_FORMAT_HMSF);
  tk::Var& unit = var("v_tc_time_unit", TIME_UNIT_SECONDS);
  tk::Var& countdown_start = var("v_tc_countdown_start", "10");
  tk::Var& countdown_stop = var("v_tc_countdown_stop", "0");
  tk::Var& countup_stop = var("v_tc_countup_stop", "10");
  // Puts the text at the middle of the picture, as the drag tip further down promises. Like the
  // logo's free position, it has no field on the card.
  v_tc_pos_x = 0.5;
  v_tc_pos_y = 0.5;

  choice_row(body, "Mode", 14, mode,
             {TEXT_MODE_STATIC, TEXT_MODE_COUNT_UP, TEXT_MODE_COUNT_DOWN, TEXT_MODE_REALTIME}, 14);
  // Both rows are looked up right after being built: the text row is the one shown and hidden, and
  // the colour row marks the place it returns to.
  f_tc_text_row = winfo_parent(interp_, _labeled_entry(body, "Static text", text, 24));
  _tc_bg_color_row = winfo_parent(interp_, _color_row(body, "Background colour", bg_color, "#000000"));
  // A trace on the variable, unlike a command on the list, also reacts when code writes the mode,
  // for example when settings are restored.
  mode.trace_write([this] { _sync_tc_text_row_visibility(); });
  // The trace runs only on later writes, so the first state is set by hand. With the default
  // count-up mode this hides the static text row at once. Both row paths must be set before this
  // call.
  _sync_tc_text_row_visibility();
  _labeled_entry(body, "Background alpha %", bg_alpha, 6);
  hint(interp_, body + ".hint_alpha",
       "Tip: alpha below 100% only survives to the file with Codec = \"ProRes 4444\" or \"HAP\" (below, under "
       "Export). Also: Windows Media Player / most generic players show transparent areas as solid black "
       "\u2014 they don't composite alpha. To actually see through the background, open the file in "
       "editing/compositing software (Premiere, Resolve, After Effects, vMix, etc).",
       px(330), 0, px(6));
  _color_row(body, "Text colour", text_color, "#ffffff");
  _labeled_entry(body, "Outline thickness px", thickness, 6);
  const std::string rs = _row(body);
  caption(rs, "Text size % of height", 18);
  const std::string sb = pattern_spinbox(rs, size, 1, 500, 6);
  interp_.call({"pack", sb, "-side", "left", "-padx", tk::Obj::list({px(6), 0})});
  // A Tk spin box runs its command for the arrows but not for typed digits, so typing needs this
  // binding to redraw the preview.
  interp_.bind(sb, "<KeyRelease>", [this](tk::Event&) { _update_preview(); });
  _font_row(body, "Font", font_path, [this] { _browse_tc_font(); });
  hint(interp_, body + ".hint_drag",
       "Tip: drag the text directly on the preview to position it freely within the chosen resolution \u2014 "
       "centered by default.",
       px(300), px(2), 0);
  choice_row(body, "Display format", 14, format,
             {TC_FORMAT_HMSF, TC_FORMAT_HMS, TC_FORMAT_HM, TC_FORMAT_MS, TC_FORMAT_M, TC_FORMAT_S}, 16);
  hint(interp_, body + ".hint_format",
       "hms_f=00:00:00:00 \u00b7 hms=00:00:00 \u00b7 hm=hours:minutes \u00b7 ms=minutes:seconds \u00b7 "
       "m=minutes only \u00b7 s=seconds only",
       px(300), px(2), 0);
  // One unit applies to the start and stop values of both counting directions, so 10 means ten
  // seconds, minutes or hours depending on this list.
  choice_row(body, "Countdown/count-up unit", 18, unit, {TIME_UNIT_SECONDS, TIME_UNIT_MINUTES, TIME_UNIT_HOURS},
             10);
  _labeled_entry(body, "Countdown start", countdown_start, 8);
  _labeled_entry(body, "Countdown stop", countdown_stop, 8);
  _labeled_entry(body, "Count-up stop", countup_stop, 8);
  hint(interp_, body + ".hint_duration",
       "Note: how long the countdown/count-up actually runs before holding still is governed by the PATTERN "
       "card's own Duration (HH:MM:SS) above, not by these values \u2014 a 10s countdown with a 30s export "
       "duration holds at its stop value for the remaining 20s.",
       px(320), px(2), px(4));
  tk::Var& auto_duration = var("v_tc_auto_duration", "0");
  const std::string auto_check = child(body, "check");
  interp_.call({"ttk::checkbutton", auto_check, "-text", "Auto-set export duration to match the countdown/count-up",
                "-variable", auto_duration.name(), "-style", "QG.TCheckbutton"});
  // Ticking this box affects the export duration and not just the picture, so it calls the
  // duration sync and not the plain preview redraw.
  interp_.call({auto_check, "configure", "-command",
                interp_.command(auto_check, [this] { _sync_tc_auto_duration(); })});
  interp_.call({"pack", auto_check, "-anchor", "w"});
}

void QORGeneratorTab::_sync_tc_text_row_visibility() {
  try {
    // Packing without -before would put the row at the bottom of the card, since a forgotten
    // widget loses its place in the order. Forgetting only takes the row off the screen: the entry
    // and its text survive, and switching back to static mode shows the old text again.
    if (var("v_tc_mode").get() == TEXT_MODE_STATIC)
      interp_.call({"pack", f_tc_text_row, "-fill", "x", "-pady", px(4), "-before", _tc_bg_color_row});
    else
      interp_.call({"pack", "forget", f_tc_text_row});
  } catch (...) {
    // The rows have gone with the window: nothing to show or hide.
  }
}

// Builds the fixed label that can lie over any pattern. Its variables are separate from the
// timer's, so the two texts have their own colour, size and font. The size here is in pixels,
// whereas the timer's is a percentage of the picture height.
void QORGeneratorTab::build_text_overlay(const std::string& inner) {
  f_text_overlay_section = card_frame(interp_, inner + ".text_overlay");
  const std::string body =
      _section_header(f_text_overlay_section, "TEXT OVERLAY (static label on any pattern)", false, 0);
  var("v_text_mode", TEXT_MODE_STATIC);  // saved and restored; nothing on the page edits it
  tk::Var& show = var("v_text_show", "1");
  tk::Var& text = var("v_text_str", "QOR GENERATOR TEST");
  tk::Var& size = var("v_text_size", "36");
  tk::Var& thickness = var("v_text_thickness", "2");
  tk::Var& colour = var("v_text_color", "#ffffff");
  tk::Var& font_path = var("v_text_font_path");
  tk::Var& position = var("v_text_position", LOGO_BOTTOM_LEFT);
  preview_check(body, "Show text overlay", show);
  _labeled_entry(body, "Label text", text, 24);
  _labeled_entry(body, "Text size px", size, 6);
  _labeled_entry(body, "Outline thickness px", thickness, 6);
  _color_row(body, "Text colour", colour, "#ffffff");
  _font_row(body, "Font", font_path, [this] { _browse_text_font(); });
  // Offers the corners and the centre only. Unlike the logo's list it has no custom entry, so the
  // label always sits at one of five places.
  choice_row(body, "Position", 14, position,
             {LOGO_TOP_LEFT, LOGO_TOP_RIGHT, LOGO_BOTTOM_LEFT, LOGO_BOTTOM_RIGHT, LOGO_CENTER}, 14);
}

// Shared by the logo and both font buttons: asks for a file, stores its path in v and redraws the
// preview. The file is neither opened nor checked here. Callers give the patterns in lower case,
// separated by spaces, and case_blind_patterns() prepares them for whichever dialog is used.
void QORGeneratorTab::browse_file_into(tk::Var& v, const std::string& filter_label,
                                       const std::string& lower_patterns) {
  const std::string patterns = case_blind_patterns(lower_patterns);
  // The dialog is attached to the window that holds this tab, so it opens over the right one.
  const std::string top = interp_.call({"winfo", "toplevel", path_});
  // A chooser installed in _choose_file replaces the Tk dialog. Tk expects -filetypes as a list of
  // label and pattern pairs, hence the list within a list even for a single type.
  const std::string chosen =
      _choose_file ? _choose_file(top, filter_label, patterns)
                   : ui::run_file_dialog(interp_, {"tk_getOpenFile", "-parent", top, "-filetypes",
                                                   tk::Obj::list({tk::Obj::list({filter_label, patterns})})});
  if (chosen.empty()) return;  // cancelled: nothing changes, nothing redraws
  v.set(chosen);
  _update_preview();
}

void QORGeneratorTab::_browse_logo() {
  // Only the path: the logo mode stays as the user set it.
  browse_file_into(var("v_logo_path"), "Images", "*.png *.svg *.jpg *.jpeg");
}

// Writes the overlay's font only; the timer's font has its own variable and button, so choosing
// one leaves the other unchanged.
void QORGeneratorTab::_browse_text_font() {
  browse_file_into(var("v_text_font_path"), "Fonts", "*.ttf *.otf *.ttc");
}

void QORGeneratorTab::_browse_tc_font() {
  browse_file_into(var("v_tc_font_path"), "Fonts", "*.ttf *.otf *.ttc");
}

}  // namespace qorgenerator
