// The Pixelmap tab: its sections, the loader that fills them from the current pixelmap and the field
// handlers that write them back.

#include "qorpixelmap/window/pixelmap_app.h"

#include <filesystem>

#include <algorithm>
#include <cmath>

#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/render/export.h"
#include "qorpixelmap/window/dpi.h"
#include "text/numbers.h"
#include "text/strings.h"
#include "ui/dropdown_wheel.h"

namespace qorpixelmap {

// next_name supplies a new name for each heading, so this can be called again for the same parent.
// The root "." is dropped from the path, which would otherwise begin with two dots.
void PixelmapApp::_section_headings(const std::string& parent, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const std::string l = (parent == "." ? std::string() : parent) + "." + next_name("sec");
    interp.call({"ttk::label", l, "-text", name, "-style", style("Head.TLabel")});
    interp.call({"pack", l, "-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({10, 2})});
  }
}

namespace {

// Joins a parent path and a name: "x" under ".a" is ".a.x". The root, written ".", adds nothing,
// so "x" under it is ".x".
std::string child(const std::string& parent, const std::string& name) {
  return (parent == "." ? std::string() : parent) + "." + name;
}

// Turns an option table round, so that the key the pixelmap stores is found by the label a box
// shows. Labels must differ within a table: a repeated one would replace the earlier entry, whose
// key could then not be chosen.
template <std::size_t N>
std::map<std::string, std::string> label_to_key(const std::array<OptionPair, N>& table) {
  std::map<std::string, std::string> m;
  for (const auto& [k, l] : table)
    m[l] = k;
  return m;
}

// Keeps the order of the table, which is the order the box lists. The map from label_to_key would
// give the labels sorted by their text instead.
template <std::size_t N>
tk::Obj labels_of(const std::array<OptionPair, N>& table) {
  std::vector<tk::Obj> out;
  for (const auto& [k, l] : table)
    out.emplace_back(l);
  return tk::Obj::list(out);
}

std::string int_text(std::int64_t v) {
  return std::to_string(v);
}

// Bounds a position to LIMIT_POSITION_PX on either side of 0, for the pixelmap itself and for its
// logo.
std::int64_t clamp_position(std::int64_t v) {
  return std::clamp<std::int64_t>(v, -LIMIT_POSITION_PX, LIMIT_POSITION_PX);
}

// Gives the drop-down list of the read-only box `combo` the width of its widest value, the list kept
// within the screen: a box narrower than its longest value still offers every value whole. The list
// is Tk's own; its placement takes the style's -postoffset, set for this box's own style (`style`, a
// child of the tool's drop-down style) each time before the list opens.
void widen_dropdown_list(tk::Interp& interp, const std::string& combo, const std::string& style) {
  // Tk runs this each time the list is about to open, long after the function has returned. The
  // path and the style name are therefore captured by value; the interpreter is held by reference
  // and has to outlive the box.
  const std::string post = interp.command(combo, [&interp, combo, style] {
    if (!interp.window_exists(combo)) return;
    // The list as Tk is about to fill it: with no width of its own it asks for its widest value.
    const std::string popdown = interp.call({"ttk::combobox::PopdownWindow", combo});
    interp.call({"ttk::combobox::ConfigureListbox", combo});
    interp.call({popdown + ".f.l", "configure", "-width", 0});
    // Tk works out requested sizes in idle tasks. Without this flush the width read next could
    // still be the one from before the change.
    interp.call({"update", "idletasks"});
    const long long need = std::stoll(interp.call({"winfo", "reqwidth", popdown}));
    const long long width = std::stoll(interp.call({"winfo", "width", combo}));
    const long long x = std::stoll(interp.call({"winfo", "rootx", combo}));
    const long long screen = std::stoll(interp.call({"winfo", "screenwidth", combo}));
    // Take a box 200 wide at x 1700, a list that needs 320 and a screen of 1920. Then w is 320,
    // which would end at 2020, so dx is -100 and the offset is {-100 0 120 0}: 100 to the left and
    // 120 wider than the box. A list that needs less than the box adds no width.
    const long long w = std::max(width, std::min(need, screen));
    const long long dx = std::min(0LL, screen - (x + w));
    interp.call({"ttk::style", "configure", style, "-postoffset", tk::Obj::list({dx, 0, w - width, 0})});
  });
  interp.call({combo, "configure", "-style", style, "-postcommand", post});
  ui::dark_dropdown_list(interp, combo, PixelmapApp::dropdown_list());
}

// The Pattern box's width in characters: the widest field of the page.
constexpr int PATTERN_BOX_CHARS = 28;

// The texts of the page's row labels, its first column (the rows of both modes): _pm_tab_width takes
// the widest of them, so a row added to the page adds its label here.
constexpr const char* PM_ROW_LABELS[] = {
    // Name and NAME DISPLAY.
    "Name", "Position", "Size", "Background opacity (0-1)", "Text colour", "Outline colour",
    "Outline thickness px",
    // MODE & SIZE, both modes.
    "Mode", "Tile width (px)", "Tile height (px)", "Columns", "Rows", "Extra column on", "Extra row on",
    "Width (px)", "Height (px)",
    // POSITION & COLOUR, TEST PATTERN, LOGO.
    "Position X", "Position Y", "Colour", "Pattern", "Grey-ramp steps (15-20)", "X", "Y", "Scale",
    "Opacity (0-1)"};

}  // namespace

// Works out the page's width without building it: the widest row label, its two pads and the
// Pattern box. The throwaway widgets carry the styles of the real ones, so a style changed in
// group_row or _build_pm_pattern_rows has to change here too.
long long PixelmapApp::_pm_tab_width(const std::string& parent) {
  // A ttk widget asks for its size as it is made or configured: no layout pass, nothing mapped.
  const std::string label = child(parent, "measurelabel"), box = child(parent, "measurebox");
  // Serves the normal path and the error path. An error can come before the second widget exists,
  // hence the test. A widget left behind would make the next call fail, as its name would still be
  // in use.
  auto discard = [&] {
    for (const std::string& w : {label, box})
      if (interp.window_exists(w)) interp.call({"destroy", w});
  };
  try {
    interp.call({"ttk::label", label, "-style", style("Card.Dim.TLabel")});
    long long widest = 0;
    for (const char* text : PM_ROW_LABELS) {
      interp.call({label, "configure", "-text", text});
      widest = std::max(widest, std::stoll(interp.call({"winfo", "reqwidth", label})));
    }
    interp.call({"ttk::combobox", box, "-state", "readonly", "-width", PATTERN_BOX_CHARS, "-style",
                 "Pattern." + style("TCombobox")});
    const long long field = std::stoll(interp.call({"winfo", "reqwidth", box}));
    discard();
    return ROW_LABEL_PAD_LEFT + widest + ROW_LABEL_PAD_RIGHT + field;
  } catch (...) {
    discard();
    throw;
  }
}

std::optional<double> PixelmapApp::_finite(const std::string& text) { return values::finite_text(text); }

std::int64_t PixelmapApp::_int(const std::string& text, std::int64_t fallback,
                               std::optional<std::int64_t> minimum) {
  return values::int_text(text, fallback, minimum);
}

// Splits a count into whole tiles and the size of one extra tile: "3.5" gives {3, 0.5} and "3"
// gives {3, 0.0}. A text that is no finite number gives back both fallbacks.
std::pair<std::int64_t, double> PixelmapApp::_whole_frac(const std::string& text, std::int64_t fallback_whole,
                                                         double fallback_frac, std::int64_t minimum_whole) {
  const auto v = _finite(text);
  // An int64 ends at about 9.22e18, and casting a larger double to it is undefined behaviour, so
  // such a number is treated like a text that is no number.
  if (!v || std::fabs(*v) >= 9.2e18) return {fallback_whole, fallback_frac};
  const auto whole = static_cast<std::int64_t>(std::trunc(*v));
  // Four decimals remove the binary noise of a number like 3.1, whose fraction comes out slightly
  // above 0.1. Rounding can reach 1: "3.99996" gives {3, 1.0}, a full-size extra tile.
  const double frac = text::round_half_even(*v - static_cast<double>(whole), 4);
  // Without a fraction the minimum holds: with a minimum of 1, "0" gives 1, and so does "-2.5",
  // whose fraction is negative. With a fraction the whole part may be 0, as "0.5" still leaves one
  // part-size tile.
  if (frac <= 0) return {std::max(minimum_whole, whole), 0.0};
  return {std::max<std::int64_t>(0, whole), std::min(1.0, frac)};
}

// The grid of the Pixelmap tab as its parts fill it, row after row: the makers of its rows, each
// placing what it makes at the next row.
struct PixelmapApp::PmTabRows {
  PixelmapApp& app;
  std::string g;
  // The next free grid row. Makers that place a widget move it on; combo() and swatch() place
  // nothing and leave it alone, so the caller has to place what they return.
  int r = 0;

  std::unique_ptr<tk::Var> var(const char* initial) { return std::make_unique<tk::Var>(app.interp, initial); }
  // `fn` runs after this struct has gone, so the callers capture the app in it and not the struct.
  void bind_apply(const std::string& w, std::function<void()> fn) {
    for (const char* ev : {"<Return>", "<FocusOut>"})
      app.scope_.add(app.interp.bind(
          w, ev, [fn](tk::Event&) { fn(); }, tk::BindMode::add, app.root));
  }
  void separator() {
    const std::string f = child(g, app.next_name("sep"));
    app.interp.call({"frame", f, "-background", BORDER, "-height", 1});
    app.interp.call(
        {"grid", f, "-row", r++, "-column", 0, "-columnspan", 2, "-sticky", "ew", "-padx", 10, "-pady", 6});
  }
  void header(const char* text) {
    const std::string l = child(g, app.next_name("head"));
    app.interp.call({"label", l, "-text", text, "-font", _font_obj(9, "bold"), "-foreground", ACCENT,
                     "-background", CARD});
    app.interp.call({"grid", l, "-row", r++, "-column", 0, "-columnspan", 2, "-sticky", "w", "-padx", 10});
  }
  std::string help(const std::string& text, tk::Obj pady) {
    const std::string l = child(g, app.next_name("help"));
    app.interp.call({"label", l, "-text", text, "-font", _font_obj(8), "-foreground", FG_DIM, "-background",
                     CARD, "-justify", "left", "-wraplength", px(260)});
    app.interp.call(
        {"grid", l, "-row", r++, "-column", 0, "-columnspan", 2, "-sticky", "w", "-padx", 10, "-pady", pady});
    return l;
  }
  // Makes the entry, binds it to _apply_pm_fields and places it; _row returns the row after it,
  // which becomes the new `r`. Fields that use another handler, or that belong to one mode, are
  // put together step by step instead.
  std::string entry_row(const char* label, const tk::Var& v, int width) {
    const std::string e = app._entry(g, v, width);
    bind_apply(e, [a = &app] { a->_apply_pm_fields(); });
    r = app._row(g, label, e, r);
    return e;
  }
  void check(const char* text, const tk::Var& v, tk::Obj pady) {
    const std::string c = child(g, app.next_name("chk"));
    app.interp.call({"ttk::checkbutton", c, "-text", text, "-variable", v.name(), "-style",
                     style("Card.TCheckbutton"), "-cursor", "hand2", "-command",
                     app.interp.command(app.root, [a = &app] { a->_apply_pm_fields(); })});
    app.interp.call(
        {"grid", c, "-row", r++, "-column", 0, "-columnspan", 2, "-sticky", "w", "-padx", 10, "-pady", pady});
  }
  std::string combo(const tk::Var& v, int width, tk::Obj values) {
    const std::string c = child(g, app.next_name("combo"));
    app.interp.call({"ttk::combobox", c, "-textvariable", v.name(), "-state", "readonly", "-width", width,
                     "-values", values, "-style", style("TCombobox")});
    ui::dark_dropdown_list(app.interp, c, PixelmapApp::dropdown_list());
    // The tab scrolls under the wheel: a box passing under the pointer keeps its choice.
    ui::pass_wheel_on(app.interp, c);
    app.scope_.add(app.interp.bind(
        c, "<<ComboboxSelected>>", [a = &app](tk::Event&) { a->_apply_pm_fields(); }, tk::BindMode::add,
        app.root));
    return c;
  }
  std::string swatch(const std::string& parent_frame, const char* colour, std::function<void()> pick) {
    const std::string f = child(parent_frame, app.next_name("swatch"));
    app.interp.call({"frame", f, "-width", px(24), "-height", px(18), "-background", colour, "-relief",
                     "flat", "-cursor", "hand2"});
    app.scope_.add(app.interp.bind(
        f, "<Button-1>", [pick](tk::Event&) { pick(); }, tk::BindMode::add, app.root));
    return f;
  }
  // A row of one mode's fields: its label and field noted in `group`, which that mode shows.
  void group_row(const char* label, const std::string& field,
                 std::vector<std::pair<std::string, std::string>>& group) {
    const std::string lw = child(g, app.next_name("lbl"));
    app.interp.call({"ttk::label", lw, "-text", label, "-style", style("Card.Dim.TLabel")});
    // _pm_tab_width adds these same two pads to the widest label, so other pads here would make
    // the width it works out wrong.
    app.interp.call({"grid", lw, "-row", r, "-column", 0, "-sticky", "w", "-padx",
                     tk::Obj::list({ROW_LABEL_PAD_LEFT, ROW_LABEL_PAD_RIGHT}), "-pady", 4});
    app.interp.call({"grid", field, "-row", r, "-column", 1, "-sticky", "w", "-pady", 4});
    group.emplace_back(lw, field);
    ++r;
  }
};

// Each part starts at the row where the one before it stopped, so all of them share one PmTabRows
// and the order of the calls is the order on the page.
void PixelmapApp::_build_pm_tab(const std::string& parent) {
  const std::string g = pm_tab_grid = child(parent, "pmtab");
  interp.call({"frame", g, "-background", CARD});
  interp.call({"pack", g, "-fill", "x", "-pady", tk::Obj::list({8, 4})});
  PmTabRows rows{*this, g};
  _build_pm_name_rows(rows);
  _build_pm_mode_rows(rows);
  _build_pm_position_rows(rows);
  _build_pm_pattern_rows(rows);
  _build_pm_logo_rows(rows);
}

void PixelmapApp::_build_pm_name_rows(PmTabRows& rows) {
  const std::string& g = rows.g;
  // A reference and not a copy: the makers in `rows` and the direct calls to _row move the same
  // counter. With a copy, the next row would land on one already filled. The other parts do the
  // same.
  int& r = rows.r;
  // Name and NAME DISPLAY.
  v_pm_name = rows.var("");
  rows.entry_row("Name", *v_pm_name, 22);
  rows.separator();
  rows.header("NAME DISPLAY");
  v_show_name = rows.var("1");
  rows.check("Show pixelmap name", *v_show_name, tk::Obj::list({4, 0}));
  v_show_resolution = rows.var("1");
  rows.check("Show resolution", *v_show_resolution, tk::Obj::list({2, 0}));
  rows.help("Either can be shown on its own, or both together (name above, resolution underneath).",
            tk::Obj::list({2, 4}));
  _name_pos_to_key = label_to_key(NAME_POSITIONS);
  v_name_pos_display = rows.var("");
  // C++ evaluates the arguments of a call in no fixed order, which does no harm here because
  // combo() leaves `r` unchanged. A maker that moves `r`, such as help(), must not be nested in a
  // call that also passes `r`.
  r = _row(g, "Position", rows.combo(*v_name_pos_display, 20, labels_of(NAME_POSITIONS)), r);
  v_name_scale = rows.var("1.0");
  rows.entry_row("Size", *v_name_scale, 8);
  v_name_bg_opacity = rows.var("0.24");
  rows.entry_row("Background opacity (0-1)", *v_name_bg_opacity, 8);
  _name_color_swatch = rows.swatch(g, "#ffffff", [this] { _pick_name_color(); });
  r = _row(g, "Text colour", _name_color_swatch, r);
  _name_outline_color_swatch = rows.swatch(g, "#000000", [this] { _pick_name_outline_color(); });
  r = _row(g, "Outline colour", _name_outline_color_swatch, r);
  v_name_outline_thickness = rows.var("2");
  rows.entry_row("Outline thickness px", *v_name_outline_thickness, 8);
  rows.separator();
}

void PixelmapApp::_build_pm_mode_rows(PmTabRows& rows) {
  const std::string& g = rows.g;
  int& r = rows.r;
  // MODE & SIZE.
  rows.header("MODE & SIZE");
  // Both radio buttons write this one variable, so choosing one releases the other. "grid" and
  // "custom" are the two modes _apply_pm_fields accepts; with another text the pixelmap keeps its
  // mode.
  v_pm_mode = rows.var("grid");
  const std::string mf = child(g, "modef");
  interp.call({"frame", mf, "-background", CARD});
  for (const auto& [text, value] :
       {std::pair{"Grid / Tile (LED panels)", "grid"}, std::pair{"Custom resolution", "custom"}}) {
    const std::string rb = child(mf, next_name("rb"));
    interp.call({"ttk::radiobutton", rb, "-text", text, "-variable", v_pm_mode->name(), "-value", value,
                 "-style", style("Card.TRadiobutton"), "-command",
                 interp.command(root, [this] { _apply_pm_fields(); })});
    interp.call({"pack", rb, "-anchor", "w"});
  }
  r = _row(g, "Mode", mf, r);
  v_tile_w = rows.var("");
  v_tile_h = rows.var("");
  v_cols = rows.var("");
  v_rows = rows.var("");
  for (const auto& [label, v] : {std::pair<const char*, tk::Var*>{"Tile width (px)", v_tile_w.get()},
                                 {"Tile height (px)", v_tile_h.get()},
                                 {"Columns", v_cols.get()},
                                 {"Rows", v_rows.get()}}) {
    // Not made with entry_row: that places a row shown in both modes, while these have to be noted
    // in _grid_widgets so that custom mode can hide them.
    const std::string e = _entry(g, *v, 10);
    rows.bind_apply(e, [this] { _apply_pm_fields(); });
    rows.group_row(label, e, _grid_widgets);
  }
  const std::string mix = rows.help(
      "Mixed tile sizes: type e.g. \"3.5\" rows/columns for one extra row/column at a fraction of the normal "
      "tile size (a wall with some shorter/narrower panels along one edge).",
      tk::Obj::list({0, 4}));
  // The help text spans both columns and has no partner, so it stands for both halves of the pair.
  // Showing or hiding it twice has no further effect.
  _grid_widgets.emplace_back(mix, mix);
  _col_extra_pos_to_key = label_to_key(COL_EXTRA_POSITIONS);
  _row_extra_pos_to_key = label_to_key(ROW_EXTRA_POSITIONS);
  v_col_extra_pos = rows.var("");
  v_row_extra_pos = rows.var("");
  rows.group_row("Extra column on", rows.combo(*v_col_extra_pos, 10, labels_of(COL_EXTRA_POSITIONS)),
                 _grid_widgets);
  rows.group_row("Extra row on", rows.combo(*v_row_extra_pos, 10, labels_of(ROW_EXTRA_POSITIONS)),
                 _grid_widgets);
  v_custom_w = rows.var("");
  v_custom_h = rows.var("");
  for (const auto& [label, v] : {std::pair<const char*, tk::Var*>{"Width (px)", v_custom_w.get()},
                                 {"Height (px)", v_custom_h.get()}}) {
    const std::string e = _entry(g, *v, 10);
    rows.bind_apply(e, [this] { _apply_pm_fields(); });
    // These rows come below the grid-mode ones in the same grid. A grid row whose widgets are all
    // removed takes no height, so the hidden mode leaves no gap.
    rows.group_row(label, e, _custom_widgets);
  }
}

void PixelmapApp::_build_pm_position_rows(PmTabRows& rows) {
  const std::string& g = rows.g;
  int& r = rows.r;
  // POSITION & COLOUR.
  rows.separator();
  rows.header("POSITION & COLOUR");
  v_pm_x = rows.var("");
  v_pm_y = rows.var("");
  rows.entry_row("Position X", *v_pm_x, 10);
  rows.entry_row("Position Y", *v_pm_y, 10);
  const std::string cf = child(g, "colourf");
  interp.call({"frame", cf, "-background", CARD});
  // The grey lasts until _load_props_panel paints the pixelmap's own colour. The swatch and the
  // button beside it open the same chooser.
  _pm_color_swatch = rows.swatch(cf, "#888888", [this] { _pick_pm_color(); });
  interp.call({"pack", _pm_color_swatch, "-side", "left"});
  BtnOptions small;
  small.fs = 8;
  const std::string choose = _btn(
      cf, "Choose\u2026", [this] { _pick_pm_color(); }, small);
  interp.call({"pack", choose, "-side", "left", "-padx", tk::Obj::list({6, 0})});
  r = _row(g, "Colour", cf, r);
  rows.help("Position can also be dragged directly on the preview (Select mode).", tk::Obj::list({4, 4}));
}

void PixelmapApp::_build_pm_pattern_rows(PmTabRows& rows) {
  const std::string& g = rows.g;
  int& r = rows.r;
  // TEST PATTERN.
  rows.separator();
  rows.header("TEST PATTERN");
  _pattern_label_to_key = label_to_key(PATTERN_MODES);
  v_pattern_display = rows.var("");
  const std::string pattern_box = rows.combo(*v_pattern_display, PATTERN_BOX_CHARS, labels_of(PATTERN_MODES));
  // Several names differ only at their ends ("Grey ramp — black to white (horizontal)"): the list
  // shows each whole.
  widen_dropdown_list(interp, pattern_box, "Pattern." + style("TCombobox"));
  r = _row(g, "Pattern", pattern_box, r);
  v_ramp_steps = rows.var("18");
  rows.entry_row("Grey-ramp steps (15-20)", *v_ramp_steps, 6);
}

void PixelmapApp::_build_pm_logo_rows(PmTabRows& rows) {
  const std::string& g = rows.g;
  int& r = rows.r;
  // LOGO (this pixelmap only).
  rows.separator();
  rows.header("LOGO (this pixelmap only)");
  const std::string lf = child(g, "logof");
  interp.call({"frame", lf, "-background", CARD});
  interp.call({"grid", lf, "-row", r++, "-column", 0, "-columnspan", 2, "-sticky", "w", "-padx", 10, "-pady",
               tk::Obj::list({4, 0})});
  BtnOptions small;
  small.fs = 8;
  const std::string imp = _btn(
      lf, "Import\u2026", [this] { _import_pm_logo(); }, small);
  interp.call({"pack", imp, "-side", "left", "-padx", tk::Obj::list({0, 4})});
  const std::string restore = _btn(
      lf, "Restore default (QC)", [this] { _restore_pm_logo(); }, small);
  interp.call({"pack", restore, "-side", "left", "-padx", tk::Obj::list({0, 4})});
  BtnOptions red = small;
  red.fg = RED;
  const std::string remove = _btn(
      lf, "Remove logo", [this] { _remove_pm_logo(); }, red);
  interp.call({"pack", remove, "-side", "left"});
  // Kept in a member because the loader and the import, restore and remove handlers rewrite this
  // text.
  pm_logo_path_lbl = child(g, "logostatus");
  interp.call({"label", pm_logo_path_lbl, "-text", "(default QOR Convert logo)", "-font", _font_obj(8),
               "-foreground", FG_DIM, "-background", CARD, "-wraplength", px(260), "-justify", "left"});
  interp.call({"grid", pm_logo_path_lbl, "-row", r++, "-column", 0, "-columnspan", 2, "-sticky", "w", "-padx",
               10, "-pady", tk::Obj::list({2, 4})});
  v_pm_logo_x = rows.var("0");
  v_pm_logo_y = rows.var("0");
  v_pm_logo_scale = rows.var("1.0");
  v_pm_logo_opacity = rows.var("1.0");
  for (const auto& [label, v] : {std::pair<const char*, tk::Var*>{"X", v_pm_logo_x.get()},
                                 {"Y", v_pm_logo_y.get()},
                                 {"Scale", v_pm_logo_scale.get()},
                                 {"Opacity (0-1)", v_pm_logo_opacity.get()}}) {
    const std::string e = _entry(g, *v, 8);
    // The logo fields have their own handler, so an edit here does not go through _apply_pm_fields
    // and its question about the cabling.
    rows.bind_apply(e, [this] { _apply_pm_logo_fields(); });
    r = _row(g, label, e, r);
  }
}

void PixelmapApp::_update_mode_visibility() {
  // Reads the variable and not the pixelmap, so the loader has to set v_pm_mode before it calls
  // this. A text other than "grid" shows the custom rows.
  const bool grid = v_pm_mode->get() == "grid";
  // "grid remove" makes Tk remember the widget's row, column and padding, so a plain "grid" later
  // puts it back in its old place. "grid forget" would lose them.
  auto show = [&](const std::string& w, bool on) {
    if (on)
      interp.call({"grid", w});
    else
      interp.call({"grid", "remove", w});
  };
  for (const auto& [l, w] : _grid_widgets) {
    show(l, grid);
    show(w, grid);
  }
  for (const auto& [l, w] : _custom_widgets) {
    show(l, !grid);
    show(w, !grid);
  }
}

void PixelmapApp::_load_props_panel() {
  const Pixelmap* pm = _panel_pixelmap();
  if (!pm || _defer_load(tab_pm_)) return;
  // Makes both apply handlers of this tab return at once while the fields are being filled, so a
  // text left from the previous pixelmap is not written into this one.
  _suspend_apply = true;
  // The reverse of _whole_frac: 3 with 0.5 shows as "3.5", and 3 with 0 as a plain "3".
  auto whole_or_frac = [](std::int64_t whole, double frac) {
    return frac > 0 ? text::float_repr(static_cast<double>(whole) + frac) : int_text(whole);
  };
  auto opt_text = [](const std::optional<std::int64_t>& v) { return v ? int_text(*v) : std::string("None"); };
  try {
    v_pm_name->set(pm->name);
    v_pm_mode->set(pm->mode);
    v_tile_w->set(int_text(pm->tile_w));
    v_tile_h->set(int_text(pm->tile_h));
    v_cols->set(whole_or_frac(pm->cols, pm->col_extra_frac));
    v_rows->set(whole_or_frac(pm->rows, pm->row_extra_frac));
    v_col_extra_pos->set(option_label(COL_EXTRA_POSITIONS, pm->col_extra_pos, "right"));
    v_row_extra_pos->set(option_label(ROW_EXTRA_POSITIONS, pm->row_extra_pos, "bottom"));
    v_custom_w->set(int_text(pm->custom_w));
    v_custom_h->set(int_text(pm->custom_h));
    v_pm_x->set(int_text(pm->x));
    v_pm_y->set(int_text(pm->y));
    _paint_swatch(_pm_color_swatch, pm->color);
    v_pattern_display->set(option_label(PATTERN_MODES, pm->pattern_mode, "checkerboard"));
    v_ramp_steps->set(int_text(pm->ramp_steps));
    v_pm_logo_x->set(opt_text(pm->logo_x));
    v_pm_logo_y->set(opt_text(pm->logo_y));
    v_pm_logo_scale->set(text::float_repr(pm->logo_scale));
    v_pm_logo_opacity->set(text::float_repr(pm->logo_opacity));
    interp.call({pm_logo_path_lbl, "configure", "-text", _logo_status_text(*pm)});
    v_show_name->set_bool(pm->show_name);
    v_name_pos_display->set(option_label(NAME_POSITIONS, pm->name_position, "center"));
    v_name_scale->set(text::float_repr(pm->name_scale));
    v_name_bg_opacity->set(text::float_repr(pm->name_bg_opacity));
    _paint_swatch(_name_color_swatch, pm->name_color);
    _paint_swatch(_name_outline_color_swatch, pm->name_outline_color);
    v_name_outline_thickness->set(int_text(pm->name_outline_thickness));
    v_show_resolution->set_bool(pm->show_resolution);
    _update_mode_visibility();
  } catch (...) {
    // The Pattern tab tests the same flag, so leaving it set after an error would block the fields
    // of both tabs.
    _suspend_apply = false;
    throw;
  }
  _suspend_apply = false;
}

// Reads all the tab's fields except those of the logo, whichever one changed. Numbers that cannot
// be read keep the stored value, and the colours are not handled here, as their choosers write
// them directly.
void PixelmapApp::_apply_pm_fields() {
  if (_suspend_apply) return;
  Pixelmap* pm = current_pixelmap();
  if (!pm) return;
  auto size = [](std::int64_t v) { return std::min<std::int64_t>(LIMIT_SIZE_PX, v); };
  // The fields are written in a fixed order: the name first, then the mode with the defaults it moves,
  // the grid (which may ask first), and the rest of the tab.
  if (const std::string n(text::strip(v_pm_name->get())); !n.empty()) pm->name = n;
  const std::string old_mode = pm->mode;
  std::string new_mode = v_pm_mode->get();
  if (new_mode != "grid" && new_mode != "custom") new_mode = old_mode;
  if (new_mode != old_mode) {
    // A pattern and a grid overlay still at the old mode's defaults move to the new mode's.
    const char* old_pattern = old_mode == "custom" ? "solid" : "checkerboard";
    const char* new_pattern = new_mode == "custom" ? "solid" : "checkerboard";
    // Compares and changes the box, not pm->pattern_mode, because the box is read further down and
    // the pattern is stored there. Going from grid to custom with the checkerboard showing puts
    // the label of "solid" in the box, and "solid" is then stored. Another pattern stays as it is.
    if (v_pattern_display->get() == option_label(PATTERN_MODES, old_pattern, old_pattern))
      v_pattern_display->set(option_label(PATTERN_MODES, new_pattern, new_pattern));
    // The overlay's default is off in grid mode and on in custom mode. From grid to custom,
    // old_grid is false and new_grid true: an overlay that is off goes on, and one already
    // switched on stays on.
    const bool old_grid = old_mode == "custom";
    const bool new_grid = new_mode == "custom";
    if (pm->show_grid == old_grid) {
      pm->show_grid = new_grid;
      // The Pattern tab shows it at once; one not built yet shows it when it is.
      if (tab_pattern_.built && v_show_grid)
        v_show_grid->set_bool(new_grid);
      else if (tab_pattern_.shown)
        tab_pattern_.shown->show_grid = new_grid;
    }
  }
  pm->mode = new_mode;
  pm->tile_w = size(_int(v_tile_w->get(), pm->tile_w, 1));
  pm->tile_h = size(_int(v_tile_h->get(), pm->tile_h, 1));
  // A text that is no number brings back both stored parts, so the grid does not change. "4.25" in
  // a grid of 4 whole columns gives cols 4 and cfrac 0.25, which counts as a new grid.
  auto [cols, cfrac] = _whole_frac(v_cols->get(), pm->cols, pm->col_extra_frac, 1);
  auto [rows, rfrac] = _whole_frac(v_rows->get(), pm->rows, pm->row_extra_frac, 1);
  cols = std::min<std::int64_t>(LIMIT_GRID_COUNT, cols);
  rows = std::min<std::int64_t>(LIMIT_GRID_COUNT, rows);
  // The field shows 2 columns with a full-size extra one as "3.0", which reads back as 3 whole
  // columns: the same tiles, so the stored pair stays and nothing counts as a resize.
  auto same_tiles = [](std::int64_t whole, double frac, std::int64_t stored_whole, double stored_frac) {
    return frac == 0.0 && stored_frac == 1.0 && whole == stored_whole + 1;
  };
  // Has to come before dims_changed is worked out. Otherwise applying an untouched field would
  // look like a resize and bring up the question about the cabling.
  if (same_tiles(cols, cfrac, pm->cols, pm->col_extra_frac)) cols = pm->cols, cfrac = pm->col_extra_frac;
  if (same_tiles(rows, rfrac, pm->rows, pm->row_extra_frac)) rows = pm->rows, rfrac = pm->row_extra_frac;
  const auto cpos_it = _col_extra_pos_to_key.find(v_col_extra_pos->get());
  const auto rpos_it = _row_extra_pos_to_key.find(v_row_extra_pos->get());
  const std::string cpos = cpos_it != _col_extra_pos_to_key.end() ? cpos_it->second : pm->col_extra_pos;
  const std::string rpos = rpos_it != _row_extra_pos_to_key.end() ? rpos_it->second : pm->row_extra_pos;
  // The fractions are compared exactly, which relies on the rounding in _whole_frac: an untouched
  // "3.3333" comes back as 0.3333, equal to the stored fraction. Without the rounding it could
  // differ in its last digits and count as a resize.
  const bool dims_changed =
      cols != pm->cols || cfrac != pm->col_extra_frac || rows != pm->rows || rfrac != pm->row_extra_frac;
  bool resize_declined = false;
  // With no routes and no power groups a resize loses nothing, so the new counts are stored
  // without a question.
  if (dims_changed && (!pm->routes.empty() || !pm->power_groups.empty())) {
    // Cable runs address tiles by column and row, so a new grid would leave them pointing elsewhere.
    const std::string id = pm->id;
    const std::string message =
        "Changing Columns/Rows will delete this pixelmap's existing cabling (" +
        std::to_string(pm->routes.size()) + " data route(s), " + std::to_string(pm->power_groups.size()) +
        " power circuit(s)) \u2014 the tile addresses they point at will no longer match. Delete the cabling "
        "and resize?";
    std::string answer;
    // The box runs the event loop: the field handlers its events reach must write nothing meanwhile.
    _suspend_apply = true;
    try {
      answer = _mbox({"tk_messageBox", "-type", "yesno", "-icon", "question", "-title", "QOR Pixelmap",
                      "-message", message});
    } catch (...) {
      _suspend_apply = false;
      throw;
    }
    _suspend_apply = false;
    // Looked up again by the id saved before the box opened, as the old pointer may belong to a
    // pixelmap deleted meanwhile.
    pm = _find_pixelmap(id).second;
    if (!pm || pm != current_pixelmap()) return;  // the selection moved while the box was open
    if (answer == "yes") {
      // These calls name a kind of cable and no pixelmap, so they depend on the test above that
      // `pm` is still the current one. The cabling goes before the new counts are stored, while
      // its addresses still match the grid.
      _clear_all_cables("data");
      _clear_all_cables("power");
    } else {
      resize_declined = true;
    }
  }
  // After a refusal these six grid values stay as stored, while the settings below are still
  // applied.
  if (!resize_declined) {
    pm->cols = cols;
    pm->col_extra_frac = cfrac;
    pm->rows = rows;
    pm->row_extra_frac = rfrac;
    pm->col_extra_pos = cpos;
    pm->row_extra_pos = rpos;
  }
  pm->custom_w = size(_int(v_custom_w->get(), pm->custom_w, 1));
  pm->custom_h = size(_int(v_custom_h->get(), pm->custom_h, 1));
  // No minimum is passed for a position, as it may be negative; clamp_position bounds it on both
  // sides.
  pm->x = clamp_position(_int(v_pm_x->get(), pm->x));
  pm->y = clamp_position(_int(v_pm_y->get(), pm->y));
  if (auto it = _pattern_label_to_key.find(v_pattern_display->get()); it != _pattern_label_to_key.end())
    pm->pattern_mode = it->second;
  pm->ramp_steps = std::min<std::int64_t>(LIMIT_RAMP_STEPS, _int(v_ramp_steps->get(), pm->ramp_steps, 2));
  pm->show_name = v_show_name->get_bool_or(pm->show_name);
  if (auto it = _name_pos_to_key.find(v_name_pos_display->get()); it != _name_pos_to_key.end())
    pm->name_position = it->second;
  // The size ends up between 0.1 and LIMIT_SCALE, so "0" is stored as 0.1.
  if (const auto v = _finite(v_name_scale->get())) pm->name_scale = std::min(LIMIT_SCALE, std::max(0.1, *v));
  if (const auto v = _finite(v_name_bg_opacity->get())) pm->name_bg_opacity = std::clamp(*v, 0.0, 1.0);
  pm->name_outline_thickness = std::min<std::int64_t>(
      LIMIT_STROKE_PX, _int(v_name_outline_thickness->get(), pm->name_outline_thickness, 0));
  pm->show_resolution = v_show_resolution->get_bool_or(pm->show_resolution);
  _update_mode_visibility();
  // The tree is rebuilt once the events already queued have run: a field left by a click on another
  // row applies on its FocusOut before that row's selection arrives, and a rebuild now would put the
  // old selection back over the click.
  if (!_tree_refresh_job)
    _tree_refresh_job = interp.after_idle(
        [this] {
          // Cleared before the rebuild, so that a later edit can queue another. While it is set,
          // further edits share the rebuild already waiting.
          _tree_refresh_job.reset();
          _refresh_tree();
        },
        root);
  // Puts the stored counts back in the fields. The refused numbers would otherwise still be there,
  // and the next edit on the tab would ask the same question again.
  if (resize_declined) _load_props_panel();
  _redraw_preview();
}

// Writes all four logo fields, whichever one was left. A scale of 0 or less is stored as 0.0, and
// a positive one is raised to at least 0.01, so "0.001" gives 0.01.
void PixelmapApp::_apply_pm_logo_fields() {
  if (_suspend_apply) return;
  Pixelmap* pm = current_pixelmap();
  if (!pm) return;
  // A text that is no number (the "None" of an automatic place too) keeps the current value.
  if (const auto v = _finite(v_pm_logo_x->get()); v && std::fabs(*v) < 9.2e18)
    pm->logo_x = clamp_position(static_cast<std::int64_t>(std::trunc(*v)));
  // The fraction is cut off and not rounded: "12.9" gives 12 and "-12.9" gives -12. The test
  // against 9.2e18 keeps the cast within the range of int64.
  if (const auto v = _finite(v_pm_logo_y->get()); v && std::fabs(*v) < 9.2e18)
    pm->logo_y = clamp_position(static_cast<std::int64_t>(std::trunc(*v)));
  // Non-finite texts ("inf", "nan") count as no number, so they never reach the project file.
  if (const auto v = _finite(v_pm_logo_scale->get()))
    pm->logo_scale = *v <= 0 ? 0.0 : std::min(LIMIT_SCALE, std::max(0.01, *v));
  if (const auto v = _finite(v_pm_logo_opacity->get())) pm->logo_opacity = std::max(0.0, std::min(1.0, *v));
  _redraw_preview();
}

void PixelmapApp::_pick_name_color() {
  _pick_pm_colour("Name text colour", &Pixelmap::name_color, _name_color_swatch);
}

void PixelmapApp::_pick_name_outline_color() {
  _pick_pm_colour("Name outline colour", &Pixelmap::name_outline_color, _name_outline_color_swatch);
}

void PixelmapApp::_pick_pm_color() {
  _pick_pm_colour("Pixelmap colour", &Pixelmap::color, _pm_color_swatch);
}

// Custom mode with an empty path names no file to show, so it gets the text of the default logo.
std::string PixelmapApp::_logo_status_text(const LogoSettings& obj) {
  if (obj.logo_mode == "custom" && !obj.logo_path.empty()) return obj.logo_path;
  if (obj.logo_mode == "none") return "(no logo)";
  return "(default QOR Convert logo)";
}

void PixelmapApp::_import_pm_logo() {
  Pixelmap* pm = current_pixelmap();
  if (!pm) return;
  // Kept for the lookup after the file dialog, as the pixelmap may be deleted while the dialog is
  // open. A cancelled dialog gives an empty path.
  const std::string id = pm->id;
  const std::string path =
      _mbox({"tk_getOpenFile", "-title", "Import logo for this pixelmap", "-filetypes",
             tk::Obj::list({tk::Obj::list({"Images", tk::Obj::list({"*.png", "*.jpg", "*.jpeg"})}),
                            tk::Obj::list({"All files", tk::Obj::list({"*"})})})});
  if (path.empty() || !(pm = _find_pixelmap(id).second)) return;
  // A file that cannot be drawn is said so at once; it would otherwise show as no logo at all.
  if (const auto why = logo_file_problem(path)) {
    _mbox({"tk_messageBox", "-type", "ok", "-icon", "error", "-title", "Import logo", "-message", *why});
    // Leaves before anything is written, so the pixelmap and the remembered logo stay as they
    // were.
    return;
  }
  pm->logo_path = path;
  pm->logo_mode = "custom";
  pm->logo_opacity = 1.0;
  // The field has to follow the value just stored. With the old text left in it, the next edit of
  // a logo field would write the old opacity back, as _apply_pm_logo_fields reads all four.
  v_pm_logo_opacity->set("1.0");
  // _apply_remembered_pm_logo uses these two to give the same logo to another pixelmap.
  last_pm_logo_mode = "custom";
  last_pm_logo_path = path;
  interp.call({pm_logo_path_lbl, "configure", "-text", _logo_status_text(*pm)});
  _redraw_preview();
}

// The default logo goes with an opacity of 0.6 and an imported one with 1.0.
// _apply_remembered_pm_logo repeats both pairs, so a change to either has to be made there as
// well.
void PixelmapApp::_restore_pm_logo() {
  Pixelmap* pm = current_pixelmap();
  if (!pm) return;
  pm->logo_mode = "default";
  pm->logo_path = "";
  pm->logo_opacity = 0.6;
  v_pm_logo_opacity->set("0.6");
  // The remembered path may stay, as _apply_remembered_pm_logo ignores it unless the remembered
  // mode is "custom".
  last_pm_logo_mode = "default";
  interp.call({pm_logo_path_lbl, "configure", "-text", _logo_status_text(*pm)});
  _redraw_preview();
}

// Touches neither the opacity nor the remembered logo. The removal holds for this pixelmap alone,
// and _apply_remembered_pm_logo goes on using the logo remembered before.
void PixelmapApp::_remove_pm_logo() {
  Pixelmap* pm = current_pixelmap();
  if (!pm) return;
  pm->logo_mode = "none";
  pm->logo_path = "";
  interp.call({pm_logo_path_lbl, "configure", "-text", _logo_status_text(*pm)});
  _redraw_preview();
}

// Changes the given pixelmap and no widget, so showing the result is left to the caller.
void PixelmapApp::_apply_remembered_pm_logo(Pixelmap& pm) {
  std::error_code ec;
  // The file may have been moved or deleted since it was imported, hence the test. With an
  // error_code, is_regular_file returns false on failure instead of throwing, so a path that
  // cannot be examined leads to the default logo.
  if (last_pm_logo_mode == "custom" && !last_pm_logo_path.empty() &&
      std::filesystem::is_regular_file(last_pm_logo_path, ec)) {
    pm.logo_mode = "custom";
    pm.logo_path = last_pm_logo_path;
    pm.logo_opacity = 1.0;
  } else {
    // The remembered mode and path are not cleared here, so the custom logo is used again in a
    // later call if the file is back.
    pm.logo_mode = "default";
    pm.logo_path = "";
    pm.logo_opacity = 0.6;
  }
}

}  // namespace qorpixelmap
