// The pixel-map window shell: construction of PixelmapApp, the theme and widget makers, the tool
// state file and the export report. The project tree and its commands are in project_tree.cpp, the
// entry points in pixelmap_tool.cpp.

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <string_view>
#include <utility>

#include "platform/start_files.h"
#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/pixelmap_tool.h"
#include "qorpixelmap/render/export.h"
#include "qorpixelmap/render/logos.h"
#include "qorpixelmap/render/renderer.h"
#include "qorpixelmap/window/dpi.h"
#include "qorpixelmap/window/pixelmap_app.h"
#include "text/case.h"
#include "text/json.h"
#include "ui/first_view.h"
#include "ui/flat_look.h"
#include "ui/fonts.h"
#include "ui/message_boxes.h"
#include "ui/start_notice.h"

namespace qorpixelmap {

namespace {

std::string join(const std::string& parent, const std::string& name) {
  return (parent == "." ? std::string() : parent) + "." + name;
}

std::string& family() {
  static std::string f = FONT;
  return f;
}

tk::Obj font(int size, const char* weight = nullptr) {
  // Tk loads one font for each description it is given, sorting the installed faces for it: a
  // "normal" weight, Tk's own when none is named, is left out, so that the buttons share the font
  // of the labels of their size.
  if (!weight || std::string_view(weight) == "normal") return tk::Obj::list({family(), size});
  return tk::Obj::list({family(), size, weight});
}

}  // namespace

tk::Obj PixelmapApp::_font_obj(int size, const char* weight) {
  return font(size, weight);
}

// ---- Construction and layout ---------------------------------------------------------------------

PixelmapApp::PixelmapApp(tk::Interp& in, std::string root_in, const PixelmapHost* app, bool standalone_in)
    : interp(in), root(std::move(root_in)), standalone(standalone_in), scope_(in) {
  family() = ui::pick_font_family(interp, FONT);
  PixelmapToolState st = _load_autosaved_state();
  project = std::move(st.project);
  last_pm_logo_path = std::move(st.last_pm_logo_path);
  last_pm_logo_mode = std::move(st.last_pm_logo_mode);
  last_export_codec = std::move(st.last_export_codec);
  last_export_dir = std::move(st.last_export_dir);
  last_export_mode = std::move(st.last_export_mode);
  if (app) export_host = app->export_host;
  const Canvas& canvas0 = project.canvases.front();
  sel_canvas_id = canvas0.id;
  if (!canvas0.pixelmaps.empty()) sel_pm_id = canvas0.pixelmaps.front().id;
  // The first picture's pixelmaps are rendered on a worker while the window is built, their logos
  // scaled first: the preview's first drawing takes them from the cache.
  prepare_pixelmap_renders(canvas0.pixelmaps, [pixelmaps = canvas0.pixelmaps] {
    std::vector<std::pair<LogoSettings, LogoRect>> logos;
    for (const Pixelmap& pm : pixelmaps)
      if (const auto r = pm_logo_rect(pm)) logos.emplace_back(static_cast<const LogoSettings&>(pm), *r);
    make_logos(logos);
  });
  v_draw_route = std::make_unique<tk::Var>(interp, "0");
  v_draw_power = std::make_unique<tk::Var>(interp, "0");
  // Fonts the window's widgets load again and again, kept while it stands: each classic widget made
  // with a font of its own loads its class's default font first, and Tk would unload it each time.
  for (const tk::Obj& f : {tk::Obj("TkDefaultFont"), tk::Obj("TkTextFont"), font(8), font(9)}) {
    try {
      interp.hold_font(f, root);
    } catch (const tk::Error&) {
      // A font Tk cannot read: the widgets meet that themselves.
    }
  }
  _init_style();
  _build();
  _refresh_tree();
  // The window comes up before the preview is drawn: the first drawing of the preview follows the
  // first drawing of the window (or the zoom-fit timer, whichever comes first).
  _preview_deferred = true;
  _show_selection();
  _preview_deferred = false;
  interp.call({"wm", "protocol", root, "WM_DELETE_WINDOW", interp.command(root, [this] { _on_close(); })});
  // A state file that could not be read and was set aside, in one box over the window.
  ui::show_start_notice(interp, root, "QOR Pixelmap", tool_state_notice_lines(module_paths().STATE_FILE),
                        {BG, CARD, CARD2, FG, FG_DIM, ACCENT, BORDER});
  // The preview's first picture is drawn at its fitted zoom once the window's widgets have their
  // sizes, before the window is on the screen: the preview's first drawing shows it. Input methods
  // come back once the whole first view has been drawn (its widgets' exposures all handled), or
  // after two seconds in any case (a window that is never shown).
  ui::lay_out_before_showing(
      interp, root, [this] { _end_startup(); }, [this] { _first_fit(); });
  // The fit of a window whose layout has not come by now.
  scope_.add(interp.after(
      50, [this] { _first_fit(); }, root));
  scope_.add(interp.after(
      2000, [this] { _end_startup(); }, root));
}

void PixelmapApp::_first_fit() {
  if (_first_fit_done) return;
  _first_fit_done = true;
  _initial_zoom_fit();
}

PixelmapApp::~PixelmapApp() {
  _end_startup();
  finish_prepared_renders();
}

void PixelmapApp::_end_startup() {
  _startup_done = true;
  if (_give_back_input_methods) std::exchange(_give_back_input_methods, {})();
}

std::string PixelmapApp::next_name(std::string_view stem) {
  return std::string(stem) + std::to_string(++name_seq_);
}

void PixelmapApp::_build() {
  interp.call({root, "configure", "-background", BG});
  // Ctrl+Z takes back the last drawn cable tile, wherever the focus is in the tool's windows; keys typed
  // in the host's other windows are left to them. The bindings go with the tool's window.
  for (const char* seq : {"<Control-z>", "<Control-Z>"}) {
    scope_.add(interp.bind(
        "all", seq,
        [this](tk::Event& e) {
          if (destroyed) return;
          if (root != "." && e.widget != root && e.widget.rfind(root + ".", 0) != 0) return;
          _undo_last_click();
        },
        tk::BindMode::add, root));
  }
  _build_toolbar(root);
  const std::string body = join(root, next_name("body"));
  interp.call({"frame", body, "-background", BG});
  interp.call({"pack", body, "-fill", "both", "-expand", 1});
  const std::string left = join(body, "left"), right = join(body, "right"), center = join(body, "center");
  interp.call({"frame", left, "-background", BG, "-width", px(240)});
  interp.call({"pack", left, "-side", "left", "-fill", "y", "-padx", tk::Obj::list({10, 6}), "-pady",
               tk::Obj::list({0, 10})});
  _build_tree(left);
  interp.call({"frame", right, "-background", BG, "-width", px(360)});
  interp.call({"pack", right, "-side", "right", "-fill", "y", "-padx", tk::Obj::list({6, 10}), "-pady",
               tk::Obj::list({0, 10})});
  _build_properties(right);
  interp.call({"frame", center, "-background", BG});
  interp.call({"pack", center, "-side", "left", "-fill", "both", "-expand", 1, "-padx", tk::Obj::list({0, 0}),
               "-pady", tk::Obj::list({0, 10})});
  _build_preview(center);
}

void PixelmapApp::_build_toolbar(const std::string& parent) {
  const std::string bar = join(parent, next_name("bar"));
  interp.call({"frame", bar, "-background", BG});
  interp.call({"pack", bar, "-fill", "x", "-padx", 10, "-pady", 10});
  interp.call({"label", join(bar, "title"), "-text", "QOR PIXELMAP", "-font", font(11, "bold"), "-foreground",
               ACCENT, "-background", BG});
  interp.call({"pack", join(bar, "title"), "-side", "left"});
  interp.call({"label", join(bar, "sub"), "-text", "  test patterns \u00b7 LED cabling planner", "-font",
               font(9), "-foreground", FG_DIM, "-background", BG});
  interp.call({"pack", join(bar, "sub"), "-side", "left"});
  struct Item {
    const char* text;
    void (PixelmapApp::*cmd)();
    const char* fg;
    int right_pad;
  };
  const Item items[] = {
      {"Export Pixelmap\u2026", &PixelmapApp::_open_export_dialog_pixelmap, nullptr, 0},
      {"Export Canvas\u2026", &PixelmapApp::_open_export_dialog_canvas, nullptr, 0},
      {"Load\u2026", &PixelmapApp::_load_project, nullptr, 0},
      {"Save\u2026", &PixelmapApp::_save_project, nullptr, 0},
      {"New", &PixelmapApp::_new_project, RED, 16},
  };
  for (const auto& it : items) {
    BtnOptions o;
    if (it.fg) o.fg = it.fg;
    const auto cmd = it.cmd;
    const std::string b = _btn(
        bar, it.text, [this, cmd] { (this->*cmd)(); }, o);
    interp.call({"pack", b, "-side", "right", "-padx", tk::Obj::list({6, it.right_pad})});
  }
}

void PixelmapApp::_build_properties(const std::string& parent) {
  const std::string head = join(parent, "head");
  interp.call({"label", head, "-text", "PROPERTIES", "-font", font(8, "bold"), "-foreground", ACCENT,
               "-background", BG});
  interp.call({"pack", head, "-anchor", "w", "-pady", tk::Obj::list({0, 4})});
  nb = join(parent, "nb");
  interp.call({"ttk::notebook", nb, "-style", style("TNotebook")});
  interp.call({"pack", nb, "-fill", "both", "-expand", 1});
  std::map<std::string, std::string> tabs;
  for (const char* name : {"Canvas", "Pixelmap", "Pattern", "Cabling"}) {
    std::string frame = join(nb, "tab" + text::lower(name));
    interp.call({"frame", frame, "-background", CARD});
    interp.call({nb, "add", frame, "-text", name});
    tabs[name] = frame;
  }
  interp.call({nb, "select", tabs["Canvas"]});
  scope_.add(interp.bind(
      nb, "<<NotebookTabChanged>>",
      [this](tk::Event&) {
        _disable_draw_mode();
        // A tab opened for the first time gets its widgets now, before it is first drawn.
        try {
          const std::string shown = interp.call({nb, "select"});
          const auto all = interp.call_list({nb, "tabs"});
          for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i] == shown)
              if (PendingTab* t = _pending_tab(static_cast<int>(i))) _build_tab(*t);
        } catch (const tk::Error&) {
        }
      },
      tk::BindMode::add, root));
  // Each tab's scrolling frame is made now, so the notebook asks for the same size; the content of
  // the tabs not shown waits until they are first shown or needed.
  tab_pm_.inner = _make_scrollable_tab(tabs["Pixelmap"]);
  tab_pm_.build = &PixelmapApp::_build_pm_tab;
  tab_pm_.load = &PixelmapApp::_load_props_panel;
  tab_pattern_.inner = _make_scrollable_tab(tabs["Pattern"]);
  tab_pattern_.build = &PixelmapApp::_build_pattern_tab;
  tab_pattern_.load = &PixelmapApp::_load_pattern_panel;
  tab_cabling_.inner = _make_scrollable_tab(tabs["Cabling"]);
  tab_cabling_.build = &PixelmapApp::_build_cabling_tab;
  tab_cabling_.load = &PixelmapApp::_fill_cabling_panel;
  tab_canvas_inner_ = _make_scrollable_tab(tabs["Canvas"]);
  _build_canvas_tab(tab_canvas_inner_);
  // The pages take the width of the widest, the Pixelmap page, before the window first shows: a page
  // built when first opened then fits the column as it stands, and the column never moves under the
  // pointer that opened it.
  _widen_tabs(_pm_tab_width(tab_pm_.inner));
  _fit_tabs_to(tab_canvas_inner_);
}

PixelmapApp::PendingTab* PixelmapApp::_pending_tab(int page) {
  switch (page) {
    case 1:
      return &tab_pm_;
    case 2:
      return &tab_pattern_;
    case 3:
      return &tab_cabling_;
    default:
      return nullptr;
  }
}

bool PixelmapApp::_tab_built(int page) const {
  const PendingTab* t = const_cast<PixelmapApp*>(this)->_pending_tab(page);
  return !t || t->built;
}

void PixelmapApp::_build_pending_tabs() {
  for (PendingTab* t : {&tab_pm_, &tab_pattern_, &tab_cabling_})
    _build_tab(*t);
}

void PixelmapApp::_build_tab(PendingTab& t) {
  if (t.built || !t.build) return;
  t.built = true;
  // The tab is made and shows what its last load saw, with the cables that were active then; a tab
  // no load reached starts from the defaults, as it did when the window opened without a pixelmap.
  const std::optional<Pixelmap> shown = std::move(t.shown);
  t.shown.reset();
  _replay_pm = shown ? &*shown : nullptr;
  std::swap(active_route_id, t.route_id);
  std::swap(active_power_id, t.power_id);
  auto restore = [&] {
    _replay_pm = nullptr;
    std::swap(active_route_id, t.route_id);
    std::swap(active_power_id, t.power_id);
  };
  try {
    (this->*t.build)(t.inner);
    if (shown) (this->*t.load)();
  } catch (...) {
    restore();
    throw;
  }
  restore();
  _fit_tabs_to(t.inner);
}

void PixelmapApp::_fit_tabs_to(const std::string& inner) {
  // The pages share one width, given at start (_pm_tab_width); a page whose rows still ask for more
  // widens every page's scrolling area to it, so none of its fields runs past the visible part. Once
  // the page's rows are laid out: nothing is brought forward (no early map of the first view).
  interp.after_idle(
      [this, inner] {
        if (!interp.window_exists(inner)) return;
        // What the page's packed parts ask for: they are laid out by now, the page itself may not be.
        long long need = 0;
        for (const std::string& part : interp.call_list({"winfo", "children", inner})) {
          if (interp.call({"winfo", "manager", part}) != "pack") continue;
          // "-padx" of one value pads both sides, of two each side its own.
          long long pad = 0;
          const auto info = interp.call_list({"pack", "info", part});
          for (std::size_t i = 0; i + 1 < info.size(); i += 2) {
            if (info[i] != "-padx") continue;
            long long a = 0, b = 0;
            const int n = std::sscanf(info[i + 1].c_str(), "%lld %lld", &a, &b);
            pad = n == 2 ? a + b : n == 1 ? 2 * a : 0;
          }
          need = std::max(need, std::stoll(interp.call({"winfo", "reqwidth", part})) + pad);
        }
        _widen_tabs(need);
      },
      root);
}

void PixelmapApp::_widen_tabs(long long need) {
  const std::string* pages[] = {&tab_canvas_inner_, &tab_pm_.inner, &tab_pattern_.inner, &tab_cabling_.inner};
  for (const std::string* page : pages) {
    if (page->empty()) continue;
    const std::string canvas = page->substr(0, page->rfind('.'));
    // No border or ring: the requested width is the canvas's width.
    if (std::stoll(interp.call({"winfo", "reqwidth", canvas})) < need)
      interp.call({canvas, "configure", "-width", need});
  }
}

bool PixelmapApp::_defer_load(PendingTab& t) {
  if (t.built) return false;
  if (const Pixelmap* pm = current_pixelmap()) {
    t.shown = *pm;
    t.route_id = active_route_id;
    t.power_id = active_power_id;
  }
  return true;
}

const Pixelmap* PixelmapApp::_panel_pixelmap() {
  return _replay_pm ? _replay_pm : current_pixelmap();
}

std::string PixelmapApp::_make_scrollable_tab(const std::string& tab_frame) {
  const std::string outer = join(tab_frame, "outer");
  interp.call({"frame", outer, "-background", CARD});
  interp.call({"pack", outer, "-fill", "both", "-expand", 1});
  const std::string canvas = join(outer, "canvas"), vsb = join(outer, "vsb");
  interp.call({"canvas", canvas, "-background", CARD, "-highlightthickness", 0});
  interp.call({"ttk::scrollbar", vsb, "-orient", "vertical", "-command", tk::Obj::list({canvas, "yview"}),
               "-style", style("Vertical.TScrollbar")});
  interp.call({canvas, "configure", "-yscrollcommand", tk::Obj::list({vsb, "set"})});
  interp.call({"pack", canvas, "-side", "left", "-fill", "both", "-expand", 1});
  interp.call({"pack", vsb, "-side", "right", "-fill", "y"});
  const std::string inner = join(canvas, "inner");
  interp.call({"frame", inner, "-background", CARD});
  // A page not shown yet keeps its content unmapped until it first shows: none of its windows is
  // made on the X server for the first view.
  const bool shown = !nb.empty() && interp.call({nb, "select"}) == tab_frame;
  const std::string inner_id = interp.call(
      {canvas, "create", "window", 0, 0, "-window", inner, "-anchor", "nw", "-state", shown ? "normal" : "hidden"});
  if (!shown) {
    scope_.add(interp.bind(
        canvas, "<Map>",
        [this, canvas, inner_id](tk::Event&) {
          if (interp.call({canvas, "itemcget", inner_id, "-state"}) == "hidden")
            interp.call({canvas, "itemconfigure", inner_id, "-state", "normal"});
        },
        tk::BindMode::add, root));
  }
  scope_.add(interp.bind(
      inner, "<Configure>",
      [this, canvas](tk::Event&) {
        const std::string bbox = interp.call({canvas, "bbox", "all"});
        interp.call({canvas, "configure", "-scrollregion", bbox});
      },
      tk::BindMode::add, root));
  scope_.add(interp.bind(
      canvas, "<Configure>",
      [this, canvas, inner_id](tk::Event& e) {
        interp.call({canvas, "itemconfigure", inner_id, "-width", e.width});
      },
      tk::BindMode::add, root));
  scope_.add(interp.bind(
      canvas, "<Enter>", [this, canvas](tk::Event&) { _wheel_on(canvas); }, tk::BindMode::add, root));
  scope_.add(interp.bind(
      canvas, "<Leave>", [this](tk::Event&) { _wheel_off(); }, tk::BindMode::add, root));
  return inner;
}

// The wheel scrolls the tab under the pointer: bound application-wide while the pointer is over the tab,
// beside (not instead of) any binding the host has, and removed on leaving, or with the tool's window.
void PixelmapApp::_wheel_on(const std::string& canvas) {
  _wheel_off();
  wheel_canvas_ = canvas;
  wheel_bindings_.push_back(interp.bind(
      "all", "<MouseWheel>", [this](tk::Event& e) { _on_wheel(wheel_canvas_, e.delta); }, tk::BindMode::add,
      root));
  wheel_bindings_.push_back(interp.bind(
      "all", "<Button-4>", [this](tk::Event&) { _on_wheel(wheel_canvas_, 120); }, tk::BindMode::add, root));
  wheel_bindings_.push_back(interp.bind(
      "all", "<Button-5>", [this](tk::Event&) { _on_wheel(wheel_canvas_, -120); }, tk::BindMode::add, root));
}

void PixelmapApp::_wheel_off() {
  for (auto b : wheel_bindings_)
    interp.unbind(b);
  wheel_bindings_.clear();
  wheel_canvas_.clear();
}

void PixelmapApp::_on_wheel(const std::string& canvas, int delta) {
  if (canvas.empty() || delta == 0) return;
  interp.call({canvas, "yview", "scroll", delta > 0 ? -1 : 1, "units"});
}

// ---- Theme and widget makers ---------------------------------------------------------------------

std::string PixelmapApp::style(std::string_view base) {
  return "QP." + std::string(base);
}

ui::DropdownList PixelmapApp::dropdown_list() {
  return {style("ComboboxPopdownFrame"), style("Vertical.TScrollbar"), CARD2, FG, ui::FLAT_SELECTION, FG,
          font(ui::TK_DEFAULT_SIZE)};
}

void PixelmapApp::_init_style() {
  auto configure = [&](const std::string& name, std::initializer_list<tk::Obj> options) {
    ui::style_configure(interp, name, options);
  };
  auto map = [&](const std::string& name, const char* option, std::initializer_list<tk::Obj> states) {
    ui::style_map(interp, name, option, states);
  };
  // The theme belongs to the whole interpreter as well (each theme keeps its own styles): a hosted tool
  // styles its own names within the host's theme and leaves the theme alone.
  if (standalone) {
    try {
      interp.call({"ttk::style", "theme", "use", "clam"});
    } catch (const tk::Error&) {
    }
  }
  // The root style belongs to the whole interpreter: only the tool's own interpreter gets it, so the
  // host's windows keep their colours. Every widget of the tool names one of the tool's own styles.
  if (standalone) configure(".", {"-background", BG, "-foreground", FG, "-fieldbackground", CARD});
  // Each of the tool's styles sets what its widgets show, since a host gives the default styles its
  // own fonts, paddings, sizes and maps (ui/flat_look.h). The texts the design gives no font show the
  // theme's, Tk's default size in the tool's family.
  const tk::Obj text = font(ui::TK_DEFAULT_SIZE);
  configure(style("TFrame"), {"-background", BG});
  configure(style("Card.TFrame"), {"-background", CARD});
  configure(style("TLabel"), {"-background", BG, "-foreground", FG, "-font", text});
  configure(style("Dim.TLabel"), {"-background", BG, "-foreground", FG_DIM, "-font", text});
  configure(style("Head.TLabel"), {"-background", BG, "-foreground", ACCENT, "-font", font(9, "bold")});
  const ui::FlatColours colours{BG, CARD, CARD2, FG, FG_DIM, ACCENT, BORDER};
  for (const char* base : {"TRadiobutton", "TCheckbutton"})
    ui::style_flat_choice(interp, style(base), colours, px(11), text);
  ui::style_flat_tree(interp, style("Treeview"), style("Treeview.Heading"), colours, px(26), text,
                      tk::Obj::list({6, 5}), font(9, "bold"));
  // The same on the property pages, whose panels are CARD: no box of the window's colour behind them.
  configure(style("Card.Dim.TLabel"), {"-background", CARD, "-foreground", FG_DIM, "-font", text});
  const ui::FlatColours on_card{CARD, CARD, CARD2, FG, FG_DIM, ACCENT, BORDER};
  for (const char* base : {"Card.TRadiobutton", "Card.TCheckbutton"})
    ui::style_flat_choice(interp, style(base), on_card, px(11), text);
  ui::style_flat_combobox(interp, style("TCombobox"), colours);
  ui::style_dropdown_frame(interp, style("ComboboxPopdownFrame"), CARD2, BORDER);
  // Where the design gives no colour, the theme's light bevels and borders would show on the dark
  // window: the scroll bars and the notebook's borders take the panel colours. The bars keep the
  // theme's size and grip, and their edges and arrows their colour in every state.
  for (const char* base : {"Vertical.TScrollbar", "Horizontal.TScrollbar"}) {
    configure(style(base), {"-background", CARD2, "-troughcolor", BG, "-bordercolor", BG, "-lightcolor", CARD2,
                            "-darkcolor", CARD2, "-arrowcolor", FG_DIM, "-arrowsize", ui::THEME_SCROLLBAR_PX,
                            "-gripcount", ui::THEME_GRIPS});
    map(style(base), "-background", {"active", "#313142"});
    for (const char* option : {"-lightcolor", "-darkcolor", "-arrowcolor"})
      map(style(base), option, {});
  }
  configure(style("TNotebook"), {"-background", BG, "-borderwidth", 0, "-bordercolor", BORDER, "-lightcolor",
                                 CARD, "-darkcolor", CARD});
  configure(style("TNotebook.Tab"), {"-background", CARD2, "-foreground", FG_DIM, "-padding",
                                     tk::Obj::list({10, 6}), "-font", font(9), "-bordercolor", BORDER,
                                     "-lightcolor", CARD2, "-darkcolor", CARD2});
  map(style("TNotebook.Tab"), "-background", {"selected", CARD});
  map(style("TNotebook.Tab"), "-foreground", {"selected", ACCENT});
  // The theme maps the tabs' upper bevel light in every state: ours is the tab's own colour.
  map(style("TNotebook.Tab"), "-lightcolor", {"selected", CARD, "", CARD2});
  // Tk's message boxes over the window, in its colours.
  ui::style_message_boxes(interp, root, style(""), colours, font(9));
}

std::string PixelmapApp::_btn(const std::string& parent, const std::string& text, std::function<void()> cmd,
                              const BtnOptions& o) {
  const std::string path = join(parent, next_name("btn"));
  ui::flat_button(interp, path,
                  {text, interp.command(root, std::move(cmd)), o.fill.empty() ? CARD2 : o.fill,
                   o.fg.empty() ? FG : o.fg, FG, o.padx, o.pady, font(o.fs, o.weight.c_str())});
  _dark_ring(path, parent);
  return path;
}

std::string PixelmapApp::_entry(const std::string& parent, const tk::Var& var, int width) {
  const std::string path = join(parent, next_name("entry"));
  interp.call({"entry", path, "-textvariable", var.name(), "-width", width, "-background", CARD2,
               "-foreground", FG, "-relief", "flat", "-insertbackground", ACCENT, "-font", font(9)});
  _dark_ring(path, parent);
  return path;
}

void PixelmapApp::_dark_ring(const std::string& widget, const std::string& parent) {
  // Tk's focus ring of classic widgets is a light grey line while they lack the focus: it takes the
  // colour of what lies behind, and the accent when the widget has the focus.
  std::string behind = BG;
  try {
    behind = interp.call({parent, "cget", "-background"});
  } catch (const tk::Error&) {
  }
  interp.call({widget, "configure", "-highlightbackground", behind, "-highlightcolor", ACCENT});
}

int PixelmapApp::_row(const std::string& parent, const std::string& label, const std::string& widget, int r) {
  const std::string l = join(parent, next_name("lbl"));
  interp.call({"ttk::label", l, "-text", label, "-style", style("Card.Dim.TLabel")});
  interp.call({"grid", l, "-row", r, "-column", 0, "-sticky", "w", "-padx",
               tk::Obj::list({ROW_LABEL_PAD_LEFT, ROW_LABEL_PAD_RIGHT}), "-pady", 4});
  interp.call({"grid", widget, "-row", r, "-column", 1, "-sticky", "w", "-pady", 4});
  return r + 1;
}

std::string PixelmapApp::_mbox(std::vector<tk::Obj> words) {
  // Options stand at the odd places after the command word, each followed by its value; a value that
  // happens to read "-parent" (a file or object name) is not the option.
  bool has_parent = false;
  for (size_t i = 1; i < words.size(); i += 2)
    has_parent = has_parent || words[i].str() == "-parent";
  if (!has_parent) {
    words.push_back("-parent");
    words.push_back(root);
  }
  if (dialog_hook) return dialog_hook(words);
  return interp.call(std::span<const tk::Obj>(words));
}

std::optional<std::string> PixelmapApp::_choose_colour(const std::string& title, const std::string& initial) {
  std::vector<tk::Obj> words = {"tk_chooseColor", "-title", title};
  try {  // an initial colour the chooser cannot read is left out
    interp.call({"winfo", "rgb", root, initial});
    words.push_back("-initialcolor");
    words.push_back(initial);
  } catch (const tk::Error&) {
  }
  std::string c = _mbox(std::move(words));
  if (c.empty()) return std::nullopt;
  return c;
}

std::optional<std::string> PixelmapApp::_ask_string(const std::string& title, const std::string& prompt,
                                                    const std::string& initial) {
  if (dialog_hook) {
    std::string answer = dialog_hook({"prompt", title, prompt, initial});
    if (answer == "\x18") return std::nullopt;  // the test's Cancel
    return answer;
  }
  const std::string dlg = join(root, next_name("prompt"));
  tk::Var value(interp, initial);
  std::optional<std::string> result;
  interp.call({"toplevel", dlg, "-background", BG});
  interp.call({"wm", "title", dlg, title});
  interp.call({"wm", "transient", dlg, root});
  interp.call({"wm", "resizable", dlg, 0, 0});
  interp.call(
      {"label", join(dlg, "l"), "-text", prompt, "-background", BG, "-foreground", FG, "-font", font(9)});
  interp.call({"pack", join(dlg, "l"), "-anchor", "w", "-padx", 12, "-pady", tk::Obj::list({12, 4})});
  const std::string e = join(dlg, "e");
  interp.call({"entry", e, "-textvariable", value.name(), "-width", 32, "-highlightbackground", BG,
               "-highlightcolor", ACCENT, "-background", CARD2, "-foreground",
               FG, "-relief", "flat", "-insertbackground", ACCENT, "-font", font(9)});
  interp.call({"pack", e, "-fill", "x", "-padx", 12});
  const std::string row = join(dlg, "row");
  interp.call({"frame", row, "-background", BG});
  interp.call({"pack", row, "-fill", "x", "-padx", 12, "-pady", 12});
  auto ok = [&, dlg] {
    result = value.get();
    interp.call({"destroy", dlg});
  };
  auto cancel = [&, dlg] { interp.call({"destroy", dlg}); };
  interp.call({"button", join(row, "ok"), "-text", "OK", "-width", 8, "-command", interp.command(dlg, ok)});
  interp.call({"button", join(row, "cancel"), "-text", "Cancel", "-width", 8, "-command",
               interp.command(dlg, cancel)});
  interp.call({"pack", join(row, "cancel"), "-side", "right"});
  interp.call({"pack", join(row, "ok"), "-side", "right", "-padx", tk::Obj::list({0, 6})});
  interp.call({"wm", "protocol", dlg, "WM_DELETE_WINDOW", interp.command(dlg, cancel)});
  interp.bind(
      dlg, "<Return>", [ok](tk::Event&) mutable { ok(); }, tk::BindMode::add, dlg);
  interp.bind(
      dlg, "<Escape>", [cancel](tk::Event&) mutable { cancel(); }, tk::BindMode::add, dlg);
  interp.call({e, "selection", "range", 0, "end"});
  interp.call({"focus", e});
  try {
    interp.call({"grab", "set", dlg});
  } catch (const tk::Error&) {
  }
  interp.call({"tkwait", "window", dlg});
  return result;
}

// ---- Tool state file -----------------------------------------------------------------------------

PixelmapToolState PixelmapApp::_load_autosaved_state() {
  return read_tool_state(module_paths().STATE_FILE);
}

bool PixelmapApp::_write_tool_state(std::string* error) {
  try {
    PixelmapToolState st{project,           last_pm_logo_path, last_pm_logo_mode,
                         last_export_codec, last_export_dir,   last_export_mode};
    return write_tool_state(module_paths().STATE_FILE, st, error);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

void PixelmapApp::_autosave_project() {
  std::string error;
  const bool ok = _write_tool_state(&error);
  const std::string notice = state_autosave_.after(ok, module_paths().STATE_FILE, error);
  if (notice.empty() || destroyed) return;
  try {
    _mbox({"tk_messageBox", "-icon", "error", "-type", "ok", "-title", "QOR Pixelmap", "-message", notice});
  } catch (const tk::Error&) {
  }
}

void PixelmapApp::_on_close() {
  if (destroyed) return;
  if (_preview_configure_job) {
    interp.cancel(*_preview_configure_job);
    _preview_configure_job.reset();
  }
  destroyed = true;
  std::string error;
  if (!_write_tool_state(&error)) {
    try {
      _mbox({"tk_messageBox", "-icon", "error", "-type", "ok", "-title", "QOR Pixelmap", "-message",
             platform::save_failure_notice(module_paths().STATE_FILE, error)});
    } catch (const tk::Error&) {
    }
  }
  try {
    interp.call({"destroy", root});
  } catch (const tk::Error&) {
  }
}

// ---- Export report and conflict prompt -----------------------------------------------------------

std::pair<std::string, std::string> export_result_text(const std::vector<std::string>& written,
                                                       int skipped_conflict) {
  std::string text = "Written " + std::to_string(written.size()) + " file(s):";
  for (const auto& p : written)
    text += "\n" + std::filesystem::path(p).filename().string();
  if (skipped_conflict > 0)
    text += "\n\n" + std::to_string(skipped_conflict) + " skipped (kept the existing file).";
  const char* colour = !written.empty() ? ACCENT : skipped_conflict > 0 ? FG_DIM : RED;
  return {text, colour};
}

std::optional<std::string> PixelmapApp::_resolve_export_conflict(const std::string& path) {
  const std::string answer = _mbox(
      {"tk_messageBox", "-type", "yesnocancel", "-icon", "question", "-title", "File already exists",
       "-message",
       "This file already exists:\n\n" + path +
           "\n\nYes = overwrite it\nNo = choose a different name\nCancel = skip this file (leave it as is)"});
  if (answer == "yes") return path;
  if (answer != "no") return std::nullopt;
  const std::filesystem::path p(path);
  // An extension made only of dots ("wall.") counts as none.
  std::string ext = p.extension().string();
  if (ext.find_first_not_of('.') == std::string::npos) ext.clear();
  std::string label = "All";
  if (!ext.empty()) {
    label = ext.substr(ext.find_first_not_of('.'));
    for (char& ch : label)
      ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  std::vector<tk::Obj> words = {"tk_getSaveFile",         "-title",       "Save export as",     "-initialdir",
                                p.parent_path().string(), "-initialfile", p.filename().string()};
  if (!ext.empty()) {
    words.push_back("-defaultextension");
    words.push_back(ext);
  }
  words.push_back("-filetypes");
  words.push_back(tk::Obj::list({tk::Obj::list({label, tk::Obj::list({"*" + ext})})}));
  const std::string chosen = _mbox(std::move(words));
  if (chosen.empty()) return std::nullopt;
  return chosen;
}

}  // namespace qorpixelmap
