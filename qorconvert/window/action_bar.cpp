// The converter's action bar at the window's foot: the progress bar, the status and summary lines,
// and the buttons: Cancel, Convert, Selected, Copy to folder and Export list.
#include <memory>
#include <string>
#include <vector>

#include "qorconvert/window/app.h"
#include "qorconvert/window/dpi.h"
#include "qorconvert/window/widgets.h"
#include "qorconvert/window/window_build.h"
#include "qorconvert/window/window_system.h"

namespace qorconvert {

using namespace window_build;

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
  // The two lines at the left are packed after the buttons, so a long line is cut at the window's
  // edge instead of squeezing the buttons; on screen they still come first.
  t.call({"pack", *stats_label, "-side", "left"});
  t.call({"pack", *status_label, "-side", "left", "-padx", 10});
  // When the two lines are longer than the room left of the buttons, they wrap instead of being
  // cut: the count line keeps up to half the room (more when the status line needs less), the status
  // line takes the rest; or, where a row of its own across the bar above the buttons makes the bar
  // less tall (a summary in a narrow window), the status line takes that row, on one line: a line
  // longer than the bar ends in "…" there, its whole text shown while the pointer is on it, so the
  // bar takes one row from the settings card and the list, never more. Worked out again whenever a
  // line or the bar changes size.
  // What a label adds around its text (its padding), learnt while it does not wrap.
  auto extras = std::make_shared<std::map<std::string, int>>();
  // The status line's whole text while the label shows it shortened (`shown`).
  struct Shortened {
    std::string whole, shown;
    bool on = false;
  };
  auto cut = std::make_shared<Shortened>();
  const auto font_of = [&t](const std::string& label) {
    std::string font = t.call({label, "cget", "-font"});
    if (font.empty()) font = t.call({"ttk::style", "lookup", t.call({label, "cget", "-style"}), "-font"});
    return font.empty() ? std::string("TkDefaultFont") : font;
  };
  auto fit = [this, &t, extras, cut, font_of, bot, first_button = exp->path(), last_button = cancel_btn->path()] {
    if (!stats_label || !status_label || !t.window_exists(*status_label)) return;
    // The line is measured whole: a text written since it was shortened is the whole text now.
    if (cut->on && t.call({*status_label, "cget", "-text"}) == cut->shown)
      t.call({*status_label, "configure", "-text", cut->whole});
    cut->on = false;
    // The width a label asks for with its text on one line.
    auto natural = [&](const std::string& label) {
      const std::string font = font_of(label);
      const std::string all = t.call({label, "cget", "-text"});
      int widest = 0;
      for (std::size_t at = 0; at <= all.size();) {
        std::size_t end = all.find('\n', at);
        if (end == std::string::npos) end = all.size();
        const tk::Obj piece(all.substr(at, end - at));
        widest = std::max(widest, std::stoi(t.call({"font", "measure", font, "-displayof", label, piece})));
        at = end + 1;
      }
      const std::string wrap = t.call({label, "cget", "-wraplength"});
      if (!all.empty() && (wrap.empty() || wrap == "0"))
        (*extras)[label] = std::max(0, std::stoi(t.call({"winfo", "reqwidth", label})) - widest);
      return std::pair{widest, extras->count(label) ? extras->at(label) : 0};
    };
    auto wrap_to = [&](const std::string& label, int w) {
      if (t.call({label, "cget", "-wraplength"}) != std::to_string(w))
        t.call({label, "configure", "-wraplength", w});
    };
    // A label's height with its text wrapped at `w` (0: one line); Tk works the request out at once.
    auto height_at = [&](const std::string& label, int w) {
      wrap_to(label, w);
      return std::stoi(t.call({"winfo", "reqheight", label}));
    };
    const int pad = 20;  // the status line's padding on both sides, beside the count line
    const int gap = 10;  // between the count line and the first button, the status line above
    const int buttons_x = std::stoi(t.call({"winfo", "x", first_button}));
    const int room = buttons_x - pad;
    const int bar_w = std::stoi(t.call({"winfo", "width", bot}));
    const auto [ns, es] = natural(*stats_label);
    const auto [nt, et] = natural(*status_label);
    int ws = 0, wt = 0;  // 0: no wrapping
    bool own_row = false;
    if (room > 0 && ns + es + nt + et > room) {
      const int ls = std::min(ns + es, std::max(room - nt - et, room / 2));
      ws = ls >= ns + es ? 0 : std::max(1, ls - es);
      wt = std::max(1, room - ls - et);
      int buttons_h = 0;  // the row of buttons, as tall as its tallest
      for (const std::string& w : t.call_list({"pack", "slaves", bot}))
        if (w != *stats_label && w != *status_label)
          buttons_h = std::max(buttons_h, std::stoi(t.call({"winfo", "reqheight", w})) + pack_pady(t, w));
      const int beside = std::max({buttons_h, height_at(*stats_label, ws), height_at(*status_label, wt)});
      const int row_ws = ns + es > buttons_x - gap ? std::max(1, buttons_x - gap - es) : 0;
      const int above = height_at(*status_label, 0) + std::max(buttons_h, height_at(*stats_label, row_ws));
      own_row = above < beside;
      if (own_row) std::tie(ws, wt) = std::pair{row_ws, 0};
      if (own_row && nt + et > bar_w) {
        // The longest beginning of the line that fits the bar with "…" after it, cut between
        // characters, the blanks and dots before the cut left out.
        const std::string whole = t.call({*status_label, "cget", "-text"});
        const std::string font = font_of(*status_label);
        std::vector<std::size_t> starts;
        for (std::size_t i = 1; i < whole.size(); ++i)
          if ((static_cast<unsigned char>(whole[i]) & 0xC0) != 0x80) starts.push_back(i);
        const auto shortened = [&](std::size_t n) {
          std::string head = whole.substr(0, n);
          while (!head.empty() &&
                 (head.back() == ' ' || head.ends_with("\u00b7") || head.ends_with("\u00a0")))
            head.erase(head.size() - (head.back() == ' ' ? 1 : 2));
          return head + "\u2026";
        };
        const int room_for_text = bar_w - et;  // clang 14 takes no structured binding into a lambda
        const auto fits = [&](const std::string& text) {
          return std::stoi(t.call({"font", "measure", font, "-displayof", *status_label, tk::Obj(text)})) <=
                 room_for_text;
        };
        std::size_t lo = 0, hi = starts.size();  // starts[0, lo) fit
        while (lo < hi) {
          const std::size_t mid = (lo + hi + 1) / 2;
          if (fits(shortened(starts[mid - 1])))
            lo = mid;
          else
            hi = mid - 1;
        }
        cut->whole = whole;
        cut->shown = shortened(lo == 0 ? 0 : starts[lo - 1]);
        cut->on = true;
        t.call({*status_label, "configure", "-text", cut->shown});
      }
    }
    const bool on_row = t.call({"pack", "info", *status_label}).find("-side top") != std::string::npos;
    if (own_row && !on_row) {
      t.call({"pack", "configure", *status_label, "-side", "top", "-anchor", "w", "-padx", 0, "-pady", 0,
              "-before", last_button});
    } else if (!own_row && on_row) {
      t.call({"pack", "configure", *status_label, "-side", "left", "-anchor", "center", "-padx", 10, "-pady",
              0, "-after", *stats_label});
    }
    wrap_to(*stats_label, ws);
    wrap_to(*status_label, wt);
  };
  redo_at_idle_on_configure(t, {bot, *stats_label, *status_label}, bot, fit);
  // The shortened line's whole text, above the line while the pointer is on it.
  const std::string tip = ".statustip";
  t.bind(
      *status_label, "<Enter>",
      [this, &t, cut, tip](tk::Event&) {
        if (!cut->on || !status_label || t.call({*status_label, "cget", "-text"}) != cut->shown) return;
        try {
          if (t.window_exists(tip)) t.call({"destroy", tip});
          t.call({"toplevel", tip, "-bg", "#111114"});
          t.call({"wm", "overrideredirect", tip, 1});
          const int wrap = std::max(px(400), std::stoi(t.call({"winfo", "width", "."})) - px(40));
          t.call({"label", tip + ".l", "-text", cut->whole, "-bg", "#111114", "-fg", "#e6e6e6", "-font",
                  tk::Obj::list({FONT, 8}), "-justify", "left", "-wraplength", wrap, "-padx", 8, "-pady", 6});
          t.call({"pack", tip + ".l"});
          t.call({"update", "idletasks"});
          const int h = std::stoi(t.call({"winfo", "reqheight", tip}));
          const int w = std::stoi(t.call({"winfo", "reqwidth", tip}));
          const int screen_w = std::stoi(t.call({"winfo", "screenwidth", tip}));
          // Over the line, from its left end, kept on the screen.
          const int x =
              std::clamp(std::stoi(t.call({"winfo", "rootx", *status_label})), 0, std::max(0, screen_w - w));
          const int y = std::max(0, std::stoi(t.call({"winfo", "rooty", *status_label})) - h - px(4));
          t.call({"wm", "geometry", tip, "+" + std::to_string(x) + "+" + std::to_string(y)});
        } catch (const std::exception&) {
          if (t.window_exists(tip)) t.call({"destroy", tip});
        }
      },
      tk::BindMode::add);
  t.bind(
      *status_label, "<Leave>",
      [&t, tip](tk::Event&) {
        if (t.window_exists(tip)) t.call({"destroy", tip});
      },
      tk::BindMode::add);
}

}  // namespace qorconvert
