// The Pixelmap, Pattern and Cabling tabs get their widgets when first shown: a tab opened late shows
// what it would have shown had it been built with the window (widget for widget, and in a picture of
// it), and what is saved never depends on which tabs were opened.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/model/model.h"
#include "qorpixelmap/window/dpi.h"
#include "qorpixelmap/window/pixelmap_app.h"
#include "qorpixelmap/window/tests/window_support.h"
#include "testing/temp_dir.h"
#include "testing/window_look.h"

namespace qorpixelmap {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A project whose first canvas holds two pixelmaps with values off their defaults, a data route on
// the first and a power circuit on the second.
void write_project(const fs::path& path) {
  Project p = Project::default_project();
  Canvas& c = p.canvases.front();
  Pixelmap& a = c.pixelmaps.front();
  a.name = "Wall A";
  a.cols = 5;
  a.rows = 3;
  a.tile_w = 96;
  a.show_grid = true;
  a.grid_opacity = 0.3;
  a.circle_px = 7;
  a.show_numbers = false;
  a.route_snake_n = 4;
  Route r(Args{{"name", "Feed 1"}});
  r.id = "route_feed_1";
  r.processor_out = "Out 7";
  a.routes.push_back(r);
  Pixelmap b(Args{{"name", "Wall B"}});
  b.id = "pixelmap_wall_b";
  b.x = 900;
  b.mode = "custom";
  b.custom_w = 640;
  b.custom_h = 360;
  b.show_border = false;
  PowerGroup g(Args{{"name", "Circuit 1"}});
  g.id = "power_circuit_1";
  g.processor_out = "L2";
  b.power_groups.push_back(g);
  c.pixelmaps.push_back(b);
  p.save(path);
}

// One window of the tool in an interpreter of its own.
struct Session {
  // `all_tabs`: every tab built at once (as a caller reaching into the window finds it).
  explicit Session(bool all_tabs) {
    std::error_code ec;
    fs::remove(module_paths().STATE_FILE, ec);
    DPI_SCALE = 1.0;
    interp = std::make_unique<tk::Interp>(testing::test_interp_options());
    win = open_window(*interp);
    interp->update();
    a = all_tabs ? pixelmap_app_of(*interp, win) : find_pixelmap_app(*interp, win);
    if (a) testing::answer_dialogs(*a, dialogs, answer);
  }
  ~Session() {
    if (find_pixelmap_app(*interp, win)) close();
  }
  // Closes the window as its close button does (the window object goes with it).
  void close() {
    interp->call({tk::Obj(interp->call({"wm", "protocol", a->root, "WM_DELETE_WINDOW"}))});
    interp->update();
    a = nullptr;
  }
  std::string get(std::initializer_list<tk::Obj> words) { return interp->call(words); }

  // Shows notebook page `page` as a click on its tab would, and lets the window draw it.
  void show(int page) {
    get({a->nb, "select", page});
    interp->update();
  }
  // Page `page` as the screen shows it, into `file`.
  bool shoot(int page, const fs::path& file) {
    const std::string w = interp->call_list({a->nb, "tabs"}).at(page);
    if (!interp->run_until([&] { return get({"winfo", "viewable", w}) == "1"; }, std::chrono::seconds(10)))
      return false;
    return qor::test::shoot(*interp, w, {}, file);
  }

  // What the user meets on page `page`: each widget in stacking order with its class, where it is
  // placed, its size, its options (variables and commands as the values they hold) and, for
  // entries, lists and combo boxes, their contents. Widget and variable names are left out.
  std::string dump(int page) {
    interp->update();
    std::string out;
    std::vector<std::pair<std::string, int>> todo = {{interp->call_list({a->nb, "tabs"}).at(page), 0}};
    while (!todo.empty()) {
      const auto [w, depth] = todo.front();
      todo.erase(todo.begin());
      const std::string cls = get({"winfo", "class", w});
      out += std::string(2 * depth, ' ') + cls + " mapped=" + get({"winfo", "ismapped", w}) +
             " req=" + get({"winfo", "reqwidth", w}) + "x" + get({"winfo", "reqheight", w}) + " at " +
             get({"winfo", "x", w}) + "," + get({"winfo", "y", w}) + " " + get({"winfo", "width", w}) + "x" +
             get({"winfo", "height", w}) + " mgr=" + get({"winfo", "manager", w});
      for (const auto& spec : interp->call_list({w, "configure"})) {
        const auto parts = interp->call_list({"lrange", spec, 0, "end"});
        if (parts.size() < 5) continue;
        const std::string& opt = parts[0];
        std::string value = parts[4];
        if (opt == "-textvariable" || opt == "-variable" || opt == "-listvariable") {
          value = value.empty() ? "" : "=" + get({"set", value});
        } else if (opt.find("command") != std::string::npos || opt == "-window" || opt == "-image") {
          value = value.empty() ? "" : "(set)";
        }
        out += " " + opt + "{" + value + "}";
      }
      if (cls == "Entry" || cls == "TEntry" || cls == "TCombobox") out += " text{" + get({w, "get"}) + "}";
      if (cls == "Listbox")
        out += " items{" + get({w, "get", 0, "end"}) + "} sel{" + get({w, "curselection"}) + "}";
      if (cls == "TCheckbutton" || cls == "TRadiobutton" || cls == "TCombobox")
        out += " state{" + get({w, "state"}) + "}";
      if (cls == "Canvas") {
        for (const auto& item : interp->call_list({w, "find", "all"}))
          out += " item{" + get({w, "type", item}) + " " + get({w, "coords", item}) + " " +
                 get({w, "itemcget", item, "-state"}) + "}";
      }
      out += "\n";
      auto kids = interp->call_list({"winfo", "children", w});
      for (auto it = kids.rbegin(); it != kids.rend(); ++it)
        todo.insert(todo.begin(), {*it, depth + 1});
    }
    return out;
  }

  std::unique_ptr<tk::Interp> interp;
  std::string win;
  std::vector<std::vector<std::string>> dialogs;
  std::string answer = "yes";
  PixelmapApp* a = nullptr;
};

class DeferredTabs : public ::testing::Test {
 protected:
  void SetUp() override { testing::settings_root(); }
  qor::test::TempDir dir;
};

TEST_F(DeferredTabs, HiddenTabsHaveNoWidgetsUntilFirstShown) {
  Session s(false);
  ASSERT_NE(s.a, nullptr);
  EXPECT_TRUE(s.a->_tab_built(0));
  const auto tabs = s.interp->call_list({s.a->nb, "tabs"});
  for (int page : {1, 2, 3}) {
    EXPECT_FALSE(s.a->_tab_built(page)) << page;
    EXPECT_EQ(s.get({"winfo", "children", tabs.at(page) + ".outer.canvas.inner"}), "") << page;
  }
  s.show(2);
  EXPECT_TRUE(s.a->_tab_built(2));
  EXPECT_NE(s.get({"winfo", "children", tabs.at(2) + ".outer.canvas.inner"}), "");
  EXPECT_FALSE(s.a->_tab_built(1));
  EXPECT_FALSE(s.a->_tab_built(3));
  // Whoever reaches into the window finds every tab built.
  ASSERT_EQ(pixelmap_app_of(*s.interp, s.win), s.a);
  for (int page : {1, 2, 3})
    EXPECT_TRUE(s.a->_tab_built(page)) << page;
}

// Each case: what is done before the tabs are first shown, in both windows alike.
struct Steps {
  const char* name;
  bool load_project;
  bool select_second;
  bool moved_by_preview;  // the current pixelmap dropped at a new place in the preview
  bool renamed;           // renamed as the project tree does, which reloads no tab
  bool mode_changed;      // the Pixelmap tab opened and its mode changed, which moves the grid overlay
};

// Each page is compared widget for widget, and in its picture within a stated tolerance: a pixel counts
// as changed when a channel differs by more than 24 of 255, and at most 0.1% of a page may (nothing on
// these pages moves with the clock, and no field has the focus whose cursor would blink).
TEST_F(DeferredTabs, ATabOpenedLateShowsWhatItWouldHaveShown) {
  const fs::path project = dir.path() / "wall.qorpixelmap.json";
  write_project(project);
  const Steps cases[] = {
      {"fresh start", false, false, false, false, false},
      {"project loaded before the tabs were shown", true, false, false, false, false},
      {"second pixelmap chosen", true, true, false, false, false},
      {"pixelmap moved in the preview", true, false, true, false, false},
      {"pixelmap renamed", true, true, false, true, false},
      {"mode changed on the Pixelmap tab", false, false, false, false, true},
  };
  for (const Steps& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> early, late;
    std::vector<fs::path> early_shots, late_shots;
    for (bool all_tabs : {true, false}) {
      Session s(all_tabs);
      ASSERT_NE(s.a, nullptr);
      if (c.load_project) {
        s.answer = project.string();
        s.a->_load_project();
      }
      if (c.select_second) s.a->_select_pixelmap("pixelmap_wall_b");
      if (c.moved_by_preview) {
        Pixelmap* pm = s.a->current_pixelmap();
        ASSERT_NE(pm, nullptr);
        pm->x = 321;
        pm->y = 45;
        s.a->_drag_pm_id = pm->id;
        s.a->_on_preview_release();
      }
      if (c.renamed) {
        s.a->current_pixelmap()->name = "Renamed";
        s.a->_refresh_tree();
      }
      if (c.mode_changed) {
        s.show(1);
        ASSERT_EQ(s.a->v_pm_mode->get(), "grid");
        s.a->v_pm_mode->set("custom");
        s.a->_apply_pm_fields();
        ASSERT_TRUE(s.a->current_pixelmap()->show_grid);
      }
      if (!all_tabs)
        for (int page : {1, 2, 3})
          EXPECT_EQ(s.a->_tab_built(page), page == 1 && c.mode_changed) << page;
      auto& out = all_tabs ? early : late;
      auto& shots = all_tabs ? early_shots : late_shots;
      for (int page : {1, 2, 3}) {
        s.show(page);
        out.push_back(s.dump(page));
        shots.push_back(dir.path() / ((all_tabs ? "early-" : "late-") + std::to_string(page) + ".ppm"));
        EXPECT_TRUE(s.shoot(page, shots.back())) << "no picture of page " << page;
      }
      if (c.load_project && !all_tabs) {
        // The values of the loaded project are on the tabs.
        const Pixelmap* pm = s.a->current_pixelmap();
        ASSERT_NE(pm, nullptr);
        if (!c.renamed) EXPECT_EQ(s.a->v_pm_name->get(), pm->name);
        EXPECT_EQ(s.a->v_circle_px->get(), std::to_string(pm->circle_px));
        if (c.select_second)
          EXPECT_EQ(s.get({s.a->power_section.list, "get", 0}), "Circuit 1 \u2014 0 tiles");
        else
          EXPECT_EQ(s.a->route_section.name->get(), "Feed 1");
      }
    }
    ASSERT_EQ(early.size(), 3u);
    ASSERT_EQ(late.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(late[i], early[i]) << "page " << i + 1;
      const auto [changed, pixels] = qor::test::differing_pixels(late_shots[i], early_shots[i], 24);
      EXPECT_GE(changed, 0) << "the pictures of page " << i + 1 << " could not be compared";
      EXPECT_GT(pixels, 100000) << "page " << i + 1;
      EXPECT_LE(changed, pixels / 1000) << "page " << i + 1;
      if (changed < 0 || changed > pixels / 1000)
        for (const fs::path& shot : {late_shots[i], early_shots[i]})  // kept in the working folder for a look
          fs::copy_file(shot, fs::current_path() / shot.filename(), fs::copy_options::overwrite_existing);
    }
  }
}

TEST_F(DeferredTabs, SavingWithoutOpeningATabWritesTheSameFiles) {
  const fs::path project = dir.path() / "wall.qorpixelmap.json";
  write_project(project);
  std::vector<std::string> saved, state;
  for (bool all_tabs : {true, false}) {
    Session s(all_tabs);
    ASSERT_NE(s.a, nullptr);
    s.answer = project.string();
    s.a->_load_project();
    s.a->_select_pixelmap("pixelmap_wall_b");
    const fs::path out = dir.path() / (all_tabs ? "early.qorpixelmap.json" : "late.qorpixelmap.json");
    s.answer = out.string();
    s.a->_save_project();
    if (!all_tabs)
      for (int page : {1, 2, 3})
        EXPECT_FALSE(s.a->_tab_built(page)) << page;
    s.close();
    saved.push_back(slurp(out));
    state.push_back(slurp(module_paths().STATE_FILE));
  }
  ASSERT_FALSE(saved[0].empty());
  EXPECT_EQ(saved[1], saved[0]);
  ASSERT_FALSE(state[0].empty());
  EXPECT_EQ(state[1], state[0]);
}

}  // namespace
}  // namespace qorpixelmap
