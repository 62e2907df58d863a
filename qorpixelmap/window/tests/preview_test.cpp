// The live preview under a real Tk display at the start-up size: what a press selects or grabs, manual
// cable drawing with Ctrl+Z, dragging with snapping and the fields the release writes, the fit and zoom
// limits, the zoomed picture drawn only where the view is, the selection outline and the render error.
// Pointer and keys come from the X server (xdotool); positions are read back from the saved project by
// Python and colours from the X server's own pixels.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "testing/private_display.h"
#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/render/export.h"
#include "qorpixelmap/render/view_render.h"
#include "testing/temp_dir.h"
#include "qorpixelmap/window/dpi.h"
#include "qorpixelmap/window/pixelmap_app.h"
#include "qorpixelmap/window/tests/window_support.h"
#include "raster/tests/pil_reference.h"

namespace qorpixelmap {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testing::settings_root;

// A plain custom-size pixelmap: one colour, no captions, marks or logo.
Pixelmap plain(const std::string& name, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
               const std::string& color = "#ff0000") {
  return Pixelmap(Json{{"name", name},
                       {"mode", "custom"},
                       {"custom_w", w},
                       {"custom_h", h},
                       {"x", x},
                       {"y", y},
                       {"pattern_mode", "solid"},
                       {"color", color},
                       {"show_name", false},
                       {"show_resolution", false},
                       {"show_border", false},
                       {"show_center", false},
                       {"show_numbers", false},
                       {"logo_mode", "none"}});
}

Project project_of(std::vector<Pixelmap> pms, std::int64_t w = 1000, std::int64_t h = 600) {
  Project p;
  p.canvases.emplace_back(Args{{"name", "Canvas 1"}, {"width", w}, {"height", h}, {"show_bg_border", false}},
                          std::move(pms));
  return p;
}

class Preview : public ::testing::Test {
 protected:
  void SetUp() override {
    // Positions are checked in pixels, so the window goes on a 96-DPI display of its own.
    ASSERT_TRUE(display().ok());
    settings_root();
    DPI_SCALE = 1.0;
    clear_view_cache();
  }

  static qor::test::PrivateDisplay& display() {
    return qor::test::PrivateDisplay::get(96, "1920x1080x24");
  }

  // Opens the tool on a state file holding `p`, waits for the first fit, and sets the zoom to `scale`
  // with the view at the picture's corner. Counts the preview's presses and releases as they arrive.
  void open(const Project& p, double scale = 1.0) {
    ASSERT_TRUE(write_tool_state(module_paths().STATE_FILE, PixelmapToolState{p}));
    interp = std::make_unique<tk::Interp>(testing::test_interp_options());
    a = testing::open_test_tool(*interp, win, dialogs, answer);
    ASSERT_NE(a, nullptr);
    // The first fit comes from a timer after the window is laid out; let it come first.
    interp->run_until([&] { return a->_preview_scale != 1.0; }, 3s);
    a->_zoom_to(scale);
    get({a->pv_canvas, "xview", "moveto", 0});
    get({a->pv_canvas, "yview", "moveto", 0});
    interp->update();
    interp->bind(
        a->pv_canvas, "<Button-1>", [this](tk::Event&) { ++presses; }, tk::BindMode::add);
    interp->bind(
        a->pv_canvas, "<ButtonRelease-1>", [this](tk::Event&) { ++releases; }, tk::BindMode::add);
    interp->bind(
        a->pv_canvas, "<B1-Motion>",
        [this](tk::Event& e) {
          last_motion = {e.x, e.y};
        },
        tk::BindMode::add);
  }

  void TearDown() override {
    // The window owns its PixelmapApp: ask the interpreter whether it is still there.
    if (interp)
      if (PixelmapApp* live = pixelmap_app_of(*interp, win)) live->_on_close();
    interp.reset();
  }

  std::string get(std::initializer_list<tk::Obj> words) { return interp->call(words); }

  // Runs xdotool with `args` on the test's display while this process keeps its event loop going,
  // until `done`.
  bool xdo(const std::string& args, const std::function<bool()>& done) {
    return testing::xdo_until(*interp, args, done);
  }

  // The screen point that shows canvas pixel (cx, cy) at the current zoom and view.
  std::pair<int, int> screen_of(double cx, double cy) {
    interp->update();
    const double s = a->_preview_scale;
    const double vx = std::stod(get({a->pv_canvas, "canvasx", 0})),
                 vy = std::stod(get({a->pv_canvas, "canvasy", 0}));
    return {std::stoi(get({"winfo", "rootx", a->pv_canvas})) + static_cast<int>(std::floor(cx * s - vx)),
            std::stoi(get({"winfo", "rooty", a->pv_canvas})) + static_cast<int>(std::floor(cy * s - vy))};
  }
  std::string at(double cx, double cy) {
    const auto [x, y] = screen_of(cx, cy);
    return std::to_string(x) + " " + std::to_string(y);
  }

  // Presses the left button over canvas pixel (cx, cy) and holds it, until the preview has the press.
  void press(double cx, double cy) {
    const int want = presses + 1;
    ASSERT_TRUE(xdo("mousemove " + at(cx, cy) + " mousedown 1", [&] { return presses >= want; }));
  }
  void release() {
    const int want = releases + 1;
    ASSERT_TRUE(xdo("mouseup 1", [&] { return releases >= want; }));
  }
  // Moves the held pointer to canvas pixel (cx, cy), until the preview has seen the motion there.
  void move_to(double cx, double cy) {
    const auto target = screen_of(cx, cy);
    const int wx = target.first - std::stoi(get({"winfo", "rootx", a->pv_canvas}));
    const int wy = target.second - std::stoi(get({"winfo", "rooty", a->pv_canvas}));
    ASSERT_TRUE(xdo("mousemove " + std::to_string(target.first) + " " + std::to_string(target.second), [&] {
      return last_motion == std::pair{wx, wy};
    }));
  }

  std::string sel_name() {
    const Pixelmap* pm = a->current_pixelmap();
    return pm ? pm->name : "";
  }

  // Saves the project and returns what Python prints for `expr` over the first canvas `c`.
  std::string saved(const std::string& expr) {
    const fs::path file = dir.path() / "p.qorpixelmap.json";
    answer = file.string();
    a->_save_project();
    answer.clear();
    std::string out =
        raster::testing::run(std::string(raster::testing::kPython) + " -c 'import json; c=json.load(open(\"" +
                             file.string() + "\"))[\"canvases\"][0]; print(" + expr + ")'");
    while (!out.empty() && out.back() == '\n')
      out.pop_back();
    return out;
  }

  // The widget of `cls` whose option `opt` is `value`, anywhere in the window.
  std::string widget_with(const std::string& cls, const std::string& opt, const std::string& value) {
    std::vector<std::string> todo = {win};
    while (!todo.empty()) {
      const std::string w = todo.back();
      todo.pop_back();
      if (get({"winfo", "class", w}) == cls && get({w, "cget", opt}) == value) return w;
      for (const auto& k : interp->call_list({"winfo", "children", w}))
        todo.push_back(k);
    }
    ADD_FAILURE() << "no " << cls << " with " << opt << " " << value;
    return {};
  }

  // The zoom-out button, its full-width minus drawn by Tk as text.
  std::string zoom_out_button() { return widget_with("Button", "-text", "\uff0d"); }

  bool click_widget(const std::string& w, const std::function<bool()>& done) {
    interp->update();
    const int x = std::stoi(get({"winfo", "rootx", w})) + std::stoi(get({"winfo", "width", w})) / 2;
    const int y = std::stoi(get({"winfo", "rooty", w})) + std::stoi(get({"winfo", "height", w})) / 2;
    return xdo("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1", done);
  }

  // The X server's pixel of the preview at canvas pixel (cx, cy).
  qor::test::Rgb pixel_at(double cx, double cy) {
    interp->update();
    const auto [x, y] = screen_of(cx, cy);
    const int wx = x - std::stoi(get({"winfo", "rootx", a->pv_canvas}));
    const int wy = y - std::stoi(get({"winfo", "rooty", a->pv_canvas}));
    const auto shot =
        display().shot(get({"winfo", "id", a->pv_canvas}), std::stoi(get({"winfo", "width", a->pv_canvas})),
                       std::stoi(get({"winfo", "height", a->pv_canvas})));
    if (shot.rgb.empty() || wx < 0 || wy < 0 || wx >= shot.width || wy >= shot.height) {
      ADD_FAILURE() << "canvas pixel " << cx << ", " << cy << " is not in view";
      return {-1, -1, -1};
    }
    return shot.at(wx, wy);
  }

  // A PNG logo of w x h made by Pillow.
  std::string logo_png(int w, int h) {
    const fs::path f = dir.path() / "logo.png";
    raster::testing::run(std::string(raster::testing::kPython) +
                         " -c 'from PIL import Image; Image.new(\"RGBA\", (" + std::to_string(w) + ", " +
                         std::to_string(h) + "), (0, 0, 255, 255)).save(\"" + f.string() + "\")'");
    return f.string();
  }

  qor::test::TempDir dir;
  std::unique_ptr<tk::Interp> interp;
  std::string win;
  PixelmapApp* a = nullptr;
  std::vector<std::vector<std::string>> dialogs;
  std::string answer;
  int presses = 0, releases = 0;
  std::pair<int, int> last_motion{-1, -1};
};

bool have_tools() {
  return std::system("command -v xdotool >/dev/null") == 0 && raster::testing::have_pil();
}

TEST_F(Preview, APressGrabsLogosFirstThenTheTopmostPixelmap) {
  if (!have_tools()) GTEST_SKIP() << "xdotool or Pillow is not installed";
  const std::string logo = logo_png(40, 20);
  std::vector<Pixelmap> pms;
  pms.push_back(plain("A", 0, 0, 200, 100));
  pms.push_back(plain("B", 150, 0, 200, 100));
  pms.push_back(plain("C", 0, 200, 100, 100));
  // A's own logo at (10, 60) of A; the canvas logo at (100, 20); both shown at their file's size.
  pms[0].logo_mode = "custom";
  pms[0].logo_path = logo;
  pms[0].logo_x = 10;
  pms[0].logo_y = 60;
  pms[0].logo_scale = 1.0;
  Project p = project_of(std::move(pms));
  Canvas& c = p.canvases[0];
  c.logo_mode = "custom";
  c.logo_path = logo;
  c.logo_x = 100;
  c.logo_y = 20;
  c.logo_scale = 1.0;
  open(p);
  ASSERT_EQ(sel_name(), "A");
  EXPECT_EQ(pixel_at(120, 30), (qor::test::Rgb{0, 0, 255}));  // the canvas logo over A
  struct Case {
    double x, y;
    const char* selected;  // after the press
    const char* grabbed;   // "logo", "pm logo <name>", "pm <name>" or "" (nothing)
    double off_x, off_y;
  };
  const Case cases[] = {
      {175, 50, "B", "pm B", 25, 50},      // where A and B overlap the later one wins
      {150, 50, "B", "pm B", 0, 50},       // a left edge belongs to the pixelmap
      {350, 50, "B", "", 0, 0},            // its right edge does not
      {110.5, 30.5, "B", "logo", 10, 10},  // the canvas logo over A, the selection kept
      {15, 65, "B", "pm logo A", 5, 5},    // A's own logo while B is selected
      {50, 250, "C", "pm C", 50, 50},      // another pixelmap is selected as it is grabbed
      {500, 500, "C", "", 0, 0},           // empty canvas changes nothing
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.x) + ", " + std::to_string(k.y));
    press(k.x, k.y);
    EXPECT_EQ(sel_name(), k.selected);
    std::string grabbed;
    if (a->_drag_logo) grabbed = "logo";
    if (a->_drag_pm_logo_id) grabbed = "pm logo " + a->_find_pixelmap(*a->_drag_pm_logo_id).second->name;
    if (a->_drag_pm_id) grabbed = "pm " + a->_find_pixelmap(*a->_drag_pm_id).second->name;
    EXPECT_EQ(grabbed, k.grabbed);
    if (*k.grabbed) {
      ASSERT_TRUE(a->_drag_off.has_value());
      // Whole screen pixels at zoom 1: the press lands on the pixel's corner.
      EXPECT_NEAR(a->_drag_off->first, std::floor(k.off_x), 1e-9);
      EXPECT_NEAR(a->_drag_off->second, std::floor(k.off_y), 1e-9);
    } else {
      EXPECT_FALSE(a->_drag_off.has_value());
    }
    release();
    EXPECT_FALSE(a->_drag_logo || a->_drag_pm_logo_id || a->_drag_pm_id || a->_drag_off);
  }
}

// A field of the Pixelmap tab typed into and not yet applied: a real click on another pixelmap in the
// preview applies it to the pixelmap it was typed for before that click loads the other one.
TEST_F(Preview, AClickOnAnotherPixelmapKeepsTheFieldBeingEdited) {
  if (!have_tools()) GTEST_SKIP() << "xdotool or Pillow is not installed";
  std::vector<Pixelmap> pms;
  pms.push_back(plain("A", 0, 0, 200, 100));
  pms.push_back(plain("B", 300, 0, 200, 100));
  open(project_of(std::move(pms)));
  ASSERT_EQ(sel_name(), "A");
  get({a->nb, "select", interp->call_list({a->nb, "tabs"}).at(1)});
  interp->update();
  struct Case {
    tk::Var* field;
    const char* typed;
    std::function<std::string(const Pixelmap&)> read;  // the stored value the field is for
    const char* shown_for_b;
  };
  const Case cases[] = {
      {a->v_pm_name.get(), "Stage left", [](const Pixelmap& p) { return p.name; }, "B"},
      {a->v_pm_x.get(), "37", [](const Pixelmap& p) { return std::to_string(p.x); }, "300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    a->_select_pixelmap(a->project.canvases[0].pixelmaps[0].id);
    interp->update();
    const std::string entry = widget_with("Entry", "-textvariable", c.field->name());
    // Typed as the user types: a click into the field, its text replaced by keys.
    ASSERT_TRUE(click_widget(entry, [&] { return get({"focus"}) == entry; }));
    ASSERT_TRUE(xdo(std::string("key End key --repeat 30 --delay 0 BackSpace type --delay 0 '") + c.typed + "'",
                    [&] { return c.field->get() == c.typed; }));
    EXPECT_NE(c.read(a->project.canvases[0].pixelmaps[0]), c.typed);  // not applied yet
    press(400, 50);
    release();
    EXPECT_EQ(sel_name(), "B");
    EXPECT_EQ(c.read(a->project.canvases[0].pixelmaps[0]), c.typed);
    EXPECT_EQ(c.field->get(), c.shown_for_b);
    EXPECT_EQ(c.read(a->project.canvases[0].pixelmaps[1]), c.shown_for_b);
  }
}

TEST_F(Preview, DrawingAddsTheClickedTilesAndCtrlZTakesThemBack) {
  if (!have_tools()) GTEST_SKIP() << "xdotool or Pillow is not installed";
  Pixelmap grid(Json{{"name", "Wall"},
                     {"mode", "grid"},
                     {"tile_w", 50},
                     {"tile_h", 50},
                     {"cols", 4},
                     {"rows", 2},
                     {"logo_mode", "none"}});
  std::vector<Pixelmap> pms;
  pms.push_back(std::move(grid));
  open(project_of(std::move(pms)));
  get({a->nb, "select", 2});
  interp->update();
  // The switch may lie below the tab's scrolled part: Tk ticks it and runs its command.
  get({widget_with("TCheckbutton", "-variable", a->v_draw_route->name()), "invoke"});
  ASSERT_EQ(a->cabling_mode, "route");
  ASSERT_NE(a->current_route(), nullptr);
  const std::string list = a->route_section.list;
  auto row = [&] { return get({list, "get", 0}); };
  // Tiles (0, 0), (1, 0), (1, 0) again, (2, 1): the repeat adds nothing.
  for (const auto& [x, y] : std::vector<std::pair<double, double>>{{25, 25}, {75, 25}, {80, 30}, {125, 75}}) {
    press(x, y);
    release();
  }
  EXPECT_EQ(a->_click_undo_stack.size(), 3u);
  EXPECT_NE(row().find("\u2014 3 tiles"), std::string::npos) << row();
  EXPECT_EQ(saved("c[\"pixelmaps\"][0][\"routes\"][0][\"path\"]"), "[[0, 0], [1, 0], [2, 1]]");
  // Ctrl+Z from the X server, with the focus in the window.
  get({"focus", "-force", a->pv_canvas});
  interp->update();
  ASSERT_TRUE(xdo("key ctrl+z", [&] { return a->current_route()->path.size() == 2; }));
  EXPECT_NE(row().find("\u2014 2 tiles"), std::string::npos) << row();
  EXPECT_EQ(saved("c[\"pixelmaps\"][0][\"routes\"][0][\"path\"]"), "[[0, 0], [1, 0]]");
  // The release while drawing wrote no position field and left the drag state at rest.
  EXPECT_FALSE(a->_drag_off.has_value());
  // A press beside the pixelmap ends drawing and adds nothing.
  press(500, 300);
  release();
  EXPECT_EQ(a->cabling_mode, "select");
  EXPECT_FALSE(a->v_draw_route->get_bool_or(true));
  EXPECT_EQ(a->current_route()->path.size(), 2u);
  // Two more Ctrl+Z empty the path; a third finds the stack empty.
  a->_undo_last_click();
  a->_undo_last_click();
  a->_undo_last_click();
  EXPECT_TRUE(a->current_route()->path.empty());
  EXPECT_TRUE(a->_click_undo_stack.empty());
}

TEST_F(Preview, ADraggedPixelmapSnapsToEdgesAndTheReleaseWritesItsPlace) {
  if (!have_tools()) GTEST_SKIP() << "xdotool or Pillow is not installed";
  std::vector<Pixelmap> pms;
  pms.push_back(plain("A", 0, 0, 100, 100));
  pms.push_back(plain("B", 300, 0, 100, 100, "#00ff00"));
  open(project_of(std::move(pms)));
  // Grab B 50 px in from its corner and drop it at an unsnapped (105, 13): x lands on A's right edge
  // (5 away, within 8), y is 13 from every edge and stays.
  press(350, 50);
  ASSERT_EQ(sel_name(), "B");
  move_to(300, 55);
  move_to(155, 63);
  EXPECT_EQ(a->current_pixelmap()->x, 100);
  EXPECT_EQ(a->current_pixelmap()->y, 13);
  EXPECT_EQ(a->v_pm_x->get(), "300");  // the fields follow only on release
  release();
  EXPECT_EQ(a->v_pm_x->get(), "100");
  EXPECT_EQ(a->v_pm_y->get(), "13");
  EXPECT_EQ(saved("[(p[\"x\"], p[\"y\"]) for p in c[\"pixelmaps\"]]"), "[(0, 0), (100, 13)]");
  // The picture shows B at its new place.
  EXPECT_EQ(pixel_at(120, 50), (qor::test::Rgb{0, 255, 0}));
  // Snap off from the real switch: the place is exactly the pointer's.
  const std::string snap = widget_with("TCheckbutton", "-text", "Snap");
  ASSERT_TRUE(click_widget(snap, [&] { return !a->snap_enabled; }));
  press(150, 63);
  move_to(140, 60);
  move_to(107, 52);
  release();
  EXPECT_EQ(saved("[(p[\"x\"], p[\"y\"]) for p in c[\"pixelmaps\"]]"), "[(0, 0), (57, 2)]");
}

TEST_F(Preview, ADraggedLogoTakesExplicitNumbersAndTheReleaseShowsThem) {
  if (!have_tools()) GTEST_SKIP() << "xdotool or Pillow is not installed";
  const std::string logo = logo_png(40, 20);
  std::vector<Pixelmap> pms;
  pms.push_back(plain("A", 0, 0, 400, 300));
  pms[0].logo_mode = "custom";
  pms[0].logo_path = logo;
  pms[0].logo_scale = 1.0;
  pms[0].logo_opacity = 1.0;
  Project p = project_of(std::move(pms));
  open(p);
  // A's logo at its default place: the bottom-right corner less the margin of 8.
  press(400 - 8 - 40 + 5, 300 - 8 - 20 + 5);
  ASSERT_TRUE(a->_drag_pm_logo_id.has_value());
  EXPECT_EQ(a->v_pm_logo_x->get(), "None");
  move_to(300, 200);
  move_to(200, 100);
  release();
  EXPECT_EQ(a->v_pm_logo_x->get(), "195");
  EXPECT_EQ(a->v_pm_logo_y->get(), "95");
  EXPECT_EQ(saved("(c[\"pixelmaps\"][0][\"logo_x\"], c[\"pixelmaps\"][0][\"logo_y\"])"), "(195, 95)");
  EXPECT_EQ(pixel_at(210, 100), (qor::test::Rgb{0, 0, 255}));
}

TEST_F(Preview, SnappingThresholdCandidatesAndTies) {
  std::vector<Pixelmap> pms;
  pms.push_back(plain("Dragged", 0, 0, 100, 100));
  open(project_of(std::move(pms), 10000, 10000));
  const Pixelmap& pm = a->project.canvases[0].pixelmaps[0];
  // At each zoom an x the threshold away from the left edge snaps to it, one further does not.
  const std::pair<double, std::int64_t> thresholds[] = {{0.05, 160}, {0.25, 32}, {0.5, 16}, {0.8, 10},
                                                        {1.0, 8},    {1.25, 6},  {2.0, 4},  {8.0, 4}};
  for (const auto& [scale, t] : thresholds) {
    SCOPED_TRACE(scale);
    a->_preview_scale = scale;
    EXPECT_EQ(a->_snap_point(pm, t, 5000).first, 0);
    EXPECT_EQ(a->_snap_point(pm, t + 1, 5000).first, t + 1);
    EXPECT_EQ(a->_snap_point(pm, -t, 5000).first, 0);  // past the edge too: no clamping
  }
  a->_preview_scale = 1.0;
  // The two axes are independent.
  EXPECT_EQ(a->_snap_point(pm, 5, 5000), (std::pair<std::int64_t, std::int64_t>{0, 5000}));
  a->snap_enabled = false;
  EXPECT_EQ(a->_snap_point(pm, -5, 3), (std::pair<std::int64_t, std::int64_t>{-5, 3}));
  a->snap_enabled = true;

  // Equal distances: the earlier candidate (200 before 150) wins.
  std::vector<Pixelmap> tie;
  tie.push_back(plain("Dragged", 0, 500, 100, 100));
  tie.push_back(plain("Other", 200, 500, 50, 100));
  a->project.canvases[0] = Canvas(Args{{"name", "Tie"}, {"width", 1920}, {"height", 1080}}, std::move(tie));
  a->sel_canvas_id = a->project.canvases[0].id;
  a->_preview_scale = 0.25;
  EXPECT_EQ(a->_snap_point(a->project.canvases[0].pixelmaps[0], 175, 800).first, 200);

  // An automatic-size canvas: B sets the right extent, so its own place pulls it back within 8.
  std::vector<Pixelmap> autos;
  autos.push_back(plain("A", 0, 0, 100, 100));
  autos.push_back(plain("B", 300, 0, 100, 100));
  a->project.canvases[0] = Canvas(Args{{"name", "Auto"}}, std::move(autos));
  a->sel_canvas_id = a->project.canvases[0].id;
  a->_preview_scale = 1.0;
  const Pixelmap& b = a->project.canvases[0].pixelmaps[1];
  EXPECT_EQ(a->_snap_point(b, 305, 50).first, 300);
  EXPECT_EQ(a->_snap_point(b, 309, 50).first, 309);
}

TEST_F(Preview, FitAndZoomKeepTheirLimits) {
  open(project_of({}, 1920, 1080));
  const double cw = std::stod(get({"winfo", "width", a->pv_canvas}));
  const double ch = std::stod(get({"winfo", "height", a->pv_canvas}));
  ASSERT_GT(cw, 100);
  ASSERT_LT(cw, 1638);  // so that the largest canvas below needs less than 0.05
  struct Case {
    std::int64_t w, h;
    double want;
  };
  const Case cases[] = {
      {1920, 1080, std::min(cw / 1920, ch / 1080)},
      {64, 32, 4.0},         // never enlarged past 4
      {32768, 16384, 0.05},  // never below 0.05
      {0, 0, 4.0},           // automatic size without pixelmaps: 1 x 1
  };
  Canvas& c = a->project.canvases[0];
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.w) + " x " + std::to_string(k.h));
    c.width = k.w;
    c.height = k.h;
    a->_zoom_fit();
    EXPECT_DOUBLE_EQ(a->_preview_scale, k.want);
  }
  // No canvas selected: the fit keeps the scale.
  const std::string cid = a->sel_canvas_id;
  a->sel_canvas_id = "nowhere";
  a->_preview_scale = 0.7;
  a->_zoom_fit();
  EXPECT_DOUBLE_EQ(a->_preview_scale, 0.7);
  a->sel_canvas_id = cid;
  c.width = 1920;
  c.height = 1080;
  // The steps stop at 0.05 and 8.0; 100% is exactly 1.
  a->_preview_scale = 0.05;
  a->_zoom_by(0.8);
  EXPECT_DOUBLE_EQ(a->_preview_scale, 0.05);
  a->_preview_scale = 8.0;
  a->_zoom_by(1.25);
  EXPECT_DOUBLE_EQ(a->_preview_scale, 8.0);
  a->_on_preview_wheel(-120);
  EXPECT_DOUBLE_EQ(a->_preview_scale, 8.0 * 0.9090909090909091);
  // The real buttons: "＋" then "－" multiply by 1.25 and 0.8, "100%" sets 1.
  if (std::system("command -v xdotool >/dev/null") == 0) {
    a->_zoom_to(0.5);
    const std::string zoom_in = widget_with("Button", "-text", "\uff0b");
    ASSERT_TRUE(click_widget(zoom_in, [&] { return a->_preview_scale != 0.5; }));
    EXPECT_DOUBLE_EQ(a->_preview_scale, 0.625);
    ASSERT_TRUE(
        click_widget(zoom_out_button(), [&] { return a->_preview_scale != 0.625; }));
    EXPECT_DOUBLE_EQ(a->_preview_scale, 0.5);
    a->_preview_scale = 3.7;
    ASSERT_TRUE(
        click_widget(widget_with("Button", "-text", "100%"), [&] { return a->_preview_scale != 3.7; }));
    EXPECT_EQ(a->_preview_scale, 1.0);
  }
  // The picture's size at a scale, as the scroll region shows it.
  struct Size {
    std::int64_t w, h;
    double scale;
    const char* region;
  };
  const Size sizes[] = {{1920, 1080, 0.5, "0 0 960 540"},
                        {1920, 1080, 0.05, "0 0 96 54"},
                        {10, 10, 0.05, "0 0 1 1"},
                        {1920, 1080, 1.0005, "0 0 1920 1080"},
                        {1920, 1080, 1.002, "0 0 1923 1082"},
                        {1920, 1080, 0.998, "0 0 1916 1077"}};
  for (const Size& k : sizes) {
    SCOPED_TRACE(k.region);
    c.width = k.w;
    c.height = k.h;
    a->_zoom_to(k.scale);
    EXPECT_EQ(get({a->pv_canvas, "cget", "-scrollregion"}), k.region);
  }
}

TEST_F(Preview, AZoomedPictureIsDrawnOnlyWhereTheViewIs) {
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
  std::vector<Pixelmap> pms;
  pms.push_back(plain("Far", 7000, 4000, 200, 100, "#ff0000"));
  open(project_of(std::move(pms), 7680, 4320), 0.1);
  for (int i = 0; i < 60; ++i)
    a->_zoom_by(1.25);
  ASSERT_DOUBLE_EQ(a->_preview_scale, 8.0);
  // The scroll region is the whole enlarged picture; what is drawn is the view alone.
  EXPECT_EQ(get({a->pv_canvas, "cget", "-scrollregion"}), "0 0 61440 34560");
  const int vw = std::stoi(get({"winfo", "width", a->pv_canvas}));
  const int vh = std::stoi(get({"winfo", "height", a->pv_canvas}));
  ASSERT_TRUE(a->_preview_pil_img.has_value());
  EXPECT_LE(a->_preview_pil_img->width, vw);
  EXPECT_LE(a->_preview_pil_img->height, vh);
  EXPECT_EQ(pixel_at(10, 10), (qor::test::Rgb{0x3a, 0x3a, 0x44}));
  // Scrolled to the far pixelmap, the view is drawn anew and shows it.
  get({a->pv_canvas, "xview", "moveto", 7150.0 / 7680});
  get({a->pv_canvas, "yview", "moveto", 4020.0 / 4320});
  ASSERT_TRUE(interp->run_until(
      [&] {
        return a->_preview_shown_box.x0 == static_cast<int>(std::stod(get({a->pv_canvas, "canvasx", 0})));
      },
      5s));
  EXPECT_EQ(pixel_at(7160, 4050), (qor::test::Rgb{255, 0, 0}));
  EXPECT_EQ(pixel_at(7210, 4050), (qor::test::Rgb{0x3a, 0x3a, 0x44}));  // right of it
  // A middle-button drag of 40 px to the left moves the picture with the pointer, the zoom unchanged.
  const double x0 = std::stod(get({a->pv_canvas, "canvasx", 0}));
  const auto [sx, sy] = screen_of(7190, 4050);
  ASSERT_TRUE(xdo("mousemove " + std::to_string(sx) + " " + std::to_string(sy) + " mousedown 2 mousemove " +
                      std::to_string(sx - 20) + " " + std::to_string(sy) + " mousemove " +
                      std::to_string(sx - 40) + " " + std::to_string(sy) + " mouseup 2",
                  [&] {
                    return std::stod(get({a->pv_canvas, "canvasx", 0})) == x0 + 40;
                  }));
  EXPECT_DOUBLE_EQ(a->_preview_scale, 8.0);
  ASSERT_TRUE(interp->run_until([&] { return a->_preview_shown_box.x0 == static_cast<int>(x0 + 40); }, 5s));
  EXPECT_EQ(pixel_at(7195, 4050), (qor::test::Rgb{255, 0, 0}));
  EXPECT_EQ(pixel_at(7205, 4050), (qor::test::Rgb{0x3a, 0x3a, 0x44}));
}

TEST_F(Preview, ThePictureIsTheCanvasResizedAsPillowResizesIt) {
  if (!raster::testing::have_pil()) GTEST_SKIP() << "Pillow is not installed";
  std::vector<Pixelmap> pms;
  pms.push_back(Pixelmap(Json{{"name", "Grid"},
                              {"mode", "grid"},
                              {"tile_w", 48},
                              {"tile_h", 48},
                              {"cols", 4},
                              {"rows", 2},
                              {"x", 20},
                              {"y", 10},
                              {"show_grid", true},
                              {"logo_mode", "none"}}));
  pms.push_back(plain("Over", 180, 60, 60, 50, "#20c0ff"));
  Project p = project_of(std::move(pms), 256, 128);
  p.canvases[0].show_bg_border = true;
  open(p);
  // The canvas at full size, written by the exporter, is what Pillow resizes.
  const fs::path full = dir.path() / "full.png";
  export_png(render_canvas(*a->current_canvas()), full);
  struct Case {
    double scale;
    const char* filter;
    double max_mean, max_worst;  // mean and largest channel difference allowed
  };
  // Enlarged by the nearest pixel, the same pixels (at whole factors, where no screen pixel's centre
  // falls on a canvas pixel's edge); shrunk with Lanczos pixelmap by pixelmap, close.
  const Case cases[] = {{3.0, "NEAREST", 0, 0}, {2.0, "NEAREST", 0, 0}, {0.5, "LANCZOS", 6, 160}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.scale);
    a->sel_pm_id.reset();  // no outline over the picture
    a->_zoom_to(k.scale);
    interp->update();
    const int w = static_cast<int>(256 * k.scale), h = static_cast<int>(128 * k.scale);
    ASSERT_LE(w, std::stoi(get({"winfo", "width", a->pv_canvas})));
    const auto shot =
        display().shot(get({"winfo", "id", a->pv_canvas}), std::stoi(get({"winfo", "width", a->pv_canvas})),
                       std::stoi(get({"winfo", "height", a->pv_canvas})));
    ASSERT_GE(shot.height, h);
    // The picture's part of the window, as a file Pillow reads.
    const fs::path ppm = dir.path() / "shot.ppm";
    {
      std::ofstream out(ppm, std::ios::binary);
      out << "P6\n" << w << " " << h << "\n255\n";
      for (int y = 0; y < h; ++y)
        out.write(reinterpret_cast<const char*>(&shot.rgb[static_cast<size_t>(y) * shot.width * 3]), w * 3);
    }
    const std::string got =
        raster::testing::run(std::string(raster::testing::kPython) +
                             " -c 'from PIL import Image, ImageChops, ImageStat\n"
                             "want = Image.open(\"" +
                             full.string() + "\").convert(\"RGB\").resize((" + std::to_string(w) + ", " +
                             std::to_string(h) + "), Image." + k.filter +
                             ")\n"
                             "d = ImageChops.difference(want, Image.open(\"" +
                             ppm.string() +
                             "\").convert(\"RGB\"))\n"
                             "print(sum(ImageStat.Stat(d).mean) / 3, max(hi for lo, hi in d.getextrema()))'");
    double mean = -1, worst = -1;
    ASSERT_EQ(std::sscanf(got.c_str(), "%lf %lf", &mean, &worst), 2) << got;
    EXPECT_LE(mean, k.max_mean);
    EXPECT_LE(worst, k.max_worst);
  }
}

// The picture reaches the screen a band of rows at a time: what the screen shows is, pixel for pixel, the
// view drawn whole, at full size, shrunk (pixelmaps filtered one by one) and enlarged, a view taller
// than many bands and wider than the picture's part in view.
TEST_F(Preview, TheScreenShowsTheViewAsItIsDrawnWhole) {
  std::vector<Pixelmap> pms;
  pms.push_back(Pixelmap(Json{{"name", "Grid"},
                              {"mode", "grid"},
                              {"tile_w", 50},
                              {"tile_h", 70},
                              {"cols", 9},
                              {"rows", 5},
                              {"x", 33},
                              {"y", 17},
                              {"show_grid", true},
                              {"logo_mode", "none"}}));
  pms.push_back(plain("Over", 301, 203, 377, 251, "#20c0ff"));
  pms.push_back(plain("Edge", 1900, 1011, 101, 89, "#e0a010"));
  Project p = project_of(std::move(pms), 1999, 1099);
  p.canvases[0].show_bg_border = true;
  open(p);
  for (const double scale : {1.0, 0.37, 3.0}) {
    SCOPED_TRACE(scale);
    a->sel_pm_id.reset();  // no outline over the picture
    a->_zoom_to(scale);
    interp->update();
    const raster::PixelBox box = a->_preview_shown_box;
    const raster::Image want = render_canvas_view(*a->current_canvas(), scale, box);
    ASSERT_FALSE(want.empty());
    ASSERT_GT(want.height, 200);
    const int cw = std::stoi(get({"winfo", "width", a->pv_canvas}));
    const int ch = std::stoi(get({"winfo", "height", a->pv_canvas}));
    const auto shot = display().shot(get({"winfo", "id", a->pv_canvas}), cw, ch);
    ASSERT_FALSE(shot.rgb.empty());
    const int ox = box.x0 - static_cast<int>(std::stod(get({a->pv_canvas, "canvasx", 0})));
    const int oy = box.y0 - static_cast<int>(std::stod(get({a->pv_canvas, "canvasy", 0})));
    long differ = 0, compared = 0;
    for (int y = 0; y < want.height; ++y)
      for (int x = 0; x < want.width; ++x) {
        const int sx = ox + x, sy = oy + y;
        if (sx < 0 || sy < 0 || sx >= shot.width || sy >= shot.height) continue;
        const std::uint8_t* w = want.pixel(x, y);
        ++compared;
        if (shot.at(sx, sy) != qor::test::Rgb{w[0], w[1], w[2]}) ++differ;
      }
    EXPECT_GT(compared, 200L * 200);
    EXPECT_EQ(differ, 0);
  }
}

TEST_F(Preview, PointerPositionsMapToCanvasPixelsAndAPanPastASmallPictureSettles) {
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
  open(project_of({}, 1920, 1080), 0.5);
  ASSERT_LT(std::stoi(get({"winfo", "width", a->pv_canvas})), 860);  // the 960-px picture scrolls
  // The view's left edge at drawing-area x 100: window x 50 is canvas x 300, unrounded.
  get({a->pv_canvas, "xview", "moveto", 100.0 / 960});
  interp->update();
  ASSERT_EQ(get({a->pv_canvas, "canvasx", 0}), "100.0");
  EXPECT_DOUBLE_EQ(a->_canvas_to_image_xy(50, 0).first, 300.0);
  get({a->pv_canvas, "xview", "moveto", 0});
  a->_zoom_to(3.0);
  get({a->pv_canvas, "xview", "moveto", 0});
  interp->update();
  EXPECT_EQ(a->_canvas_to_image_xy(10, 0).first, 3.3333333333333335);
  // A small picture panned beyond its corner: the view comes to rest without drawing again and again.
  Canvas& c = *a->current_canvas();
  c.width = 64;
  c.height = 32;
  a->_zoom_to(1.0);
  const auto [sx, sy] = screen_of(32, 16);
  ASSERT_TRUE(xdo("mousemove " + std::to_string(sx) + " " + std::to_string(sy) + " mousedown 2 mousemove " +
                      std::to_string(sx + 150) + " " + std::to_string(sy + 120) + " mouseup 2",
                  [&] {
                    return std::stod(get({a->pv_canvas, "canvasx", 0})) != 0;
                  }));
  interp->update();  // returns only once no redraw keeps scheduling the next
  EXPECT_FALSE(a->_preview_view_job.has_value());
}

TEST_F(Preview, CtrlZFollowsEachTileToTheCableItWentTo) {
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
  std::vector<Pixelmap> pms;
  pms.push_back(Pixelmap(Json{{"name", "Wall"},
                              {"mode", "grid"},
                              {"tile_w", 50},
                              {"tile_h", 50},
                              {"cols", 4},
                              {"rows", 2},
                              {"logo_mode", "none"}}));
  pms.push_back(plain("Surface", 300, 0, 100, 100));
  open(project_of(std::move(pms)));
  get({a->nb, "select", 2});
  interp->update();
  const std::string data_switch = widget_with("TCheckbutton", "-variable", a->v_draw_route->name());
  const std::string power_switch = widget_with("TCheckbutton", "-variable", a->v_draw_power->name());
  get({data_switch, "invoke"});
  press(25, 25), release();  // data (0, 0)
  press(75, 25), release();  // data (1, 0)
  press(25, 25), release();  // data (0, 0) again: A, B, A
  get({power_switch, "invoke"});
  ASSERT_EQ(a->cabling_mode, "power");
  press(175, 75), release();  // power (3, 1)
  Pixelmap& wall = a->project.canvases[0].pixelmaps[0];
  ASSERT_EQ(wall.routes.size(), 1u);
  ASSERT_EQ(wall.power_groups.size(), 1u);
  EXPECT_EQ(saved("(c[\"pixelmaps\"][0][\"routes\"][0][\"path\"], "
                  "c[\"pixelmaps\"][0][\"power_groups\"][0][\"path\"])"),
            "([[0, 0], [1, 0], [0, 0]], [[3, 1]])");
  // The power tile goes first, then the data tiles, whichever cable is active.
  get({"focus", "-force", a->pv_canvas});
  interp->update();
  ASSERT_TRUE(xdo("key ctrl+z", [&] { return wall.power_groups[0].path.empty(); }));
  EXPECT_EQ(wall.routes[0].path.size(), 3u);
  ASSERT_TRUE(xdo("key ctrl+z", [&] { return wall.routes[0].path.size() == 2; }));
  // With another pixelmap selected the remaining entries are used up without effect, one per press.
  get({power_switch, "invoke"});  // drawing off
  ASSERT_EQ(a->cabling_mode, "select");
  press(350, 50), release();
  ASSERT_EQ(sel_name(), "Surface");
  ASSERT_EQ(a->_click_undo_stack.size(), 2u);
  ASSERT_TRUE(xdo("key ctrl+z", [&] { return a->_click_undo_stack.size() == 1; }));
  EXPECT_EQ(wall.routes[0].path.size(), 2u);
  // A surface that is not a grid is the one tile (0, 0): a second press on it adds nothing.
  get({data_switch, "invoke"});
  ASSERT_NE(a->current_route(), nullptr);
  press(320, 20), release();
  press(380, 80), release();
  EXPECT_EQ(saved("c[\"pixelmaps\"][1][\"routes\"][0][\"path\"]"), "[[0, 0]]");
}

TEST_F(Preview, TheSelectionOutlineAndTheRenderErrorText) {
  std::vector<Pixelmap> pms;
  pms.push_back(plain("Sel", 100, 50, 400, 200));
  open(project_of(std::move(pms), 1920, 1080), 0.5);
  const auto items = interp->call_list({a->pv_canvas, "find", "all"});
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(get({a->pv_canvas, "type", items[0]}), "image");
  const std::string r = items[1];
  EXPECT_EQ(get({a->pv_canvas, "type", r}), "rectangle");
  EXPECT_EQ(get({a->pv_canvas, "coords", r}), "50.0 25.0 250.0 125.0");
  EXPECT_EQ(get({a->pv_canvas, "itemcget", r, "-outline"}), "#ffffff");
  EXPECT_EQ(get({a->pv_canvas, "itemcget", r, "-width"}), "2.0");
  EXPECT_EQ(get({a->pv_canvas, "itemcget", r, "-dash"}), "5 3");
  EXPECT_EQ(get({a->pv_canvas, "itemcget", r, "-fill"}), "");
  // A canvas too large to draw: the message in red at (20, 20), the scroll region as it was.
  Canvas& c = *a->current_canvas();
  c.width = 32768;
  c.height = 32768;
  a->_redraw_preview();
  const auto err = interp->call_list({a->pv_canvas, "find", "all"});
  ASSERT_EQ(err.size(), 1u);
  EXPECT_EQ(get({a->pv_canvas, "type", err[0]}), "text");
  EXPECT_EQ(get({a->pv_canvas, "coords", err[0]}), "20.0 20.0");
  EXPECT_EQ(get({a->pv_canvas, "itemcget", err[0], "-fill"}), RED);
  EXPECT_EQ(get({a->pv_canvas, "itemcget", err[0], "-text"}).rfind("Could not render preview:\n", 0), 0u);
  EXPECT_EQ(get({a->pv_canvas, "cget", "-scrollregion"}), "0 0 960 540");
  // The next render that works shows the picture again.
  c.width = 1920;
  c.height = 1080;
  a->_redraw_preview();
  EXPECT_EQ(interp->call_list({a->pv_canvas, "find", "all"}).size(), 2u);
  // No pixelmap selected: the picture alone.
  a->sel_pm_id.reset();
  a->_redraw_preview();
  EXPECT_EQ(interp->call_list({a->pv_canvas, "find", "all"}).size(), 1u);
}

TEST_F(Preview, AFailedRenderIsShownOnceAndTheToolStaysResponsive) {
  // A new project zoomed out five steps, then a tile height the preview cannot draw.
  open(Project::default_project());
  for (int i = 0; i < 5; ++i)
    get({zoom_out_button(), "invoke"});
  interp->update();
  ASSERT_TRUE(a->_preview_pil_img.has_value());
  ASSERT_EQ(get({a->pv_canvas, "type", interp->call_list({a->pv_canvas, "find", "all"}).at(0)}), "image");
  // Every failed render writes its message anew; the count is read from the preview's own commands.
  // Should failures go on and on, the model is mended after 50 of them so this test cannot hang.
  int failures = 0;
  Pixelmap& pm = *a->current_pixelmap();
  const std::string counter = interp->command(win, [&](const std::vector<std::string>& args) {
    if (!args.empty() && args[0].find(" create text ") != std::string::npos && ++failures == 50)
      pm.tile_h = 64;
  });
  get({"trace", "add", "execution", a->pv_canvas, "enter", counter});
  get({a->nb, "select", 1});
  interp->update();
  // A resize pending from the start may fire during the updates below, however loaded the machine:
  // at the same size it must draw nothing again.
  a->_on_preview_configure();
  a->v_tile_h->set("20000");
  const std::string entry = widget_with("Entry", "-textvariable", a->v_tile_h->name());
  get({"focus", "-force", entry});
  interp->update();
  get({"event", "generate", entry, "<Return>"});
  EXPECT_EQ(failures, 1);
  for (int i = 0; i < 3; ++i)
    interp->update();
  ASSERT_TRUE(interp->run_until([&] { return !a->_preview_configure_job.has_value(); }, 5s));
  interp->update();
  EXPECT_EQ(failures, 1);
  EXPECT_FALSE(a->_preview_view_job.has_value());
  const auto items = interp->call_list({a->pv_canvas, "find", "all"});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_NE(get({a->pv_canvas, "itemcget", items[0], "-text"}).find("too large"), std::string::npos);
  // The work is still there to save.
  EXPECT_EQ(saved("c[\"pixelmaps\"][0][\"tile_h\"]"), "20000");
  // A change that can be drawn draws again.
  get({"trace", "remove", "execution", a->pv_canvas, "enter", counter});
  a->v_tile_h->set("64");
  get({"event", "generate", entry, "<Return>"});
  interp->update();
  EXPECT_EQ(get({a->pv_canvas, "type", interp->call_list({a->pv_canvas, "find", "all"}).at(0)}), "image");
}

// A burst of resizes that ends at the size the preview was drawn at draws nothing again; one that
// ends at a new size draws the preview anew.
TEST_F(Preview, AResizeBurstDrawsAgainOnlyAtANewSize) {
  open(project_of({}));
  ASSERT_TRUE(interp->run_until([&] { return !a->_preview_configure_job.has_value(); }, 5s));
  ASSERT_TRUE(a->_preview_pil_img.has_value());
  int draws = 0;
  const std::string counter = interp->command(win, [&](const std::vector<std::string>& args) {
    if (!args.empty() && args[0].find(" create image ") != std::string::npos) ++draws;
  });
  get({"trace", "add", "execution", a->pv_canvas, "enter", counter});
  for (int i = 0; i < 3; ++i)
    a->_on_preview_configure();
  ASSERT_TRUE(interp->run_until([&] { return !a->_preview_configure_job.has_value(); }, 5s));
  EXPECT_EQ(draws, 0);

  const int w = std::stoi(get({"winfo", "width", win})), h = std::stoi(get({"winfo", "height", win}));
  get({"wm", "geometry", win, std::to_string(w + 120) + "x" + std::to_string(h + 80)});
  ASSERT_TRUE(interp->run_until([&] { return a->_preview_configure_job.has_value(); }, 5s));
  ASSERT_TRUE(interp->run_until([&] { return !a->_preview_configure_job.has_value(); }, 5s));
  EXPECT_EQ(draws, 1);
  get({"trace", "remove", "execution", a->pv_canvas, "enter", counter});
}

TEST_F(Preview, AResizeRedrawsOnceItsBurstIsOverAndCloseCancelsIt) {
  open(project_of({}));
  for (int i = 0; i < 10; ++i)
    a->_on_preview_configure();
  ASSERT_TRUE(a->_preview_configure_job.has_value());
  ASSERT_TRUE(interp->run_until([&] { return !a->_preview_configure_job.has_value(); }, 5s));
  // Closed within the wait: the timer goes with the window and nothing redraws afterwards.
  a->_on_preview_configure();
  a->_on_close();
  a = nullptr;
  EXPECT_EQ(pixelmap_app_of(*interp, win), nullptr);
  interp->update();
}

}  // namespace
}  // namespace qorpixelmap
