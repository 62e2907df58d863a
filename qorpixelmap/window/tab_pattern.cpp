// The Pattern tab: the overlay layers drawn over a pixelmap's test pattern (centring circles, tile
// numbers, the grid raster, per-tile borders), the per-tile border-colour overrides and the custom tile
// labels, with the loader that fills them from the current pixelmap and the handlers that write them back.

#include <algorithm>
#include <cmath>

#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/window/dpi.h"
#include "qorpixelmap/window/pixelmap_app.h"
#include "text/numbers.h"
#include "text/strings.h"
#include "ui/dropdown_wheel.h"

namespace qorpixelmap {

namespace {

// The root window is written "." in Tk, so its child is ".name" and not "..name", which Tk would
// refuse. Under another parent the two are joined: ".a" and "b" give ".a.b".
std::string child(const std::string& parent, const std::string& name) {
  return (parent == "." ? std::string() : parent) + "." + name;
}

// The entries of a per-tile map by tile: column, then row, as the lists show them.
std::vector<TileMap::Entry> sorted_entries(const TileMap& m) {
  // Sorts a copy, so the map keeps its own order. refresh_tile_list and remove_selected_tile both
  // go through here: a list row is matched back to its tile by position alone, so both have to see
  // the same order.
  std::vector<TileMap::Entry> out(m.begin(), m.end());
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace

// The parameter is an optional so that plain colour fields and the optional border colour can both
// be passed. The text is tried on the widget itself: Tk raises an error for a colour it does not
// know, and the second call then puts white there.
void PixelmapApp::_paint_swatch(const std::string& swatch, const std::optional<std::string>& colour) {
  // A colour text that the toolkit cannot show (or none) is shown as white, as the renderer draws it,
  // so a load always completes and no field keeps another pixelmap's value.
  try {
    // An empty text would leave the swatch without a colour of its own.
    interp.call({swatch, "configure", "-background", colour && !colour->empty() ? *colour : "#ffffff"});
  } catch (const tk::Error&) {
    interp.call({swatch, "configure", "-background", "#ffffff"});
  }
}

// Runs the colour chooser for the current pixelmap and hands the pick to `store`. Returns the
// pixelmap written to, or null when there is none, no colour came back or the pixelmap has gone.
// Callers redraw on a non-null result alone, and must go on with the returned pointer, not with
// one taken before the call.
Pixelmap* PixelmapApp::_pick_pixelmap_colour(
    const std::string& title, const std::string& initial, const std::string& swatch,
    const std::function<void(Pixelmap&, const std::string&)>& store) {
  Pixelmap* pm = current_pixelmap();
  if (!pm) return nullptr;
  // Copied as text because it has to outlive the chooser: `pm` may dangle once other events have
  // run, and the lookup by id gives a fresh pointer or null.
  const std::string id = pm->id;
  const auto c = _choose_colour(title, initial);
  // The chooser ran the event loop: the pixelmap may have gone meanwhile.
  if (!c || !(pm = _find_pixelmap(id).second)) return nullptr;
  store(*pm, *c);
  interp.call({swatch, "configure", "-background", *c});
  return pm;
}

// Makes the label but does not place it. _tab_heading and field_label pack theirs, while tile_row
// puts its labels in a grid; Tk does not let pack and grid manage the same parent, so the choice
// stays with the caller.
std::string PixelmapApp::_tab_label(const std::string& in, const std::string& text, tk::Obj font,
                                    const char* fg) {
  const std::string l = child(in, next_name("l"));
  interp.call({"label", l, "-text", text, "-font", font, "-foreground", fg, "-background", CARD});
  return l;
}

void PixelmapApp::_tab_heading(const std::string& parent, const char* text, tk::Obj pady) {
  const std::string l = _tab_label(parent, text, _font_obj(9, "bold"), ACCENT);
  interp.call({"pack", l, "-anchor", "w", "-padx", 10, "-pady", pady});
}

// The rule is an empty frame one pixel high. A frame without children has no width of its own, so
// -fill x is what stretches it across the tab.
void PixelmapApp::_tab_rule(const std::string& parent, tk::Obj pady) {
  const std::string f = child(parent, next_name("rule"));
  interp.call({"frame", f, "-background", BORDER, "-height", 1});
  interp.call({"pack", f, "-fill", "x", "-padx", 10, "-pady", pady});
}

// The makers of the Pattern tab's pieces, shared by its sections: its widgets are named from one
// running number, in the order they are made, and packed one under the other in the tab.
struct PixelmapApp::PatternTabParts {
  // `red` is copied after the font size is set, so both button styles have size 8 and differ in
  // text colour alone.
  PatternTabParts(PixelmapApp& app, const std::string& parent) : app(app), parent(parent) {
    small.fs = 8;
    red = small;
    red.fg = RED;
  }

  PixelmapApp& app;
  const std::string parent;
  // Shared by name(), check() and swatch(), so their widgets cannot collide under one parent. In
  // the circle section the check takes 0, the row frame 1 and the swatch 2, which gives chk0,
  // ptrow1 and sw2.
  int seq = 0;
  BtnOptions small, red;

  // The caller keeps the result in a member of the app. A widget is given its variable by name, so
  // the variable has to live on after this builder, which is gone once the tab is built.
  std::unique_ptr<tk::Var> var(const char* initial) { return std::make_unique<tk::Var>(app.interp, initial); }
  std::string name(const char* stem) {
    return child(parent, std::string("pt") + stem + std::to_string(seq++));
  }
  std::string label(const std::string& in, const std::string& text, tk::Obj font, const char* fg) {
    return app._tab_label(in, text, std::move(font), fg);
  }
  void heading(const char* text, tk::Obj pady) { app._tab_heading(parent, text, std::move(pady)); }
  void rule() { app._tab_rule(parent, tk::Obj::list({12, 8})); }
  std::string row_frame(int top) {
    const std::string f = name("row");
    app.interp.call({"frame", f, "-background", CARD});
    app.interp.call({"pack", f, "-fill", "x", "-padx", 10, "-pady", tk::Obj::list({top, 0})});
    return f;
  }
  void field_label(const std::string& row, const std::string& text, tk::Obj padx) {
    const std::string l = label(row, text, _font_obj(8), FG_DIM);
    app.interp.call({"pack", l, "-side", "left", "-padx", padx});
  }
  // The lambda captures the app and not this struct: the struct is a local of _build_pattern_tab,
  // and a click comes long after it has been destroyed. The bindings below follow the same rule.
  std::string apply_cmd() {
    return app.interp.command(app.root, [a = &app] { a->_apply_pattern_fields(); });
  }
  std::string check(const std::string& in, const char* text, const tk::Var& v) {
    const std::string c = child(in, "chk" + std::to_string(seq++));
    app.interp.call({"ttk::checkbutton", c, "-text", text, "-variable", v.name(), "-style",
                     style("Card.TCheckbutton"), "-cursor", "hand2", "-command", apply_cmd()});
    return c;
  }
  void section_check(const char* text, const tk::Var& v) {
    app.interp.call(
        {"pack", check(parent, text, v), "-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({0, 0})});
  }
  // An edit is applied on Return and on leaving the field, not at each key, so a half-typed number
  // is not stored. Return followed by leaving the field runs the handler twice; the second run
  // writes the same values again.
  void entry(const std::string& row, const tk::Var& v, tk::Obj padx) {
    const std::string e = app._entry(row, v, 4);
    app.interp.call({"pack", e, "-side", "left", "-padx", padx});
    for (const char* ev : {"<Return>", "<FocusOut>"})
      app.scope_.add(app.interp.bind(
          e, ev, [a = &app](tk::Event&) { a->_apply_pattern_fields(); }, tk::BindMode::add, app.root));
  }
  // `attr` is the app's member for this swatch. The path is stored there so that the loader and
  // the colour pickers can repaint it later, and returned so that the caller can place the swatch
  // in the call that makes it.
  std::string swatch(const std::string& row, std::string& attr, void (PixelmapApp::*pick)()) {
    attr = child(row, "sw" + std::to_string(seq++));
    app.interp.call(
        {"frame", attr, "-background", "#ffffff", "-width", px(24), "-height", px(18), "-cursor", "hand2"});
    app.scope_.add(app.interp.bind(
        attr, "<Button-1>", [a = &app, pick](tk::Event&) { (a->*pick)(); }, tk::BindMode::add, app.root));
    return attr;
  }
  // The two per-tile sections: a row of Col and Row fields under their headings, then the list.
  std::string tile_row(tk::Var& col, tk::Var& rowv) {
    const std::string f = row_frame(6);
    int c = 0;
    for (const char* text : {"Col", "Row"})
      app.interp.call({"grid", label(f, text, _font_obj(8), FG_DIM), "-row", 0, "-column", c++});
    c = 0;
    for (const tk::Var* v : {&col, &rowv})
      app.interp.call({"grid", app._entry(f, *v, 4), "-row", 1, "-column", c++, "-padx", 2});
    return f;
  }
  // -exportselection 0 keeps the selected row when something is selected elsewhere. With Tk's
  // default of 1 a selection in the other list would clear this one, and the remove button would
  // find no row.
  void list(std::string& attr, int height) {
    attr = name("list");
    app.interp.call({"listbox", attr, "-height", height, "-background", CARD2, "-foreground", FG, "-relief",
                     "flat", "-highlightthickness", 0, "-selectbackground", "#2b3b52", "-font", _font_obj(9),
                     "-exportselection", 0});
    app.interp.call({"pack", attr, "-fill", "x", "-padx", 10, "-pady", tk::Obj::list({6, 4})});
  }
  void remove_button(const char* text, std::function<void()> cmd) {
    app.interp.call({"pack", app._btn(parent, text, std::move(cmd), red), "-anchor", "w", "-padx", 10,
                     "-pady", tk::Obj::list({0, 10})});
  }
};

// The pieces are packed, so the order of the calls is the order on the screen. The variables of
// the four check boxes and of the border width are made first because the sections dereference
// them; the others are made in the section that uses them.
void PixelmapApp::_build_pattern_tab(const std::string& parent) {
  PatternTabParts t(*this, parent);
  v_show_grid = t.var("0");
  v_show_center = t.var("1");
  v_show_border = t.var("1");
  v_border_px = t.var("1");
  v_show_numbers = t.var("1");
  _build_circle_section(t);
  _build_numbers_section(t);
  _build_raster_section(t);
  _build_border_section(t);
  _build_border_override_section(t);
  _build_tile_labels_section(t);
}

void PixelmapApp::_build_circle_section(PatternTabParts& t) {
  // CENTRING CIRCLE.
  t.heading("CENTRING CIRCLE", tk::Obj::list({8, 2}));
  t.section_check("Show centring circles", *v_show_center);
  const std::string row = t.row_frame(4);
  t.field_label(row, "Thickness", 0);
  v_circle_px = t.var("5");
  t.entry(row, *v_circle_px, tk::Obj::list({4, 8}));
  t.field_label(row, "px", tk::Obj::list({0, 12}));
  t.field_label(row, "Colour", 0);
  interp.call({"pack", t.swatch(row, _circle_color_swatch, &PixelmapApp::_pick_circle_color), "-side", "left",
               "-padx", tk::Obj::list({8, 0})});
  t.rule();
}

void PixelmapApp::_build_numbers_section(PatternTabParts& t) {
  // TILE NUMBERS.
  t.heading("TILE NUMBERS", tk::Obj::list({0, 2}));
  t.section_check("Show tile numbers", *v_show_numbers);
  const std::string row = t.row_frame(4);
  t.field_label(row, "Position", 0);
  // The key is what the pixelmap stores, the text what the box shows. The ordered table serves the
  // loader, which starts from its first entry; the reverse map serves _apply_pattern_fields. Both
  // are filled here, so they are empty until the tab is built.
  _number_pos_labels = {{"top-left", "Top-left of tile"}, {"center", "Centre of tile"}};
  _number_pos_to_key.clear();
  std::vector<tk::Obj> pos_labels;
  for (const auto& [key, text] : _number_pos_labels) {
    _number_pos_to_key[text] = key;
    pos_labels.emplace_back(text);
  }
  v_number_pos_display = t.var("");
  const std::string combo = child(row, "pos");
  interp.call({"ttk::combobox", combo, "-textvariable", v_number_pos_display->name(), "-state", "readonly",
               "-width", 16, "-values", tk::Obj::list(pos_labels), "-style", style("TCombobox")});
  ui::dark_dropdown_list(interp, combo, dropdown_list());
  ui::pass_wheel_on(interp, combo);
  interp.call({"pack", combo, "-side", "left", "-padx", tk::Obj::list({6, 0})});
  scope_.add(interp.bind(
      combo, "<<ComboboxSelected>>", [this](tk::Event&) { _apply_pattern_fields(); }, tk::BindMode::add,
      root));
  _number_pos_combo = combo;
  t.rule();
}

void PixelmapApp::_build_raster_section(PatternTabParts& t) {
  // GRID / RASTER.
  t.heading("GRID / RASTER", tk::Obj::list({0, 2}));
  t.section_check("Show grid / raster", *v_show_grid);
  std::string row = t.row_frame(4);
  t.field_label(row, "Divisions", 0);
  v_grid_h_div = t.var("");
  v_grid_v_div = t.var("");
  for (const auto& [text, v] :
       {std::pair{" H:", v_grid_h_div.get()}, std::pair{"  V:", v_grid_v_div.get()}}) {
    t.field_label(row, text, 0);
    t.entry(row, *v, tk::Obj::list({2, 0}));
  }
  row = t.row_frame(6);
  t.field_label(row, "Colour", 0);
  interp.call({"pack", t.swatch(row, _grid_color_swatch, &PixelmapApp::_pick_grid_color), "-side", "left",
               "-padx", tk::Obj::list({8, 8})});
  t.field_label(row, "Thickness", 0);
  v_grid_px = t.var("1");
  t.entry(row, *v_grid_px, tk::Obj::list({4, 0}));
  t.field_label(row, "px", tk::Obj::list({2, 0}));
  row = t.row_frame(6);
  t.field_label(row, "Opacity (0-1)", 0);
  v_grid_opacity = t.var("1.0");
  t.entry(row, *v_grid_opacity, tk::Obj::list({4, 0}));
  t.rule();
}

void PixelmapApp::_build_border_section(PatternTabParts& t) {
  // PER-TILE BORDER.
  t.heading("PER-TILE BORDER", tk::Obj::list({0, 2}));
  std::string row = t.row_frame(0);
  // The check shares its line with the thickness field, so it is made with check() inside the row
  // frame and packed here; section_check() would give it a line of its own in the tab.
  interp.call({"pack", t.check(row, "Show per-tile border, thickness", *v_show_border), "-side", "left"});
  t.entry(row, *v_border_px, 4);
  t.field_label(row, "px", 0);
  row = t.row_frame(6);
  t.field_label(row, "Border colour", 0);
  interp.call({"pack", t.swatch(row, _border_color_swatch, &PixelmapApp::_pick_border_color), "-side", "left",
               "-padx", tk::Obj::list({8, 0})});
  t.field_label(row, "(default for every tile)", tk::Obj::list({8, 0}));
  row = t.row_frame(6);
  interp.call({"pack",
               _btn(
                   row, "Auto-colour (every neighbour differs)", [this] { _auto_border_colors(); }, t.small),
               "-side", "left"});
  interp.call({"pack",
               _btn(
                   row, "Reset to single colour", [this] { _reset_border_colors(); }, t.small),
               "-side", "left", "-padx", tk::Obj::list({6, 0})});
  t.rule();
}

void PixelmapApp::_build_border_override_section(PatternTabParts& t) {
  // PER-TILE BORDER COLOUR OVERRIDE.
  t.heading("PER-TILE BORDER COLOUR OVERRIDE", 0);
  const std::string hint = t.label(
      t.parent,
      "Give a specific tile its own border colour (e.g. to flag a spare panel) \u2014 other tiles keep the "
      "default above.",
      _font_obj(8), FG_DIM);
  interp.call({hint, "configure", "-wraplength", px(280), "-justify", "left"});
  interp.call({"pack", hint, "-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({2, 0})});
  v_tbc_col = t.var("1");
  v_tbc_row = t.var("1");
  // The swatch and Clear act on the tile these two fields name, while the button under the list
  // acts on the selected row. An override can thus be removed by address or by selection.
  const std::string row = t.tile_row(*v_tbc_col, *v_tbc_row);
  interp.call({"grid", t.swatch(row, _tbc_pick_swatch, &PixelmapApp::_set_tile_border_color), "-row", 1,
               "-column", 2, "-padx", tk::Obj::list({6, 4})});
  interp.call({"grid",
               _btn(
                   row, "Clear", [this] { _clear_tile_border_color(); }, t.small),
               "-row", 1, "-column", 3, "-padx", tk::Obj::list({2, 0})});
  t.list(tbc_list, 4);
  t.remove_button("Remove selected override", [this] { _remove_tile_border_color(); });
}

void PixelmapApp::_build_tile_labels_section(PatternTabParts& t) {
  // CUSTOM TILE LABELS: no rule above; the override section ends with its button's space.
  t.heading("CUSTOM TILE LABELS", 0);
  // This section and the one above each have their own Col and Row variables, so naming a tile in
  // one does not move the other.
  v_lbl_col = t.var("1");
  v_lbl_row = t.var("1");
  const std::string row = t.tile_row(*v_lbl_col, *v_lbl_row);
  v_lbl_text = t.var("");
  interp.call(
      {"grid", _entry(row, *v_lbl_text, 14), "-row", 1, "-column", 2, "-padx", tk::Obj::list({6, 2})});
  interp.call({"grid",
               _btn(
                   row, "Set", [this] { _set_tile_label(); }, t.small),
               "-row", 1, "-column", 3, "-padx", tk::Obj::list({4, 0})});
  t.list(lbl_list, 6);
  t.remove_button("Remove selected label", [this] { _remove_tile_label(); });
}

// Copies the pixelmap into the tab's variables, swatches and lists. It does nothing when there is
// no pixelmap to show, when _defer_load returns true, or before the tab is built: v_show_grid is
// the first variable made and is null until then.
void PixelmapApp::_load_pattern_panel() {
  const Pixelmap* pm = _panel_pixelmap();
  if (!pm || _defer_load(tab_pattern_) || !v_show_grid) return;
  // While this is set, _apply_pattern_fields returns at once. Without it, a handler running
  // between two of the assignments below would find some fields still holding the previous
  // pixelmap's values and write them into this one.
  _suspend_apply = true;
  try {
    v_show_grid->set_bool(pm->show_grid);
    v_show_center->set_bool(pm->show_center);
    v_circle_px->set(std::to_string(pm->circle_px));
    _paint_swatch(_circle_color_swatch, pm->circle_color);
    v_show_border->set_bool(pm->show_border);
    v_border_px->set(std::to_string(pm->border_px));
    v_show_numbers->set_bool(pm->show_numbers);
    // Starting from the first entry, a stored position that matches no key still shows a valid
    // choice, "Top-left of tile".
    std::string pos = _number_pos_labels.front().second;
    for (const auto& [key, text] : _number_pos_labels)
      if (key == pm->number_position) pos = text;
    v_number_pos_display->set(pos);
    _paint_swatch(_border_color_swatch, pm->border_color);
    const auto [h, v] = pm->effective_grid_div();
    v_grid_h_div->set(std::to_string(h));
    v_grid_v_div->set(std::to_string(v));
    v_grid_px->set(std::to_string(pm->grid_px));
    v_grid_opacity->set(text::float_repr(pm->grid_opacity));
    _paint_swatch(_grid_color_swatch, pm->grid_color);
    _refresh_label_list(*pm);
    // The override swatch starts at the default border colour, not at the colour of the tile that
    // Col and Row name.
    _paint_swatch(_tbc_pick_swatch, pm->border_color);
    _refresh_tbc_list(*pm);
  } catch (...) {
    // The flag has to come down on the error path too: left set, it would make the tab ignore
    // later edits.
    _suspend_apply = false;
    throw;
  }
  _suspend_apply = false;
}

// One handler serves the check boxes, number fields and position box: whichever changed, all are
// read and written. An untouched field must therefore read back as the value already stored, and
// bad input keeps the stored value instead of raising an error.
void PixelmapApp::_apply_pattern_fields() {
  if (_suspend_apply) return;
  Pixelmap* pm = current_pixelmap();
  if (!pm) return;
  // _int gets the lower limit as its last argument, and these two add the upper one. A thickness
  // above LIMIT_STROKE_PX is stored as that limit, while the field keeps the typed text until the
  // next load.
  auto stroke = [](std::int64_t v) { return std::min<std::int64_t>(LIMIT_STROKE_PX, v); };
  auto count = [](std::int64_t v) { return std::min<std::int64_t>(LIMIT_GRID_COUNT, v); };
  pm->show_grid = v_show_grid->get_bool_or(pm->show_grid);
  pm->show_center = v_show_center->get_bool_or(pm->show_center);
  pm->circle_px = stroke(_int(v_circle_px->get(), pm->circle_px, 1));
  pm->show_border = v_show_border->get_bool_or(pm->show_border);
  // The border's lower limit is 0, where the circle and the grid lines have 1.
  pm->border_px = stroke(_int(v_border_px->get(), pm->border_px, 0));
  pm->show_numbers = v_show_numbers->get_bool_or(pm->show_numbers);
  if (auto it = _number_pos_to_key.find(v_number_pos_display->get()); it != _number_pos_to_key.end())
    pm->number_position = it->second;
  // Each fallback is the count in effect when it is written, so a mistyped count changes nothing.
  pm->grid_h_div = count(_int(v_grid_h_div->get(), pm->effective_grid_div().first, 1));
  pm->grid_v_div = count(_int(v_grid_v_div->get(), pm->effective_grid_div().second, 1));
  pm->grid_px = stroke(_int(v_grid_px->get(), pm->grid_px, 1));
  // "1.7" is stored as 1.0 and "-0.2" as 0.0; a text that is no finite number leaves the opacity
  // alone.
  if (const auto v = _finite(v_grid_opacity->get())) pm->grid_opacity = std::clamp(*v, 0.0, 1.0);
  _redraw_preview();
}

// `field` points to a colour member and is used twice: to read the initial colour and, in the
// lambda, to write to the pixelmap found again after the chooser. The lambda holds the member
// pointer by value and no Pixelmap pointer, so nothing in it can dangle.
void PixelmapApp::_pick_pm_colour(const std::string& title, std::string Pixelmap::*field,
                                  const std::string& swatch) {
  const Pixelmap* pm = current_pixelmap();
  if (!pm) return;
  if (_pick_pixelmap_colour(title, pm->*field, swatch,
                            [field](Pixelmap& p, const std::string& c) { p.*field = c; }))
    _redraw_preview();
}

void PixelmapApp::_pick_circle_color() {
  _pick_pm_colour("Centring circle colour", &Pixelmap::circle_color, _circle_color_swatch);
}

void PixelmapApp::_pick_grid_color() {
  _pick_pm_colour("Grid colour", &Pixelmap::grid_color, _grid_color_swatch);
}

// border_color is an optional text, so _pick_pm_colour, which takes plain string members, cannot
// serve it. With no colour set the chooser gets an empty initial text.
void PixelmapApp::_pick_border_color() {
  const Pixelmap* pm = current_pixelmap();
  if (!pm) return;
  // The override swatch takes the new default at the next load.
  if (_pick_pixelmap_colour("Border colour", pm->border_color.value_or(""), _border_color_swatch,
                            [](Pixelmap& p, const std::string& c) { p.border_color = c; }))
    _redraw_preview();
}

void PixelmapApp::_auto_border_colors() {
  Pixelmap* pm = current_pixelmap();
  if (!pm) return;
  // Tested before anything is changed, so a pixelmap in another mode keeps the overrides it has.
  if (pm->mode != "grid") {
    _mbox({"tk_messageBox", "-type", "ok", "-icon", "info", "-title", "QOR Pixelmap", "-message",
           "Auto-colour only applies to Grid/Tile mode pixelmaps."});
    return;
  }
  pm->auto_border_colors();
  // The list has to follow each change of the map at once. Its rows stand for tiles by position,
  // so with a stale list the remove button would erase a different tile from the one selected.
  _refresh_tbc_list(*pm);
  _redraw_preview();
}

void PixelmapApp::_reset_border_colors() {
  Pixelmap* pm = current_pixelmap();
  if (!pm) return;
  pm->reset_border_colors();
  _refresh_tbc_list(*pm);
  _redraw_preview();
}

namespace {

// Rebuilds `list` from `m`, one row per tile in tile order, the tile counted from 1. Texts come from
// project files: every row goes in as one value, never as script, and all rows in one call, as a large
// grid gives many.
void refresh_tile_list(tk::Interp& interp, const std::string& list, const TileMap& m, const char* prefix,
                       const char* separator) {
  interp.call({list, "delete", 0, "end"});
  std::vector<tk::Obj> words = {list, "insert", "end"};
  for (const auto& [t, text] : sorted_entries(m))
    words.emplace_back(prefix + std::to_string(t.col + 1) + ", " + std::to_string(t.row + 1) + ")" +
                       separator + text);
  // The first three words are the list's path, "insert" and "end", so more than three means at
  // least one row. An empty map leaves the list cleared.
  if (words.size() > 3) interp.call(std::span<const tk::Obj>(words));
}

// The 1-based tile a pair of Col and Row fields names: a text that is no number, and a number below
// 1, give 1.
std::pair<std::int64_t, std::int64_t> tile_fields(const tk::Var& col, const tk::Var& row) {
  return {PixelmapApp::_int(col.get(), 1, 1), PixelmapApp::_int(row.get(), 1, 1)};
}

// Whether the 1-based tile (c1, r1) lies in the grid of `pm`; when not, the user is told so.
bool tile_in_grid(PixelmapApp& app, const Pixelmap& pm, std::int64_t c1, std::int64_t r1) {
  // tile_fields has already raised both numbers to at least 1, so the upper ends are all that is
  // left to test. In a grid of 4 x 3, (4, 3) passes and (5, 1) brings up the message.
  const auto [cols, rows] = pm.grid_dims();
  if (c1 <= cols && r1 <= rows) return true;
  app._mbox({"tk_messageBox", "-type", "ok", "-icon", "info", "-title", "QOR Pixelmap", "-message",
             "Tile (" + std::to_string(c1) + ", " + std::to_string(r1) + ") is outside this pixelmap (" +
                 std::to_string(cols) + " x " + std::to_string(rows) + " tiles)."});
  return false;
}

// Removes the entry of `m` that the first selected row of `list` stands for; false when no row is
// selected or the row stands for none.
bool remove_selected_tile(tk::Interp& interp, const std::string& list, TileMap& m) {
  const auto sel = interp.call_list({list, "curselection"});
  if (sel.empty()) return false;
  // Row i of the list is entry i of the sorted map, provided the list was rebuilt after the last
  // change. `entries` is a copy, so the key given to erase() does not live in the map being
  // changed.
  const auto entries = sorted_entries(m);
  const std::size_t i = std::stoul(sel.front());
  if (i >= entries.size()) return false;
  m.erase(entries[i].first);
  return true;
}

}  // namespace

void PixelmapApp::_refresh_tbc_list(const Pixelmap& pm) {
  refresh_tile_list(interp, tbc_list, pm.tile_border_colors, "Tile (", " \u2014 ");
}

void PixelmapApp::_refresh_label_list(const Pixelmap& pm) {
  refresh_tile_list(interp, lbl_list, pm.labels, "(", " \u2192 ");
}

void PixelmapApp::_set_tile_border_color() {
  Pixelmap* pm = current_pixelmap();
  if (!pm) return;
  const auto [c1, r1] = tile_fields(*v_tbc_col, *v_tbc_row);
  if (!tile_in_grid(*this, *pm, c1, r1)) return;
  // Fields count from 1 and the map from 0, so (3, 1) becomes {2, 0}. The key is fixed before the
  // chooser opens: the colour goes to the tile named in the chooser's title even if the fields
  // change meanwhile.
  const TileAddress key{c1 - 1, r1 - 1};
  pm = _pick_pixelmap_colour("Tile (" + std::to_string(c1) + ", " + std::to_string(r1) + ") border colour",
                             pm->tile_border_color(key.col, key.row).value_or(""), _tbc_pick_swatch,
                             [key](Pixelmap& p, const std::string& c) { p.tile_border_colors.set(key, c); });
  if (!pm) return;
  _refresh_tbc_list(*pm);
  _redraw_preview();
}

void PixelmapApp::_clear_tile_border_color() {
  Pixelmap* pm = current_pixelmap();
  if (!pm) return;
  const auto [c1, r1] = tile_fields(*v_tbc_col, *v_tbc_row);
  // Unlike setting a colour, this makes no check against the grid, so an entry stored under an
  // address outside it can still be erased.
  pm->tile_border_colors.erase({c1 - 1, r1 - 1});
  _refresh_tbc_list(*pm);
  _redraw_preview();
}

void PixelmapApp::_remove_tile_border_color() {
  Pixelmap* pm = current_pixelmap();
  // With no row selected the map is unchanged, and the list and preview are left as they are.
  if (!pm || !remove_selected_tile(interp, tbc_list, pm->tile_border_colors)) return;
  _refresh_tbc_list(*pm);
  _redraw_preview();
}

void PixelmapApp::_set_tile_label() {
  Pixelmap* pm = current_pixelmap();
  if (!pm) return;
  const auto [c1, r1] = tile_fields(*v_lbl_col, *v_lbl_row);
  // Stripped before the test for empty, so a text of blanks removes the tile's label just as an
  // empty one does, and a stored label has no blanks at its ends.
  const std::string text(text::strip(v_lbl_text->get()));
  if (!tile_in_grid(*this, *pm, c1, r1)) return;
  if (!text.empty())
    pm->labels.set({c1 - 1, r1 - 1}, text);
  else
    pm->labels.erase({c1 - 1, r1 - 1});
  _refresh_label_list(*pm);
  _redraw_preview();
}

void PixelmapApp::_remove_tile_label() {
  Pixelmap* pm = current_pixelmap();
  if (!pm || !remove_selected_tile(interp, lbl_list, pm->labels)) return;
  _refresh_label_list(*pm);
  _redraw_preview();
}

}  // namespace qorpixelmap
