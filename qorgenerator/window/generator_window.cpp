// The generator's panel: construction, its settings, the notebook and the building of its pages,
// the widget styles, the scrolling containers and the page frame. The form pieces the pages are
// built from are form_pieces.cpp's.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/start_files.h"
#include "qorgenerator/core/text_helpers.h"
#include "qorgenerator/generator_tool.h"
#include "qorgenerator/window/dpi.h"
#include "qorgenerator/window/form_pieces.h"
#include "qorgenerator/window/generator_tab.h"
#include "qorgenerator/window/widgets.h"
#include "text/numbers.h"
#include "text/strings.h"
#include "ui/flat_look.h"
#include "ui/message_boxes.h"
#include "ui/start_notice.h"
#include "ui/widgets.h"

namespace qorgenerator {

using panel::font;

namespace {

// The palette as the shared window pieces take it (the start notice, the message boxes).
ui::FlatColours generator_look() {
  return {std::string(BG), std::string(CARD),   std::string(CARD2), std::string(FG),
          std::string(FG_DIM), std::string(ACCENT), std::string(BORDER)};
}

}  // namespace

std::string resolve_ffmpeg_path(const GeneratorHost* app) {
  if (app != nullptr && !app->ffmpeg_path.empty()) return app->ffmpeg_path;
  // The suite's one search: absolute PATH entries only, never the current folder.
  const char* path = std::getenv("PATH");
  if (std::optional<std::filesystem::path> found = platform::find_on_path("ffmpeg", path ? path : ""))
    return found->string();
  return "ffmpeg";
}

QORGeneratorTab::QORGeneratorTab(tk::Interp& interp, std::string path, const GeneratorHost* app, PageBuild pages)
    : interp_(interp),
      path_(std::move(path)),
      app_(app ? std::make_unique<const GeneratorHost>(*app) : nullptr),
      ffmpeg_path_(resolve_ffmpeg_path(app)),
      sections_(Json::object()),
      engine_(std::make_shared<RenderEngine>(ffmpeg_path_)),
      page_build_(pages) {
  interp_.call({"ttk::frame", path_, "-style", "QG.TFrame"});
  // Fonts its widgets load again and again, kept while the panel stands: each classic widget made
  // with a font of its own loads its class's default font first, and the timeline draws its captions
  // anew at each change. Tk would unload each between uses, and every load is a font search. (The
  // menu font is the queue page's one menu's, loaded with it when the page is first built.) The
  // captions are in the interface's family, as the labels of their size: one font for both.
  for (const tk::Obj& f :
       {tk::Obj("TkDefaultFont"), tk::Obj("TkTextFont"), tk::Obj::list({ui_font_family(), 8})}) {
    try {
      interp_.hold_font(f, path_);
    } catch (const tk::Error&) {
      // A font Tk cannot read: the widgets meet that themselves.
    }
  }
  // The worker's messages reach the page as they come, in their order: each one posts a drain of
  // the queue to the UI thread, which the panel runs while it stands (a drain after the panel has
  // gone, or one that finds the queue emptied by an earlier one, does nothing).
  engine_->on_message = [poster = interp_.poster(), life = std::weak_ptr<QORGeneratorTab*>(life_)] {
    poster.post([life] {
      if (const std::shared_ptr<QORGeneratorTab*> tab = life.lock()) (*tab)->_poll_progress();
    });
  };
  // The queues and the lock exist before the worker starts; it only ever waits on them.
  engine_->start();
  _choose_color = [this](const std::string& initial) {
    return interp_.call(
        {"tk_chooseColor", "-initialcolor", initial, "-parent", interp_.call({"winfo", "toplevel", path_})});
  };
  _message_box = [this](const std::string& icon, const std::string& title, const std::string& text) {
    std::vector<tk::Obj> words{"tk_messageBox", "-icon", icon,       "-type", "ok",
                               "-title",        title,   "-message", text};
    if (interp_.window_exists(path_)) {
      words.emplace_back("-parent");
      words.emplace_back(interp_.call({"winfo", "toplevel", path_}));
    }
    interp_.call(words);
  };
  _open_folder = [](const std::string& folder) -> std::string {
    std::string error = "no file manager found (gio, xdg-open)";
    for (std::vector<std::string> argv :
         {std::vector<std::string>{"gio", "open", folder}, std::vector<std::string>{"xdg-open", folder}}) {
      platform::ProcessSpec spec;
      spec.argv = std::move(argv);
      spec.timeout = std::chrono::seconds(30);
      platform::ProcessResult r = platform::run_process(spec);
      if (!r.started) continue;
      if (r.exit_code == 0) return {};
      error = std::string(text::strip(r.err_tail));
      if (error.empty()) error = spec.argv.front() + " ended with code " + std::to_string(r.exit_code);
      return error;
    }
    return error;
  };
  try {
    _setup_style();
    _build_ui();
  } catch (...) {
    engine_->finish_after_queued();
    throw;
  }
  _restore_last_settings();
  // Files that could not be read and were set aside, in one box over the window.
  ui::show_start_notice(interp_, interp_.call({"winfo", "toplevel", path_}), "QOR Generator",
                        start_notice_lines(), generator_look());
  // The Test Patterns page, when it is built later, does this after its own restore.
  if (std::find(pending_pages_.begin(), pending_pages_.end(), tab_patterns) == pending_pages_.end())
    _on_grid_auto_toggled();
}

QORGeneratorTab::~QORGeneratorTab() {
  // A drain already posted finds no panel.
  life_.reset();
  // The worker renders what is left on the queue, then ends; nobody sees its reports.
  engine_->finish_after_queued();
  try {
    if (interp_.window_exists(path_)) interp_.call({"destroy", path_});
  } catch (...) {
  }
}

Json QORGeneratorTab::_collect_all_sections() {
  // Every page as its widgets hold it, so that what is saved does not depend on the pages the
  // user happened to open.
  _build_pending_pages();
  // The values as the pages hold them: they are checked when they are applied, not here, so
  // nothing a page accepts is lost on its way to the file.
  Json out = Json::object();
  for (const auto& entry : SECTION_NAMES) {
    const std::string name(entry.second);
    const auto it = sections_.find(name);
    out[name] = it != sections_.end() && it->is_object() ? *it : Json::object();
  }
  if (!preview_canvas.empty()) out["patterns"] = _collect_patterns_section();
  if (!av_preview_canvas.empty()) out["avsync"] = _collect_avsync_section();
  if (!timeline_canvas.empty()) out["ltc"] = _collect_ltc_section();
  return out;
}

void QORGeneratorTab::_apply_sections(const Json& sections) {
  Json cleaned = Json::object();
  for (const auto& [which, name] : SECTION_NAMES) {
    const auto it = sections.find(std::string(name));
    if (it != sections.end() && it->is_object()) cleaned[std::string(name)] = clean_section(which, *it);
  }
  apply_cleaned_sections(cleaned);
}

void QORGeneratorTab::apply_cleaned_sections(const Json& sections) {
  for (const auto& [which, name] : SECTION_NAMES) {
    const auto it = sections.find(std::string(name));
    if (it == sections.end() || !it->is_object() || it->empty()) continue;
    const Json& cleaned = *it;
    if (which == Section::Ltc && !timeline_canvas.empty()) {
      _apply_ltc_section(cleaned);
      continue;
    }
    if (which == Section::AvSync && !av_preview_canvas.empty()) {
      _apply_avsync_section(cleaned);
      continue;
    }
    if (which == Section::Patterns && !preview_canvas.empty()) {
      _apply_patterns_section(cleaned);
      continue;
    }
    Json& kept = sections_[std::string(name)];
    if (!kept.is_object()) kept = Json::object();
    for (const auto& [key, value] : cleaned.items())
      kept[key] = value;
  }
}

void QORGeneratorTab::_restore_last_settings() {
  try {
    // The state is read cleaned (what cannot be used set aside), and applied as read.
    const Json state = restore_generator_state();
    if (!state.empty()) apply_cleaned_sections(state);
  } catch (...) {
    // The window always opens, with the built-in defaults.
  }
}

void QORGeneratorTab::_autosave_state() {
  // Called as the window closes: a state that could not be written is told in one box before the
  // window goes.
  std::string error;
  bool saved = false;
  try {
    saved = save_generator_state(_collect_all_sections(), &error);
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "the settings could not be collected";
  }
  if (saved) return;
  try {
    _message_box("error", "QOR Generator", platform::save_failure_notice(STATE_FILE(), error));
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------------------
// Shared plumbing
// ---------------------------------------------------------------------------------------

tk::Var& QORGeneratorTab::var(std::string_view name, std::string_view initial) {
  auto it = vars_.find(name);
  if (it == vars_.end())
    it = vars_.emplace(std::string(name), std::make_unique<tk::Var>(interp_, initial)).first;
  return *it->second;
}

std::string QORGeneratorTab::child(const std::string& parent, std::string_view stem) {
  return (parent == "." ? std::string() : parent) + "." + std::string(stem) + std::to_string(++next_child_);
}

// ---------------------------------------------------------------------------------------
// Styles, notebook and pages
// ---------------------------------------------------------------------------------------

void QORGeneratorTab::_setup_style() {
  choose_ui_font(interp_);
  // The theme belongs to the whole interpreter: the generator takes clam where nobody chose a theme
  // (its own interpreter, still on Tk's start-up theme) and leaves a host's choice alone. Every
  // widget of the tool names a style of its own ("QG." and "QG<kind>."), so that configuring them
  // changes nothing of a host's widgets, and the tool looks the same hosted and stand-alone.
  try {
    if (interp_.call({"ttk::style", "theme", "use"}) == "default")
      interp_.call({"ttk::style", "theme", "use", "clam"});
  } catch (const tk::Error&) {
    // The current theme stays; the settings below still apply to it.
  }
  auto configure = [&](const char* style, std::initializer_list<tk::Obj> options) {
    std::vector<tk::Obj> words{"ttk::style", "configure", style};
    words.insert(words.end(), options.begin(), options.end());
    interp_.call(words);
  };
  auto map = [&](const char* style, std::initializer_list<tk::Obj> options) {
    std::vector<tk::Obj> words{"ttk::style", "map", style};
    words.insert(words.end(), options.begin(), options.end());
    interp_.call(words);
  };
  const std::string raised = _mix(CARD2, "#ffffff", 0.08);
  configure("QG.TFrame", {"-background", BG});
  configure("QGCard.TFrame", {"-background", CARD});
  configure("QGHead.TLabel", {"-background", BG, "-foreground", ACCENT, "-font", font(11, true)});
  configure("QGLabel.TLabel", {"-background", CARD, "-foreground", FG, "-font", font(9)});
  configure("QGDim.TLabel", {"-background", CARD, "-foreground", FG_DIM, "-font", font(8)});
  configure("QGCardHead.TLabel", {"-background", CARD, "-foreground", ACCENT, "-font", font(9, true)});
  // The notebook and its tabs with dark edges in place of the theme's light bevels.
  configure("QG.TNotebook", {"-background", BG, "-borderwidth", 0, "-bordercolor", BORDER, "-lightcolor", BG,
                             "-darkcolor", BG});
  configure("QG.TNotebook.Tab", {"-background", CARD, "-foreground", FG_DIM, "-padding",
                                 tk::Obj::list({px(14), px(8)}), "-font", font(9, true), "-bordercolor", BORDER,
                                 "-lightcolor", CARD, "-darkcolor", CARD});
  map("QG.TNotebook.Tab", {"-background", tk::Obj::list({"selected", CARD2}), "-foreground",
                           tk::Obj::list({"selected", ACCENT}), "-lightcolor", tk::Obj::list({"selected", CARD2})});
  // What a host sets on the default styles reaches the generator's own through them (the font and the
  // padding of its check boxes and dropdowns, its trees' font, its scroll bars' size): each size and
  // font below is set, even where it is the theme's, so that the window looks the same hosted and on
  // its own.
  configure("QG.TCombobox", {"-fieldbackground", CARD2, "-background", CARD2, "-foreground", FG, "-arrowcolor",
                             FG_DIM, "-bordercolor", BORDER, "-lightcolor", CARD2, "-darkcolor", CARD2,
                             "-padding", 1, "-relief", "flat", "-selectbackground", SEL_BG, "-selectforeground", FG});
  // An option a style maps is looked up in that map alone: the empty maps keep the outline, the arrow
  // and a picked value's selected text as set here in every state, where a host may light its own with
  // its accent or hide the selection.
  map("QG.TCombobox", {"-fieldbackground", tk::Obj::list({"readonly", CARD2}), "-foreground",
                       tk::Obj::list({"readonly", FG}), "-background",
                       tk::Obj::list({"pressed", raised, "active", raised}), "-bordercolor", "", "-arrowcolor", "",
                       "-selectbackground", "", "-selectforeground", ""});
  // Their lists' outline (see _combobox).
  ui::style_dropdown_frame(interp_, "QG.ComboboxPopdownFrame", std::string(CARD2), std::string(BORDER));
  for (const char* choice : {"QG.TCheckbutton", "QG.TRadiobutton"}) {
    // The indicator at the suite's size on every display (the theme's own is 10 pixels at any DPI).
    configure(choice, {"-background", CARD, "-foreground", FG, "-indicatorsize", px(11), "-font", font(9),
                       "-padding", 2, "-focuscolor", CARD});
    // Under the pointer the theme would light the whole button up.
    map(choice, {"-background", tk::Obj::list({"active", CARD, "disabled", CARD}), "-foreground",
                 tk::Obj::list({"disabled", MUTED})});
    ui::style_flat_indicator(interp_, choice, std::string(CARD), std::string(ACCENT));
  }
  configure("QG.Treeview", {"-background", CARD2, "-fieldbackground", CARD2, "-foreground", FG, "-bordercolor",
                            BORDER, "-lightcolor", CARD2, "-darkcolor", CARD2, "-rowheight", px(22), "-font",
                            font(9)});
  map("QG.Treeview", {"-background", tk::Obj::list({"selected", SEL_BG}), "-foreground",
                      tk::Obj::list({"selected", FG})});
  // A layout is looked up by the style's name, then its parent's: a host that lays its trees out
  // without the field (and so without its outline) would take the generator's with them.
  interp_.call({"ttk::style", "layout", "QG.Treeview", ui::THEME_TREE_LAYOUT});
  configure("QG.Treeview.Heading", {"-background", CARD, "-foreground", ACCENT, "-font", font(9, true),
                                    "-bordercolor", BORDER, "-lightcolor", CARD, "-darkcolor", CARD, "-padding", 3,
                                    "-relief", "raised", "-borderwidth", 2});
  map("QG.Treeview.Heading", {"-background", tk::Obj::list({"pressed", CARD2, "active", CARD2})});
  // The pages' split between options and preview, its sash dark.
  configure("QG.TPanedwindow", {"-background", BG});
  configure("QG.TPanedwindow.Vertical.Sash", {"-background", CARD, "-bordercolor", BORDER, "-lightcolor", CARD,
                                              "-darkcolor", CARD});
  // The scroll bars of the columns and pages: a dark trough and thumb.
  configure("QG.Vertical.TScrollbar", {"-background", CARD2, "-troughcolor", BG, "-bordercolor", BORDER,
                                       "-arrowcolor", FG_DIM, "-lightcolor", CARD2, "-darkcolor", CARD2,
                                       "-gripcount", 0, "-arrowsize", px(14)});
  map("QG.Vertical.TScrollbar", {"-background", tk::Obj::list({"pressed", raised, "active", raised, "disabled", BG}),
                                 "-arrowcolor", tk::Obj::list({"disabled", MUTED}), "-lightcolor", "", "-darkcolor",
                                 ""});
  // A dark trough with the accent's bar, in place of the theme's light default on the dark cards.
  configure("QG.Horizontal.TProgressbar", {"-troughcolor", CARD2, "-background", ACCENT, "-bordercolor", BORDER,
                                           "-lightcolor", ACCENT, "-darkcolor", ACCENT});
  // Tk's message boxes and file dialogs over the generator's window, in its colours.
  const std::string top = interp_.call({"winfo", "toplevel", path_});
  ui::style_message_boxes(interp_, top, "QG", generator_look(), font(9));
  ui::style_file_dialogs(interp_, top, "QG", generator_look(), font(9));
}

void QORGeneratorTab::_build_ui() {
  nb = path_ + ".nb";
  interp_.call({"ttk::notebook", nb, "-style", "QG.TNotebook"});
  interp_.call({"pack", nb, "-fill", "both", "-expand", 1, "-padx", px(10), "-pady", px(10)});
  tab_ltc = nb + ".ltc";
  tab_patterns = nb + ".patterns";
  tab_avsync = nb + ".avsync";
  tab_queue = nb + ".queue";
  const std::pair<std::string*, const char*> pages[] = {{&tab_ltc, "\u23f1  LTC Generator"},
                                                        {&tab_patterns, "\u25a6  Test Patterns"},
                                                        {&tab_avsync, "\u26a1  A/V Sync"},
                                                        {&tab_queue, "\u2630  Queue & Presets"}};
  for (const auto& [page, text] : pages)
    ui::flat_frame(interp_, *page, BG);
  for (const auto& [page, text] : pages)
    interp_.call({nb, "add", *page, "-text", text});
  interp_.bind(nb, "<<NotebookTabChanged>>", [this](tk::Event&) { _on_tab_changed(); });
  // Where the keyboard focus was as a tab was pressed, and the tab pressed: the notebook moves the
  // focus to the first field of the page it shows, which a page not built yet does not have.
  interp_.bind(nb, "<ButtonPress-1>", [this](tk::Event& e) {
    tab_press_.reset();
    try {
      const std::string index = interp_.call({nb, "identify", "tab", e.x, e.y});
      if (index.empty()) return;
      tab_press_ = TabPress{interp_.call_list({nb, "tabs"}).at(std::stoul(index)), interp_.call({"focus"}) == nb};
    } catch (const std::exception&) {
    }
  });
  _build_ltc_tab(_make_scrollable(tab_ltc));
  pending_pages_ = {tab_patterns, tab_avsync, tab_queue};
  if (page_build_ == PageBuild::all) _build_pending_pages();
}

bool QORGeneratorTab::_build_page(const std::string& page_tab) {
  const std::string page = page_tab;  // the caller's text may be the entry taken off the list below
  const auto it = std::find(pending_pages_.begin(), pending_pages_.end(), page);
  if (it == pending_pages_.end()) return false;
  pending_pages_.erase(it);
  // The settings read for a page not built then were kept as read (and cleaned); the page takes
  // them now, as it would have at the start.
  auto kept = [this](Section which) -> std::optional<Json> {
    std::string name;
    for (const auto& [section, section_name] : SECTION_NAMES)
      if (section == which) name = section_name;
    const auto found = sections_.find(name);
    if (found == sections_.end() || !found->is_object() || found->empty()) return std::nullopt;
    Json d = *found;
    sections_.erase(found);
    return d;
  };
  if (page == tab_patterns) {
    _build_patterns_tab(tab_patterns);
    if (const std::optional<Json> d = kept(Section::Patterns)) _apply_patterns_section(*d);
    _on_grid_auto_toggled();
  } else if (page == tab_avsync) {
    _build_avsync_tab(tab_avsync);
    if (const std::optional<Json> d = kept(Section::AvSync)) _apply_avsync_section(*d);
  } else if (page == tab_queue) {
    // Its rows stay whole at small sizes: the page scrolls, as the other pages' columns do.
    _build_queue_tab(_make_scrollable(tab_queue, true));
  }
  return true;
}

void QORGeneratorTab::_build_pending_pages() {
  while (!pending_pages_.empty()) {
    const std::string page = pending_pages_.front();  // a copy: building takes it off the list
    _build_page(page);
  }
}

// ---------------------------------------------------------------------------------------
// Scrolling containers and the page frame
// ---------------------------------------------------------------------------------------

namespace {

struct Scroller {
  std::string outer, canvas, inner;
};

}  // namespace

static Scroller make_scroller(tk::Interp& interp, const std::string& outer, std::optional<long long> width) {
  Scroller s{outer, outer + ".canvas", ""};
  s.inner = s.canvas + ".inner";
  const std::string vsb = outer + ".vsb";
  ui::flat_frame(interp, outer, BG);
  if (width) {
    interp.call({"canvas", s.canvas, "-background", BG, "-highlightthickness", 0, "-borderwidth", 0, "-width",
                 *width});
  } else {
    interp.call({"canvas", s.canvas, "-background", BG, "-highlightthickness", 0, "-borderwidth", 0});
  }
  interp.call({"ttk::scrollbar", vsb, "-orient", "vertical", "-style", "QG.Vertical.TScrollbar", "-command",
               tk::Obj::list({s.canvas, "yview"})});
  interp.call({s.canvas, "configure", "-yscrollcommand", tk::Obj::list({vsb, "set"})});
  if (width) {
    interp.call({"pack", s.canvas, "-side", "left", "-fill", "both", "-expand", 1});
    interp.call({"pack", vsb, "-side", "left", "-fill", "y"});
  } else {
    interp.call({"pack", s.canvas, "-side", "left", "-fill", "both", "-expand", 1});
    interp.call({"pack", vsb, "-side", "right", "-fill", "y"});
  }
  ui::flat_frame(interp, s.inner, BG);
  return s;
}

std::string QORGeneratorTab::_make_scrollable(const std::string& parent, bool fill_height) {
  Scroller s = make_scroller(interp_, child(parent, "scroll"), std::nullopt);
  interp_.call({"pack", s.outer, "-fill", "both", "-expand", 1});
  const std::string win =
      interp_.call({s.canvas, "create", "window", 0, 0, "-window", s.inner, "-anchor", "nw"});
  tk::Interp& in = interp_;
  const std::string canvas = s.canvas;
  interp_.bind(s.inner, "<Configure>", [&in, canvas](tk::Event&) {
    try {
      in.call({canvas, "configure", "-scrollregion", in.call_obj({canvas, "bbox", "all"})});
    } catch (const tk::Error&) {
    }
  });
  const std::string inner = s.inner;
  // With `fill_height`: the page fills the view while it fits, so that what expands in it grows; it
  // keeps the height it asks for, and scrolls, when it does not.
  auto fit_height = [&in, canvas, win, inner] {
    try {
      const long long want = std::max(std::stoll(in.call({"winfo", "height", canvas})),
                                      std::stoll(in.call({"winfo", "reqheight", inner})));
      if (in.call({canvas, "itemcget", win, "-height"}) != std::to_string(want))
        in.call({canvas, "itemconfigure", win, "-height", want});
    } catch (const std::exception&) {
    }
  };
  interp_.bind(s.canvas, "<Configure>", [&in, canvas, win, fill_height, fit_height](tk::Event& e) {
    try {
      // A width the page already has is no change: the canvas would only draw itself again.
      if (in.call({canvas, "itemcget", win, "-width"}) != std::to_string(e.width))
        in.call({canvas, "itemconfigure", win, "-width", e.width});
    } catch (const tk::Error&) {
    }
    if (fill_height) fit_height();
  });
  if (fill_height) {
    // A page of a set height hears nothing when what it asks for changes; its rows do, as they are
    // laid out again. They are there once the page is built.
    interp_.after_idle(
        [&in, inner, fit_height] {
          for (const std::string& row : in.call_list({"winfo", "children", inner}))
            in.bind(row, "<Configure>", [fit_height](tk::Event&) { fit_height(); });
          fit_height();
        },
        inner);
  }
  install_wheel(s.canvas);
  if (first_page_canvas_.empty()) {
    first_page_canvas_ = s.canvas;
    first_page_item_ = win;
  }
  return s.inner;
}

void QORGeneratorTab::_plan_first_page_width(long long window_width) {
  if (first_page_canvas_.empty() || !interp_.window_exists(first_page_canvas_)) return;
  try {
    // The frame the notebook draws round its pages, as the theme has it: what the notebook asks
    // for beyond a page area of a known width.
    const std::string asked_width = interp_.call({nb, "cget", "-width"});
    const long long probe = std::max<long long>(window_width, 1);
    interp_.call({nb, "configure", "-width", probe});
    const long long frame = std::stoll(interp_.call({"winfo", "reqwidth", nb})) - probe;
    interp_.call({nb, "configure", "-width", asked_width});
    // The panel fills the window; the notebook keeps its margins; the page's scroll bar takes its
    // own width beside the canvas.
    const std::string scroll = interp_.call({"winfo", "parent", first_page_canvas_});
    const long long bar = std::stoll(interp_.call({"winfo", "reqwidth", scroll + ".vsb"}));
    const long long width = window_width - 2 * px(10) - frame - bar;
    if (frame < 0 || width <= 1) return;
    interp_.call({first_page_canvas_, "itemconfigure", first_page_item_, "-width", width});
  } catch (const std::exception&) {
    // The canvas gives the page its width when it is laid out, as it always does.
  }
}

tk::Callback QORGeneratorTab::_hold_first_page_until_laid_out() {
  if (first_page_canvas_.empty() || !interp_.window_exists(first_page_canvas_)) return {};
  const std::string canvas = first_page_canvas_;
  const std::string item = first_page_item_;
  std::string page;
  try {
    // A window already on the screen (something its build ran mapped it: tkdnd, registering a drop
    // target, makes the toplevel's window) is laid out by its own managers from here: the hand-over,
    // which runs when the window is first laid out, would never come.
    if (interp_.call({"winfo", "ismapped", canvas}) == "1" ||
        interp_.call({"winfo", "ismapped", interp_.call({"winfo", "toplevel", canvas})}) == "1")
      return {};
    page = interp_.call({canvas, "itemcget", item, "-window"});
    // Only a page given its width ahead (a planned first width) is held: the item's width, not the
    // page's own request, is the page's width then.
    const std::string width = interp_.call({canvas, "itemcget", item, "-width"});
    if (page.empty() || width == "0") return {};
    interp_.call({canvas, "itemconfigure", item, "-window", ""});
    interp_.call({"place", page, "-in", canvas, "-x", 0, "-y", 0, "-width", width});
  } catch (const tk::Error&) {
    return {};
  }
  return [this, canvas, item, page] {
    try {
      if (!interp_.window_exists(page) || !interp_.window_exists(canvas)) return;
      interp_.call({"place", "forget", page});
      interp_.call({canvas, "itemconfigure", item, "-window", page});
      // The canvas puts an item's window in place, and maps it, when it draws (which it does not do
      // before the window maps) or when the window asks for another size. The item's width is its
      // own, so a request one pixel wider, then the page's own again, maps the page where it was
      // placed, at the same size, before anything of the window is on the screen.
      const long long w = std::stoll(interp_.call({"winfo", "reqwidth", page}));
      const long long h = std::stoll(interp_.call({"winfo", "reqheight", page}));
      interp_.call({page, "configure", "-width", w + 1, "-height", h});
      interp_.call({page, "configure", "-width", w, "-height", h});
      interp_.call({page, "configure", "-width", 0, "-height", 0});
      interp_.call({canvas, "configure", "-scrollregion", interp_.call_obj({canvas, "bbox", "all"})});
    } catch (const std::exception&) {
    }
  };
}

std::string QORGeneratorTab::_make_left_scrollable(const std::string& parent, long long width,
                                                   const std::optional<std::string>& paned) {
  Scroller s = make_scroller(interp_, child(paned ? *paned : parent, "column"), width);
  if (paned) {
    // The paned window takes a pane's width from what the pane asks for when it is added, and
    // later only while the pane is unmapped. The column's frame asks for its canvas and scroll bar
    // only once it is laid out; in a page built while the window stands, the pane is mapped, one
    // pixel wide, before that. The frame asks now for what its packing will give it.
    const long long asked = std::stoll(interp_.call({"winfo", "reqwidth", s.canvas})) +
                            std::stoll(interp_.call({"winfo", "reqwidth", s.outer + ".vsb"}));
    interp_.call({s.outer, "configure", "-width", asked});
    interp_.call({*paned, "add", s.outer, "-weight", 0});
  } else {
    interp_.call({"pack", s.outer, "-side", "left", "-fill", "y"});
  }
  const std::string win = interp_.call(
      {s.canvas, "create", "window", 0, 0, "-window", s.inner, "-anchor", "nw", "-width", width});
  tk::Interp& in = interp_;
  const std::string canvas = s.canvas;
  interp_.bind(s.inner, "<Configure>", [&in, canvas](tk::Event&) {
    try {
      in.call({canvas, "configure", "-scrollregion", in.call_obj({canvas, "bbox", "all"})});
    } catch (const tk::Error&) {
    }
  });
  interp_.bind(s.canvas, "<Configure>", [&in, canvas, win, width](tk::Event& e) {
    try {
      in.call({canvas, "itemconfigure", win, "-width", std::max<long long>(width, e.width)});
    } catch (const tk::Error&) {
    }
  });
  install_wheel(s.canvas);
  return s.inner;
}

// The Test Patterns and A/V Sync pages: the options column at the left of a paned window, the
// preview pane ("<body>.paned.preview") taking the rest.
std::string QORGeneratorTab::options_page(const std::string& parent, long long width) {
  const std::string body = child(parent, "body");
  ui::flat_frame(interp_, body, BG);
  interp_.call({"pack", body, "-fill", "both", "-expand", 1});
  const std::string paned = body + ".paned";
  interp_.call({"ttk::panedwindow", paned, "-orient", "horizontal", "-style", "QG.TPanedwindow"});
  interp_.call({"pack", paned, "-fill", "both", "-expand", 1});
  const std::string column = _make_left_scrollable(body, width, paned);
  const std::string preview = paned + ".preview";
  ui::flat_frame(interp_, preview, BG);
  interp_.call({paned, "add", preview, "-weight", 1});
  return column;
}

// While the pointer is over the canvas, the wheel scrolls it from anywhere in the
// application. The application-wide scripts that were there before are put back when the
// pointer leaves (or the canvas goes), so a host's own wheel handling survives.
void QORGeneratorTab::install_wheel(const std::string& canvas) {
  RowState* row = rows_.emplace_back(std::make_unique<RowState>()).get();
  tk::Interp& in = interp_;
  auto scroll = [&in, canvas](long long units) { in.call({canvas, "yview", "scroll", units, "units"}); };
  auto release = [&in, row] {
    for (auto& [id, seq_saved] : row->wheel) {
      in.unbind(id);
      if (!seq_saved.second.empty()) in.call({"bind", "all", seq_saved.first, seq_saved.second});
    }
    row->wheel.clear();
  };
  auto take = [&in, row, scroll, canvas] {
    if (!row->wheel.empty()) return;
    const std::pair<const char*, tk::EventCallback> handlers[] = {
        {"<MouseWheel>",
         [scroll](tk::Event& e) {
           scroll(static_cast<long long>(std::trunc(-static_cast<double>(e.delta) / 120.0)));
         }},
        {"<Button-4>", [scroll](tk::Event&) { scroll(-3); }},
        {"<Button-5>", [scroll](tk::Event&) { scroll(3); }}};
    for (const auto& [seq, fn] : handlers) {
      std::string saved = in.call({"bind", "all", seq});
      tk::BindingId id = in.bind("all", seq, fn, tk::BindMode::replace, canvas);
      row->wheel.push_back({id, {seq, saved}});
    }
  };
  in.bind(canvas, "<Enter>", [take](tk::Event&) { take(); });
  in.bind(canvas, "<Leave>", [&in, canvas, release](tk::Event& e) {
    // Entering the content inside the canvas is no leaving.
    std::string under = in.call({"winfo", "containing", e.x_root, e.y_root});
    if (under == canvas || under.starts_with(canvas + ".")) return;
    release();
  });
  in.on_destroy(canvas, [release] {
    try {
      release();
    } catch (const tk::Error&) {
    }
  });
}

}  // namespace qorgenerator
