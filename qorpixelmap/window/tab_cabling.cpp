// The Cabling tab: the data routing section above the power routing section, its loader, and the
// automatic snake's section, which runs the model's snake on the current pixelmap.

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "qorpixelmap/model/auto_snake.h"
#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/render/cabling.h"
#include "qorpixelmap/window/dpi.h"
#include "qorpixelmap/window/pixelmap_app.h"
#include "text/strings.h"
#include "ui/dropdown_wheel.h"

namespace qorpixelmap {

namespace {

// The stored Auto Snake fields of one cable kind.
struct SnakeFields {
  // Start corner of the walk: "top-left", "top-right", "bottom-left" or "bottom-right".
  std::string Pixelmap::*corner;
  // Tiles in one run, edited in the "tiles/run" entry.
  std::int64_t Pixelmap::*n;
  // How runs follow the tiles: "snake", "raster" or "raster_rows".
  std::string Pixelmap::*mode;
  // Holds the axis key, not the text shown in the combobox; loading and applying translate between
  // the two.
  std::string Pixelmap::*axis;
  bool Pixelmap::*backup;
  // "adjacent" pairs main 1 with backup 2 and main 3 with backup 4; "offset" adds backup_offset to
  // the main number.
  std::string Pixelmap::*backup_mode;
  std::int64_t Pixelmap::*backup_offset;
};

// Lets loading and applying share one body for both kinds: pm->*f.n is route_snake_n or
// power_snake_n, depending on the table. Any kind other than "data" gets the power table.
const SnakeFields& snake_fields(const std::string& kind) {
  static const SnakeFields route{&Pixelmap::route_snake_corner,       &Pixelmap::route_snake_n,
                                 &Pixelmap::route_snake_mode,         &Pixelmap::route_snake_axis,
                                 &Pixelmap::route_snake_backup,       &Pixelmap::route_snake_backup_mode,
                                 &Pixelmap::route_snake_backup_offset};
  static const SnakeFields power{&Pixelmap::power_snake_corner,       &Pixelmap::power_snake_n,
                                 &Pixelmap::power_snake_mode,         &Pixelmap::power_snake_axis,
                                 &Pixelmap::power_snake_backup,       &Pixelmap::power_snake_backup_mode,
                                 &Pixelmap::power_snake_backup_offset};
  return kind == "data" ? route : power;
}

// Builds one section of the Cabling tab (data routes or power circuits), part after part from the
// top. Its widgets are named from the section's key and one running number, in the order they are
// made, so every part takes its names from the same counter.
class CableSectionBuilder {
 public:
  // The builder lives only while its section is being built, but the widgets stay. Callbacks
  // therefore capture the app and a copy of the kind, never the builder, and the Tcl variables are
  // stored in the app or its section. A null replay makes the initial values those of a default
  // Pixelmap.
  CableSectionBuilder(PixelmapApp& app, tk::Scope& scope, const Pixelmap* replay, const std::string& parent,
                      const std::string& kind)
      : app_(app),
        interp_(app.interp),
        scope_(scope),
        parent_(parent),
        kind_(kind),
        data_(kind == "data"),
        key_(data_ ? "route" : "power"),
        sec_(app._section(kind)),
        // The first values are those of the pixelmap the tab is built to show.
        pm_(replay ? replay : &defaults_),
        base_((parent == "." ? std::string() : parent) + "." + key_),
        gen_([&app, kind] { app._apply_cable_gen_settings(kind); }) {}

  // The heading, the section's list and its Add, Delete and Clear all buttons.
  void heading_and_list(const std::string& title, const std::string& add_label, int list_height) {
    const std::string head = name("head");
    interp_.call({"label", head, "-text", title, "-font", PixelmapApp::_font_obj(9, "bold"), "-foreground",
                  ACCENT, "-background", CARD});
    interp_.call({"pack", head, "-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({10, 2})});
    // The stored path also tells _refresh_cable_list that the section exists; while it is empty,
    // that method returns at once.
    sec_.list = name("list");
    // With exportselection off, selecting text in an entry or a row in the other list does not
    // clear this list's selection.
    interp_.call({"listbox", sec_.list, "-height", list_height, "-background", CARD2, "-foreground", FG,
                  "-relief", "flat", "-highlightthickness", 0, "-selectbackground", "#2b3b52", "-font",
                  PixelmapApp::_font_obj(9), "-exportselection", 0});
    interp_.call({"pack", sec_.list, "-fill", "x", "-padx", 10});
    scope_.add(interp_.bind(
        sec_.list, "<<ListboxSelect>>",
        [&app = app_, kind = kind_](tk::Event&) { app._on_cable_list_select(kind); }, tk::BindMode::add,
        app_.root));
    const std::string bar = frame(10, tk::Obj::list({4, 8}));
    BtnOptions small;
    small.fs = 8;
    const std::string add = app_._btn(
        bar, add_label, [&app = app_, kind = kind_] { app._add_cable(kind); }, small);
    interp_.call({"pack", add, "-side", "left", "-padx", tk::Obj::list({0, 4})});
    BtnOptions red = small;
    red.fg = RED;
    const std::string del = app_._btn(
        bar, "Delete", [&app = app_, kind = kind_] { app._delete_cable(kind); }, red);
    interp_.call({"pack", del, "-side", "left", "-padx", tk::Obj::list({0, 4})});
    const std::string clr = app_._btn(
        bar, "Clear all", [&app = app_, kind = kind_] { app._clear_all_cables(kind); }, red);
    interp_.call({"pack", clr, "-side", "left"});
  }

  // The selected cable's fields: name, outputs, line width and colour, in a grid of rows; the data
  // section's capacity follows in the same grid.
  void cable_fields(const std::string& item_label, const std::string& out_label,
                    const std::string& backup_label) {
    // capacity() adds another row to this grid, so this method has to run before it.
    grid_ = frame(10, 0);
    sec_.name = var("");
    sec_.out = var("");
    sec_.backup = var("");
    sec_.width = var("3");
    // The three entries share one commit callback, because _apply_cable_fields writes all the
    // cable's fields at once.
    for (auto [text, v] : {std::pair{item_label, sec_.name.get()}, std::pair{out_label, sec_.out.get()},
                           std::pair{backup_label, sec_.backup.get()}}) {
      const std::string e = app_._entry(grid_, *v, 20);
      on_commit(e, [&app = app_, kind = kind_] { app._apply_cable_fields(kind); });
      row_ = app_._row(grid_, text, e, row_);
    }
    // A grid row takes one widget, so the entry and its unit are packed into a frame that stands
    // as that widget.
    const std::string wf = grid_ + ".wf";
    interp_.call({"frame", wf, "-background", CARD});
    const std::string we = app_._entry(wf, *sec_.width, 4);
    interp_.call({"pack", we, "-side", "left"});
    on_commit(we, [&app = app_, kind = kind_] { app._apply_cable_fields(kind); });
    interp_.call({"pack", label(wf, "px"), "-side", "left", "-padx", tk::Obj::list({4, 0})});
    row_ = app_._row(grid_, "Line width", wf, row_);
    const std::string cf = grid_ + ".cf";
    interp_.call({"frame", cf, "-background", CARD});
    sec_.color_swatch = cf + ".sw";
    // This is just the starting colour; _load_cable_fields replaces it with that of the active
    // cable. A frame has no click command of its own, hence the binding below.
    interp_.call({"frame", sec_.color_swatch, "-width", px(24), "-height", px(18), "-background",
                  data_ ? DEFAULT_ROUTE_COLORS[0] : DEFAULT_POWER_COLOR, "-cursor", "hand2"});
    interp_.call({"pack", sec_.color_swatch, "-side", "left"});
    scope_.add(interp_.bind(
        sec_.color_swatch, "<Button-1>",
        [&app = app_, kind = kind_](tk::Event&) { app._pick_cable_color(kind); }, tk::BindMode::add,
        app_.root));
    row_ = app_._row(grid_, "Colour", cf, row_);
  }

  // Capacity (the data section's): a plain maximum, or converter boxes that decide it while they are on.
  void capacity() {
    PixelmapApp& app = app_;
    // These variables belong to the app, not the section, since only data routing has a capacity.
    // Code that uses them checks for null, as they do not exist until this part is built.
    app.v_route_max_per_proc = var(std::to_string(pm_->max_data_outputs_per_processor));
    app.v_route_cvt_enabled = var(pm_->route_cvt_enabled ? "1" : "0");
    app.v_route_cvt_size = var(std::to_string(pm_->route_cvt_size));
    app.v_route_cvt_boxes = var(std::to_string(pm_->route_cvt_boxes_per_processor));
    const std::string mf = grid_ + ".mf";
    interp_.call({"frame", mf, "-background", CARD});
    // The path is kept so that _update_max_per_proc_state can disable the entry while CVT boxes
    // are on.
    app._route_max_proc_entry = app._entry(mf, *app.v_route_max_per_proc, 4);
    interp_.call({"pack", app._route_max_proc_entry, "-side", "left"});
    // This entry needs its own apply method: _apply_cable_gen_settings stores the CVT fields but
    // not the plain maximum.
    on_commit(app._route_max_proc_entry, [&app] { app._apply_max_data_outputs(); });
    interp_.call({"pack", label(mf, "outputs"), "-side", "left", "-padx", tk::Obj::list({4, 0})});
    // The returned row number is dropped because this is the grid's last row; the widgets that
    // follow are packed below the grid.
    app._row(grid_, "Max outputs/processor", mf, row_);
    const std::string cvf = frame(10, tk::Obj::list({0, 4}));
    const std::string cvc = cvf + ".cvt";
    // ttk changes the variable before it runs the command, so the callback stores the new state
    // and then enables or disables the maximum entry to match.
    interp_.call({"ttk::checkbutton", cvc, "-text", "Use CVT boxes (e.g. Novastar MX series)", "-variable",
                  app.v_route_cvt_enabled->name(), "-style", PixelmapApp::style("Card.TCheckbutton"),
                  "-cursor", "hand2", "-command", interp_.command(app.root, [&app] {
                    app._apply_cable_gen_settings("data");
                    app._update_max_per_proc_state();
                  })});
    interp_.call({"pack", cvc, "-side", "left"});
    for (auto [text, v] : {std::pair{"Outputs per CVT box:", app.v_route_cvt_size.get()},
                           std::pair{"CVT boxes per processor:", app.v_route_cvt_boxes.get()}}) {
      const std::string f = frame(tk::Obj::list({24, 10}), tk::Obj::list({0, 8}));
      interp_.call({"pack", label(f, text), "-side", "left"});
      const std::string e = app._entry(f, *v, 4);
      interp_.call({"pack", e, "-side", "left", "-padx", tk::Obj::list({4, 0})});
      on_commit(e, gen_);
    }
    // label() puts a dot after its parent, so the root is passed as an empty string. The note's
    // rule in numbers: 2 boxes with 10 outputs each make a processor full at 20 outputs, whatever
    // the plain maximum says.
    const std::string cnote = label(
        parent_ == "." ? std::string() : parent_,
        "(with CVT boxes on, this \u2014 not \"Max outputs/processor\" above \u2014 decides when a processor "
        "is full: boxes x outputs/box)");
    interp_.call({cnote, "configure", "-wraplength", px(340), "-justify", "left"});
    interp_.call(
        {"pack", cnote, "-anchor", "w", "-padx", tk::Obj::list({24, 10}), "-pady", tk::Obj::list({0, 4})});
    // Brings the entry in line with the initial checkbox value, which no click has announced.
    app._update_max_per_proc_state();
  }

  // Auto Snake's start corner, axis, tiles a run and walk, first taken from the pixelmap current while
  // the tab is built.
  void snake_settings() {
    const bool route = data_;
    const std::string corner0 = route ? pm_->route_snake_corner : pm_->power_snake_corner;
    const std::string axis0 = route ? pm_->route_snake_axis : pm_->power_snake_axis;
    // An axis key missing from the map shows the label for "rows", the same fallback that
    // _load_cable_gen_settings uses.
    const auto axis_label = [](const std::string& k) {
      const auto& m = AXIS_KEY_TO_LABEL();
      auto it = m.find(k);
      return it != m.end() ? it->second : m.at("rows");
    };
    const std::string row1 = frame(10, tk::Obj::list({8, 0}));
    interp_.call({"pack", label(row1, "Auto Snake:"), "-side", "left"});
    // An empty stored corner would leave the readonly box blank, so the first of the allowed
    // corners is shown instead.
    sec_.snake_corner = var(corner0.empty() ? "top-left" : corner0);
    std::vector<tk::Obj> corners(_CORNERS.begin(), _CORNERS.end());
    const std::string cc = row1 + ".corner";
    interp_.call({"ttk::combobox", cc, "-textvariable", sec_.snake_corner->name(), "-state", "readonly",
                  "-width", 10, "-values", tk::Obj::list(corners), "-style",
                  PixelmapApp::style("TCombobox")});
    ui::dark_dropdown_list(interp_, cc, PixelmapApp::dropdown_list());
    ui::pass_wheel_on(interp_, cc);
    interp_.call({"pack", cc, "-side", "left", "-padx", 4});
    sec_.snake_axis = var(axis_label(axis0));
    std::vector<tk::Obj> axes;
    for (const auto& [l, k] : AXIS_LABEL_TO_KEY)
      axes.emplace_back(l);
    const std::string ac = row1 + ".axis";
    interp_.call({"ttk::combobox", ac, "-textvariable", sec_.snake_axis->name(), "-state", "readonly",
                  "-width", 16, "-values", tk::Obj::list(axes), "-style", PixelmapApp::style("TCombobox")});
    ui::dark_dropdown_list(interp_, ac, PixelmapApp::dropdown_list());
    ui::pass_wheel_on(interp_, ac);
    interp_.call({"pack", ac, "-side", "left", "-padx", tk::Obj::list({0, 4})});
    // ttk raises this event when the user picks an entry from the list, not when the variable is
    // set, so loading a pixelmap does not start an apply through it.
    for (const std::string& c : {cc, ac})
      scope_.add(interp_.bind(
          c, "<<ComboboxSelected>>", [gen = gen_](tk::Event&) { gen(); }, tk::BindMode::add, app_.root));
    sec_.snake_n = var(std::to_string(route ? pm_->route_snake_n : pm_->power_snake_n));
    // The count goes on a line of its own: the properties column is too narrow for all four.
    const std::string row1b = frame(tk::Obj::list({24, 10}), tk::Obj::list({2, 0}));
    const std::string ne = app_._entry(row1b, *sec_.snake_n, 4);
    interp_.call({"pack", ne, "-side", "left"});
    on_commit(ne, gen_);
    interp_.call({"pack", label(row1b, "tiles/run"), "-side", "left", "-padx", 4});
    const std::string mode0 = route ? pm_->route_snake_mode : pm_->power_snake_mode;
    sec_.snake_mode = var(mode0.empty() ? "snake" : mode0);
    // Must come before the first radio(), which puts this command into the button it makes.
    // backup_and_generate() uses it too, so snake_settings() has to run first.
    apply_gen_ = interp_.command(app_.root, gen_);
    bool first = true;
    for (auto [text, value] :
         {std::pair{"Snake (zigzag)", "snake"}, std::pair{"Left to right, no zigzag", "raster"},
          std::pair{"Left to right, new line per row leftover", "raster_rows"}}) {
      // Only the first mode gets space above it, which keeps the three buttons together as a
      // group.
      const std::string f = frame(10, first ? tk::Obj::list({4, 0}) : tk::Obj(0));
      first = false;
      interp_.call({"pack", radio(f, text, *sec_.snake_mode, value), "-anchor", "w"});
    }
    // The note explains the "raster_rows" mode: a row of 12 tiles at 9 a run gives one run of 9
    // and one of 3, and the next row begins a new run.
    const std::string note =
        label(parent_ == "." ? std::string() : parent_,
              "(e.g. 9 tiles/run, 3 left over at the end of a row \u2014 those 3 start a fresh "
              "line instead of borrowing tiles from the next row)");
    interp_.call({note, "configure", "-wraplength", px(340), "-justify", "left"});
    interp_.call(
        {"pack", note, "-anchor", "w", "-padx", tk::Obj::list({24, 10}), "-pady", tk::Obj::list({0, 4})});
  }

  // Auto Snake's backup ports, then the manual drawing switch, Clear path and Generate.
  void backup_and_generate() {
    const bool route = data_;
    sec_.snake_backup = var((route ? pm_->route_snake_backup : pm_->power_snake_backup) ? "1" : "0");
    const std::string bmode0 = route ? pm_->route_snake_backup_mode : pm_->power_snake_backup_mode;
    // An empty stored mode would leave neither radio button marked, so "adjacent" is chosen.
    sec_.snake_backup_mode = var(bmode0.empty() ? "adjacent" : bmode0);
    sec_.snake_backup_offset =
        var(std::to_string(route ? pm_->route_snake_backup_offset : pm_->power_snake_backup_offset));
    const std::string bf = frame(10, tk::Obj::list({4, 0}));
    const std::string bc = bf + ".chk";
    interp_.call({"ttk::checkbutton", bc, "-text", "Auto-fill backup port", "-variable",
                  sec_.snake_backup->name(), "-style", PixelmapApp::style("Card.TCheckbutton"), "-cursor",
                  "hand2", "-command", apply_gen_});
    interp_.call({"pack", bc, "-side", "left"});
    const std::string adj = frame(tk::Obj::list({28, 10}), tk::Obj::list({2, 0}));
    interp_.call(
        {"pack",
         radio(adj, "Main 1\u2192bu 2, Main 3\u2192bu 4, \u2026", *sec_.snake_backup_mode, "adjacent"),
         "-anchor", "w"});
    const std::string off = frame(tk::Obj::list({28, 10}), 0);
    // The offset entry stands right after this button's text and completes it: with 10 in the
    // entry, main 1 goes to backup 11.
    interp_.call(
        {"pack", radio(off, "Main N\u2192bu N+", *sec_.snake_backup_mode, "offset"), "-side", "left"});
    const std::string oe = app_._entry(off, *sec_.snake_backup_offset, 4);
    interp_.call({"pack", oe, "-side", "left", "-padx", tk::Obj::list({2, 0})});
    on_commit(oe, gen_);
    const std::string example = frame(tk::Obj::list({52, 10}), tk::Obj::list({0, 8}));
    interp_.call(
        {"pack", label(example, "(e.g. main 1\u2192bu 11, main 2\u2192bu 12, \u2026)"), "-side", "left"});
    const std::string drow = frame(10, tk::Obj::list({6, 0}));
    const std::string dchk = drow + ".draw";
    // The switch shares its variable with the app, so v_draw_route and v_draw_power must exist
    // before the tab is built. Through them _toggle_draw_cable and _load_cabling_panel can turn
    // the switch off by code.
    interp_.call({"ttk::checkbutton", dchk, "-text", "Draw manually \u2014 click tiles on the preview",
                  "-variable", (data_ ? app_.v_draw_route : app_.v_draw_power)->name(), "-style",
                  PixelmapApp::style("Card.TCheckbutton"), "-cursor", "hand2", "-command",
                  interp_.command(app_.root, [&app = app_, kind = kind_] { app._toggle_draw_cable(kind); })});
    interp_.call({"pack", dchk, "-side", "left"});
    // "Clear path" under the switch: beside it, the two do not fit the properties column.
    const std::string crow = frame(10, tk::Obj::list({2, 8}));
    BtnOptions small;
    small.fs = 8;
    const std::string cp = app_._btn(
        crow, "Clear path", [&app = app_, kind = kind_] { app._clear_cable_path(kind); }, small);
    interp_.call({"pack", cp, "-side", "right"});
    const std::string grow = frame(10, tk::Obj::list({0, 10}));
    BtnOptions bold;
    bold.fs = 9;
    bold.weight = "bold";
    // Generate has a callback of its own rather than gen_: storing the settings leaves the
    // existing cables alone, while this button replaces them.
    const std::string gb = app_._btn(
        grow, "Generate", [&app = app_, kind = kind_] { app._auto_snake(kind); }, bold);
    interp_.call({"pack", gb, "-fill", "x"});
  }

 private:
  // Builds a path directly under the parent: for data in the root, the heading is ".routehead0",
  // the list ".routelist1" and the button bar ".routef2". The key in front keeps the two sections
  // apart although they share a parent.
  std::string name(const char* stem) { return base_ + stem + std::to_string(seq_++); }
  std::unique_ptr<tk::Var> var(const std::string& initial) {
    return std::make_unique<tk::Var>(interp_, initial);
  }
  // Creates the label without packing it, so the caller decides where it goes. It draws from the
  // same counter as name(), so two labels in one frame never collide.
  std::string label(const std::string& in, const std::string& text) {
    const std::string l = in + "." + key_ + "l" + std::to_string(seq_++);
    interp_.call({"label", l, "-text", text, "-font", PixelmapApp::_font_obj(8), "-foreground", FG_DIM,
                  "-background", CARD});
    return l;
  }
  // Unlike label() and radio(), this packs what it makes, so the order of the calls is the order
  // of the lines from top to bottom.
  std::string frame(tk::Obj padx, tk::Obj pady) {
    const std::string f = name("f");
    interp_.call({"frame", f, "-background", CARD});
    interp_.call({"pack", f, "-fill", "x", "-padx", padx, "-pady", pady});
    return f;
  }
  // Return commits without leaving the field, and leaving it afterwards commits again. The
  // callback must therefore give the same result when run twice on the same text.
  void on_commit(const std::string& w, std::function<void()> fn) {
    for (const char* ev : {"<FocusOut>", "<Return>"})
      scope_.add(interp_.bind(
          w, ev, [fn](tk::Event&) { fn(); }, tk::BindMode::add, app_.root));
  }
  // Buttons that share one variable form a group, and a click stores the whole Auto Snake section
  // through apply_gen_, which must already be set.
  std::string radio(const std::string& in, const char* text, const tk::Var& v, const char* value) {
    const std::string b = in + "." + key_ + "r" + std::to_string(seq_++);
    interp_.call({"ttk::radiobutton", b, "-text", text, "-variable", v.name(), "-value", value, "-style",
                  PixelmapApp::style("Card.TRadiobutton"), "-cursor", "hand2", "-command", apply_gen_});
    return b;
  }

  PixelmapApp& app_;
  tk::Interp& interp_;
  tk::Scope& scope_;
  // Copies, not references, because the callbacks and later parts need them beyond the
  // constructor's arguments.
  const std::string parent_, kind_;
  const bool data_;
  // Members are initialised in the order of their declaration: key_ needs data_, and base_ needs
  // key_. Keep that order when adding fields.
  const std::string key_;
  PixelmapApp::CableSection& sec_;
  // Stands in when there is no pixelmap to show; pm_ then points here, so the parts can read pm_
  // without a null check.
  const Pixelmap defaults_;
  const Pixelmap* pm_;
  const std::string base_;
  int seq_ = 0;
  // Applies the section's Auto Snake fields to the current pixelmap; apply_gen_ is its Tcl command.
  std::function<void()> gen_;
  std::string apply_gen_;
  // The grid frame from cable_fields(), shared with capacity().
  std::string grid_;
  // The next free grid row, advanced by what _row returns.
  int row_ = 0;
};

}  // namespace

// Both sections are packed into the same parent from top to bottom, so the order of the calls puts
// data above the rule and power below it.
void PixelmapApp::_build_cabling_tab(const std::string& parent) {
  _build_cable_section(parent, "data", "DATA ROUTING", "+ Route", "Route name", "Processor output",
                       "Backup output (at far end)", 5);
  const std::string rule = (parent == "." ? std::string() : parent) + ".cabrule";
  interp.call({"frame", rule, "-background", BORDER, "-height", 1});
  interp.call({"pack", rule, "-fill", "x", "-padx", 10, "-pady", tk::Obj::list({12, 8})});
  _build_cable_section(parent, "power", "POWER ROUTING", "+ Power", "Power name", "Outlet / circuit",
                       "Backup outlet (at far end)", 4);
}

void PixelmapApp::_build_cable_section(const std::string& parent, const std::string& kind,
                                       const std::string& title, const std::string& add_label,
                                       const std::string& item_label, const std::string& out_label,
                                       const std::string& backup_label, int list_height) {
  // The steps below depend on their order: the fields make the grid that the capacity row joins,
  // and the snake settings create the command that the backup controls use.
  CableSectionBuilder b(*this, scope_, _replay_pm, parent, kind);
  b.heading_and_list(title, add_label, list_height);
  b.cable_fields(item_label, out_label, backup_label);
  if (kind == "data") b.capacity();
  b.snake_settings();
  b.backup_and_generate();
}

// Gives either kind as a Route, so the commands below edit name, outputs, colour and path without
// caring which list the cable is in. Null means no pixelmap or no active cable.
Route* PixelmapApp::_current_cable(const std::string& kind) {
  if (kind == "data") return current_route();
  return current_power_group();
}

// Rebuilds the list so that row i is cable i of the pixelmap. _on_cable_list_select depends on
// that match, so rows must not be sorted or filtered here.
void PixelmapApp::_refresh_cable_list(const Pixelmap& pm, const std::string& kind) {
  const CableSection& sec = _section(kind);
  if (sec.list.empty()) return;
  interp.call({sec.list, "delete", 0, "end"});
  const std::optional<std::string>& active = kind == "data" ? active_route_id : active_power_id;
  // A generic lambda, because routes and power groups are held in vectors of different types.
  auto fill = [&](const auto& cables) {
    for (std::size_t i = 0; i < cables.size(); ++i) {
      // Names come from project files: each row goes in as one value, never as script.
      interp.call({sec.list, "insert", "end",
                   cables[i].name + " \u2014 " + std::to_string(cables[i].path.size()) + " tiles"});
      // Selecting by code does not raise <<ListboxSelect>>, so marking the active row does not
      // call the select handler.
      if (active && cables[i].id == *active) interp.call({sec.list, "selection", "set", static_cast<int>(i)});
    }
  };
  if (kind == "data")
    fill(pm.routes);
  else
    fill(pm.power_groups);
}

void PixelmapApp::_load_cable_fields(const std::string& kind) {
  CableSection& sec = _section(kind);
  // The variables do not exist until the section is built, and then there is nothing to fill.
  if (!sec.name) return;
  // The active cable of the pixelmap the tab loads from.
  const Pixelmap* pm = _panel_pixelmap();
  const Route* c = pm ? _active_cable(*pm, kind) : nullptr;
  // While the flag is up the apply methods return at once, so half-loaded fields cannot be written
  // back into a cable. It is lowered on the error path too, or later edits would be ignored.
  _suspend_apply = true;
  try {
    if (c) {
      sec.name->set(c->name);
      sec.out->set(c->processor_out);
      sec.backup->set(c->backup_out);
      sec.width->set(std::to_string(c->line_width));
      try {
        interp.call({sec.color_swatch, "configure", "-background", c->color});
      } catch (const tk::Error&) {  // a colour the toolkit rejects shows white, as the renderer draws it
        interp.call({sec.color_swatch, "configure", "-background", "#ffffff"});
      }
    } else {
      sec.name->set("");
      sec.out->set("");
      sec.backup->set("");
      sec.width->set("3");
    }
  } catch (...) {
    _suspend_apply = false;
    throw;
  }
  _suspend_apply = false;
}

// Copies the pixelmap's stored settings into the section's variables. It does not raise
// _suspend_apply itself; _fill_cabling_panel does that around the call.
void PixelmapApp::_load_cable_gen_settings(const std::string& kind) {
  CableSection& sec = _section(kind);
  const Pixelmap* pm = _panel_pixelmap();
  if (!pm || !sec.snake_n) return;
  const bool route = kind == "data";
  const auto& m = AXIS_KEY_TO_LABEL();
  const SnakeFields& f = snake_fields(kind);
  const auto it = m.find(pm->*f.axis);
  sec.snake_corner->set(pm->*f.corner);
  sec.snake_axis->set(it != m.end() ? it->second : m.at("rows"));
  sec.snake_n->set(std::to_string(pm->*f.n));
  sec.snake_mode->set(pm->*f.mode);
  sec.snake_backup->set_bool(pm->*f.backup);
  sec.snake_backup_mode->set(pm->*f.backup_mode);
  sec.snake_backup_offset->set(std::to_string(pm->*f.backup_offset));
  // The capacity variables exist only for data routing. The entry's state is updated last, since
  // it depends on the CVT value just set.
  if (route && v_route_max_per_proc) {
    v_route_max_per_proc->set(std::to_string(pm->max_data_outputs_per_processor));
    v_route_cvt_enabled->set_bool(pm->route_cvt_enabled);
    v_route_cvt_size->set(std::to_string(pm->route_cvt_size));
    v_route_cvt_boxes->set(std::to_string(pm->route_cvt_boxes_per_processor));
    _update_max_per_proc_state();
  }
}

void PixelmapApp::_apply_max_data_outputs() {
  if (_suspend_apply) return;
  Pixelmap* pm = current_pixelmap();
  if (!pm || !v_route_max_per_proc) return;
  // The current value and the lower bound 1 go to _int with the typed text, and the result is
  // capped at LIMIT_COUNT.
  pm->max_data_outputs_per_processor = std::min<std::int64_t>(
      LIMIT_COUNT, _int(v_route_max_per_proc->get(), pm->max_data_outputs_per_processor, 1));
  // Writes the stored number back, so the entry shows what was kept when the typed text was out of
  // range.
  v_route_max_per_proc->set(std::to_string(pm->max_data_outputs_per_processor));
}

void PixelmapApp::_update_max_per_proc_state() {
  if (_route_max_proc_entry.empty()) return;
  const bool on = v_route_cvt_enabled && v_route_cvt_enabled->get_bool_or(false);
  // The disabled colours are set explicitly so that the greyed entry still fits the dark card.
  interp.call({_route_max_proc_entry, "configure", "-state", on ? "disabled" : "normal",
               "-disabledbackground", CARD2, "-disabledforeground", FG_DIM});
}

void PixelmapApp::_on_cable_list_select(const std::string& kind) {
  Pixelmap* pm = current_pixelmap();
  const CableSection& sec = _section(kind);
  if (!pm) return;
  const auto sel = interp.call_list({sec.list, "curselection"});
  // The event can also arrive with no row selected; the active cable then stays as it is.
  if (sel.empty()) return;
  const std::size_t i = std::stoul(sel.front());
  std::optional<std::string>& active = kind == "data" ? active_route_id : active_power_id;
  // The index is checked against the vector before use, so a row without a matching cable leaves
  // the active id unchanged.
  if (kind == "data" && i < pm->routes.size()) active = pm->routes[i].id;
  if (kind != "data" && i < pm->power_groups.size()) active = pm->power_groups[i].id;
  _load_cable_fields(kind);
  _redraw_preview();
}

void PixelmapApp::_add_cable(const std::string& kind) {
  Pixelmap* pm = current_pixelmap();
  if (!pm) return;
  // A new cable's id is one that no object of the project has, or the next load would rename one.
  auto used = project_ids(project);
  if (kind == "data") {
    Route r{Args::object()};
    r.id = unused_id(used);
    // Name, output label and colour are asked for before the push, so the pixelmap works them out
    // from the existing routes alone.
    r.name = pm->next_data_route_name();
    r.processor_out = pm->next_data_processor_label();
    r.color = pm->next_route_color();
    // Pushes a copy, so r.id can still be read on the next line.
    pm->routes.push_back(r);
    active_route_id = r.id;
  } else {
    PowerGroup g{Args::object()};
    g.id = unused_id(used);
    // Numbered by count: two existing circuits give "Power 3".
    g.name = "Power " + std::to_string(pm->power_groups.size() + 1);
    pm->power_groups.push_back(g);
    active_power_id = g.id;
  }
  // Runs after the active id is set, so the rebuilt list marks the new cable's row and the fields
  // load its values.
  _refresh_cable_list(*pm, kind);
  _load_cable_fields(kind);
  _redraw_preview();
}

void PixelmapApp::_delete_cable(const std::string& kind) {
  Pixelmap* pm = current_pixelmap();
  const Route* c = _current_cable(kind);
  if (!pm || !c) return;
  // The id is copied because c points into the list that is about to lose that element; comparing
  // through c during the erase would read moved data.
  const std::string id = c->id;
  std::optional<std::string>& active = kind == "data" ? active_route_id : active_power_id;
  auto drop = [&](auto& cables) {
    std::erase_if(cables, [&](const Route& r) { return r.id == id; });
    // The first remaining cable becomes active, or none if the list is now empty, so the active id
    // never names the deleted cable.
    active = cables.empty() ? std::nullopt : std::optional<std::string>(cables.front().id);
  };
  if (kind == "data")
    drop(pm->routes);
  else
    drop(pm->power_groups);
  _refresh_cable_list(*pm, kind);
  _load_cable_fields(kind);
  _redraw_preview();
}

void PixelmapApp::_clear_all_cables(const std::string& kind) {
  Pixelmap* pm = current_pixelmap();
  if (!pm) return;
  // With nothing to clear, the list, the fields and the preview are left as they are.
  if (kind == "data" ? pm->routes.empty() : pm->power_groups.empty()) return;
  if (kind == "data")
    pm->routes.clear();
  else
    pm->power_groups.clear();
  (kind == "data" ? active_route_id : active_power_id).reset();
  _refresh_cable_list(*pm, kind);
  _load_cable_fields(kind);
  _redraw_preview();
}

void PixelmapApp::_apply_cable_fields(const std::string& kind) {
  if (_suspend_apply) return;
  Route* c = _current_cable(kind);
  if (!c) return;
  const CableSection& sec = _section(kind);
  // A blank name keeps the old one, so a cable always has something to show in the list. The two
  // outputs below may be cleared.
  if (std::string n(text::strip(sec.name->get())); !n.empty()) c->name = n;
  c->processor_out = std::string(text::strip(sec.out->get()));
  c->backup_out = std::string(text::strip(sec.backup->get()));
  c->line_width = std::min<std::int64_t>(LIMIT_STROKE_PX, _int(sec.width->get(), c->line_width, 1));
  // The list row shows the cable's name, so it is rebuilt after each commit; the preview is
  // redrawn for the same change.
  if (Pixelmap* pm = current_pixelmap()) _refresh_cable_list(*pm, kind);
  _redraw_preview();
}

void PixelmapApp::_pick_cable_color(const std::string& kind) {
  Route* c = _current_cable(kind);
  if (!c) return;
  // Remembered to tell whether the cable that is active after the dialog is still the one the
  // colour was chosen for.
  const std::string id = c->id;
  const auto chosen = _choose_colour(kind == "data" ? "Colour" : "Power colour", c->color);
  // The chooser ran the event loop: the cable may have gone meanwhile.
  if (!chosen || !(c = _current_cable(kind)) || c->id != id) return;
  c->color = *chosen;
  interp.call({_section(kind).color_swatch, "configure", "-background", *chosen});
  _redraw_preview();
}

// Runs after the checkbox has changed its variable, so it reads the new state. cabling_mode holds
// one value for both kinds, "route", "power" or "select", so just one kind can be drawn at a time.
void PixelmapApp::_toggle_draw_cable(const std::string& kind) {
  const bool data = kind == "data";
  const bool on = (data ? v_draw_route : v_draw_power)->get_bool_or(false);
  // Setting the other switch by code does not run its command, so this method is not called again
  // for the other kind.
  if (on) {
    (data ? v_draw_power : v_draw_route)->set_bool(false);
    cabling_mode = data ? "route" : "power";
    // Drawing needs a cable to put tiles into, so the first one is made here if none is active.
    if (!_current_cable(kind)) _add_cable(kind);
  } else {
    cabling_mode = "select";
  }
  _update_mode_line();
}

void PixelmapApp::_clear_cable_path(const std::string& kind) {
  Route* c = _current_cable(kind);
  if (!c) return;
  // The cable itself stays, with its name, outputs and colour; its row then reads "0 tiles".
  c->path.clear();
  if (Pixelmap* pm = current_pixelmap()) _refresh_cable_list(*pm, kind);
  _redraw_preview();
}

void PixelmapApp::_apply_cable_gen_settings(const std::string& kind) {
  if (_suspend_apply) return;
  Pixelmap* pm = current_pixelmap();
  const CableSection& sec = _section(kind);
  if (!pm || !sec.snake_n) return;
  const bool route = kind == "data";
  // Returns the value if it is allowed and otherwise the first one listed, so an unknown mode
  // becomes "snake". The list must not be empty, and its first entry must be the wanted default.
  auto one_of = [](const std::string& v, std::initializer_list<const char*> allowed) {
    for (const char* a : allowed)
      if (v == a) return v;
    return std::string(*allowed.begin());
  };
  const std::string corner =
      one_of(sec.snake_corner->get(), {"top-left", "top-right", "bottom-left", "bottom-right"});
  const std::string mode = one_of(sec.snake_mode->get(), {"snake", "raster", "raster_rows"});
  // The combobox holds a label, while the pixelmap stores the key.
  const std::string axis = axis_key(sec.snake_axis->get());
  const std::string bmode = one_of(sec.snake_backup_mode->get(), {"adjacent", "offset"});
  const bool backup = sec.snake_backup->get_bool_or(false);
  // The value already stored is handed to _int with the text and the lower bound 1; the result is
  // capped at LIMIT_COUNT.
  auto count = [&](const tk::Var& v, std::int64_t current) {
    return std::min<std::int64_t>(LIMIT_COUNT, _int(v.get(), current, 1));
  };
  const SnakeFields& f = snake_fields(kind);
  // Stores the settings without changing a cable or redrawing; they shape the cables when Generate
  // is pressed.
  pm->*f.corner = corner;
  pm->*f.n = count(*sec.snake_n, pm->*f.n);
  pm->*f.mode = mode;
  pm->*f.axis = axis;
  pm->*f.backup = backup;
  pm->*f.backup_mode = bmode;
  pm->*f.backup_offset = count(*sec.snake_backup_offset, pm->*f.backup_offset);
  // Each capacity variable is checked on its own, because the data section's parts are created in
  // turn.
  if (route) {
    if (v_route_cvt_enabled) pm->route_cvt_enabled = v_route_cvt_enabled->get_bool_or(pm->route_cvt_enabled);
    if (v_route_cvt_size) pm->route_cvt_size = count(*v_route_cvt_size, pm->route_cvt_size);
    if (v_route_cvt_boxes)
      pm->route_cvt_boxes_per_processor = count(*v_route_cvt_boxes, pm->route_cvt_boxes_per_processor);
  }
}

void PixelmapApp::_auto_snake(const std::string& kind) {
  Pixelmap* pm = current_pixelmap();
  // The active cable is the seed for the generated ones, so generating needs one to exist;
  // otherwise the user is asked to add it.
  const Route* seed = _current_cable(kind);
  if (!pm || !seed) {
    _mbox({"tk_messageBox", "-type", "ok", "-icon", "info", "-title", "QOR Pixelmap", "-message",
           std::string("Add a ") + (kind == "data" ? "route" : "power circuit") + " first."});
    return;
  }
  const CableSection& sec = _section(kind);
  AutoSnakeSettings s;
  // The settings are read from the widgets, not from the pixelmap, so Generate uses what is on
  // screen. The two counts are passed on as text.
  s.n_text = sec.snake_n->get();
  s.corner = sec.snake_corner->get();
  s.mode = sec.snake_mode->get();
  s.axis_label = sec.snake_axis->get();
  s.backup = sec.snake_backup->get_bool_or(false);
  s.backup_mode = sec.snake_backup_mode->get();
  s.backup_offset_text = sec.snake_backup_offset->get();
  const Route seed_copy = *seed;  // the seed goes with the list it belongs to
  // Returns the id to make active, which is stored before the list and fields are refreshed from
  // it.
  const auto first = auto_snake_generate(*pm, kind, s, seed_copy, project_ids(project));
  (kind == "data" ? active_route_id : active_power_id) = first;
  _refresh_cable_list(*pm, kind);
  _load_cable_fields(kind);
  _redraw_preview();
}

// Used when another pixelmap becomes current: besides filling the tab, it ends manual drawing, so
// that clicks on the preview do not extend a cable of the newly shown pixelmap by surprise.
void PixelmapApp::_load_cabling_panel() {
  if (!current_pixelmap()) return;
  _fill_cabling_panel();
  // Clearing the switches by code does not run their commands, so cabling_mode has to be set here
  // as well.
  v_draw_route->set_bool(false);
  v_draw_power->set_bool(false);
  cabling_mode = "select";
}

void PixelmapApp::_fill_cabling_panel() {
  const Pixelmap* pm = _panel_pixelmap();
  // When _defer_load returns true, nothing is filled by this call.
  if (!pm || _defer_load(tab_cabling_)) return;
  for (const char* kind : {"data", "power"}) {
    _refresh_cable_list(*pm, kind);
    _load_cable_fields(kind);
    // Raised only after _load_cable_fields, which lowers the flag when it finishes. The flag is a
    // plain bool and does not count, so raising it earlier would leave the settings unprotected.
    _suspend_apply = true;
    try {
      _load_cable_gen_settings(kind);
    } catch (...) {
      _suspend_apply = false;
      throw;
    }
    _suspend_apply = false;
  }
}

}  // namespace qorpixelmap
