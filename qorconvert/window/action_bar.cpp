// The converter's action bar at the window's foot: the progress bar, the status and summary lines,
// and the buttons: Cancel, Convert, Selected, Copy to folder and Export list. The bar is built in
// three parts: the buttons, the rule that lays the two lines out beside them, and the tip that shows
// a shortened status line whole.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qorconvert/window/app.h"
#include "qorconvert/window/dpi.h"
#include "qorconvert/window/widgets.h"
#include "qorconvert/window/window_build.h"
#include "qorconvert/window/window_system.h"

namespace qorconvert {

using namespace window_build;

namespace {

// The two lines at the bar's left and what their layout keeps from one run to the next.
struct StatusLines {
  std::string bar, stats, status;
  std::string first_button, last_button;  // the leftmost and the rightmost button
  // What a label adds around its text (its padding), learnt while it does not wrap.
  std::map<std::string, int> extras;
  // The status line's whole text while the label shows it shortened (`shown`).
  std::string whole, shown;
  bool cut = false;
};

std::string font_of(tk::Interp& t, const std::string& label) {
  std::string font = t.call({label, "cget", "-font"});
  if (font.empty()) font = t.call({"ttk::style", "lookup", t.call({label, "cget", "-style"}), "-font"});
  return font.empty() ? std::string("TkDefaultFont") : font;
}

int text_width(tk::Interp& t, const std::string& font, const std::string& label, const std::string& text) {
  return std::stoi(t.call({"font", "measure", font, "-displayof", label, tk::Obj(text)}));
}

// The width a label asks for with its text on one line: its widest line and its padding.
std::pair<int, int> natural_width(tk::Interp& t, StatusLines& s, const std::string& label) {
  const std::string font = font_of(t, label);
  const std::string all = t.call({label, "cget", "-text"});
  int widest = 0;
  for (std::size_t at = 0; at <= all.size();) {
    std::size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    widest = std::max(widest, text_width(t, font, label, all.substr(at, end - at)));
    at = end + 1;
  }
  const std::string wrap = t.call({label, "cget", "-wraplength"});
  if (!all.empty() && (wrap.empty() || wrap == "0"))
    s.extras[label] = std::max(0, std::stoi(t.call({"winfo", "reqwidth", label})) - widest);
  return {widest, s.extras.count(label) ? s.extras.at(label) : 0};
}

void wrap_to(tk::Interp& t, const std::string& label, int w) {
  if (t.call({label, "cget", "-wraplength"}) != std::to_string(w))
    t.call({label, "configure", "-wraplength", w});
}

// A label's height with its text wrapped at `w` (0: one line); Tk works the request out at once.
int height_at(tk::Interp& t, const std::string& label, int w) {
  wrap_to(t, label, w);
  return std::stoi(t.call({"winfo", "reqheight", label}));
}

// The longest beginning of `whole` that fits `room` pixels with "…" after it, cut between
// characters, the blanks and dots before the cut left out.
std::string shortened_to(tk::Interp& t, const std::string& label, const std::string& whole, int room) {
  const std::string font = font_of(t, label);
  std::vector<std::size_t> starts;
  for (std::size_t i = 1; i < whole.size(); ++i)
    if ((static_cast<unsigned char>(whole[i]) & 0xC0) != 0x80) starts.push_back(i);
  const auto shortened = [&](std::size_t n) {
    std::string head = whole.substr(0, n);
    while (!head.empty() && (head.back() == ' ' || head.ends_with("\u00b7") || head.ends_with("\u00a0")))
      head.erase(head.size() - (head.back() == ' ' ? 1 : 2));
    return head + "\u2026";
  };
  std::size_t lo = 0, hi = starts.size();  // starts[0, lo) fit
  while (lo < hi) {
    const std::size_t mid = (lo + hi + 1) / 2;
    if (text_width(t, font, label, shortened(starts[mid - 1])) <= room)
      lo = mid;
    else
      hi = mid - 1;
  }
  return shortened(lo == 0 ? 0 : starts[lo - 1]);
}

// When the two lines are longer than the room left of the buttons, they wrap instead of being cut:
// the count line keeps up to half the room (more when the status line needs less), the status line
// the rest. But a status line (the batch's summary) that does not fit on one line there takes a row
// of its own across the bar above the buttons, as it does wherever that row makes the bar less tall,
// rather than wrap into half-lines beside the count: on that row it stays on one line, a line longer
// than the bar ending in "…", its whole text shown while the pointer is on it, so the bar takes one
// row from the settings card and the list, never more. Worked out again whenever a line or the bar
// changes size.
void lay_out_status_lines(tk::Interp& t, StatusLines& s) {
  if (!t.window_exists(s.status)) return;
  // The line is measured whole: a text written since it was shortened is the whole text now.
  if (s.cut && t.call({s.status, "cget", "-text"}) == s.shown)
    t.call({s.status, "configure", "-text", s.whole});
  s.cut = false;
  const int pad = 20;  // the status line's padding on both sides, beside the count line
  const int gap = 10;  // between the count line and the first button, the status line above
  const int buttons_x = std::stoi(t.call({"winfo", "x", s.first_button}));
  const int room = buttons_x - pad;
  const int bar_w = std::stoi(t.call({"winfo", "width", s.bar}));
  const auto [ns, es] = natural_width(t, s, s.stats);
  const auto [nt, et] = natural_width(t, s, s.status);
  int ws = 0, wt = 0;  // 0: no wrapping
  bool own_row = false;
  if (room > 0 && ns + es + nt + et > room) {
    const int ls = std::min(ns + es, std::max(room - nt - et, room / 2));
    ws = ls >= ns + es ? 0 : std::max(1, ls - es);
    wt = std::max(1, room - ls - et);
    int buttons_h = 0;  // the row of buttons, as tall as its tallest
    for (const std::string& w : t.call_list({"pack", "slaves", s.bar}))
      if (w != s.stats && w != s.status)
        buttons_h = std::max(buttons_h, std::stoi(t.call({"winfo", "reqheight", w})) + pack_pady(t, w));
    const int beside = std::max({buttons_h, height_at(t, s.stats, ws), height_at(t, s.status, wt)});
    const int row_ws = ns + es > buttons_x - gap ? std::max(1, buttons_x - gap - es) : 0;
    const int above = height_at(t, s.status, 0) + std::max(buttons_h, height_at(t, s.stats, row_ws));
    own_row = nt > wt || above < beside;
    if (own_row) std::tie(ws, wt) = std::pair{row_ws, 0};
    if (own_row && nt + et > bar_w) {
      s.whole = t.call({s.status, "cget", "-text"});
      s.shown = shortened_to(t, s.status, s.whole, bar_w - et);
      s.cut = true;
      t.call({s.status, "configure", "-text", s.shown});
    }
  }
  const bool on_row = t.call({"pack", "info", s.status}).find("-side top") != std::string::npos;
  if (own_row && !on_row) {
    t.call({"pack", "configure", s.status, "-side", "top", "-anchor", "w", "-padx", 0, "-pady", 0, "-before",
            s.last_button});
  } else if (!own_row && on_row) {
    t.call({"pack", "configure", s.status, "-side", "left", "-anchor", "center", "-padx", 10, "-pady", 0,
            "-after", s.stats});
  }
  wrap_to(t, s.stats, ws);
  wrap_to(t, s.status, wt);
}

// The shortened status line's whole text, above the line while the pointer is on it.
void bind_status_tip(tk::Interp& t, const std::shared_ptr<StatusLines>& lines) {
  const std::string tip = ".statustip";
  t.bind(
      lines->status, "<Enter>",
      [&t, s = lines, tip](tk::Event&) {
        if (!s->cut || t.call({s->status, "cget", "-text"}) != s->shown) return;
        try {
          if (t.window_exists(tip)) t.call({"destroy", tip});
          t.call({"toplevel", tip, "-bg", "#111114"});
          t.call({"wm", "overrideredirect", tip, 1});
          const int wrap = std::max(px(400), std::stoi(t.call({"winfo", "width", "."})) - px(40));
          t.call({"label", tip + ".l", "-text", s->whole, "-bg", "#111114", "-fg", "#e6e6e6", "-font",
                  tk::Obj::list({FONT, 8}), "-justify", "left", "-wraplength", wrap, "-padx", 8, "-pady", 6});
          t.call({"pack", tip + ".l"});
          t.call({"update", "idletasks"});
          const int h = std::stoi(t.call({"winfo", "reqheight", tip}));
          const int w = std::stoi(t.call({"winfo", "reqwidth", tip}));
          const int screen_w = std::stoi(t.call({"winfo", "screenwidth", tip}));
          // Over the line, from its left end, kept on the screen.
          const int x =
              std::clamp(std::stoi(t.call({"winfo", "rootx", s->status})), 0, std::max(0, screen_w - w));
          const int y = std::max(0, std::stoi(t.call({"winfo", "rooty", s->status})) - h - px(4));
          t.call({"wm", "geometry", tip, "+" + std::to_string(x) + "+" + std::to_string(y)});
        } catch (const std::exception&) {
          if (t.window_exists(tip)) t.call({"destroy", tip});
        }
      },
      tk::BindMode::add);
  t.bind(
      lines->status, "<Leave>",
      [&t, tip](tk::Event&) {
        if (t.window_exists(tip)) t.call({"destroy", tip});
      },
      tk::BindMode::add);
}

}  // namespace

void RaraViduzevApp::_build_action_bar(WindowBuild& wb) {
  tk::Interp& t = wb.t;
  progress_var = std::make_unique<tk::Var>(t, "0.0");
  // The bar draws a variable of its own that follows progress_var, so it never outlives what it draws.
  struct Bar {
    explicit Bar(tk::Interp& interp) : shown(interp, "0.0") {}
    tk::Var shown;  // declared first, so it goes after the bar that draws it
    std::shared_ptr<RoundProgress> bar;
  };
  auto bar = std::make_shared<Bar>(t);
  bar->bar = std::make_shared<RoundProgress>(
      t, wb.outer + ".progress", bar->shown,
      RoundProgressOptions{.height = 8, .bg = s(BG), .trough = "#1c1c22", .fill = s(ACCENT), .radius = 4});
  progress_bar = std::shared_ptr<RoundProgress>(bar, bar->bar.get());
  progress_var->trace_write([this, shown = std::weak_ptr<Bar>(bar)] {
    if (const auto b = shown.lock()) b->shown.set(progress_var->get());
  });
  wb.keep(bar);
  // The action bar and the bar above it are packed ahead of the list, from the bottom up: when the
  // window is shorter than everything asks for, the list gives up rows instead of the packer
  // cutting off the Convert and Cancel buttons.
  const std::string bot = wb.outer + ".bot";
  t.call({"ttk::frame", bot});
  t.call({"pack", bot, "-fill", "x", "-side", "bottom", "-before", wb.list_card->path()});
  t.call({"pack", progress_bar->path(), "-fill", "x", "-pady", pair(0, 10), "-side", "bottom", "-before",
          wb.list_card->path()});
  stats_label = bot + ".stats";
  t.call({"ttk::label", *stats_label, "-text", "", "-style", "Dim.TLabel"});
  status_label = bot + ".status";
  t.call({"ttk::label", *status_label, "-text", "", "-style", "Dim.TLabel"});
  t.bind(
      *status_label, "<Button-1>", [this](tk::Event&) { _show_conflicts(); }, tk::BindMode::replace);
  const std::pair<std::string, std::string> ends = _build_action_buttons(wb, bot);
  // The two lines at the left are packed after the buttons, so a long line is cut at the window's
  // edge instead of squeezing the buttons; on screen they still come first.
  t.call({"pack", *stats_label, "-side", "left"});
  t.call({"pack", *status_label, "-side", "left", "-padx", 10});
  auto lines = std::make_shared<StatusLines>();
  lines->bar = bot, lines->stats = *stats_label, lines->status = *status_label;
  std::tie(lines->first_button, lines->last_button) = ends;
  redo_at_idle_on_configure(t, {bot, *stats_label, *status_label}, bot,
                            [&t, lines] { lay_out_status_lines(t, *lines); });
  bind_status_tip(t, lines);
}

std::pair<std::string, std::string> RaraViduzevApp::_build_action_buttons(WindowBuild& wb,
                                                                          const std::string& bot) {
  tk::Interp& t = wb.t;
  cancel_btn = wb.button(bot + ".cancel", {.text = "Cancel",
                                           .command = [this] { _cancel(); },
                                           .bg = s(BG),
                                           .fill = "#2c1116",
                                           .hover = "#3d171d",
                                           .fg = s(RED),
                                           .fg_disabled = "#5a3236",
                                           .padx = 16,
                                           .pady = 8,
                                           .radius = 11});
  cancel_btn->configure({.state = "disabled"});
  t.call({"pack", cancel_btn->path(), "-side", "right", "-padx", pair(6, 0)});
  convert_btn = wb.button(bot + ".convert", {.text = "\u25b6   Convert",
                                             .command = [this] { _start_convert(); },
                                             .bg = s(BG),
                                             .fill = "#123a22",
                                             .hover = "#18512f",
                                             .fg = s(ACCENT),
                                             .fg_disabled = "#2e6644",
                                             .font = wb.font(10, true),
                                             .padx = 24,
                                             .pady = 10,
                                             .radius = 13});
  t.call({"pack", convert_btn->path(), "-side", "right", "-padx", 6});
  convert_sel_btn = wb.button(bot + ".selected", {.text = "\u25b6  Selected",
                                                  .command = [this] { _start_convert(true); },
                                                  .bg = s(BG),
                                                  .fill = "#1c2b21",
                                                  .hover = "#243b2c",
                                                  .fg = "#8fd6a8",
                                                  .fg_disabled = "#3a4a40",
                                                  .padx = 16,
                                                  .pady = 9,
                                                  .radius = 12});
  t.call({"pack", convert_sel_btn->path(), "-side", "right", "-padx", 6});
  RoundButtonOptions plain{.bg = s(BG),
                           .fill = "#1c1c22",
                           .hover = "#27272f",
                           .fg = s(FG_DIM),
                           .padx = 14,
                           .pady = 8,
                           .radius = 11};
  plain.text = "Copy to folder\u2026";
  plain.command = [this] { _copy_selected_to_folder(); };
  auto copy = wb.button(bot + ".copy", plain);
  t.call({"pack", copy->path(), "-side", "right", "-padx", pair(0, 6)});
  plain.text = "Export list (CSV/Excel)\u2026";
  plain.command = [this] { _export_files(); };
  auto exp = wb.button(bot + ".export", plain);
  t.call({"pack", exp->path(), "-side", "right", "-padx", pair(0, 6)});
  wb.keep(copy);
  wb.keep(exp);
  return {exp->path(), cancel_btn->path()};
}

}  // namespace qorconvert
