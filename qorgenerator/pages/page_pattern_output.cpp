// The end of the Test Patterns page: the LTC AUDIO section and the export rows at the foot of
// the options column, the PREVIEW card in the pane beside it, and the wiring that connects the
// page's option variables to the preview and to the automatic durations. Also the page's job
// builder behind the two export commands, and the small preview handlers the card binds.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <functional>
#include <span>

#include "qorgenerator/core/filter_text.h"
#include "qorgenerator/engine/commands.h"
#include "qorgenerator/window/dpi.h"
#include "qorgenerator/window/generator_tab.h"
#include "qorgenerator/core/text_helpers.h"
#include "raster/draw.h"
#include "raster/image.h"
#include "text/numbers.h"
#include "text/strings.h"
#include "ui/message_boxes.h"
#include "ui/widgets.h"

namespace qorgenerator {

namespace {

// Controls, traces and the job builder meet through named Tk variables: a control writes one,
// write traces redraw the preview or recompute the Duration field, and _pattern_job_params reads
// the variables again when a render is asked for. Both export commands and the accurate preview
// take their job from that one builder. The dragged centres of the logo and the Timer text are
// plain doubles without traces, so code that changes them has to ask for a redraw itself.
// build_preview_pane finds its place by walking up from the options column, so that column must
// already sit in the paned window. Saving and restoring run over tables of SectionVar, with the
// pattern and the dragged centres handled beside them.
constexpr const char* ACCURATE_PREVIEW_TEXT = "\u26a1 Accurate preview (render 1 frame)";

// The 54 option variables whose every write redraws the live preview, in the order they are
// traced; then the two that follow them.
// clang-format off
constexpr std::array<std::string_view, 56> PREVIEW_TRACED{
    "v_pat_w", "v_pat_h", "v_logo_scale", "v_logo_opacity", "v_logo_padding", "v_text_str",
    "v_wedge_steps", "v_hatch_hcount", "v_hatch_vcount", "v_hatch_color", "v_hatch_thickness",
    "v_hatch_circle", "v_hatch_circle_color", "v_hatch_circle_thickness", "v_hatch_outline",
    "v_hatch_outline_color", "v_hatch_outline_thickness", "v_grid_auto", "v_grid_cell_px", "v_grid_rows",
    "v_grid_cols", "v_grid_group", "v_grid_checker_n", "v_move_speed", "v_move_count", "v_move_thickness",
    "v_move_color", "v_label_show", "v_label_color", "v_label_thickness", "v_label_alpha",
    "v_label_scale_pct", "v_label_bg_alpha", "v_label_position", "v_label_content", "v_label_name",
    "v_tc_bg_color", "v_tc_mode", "v_tc_text", "v_tc_text_color", "v_tc_thickness", "v_tc_size_pct",
    "v_tc_font_path", "v_tc_countdown_start", "v_tc_countdown_stop", "v_tc_countup_stop", "v_tc_bg_alpha",
    "v_tc_format", "v_tc_time_unit", "v_text_size", "v_text_thickness", "v_text_color", "v_text_font_path",
    "v_text_position", "v_logo_pos", "v_pat_fps"};
// clang-format on
constexpr std::array<std::string_view, 5> TIMER_LENGTH_INPUTS{
    "v_tc_mode", "v_tc_countdown_start", "v_tc_countdown_stop", "v_tc_countup_stop", "v_tc_time_unit"};
// What _moving_loop_period_seconds reads besides the chosen pattern. These four names are in
// PREVIEW_TRACED too, so one write both redraws the preview and recomputes the cycle.
constexpr std::array<std::string_view, 4> LOOP_LENGTH_INPUTS{"v_move_speed", "v_move_count", "v_pat_w",
                                                             "v_pat_h"};

// Images, drawing, and the hand-over of pixels to a Tk photo: what the live preview needs.
bool raster_library_works(tk::Interp& interp) {
  // A 2 by 2 opaque black image passes through each stage once, so a stage that fails throws here,
  // while the page is built, and not in the middle of a redraw.
  try {
    raster::Image img(2, 2, 0, 0, 0, 255);
    raster::Draw draw(img);
    tk::Photo photo(interp, 2, 2);
    photo.put(tk::RgbaView{img.rgba.data(), img.width, img.height, 0});
    return true;
  } catch (...) {
    return false;
  }
}

// How an options key reads its variable.
enum class Read {
  Int,      // an integer variable: a real number is cut toward zero, other text fails
  IntReal,  // an integer variable read as a real number (its fraction already gone)
  Real,     // a text variable read as a real number
  Flag,     // a check box
  Text,     // the text, or the default when empty
  Colour,   // a colour field: colour_field_hex of the text with the field's default
  // An empty or absent field becomes a JSON null, which keeps "no font chosen" apart from a path.
  TextOrNull,
  // One key serves two families: a moving pattern takes v_move_color, any other takes
  // v_hatch_color. The table row therefore names no variable.
  LineColor,
  // Chosen like LineColor, with a default of 4 for a moving pattern and 2 otherwise.
  LineThickness,
  // TimerX and TimerY come from the plain members that dragging sets, not from a Tk variable.
  TimerX,
  TimerY,
  // Goes through _parse_duration_string, as the job's own duration does, so both hold the same
  // length.
  Duration,
};

// One row of the table that _pattern_opts walks. Rows whose kind picks its own source leave var
// empty. When the variable is missing, a required row throws and any other row gives its default.
struct OptionKey {
  std::string_view key;
  std::string_view var;
  Read read;
  double number;          // the default of a number; for a flag, its value without the variable
  std::string_view text;  // the default of a text
  bool required;          // the page always has this variable
};

// The options record in key order, each key with the variable it reads and its default.
constexpr std::array<OptionKey, 44> OPTION_KEYS{{
    {"steps", "v_wedge_steps", Read::Int, 10, {}, true},
    {"hcount", "v_hatch_hcount", Read::Int, 6, {}, true},
    {"vcount", "v_hatch_vcount", Read::Int, 8, {}, true},
    {"color", {}, Read::LineColor, 0, {}, true},
    {"thickness", {}, Read::LineThickness, 0, {}, true},
    {"circle", "v_hatch_circle", Read::Flag, 0, {}, true},
    {"circle_color", "v_hatch_circle_color", Read::Colour, 0, ACCENT, true},
    {"circle_thickness", "v_hatch_circle_thickness", Read::Int, 2, {}, true},
    {"outline", "v_hatch_outline", Read::Flag, 0, {}, true},
    {"outline_color", "v_hatch_outline_color", Read::Colour, 0, RED, true},
    {"outline_thickness", "v_hatch_outline_thickness", Read::Int, 3, {}, true},
    {"speed", "v_move_speed", Read::Real, 120.0, {}, true},
    {"count", "v_move_count", Read::Int, 5, {}, true},
    {"label", "v_label_show", Read::Flag, 0, {}, true},
    {"label_color", "v_label_color", Read::Colour, 0, "#ffffff", true},
    {"label_thickness", "v_label_thickness", Read::Int, 2, {}, true},
    {"label_alpha", "v_label_alpha", Read::Int, 90, {}, true},
    {"label_bg_alpha", "v_label_bg_alpha", Read::Int, 90, {}, true},
    {"label_scale_pct", "v_label_scale_pct", Read::Int, 100, {}, true},
    {"label_position", "v_label_position", Read::Text, 0, LOGO_CENTER, true},
    {"label_content", "v_label_content", Read::Text, 0, LABEL_CONTENT_BOTH, false},
    {"label_name", "v_label_name", Read::Text, 0, "", false},
    {"bg_color", "v_tc_bg_color", Read::Colour, 0, "#000000", false},
    {"bg_alpha", "v_tc_bg_alpha", Read::IntReal, 100.0, {}, false},
    {"text_mode", "v_tc_mode", Read::Text, 0, TEXT_MODE_STATIC, false},
    {"text", "v_tc_text", Read::Text, 0, "QOR GENERATOR", false},
    {"text_color", "v_tc_text_color", Read::Colour, 0, "#ffffff", false},
    {"tc_thickness", "v_tc_thickness", Read::Int, 2, {}, false},
    {"text_size_pct", "v_tc_size_pct", Read::IntReal, 8.0, {}, false},
    {"font_path", "v_tc_font_path", Read::TextOrNull, 0, {}, false},
    {"tc_format", "v_tc_format", Read::Text, 0, TC_FORMAT_HMSF, false},
    {"time_unit", "v_tc_time_unit", Read::Text, 0, TIME_UNIT_SECONDS, false},
    {"pos_x", {}, Read::TimerX, 0.5, {}, false},
    {"pos_y", {}, Read::TimerY, 0.5, {}, false},
    {"countdown_start", "v_tc_countdown_start", Read::Real, 10.0, {}, false},
    {"countdown_stop", "v_tc_countdown_stop", Read::Real, 0.0, {}, false},
    {"countup_stop", "v_tc_countup_stop", Read::Real, 10.0, {}, false},
    {"duration", "v_pat_dur", Read::Duration, 10.0, {}, false},
    {"grid_auto", "v_grid_auto", Read::Flag, 1, {}, false},
    {"grid_cell_px", "v_grid_cell_px", Read::Int, 60, {}, false},
    {"grid_rows", "v_grid_rows", Read::Int, 18, {}, false},
    {"grid_cols", "v_grid_cols", Read::Int, 32, {}, false},
    {"grid_group", "v_grid_group", Read::Int, 2, {}, false},
    {"grid_checker_n", "v_grid_checker_n", Read::Int, 4, {}, false},
}};

// get_int throws on text that is no number; here that becomes the fallback, so one half-typed
// field does not stop a redraw or a job.
long long int_var_or(const tk::Var& v, long long fallback) {
  try {
    return v.get_int();
  } catch (...) {
    return fallback;
  }
}

// A whole number typed into a text field: decimal digits with an optional sign, nothing else.
long long whole_text_or(const tk::Var& v, long long fallback) {
  // Stricter than int_var_or: "87.5" gives the fallback here, while an integer variable holding it
  // would read as 87.
  return text::parse_int(v.get()).value_or(fallback);
}

// Only text that does not parse takes the fallback. No range is applied, so a caller that needs
// limits sets them itself.
double real_text_or(const tk::Var& v, double fallback) {
  return text::parse_float(v.get()).value_or(fallback);
}

// Only a text of length zero takes the fallback; one made of spaces is returned as it stands.
std::string text_or(const tk::Var& v, std::string_view fallback) {
  std::string t = v.get();
  return t.empty() ? std::string(fallback) : t;
}

}  // namespace

// Kept in a replaceable function object, so another check can be put in its place before a page is
// built. An empty one counts as a failed check in build_preview_pane.
std::function<bool(tk::Interp&)> QORGeneratorTab::_raster_check = raster_library_works;

// ---------------------------------------------------------------------------------------
// LTC AUDIO section and export rows
// ---------------------------------------------------------------------------------------

void QORGeneratorTab::build_pattern_output(const std::string& inner) {
  const std::string body = _section_header(inner, "LTC AUDIO (optional)", false);
  // The variable is fetched before its widget because the checkbutton is given the variable's Tk
  // name.
  tk::Var& embed = var("v_embed_ltc", "0");
  const std::string check = body + ".embed_ltc";
  interp_.call({"ttk::checkbutton", check, "-text", "Embed LTC audio track", "-variable", embed.name(),
                "-style", "QG.TCheckbutton"});
  interp_.call({"pack", check, "-anchor", "w"});
  const std::string hint = body + ".hint";
  interp_.call({"ttk::label", hint, "-text",
                "This LTC always runs at the PATTERN card's own Frame rate above (not a separate setting) "
                "\u2014 if you're also using the LTC Generator tab for a matching standalone file, make sure "
                "its Frame rate is set the same, or the two will drift apart.",
                "-style", "QGDim.TLabel", "-wraplength", px(320)});
  interp_.call({"pack", hint, "-anchor", "w", "-pady", tk::Obj::list({px(2), px(4)})});
  tk::Var& placement = var("v_ltc_placement", LTC_PLACEMENT_MONO);
  choice_row(body, "Channel", 14, placement,
             {LTC_PLACEMENT_MONO, LTC_PLACEMENT_CH1, LTC_PLACEMENT_CH2, LTC_PLACEMENT_BOTH}, 10);

  // The folder gets no starting text here; _resolve_export_dir turns whatever the field holds into
  // a folder when an export job is built.
  tk::Var& out_dir = var("v_pat_out_dir");
  tk::Var& out_name = var("v_pat_out_name", "testpattern");
  tk::Var& codec = var("v_pat_codec", "libx264");
  _labeled_entry(inner, "File name", out_name, 22);
  _codec_row(inner, "Codec", codec);
  const std::string folder = _row(inner);
  caption(folder, "Export folder", 14);
  interp_.call({"pack", _entry(folder, out_dir, 26), "-side", "left", "-padx", tk::Obj::list({px(6), 0})});
  const std::string folder_buttons = _row(inner);
  interp_.call({"pack", _btn(folder_buttons, "Browse\u2026", [this] { _browse_pattern_dir(); }).path(),
                "-side", "left"});
  interp_.call(
      {"pack",
       _btn(folder_buttons, "Use QOR Convert source", [this] { _use_source_folder(var("v_pat_out_dir")); })
           .path(),
       "-side", "left", "-padx", tk::Obj::list({px(6), 0})});
  const std::string commands = _row(inner);
  interp_.call({"pack",
                _btn(
                    commands, "\u25a6  Generate Now", [this] { _on_generate_pattern(); }, true)
                    .path(),
                "-side", "left"});
  interp_.call({"pack", _btn(commands, "\u2795  Add to Queue", [this] { _on_queue_pattern(); }).path(),
                "-side", "left", "-padx", tk::Obj::list({px(8), 0})});
}

// ---------------------------------------------------------------------------------------
// PREVIEW card and the page's wiring
// ---------------------------------------------------------------------------------------

void QORGeneratorTab::build_preview_pane(const std::string& options_column) {
  // The column sits in a canvas in the paned window's first pane; the preview side is the second.
  const std::string paned =
      interp_.call({"winfo", "parent",
                    interp_.call({"winfo", "parent", interp_.call({"winfo", "parent", options_column})})});
  // The three parent steps above depend on the exact nesting: one more frame between the column
  // and the paned window would put this question to the wrong widget. at(1) throws when there is
  // no second pane.
  const std::string right = interp_.call_list({paned, "panes"}).at(1);

  const std::string card = _card(right, "PREVIEW", true);
  const std::string top = card + ".top";
  ui::flat_frame(interp_, top, CARD);
  interp_.call({"pack", top, "-fill", "x"});
  const std::string approx = top + ".approx";
  interp_.call({"ttk::label", approx, "-text", "\u26a0 Approximation \u2014 not the real render", "-style",
                "QGDim.TLabel"});
  interp_.call({"pack", approx, "-side", "left"});
  // The pointer is borrowed from the reference _btn returns; the handlers test it for null before
  // they configure the button.
  accurate_preview_button_ = &_btn(top, ACCURATE_PREVIEW_TEXT, [this] { _on_accurate_preview(); });
  _accurate_preview_btn = accurate_preview_button_->path();
  interp_.call({"pack", _accurate_preview_btn, "-side", "right"});

  tk::Var& note = var("v_accurate_preview_note");
  const std::string note_label = card + ".note";
  interp_.call({"ttk::label", note_label, "-textvariable", note.name(), "-style", "QGDim.TLabel", "-anchor",
                "e", "-justify", "right"});
  interp_.call({"pack", note_label, "-fill", "x"});
  var("v_pat_codec", "libx264").trace_write([this] { _update_accurate_preview_note(); });
  // A write trace runs only on later writes, so the first text has to be set by a direct call.
  _update_accurate_preview_note();
  tk::Var& status = var("v_preview_status");
  const std::string status_label = card + ".status";
  interp_.call({"ttk::label", status_label, "-textvariable", status.name(), "-style", "QGDim.TLabel"});
  interp_.call({"pack", status_label, "-anchor", "w"});

  preview_canvas = card + ".preview";
  interp_.call({"canvas", preview_canvas, "-background", "#000000", "-highlightthickness", 1,
                "-highlightbackground", BORDER, "-width", px(480), "-height", px(270)});
  interp_.call({"pack", preview_canvas, "-fill", "both", "-expand", 1, "-pady", tk::Obj::list({px(8), 0})});
  interp_.bind(preview_canvas, "<Configure>", [this](tk::Event&) { _on_preview_configure(); });
  // Press and motion share one handler, so a single click places the logo or the Timer text and a
  // drag carries on from there.
  for (const char* seq : {"<Button-1>", "<B1-Motion>"})
    interp_.bind(preview_canvas, seq, [this](tk::Event& e) { _preview_logo_drag(e.x, e.y); });

  // A box left from an earlier canvas would turn pointer positions into wrong fractions. While it
  // is empty, frame_fraction returns nothing and dragging has no effect.
  _preview_box.reset();
  _accurate_preview_running = false;
  _accurate_preview_active = false;
  _accurate_preview_photo.reset();
  // A failed check does not stop the build: the page gets the note below, and _on_accurate_preview
  // answers with a warning instead of a render.
  _pil_ok = _raster_check && _raster_check(interp_);
  if (!_pil_ok) {
    const std::string missing = card + ".raster_note";
    interp_.call({"ttk::label", missing, "-text",
                  "The image drawing library (Cairo with its PNG and Tk image support) could not be loaded, "
                  "so a simplified preview is shown. The logo placement still works through the position "
                  "preset above. Install it with the set-up script (scripts/deps.sh) or "
                  "\"apt-get install libcairo2\", then restart the generator.",
                  "-style", "QGDim.TLabel", "-wraplength", px(440)});
    interp_.call({"pack", missing, "-anchor", "w", "-pady", tk::Obj::list({px(6), 0})});
  }
  _preview_frame_i = 0;
  // Pending timers are cancelled before their handles are cleared; once a handle is gone, its
  // callback could no longer be stopped and would run against the new canvas.
  interp_.cancel(_preview_anim_job);
  interp_.cancel(_preview_configure_job);
  _preview_anim_job = {};
  _preview_configure_job = {};
  _preview_photo.reset();

  // Attached after the canvas, the box and the timers are set up, so a redraw started by a write
  // finds the new state.
  for (std::string_view name : PREVIEW_TRACED)
    var(name).trace_write([this] { _update_preview(); });
  for (std::string_view name : TIMER_LENGTH_INPUTS)
    var(name).trace_write([this] { _sync_tc_auto_duration(); });
  // Both duration handlers write v_pat_dur, which is in none of the three lists, so that write
  // does not come back through these traces.
  for (std::string_view name : LOOP_LENGTH_INPUTS)
    var(name).trace_write([this] { _sync_move_loop_duration(); });

  _update_pattern_option_visibility();
  // Tk reports a width and height of 1 for a canvas it has not laid out yet, so the first draw
  // waits 50 ms.
  interp_.after(
      50, [this] { _update_preview(); }, path_);
}

// A codec key without an entry in the codec table is shown as it stands in place of a label.
void QORGeneratorTab::_update_accurate_preview_note() {
  std::string codec = "libx264";
  if (vars_.find("v_pat_codec") != vars_.end()) codec = var("v_pat_codec").get();
  const CodecInfo* info = codec_info(codec);
  var("v_accurate_preview_note")
      .set("Accurate preview renders via the export codec selected below (currently " +
           (info ? std::string(info->label) : codec) + ").");
}

// One button with three states. Idle starts a render, running ignores the press, and a frozen
// frame on show goes back to the live preview.
void QORGeneratorTab::_on_accurate_preview() {
  if (!_pil_ok) {
    _message_box("warning", "QOR Generator",
                 "The accurate preview needs the image drawing library, which could not be loaded.");
    return;
  }
  // The button is disabled during a render as well; this test also covers a call that does not
  // come from the button.
  if (_accurate_preview_running) return;
  if (_accurate_preview_active) {
    // The way back renders nothing with the encoder. The frozen state is cleared first and the
    // live redraw comes last. Only the button's text changes, since _accurate_preview_done has
    // already enabled it again.
    _accurate_preview_active = false;
    _accurate_preview_photo.reset();
    if (accurate_preview_button_) accurate_preview_button_->configure({.text = ACCURATE_PREVIEW_TEXT});
    var("v_preview_status").set("");
    _update_preview();
    return;
  }
  start_accurate_preview();
}

// Folds a burst of resize events into one redraw: each event cancels the waiting timer and starts
// a new one. Events at 0, 50 and 100 ms give a single redraw at about 220 ms.
void QORGeneratorTab::_on_preview_configure() {
  if (!_patterns_tab_active) return;
  interp_.cancel(_preview_configure_job);
  _preview_configure_job = interp_.after(
      120,
      [this] {
        // The handle is cleared as soon as the timer fires, so the next resize does not try to
        // cancel a job that has already run.
        _preview_configure_job = {};
        _update_preview();
      },
      preview_canvas);
}

namespace {
// The pointer's place in the drawn frame, each fraction held to 0..1; nothing while no frame
// with a size has been drawn.
std::optional<std::pair<double, double>> frame_fraction(const std::optional<std::array<double, 4>>& box,
                                                        int x, int y) {
  // Written as "not greater than zero" so that a NaN size is turned away together with zero and
  // negative ones, before the divisions below.
  if (!box || !((*box)[2] > 0) || !((*box)[3] > 0)) return std::nullopt;
  // With a box at x 40 that is 400 wide, a pointer at 140 gives (140 - 40) / 400 = 0.25. A pointer
  // at 20 gives -0.05, which is held to 0.
  const double fx = std::clamp((x - (*box)[0]) / (*box)[2], 0.0, 1.0);
  const double fy = std::clamp((y - (*box)[1]) / (*box)[3], 0.0, 1.0);
  return std::pair{fx, fy};
}
}  // namespace

// The canvas handler for both kinds of drag. The Timer pattern is sorted out first, so its text
// can be moved even when the logo mode is none.
void QORGeneratorTab::_preview_logo_drag(int x, int y) {
  if (selected_pattern_id() == PATTERN_TEXT_TIMECODE) {
    _preview_text_drag(x, y);
    return;
  }
  if (var("v_logo_mode").get() == LOGO_MODE_NONE) return;
  const auto at = frame_fraction(_preview_box, x, y);
  if (!at) return;
  // The centre is stored before v_logo_pos is written, because that write starts a redraw which
  // needs the new place.
  v_logo_custom_x = at->first;
  v_logo_custom_y = at->second;
  // One redraw per event: switching to custom redraws through the position's trace.
  tk::Var& pos = var("v_logo_pos");
  // Once the position is already custom it is not written again, so no trace runs and the redraw
  // is called directly.
  if (pos.get() != LOGO_POS_CUSTOM)
    pos.set(LOGO_POS_CUSTOM);
  else
    _update_preview();
}

// There is no preset to switch here as there is for the logo, so the redraw is always direct. The
// same two fractions reach the render as pos_x and pos_y.
void QORGeneratorTab::_preview_text_drag(int x, int y) {
  const auto at = frame_fraction(_preview_box, x, y);
  if (!at) return;
  v_tc_pos_x = at->first;
  v_tc_pos_y = at->second;
  _update_preview();
}

// ---------------------------------------------------------------------------------------
// The render job of the page
// ---------------------------------------------------------------------------------------

void QORGeneratorTab::_browse_pattern_dir() {
  const std::string top = interp_.call({"winfo", "toplevel", path_});
  // A _choose_folder function, when set, replaces the Tk dialog; both are given the toplevel
  // window as parent.
  const std::string chosen = _choose_folder
                                 ? _choose_folder(top)
                                 : ui::run_file_dialog(interp_, {"tk_chooseDirectory", "-parent", top});
  // Tk's folder dialog returns an empty text when it is cancelled, and the folder typed before
  // then stays.
  if (!chosen.empty()) var("v_pat_out_dir").set(chosen);
}

// Fills every key of OPTION_KEYS whatever the pattern is; the pattern only decides where color and
// thickness come from. Without an argument the pattern is read from the list box.
PatternOptions QORGeneratorTab::_pattern_opts(std::optional<std::string> pattern) {
  if (!pattern) {
    try {
      const long long i = std::stoll(interp_.call({cb_pattern, "current"}));
      // A ttk combobox answers -1 when its text is not one of its entries. The pattern then stays
      // empty, and the values for patterns that do not move are used.
      if (i >= 0) pattern = pattern_ids.at(static_cast<std::size_t>(i));
    } catch (...) {
    }
  }
  const bool moving =
      pattern && std::find(MOVING_PATTERNS.begin(), MOVING_PATTERNS.end(), *pattern) != MOVING_PATTERNS.end();
  // Looks a variable up without making one. A missing required variable throws with its name in
  // the text; a missing optional one returns null, and the row's default is used.
  auto page_var = [this](std::string_view name, bool required) -> const tk::Var* {
    const auto it = vars_.find(name);
    if (it != vars_.end()) return it->second.get();
    if (required) throw std::out_of_range("the page has no variable " + std::string(name));
    return nullptr;
  };
  PatternOptions opts = PatternOptions::object();
  for (const OptionKey& k : OPTION_KEYS) {
    const std::string key(k.key);
    // These kinds are settled before the lookup below, since their rows name no variable: the
    // color row is also marked required, so looking it up would throw. Each continue goes on to
    // the next row.
    switch (k.read) {
      case Read::LineColor:
        opts[key] = moving ? colour_field_hex(page_var("v_move_color", true)->get(), ACCENT)
                           : colour_field_hex(page_var("v_hatch_color", true)->get(), "#ffffff");
        continue;
      case Read::LineThickness:
        opts[key] = moving ? int_var_or(*page_var("v_move_thickness", true), 4)
                           : int_var_or(*page_var("v_hatch_thickness", true), 2);
        continue;
      case Read::TimerX:
        opts[key] = v_tc_pos_x;
        continue;
      case Read::TimerY:
        opts[key] = v_tc_pos_y;
        continue;
      default:
        break;
    }
    const tk::Var* v = page_var(k.var, k.required);
    switch (k.read) {
      case Read::Int:
        opts[key] = v ? int_var_or(*v, static_cast<long long>(k.number)) : static_cast<long long>(k.number);
        break;
      case Read::IntReal:
        // An integer read stored as a real number: 92.6 in the field becomes 92.0. Text that is no
        // number gives the row's default.
        opts[key] = v ? static_cast<double>(int_var_or(*v, static_cast<long long>(k.number))) : k.number;
        break;
      case Read::Real:
        opts[key] = v ? real_text_or(*v, k.number) : k.number;
        break;
      case Read::Flag:
        // The two fallbacks differ: a variable that exists but cannot be read counts as off, while
        // a missing one takes the row's number. A page without v_grid_auto therefore has grid_auto
        // on.
        opts[key] = v ? v->get_bool_or(false) : k.number != 0;
        break;
      case Read::Text:
        opts[key] = v ? text_or(*v, k.text) : std::string(k.text);
        break;
      case Read::Colour:
        // A missing variable is treated like an empty field, so colour_field_hex handles both with
        // the same default.
        opts[key] = colour_field_hex(v ? v->get() : std::string(), k.text);
        break;
      case Read::TextOrNull:
        if (v && !v->get().empty())
          opts[key] = v->get();
        else
          opts[key] = nullptr;
        break;
      case Read::Duration:
        opts[key] = v ? _parse_duration_string(v->get()) : k.number;
        break;
      default:
        break;
    }
  }
  return opts;
}

// With audio, an .mp4 extension becomes .mov and any other stays. An empty codec counts as
// libx264, as in _pattern_job_params, and an unknown key gives .mov.
std::string QORGeneratorTab::_pattern_out_ext(bool has_audio) {
  std::string codec;
  if (vars_.find("v_pat_codec") != vars_.end()) codec = var("v_pat_codec").get();
  if (codec.empty()) codec = "libx264";
  const CodecInfo* info = codec_info(codec);
  const std::string ext = info ? std::string(info->ext) : ".mov";
  return has_audio && ext == ".mp4" ? ".mov" : ext;
}

// Copies the page into a job that needs no widget afterwards, which lets the accurate preview hand
// it to its thread. A preview differs only in its output path: the export folder is not resolved,
// so none has to be chosen. A missing required variable throws out of here.
RenderJob QORGeneratorTab::_pattern_job_params(bool for_preview) {
  RenderJob job;
  job.kind = std::string(JOB_PATTERN);
  const std::string pattern = selected_pattern_id();
  const std::optional<long long> w = text::parse_int(var("v_pat_w").get());
  const std::optional<long long> h = text::parse_int(var("v_pat_h").get());
  // Width and height stand or fall together: 1280 beside an empty height gives 1920 by 1080, not
  // 1280 by 1080.
  const bool size_ok = w && h;
  const FpsKey fps = _fps_key_from_label(var("v_pat_fps").get());
  const double duration = _parse_duration_string(var("v_pat_dur").get());

  const long long scale = whole_text_or(var("v_logo_scale"), 100);
  // The field holds a percentage and the job a fraction: 45 becomes 0.45 and 150 is held to 1.0.
  // Unreadable text and NaN keep 1.0; NaN is tested for because a clamp does not reliably remove
  // it.
  double opacity = 1.0;
  if (std::optional<double> o = text::parse_float(var("v_logo_opacity").get()); o && !std::isnan(*o))
    opacity = std::max(0.0, std::min(100.0, *o)) / 100.0;
  const long long padding = whole_text_or(var("v_logo_padding"), 24);

  // Read before the path is built, because sound in the file can change its extension.
  const bool embed = var("v_embed_ltc").get_bool_or(false);
  // The name stays one file name inside the folder; the codec's extension is always added.
  const std::filesystem::path out_path =
      for_preview ? std::filesystem::path("testpattern" + _pattern_out_ext(embed))
                  : job_output_path(_resolve_export_dir(var("v_pat_out_dir")), var("v_pat_out_name").get(),
                                    "testpattern", _pattern_out_ext(embed));

  std::vector<TextOverlay> overlays;
  const std::string text = var("v_text_str").get();
  // Stripping is only for this test. Text of spaces alone adds no overlay, but other text keeps
  // the spaces around it.
  if (var("v_text_show").get_bool_or(false) && !text::strip(text).empty()) {
    TextOverlay t;
    t.mode = std::string(TEXT_MODE_STATIC);
    t.text = text;
    // An unreadable size gives 36 and one below 4 is raised to 4. The outline below works the same
    // way, with 2 and 0.
    t.fontsize = static_cast<double>(std::max<long long>(4, int_var_or(var("v_text_size"), 36)));
    t.stroke_width = static_cast<double>(std::max<long long>(0, int_var_or(var("v_text_thickness"), 2)));
    t.color = colour_field_hex(var("v_text_color").get(), "#ffffff");
    if (const std::string font = var("v_text_font_path").get(); !font.empty()) t.fontfile = font;
    t.position = text_or(var("v_text_position"), LOGO_BOTTOM_LEFT);
    overlays.push_back(std::move(t));
  }
  // The pattern is passed in, so the options and job.pattern rest on one reading of the list box.
  PatternOptions opts = _pattern_opts(pattern);
  std::string codec;
  if (vars_.find("v_pat_codec") != vars_.end()) codec = var("v_pat_codec").get();
  // The same default as in _pattern_out_ext; if the two differed, the file's extension would not
  // match its codec.
  if (codec.empty()) codec = "libx264";
  const CodecInfo* info = codec_info(codec);
  const double bg_alpha = opts.contains("bg_alpha") ? opts["bg_alpha"].get<double>() : 100.0;
  // Transparency needs all of these at once: the Timer pattern, a background below 100 and a known
  // codec that can carry alpha. A background of 80 with such a codec gives true; 100 gives false
  // with any codec.
  const bool has_alpha = pattern == PATTERN_TEXT_TIMECODE && bg_alpha < 100.0 && info && info->alpha_capable;
  double ltc_level = -3.0;
  // These two LTC settings are optional for this page: without their variables the job takes -3.0
  // and 16.
  if (vars_.find("v_ltc_level") != vars_.end()) ltc_level = real_text_or(var("v_ltc_level"), -3.0);
  long long ltc_bits = 16;
  if (vars_.find("v_ltc_bits") != vars_.end()) ltc_bits = whole_text_or(var("v_ltc_bits"), 16);

  job.label = "Pattern " + out_path.filename().string();
  job.pattern = pattern;
  job.width = size_ok ? *w : 1920;
  job.height = size_ok ? *h : 1080;
  job.fps = fps;
  job.duration = duration;
  job.logo_mode = var("v_logo_mode").get();
  const std::string logo_path = var("v_logo_path").get();
  // An empty field becomes an empty optional, so "no logo file" is not mistaken for a path.
  job.logo_path = logo_path.empty() ? std::optional<std::string>() : logo_path;
  job.logo_scale_pct = static_cast<double>(scale);
  job.logo_opacity = opacity;
  job.logo_padding = static_cast<double>(padding);
  job.logo_position = var("v_logo_pos").get();
  job.logo_custom_xy = CenterPoint{v_logo_custom_x, v_logo_custom_y};
  job.text_overlays = std::move(overlays);
  // A PNG image cannot carry a sound track, so the tick is dropped for that codec.
  job.embed_ltc = embed && codec != "png";
  job.ltc_placement = var("v_ltc_placement").get();
  job.ltc_level = ltc_level;
  // Held to the range of int before narrowing: 5000000000 becomes 2147483647 instead of wrapping
  // round to another number.
  job.ltc_bits = static_cast<int>(std::clamp<long long>(ltc_bits, INT_MIN, INT_MAX));
  job.out_path = out_path;
  // Moved only now, because bg_alpha was read from opts above.
  job.pattern_opts = std::move(opts);
  job.codec = codec;
  job.has_alpha = has_alpha;
  return job;
}

void QORGeneratorTab::_on_generate_pattern() {
  // The builder is handed over rather than a finished job, so the page is read when
  // submit_video_job calls it. The queue command below differs only in the last argument.
  submit_video_job([this] { return _pattern_job_params(); }, true);
}

void QORGeneratorTab::_on_queue_pattern() {
  submit_video_job([this] { return _pattern_job_params(); }, false);
}

// ---------------------------------------------------------------------------------------
// The page's saved settings
// ---------------------------------------------------------------------------------------

Json QORGeneratorTab::collect_section_vars(std::span<const SectionVar> vars) {
  Json out = Json::object();
  for (const SectionVar& sv : vars) {
    // The try block sits inside the loop, so an unreadable field costs only its own key and the
    // rest is still saved.
    try {
      tk::Var& v = var(sv.attr());
      switch (sv.kind) {
        case VarKind::Bool:
          out[std::string(sv.key)] = v.get_bool();
          break;
        case VarKind::WholeNumber:
          out[std::string(sv.key)] = v.get_int();
          break;
        case VarKind::Text:
          out[std::string(sv.key)] = v.get();
          break;
      }
    } catch (...) {
      // A field holding what its kind cannot be (letters in a number box) is not saved; the
      // restore then keeps that field's default.
    }
  }
  return out;
}

// Goes by the type of the saved value, not by the row's kind. A key that is missing, or whose
// value is null, a list or an object, leaves the variable as it is.
void QORGeneratorTab::apply_section_vars(std::span<const SectionVar> vars, const Json& d) {
  for (const SectionVar& sv : vars) {
    const auto it = d.find(std::string(sv.key));
    if (it == d.end()) continue;
    try {
      tk::Var& v = var(sv.attr());
      // Whole numbers are tested before numbers in general, because is_number is true for them too
      // and would send them through the text form of a real number.
      if (it->is_boolean())
        v.set_bool(it->get<bool>());
      else if (it->is_number_integer())
        v.set_int(it->get<long long>());
      else if (it->is_number())
        v.set(text::float_repr(it->get<double>()));
      else if (it->is_string())
        v.set(it->get<std::string>());
    } catch (...) {
    }
  }
}

// The pattern is saved by its id and not by its place in the list, since a search changes which
// entries the list holds. The centres are added by hand because they are not Tk variables.
Json QORGeneratorTab::_collect_patterns_section() {
  Json out = collect_section_vars(PATTERNS_SECTION_VARS);
  out[std::string(PATTERN_KEY)] = selected_pattern_id();
  out["logo_custom_x"] = v_logo_custom_x;
  out["logo_custom_y"] = v_logo_custom_y;
  out["tc_pos_x"] = v_tc_pos_x;
  out["tc_pos_y"] = v_tc_pos_y;
  return out;
}

// Order matters: variables first, then the pattern, then the dragged centres. Traces may redraw
// along the way with centres not yet restored, so the last call draws the finished state.
void QORGeneratorTab::_apply_patterns_section(const Json& d) {
  apply_section_vars(PATTERNS_SECTION_VARS, d);
  if (const auto it = d.find(std::string(PATTERN_KEY)); it != d.end() && it->is_string()) {
    try {
      // The search is emptied and run again before the id is looked up, so that a filter left in
      // the box does not hide the saved pattern. An id that is not in the list leaves the choice
      // as it is.
      var("v_pattern_search").set("");
      _on_pattern_search();
      const auto pos = std::find(pattern_ids.begin(), pattern_ids.end(), it->get<std::string>());
      if (pos != pattern_ids.end())
        interp_.call({cb_pattern, "current", static_cast<long long>(pos - pattern_ids.begin())});
      // Setting a ttk combobox through its current command sends no selection event, so the option
      // rows have to be brought into line here.
      _update_pattern_option_visibility();
    } catch (...) {
    }
  }
  const std::pair<const char*, double*> centres[] = {{"logo_custom_x", &v_logo_custom_x},
                                                     {"logo_custom_y", &v_logo_custom_y},
                                                     {"tc_pos_x", &v_tc_pos_x},
                                                     {"tc_pos_y", &v_tc_pos_y}};
  for (const auto& [key, target] : centres) {
    const auto it = d.find(key);
    // Whole numbers are accepted too, so a saved 0 or 1 is read as well as 0.5; any other type
    // keeps the present centre.
    if (it != d.end() && it->is_number()) *target = it->get<double>();
  }
  _update_preview();
}

}  // namespace qorgenerator
