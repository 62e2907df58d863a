// The generator's look in another program and on its own: it keeps to style names of its own, so a
// host's widgets keep theirs, and none of Tk's light defaults shows on its dark window.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "qorgenerator/core/definitions.h"
#include "qorgenerator/generator_tool.h"
#include "qorgenerator/tests/widget_tree.h"
#include "qorgenerator/window/window_entry.h"
#include "testing/private_display.h"
#include "testing/temp_dir.h"

namespace qorgenerator {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::descendants;

int winfo(tk::Interp& in, const char* what, const std::string& w) { return std::stoi(in.call({"winfo", what, w})); }

class Look : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qor::test::PrivateDisplay::get(96, "1920x1080x24").ok());
    ::setenv("APPDATA", dir_.path().c_str(), 1);
    ::setenv("HOME", dir_.path().c_str(), 1);
    fs::create_directories(CONFIG_DIR());
    DPI_SCALE = 1.0;
    interp_ = std::make_unique<tk::Interp>();
  }
  void TearDown() override { interp_.reset(); }
  tk::Interp& tk() { return *interp_; }
  // Opens every page of the window, so that each has been built and shown.
  void show_every_page(QORGeneratorTab& tab) {
    EXPECT_TRUE(tk().run_until([&] { return tk().call({"winfo", "viewable", tab.timeline_canvas}) == "1"; }, 10s));
    for (const std::string& page : tk().call_list({tab.nb, "tabs"})) {
      tk().call({tab.nb, "select", page});
      tk().update();
    }
  }

  qor::test::TempDir dir_{"qorgen-look"};
  std::unique_ptr<tk::Interp> interp_;
};

// The style names a converter-like host configures for its own widgets, and what it sets.
const char* const HOST_STYLES[] = {".",           "TFrame",        "TLabel",          "Treeview",
                                   "Treeview.Heading", "TCheckbutton", "TRadiobutton", "TCombobox",
                                   "TNotebook",   "TNotebook.Tab", "TScrollbar",      "Vertical.TScrollbar",
                                   "TProgressbar", "Horizontal.TProgressbar", "TPanedwindow", "Sash",
                                   "TEntry",      "TButton"};

// Opening the generator from a host, on the host's own theme, changes none of the host's styles or its
// theme; every themed widget of the generator names a style of the generator's own.
TEST_F(Look, AHostKeepsItsStylesAndItsTheme) {
  for (const char* theme : {"clam", "alt"}) {
    SCOPED_TRACE(theme);
    interp_ = std::make_unique<tk::Interp>();
    tk().call({"ttk::style", "theme", "use", theme});
    tk().call({"ttk::style", "configure", "Treeview", "-rowheight", 31, "-background", "#fedcba"});
    tk().call({"ttk::style", "map", "Treeview", "-background", tk::Obj::list({"selected", "#abcdef"})});
    tk().call({"ttk::style", "configure", "Treeview.Heading", "-background", "#ddeeff", "-foreground", "#102030"});
    tk().call({"ttk::style", "configure", "TCheckbutton", "-background", "#f0e0d0"});
    tk().call({"ttk::style", "configure", "TCombobox", "-fieldbackground", "#fafafa"});
    tk().call({"ttk::style", "configure", "TNotebook.Tab", "-padding", tk::Obj::list({3, 1})});
    auto host_styles = [&] {
      std::vector<std::string> out{tk().call({"ttk::style", "theme", "use"})};
      for (const char* s : HOST_STYLES) {
        out.push_back(std::string(s) + " " + tk().call({"ttk::style", "configure", s}));
        out.push_back(std::string(s) + " map " + tk().call({"ttk::style", "map", s}));
      }
      return out;
    };
    // The host's own list: its rows as the host set them.
    tk().call({"ttk::treeview", ".host_list"});
    const std::vector<std::string> before = host_styles();
    const std::string w = open_window(tk(), ".");
    QORGeneratorTab* tab = generator_tab_of(w);
    ASSERT_NE(tab, nullptr);
    show_every_page(*tab);
    EXPECT_EQ(host_styles(), before);
    EXPECT_EQ(tk().call({".host_list", "cget", "-style"}), "");
    EXPECT_EQ(tk().call({"ttk::style", "lookup", "Treeview", "-rowheight"}), "31");
    std::vector<std::string> unnamed;
    for (const std::string& x : descendants(tk(), w)) {
      const std::string cls = tk().call({"winfo", "class", x});
      if (cls.empty() || (cls[0] != 'T' || cls == "Toplevel")) continue;  // classic Tk widgets have no style
      const std::string style = tk().call({x, "cget", "-style"});
      if (!style.starts_with("QG") && style.find(".QG.") == std::string::npos) unnamed.push_back(x + " " + cls);
    }
    EXPECT_EQ(unnamed, std::vector<std::string>{});
    // Tk builds a message box as a window of the class Dialog holding themed widgets: one over the
    // host's window keeps the host's styles, one over the generator's takes the generator's.
    for (const auto& [parent, label, button] : {std::tuple<std::string, const char*, const char*>{".", "", ""},
                                                std::tuple<std::string, const char*, const char*>{
                                                    w, "QGBox.TLabel", "QGBox.TButton"}}) {
      const std::string box = (parent == "." ? std::string() : parent) + ".__tk__messagebox";
      tk().call({"toplevel", box, "-class", "Dialog"});
      tk().call({"ttk::label", box + ".msg"});
      tk().call({"ttk::button", box + ".ok"});
      EXPECT_EQ(tk().call({box + ".msg", "cget", "-style"}), label) << parent;
      EXPECT_EQ(tk().call({box + ".ok", "cget", "-style"}), button) << parent;
      tk().call({"destroy", box});
    }
    close_window(tk(), w);
  }
}

// Where the design gives no colour, none of Tk's light defaults shows on the window: the scroll bars,
// the sashes between options and preview, the notebook's tabs and frame, the one-pixel rings of the
// fields, and the queue list's menu. A pixel counts as light when none of its channels is below 160.
TEST_F(Look, NoLightDefaultShowsOnTheDarkWindow) {
  const std::string w = open_window_standalone(tk());
  QORGeneratorTab* tab = generator_tab_of(w);
  ASSERT_NE(tab, nullptr);
  EXPECT_TRUE(tk().run_until([&] { return tk().call({"winfo", "viewable", tab->timeline_canvas}) == "1"; }, 10s));
  const auto light = [](const qor::test::Rgb& p) { return std::min({p.r, p.g, p.b}) >= 160; };
  for (const std::string& page : tk().call_list({tab->nb, "tabs"})) {
    SCOPED_TRACE(page);
    tk().call({tab->nb, "select", page});
    tk().update();
    tk().sync_display();
    const int W = winfo(tk(), "width", w), H = winfo(tk(), "height", w);
    const qor::test::Shot shot = qor::test::PrivateDisplay::get(96, "1920x1080x24").shot(tk().call({"winfo", "id", w}), W, H);
    ASSERT_EQ(shot.width, W);
    const int wx = winfo(tk(), "rootx", w), wy = winfo(tk(), "rooty", w);
    // The light pixels of a rectangle in window coordinates; with `ring`, of its outermost pixels only.
    const auto lights = [&](int x0, int y0, int width, int height, bool ring) {
      int n = 0;
      for (int y = std::max(0, y0); y < std::min(H, y0 + height); ++y)
        for (int x = std::max(0, x0); x < std::min(W, x0 + width); ++x) {
          if (ring && x != x0 && x != x0 + width - 1 && y != y0 && y != y0 + height - 1) continue;
          if (light(shot.at(x, y))) ++n;
        }
      return n;
    };
    const auto of_widget = [&](const std::string& x, bool ring) {
      return lights(winfo(tk(), "rootx", x) - wx, winfo(tk(), "rooty", x) - wy, winfo(tk(), "width", x),
                    winfo(tk(), "height", x), ring);
    };
    int bars = 0, sashes = 0, fields = 0;
    for (const std::string& x : descendants(tk(), page)) {
      if (tk().call({"winfo", "viewable", x}) != "1") continue;
      const std::string cls = tk().call({"winfo", "class", x});
      if (cls == "TScrollbar") {
        ++bars;
        EXPECT_EQ(of_widget(x, false), 0) << x;
      } else if (cls == "TPanedwindow") {
        ++sashes;
        const int at = std::stoi(tk().call({x, "sashpos", 0}));
        EXPECT_EQ(lights(winfo(tk(), "rootx", x) - wx + at, winfo(tk(), "rooty", x) - wy,
                         winfo(tk(), "width", x) - at - winfo(tk(), "width", tk().call_list({x, "panes"}).at(1)),
                         winfo(tk(), "height", x), false),
                  0)
            << x;
      } else if (cls == "Entry" || cls == "Spinbox") {
        ++fields;
        EXPECT_EQ(of_widget(x, true), 0) << x;
      }
    }
    EXPECT_GT(bars, 0);
    EXPECT_GT(fields, 0);
    if (page == tab->tab_patterns || page == tab->tab_avsync) EXPECT_EQ(sashes, 1);
    // The notebook round the page: its tabs' row above the page, and the frame about the page.
    const int nx = winfo(tk(), "rootx", tab->nb) - wx, ny = winfo(tk(), "rooty", tab->nb) - wy;
    const int px0 = winfo(tk(), "rootx", page) - wx, py0 = winfo(tk(), "rooty", page) - wy;
    EXPECT_EQ(lights(nx, ny, winfo(tk(), "width", tab->nb), py0 - ny, false), 0) << "the tabs";
    EXPECT_EQ(lights(px0 - 2, py0 - 2, winfo(tk(), "width", page) + 4, winfo(tk(), "height", page) + 4, true), 0)
        << "the notebook's frame";
  }
  // The queue list's menu, which shows only when it is posted.
  for (const char* option : {"-background", "-activebackground", "-foreground"}) {
    const std::vector<std::string> rgb = tk().call_list({"winfo", "rgb", w, tk().call({tab->_queue_menu, "cget", option})});
    ASSERT_EQ(rgb.size(), 3u);
    const bool is_light = std::min({std::stoi(rgb[0]), std::stoi(rgb[1]), std::stoi(rgb[2])}) >= 160 * 257;
    EXPECT_EQ(is_light, std::string(option) == "-foreground") << option;
  }
  close_window(tk(), w);
}

}  // namespace
}  // namespace qorgenerator
