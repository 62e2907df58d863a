// The folder-sync window shell: display scaling, construction of SyncApp, the theme, the layout and
// the folder-pair rows.
#include <algorithm>
#include <cctype>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <tuple>

#include "platform/system.h"
#include "qorsync/window/sync_app.h"
#include "ui/dpi.h"
#include "ui/flat_look.h"
#include "ui/fonts.h"
#include "ui/message_boxes.h"

namespace qorsync {

namespace {

// Narrows a read-only combo box from `chars` average characters to what its longest choice takes in
// its own font, so the choices show whole in a row with fonts wider than the layout was drawn for.
void fit_combo_width(tk::Interp& interp, const std::string& combo, int chars) {
  try {
    const std::string font = interp.call({combo, "cget", "-font"});
    const double digit = std::stod(interp.call({"font", "measure", font, "0"}));
    double widest = 0;
    for (const std::string& v : interp.call_list({combo, "cget", "-values"}))
      widest = std::max(widest, std::stod(interp.call({"font", "measure", font, v})));
    if (digit > 0) chars = std::min(chars, static_cast<int>(std::ceil(widest / digit)));
    interp.call({combo, "configure", "-width", chars});
  } catch (const std::exception&) {
    // The combo box keeps the width it was made with.
  }
}

// Shows `w` (packed at the right of `bar`, after `after`) only while the bar has room for it whole.
void show_if_room(tk::Interp& interp, const std::string& bar, const std::string& w,
                  const std::string& after) {
  try {
    const bool shown = !interp.call({"winfo", "manager", w}).empty();
    const int need = std::stoi(interp.call({"winfo", "reqwidth", bar})) +
                     (shown ? 0 : std::stoi(interp.call({"winfo", "reqwidth", w})));
    const bool room = std::stoi(interp.call({"winfo", "width", bar})) >= need;
    if (room && !shown) interp.call({"pack", w, "-side", "right", "-after", after});
    if (!room && shown) interp.call({"pack", "forget", w});
  } catch (const std::exception&) {
    // The bar stays as it is.
  }
}

// Tk gives each window an input context at the window's first event, and making one asks the display
// for the window's attributes: a round trip for each of the window's sixty-odd widgets before the
// first drawing. No widget takes text before the window is on the screen (none has the focus at the
// start), so the contexts are held while the window is built and first drawn and made after, at each
// widget's next event. True when they were held (input methods in use, and not held already).
bool hold_input_contexts(tk::Interp& interp) {
  try {
    if (interp.call({"tk", "useinputmethods"}) != "1") return false;
    interp.call({"tk", "useinputmethods", 0});
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Gives the input contexts back once `last` (the last part packed) has had its first drawing and the
// loop is idle, or when `window` goes first, or after two seconds in any case (a window started
// hidden is never drawn). Only the interpreter is kept, so a window that has gone changes nothing.
void give_back_input_contexts(tk::Interp& interp, const std::string& window, const std::string& last) {
  auto pending = std::make_shared<bool>(true);
  tk::Interp* in = &interp;
  auto give_back = [in, pending] {
    if (!*pending) return;
    *pending = false;
    try {
      in->call({"tk", "useinputmethods", 1});
    } catch (const std::exception&) {
      // The interpreter's main window is gone: nothing is left to type into.
    }
  };
  try {
    interp.after(2000, give_back);
    interp.on_destroy(window, give_back);
    interp.bind(last, "<Expose>", [in, give_back](tk::Event&) { in->after_idle(give_back); });
  } catch (const std::exception&) {
    give_back();
  }
}

}  // namespace

// ---- Display scaling ----------------------------------------------------------------------------

double DPI_SCALE = 1.0;

void enable_hidpi() {
  platform::enable_process_dpi_awareness();
}

void set_dpi(tk::Interp* interp, double dpi) {
  if (!(dpi > 0)) dpi = 96;
  DPI_SCALE = std::max(1.0, dpi / 96.0);
  if (!interp) return;
  try {
    interp->call({"tk", "scaling", dpi / 72.0});
  } catch (const tk::Error&) {
    // The window keeps Tk's scaling.
  }
}

void apply_hidpi(tk::Interp& interp, std::string_view win) {
  // X11 has no per-window DPI call: the X server's resolution, which Tk reads into its pixels per
  // inch, is the display's density. Whole DPI values, as the system reports them elsewhere. Read
  // from the screen's measures, so nothing is mapped or drawn for it and the first window the user
  // sees is the whole tool.
  double dpi = 96;
  try {
    dpi = ui::read_display_dpi(interp, win);
  } catch (const std::exception&) {
    dpi = 96;
  }
  set_dpi(&interp, dpi);
}

int px(double n) {
  return static_cast<int>(std::nearbyint(n * DPI_SCALE));
}

namespace {

// A decimal integer with blanks around it and at most one leading sign.
std::optional<long long> read_int(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
    ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
    --b;
  s = s.substr(a, b - a);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.size() > 15) return std::nullopt;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

}  // namespace

std::string scale_geometry(std::string_view s) {
  if (DPI_SCALE == 1.0) return std::string(s);
  std::size_t cut = s.size() > 1 ? s.find_first_of("+-", 1) : std::string_view::npos;
  std::string_view size = s.substr(0, cut);
  std::string_view offset = cut == std::string_view::npos ? std::string_view{} : s.substr(cut);
  std::size_t x = size.find('x');
  if (x == std::string_view::npos || size.find('x', x + 1) != std::string_view::npos) return std::string(s);
  std::optional<long long> w = read_int(size.substr(0, x)), h = read_int(size.substr(x + 1));
  if (!w || !h) return std::string(s);
  return std::to_string(px(static_cast<double>(*w))) + "x" + std::to_string(px(static_cast<double>(*h))) +
         std::string(offset);
}

// ---- The window object ----------------------------------------------------------------------------

std::string SyncApp::style(std::string_view base) {
  return "QS." + std::string(base);
}

namespace {

// Tk loads a font once for each distinct description, and each load sorts every installed font for
// its fallbacks: the normal weight, Tk's default, is left out, so {family 9 normal} and {family 9}
// are one font.
tk::Obj font(const std::string& family, int size, const char* weight = nullptr) {
  if (!weight || std::string_view(weight) == "normal") return tk::Obj::list({family, size});
  return tk::Obj::list({family, size, weight});
}

}  // namespace

ui::DropdownList SyncApp::dropdown_list() const {
  return {style("ComboboxPopdownFrame"), style("Vertical.TScrollbar"), CARD2, FG, ui::FLAT_SELECTION, FG,
          font(family_, ui::TK_DEFAULT_SIZE)};
}

SyncApp::SyncApp(tk::Interp& in, std::string root_in, bool standalone_in, std::string prefill,
                 tk::Interp* parent_root)
    : interp(in),
      root(std::move(root_in)),
      standalone(standalone_in),
      prefill_left(std::move(prefill)),
      _parent_root(parent_root ? parent_root : &in),
      mode_var(in, "mirror"),
      folder_view(in, "0"),
      profile_var(in, ""),
      auto_var(in, "0"),
      auto_min_var(in, "15"),
      auto_mode(in, "single"),
      scope_(in) {
  const bool contexts_held = hold_input_contexts(interp);
  family_ = ui::pick_font_family(interp, FONT);
  interp.call({"wm", "title", root, "QOR Sync \u2014 folder synchronisation"});
  interp.call({root, "configure", "-background", BG});
  _init_style();
  _build();
  _add_pair();
  if (contexts_held) give_back_input_contexts(interp, root, sync_btn);
  std::string startup_profile = _load_profiles();
  _normal_geometry = _read_geometry();
  _refresh_profile_combo();
  // Sizes are kept within the screen: a default scaled for a dense screen, or one stored on a larger
  // screen, must not open past its edges.
  const std::string fallback = ui::fit_geometry_to_screen(interp, root, scale_geometry("1000x680"));
  try {
    interp.call({"wm", "geometry", root,
                 _normal_geometry.empty() ? fallback : ui::fit_geometry_to_screen(interp, root, _normal_geometry)});
  } catch (const tk::Error&) {
    try {
      interp.call({"wm", "geometry", root, fallback});
    } catch (const tk::Error&) {
    }
  }
  try {
    interp.call({"wm", "resizable", root, 1, 1});
  } catch (const tk::Error&) {
  }
  bool applied = false;
  if (SyncProfile* p = startup_profile.empty() ? nullptr : _find_profile(startup_profile)) {
    profile_var.set(startup_profile);
    SyncProfile copy = *p;
    _apply_profile(copy);
    applied = true;
    // Not applied, but looked at all the same: a damaged one is set aside (or copied) and told now,
    // not moved aside in silence by the first save.
    read_start_json(last_config(), nullptr, nullptr, unusable_config_member);
  } else {
    _load(last_config(), true);
  }
  // What could not be read and was set aside, on the status line.
  if (const std::string notice = start_notice(); !notice.empty())
    interp.call({status, "configure", "-text", notice});
  if (!applied && !prefill_left.empty() && !pairs.empty()) {
    if (trimmed(pairs[0]->left->get()).empty() && trimmed(pairs[0]->right->get()).empty())
      pairs[0]->left->set(prefill_left);
  }
  scope_.add(interp.bind(
      root, "<Configure>", [this](tk::Event&) { _on_configure(); }, tk::BindMode::add, root));
  // Every widget of the window has the window's tag: any change of size may change what the rows need.
  scope_.add(interp.bind(
      root, "<Configure>", [this](tk::Event&) { _fit_rows_later(); }, tk::BindMode::add, root));
  _fit_rows_later();
  try {
    interp.call({"wm", "protocol", root, "WM_DELETE_WINDOW", interp.command(root, [this] { _on_close(); })});
  } catch (const tk::Error&) {
  }
  try {
    _reconcile_auto();
  } catch (const std::exception&) {
  }
  scope_.add(interp.after(
      80, [this] { _poll(); }, root));
}

SyncApp::~SyncApp() {
  interp.cancel(_fit_timer);
  // The manager outlives the window: it must not call back into it.
  if (std::shared_ptr<AutoManager> mgr = existing_auto_manager(*_parent_root)) {
    if (mgr->on_event_owner == this) {
      mgr->on_event = nullptr;
      mgr->on_event_owner = nullptr;
    }
  }
}

void SyncApp::release(SyncApp* app) {
  if (app->modal_depth_ > 0) {
    app->release_pending_ = true;  // the outermost nested loop's guard deletes it
    return;
  }
  delete app;
}

ModalGuard::~ModalGuard() {
  if (--app.modal_depth_ == 0 && app.release_pending_) {
    SyncApp* gone = &app;
    gone->release_pending_ = false;
    try {
      gone->interp.after_idle([gone] { SyncApp::release(gone); });
    } catch (...) {
      // The interpreter is going: the object is left, as for every window then.
    }
  }
}

bool SyncApp::_dead() const {
  return closing_ || !interp.window_exists(root);
}

std::string SyncApp::child(const std::string& parent, const std::string& name) {
  return (parent == "." ? std::string() : parent) + "." + name + std::to_string(++next_child_);
}

void SyncApp::_on_configure() {
  try {
    if (interp.call({"wm", "state", root}) == "normal")
      _normal_geometry = interp.call({"wm", "geometry", root});
  } catch (const std::exception&) {
  }
}

std::string SyncApp::_mbox(std::vector<tk::Obj> args) {
  bool has_parent = false;
  for (const tk::Obj& a : args)
    has_parent = has_parent || a.str() == "-parent";
  if (!has_parent) {
    args.push_back("-parent");
    args.push_back(root);
  }
  ModalGuard guard(*this);
  return interp.call(std::span<const tk::Obj>(args));
}

void SyncApp::_run_modal(const std::string& w) {
  ModalGuard guard(*this);
  try {
    interp.call({"grab", "set", w});
  } catch (const tk::Error&) {
  }
  interp.call({"tkwait", "window", w});
}

void SyncApp::_collapse_text(const std::string& text) {
  interp.call({_collapse_lbl, "configure", "-text", text});
}

std::string SyncApp::_btn(const std::string& parent, const std::string& text, tk::Callback cmd,
                          BtnOptions o) {
  std::string path = child(parent, "btn");
  ui::flat_button(interp, path,
                  {text, interp.command(root, std::move(cmd)), o.fill, o.fg, FG, o.padx, o.pady,
                   font(family_, o.fs, o.weight.c_str())});
  // The tool's buttons all stand on the window's background.
  interp.call({path, "configure", "-highlightbackground", BG, "-highlightcolor", ACCENT});
  return path;
}

// ---- Theme ----------------------------------------------------------------------------------------

void SyncApp::_init_style() {
  auto configure = [&](const std::string& name, std::initializer_list<tk::Obj> options) {
    ui::style_configure(interp, name, options);
  };
  auto map = [&](const std::string& name, const char* option, std::initializer_list<tk::Obj> states) {
    ui::style_map(interp, name, option, states);
  };
  const std::string& family = family_;
  // The theme and the root style belong to the whole interpreter: only the tool's own interpreter
  // gets them, so a host's windows keep their theme and colours. Every widget of the tool names one
  // of the tool's own styles, and each of those sets what its widgets show (ui/flat_look.h).
  if (standalone) {
    try {
      interp.call({"ttk::style", "theme", "use", "clam"});
    } catch (const tk::Error&) {
    }
    configure(".", {"-background", BG, "-foreground", FG, "-fieldbackground", CARD});
  }
  // The texts the design gives no font show the theme's, Tk's default size in the tool's family: named
  // here, since a host gives its default styles fonts of its own.
  const tk::Obj text = font(family, ui::TK_DEFAULT_SIZE);
  // No themed widget shows Tk's default font now, which kept it loaded: each classic widget made
  // with a font of its own loads its class's default first, and Tk would unload it each time.
  interp.hold_font(tk::Obj("TkDefaultFont"), root);
  configure(style("TFrame"), {"-background", BG});
  configure(style("TLabel"), {"-background", BG, "-foreground", FG, "-font", text});
  configure(style("Dim.TLabel"), {"-background", BG, "-foreground", FG_DIM, "-font", text});
  configure(style("Head.TLabel"),
            {"-background", BG, "-foreground", ACCENT, "-font", font(family, 9, "bold")});
  const ui::FlatColours colours{BG, CARD, CARD2, FG, FG_DIM, ACCENT, BORDER};
  for (const char* base : {"TRadiobutton", "TCheckbutton"})
    ui::style_flat_choice(interp, style(base), colours, px(11), text);
  ui::style_flat_tree(interp, style("Treeview"), style("Treeview.Heading"), colours, px(30), text,
                      tk::Obj::list({8, 7}), font(family, 9, "bold"));
  try {
    configure(style("Treeview.Heading"), {"-bordercolor", "#41414e"});
  } catch (const tk::Error&) {
  }
  map(style("Treeview.Heading"), "-background", {"active", "#2f2f3a"});
  ui::style_flat_combobox(interp, style("TCombobox"), colours);
  ui::style_dropdown_frame(interp, style("ComboboxPopdownFrame"), CARD2, BORDER);
  // Tk picks a scroll bar's layout by orientation; the tool's bars are vertical.
  // The theme draws the bar's edges in its own light bevel colours: here they take the colour of the
  // part they edge, so nothing light shows on the dark window. The thumb keeps the theme's grip.
  configure(style("Vertical.TScrollbar"),
            {"-background", "#5a5a68", "-troughcolor", CARD, "-borderwidth", 0, "-arrowsize", px(14),
             "-arrowcolor", "#9a9aa8", "-relief", "flat", "-width", px(15), "-bordercolor", CARD,
             "-lightcolor", "#5a5a68", "-darkcolor", "#5a5a68", "-gripcount", ui::THEME_GRIPS});
  for (const char* option : {"-background", "-lightcolor", "-darkcolor"})
    map(style("Vertical.TScrollbar"), option, {"pressed", "#7a7a8c", "active", "#6a6a7c"});
  map(style("Vertical.TScrollbar"), "-arrowcolor", {"active", FG});
  // Tk's message boxes over the window, in its colours.
  ui::style_message_boxes(interp, root, style(""), colours, font(family, 9));
}

// ---- Layout ---------------------------------------------------------------------------------------

namespace {

// The layout's shorthands, bound to one window: a band of the window, a themed label and a pack
// command. Each part of the layout takes them whole, so its lines read as they did in one piece.
auto shorthands(SyncApp& app) {
  auto frame = [&app](const char* name) {
    std::string f = app.child(app.root, name);
    app.interp.call({"ttk::frame", f, "-style", SyncApp::style("TFrame")});
    return f;
  };
  auto label = [&app](const std::string& parent, const std::string& text, const char* st) {
    std::string l = app.child(parent, "lbl");
    app.interp.call({"ttk::label", l, "-text", text, "-style", SyncApp::style(st)});
    return l;
  };
  auto pack = [&app](std::initializer_list<tk::Obj> words) {
    std::vector<tk::Obj> all = {"pack"};
    all.insert(all.end(), words);
    app.interp.call(std::span<const tk::Obj>(all));
  };
  return std::tuple{frame, label, pack};
}

tk::Obj pad(int a, int b) {
  return tk::Obj::list({a, b});
}

// The buttons that add something are green, those that delete a soft red.
BtnOptions green_button() {
  return {"#1c2b21", "#8fd6a8"};
}
BtnOptions soft_red_button() {
  BtnOptions soft_red;
  soft_red.fg = "#e0a0a0";
  return soft_red;
}

}  // namespace

// The window's parts, top to bottom as they are made; the action bar is packed at the bottom, after
// the profile bar.
void SyncApp::_build() {
  _build_profile_bar();
  _build_heading();
  _build_command_bar();
  _build_selection_bar();
  _build_collapse_strip();
  _build_results_list();
  _build_context_menu();
  _build_action_bar();
}

// 1. Profile bar.
void SyncApp::_build_profile_bar() {
  const std::string& family = family_;
  auto [frame, label, pack] = shorthands(*this);
  const BtnOptions green = green_button();
  const BtnOptions soft_red = soft_red_button();
  std::string pf = frame("pf");
  pack({pf, "-fill", "x", "-padx", 14, "-pady", pad(12, 2)});
  _pf_band = pf;
  // The status stands at the bar's right end while the bar has room for it and every control whole;
  // else it moves to the right end of the heading below (see _place_auto_status). It is a child of the
  // window, made after both bands, so that it may show in either.
  std::string top = frame("top");
  _top_band = top;
  auto_status = label(root, "", "Dim.TLabel");
  interp.call({auto_status, "configure", "-cursor", "hand2"});
  pack({auto_status, "-in", pf, "-side", "right", "-padx", pad(0, 8)});
  scope_.add(interp.bind(auto_status, "<Button-1>", [this](tk::Event&) { _show_auto_history(); }));
  pack({label(pf, "Profile:", "Dim.TLabel"), "-side", "left"});
  profile_combo = child(pf, "profiles");
  interp.call({"ttk::combobox", profile_combo, "-textvariable", profile_var.name(), "-state", "readonly",
               "-width", 24, "-style", style("TCombobox")});
  ui::dark_dropdown_list(interp, profile_combo, dropdown_list());
  pack({profile_combo, "-side", "left", "-padx", pad(6, 6)});
  scope_.add(interp.bind(profile_combo, "<<ComboboxSelected>>", [this](tk::Event&) { _profile_selected(); }));
  pack({_btn(
            pf, "New", [this] { _profile_new(); }, green),
        "-side", "left", "-padx", 2});
  pack({_btn(pf, "Save", [this] { _profile_save(); }), "-side", "left", "-padx", 2});
  pack({_btn(
            pf, "Delete", [this] { _profile_delete(); }, soft_red),
        "-side", "left", "-padx", 2});
  auto_chk = child(pf, "auto");
  interp.call({"ttk::checkbutton", auto_chk, "-text", "Auto every", "-variable", auto_var.name(), "-command",
               interp.command(root, [this] { _toggle_auto(); }), "-cursor", "hand2", "-style",
               style("TCheckbutton")});
  pack({auto_chk, "-side", "left", "-padx", pad(20, 2)});
  std::string minutes = child(pf, "minutes");
  // A classic widget's focus ring is the colour of what it stands on until the widget has the focus
  // (Tk's own is a light line round it on the dark bands), and the accent while it has it.
  interp.call({"entry", minutes, "-textvariable", auto_min_var.name(), "-width", 4, "-background", CARD2,
               "-foreground", FG, "-relief", "flat", "-justify", "center", "-insertbackground", ACCENT,
               "-font", font(family, 9), "-highlightbackground", BG, "-highlightcolor", ACCENT});
  pack({minutes, "-side", "left", "-ipady", 2});
  pack({label(pf, "min", "Dim.TLabel"), "-side", "left", "-padx", pad(4, 6)});
  AUTO_MODE_LABELS = {{"single", "This profile only \u2014 stops when you switch/close"},
                      {"background", "This profile \u2014 background, parallel with others"},
                      {"queued", "This profile \u2014 background, one at a time"}};
  _auto_mode_disp = std::make_unique<tk::Var>(interp, AUTO_MODE_LABELS[0].second);
  auto_mode_combo = child(pf, "automode");
  std::vector<tk::Obj> labels;
  for (auto& [code, text] : AUTO_MODE_LABELS)
    labels.emplace_back(text);
  interp.call({"ttk::combobox", auto_mode_combo, "-values", tk::Obj::list(labels), "-textvariable",
               _auto_mode_disp->name(), "-state", "readonly", "-width", 46, "-style", style("TCombobox")});
  ui::dark_dropdown_list(interp, auto_mode_combo, dropdown_list());
  fit_combo_width(interp, auto_mode_combo, 46);
  pack({auto_mode_combo, "-side", "left"});
  scope_.add(interp.bind(auto_mode_combo, "<<ComboboxSelected>>", [this](tk::Event&) { _on_auto_mode(); }));
}

// 2. Heading, and 3. the holder of the pair cards. The heading's band was made with the profile bar.
void SyncApp::_build_heading() {
  auto [frame, label, pack] = shorthands(*this);
  const std::string& top = _top_band;
  pack({top, "-fill", "x", "-padx", 14, "-pady", pad(8, 6)});
  pack({label(top, "FOLDER PAIRS  (left = source \u00b7 right = target, also network \\\\server\\share)",
              "Head.TLabel"),
        "-anchor", "w"});

  // 3. Pair cards.
  _pairs_holder = frame("pairs");
  pack({_pairs_holder, "-fill", "x", "-padx", 14});
}

// 4. Command bar.
void SyncApp::_build_command_bar() {
  auto [frame, label, pack] = shorthands(*this);
  const BtnOptions green = green_button();
  std::string bar = frame("bar");
  pack({bar, "-fill", "x", "-padx", 14, "-pady", pad(4, 8)});
  pack({_btn(
            bar, "\uff0b  Add pair", [this] { _add_pair(); }, green),
        "-side", "left"});
  pack({label(bar, "   Mode:", "Dim.TLabel"), "-side", "left"});
  for (auto [text, value] : {std::pair{"Mirror", "mirror"}, {"Update", "update"}, {"Two-way", "twoway"}}) {
    std::string rb = child(bar, "mode");
    interp.call({"ttk::radiobutton", rb, "-text", text, "-value", value, "-variable", mode_var.name(),
                 "-cursor", "hand2", "-style", style("TRadiobutton")});
    pack({rb, "-side", "left", "-padx", pad(6, 0)});
  }
  pack({_btn(bar, "Save config\u2026", [this] { _save_as(); }), "-side", "right"});
  pack({_btn(bar, "Load config\u2026", [this] { _load(); }), "-side", "right", "-padx", pad(0, 6)});
  pack({_btn(bar, "Exclude\u2026", [this] { _open_excludes(); }), "-side", "right", "-padx", pad(0, 6)});
  BtnOptions blue{"#123a55", "#9cc3ff", 16};
  blue.weight = "bold";
  pack({_btn(
            bar, "Compare", [this] { _compare_clicked(); }, blue),
        "-side", "right", "-padx", pad(0, 12)});
}

// 5. Selection bar.
void SyncApp::_build_selection_bar() {
  auto [frame, label, pack] = shorthands(*this);
  const BtnOptions soft_red = soft_red_button();
  std::string tb = frame("tb");
  pack({tb, "-fill", "x", "-padx", 14, "-pady", pad(0, 4)});
  pack({label(tb, "Selection:", "Dim.TLabel"), "-side", "left"});
  const std::pair<const char*, const char*> selection[] = {{"\u2192 to right", A_L2R},
                                                           {"\u2190 to left", A_R2L},
                                                           {"delete right", A_DELR},
                                                           {"delete left", A_DELL},
                                                           {"skip", A_NONE}};
  for (auto [text, code] : selection) {
    bool del = code == A_DELR || code == A_DELL;
    pack({_btn(
              tb, text, [this, code = std::string(code)] { _set_action(code); },
              del ? soft_red : BtnOptions{}),
          "-side", "left", "-padx", 3});
  }
  std::string fv = child(tb, "folderview");
  interp.call({"ttk::checkbutton", fv, "-text", "Folder view", "-variable", folder_view.name(), "-command",
               interp.command(root, [this] { _render(); }), "-cursor", "hand2", "-style",
               style("TCheckbutton")});
  pack({fv, "-side", "left", "-padx", pad(12, 0)});
  count_lbl = label(tb, "", "Dim.TLabel");
  pack({count_lbl, "-side", "right"});
  const std::string hint =
      label(tb, "(right-click for actions \u00b7 click a header to sort)  ", "Dim.TLabel");
  pack({hint, "-side", "right"});
  _hint = hint;
  // The hint gives way when the count line leaves it no room, rather than showing cut; the count
  // line's own size changes with its text.
  for (const std::string& w : {tb, count_lbl}) {
    scope_.add(interp.bind(
        w, "<Configure>", [this, tb, hint](tk::Event&) { show_if_room(interp, tb, hint, count_lbl); },
        tk::BindMode::add));
  }
}

// 6. Collapse strip.
void SyncApp::_build_collapse_strip() {
  const std::string& family = family_;
  auto [frame, label, pack] = shorthands(*this);
  std::string hdr = child(root, "hdr");
  interp.call({"frame", hdr, "-background", BG});
  pack({hdr, "-fill", "x", "-padx", 14});
  _collapse_lbl = child(hdr, "collapse");
  interp.call({"label", _collapse_lbl, "-background", BG, "-foreground", FG_DIM, "-font", font(family, 8, "bold"),
               "-cursor", "hand2", "-padx", 6, "-pady", 2});
  _collapse_text("\u25bc  Collapse all");
  pack({_collapse_lbl, "-side", "left"});
  scope_.add(interp.bind(_collapse_lbl, "<Button-1>", [this](tk::Event&) { _toggle_collapse_all(); }));
}

// 7. Results list.
void SyncApp::_build_results_list() {
  const std::string& family = family_;
  auto [frame, label, pack] = shorthands(*this);
  std::string rf = frame("results");
  _results_band = rf;
  pack({rf, "-fill", "both", "-expand", 1, "-padx", 14, "-pady", pad(0, 6)});
  tree = child(rf, "tree");
  // The list asks for a few rows only: what it asks for is its part of the window's least height.
  interp.call({"ttk::treeview", tree, "-columns", tk::Obj::list({"left", "act", "right", "cat"}), "-show",
               tk::Obj::list({"tree", "headings"}), "-selectmode", "extended", "-height", kListRows, "-style",
               style("Treeview")});
  interp.call(
      {tree, "heading", "#0", "-text", "File", "-command", interp.command(root, [this] { _sort("name"); })});
  interp.call({tree, "column", "#0", "-width", px(340), "-anchor", "w", "-stretch", 1});
  const std::tuple<const char*, const char*, int, const char*> columns[] = {{"left", "Left", 165, "left"},
                                                                            {"act", "Action", 150, "act"},
                                                                            {"right", "Right", 165, "right"},
                                                                            {"cat", "Status", 120, "cat"}};
  for (auto [id, text, width, key] : columns) {
    interp.call({tree, "heading", id, "-text", text, "-command",
                 interp.command(root, [this, key = std::string(key)] { _sort(key); })});
    interp.call({tree, "column", id, "-width", px(width), "-anchor", "w"});
  }
  // A size-and-date cell at its widest fits its column in the tree's own font.
  try {
    std::string font = interp.call({"ttk::style", "lookup", style("Treeview"), "-font"});
    if (font.empty()) font = "TkDefaultFont";
    const std::string widest = _fmt(FileStat{1073689395, 1700000000.0});  // "1024.0 MB · ..."
    auto measure = [&](std::string_view t) {
      return std::stoi(interp.call({"font", "measure", font, std::string(t)})) + px(12);
    };
    const int side = std::max(px(165), measure(widest));
    for (const char* id : {"left", "right"})
      interp.call({tree, "column", id, "-width", side});
    // Every action and status text shows whole in its column.
    int act = px(150), cat = px(120);
    for (const CodeText& c : ACTION_LABEL)
      act = std::max(act, measure(c.text));
    for (const CodeText& c : CAT_LABEL)
      cat = std::max(cat, measure(c.text));
    interp.call({tree, "column", "act", "-width", act});
    interp.call({tree, "column", "cat", "-width", cat});
    // The room the others grow by comes from File, so the five columns still fit the list at the
    // start-up size (the list does not scroll sideways).
    const int grown = 2 * (side - px(165)) + (act - px(150)) + (cat - px(120));
    interp.call({tree, "column", "#0", "-width", std::max(px(120), px(340) - grown)});
  } catch (const std::exception&) {
    // The columns keep their widths.
  }
  std::string sb = child(rf, "scroll");
  interp.call({"ttk::scrollbar", sb, "-orient", "vertical", "-command", tk::Obj::list({tree, "yview"}),
               "-style", style("Vertical.TScrollbar")});
  interp.call({tree, "configure", "-yscrollcommand", tk::Obj::list({sb, "set"})});
  pack({sb, "-side", "right", "-fill", "y"});
  pack({tree, "-side", "left", "-fill", "both", "-expand", 1});
  // Every tag a file row can carry names its font: a row whose tag named none would show in the
  // list's own font, which is not the tool's.
  interp.call({tree, "tag", "configure", "del", "-foreground", DEL_COLOR, "-font", font(family, 9)});
  interp.call({tree, "tag", "configure", "none", "-foreground", FG_DIM, "-font", font(family, 9)});
  for (const CodeText& c : CAT_COLORS) {
    bool bold = std::string_view(c.code) == "conflict";
    interp.call({tree, "tag", "configure", std::string("cat_") + c.code, "-foreground", c.text, "-font",
                 font(family, 9, bold ? "bold" : nullptr)});
  }
  interp.call({tree, "tag", "configure", "folder", "-foreground", ACCENT, "-background", "#20202a", "-font",
               font(family, 9, "bold")});
  interp.call({tree, "tag", "configure", "pairhdr", "-foreground", "#9cc3ff", "-background", "#16283a",
               "-font", font(family, 9, "bold")});
  interp.call({tree, "tag", "configure", "odd", "-background", CARD});
  interp.call({tree, "tag", "configure", "even", "-background", "#20212a"});
  scope_.add(interp.bind(
      tree, "<Double-1>", [this](tk::Event& e) { _cycle_action(e.x, e.y); }, tk::BindMode::replace));
  scope_.add(interp.bind(
      tree, "<Button-1>", [this](tk::Event& e) { _on_tree_click(e); }, tk::BindMode::add));
  scope_.add(interp.bind(
      tree, "<Button-3>", [this](tk::Event& e) { _popup_menu(e); }, tk::BindMode::replace));
}

// 8. Context menu.
void SyncApp::_build_context_menu() {
  menu = child(root, "menu");
  interp.call({"menu", menu, "-tearoff", 0, "-background", CARD2, "-foreground", FG, "-activebackground",
               "#31415a", "-activeforeground", FG, "-borderwidth", 0});
  add_action_entries();
  scope_.add(interp.bind(
      menu, "<Unmap>", [this](tk::Event&) { _release_menu_grab(); }, tk::BindMode::add));
}

// 9. Action bar. At the bottom, and next in packing order after the profile bar: a window too
// short for all its rows (more pairs than the screen holds) squeezes the list and the bands above
// it before the status line and "Synchronise".
void SyncApp::_build_action_bar() {
  auto [frame, label, pack] = shorthands(*this);
  std::string ab = frame("actions");
  pack({ab, "-side", "bottom", "-after", _pf_band, "-fill", "x", "-padx", 14, "-pady", pad(0, 12)});
  status = label(ab, "Choose folder pairs and click Compare.", "Dim.TLabel");
  pack({status, "-side", "left"});
  scope_.add(interp.bind(status, "<Button-1>", [this](tk::Event&) { _show_left_alone(); }));
  BtnOptions go{"#123a22", ACCENT, 20, 9};
  go.weight = "bold";
  sync_btn = _btn(
      ab, "\u25b6  Synchronise", [this] { _sync_clicked(); }, go);
  pack({sync_btn, "-side", "right"});
}

void SyncApp::_fit_rows_later() {
  if (_fit_timer) return;
  _fit_timer = interp.after_idle(
      [this] {
        _fit_timer = {};
        try {
          // A status that moved has not yet changed what its bands ask for: the next idle round
          // works the least size out from what they ask for then.
          if (_place_auto_status()) {
            _fit_rows_later();
          } else {
            _fit_min_size();
          }
        } catch (const std::exception&) {
          // The window keeps its sizes.
        }
      },
      root);
}

namespace {

// The room a pack padding takes on both sides together ("14" is 14 on each side, "12 2" is 14).
int pad_sum(tk::Interp& interp, const std::string& value) {
  const std::vector<std::string> sides = interp.call_list({"lindex", value});
  if (sides.size() == 1) return 2 * std::stoi(sides[0]);
  int sum = 0;
  for (const std::string& v : sides)
    sum += std::stoi(v);
  return sum;
}

// The `-in` master of a packed widget, "" when the packer does not hold it.
std::string packed_in(tk::Interp& interp, const std::string& w) {
  if (interp.call({"winfo", "manager", w}) != "pack") return {};
  std::vector<std::string> info = interp.call_list({"pack", "info", w});
  for (std::size_t i = 0; i + 1 < info.size(); i += 2) {
    if (info[i] == "-in") return info[i + 1];
  }
  return {};
}

}  // namespace

bool SyncApp::_place_auto_status() {
  auto req = [&](const std::string& w) { return std::stoi(interp.call({"winfo", "reqwidth", w})); };
  const std::string in = packed_in(interp, auto_status);
  // What the profile bar asks for with the status in it. An empty status takes its padding too:
  // where the bar is short of it, it waits in the heading, so the bar's last box keeps its width.
  int need = req(_pf_band) + (in == _pf_band ? 0 : req(auto_status) + 8);
  const bool room = std::stoi(interp.call({"winfo", "width", _pf_band})) >= need;
  const std::string first = interp.call_list({"pack", "slaves", _pf_band}).at(0);
  if (room && in != _pf_band) {
    interp.call({"pack", auto_status, "-in", _pf_band, "-side", "right", "-padx", tk::Obj::list({0, 8}),
                 "-before", first});
    return true;
  }
  if (!room && in != _top_band) {
    interp.call({"pack", auto_status, "-in", _top_band, "-side", "right", "-padx", 0, "-before",
                 interp.call_list({"pack", "slaves", _top_band}).at(0)});
    return true;
  }
  return false;
}

void SyncApp::_fit_min_size() {
  auto req = [&](const char* what, const std::string& w) { return std::stoi(interp.call({"winfo", what, w})); };
  const std::string status_in = packed_in(interp, auto_status);
  int w = 0, h = 0;
  for (const std::string& band : interp.call_list({"pack", "slaves", root})) {
    std::vector<std::string> info = interp.call_list({"pack", "info", band});
    int padx = 0, pady = 0;
    for (std::size_t i = 0; i + 1 < info.size(); i += 2) {
      if (info[i] == "-padx") padx = pad_sum(interp, info[i + 1]);
      if (info[i] == "-pady") pady = pad_sum(interp, info[i + 1]);
    }
    h += req("reqheight", band) + pady;
    // What gives way when room is short asks for no room here: the status moves, the hint hides,
    // and the list's columns are cut at its right edge (what they ask for grows as the user widens
    // one; the window must not).
    if (band == _results_band) continue;
    int width = req("reqwidth", band);
    if (band == status_in) width -= req("reqwidth", auto_status) + (band == _pf_band ? 8 : 0);
    if (packed_in(interp, _hint) == band) width -= req("reqwidth", _hint);
    w = std::max(w, width + padx);
  }
  w = std::min(w, std::stoi(interp.call({"winfo", "screenwidth", root})));
  h = std::min(h, std::stoi(interp.call({"winfo", "screenheight", root})));
  const std::vector<std::string> now = interp.call_list({"wm", "minsize", root});
  if (now.size() == 2 && now[0] == std::to_string(w) && now[1] == std::to_string(h)) return;
  interp.call({"wm", "minsize", root, w, h});
}

void SyncApp::add_action_entries() {
  auto entry = [&](const char* label, const char* code) {
    interp.call({menu, "add", "command", "-label", label, "-command",
                 interp.command(root, [this, c = std::string(code)] { _set_action(c); })});
  };
  entry("\u2192  Copy to right", A_L2R);
  entry("\u2190  Copy to left", A_R2L);
  interp.call({menu, "add", "separator"});
  entry("\u2192  Delete right", A_DELR);
  entry("\u2190  Delete left", A_DELL);
  interp.call({menu, "add", "separator"});
  entry("\u2014  Skip", A_NONE);
}

// ---- Folder-pair rows -----------------------------------------------------------------------------

void SyncApp::_add_pair(const std::string& left, const std::string& right) {
  const std::string& family = family_;
  auto rec = std::make_shared<PairRow>();
  rec->frame = child(_pairs_holder, "pair");
  interp.call(
      {"frame", rec->frame, "-background", CARD, "-highlightbackground", BORDER, "-highlightthickness", 1});
  interp.call({"pack", rec->frame, "-fill", "x", "-pady", 3});
  rec->left = std::make_unique<tk::Var>(interp, left);
  rec->right = std::make_unique<tk::Var>(interp, right);
  auto side_label = [&](const char* text) {
    std::string l = child(rec->frame, "side");
    interp.call({"label", l, "-text", text, "-background", CARD, "-foreground", FG_DIM, "-width", 2});
    return l;
  };
  auto field = [&](tk::Var& var) {
    std::string holder = child(rec->frame, "field");
    interp.call({"frame", holder, "-background", CARD});
    interp.call({"pack", holder, "-side", "left", "-fill", "x", "-expand", 1, "-padx", 6, "-pady", 6});
    std::string e = child(holder, "entry");
    interp.call({"entry", e, "-textvariable", var.name(), "-background", CARD2, "-foreground", FG, "-relief",
                 "flat", "-insertbackground", ACCENT, "-font", font(family, 9), "-highlightbackground", CARD,
                 "-highlightcolor", ACCENT});
    interp.call({"pack", e, "-side", "left", "-fill", "x", "-expand", 1, "-ipady", 4});
    std::string b = child(holder, "browse");
    interp.call({"button", b, "-text", "\u2026", "-command",
                 interp.command(rec->frame, [this, &var] { _browse(var); }), "-background", BORDER,
                 "-foreground", FG, "-relief", "flat", "-borderwidth", 0, "-padx", 8, "-cursor", "hand2",
                 "-highlightbackground", CARD, "-highlightcolor", ACCENT});
    interp.call({"pack", b, "-side", "left", "-padx", tk::Obj::list({4, 0})});
  };
  interp.call({"pack", side_label("L"), "-side", "left", "-padx", tk::Obj::list({6, 0})});
  field(*rec->left);
  std::string arrow = child(rec->frame, "arrow");
  interp.call({"label", arrow, "-text", "\u2192", "-background", CARD, "-foreground", ACCENT});
  interp.call({"pack", arrow, "-side", "left"});
  interp.call({"pack", side_label("R"), "-side", "left"});
  field(*rec->right);
  std::weak_ptr<PairRow> weak = rec;
  std::string remove = child(rec->frame, "remove");
  interp.call({"button", remove, "-text", "\u2715", "-command",
               interp.command(rec->frame,
                              [this, weak] {
                                if (auto r = weak.lock()) _remove_pair(r);
                              }),
               "-background", "#2a1414", "-foreground", "#e08a8a", "-relief", "flat", "-borderwidth", 0,
               "-padx", 8, "-cursor", "hand2", "-highlightbackground", CARD, "-highlightcolor", ACCENT});
  interp.call({"pack", remove, "-side", "left", "-padx", 6});
  pairs.push_back(std::move(rec));
}

void SyncApp::_browse(tk::Var& var) {
  std::string chosen = interp.call({"tk_chooseDirectory", "-parent", root, "-title", "Choose a folder"});
  if (!chosen.empty()) var.set(chosen);
}

void SyncApp::_remove_pair(const std::shared_ptr<PairRow>& rec) {
  std::shared_ptr<PairRow> keep = rec;  // the row's own button may hold the last other reference
  interp.call({"destroy", keep->frame});
  std::vector<std::shared_ptr<PairRow>> rest;
  for (auto& p : pairs) {
    if (p != keep) rest.push_back(p);
  }
  pairs = std::move(rest);
  if (pairs.empty()) _add_pair();
}

std::string trimmed(std::string_view s) {
  std::size_t a = s.find_first_not_of(" \t\r\n\f\v");
  if (a == std::string_view::npos) return {};
  return std::string(s.substr(a, s.find_last_not_of(" \t\r\n\f\v") - a + 1));
}

std::vector<FolderPair> SyncApp::filled_pairs() const {
  std::vector<FolderPair> out;
  for (const auto& p : pairs) {
    FolderPair fp{trimmed(p->left->get()), trimmed(p->right->get())};
    if (!fp.left.empty() && !fp.right.empty()) out.push_back(std::move(fp));
  }
  return out;
}

PlanBasis SyncApp::_plan_basis(const std::vector<FolderPair>& shown_pairs) const {
  return plan_basis(shown_pairs, mode_var.get(), exclude_patterns, trimmed(profile_var.get()));
}

}  // namespace qorsync
