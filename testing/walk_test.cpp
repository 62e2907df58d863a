// Every program of the suite as a user starts and walks it, on a 1920x1080 screen at 96 and at 144
// DPI: the four programs from their own `main` in a fresh settings folder, and the three companions
// also from the converter's header buttons. Each tab and page is visited by clicking it, and each
// window one click away is opened by clicking what opens it; every window on screen is then looked
// at as the X server lays it out (testing/walk.tcl): widgets inside their parent, as large as they
// ask (a paned window's panes too), texts that fit their widget, no window larger than the screen;
// and in a picture of it, no light grey of the theme's on its dropdowns' fields, its trees' edges and
// its check and radio buttons' indicators, each drawn 11 pixels across times the display factor.
// Each dropdown's list is opened once with a click on its arrow: it fits the screen and shows no
// light Tk default on the dark windows, and the box's arrow, under the pointer as the list closes,
// stays dark. One Browse button of each program opens Tk's file dialog,
// which must fit the screen and close with its Cancel. A step each program refuses opens one of its
// message boxes: it comes up over the window it belongs to, dark in a picture of it (none of the
// theme's light greys, at rest and with the pointer on its button), and its button closes it.
// A fault names the program, the DPI, the window and page, the widget, and what it asked and got.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/process.h"
#include "testing/private_display.h"
#include "testing/temp_dir.h"
#include "testing/walker.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct WalkCase {
  const char* name;  // the case, as ctest lists it
  int dpi;
};
inline void PrintTo(const WalkCase& c, std::ostream* out) {
  *out << c.name;
}

class Walk : public ::testing::TestWithParam<WalkCase> {
 protected:
  void SetUp() override {
    display_ = &PrivateDisplay::get(GetParam().dpi, "1920x1080x24");
    ASSERT_TRUE(display_->ok()) << "Xvfb did not start";
  }

  std::unique_ptr<Walker> start(const std::string& program, const std::vector<std::string>& args,
                                const std::string& title) {
    program_ = program;
    auto w = std::make_unique<Walker>(*display_, program, args, dir_.path());
    EXPECT_TRUE(w->wait_up(title)) << program << " did not show its window \"" << title << "\": " << w->error();
    return w;
  }

  std::string where(const std::string& view) const {
    return program_ + " at " + std::to_string(GetParam().dpi) + " DPI, " + view;
  }

  // The faults of window `top` as it shows now, each a failure of its own view; then, for a window of
  // the program's own (`lists`), the lists of its dropdowns that show now.
  void look(Walker& w, const std::string& top, const std::string& view, bool lists = true) {
    const std::vector<std::string> faults = w.faults(top);
    views_.push_back(view + (faults.empty() ? "" : " [" + std::to_string(faults.size()) + " faults]"));
    if (!faults.empty()) {
      std::string text;
      for (const std::string& f : faults)
        text += "\n  " + f;
      ADD_FAILURE() << where(view) << " (" << top << "):" << text;
    }
    if (w.ask({"winfo", "class", top}) != "Menu") judge_parts(w, top, view);
    if (lists) open_lists(w, top, view);
  }

  void judge_parts(Walker& w, const std::string& top, const std::string& view);
  void open_lists(Walker& w, const std::string& top, const std::string& view);
  void browse(Walker& w, const std::string& top, const std::string& text, const std::string& view);

  // Every tab of every notebook below `top`, clicked in turn, and what each shows; the notebooks of
  // a page too.
  void visit_tabs(Walker& w, const std::string& top, const std::string& under, const std::string& view) {
    for (const std::string& nb : w.notebooks(under)) {
      for (const auto& [text, spot] : w.tabs(nb)) {
        const std::string page_view = view + " › \"" + text + "\"";
        if (spot.x < 0) {
          ADD_FAILURE() << where(page_view) << ": the tab of " << spot.widget << " does not show in " << nb;
          continue;
        }
        if (spot.x >= screen_w_ || spot.y >= screen_h_) {
          ADD_FAILURE() << where(page_view) << ": its tab lies at " << spot.x << "," << spot.y << ", off the "
                        << screen_w_ << "x" << screen_h_ << " screen, where no click reaches it";
          continue;
        }
        w.click(spot);
        const std::string tab = spot.widget;  // a lambda may not name a structured binding (clang 14)
        if (!poll([&] { return w.ask({nb, "select"}) == tab; }, 10s)) {
          ADD_FAILURE() << where(page_view) << ": clicking its tab at " << spot.x << "," << spot.y
                        << " did not bring the page up";
          continue;
        }
        look(w, top, page_view);
        visit_tabs(w, top, spot.widget, page_view);
      }
    }
  }

  // A window, its tabs, and the tabs of what it holds.
  void walk_window(Walker& w, const std::string& top, const std::string& view) {
    look(w, top, view);
    visit_tabs(w, top, top, view);
  }

  // Clicks `spot` and expects a window to come up; the window.
  std::optional<Toplevel> open_from(Walker& w, const Spot& spot, const std::string& view, int button = 1,
                                    int count = 1) {
    if (spot.x < 0 || spot.y < 0 || spot.x >= screen_w_ || spot.y >= screen_h_) {
      ADD_FAILURE() << where(view) << ": " << spot.widget << " lies at " << spot.x << "," << spot.y << ", off the "
                    << screen_w_ << "x" << screen_h_ << " screen, where no click reaches it";
      return std::nullopt;
    }
    const std::vector<Toplevel> before = w.toplevels();
    w.click(spot, button, count);
    std::optional<Toplevel> t = w.wait_new(before);
    if (!t) ADD_FAILURE() << where(view) << ": clicking " << spot.widget << " opened no window";
    return t;
  }

  // The one widget below `top` that shows `text`.
  std::optional<Spot> button(Walker& w, const std::string& top, const std::string& text, const std::string& view) {
    // The window may still be taking its start-up steps.
    std::vector<Spot> found;
    poll([&] { return !(found = w.find(top, text)).empty(); }, 20s);
    if (found.empty()) {
      ADD_FAILURE() << where(view) << ": no \"" << text << "\" shows in " << top;
      return std::nullopt;
    }
    return found.front();
  }

  // Opens the window behind the button showing `text`, walks it and closes it as a window manager
  // would; `then` runs on it before it closes.
  void dialog(Walker& w, const std::string& top, const std::string& text, const std::string& view,
              const std::function<void(const Toplevel&)>& then = {}) {
    const std::optional<Spot> b = button(w, top, text, view);
    if (!b) return;
    const std::optional<Toplevel> d = open_from(w, *b, view + " › \"" + text + "\"");
    if (!d) return;
    const std::string dview = view + " › \"" + text + "\" window \"" + d->title + "\"";
    walk_window(w, d->path, dview);
    if (then) then(*d);
    close_all_but(w, top_paths_before(w, d->path));
  }

  std::vector<std::string> top_paths_before(Walker& w, const std::string& keep_out) {
    std::vector<std::string> out;
    for (const Toplevel& t : w.toplevels())
      if (t.path != keep_out) out.push_back(t.path);
    return out;
  }

  // Closes every window that was not open before (newest last), as a window manager would.
  void close_all_but(Walker& w, const std::vector<std::string>& keep) {
    for (const Toplevel& t : w.close_all_but(keep))
      ADD_FAILURE() << where("window \"" + t.title + "\" (" + t.path + ")")
                    << ": still open after the window manager's close request";
  }

  // A right click at `spot`: the menu it posts is looked at, then dismissed with Escape.
  void context_menu(Walker& w, const Spot& spot, const std::string& view) {
    const std::vector<std::string> keep = top_paths_before(w, "");
    const std::optional<Toplevel> m = open_from(w, spot, view, 3);
    if (!m) return;
    look(w, m->path, view + " (its menu " + m->path + ")");
    w.key("Escape");
    if (!w.wait_gone(m->path, 5s)) close_all_but(w, keep);
  }

  // A companion's window (`top`, its title telling which), its pages and the windows one click away.
  void walk_companion(Walker& w, const std::string& top, const std::string& view) {
    const std::string title = w.toplevel(top) ? w.toplevel(top)->title : "";
    walk_window(w, top, view);
    // A step each tool refuses as it starts: deleting the one pixelmap of a canvas, synchronising
    // before a comparison, cancelling jobs with none selected.
    if (title.rfind("QOR Pixelmap", 0) == 0) {
      message_box(w, top, {"Delete"}, view);
    } else if (title.rfind("QOR Sync", 0) == 0) {
      message_box(w, top, {"▶  Synchronise", "Synchronise"}, view);
    } else if (title.rfind("QOR Generator", 0) == 0) {
      select_tab(w, top, "Queue");
      message_box(w, top, {"✕  Cancel Selected", "Cancel Selected"}, view + " › \"☰  Queue & Presets\"");
    }
    if (title.rfind("QOR Pixelmap", 0) == 0) {
      dialog(w, top, "Export Pixelmap…", view, [&](const Toplevel& d) {
        browse(w, d.path, "Browse…", view + " › \"Export Pixelmap…\" window \"" + d.title + "\"");
      });
      dialog(w, top, "Export Canvas…", view);
    } else if (title.rfind("QOR Sync", 0) == 0) {
      walk_sync(w, top, view);
      dialog(w, top, "Exclude…", view);
    } else if (title.rfind("QOR Generator", 0) == 0) {
      walk_generator(w, top, view);
    }
  }

  void walk_generator(Walker& w, const std::string& top, const std::string& view);
  void walk_sync(Walker& w, const std::string& top, const std::string& view);
  void message_box(Walker& w, const std::string& top, const std::vector<std::string>& texts,
                   const std::string& view);

  // Clicks the tab whose text holds `text` (of the notebooks on screen below `top`).
  void select_tab(Walker& w, const std::string& top, const std::string& text) {
    for (const std::string& nb : w.notebooks(top)) {
      for (const auto& [t, spot] : w.tabs(nb)) {
        if (t.find(text) == std::string::npos || spot.x < 0 || spot.x >= screen_w_ || spot.y >= screen_h_) continue;
        w.click(spot);
        const std::string tab = spot.widget;
        poll([&] { return w.ask({nb, "select"}) == tab; }, 10s);
      }
    }
  }

  // What the walk saw, for the log of a run.
  void TearDown() override {
    std::cout << where("walked " + std::to_string(views_.size()) + " views:") << "\n";
    for (const std::string& v : views_)
      std::cout << "  " << v << "\n";
  }

  static constexpr int screen_w_ = 1920, screen_h_ = 1080;
  PrivateDisplay* display_ = nullptr;
  TempDir dir_;
  std::set<std::string> lists_opened_;  // the dropdowns whose list has been opened, once each
  std::string program_;
  std::vector<std::string> views_;
};




TEST_P(Walk, Generator) {
  auto w = start("qorgenerator", {}, "QOR Generator");
  if (HasFailure()) return;
  walk_companion(*w, ".", "main window");
}

TEST_P(Walk, Pixelmap) {
  auto w = start("qorpixelmap", {}, "QOR Pixelmap");
  if (HasFailure()) return;
  walk_companion(*w, ".", "main window");
}

TEST_P(Walk, Sync) {
  auto w = start("qorsync", {}, "QOR Sync");
  if (HasFailure()) return;
  walk_companion(*w, ".", "main window");
}

TEST_P(Walk, Converter) {
  // Two tiny clips and one damaged file, given as a user drops them.
  const fs::path a = dir_.path() / "clip a.mov", b = dir_.path() / "clip_b.mp4", bad = dir_.path() / "damaged.mov";
  ASSERT_EQ(platform::run_process({{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=50",
                                    "-t", "0.5", "-c:v", "mpeg4", a.string()}})
                .exit_code,
            0);
  ASSERT_EQ(platform::run_process({{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25",
                                    "-f", "lavfi", "-i", "sine=frequency=440", "-t", "0.5", "-c:v", "mpeg4", "-c:a",
                                    "aac", b.string()}})
                .exit_code,
            0);
  {
    std::ofstream out(bad, std::ios::binary);
    out << std::string(3000, 'Q');
  }
  auto w = start("qorconvert", {a.string(), b.string(), bad.string()}, "QOR Convert");
  if (HasFailure()) return;
  walk_window(*w, ".", "main window");
  browse(*w, ".", "Browse", "main window");
  for (const char* text : {"More codecs…", "AME settings…", "Excluded…", "Conflicts…", "Errors…", "Copy to folder…",
                           "Export list (CSV/Excel)…"})
    dialog(*w, ".", text, "main window");
  // A file's own settings (a double click on its row) and the list's menu (a right click on it).
  const Spot row = w->first_row(".");
  ASSERT_FALSE(row.widget.empty()) << where("main window") << ": the file list shows no row";
  if (std::optional<Toplevel> d = open_from(*w, row, "main window › a double click on the first file", 1, 2)) {
    walk_window(*w, d->path, "main window › per-file settings \"" + d->title + "\"");
    close_all_but(*w, {"."});
  }
  context_menu(*w, row, "main window › a right click on the first file");
  // The batch: two files convert, the damaged one fails; the window that reports it, then the
  // windows that list what the batch left.
  const std::optional<Spot> convert = button(*w, ".", "▶   Convert", "main window");
  ASSERT_TRUE(convert);
  if (std::optional<Toplevel> r = open_from(*w, *convert, "main window › \"Convert\" (two clips, one damaged file)")) {
    walk_window(*w, r->path, "after the batch, window \"" + r->title + "\"");
    close_all_but(*w, {"."});
  }
  walk_window(*w, ".", "main window after the batch");
  for (const char* text : {"Conflicts…", "Errors…"})
    dialog(*w, ".", text, "main window after the batch");
}

// The companions as the converter's header buttons open them, in the converter's own interpreter.
TEST_P(Walk, ConverterCompanions) {
  auto w = start("qorconvert", {}, "QOR Convert");
  if (HasFailure()) return;
  // A conversion with nothing listed.
  message_box(*w, ".", {"▶   Convert"}, "main window");
  for (const char* text : {"⇄  Sync", "▦  Pixelmap", "⏱  Generator"}) {
    const std::optional<Spot> b = button(*w, ".", text, "main window");
    if (!b) continue;
    const std::string view = std::string("\"") + text + "\" from the header";
    const std::optional<Toplevel> t = open_from(*w, *b, view);
    if (!t) continue;
    walk_companion(*w, t->path, view + ", window \"" + t->title + "\"");
    close_all_but(*w, {"."});
  }
}

// The generator's sync checker: its page's import button, and the clip chosen in the file dialog as
// a user types its name.
void Walk::walk_generator(Walker& w, const std::string& top, const std::string& view) {
  const fs::path clip = dir_.path() / "sync check.mov";
  ASSERT_EQ(platform::run_process({{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=50",
                                    "-f", "lavfi", "-i", "sine=frequency=1000", "-t", "1", "-c:v", "mpeg4", "-c:a",
                                    "pcm_s16le", clip.string()}})
                .exit_code,
            0);
  // The render queue's menu: a job staged from the LTC page ("➕  Add to Queue" brings the Queue
  // page up with its row), then a right click on that row; before it, the page's Browse.
  select_tab(w, top, "LTC");
  browse(w, top, "Browse…", view + " › \"⏱  LTC Generator\"");
  if (const std::optional<Spot> add = button(w, top, "➕  Add to Queue", view + " › \"⏱  LTC Generator\"")) {
    w.click(*add);
    Spot row;
    poll([&] { return !(row = w.first_row(top)).widget.empty(); }, 10s);
    if (row.widget.empty()) {
      ADD_FAILURE() << where(view) << ": \"➕  Add to Queue\" put no row in a list that shows";
    } else {
      look(w, top, view + " › \"☰  Queue & Presets\" with a staged job");
      context_menu(w, row, view + " › \"☰  Queue & Presets\" › a right click on the staged job");
    }
  }
  const std::vector<std::string> keep = top_paths_before(w, "");
  select_tab(w, top, "A/V Sync");
  const std::optional<Spot> import = button(w, top, "📂  Import sync video…", view + " › \"⚡  A/V Sync\"");
  if (!import) return;
  const std::string iview = view + " › \"⚡  A/V Sync\" › \"📂  Import sync video…\"";
  std::optional<Toplevel> chooser = open_from(w, *import, iview);
  if (!chooser) return;
  look(w, chooser->path, iview + " window \"" + chooser->title + "\"");
  // The name typed into the dialog's own field, as a user does.
  w.click(w.centre(w.ask({"::qorwalk::first_of", chooser->path, "Entry"})));
  w.type(chooser->path, clip.string());
  const std::vector<Toplevel> before = w.toplevels();
  w.key("Return");
  std::optional<Toplevel> checker;
  poll([&] {
    for (const Toplevel& t : w.toplevels())
      if (t.path != chooser->path && std::find(keep.begin(), keep.end(), t.path) == keep.end()) checker = t;
    return checker.has_value();
  }, 20s);
  if (!checker) {
    ADD_FAILURE() << where(iview) << ": choosing " << clip << " opened no sync checker";
    close_all_but(w, keep);
    return;
  }
  walk_window(w, checker->path, iview + " › the sync checker \"" + checker->title + "\"");
  close_all_but(w, keep);
}

// The sync tool's results: a folder pair typed in as a user does, compared, and the list's menu on
// its first row.
void Walk::walk_sync(Walker& w, const std::string& top, const std::string& view) {
  const fs::path left = dir_.path() / "left", right = dir_.path() / "right";
  fs::create_directories(left / "sub");
  fs::create_directories(right);
  std::ofstream(left / "only left.txt") << "left";
  std::ofstream(left / "sub" / "deep.txt") << "deep";
  std::ofstream(right / "only right.txt") << "right";
  const std::vector<std::string> entries = w.ask_list({"::qorwalk::all_of", top, "Entry"});
  // The pair's two fields are the last two entries of the window (the profile bar's minutes come first).
  if (entries.size() < 2) {
    ADD_FAILURE() << where(view) << ": no folder pair fields show";
    return;
  }
  const std::string l = entries[entries.size() - 2], r = entries[entries.size() - 1];
  for (const auto& [field, path] : {std::pair{l, left}, std::pair{r, right}}) {
    w.click(w.centre(field), 1, 3);  // three clicks select what the field holds, so typing replaces it
    w.type(top, path.string());
  }
  const std::optional<Spot> compare = button(w, top, "Compare", view);
  if (!compare) return;
  w.click(*compare);
  Spot row;
  poll([&] { return !(row = w.first_row(top)).widget.empty(); }, 20s);
  if (row.widget.empty()) {
    ADD_FAILURE() << where(view) << ": comparing " << left << " with " << right << " (the fields hold \""
                  << w.ask({l, "get"}) << "\" and \"" << w.ask({r, "get"}) << "\") listed no row";
    return;
  }
  look(w, top, view + " after Compare");
  // The list may still have grown or moved while the first row came: its place is taken again once
  // the window has settled.
  const Spot settled = w.first_row(top);
  context_menu(w, settled.widget.empty() ? row : settled, view + " › a right click on the first result");
  // A folder field's Browse.
  browse(w, top, "…", view + " after Compare");
}

// A colour a dark window must not show where the tool gives none: any channel at half or more.
bool light(int r, int g, int b) { return std::max({r, g, b}) >= 0x80; }

// A theme's light grey where a dark window gives its own colours: the theme's bevels, white boxes and
// frame greys ("#eeebe7", "#9e9a91", "#ffffff", "#dcdad5"...), any channel at half or more and the
// three within an eighth of each other. The tools' accents are not grey; their texts are not judged.
bool light_grey(const Rgb& c) {
  const int hi = std::max({c.r, c.g, c.b}), lo = std::min({c.r, c.g, c.b});
  return hi >= 0x80 && hi - lo <= 0x20;
}

// The fields of the dropdowns, the trees and the check and radio buttons' indicators below `top` as
// the screen shows them now (one picture of the window): no light grey on the fields' and trees'
// two-pixel edges, where a theme draws its bevel, nor anywhere on an indicator; and each indicator
// drawn 11 pixels across times the display factor (halves to the even neighbour), or one more (the
// theme draws a box's lower and right edges one pixel past its size, a circle's outline too).
void Walk::judge_parts(Walker& w, const std::string& top, const std::string& view) {
  const int indicator_px = static_cast<int>(std::nearbyint(11.0 * GetParam().dpi / 96.0));
  const std::vector<std::string> parts = w.ask_list({"::qorwalk::light_parts", top});
  if (parts.empty()) return;
  const std::optional<Toplevel> t = w.toplevel(top);
  if (!t) return;
  w.ask({"update", "idletasks"});
  const Shot shot = display_->shot(w.ask({"winfo", "id", top}), t->width, t->height);
  if (shot.width != t->width || shot.height != t->height) {
    ADD_FAILURE() << where(view) << ": no picture of " << top;
    return;
  }
  for (const std::string& part : parts) {
    const std::vector<std::string> f = w.ask_list({"lrange", part, 0, "end"});
    if (f.size() != 6) continue;
    const bool edge_only = f[0] != "indicator";
    const int x0 = std::stoi(f[2]), y0 = std::stoi(f[3]), pw = std::stoi(f[4]), ph = std::stoi(f[5]);
    std::map<std::string, int> light;
    for (int y = std::max(0, y0); y < std::min(shot.height, y0 + ph); ++y)
      for (int x = std::max(0, x0); x < std::min(shot.width, x0 + pw); ++x) {
        const bool edge = x - x0 < 2 || y - y0 < 2 || x0 + pw - 1 - x < 2 || y0 + ph - 1 - y < 2;
        const Rgb c = shot.at(x, y);
        if ((edge || !edge_only) && light_grey(c)) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "#%02x%02x%02x", c.r, c.g, c.b);
          ++light[hex];
        }
      }
    if (!edge_only && pw > 0 && ph > 0 && x0 >= 0 && y0 >= 0 && x0 + pw <= shot.width && y0 + ph <= shot.height) {
      // The drawn box or circle: the pixels that differ from the ground (the corner of the element's
      // place, its margin) joined to the first of them along the middle row. Joined, so that a
      // letter of the text beside it that reaches into the margin is not counted.
      const Rgb ground = shot.at(x0, y0);
      std::vector<char> seen(static_cast<std::size_t>(pw) * ph, 0);
      std::vector<std::pair<int, int>> todo;
      for (int x = 0; x < pw && todo.empty(); ++x)
        if (!(shot.at(x0 + x, y0 + ph / 2) == ground)) todo.push_back({x, ph / 2});
      int left = pw, right = -1;
      while (!todo.empty()) {
        const auto [x, y] = todo.back();
        todo.pop_back();
        if (x < 0 || y < 0 || x >= pw || y >= ph || seen[static_cast<std::size_t>(y) * pw + x] ||
            shot.at(x0 + x, y0 + y) == ground)
          continue;
        seen[static_cast<std::size_t>(y) * pw + x] = 1;
        left = std::min(left, x), right = std::max(right, x);
        todo.insert(todo.end(), {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}});
      }
      const int across = right - left + 1;
      if (across != indicator_px && across != indicator_px + 1)
        ADD_FAILURE() << where(view) << ": the indicator of " << f[1] << " is drawn " << across
                      << " pixels across, not the " << indicator_px << " of 11 pixels at this display factor";
    }
    if (light.empty()) continue;
    int total = 0;
    std::string colours;
    for (const auto& [hex, n] : light) {
      total += n;
      colours += " " + hex + " x" + std::to_string(n);
    }
    ADD_FAILURE() << where(view) << ": " << total << " pixels of the " << (edge_only ? "edge of " : "") << f[0]
                  << " of " << f[1] << " (" << pw << "x" << ph << " at " << x0 << "," << y0
                  << ") are a theme's light grey:" << colours;
  }
}

// The list of each dropdown below `top` that shows now (a real click on its arrow): it lies on the
// screen whole, and its rows, its selected row and its outline are dark, the light pixels being its
// texts' (under a quarter of it); Escape closes it.
void Walk::open_lists(Walker& w, const std::string& top, const std::string& view) {
  for (const std::string& entry : w.ask_list({"::qorwalk::dropdowns", top})) {
    const std::vector<std::string> f = w.ask_list({"lrange", entry, 0, "end"});
    if (f.size() != 3 || !lists_opened_.insert(f[0]).second) continue;
    const std::string cb = f[0];
    const std::string lview = view + " › the list of " + cb;
    w.click(std::stoi(f[1]), std::stoi(f[2]));
    std::vector<std::string> list;
    poll([&] { return (list = w.ask_list({"::qorwalk::dropdown_list", cb})).size() == 8; }, 5s);
    if (list.size() != 8) {
      ADD_FAILURE() << where(lview) << ": a click on its arrow at " << f[1] << "," << f[2] << " opened no list";
      continue;
    }
    views_.push_back(lview);
    const int x = std::stoi(list[1]), y = std::stoi(list[2]), lw = std::stoi(list[3]), lh = std::stoi(list[4]);
    if (x < 0 || y < 0 || x + lw > screen_w_ || y + lh > screen_h_)
      ADD_FAILURE() << where(lview) << ": the list lies at " << x << "," << y << " (" << lw << "x" << lh << "), off the "
                    << screen_w_ << "x" << screen_h_ << " screen";
    for (const auto& [what, colour] : {std::pair{"rows", list[6]}, std::pair{"selected row", list[7]}}) {
      const int r = std::stoi(colour.substr(1, 2), nullptr, 16), g = std::stoi(colour.substr(3, 2), nullptr, 16),
                b = std::stoi(colour.substr(5, 2), nullptr, 16);
      if (light(r, g, b)) ADD_FAILURE() << where(lview) << ": its " << what << " show the light " << colour;
    }
    // The list as Tk has drawn it (a window just mapped shows its background until then).
    w.ask({"update", "idletasks"});
    const Shot shot = display_->shot(list[5], lw, lh);
    if (shot.width != lw || lw < 3 || lh < 3) {
      ADD_FAILURE() << where(lview) << ": no picture of the list";
    } else {
      int outline = 0;
      long long bright = 0;
      for (int py = 0; py < lh; ++py)
        for (int px = 0; px < lw; ++px) {
          const Rgb c = shot.at(px, py);
          const bool edge = px == 0 || py == 0 || px == lw - 1 || py == lh - 1;
          outline += edge && light(c.r, c.g, c.b);
          bright += std::max({c.r, c.g, c.b}) >= 0xa0;
        }
      if (outline > 0) ADD_FAILURE() << where(lview) << ": " << outline << " pixels of its outline are light";
      if (bright * 4 > static_cast<long long>(lw) * lh)
        ADD_FAILURE() << where(lview) << ": " << bright << " of its " << lw * lh << " pixels are light";
    }
    w.key("Escape");
    if (!poll([&] { return w.ask_list({"::qorwalk::dropdown_list", cb}).empty(); }, 5s)) {
      ADD_FAILURE() << where(lview) << ": Escape did not close the list";
      continue;
    }
    // The box under the pointer, which stays on its arrow: the arrow's button keeps a dark fill
    // (its light pixels, the arrow's own, under a quarter of it) where the theme lights it up.
    const std::vector<std::string> arrow = w.ask_list({"::qorwalk::element_box", cb, "*arrow*"});
    const int cw = std::stoi(w.ask({"winfo", "width", cb})), ch = std::stoi(w.ask({"winfo", "height", cb}));
    w.ask({"update", "idletasks"});
    const Shot box = display_->shot(w.ask({"winfo", "id", cb}), cw, ch);
    if (arrow.size() != 4 || box.width != cw) continue;
    const int ax = std::stoi(arrow[0]), ay = std::stoi(arrow[1]), aw = std::stoi(arrow[2]), ah = std::stoi(arrow[3]);
    long long light = 0;
    for (int py = std::max(0, ay); py < std::min(ch, ay + ah); ++py)
      for (int px = std::max(0, ax); px < std::min(cw, ax + aw); ++px)
        light += light_grey(box.at(px, py));
    if (light * 4 > static_cast<long long>(aw) * ah)
      ADD_FAILURE() << where(view + " › " + cb + " under the pointer") << ": " << light << " of the " << aw * ah
                    << " pixels of its arrow's button are a theme's light grey";
  }
}

// The theme's own greys (clam's frame, its bevels and its borders), which no dark window shows: the
// light default of a box whose tool gives it no colours.
bool theme_grey(const Rgb& c) {
  static const Rgb greys[] = {{0xdc, 0xda, 0xd5}, {0xee, 0xeb, 0xe7}, {0xcf, 0xcd, 0xc8}, {0xba, 0xb5, 0xab},
                              {0x9e, 0x9a, 0x91}};
  return std::find(std::begin(greys), std::end(greys), c) != std::end(greys);
}

// The message box that a click on the widget below `top` showing one of `texts` brings up: a window
// of Tk's box class, laid out without faults, centred over `top` and on the screen whole. In a
// picture of it, at rest and again with the pointer on its button, no pixel is of the theme's greys
// and half of it or more is darker than a quarter of white; a real click on its button closes it.
void Walk::message_box(Walker& w, const std::string& top, const std::vector<std::string>& texts,
                       const std::string& view) {
  std::vector<Spot> found;
  std::string text;
  poll([&] {
    for (const std::string& t : texts) {
      found = w.find(top, t);
      if (!found.empty()) {
        text = t;
        return true;
      }
    }
    return false;
  }, 20s);
  if (found.empty()) {
    ADD_FAILURE() << where(view) << ": no \"" << texts.front() << "\" shows in " << top;
    return;
  }
  const std::vector<std::string> keep = top_paths_before(w, "");
  const std::string bview = view + " › \"" + text + "\"";
  const std::optional<Toplevel> box = open_from(w, found.front(), bview);
  if (!box) return;
  const std::string mview = bview + " message box \"" + box->title + "\"";
  if (box->cls != "Dialog") {
    ADD_FAILURE() << where(mview) << ": the window that came is of the class " << box->cls << ", not a box";
    close_all_but(w, keep);
    return;
  }
  w.settle();
  look(w, box->path, mview, false);
  const std::optional<Toplevel> b = w.toplevel(box->path), t = w.toplevel(top);
  if (!b || !t) return;
  if (b->x < 0 || b->y < 0 || b->x + b->width > screen_w_ || b->y + b->height > screen_h_)
    ADD_FAILURE() << where(mview) << ": it lies at " << b->x << "," << b->y << " (" << b->width << "x" << b->height
                  << "), off the " << screen_w_ << "x" << screen_h_ << " screen";
  // Tk centres a box over its parent's window, within the screen.
  const int off_x = (b->x + b->width / 2) - (t->x + t->width / 2), off_y = (b->y + b->height / 2) - (t->y + t->height / 2);
  if (std::abs(off_x) > 2 || std::abs(off_y) > 2)
    ADD_FAILURE() << where(mview) << ": its middle lies " << off_x << "," << off_y << " from the middle of " << top;
  const std::vector<std::string> buttons = w.ask_list({"::qorwalk::all_of", box->path, "TButton"});
  if (buttons.empty()) {
    ADD_FAILURE() << where(mview) << ": it shows no button";
    close_all_but(w, keep);
    return;
  }
  // The last button: "OK", or "No" of a question, which changes nothing.
  const Spot button = w.centre(buttons.back());
  for (const char* when : {"at rest", "with the pointer on its button"}) {
    if (std::string(when) != "at rest") {
      display_->xdotool({"mousemove", std::to_string(button.x), std::to_string(button.y)});
      if (!poll([&] { return w.ask({button.widget, "instate", "active"}) == "1"; }, 5s))
        ADD_FAILURE() << where(mview) << ": the pointer moved onto " << button.widget << " does not light it";
    }
    w.ask({"update", "idletasks"});
    const Shot shot = display_->shot(w.ask({"winfo", "id", box->path}), b->width, b->height);
    if (shot.width != b->width || shot.height != b->height) {
      ADD_FAILURE() << where(mview) << ": no picture of it " << when;
      continue;
    }
    std::map<std::string, int> greys;
    long long dark = 0;
    for (int y = 0; y < shot.height; ++y)
      for (int x = 0; x < shot.width; ++x) {
        const Rgb c = shot.at(x, y);
        dark += 2126 * c.r + 7152 * c.g + 722 * c.b < 64 * 10000;
        if (!theme_grey(c)) continue;
        char hex[8];
        std::snprintf(hex, sizeof hex, "#%02x%02x%02x", c.r, c.g, c.b);
        ++greys[hex];
      }
    views_.push_back(mview + " " + when);
    if (!greys.empty()) {
      int total = 0;
      std::string colours;
      for (const auto& [hex, n] : greys) {
        total += n;
        colours += " " + hex + " x" + std::to_string(n);
      }
      ADD_FAILURE() << where(mview) << " " << when << ": " << total << " of its " << b->width * b->height
                    << " pixels are the theme's light greys:" << colours;
    }
    if (dark * 2 < static_cast<long long>(b->width) * b->height)
      ADD_FAILURE() << where(mview) << " " << when << ": only " << dark << " of its " << b->width * b->height
                    << " pixels are dark";
  }
  w.click(button);
  if (!w.wait_gone(box->path, 10s)) ADD_FAILURE() << where(mview) << ": a click on its button did not close it";
  close_all_but(w, keep);
}

// The file dialog behind the button below `top` showing `text`: it lies on the screen whole, and its
// Cancel closes it.
void Walk::browse(Walker& w, const std::string& top, const std::string& text, const std::string& view) {
  const std::optional<Spot> b = button(w, top, text, view);
  if (!b) return;
  const std::vector<std::string> keep = top_paths_before(w, "");
  const std::string bview = view + " › \"" + text + "\"";
  const std::optional<Toplevel> d = open_from(w, *b, bview);
  if (!d) return;
  const std::string dview = bview + " window \"" + d->title + "\"";
  look(w, d->path, dview, false);
  if (const std::optional<Toplevel> t = w.toplevel(d->path);
      t && (t->x < 0 || t->y < 0 || t->x + t->width > screen_w_ || t->y + t->height > screen_h_))
    ADD_FAILURE() << where(dview) << ": it lies at " << t->x << "," << t->y << " (" << t->width << "x" << t->height
                  << "), off the " << screen_w_ << "x" << screen_h_ << " screen";
  if (const std::optional<Spot> cancel = button(w, d->path, "Cancel", dview)) {
    w.click(*cancel);
    if (!w.wait_gone(d->path, 10s)) ADD_FAILURE() << where(dview) << ": its Cancel did not close it";
  }
  close_all_but(w, keep);
}

INSTANTIATE_TEST_SUITE_P(Screens, Walk, ::testing::Values(WalkCase{"96dpi", 96}, WalkCase{"144dpi", 144}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qor::test
