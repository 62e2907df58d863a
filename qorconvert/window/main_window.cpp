// The converter's main window, built once in one pass top to bottom: the header, the SOURCE / OUTPUT
// card, the settings card, the file list card, the progress bar and the action bar, one member each
// (the settings card one more per block). Every widget is wired to the application's Tk variables and
// handler methods; the packing order is the layout.

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "qorconvert/core/choices.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/window/app.h"
#include "qorconvert/window/dpi.h"
#include "qorconvert/window/widgets.h"
#include "qorconvert/window/window_build.h"
#include "qorconvert/window/window_system.h"

namespace qorconvert {

using namespace window_build;

// The settings card's content in a view of its own. At the start-up size the content fills the card
// inside its margins, as packed content would. Where the window is too small for it, the card gives
// way before the file list does: first the hints go (they only explain), then the content scrolls,
// across when it is wider than the card and down when it is taller than what the window leaves
// beside a list of MIN_LIST_ROWS rows, with scroll bars of the card's own. Every control stays
// reachable; nothing is cut off.
class SettingsView {
 public:
  static constexpr int MARGIN_X = 14;  // the content's margins in the card, as the layout draws them
  static constexpr int MARGIN_Y = 12;
  // Above and below content that scrolls down: the card's own margin is room enough, and every line
  // the window is short of counts.
  static constexpr int TIGHT_MARGIN_Y = 0;
  static constexpr int MIN_LIST_ROWS = 3;
  static constexpr int HINT_PAD_TOP = 2;  // above a hint, below its column's other widgets

  // `card_inner` is the content frame of a RoundedCard whose margin is `card_pad`.
  SettingsView(tk::Interp& t, std::string card_inner, long long card_pad, std::string view,
               std::string content)
      : t_(t),
        inner_(std::move(card_inner)),
        view_w_(std::move(view)),
        content_(std::move(content)),
        card_pad_(static_cast<int>(card_pad)) {
    hsb_ = inner_ + ".hsb";
    vsb_ = inner_ + ".vsb";
    t_.call({"ttk::scrollbar", hsb_, "-orient", "horizontal", "-command",
             t_.command(inner_, [this](const std::vector<std::string>& a) { scroll(a, true); })});
    t_.call({"ttk::scrollbar", vsb_, "-orient", "vertical", "-command",
             t_.command(inner_, [this](const std::vector<std::string>& a) { scroll(a, false); })});
  }

  std::vector<std::string> hints;

  // Follows every change of size that bears on the card, from here on.
  // `list_card` is a RoundedCard whose content is its ".cv.inner", `list_pad` its margin.
  void start(const std::string& outer, const std::string& card, const std::string& list_card,
             long long list_pad, const std::string& tree) {
    list_pad_ = static_cast<int>(list_pad);
    outer_ = outer;
    card_ = card;
    list_card_ = list_card;
    tree_ = tree;
    std::vector<std::string> watched = {outer_, inner_, content_};
    for (const std::string& w : t_.call_list({"winfo", "children", content_}))
      watched.push_back(w);
    for (const std::string& w : t_.call_list({"pack", "slaves", outer_}))
      if (w != card_) watched.push_back(w);
    for (const std::string& w : watched)
      for (const char* ev : {"<Configure>", "<Map>", "<Unmap>"})
        t_.bind(
            w, ev, [this](tk::Event&) { schedule(); }, tk::BindMode::add, inner_);
    take_the_wheel();
    schedule();
  }

 private:
  int num(const char* what, const std::string& w) { return std::stoi(t_.call({"winfo", what, w})); }

  void schedule() {
    if (pending_) return;
    pending_ = true;
    t_.after_idle(
        [this] {
          pending_ = false;
          try {
            fit();
          } catch (const tk::Error&) {
            // The card keeps its last layout.
          }
        },
        inner_);
  }

  // The height the card's content may take: the window's height less what everything else asks
  // for, the list counted at its least.
  int content_budget(bool across, int margin_y = MARGIN_Y) {
    int others = 0;
    for (const std::string& w : t_.call_list({"pack", "slaves", outer_})) {
      if (w == card_) continue;
      others += (w == list_card_ ? least_list_height() : num("reqheight", w)) + pack_pady(t_, w);
    }
    const std::vector<std::string> padding = t_.call_list({outer_, "cget", "-padding"});
    int frame_pad = 0;
    if (padding.size() == 4) frame_pad = std::stoi(padding[1]) + std::stoi(padding[3]);
    const int card_extra = pack_pady(t_, card_) + 2 * card_pad_;
    return num("height", outer_) - frame_pad - others - card_extra - 2 * margin_y - (across ? bar() + 4 : 0);
  }
  int bar() { return num("reqheight", hsb_); }

  // The list card with MIN_LIST_ROWS rows: what its content asks for with the list's rows counted
  // down to that, and the card's own margins. (A card that stretches asks nothing of its own.)
  int least_list_height() {
    const std::string inner = list_card_ + ".cv.inner";
    int h = 2 * list_pad_;
    for (const std::string& w : t_.call_list({"pack", "slaves", inner}))
      h += num("reqheight", w) + pack_pady(t_, w);
    const int rows = std::stoi(t_.call({tree_, "cget", "-height"}));
    const int row = std::stoi(t_.call({"ttk::style", "lookup", "Treeview", "-rowheight"}));
    if (rows > MIN_LIST_ROWS) h -= (rows - MIN_LIST_ROWS) * row;
    return h;
  }

  void set_compact(bool on) {
    compact_ = on;
    for (const std::string& h : hints) {
      if (on) {
        t_.call({"pack", "forget", h});
      } else {
        t_.call({"pack", h, "-anchor", "w", "-pady", tk::Obj::list({HINT_PAD_TOP, 0})});
      }
    }
  }

  // The packer's padding of `w` along one side, both ends together; 0 for a widget not packed.
  int padding(const std::string& w, const char* option) {
    return t_.call({"winfo", "manager", w}) == "pack" ? pack_pad(t_, w, option) : 0;
  }

  // The size the content asks for with every hint of its shown columns packed, worked out from what
  // it and those columns ask for without them: each column stacks its widgets (a hint goes below
  // them, 2 pixels down) and is as wide as the widest; the content lays its columns side by side
  // and is as high as the highest. Measured only while the hints are shown, the size would stay
  // that of the content as it was when they went (Custom's size fields, since put away).
  std::pair<int, int> size_with_hints(int cw, int ch) {
    std::map<std::string, std::pair<int, int>> grown;  // column -> what it asks for with its hint
    for (const std::string& h : hints) {
      const std::string col = t_.call({"winfo", "parent", h});
      if (t_.call({"winfo", "manager", col}) != "pack" || t_.call({"winfo", "parent", col}) != content_) continue;
      const auto it = grown.try_emplace(col, num("reqwidth", col), num("reqheight", col)).first;
      int widest = 0;
      for (const std::string& w : t_.call_list({"pack", "slaves", col}))
        widest = std::max(widest, num("reqwidth", w) + padding(w, "-padx"));
      const int border = num("reqwidth", col) - widest;
      it->second.first = std::max(it->second.first, num("reqwidth", h) + std::max(0, border));
      it->second.second += num("reqheight", h) + HINT_PAD_TOP;
    }
    int w = cw, highest = 0, highest_grown = 0;
    for (const std::string& c : t_.call_list({"pack", "slaves", content_})) {
      const int pady = padding(c, "-pady");
      highest = std::max(highest, num("reqheight", c) + pady);
      const auto it = grown.find(c);
      if (it == grown.end()) {
        highest_grown = std::max(highest_grown, num("reqheight", c) + pady);
        continue;
      }
      w += it->second.first - num("reqwidth", c);
      highest_grown = std::max(highest_grown, it->second.second + pady);
    }
    return {w, ch + std::max(0, highest_grown - highest)};
  }

  void fit() {
    const int iw = num("width", inner_);
    if (iw <= 1 || num("height", outer_) <= 1) return;
    const int cw = num("reqwidth", content_), ch = num("reqheight", content_);
    full_ = compact_ ? size_with_hints(cw, ch) : std::pair{cw, ch};
    int room_w = iw - 2 * MARGIN_X;
    bool across = cw > room_w;
    const bool full_fits = full_.first <= room_w && full_.second <= content_budget(full_.first > room_w);
    if (full_fits == compact_) {
      // The hints come and go first; the next pass measures what is left.
      set_compact(!full_fits);
      schedule();
      return;
    }
    int budget = content_budget(across);
    int my = MARGIN_Y;
    bool down = ch > budget;
    if (down) {
      my = TIGHT_MARGIN_Y;
      budget = content_budget(across, my);
      down = ch > budget;
    }
    if (down) {
      room_w -= bar() + 4;
      across = cw > room_w;
      budget = content_budget(across, my);
    }
    const int view_h = down ? std::max(budget, std::min(ch, 2 * bar())) : ch;
    xoff_ = across ? std::clamp(xoff_, 0, cw - room_w) : 0;
    yoff_ = down ? std::clamp(yoff_, 0, ch - view_h) : 0;
    view_ = {room_w, view_h};
    content_size_ = {cw, ch};
    down_ = down;
    across_ = across;
    // The view clips the content; the content is as wide as the view, or as it asks where wider.
    t_.call({"place", view_w_, "-x", MARGIN_X, "-y", my, "-relwidth", 1, "-width",
             -2 * MARGIN_X - (down ? bar() + 4 : 0), "-height", view_h});
    if (across) {
      t_.call({"place", content_, "-x", -xoff_, "-y", -yoff_, "-relwidth", 0, "-width", cw});
      t_.call({"place", hsb_, "-x", MARGIN_X, "-y", my + view_h + 4, "-width", room_w});
      t_.call({hsb_, "set", static_cast<double>(xoff_) / cw, static_cast<double>(xoff_ + room_w) / cw});
    } else {
      t_.call({"place", content_, "-x", 0, "-y", -yoff_, "-relwidth", 1, "-width", 0});
      t_.call({"place", "forget", hsb_});
    }
    if (down) {
      t_.call({"place", vsb_, "-x", MARGIN_X + room_w + 4, "-y", my, "-height", view_h});
      t_.call({vsb_, "set", static_cast<double>(yoff_) / ch, static_cast<double>(yoff_ + view_h) / ch});
    } else {
      t_.call({"place", "forget", vsb_});
    }
    const int inner_h = 2 * my + view_h + (across ? bar() + 4 : 0);
    if (num("reqheight", inner_) != inner_h) t_.call({inner_, "configure", "-height", inner_h});
  }

  // The wheel anywhere over the card (its dropdowns pass it on) scrolls the card where it scrolls:
  // down where it is taller than its view, else across; where it shows whole, the wheel does nothing
  // there. The scroll bars keep their own wheel. The tag goes before the toplevel's, so what the
  // application binds to the wheel still hears it.
  void take_the_wheel() {
    const std::string tag = "QorSettingsWheel" + inner_;
    const auto turn = [this](int units) {
      if (!down_ && !across_) return;
      scroll({"scroll", std::to_string(units), "units"}, !down_);
    };
    t_.bind(
        tag, "<Button-4>", [turn](tk::Event&) { turn(-1); }, tk::BindMode::replace, inner_);
    t_.bind(
        tag, "<Button-5>", [turn](tk::Event&) { turn(1); }, tk::BindMode::replace, inner_);
    t_.bind(
        tag, "<MouseWheel>", [turn](tk::Event& e) { turn(-e.delta / 120); }, tk::BindMode::replace, inner_);
    const std::string top = t_.call({"winfo", "toplevel", card_});
    std::vector<std::string> todo = {card_};
    while (!todo.empty()) {
      const std::string w = std::move(todo.back());
      todo.pop_back();
      for (const std::string& c : t_.call_list({"winfo", "children", w}))
        todo.push_back(c);
      if (t_.call({"winfo", "class", w}) == "TScrollbar") continue;
      std::vector<tk::Obj> tags;
      for (const std::string& old : t_.call_list({"bindtags", w})) {
        if (old == top) tags.emplace_back(tag);
        tags.emplace_back(old);
      }
      t_.call({"bindtags", w, tk::Obj::list(tags)});
    }
  }

  // A scroll bar's "moveto f" or "scroll n units|pages".
  void scroll(const std::vector<std::string>& a, bool across) {
    if (a.empty()) return;
    const int total = across ? content_size_.first : content_size_.second;
    const int shown = across ? view_.first : view_.second;
    int& off = across ? xoff_ : yoff_;
    if (a[0] == "moveto" && a.size() >= 2) {
      off = static_cast<int>(std::lround(std::stod(a[1]) * total));
    } else if (a[0] == "scroll" && a.size() >= 3) {
      const int n = std::stoi(a[1]);
      off += n * (a[2] == "pages" ? std::max(1, shown - 20) : 20);
    }
    off = std::clamp(off, 0, std::max(0, total - shown));
    fit();
  }

  tk::Interp& t_;
  std::string inner_, view_w_, content_, hsb_, vsb_;
  int card_pad_ = 0;
  std::string outer_, card_, list_card_, tree_;
  int list_pad_ = 0;
  bool pending_ = false;
  bool compact_ = false;
  std::pair<int, int> full_{0, 0};  // the content's size with its hints
  std::pair<int, int> view_{0, 0}, content_size_{0, 0};
  int xoff_ = 0, yoff_ = 0;
  bool down_ = false, across_ = false;  // the ways the content scrolls in its view, as last laid out
};

namespace {

// A choice's shown labels, in order; its labels with the values they stand for.
std::vector<std::string> labels_of(const SettingChoice& row) {
  std::vector<std::string> out;
  for (const ChoiceValue& c : row.values)
    out.emplace_back(c.label);
  return out;
}
std::vector<std::pair<std::string, std::string>> label_map(const SettingChoice& row) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const ChoiceValue& c : row.values)
    out.emplace_back(c.label, c.value);
  return out;
}

}  // namespace

// A hint below a settings column, which the view drops first where the card gives way.
void RaraViduzevApp::WindowBuild::hint(const std::string& col, const std::string& text) {
  t.call({"ttk::label", col + ".hint", "-text", text, "-style", "CardDim.TLabel", "-justify", "left",
          "-wraplength", px(HINT_WRAP)});
  t.call({"pack", col + ".hint", "-anchor", "w", "-pady", pair(SettingsView::HINT_PAD_TOP, 0)});
  view->hints.push_back(col + ".hint");
}

void RaraViduzevApp::_build_ui() {
  WindowBuild wb(root, _window_parts);
  _build_header(wb);
  _build_source_card(wb);
  _build_settings_card(wb);
  _build_list_card(wb);
  _build_action_bar(wb);
  wb.view->start(wb.outer, wb.set_card->path(), wb.list_card->path(), wb.list_card->pad(), *tree);

  // ---- closing steps ----
  _on_codec_change();
  _on_scale_change();
  _on_naming_change();
  for (tk::Var* v : {&notchlc_no_prores_var, &dxv_no_prores_var, &dxv_alpha_var}) {
    try {
      v->trace_write([this] { _apply_main_xform_lock(); });
    } catch (const std::exception&) {
      // One lock trace missing is no reason to give up the window.
    }
  }
}

void RaraViduzevApp::_build_header(WindowBuild& wb) {
  tk::Interp& t = wb.t;
  t.call({"ttk::frame", wb.outer, "-padding", tk::Obj::list({18, 16, 18, 14})});
  t.call({"pack", wb.outer, "-fill", "both", "-expand", 1});
  const std::string hdr = wb.outer + ".hdr";
  t.call({"ttk::frame", hdr});
  t.call({"pack", hdr, "-fill", "x", "-pady", pair(0, 14)});
  const int bsz = px(38);
  const std::string badge = hdr + ".badge";
  t.call({"canvas", badge, "-width", bsz, "-height", bsz, "-bg", s(BG), "-highlightthickness", 0, "-bd", 0});
  t.call({"pack", badge, "-side", "left", "-padx", pair(0, px(12))});
  _round_rect(t, badge, px(1), px(1), bsz - px(1), bsz - px(1), px(12),
              {"-fill", "#12341f", "-outline", "#1d5a34"});
  t.call({badge, "create", "text", bsz / 2, bsz / 2, "-text", "QC", "-font", wb.font(13, true), "-fill",
          s(ACCENT)});
  const std::string title_box = hdr + ".title";
  t.call({"ttk::frame", title_box});
  t.call({"pack", title_box, "-side", "left"});
  t.call({"ttk::label", title_box + ".name", "-text", "QOR Convert", "-font", wb.font(14, true),
          "-foreground", s(FG), "-background", s(BG)});
  t.call({"pack", title_box + ".name", "-anchor", "w"});
  t.call({"ttk::label", title_box + ".sub", "-text", "Tavik batch encoder  \u00b7  v" + s(APP_VERSION),
          "-font", wb.font(8), "-foreground", s(FG_DIM), "-background", s(BG)});
  t.call({"pack", title_box + ".sub", "-anchor", "w"});
  mode_lbl = hdr + ".mode";
  t.call({"label", *mode_lbl, "-text", "", "-font", wb.font(8, true), "-fg", s(ACCENT), "-bg", s(BG)});
  t.call({"pack", *mode_lbl, "-side", "right"});
  mode_btn = wb.button(hdr + ".modebtn", {.text = "",
                                          .command = [this] { _toggle_mode(); },
                                          .bg = s(BG),
                                          .fill = "#20202a",
                                          .hover = "#2c2c38",
                                          .fg = s(FG_DIM),
                                          .font = wb.font(8),
                                          .padx = 12,
                                          .pady = 6,
                                          .radius = 10});
  drop_lbl = hdr + ".drop";
  t.call({"label", *drop_lbl, "-text",
          DND_AVAILABLE() ? "Tip: drop files anywhere in this window to quick-convert"
                          : "Use  \uff0b Add Files  to quick-convert",
          "-font", wb.font(8), "-fg", s(FG_DIM), "-bg", s(BG)});
  t.call({"pack", *drop_lbl, "-side", "right", "-padx", pair(px(16), px(12))});
  struct Tool {
    const char* name;
    const char* text;
    void (RaraViduzevApp::*open)();
    const char *fill, *hover, *fg, *outline;
    int gap;
  };
  const Tool tools[] = {
      {"sync", "\u21c4  Sync", &RaraViduzevApp::_open_sync, "#123a55", "#184a6b", "#9cc3ff", "#245a80", 12},
      {"pixelmap", "\u25a6  Pixelmap", &RaraViduzevApp::_open_pixelmap, "#2b1c3a", "#39254c", "#c9a3ff",
       "#4a2e66", 8},
      {"generator", "\u23f1  Generator", &RaraViduzevApp::_open_generator, "#0e3b3a", "#144e4c", "#7ff2e8",
       "#1a5a57", 8},
  };
  for (const Tool& tool : tools) {
    auto b = wb.button(hdr + "." + tool.name, {.text = tool.text,
                                               .command = [this, f = tool.open] { (this->*f)(); },
                                               .bg = s(BG),
                                               .fill = tool.fill,
                                               .hover = tool.hover,
                                               .fg = tool.fg,
                                               .font = wb.font(9, true),
                                               .padx = 12,
                                               .pady = 6,
                                               .radius = 11,
                                               .outline = tool.outline});
    t.call({"pack", b->path(), "-side", "right", "-padx", pair(0, px(tool.gap))});
    wb.keep(b);
  }
  // Where the header is too narrow for the tip beside the tools, the tip wraps rather than pushing the
  // tool buttons under the title.
  {
    auto wrap_tip = [this, &t, hdr] {
      if (!drop_lbl || !t.window_exists(*drop_lbl) || t.call({"winfo", "manager", *drop_lbl}) != "pack")
        return;
      int others = 0;
      for (const std::string& w : t.call_list({"pack", "slaves", hdr}))
        if (w != *drop_lbl) others += std::stoi(t.call({"winfo", "reqwidth", w})) + pack_pad(t, w, "-padx");
      const int natural = std::stoi(t.call({"font", "measure", t.call({*drop_lbl, "cget", "-font"}),
                                            "-displayof", *drop_lbl, t.call({*drop_lbl, "cget", "-text"})}));
      // Less the tip's own packing, and its border and padding round the text.
      const int room =
          std::stoi(t.call({"winfo", "width", hdr})) - others - pack_pad(t, *drop_lbl, "-padx") - 8;
      const int wrap = room >= natural ? 0 : std::max(room, px(60));
      if (t.call({*drop_lbl, "cget", "-wraplength"}) != std::to_string(wrap))
        t.call({*drop_lbl, "configure", "-wraplength", wrap, "-justify", "left"});
    };
    redo_at_idle_on_configure(t, {hdr}, hdr, wrap_tip);
  }
  for (const char* seq : {"<Control-Shift-G>", "<Control-Shift-g>"}) {
    try {
      // Application-wide, but gone with this window, and never run for an application that has gone.
      t.bind(
          "all", seq,
          [this, alive = lifetime()](tk::Event&) {
            if (!alive.expired()) _open_generator();
          },
          tk::BindMode::add, wb.outer);
    } catch (const std::exception&) {
      // The shortcut is a convenience; the window stands without it.
    }
  }
}

void RaraViduzevApp::_build_source_card(WindowBuild& wb) {
  tk::Interp& t = wb.t;
  auto io_card = std::make_shared<RoundedCard>(t, wb.outer + ".io");
  wb.keep(io_card);
  t.call({"pack", io_card->path(), "-fill", "x", "-pady", pair(0, 10)});
  const std::string r0 = io_card->inner() + ".r0", r1 = io_card->inner() + ".r1";
  t.call({"ttk::frame", r0, "-style", "Card.TFrame"});
  t.call({"pack", r0, "-fill", "x", "-padx", 14, "-pady", pair(12, 6)});
  t.call({"ttk::label", r0 + ".lbl", "-text", "SOURCE", "-style", "CardHead.TLabel"});
  t.call({"pack", r0 + ".lbl", "-side", "left", "-padx", pair(0, 10)});
  auto src_ent = std::make_shared<RoundEntry>(
      t, r0 + ".ent", RoundEntryOptions{.textvariable = source_var.name(), .bg = s(CARD), .height = 32});
  wb.keep(src_ent);
  t.call({"pack", src_ent->path(), "-side", "left", "-fill", "x", "-expand", 1});
  auto small_button = [&](const std::string& path, const std::string& text, std::function<void()> cmd) {
    return wb.button(path, {.text = text,
                            .command = std::move(cmd),
                            .bg = s(CARD),
                            .fill = s(CARD2),
                            .hover = "#313131",
                            .fg = s(FG_DIM),
                            .font = wb.font(8),
                            .padx = 12,
                            .pady = 5,
                            .radius = 9});
  };
  auto browse = small_button(r0 + ".browse", "Browse", [this] { _browse_source(); });
  t.call({"pack", browse->path(), "-side", "left", "-padx", pair(6, 0)});
  auto scan = wb.button(r0 + ".scan", {.text = "\u27f3  Scan",
                                       .command = [this] { _scan_files(); },
                                       .bg = s(CARD),
                                       .fill = "#123a22",
                                       .hover = "#18512f",
                                       .fg = s(ACCENT),
                                       .font = wb.font(10, true),
                                       .padx = 20,
                                       .pady = 8,
                                       .radius = 11,
                                       .outline = "#1d5a34"});
  t.call({"pack", scan->path(), "-side", "left", "-padx", pair(6, 0)});
  auto quick =
      small_button(r0 + ".quick", "\uff0b  Quick-convert files\u2026", [this] { _browse_add_files(); });
  t.call({"pack", quick->path(), "-side", "left", "-padx", pair(6, 0)});
  wb.keep(browse);
  wb.keep(scan);
  wb.keep(quick);
  t.call({"ttk::frame", r1, "-style", "Card.TFrame"});
  t.call({"pack", r1, "-fill", "x", "-padx", 14, "-pady", pair(0, 12)});
  t.call({"ttk::label", r1 + ".lbl", "-text", "OUTPUT", "-style", "CardHead.TLabel"});
  t.call({"pack", r1 + ".lbl", "-side", "left", "-padx", pair(0, 10)});
  auto out_ent = std::make_shared<RoundEntry>(
      t, r1 + ".ent", RoundEntryOptions{.textvariable = output_var.name(), .bg = s(CARD), .height = 32});
  wb.keep(out_ent);
  t.call({"pack", out_ent->path(), "-side", "left", "-fill", "x", "-expand", 1});
  // A click into the empty OUTPUT field puts its cursor at the start before the focus leaves SOURCE
  // and the proposal is written: the cursor goes to the proposal's end, so that what the user types
  // next adds to it instead of standing in front of it.
  for (const char* seq : {"<FocusOut>", "<Return>"})
    t.bind(src_ent->entry(), seq, [this, out = out_ent->entry()](tk::Event&) {
      const std::string before = output_var.get();
      _propose_output();
      if (output_var.get() != before && root.window_exists(out)) root.call({out, "icursor", "end"});
    });
  auto obrowse = small_button(r1 + ".browse", "Browse", [this] { _browse_output(); });
  t.call({"pack", obrowse->path(), "-side", "left", "-padx", pair(6, 0)});
  wb.keep(obrowse);
}

void RaraViduzevApp::_build_settings_card(WindowBuild& wb) {
  tk::Interp& t = wb.t;
  wb.set_card = std::make_shared<RoundedCard>(t, wb.outer + ".set");
  wb.keep(wb.set_card);
  t.call({"pack", wb.set_card->path(), "-fill", "x", "-pady", pair(0, 10)});
  // The content sits in a view (SettingsView) that shows it whole inside the card's margins where
  // the card has room for it, and scrolled where it has not.
  const std::string set_view = wb.set_card->inner() + ".view";
  t.call({"frame", set_view, "-bg", s(CARD), "-bd", 0, "-highlightthickness", 0});
  t.call({"place", set_view, "-x", SettingsView::MARGIN_X, "-y", SettingsView::MARGIN_Y, "-relwidth", 1,
          "-width", -2 * SettingsView::MARGIN_X});
  wb.set_inner = set_view + ".c";
  t.call({"ttk::frame", wb.set_inner, "-style", "Card.TFrame"});
  t.call({"place", wb.set_inner, "-x", 0, "-y", 0, "-relwidth", 1});
  wb.view =
      std::make_shared<SettingsView>(t, wb.set_card->inner(), wb.set_card->pad(), set_view, wb.set_inner);
  wb.keep(wb.view);

  _build_codec_block(wb, CODECS);
  wb.vline();
  _build_alpha_key_block(wb, ALPHA_FORCE_CHOICE, KEY_MODE_CHOICE);
  // The columns that only some codecs show, and the divider that closes them (shown with them).
  _hap_chunks_frame =
      _build_combo_block(wb, "hapchunks", "HAP CHUNKS", HAP_CHUNKS_CHOICE, hap_chunks_var, 5,
                         "1 = default. More chunks can make heavy\nHAP play smoother in Resolume.");
  _wav_fmt_frame = _build_combo_block(wb, "wavfmt", "WAV FORMAT", WAV_FMT_CHOICE, wav_fmt_var, 6,
                                      "16 = 16-bit PCM (safe). 24 = 24-bit.\nkeep = match the source.");
  _dxv_alpha_frame = _build_radio_block(wb, "dxvalpha", "DXV ALPHA", DXV_ALPHA_CHOICE, dxv_alpha_var);
  _alpha_route_frame =
      _build_radio_block(wb, "alpharoute", "ALPHA FOLDER", ALPHA_ROUTE_CHOICE, alpha_route_var,
                         "Alpha files via their own\nAME watch folder, or all\nthrough the one folder.");
  _cond_sep = wb.set_inner + ".condsep";
  t.call({"frame", *_cond_sep, "-width", std::max(1, px(1)), "-bg", "#33333d"});
  wb.vline();
  _build_scale_block(wb, SCALE_CHOICE);
  wb.vline();
  _audio_frame = _build_radio_block(wb, "audio", "AUDIO", AUDIO_CHOICE, audio_var);
  _build_parallel_block(wb, JOBS_CHOICE);
}

void RaraViduzevApp::_build_codec_block(WindowBuild& wb, std::span<const CodecChoice> codecs) {
  tk::Interp& t = wb.t;
  const std::string codec_col = wb.column("codec");
  wb.header(codec_col, "hdr", "CODEC");
  const std::string radios = codec_col + ".radios";
  t.call({"ttk::frame", radios, "-style", "Card.TFrame"});
  t.call({"pack", radios, "-anchor", "w"});
  const std::string on_codec = t.command(radios, [this] { _on_codec_change(); });
  for (const CodecChoice& c : codecs) {
    const std::string rb = radios + "." + s(c.value);
    wb.radio(rb, s(c.label), codec_var, s(c.value), {"-side", "left", "-padx", pair(0, 8)});
    t.call({rb, "configure", "-command", on_codec});
  }
  const std::string enc_row = codec_col + ".enc";
  t.call({"ttk::frame", enc_row, "-style", "Card.TFrame"});
  t.call({"pack", enc_row, "-anchor", "w", "-pady", pair(6, 0)});
  RoundButtonOptions enc{
      .bg = s(CARD), .fill = s(CARD2), .hover = "#313131", .padx = 10, .pady = 5, .radius = 9};
  RoundButtonOptions co = enc;
  co.text = "  More codecs\u2026  ";
  co.command = [this] { _open_codec_picker(); };
  co.fg = s(FG);
  co.font = wb.font(9);
  _codec_button = wb.button(enc_row + ".codec", co);
  _codec_btn = _codec_button->path();
  t.call({"pack", *_codec_btn, "-side", "left"});
  RoundButtonOptions am = enc;
  am.text = "  AME settings\u2026  ";
  am.command = [this] { _open_ame_setup(); };
  am.fg = s(FG_DIM);
  am.font = wb.font(8);
  auto ame_btn = wb.button(enc_row + ".ame", am);
  wb.keep(ame_btn);
  t.call({"pack", ame_btn->path(), "-side", "left", "-padx", pair(6, 0)});
  _update_codec_btn();
  _copy_chk = codec_col + ".copy";
  t.call({"ttk::checkbutton", *_copy_chk, "-text", "Copy if already this codec (no re-encode)", "-variable",
          copy_match_var.name(), "-style", "Card.TCheckbutton", "-cursor", "hand2"});
  t.call({*_copy_chk, "configure", "-command", t.command(*_copy_chk, [this] { _save_config(); })});
  t.call({"pack", *_copy_chk, "-anchor", "w", "-pady", pair(6, 0)});
}

void RaraViduzevApp::_build_alpha_key_block(WindowBuild& wb, const SettingChoice& alpha,
                                            const SettingChoice& key) {
  tk::Interp& t = wb.t;
  _alpha_key_frame = wb.column("alphakey");
  wb.header(*_alpha_key_frame, "hdr", "ALPHA");
  _alpha_map = label_map(alpha);
  auto label_for = [](const std::vector<std::pair<std::string, std::string>>& map, const std::string& value,
                      const std::string& fallback) {
    for (const auto& [l, v] : map)
      if (v == value) return l;
    return fallback;
  };
  alpha_disp_var.set(label_for(_alpha_map, alpha_force_var.get(), s(*alpha.label_of(alpha.default_value))));
  const std::string alpha_cb = *_alpha_key_frame + ".alpha";
  wb.combo(alpha_cb, alpha_disp_var, labels_of(alpha), 16);
  t.bind(
      alpha_cb, "<<ComboboxSelected>>", [this](tk::Event&) { _on_alpha_disp(); }, tk::BindMode::replace);
  wb.header(*_alpha_key_frame, "khdr", "KEY (matte)", 8);
  _key_map = label_map(key);
  key_disp_var.set(label_for(_key_map, key_mode_var.get(), s(*key.label_of(key.default_value))));
  const std::string key_cb = *_alpha_key_frame + ".key";
  wb.combo(key_cb, key_disp_var, labels_of(key), 16);
  t.bind(
      key_cb, "<<ComboboxSelected>>", [this](tk::Event&) { _on_key_disp(); }, tk::BindMode::replace);
  wb.hint(*_alpha_key_frame, "Alpha files only: transparent becomes black,\nthe rest white (luma key).");
}

std::string RaraViduzevApp::_build_combo_block(WindowBuild& wb, const std::string& name,
                                               const std::string& head, const SettingChoice& row,
                                               const tk::Var& var, int width, const std::string& hint) {
  const std::string col = wb.column(name);
  wb.header(col, "hdr", head);
  wb.combo(col + ".cb", var, labels_of(row), width);
  if (!hint.empty()) wb.hint(col, hint);
  return col;
}

std::string RaraViduzevApp::_build_radio_block(WindowBuild& wb, const std::string& name,
                                               const std::string& head, const SettingChoice& row,
                                               const tk::Var& var, const std::string& hint) {
  const std::string col = wb.column(name);
  wb.header(col, "hdr", head);
  wb.radios_of(col, row, var);
  if (!hint.empty()) wb.hint(col, hint);
  return col;
}

void RaraViduzevApp::_build_scale_block(WindowBuild& wb, const SettingChoice& scale) {
  tk::Interp& t = wb.t;
  _scale_frame = wb.column("scale");
  wb.header(*_scale_frame, "hdr", "SCALE");
  const std::string scale_cb = *_scale_frame + ".cb";
  wb.combo(scale_cb, scale_display_var, labels_of(scale), 11);
  t.bind(
      scale_cb, "<<ComboboxSelected>>", [this](tk::Event&) { _on_scale_combo(); }, tk::BindMode::replace);
  _custom_frame = *_scale_frame + ".custom";
  t.call({"ttk::frame", *_custom_frame, "-style", "Card.TFrame"});
  t.call({"ttk::label", *_custom_frame + ".w", "-text", "W", "-style", "CardDim.TLabel"});
  t.call({"pack", *_custom_frame + ".w", "-side", "left", "-padx", pair(0, 2)});
  auto w_ent = std::make_shared<RoundEntry>(
      t, *_custom_frame + ".we",
      RoundEntryOptions{
          .textvariable = custom_w.name(), .bg = s(CARD), .height = 30, .width = 58, .justify = "center"});
  t.call({"pack", w_ent->path(), "-side", "left", "-padx", pair(0, 8)});
  t.call({"ttk::label", *_custom_frame + ".h", "-text", "H", "-style", "CardDim.TLabel"});
  t.call({"pack", *_custom_frame + ".h", "-side", "left", "-padx", pair(0, 2)});
  auto h_ent = std::make_shared<RoundEntry>(
      t, *_custom_frame + ".he",
      RoundEntryOptions{
          .textvariable = custom_h.name(), .bg = s(CARD), .height = 30, .width = 58, .justify = "center"});
  t.call({"pack", h_ent->path(), "-side", "left"});
  wb.keep(w_ent);
  wb.keep(h_ent);
  _on_scale_change();
}

void RaraViduzevApp::_build_parallel_block(WindowBuild& wb, const SettingChoice& jobs) {
  const std::string par = wb.column("parallel", "right", false);
  wb.vline("right");
  wb.header(par, "hdr", "PARALLEL");
  wb.combo(par + ".cb", jobs_var, labels_of(jobs), 4);
}

void RaraViduzevApp::_build_list_card(WindowBuild& wb) {
  tk::Interp& t = wb.t;
  wb.list_card = std::make_shared<RoundedCard>(t, wb.outer + ".list", RoundedCardOptions{.expand = true});
  wb.keep(wb.list_card);
  t.call({"pack", wb.list_card->path(), "-fill", "both", "-expand", 1, "-pady", pair(0, 10)});
  const std::string body = wb.list_card->inner();
  const std::string srow = body + ".srow";
  t.call({"frame", srow, "-bg", s(CARD)});
  t.call({"pack", srow, "-fill", "x", "-padx", 8, "-pady", pair(6, 4)});
  t.call({"label", srow + ".mark", "-text", "\U0001F50D", "-font", wb.font(9), "-fg", s(FG_DIM), "-bg",
          s(CARD)});
  t.call({"pack", srow + ".mark", "-side", "left", "-padx", pair(2, 6)});
  auto filter = std::make_shared<RoundEntry>(
      t, srow + ".filter",
      RoundEntryOptions{
          .textvariable = filter_var.name(), .bg = s(CARD), .height = 28, .placeholder = s(_FILTER_PH)});
  wb.keep(filter);
  t.call({"pack", filter->path(), "-side", "left", "-fill", "x", "-expand", 1});
  struct RowButton {
    const char* name;
    const char* text;
    std::function<void()> action;
    int padx;
  };
  const RowButton row_buttons[] = {
      {"clear", "\u2715", [this] { filter_var.set(""); }, 10},
      {"excluded", "Excluded\u2026", [this] { _show_excluded(); }, 12},
      {"conflicts", "Conflicts\u2026", [this] { _show_conflicts(); }, 12},
      {"errors", "Errors\u2026", [this] { _show_errors(); }, 12},
  };
  for (const RowButton& rb : row_buttons) {
    auto b = wb.button(srow + "." + rb.name, {.text = rb.text,
                                              .command = rb.action,
                                              .bg = s(CARD),
                                              .fill = s(CARD2),
                                              .hover = "#2e2e38",
                                              .fg = s(FG_DIM),
                                              .font = wb.font(8),
                                              .padx = static_cast<double>(rb.padx),
                                              .pady = 5,
                                              .radius = 8});
    t.call({"pack", b->path(), "-side", "left", "-padx", pair(6, 2)});
    wb.keep(b);
  }
  const std::string folders = srow + ".folders";
  t.call({"ttk::checkbutton", folders, "-text", "Folders", "-variable", folder_view_var.name(), "-style",
          "Card.TCheckbutton", "-cursor", "hand2"});
  t.call({folders, "configure", "-command", t.command(folders, [this] { _on_folder_view_toggle(); })});
  t.call({"pack", folders, "-side", "left", "-padx", pair(10, 2)});
  _tree_header = body + ".thdr";
  t.call({"frame", *_tree_header, "-bg", s(CARD)});
  _expand_all_lbl = *_tree_header + ".all";
  t.call({"label", *_expand_all_lbl, "-text", "\u25bc  Collapse all", "-bg", s(CARD), "-fg", s(FG_DIM),
          "-font", wb.font(8, true), "-cursor", "hand2", "-padx", 6, "-pady", 2});
  t.call({"pack", *_expand_all_lbl, "-side", "left", "-padx", pair(8, 0)});
  t.bind(
      *_expand_all_lbl, "<Button-1>", [this](tk::Event&) { _toggle_all_folders(); }, tk::BindMode::replace);
  _all_expanded = true;
  _tree_wrap = body + ".wrap";
  t.call({"frame", *_tree_wrap, "-bg", s(CARD)});
  t.call({"pack", *_tree_wrap, "-fill", "both", "-expand", 1});
  tree = *_tree_wrap + ".tree";
  std::vector<tk::Obj> cols(_COLS.begin(), _COLS.end());
  t.call({"ttk::treeview", *tree, "-columns", tk::Obj::list(cols), "-show", "headings", "-selectmode",
          "extended"});
  t.call({*tree, "configure", "-style", "Treeview"});
  t.call({*tree, "heading", "#0", "-text", "Folder"});
  t.call({*tree, "column", "#0", "-width", 0, "-minwidth", 0, "-stretch", 0});
  struct Col {
    const char* id;
    int width, minwidth;
    bool stretch;
    const char* anchor;
  };
  const Col columns[] = {{"file", 400, 140, true, ""},       {"alpha", 42, 36, false, "center"},
                         {"audio", 42, 36, false, "center"}, {"codec", 86, 60, false, "center"},
                         {"size", 90, 60, false, "e"},       {"status", 115, 80, false, "center"},
                         {"custom", 52, 44, false, "center"}};
  for (const Col& c : columns) {
    std::vector<tk::Obj> words = {*tree,       "column",       c.id,       "-width",         px(c.width),
                                  "-minwidth", px(c.minwidth), "-stretch", c.stretch ? 1 : 0};
    if (*c.anchor) words.insert(words.end(), {"-anchor", c.anchor});
    t.call(words);
  }
  for (std::string_view id : _COLS) {
    const std::string col(id);
    t.call({*tree, "heading", col, "-text", _HEAD_BASE.at(col), "-command",
            t.command(*tree, [this, col] { _tree_heading_click(col); })});
  }
  t.call({*tree, "tag", "configure", "folder", "-foreground", "#eaeaf0", "-background", "#23232c", "-font",
          wb.font(9, true)});
  _apply_tree_view_mode();
  const std::pair<const char*, std::vector<tk::Obj>> tags[] = {
      {"done", {"-foreground", "#4caf50"}},      {"error", {"-foreground", s(RED)}},
      {"skipped", {"-foreground", s(FG_DIM)}},   {"converting", {"-foreground", s(YELLOW)}},
      {"manual", {"-foreground", s(BLUE)}},      {"alpha", {"-foreground", s(ACCENT)}},
      {"custom_ov", {"-foreground", "#ffb300"}}, {"oddrow", {"-background", s(CARD)}},
      {"evenrow", {"-background", "#1e1e26"}},   {"conflict", {"-background", "#4d3312"}},
  };
  for (const auto& [tag, opts] : tags) {
    std::vector<tk::Obj> words = {*tree, "tag", "configure", tag};
    words.insert(words.end(), opts.begin(), opts.end());
    t.call(words);
  }
  const std::string vsb = *_tree_wrap + ".vsb", hsb = *_tree_wrap + ".hsb";
  t.call({"ttk::scrollbar", vsb, "-orient", "vertical", "-command", tk::Obj::list({*tree, "yview"})});
  t.call({"ttk::scrollbar", hsb, "-orient", "horizontal", "-command", tk::Obj::list({*tree, "xview"})});
  t.call({*tree, "configure", "-yscrollcommand", tk::Obj::list({vsb, "set"}), "-xscrollcommand",
          tk::Obj::list({hsb, "set"})});
  t.call({"grid", *tree, "-row", 0, "-column", 0, "-sticky", "nsew"});
  t.call({"grid", vsb, "-row", 0, "-column", 1, "-sticky", "ns"});
  t.call({"grid", hsb, "-row", 1, "-column", 0, "-sticky", "ew"});
  t.call({"grid", "rowconfigure", *_tree_wrap, 0, "-weight", 1});
  t.call({"grid", "columnconfigure", *_tree_wrap, 0, "-weight", 1});
  _bind_tree_events();
}

}  // namespace qorconvert
