// A tool window's first view: laid out in full before it is mapped, each widget given one size, and
// `shown` only once the display has exposed every widget of the first drawing, also when an
// `update idletasks` is running as the window maps (a tool's start runs one there).
#include "ui/first_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "testing/window_look.h"

namespace ui {
namespace {

using namespace std::chrono_literals;

class FirstView : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { interp_ = std::make_unique<tk::Interp>(); }
  void TearDown() override { interp_.reset(); }
  tk::Interp& tk() { return *interp_; }
  int width(const std::string& w) { return std::stoi(tk().call({"winfo", "width", w})); }

  std::unique_ptr<tk::Interp> interp_;
};

TEST_P(FirstView, LaidOutBeforeMappingAndShownAfterEveryExposure) {
  const bool update_while_mapping = GetParam();
  tk().call({"wm", "geometry", ".", "900x600"});
  // Three levels of windows, as the tools have: a body, a side bar of labels and a canvas.
  tk().call({"frame", ".body", "-background", "#202020"});
  tk().call({"pack", ".body", "-fill", "both", "-expand", 1});
  tk().call({"frame", ".body.side", "-width", 200, "-background", "#303030"});
  tk().call({"pack", ".body.side", "-side", "left", "-fill", "y"});
  std::vector<std::string> watched{".body", ".body.side", ".body.c"};
  for (int i = 0; i < 8; ++i) {
    const std::string label = ".body.side.l" + std::to_string(i);
    tk().call({"label", label, "-text", "Row " + std::to_string(i)});
    tk().call({"pack", label, "-fill", "x"});
    watched.push_back(label);
  }
  tk().call({"canvas", ".body.c", "-background", "#101010", "-highlightthickness", 0});
  tk().call({"pack", ".body.c", "-side", "left", "-fill", "both", "-expand", 1});
  tk().call({".body.c", "create", "rectangle", 10, 10, 200, 100, "-fill", "#2f6fed"});

  std::map<std::string, std::set<int>> widths;
  for (const std::string& w : watched)
    tk().bind(w, "<Configure>", [&widths, w](tk::Event& e) { widths[w].insert(e.width); });
  bool shown = false;
  int exposed_before = 0, exposed_after = 0;
  std::set<std::string> exposed;
  tk().bind(
      "all", "<Expose>",
      [&](tk::Event& e) {
        ++(shown ? exposed_after : exposed_before);
        exposed.insert(e.widget);
      },
      tk::BindMode::add);
  std::string mapped_at_layout;
  int canvas_width_at_layout = -1;
  lay_out_before_showing(
      tk(), ".", [&] { shown = true; },
      [&] {
        mapped_at_layout = tk().call({"winfo", "ismapped", "."});
        canvas_width_at_layout = width(".body.c");
      });
  if (update_while_mapping) tk().update_idletasks();
  ASSERT_TRUE(tk().run_until([&] { return shown; }, 10s));
  // Any exposure still to come would come in this time.
  tk().run_until([] { return false; }, 300ms);

  EXPECT_EQ(mapped_at_layout, "0");
  EXPECT_EQ(canvas_width_at_layout, width(".body.c"));
  EXPECT_EQ(width(".body.c"), 900 - width(".body.side"));
  for (const std::string& w : watched) {
    EXPECT_EQ(widths[w], std::set<int>{width(w)}) << w;
    // The body is wholly covered by its side bar and canvas: as the view shows at once, no part of
    // it is ever shown to expose.
    if (w != ".body") EXPECT_EQ(exposed.count(w), 1u) << w << " was never exposed";
  }
  EXPECT_GT(exposed_before, 0);
  EXPECT_EQ(exposed_after, 0);
}

// The widgets the geometry managers placed are mapped before the window itself, so the whole view
// shows at once as the window maps; what a manager keeps off the screen (a forgotten slave, a slave
// given no room, a canvas window item the canvas hides) stays unmapped, and once the window stands
// the same widgets are mapped as at the moment it mapped.
TEST(FirstViewMapping, PlacedWidgetsAreMappedBeforeTheWindowAndNothingElse) {
  tk::Interp interp;
  tk::Interp& tk = interp;
  // Too low for all three rows: the last is given no room.
  tk.call({"wm", "geometry", ".", "600x120"});
  tk.call({"frame", ".top", "-height", 40, "-background", "#303030"});
  tk.call({"pack", ".top", "-fill", "x"});
  tk.call({"label", ".top.name", "-text", "Name"});
  tk.call({"pack", ".top.name", "-side", "left"});
  tk.call({"frame", ".top.rule", "-width", 1, "-background", "#505050"});
  tk.call({"pack", ".top.rule", "-side", "left", "-fill", "y", "-padx", 4});
  tk.call({"label", ".top.gone", "-text", "Forgotten"});
  tk.call({"pack", ".top.gone", "-side", "left"});
  tk.call({"pack", "forget", ".top.gone"});
  tk.call({"frame", ".grid", "-background", "#202020"});
  tk.call({"pack", ".grid", "-fill", "both", "-expand", 1});
  tk.call({"label", ".grid.a", "-text", "A"});
  tk.call({"grid", ".grid.a", "-row", 0, "-column", 0});
  tk.call({"canvas", ".grid.c", "-width", 200, "-height", 100, "-highlightthickness", 0});
  tk.call({"grid", ".grid.c", "-row", 1, "-column", 0});
  tk.call({"frame", ".grid.c.placed", "-width", 50, "-height", 20, "-background", "#2f6fed"});
  tk.call({"place", ".grid.c.placed", "-x", 5, "-y", 5});
  tk.call({"frame", ".grid.c.item", "-width", 50, "-height", 20});
  tk.call({".grid.c", "create", "window", 100, 50, "-window", ".grid.c.item", "-state", "hidden"});
  // A slave with no room left: the rows above take the window's whole height.
  tk.call({"frame", ".squeezed", "-height", 30});
  tk.call({"pack", ".squeezed", "-fill", "x"});

  auto mapped = [&] {
    std::set<std::string> out;
    for (const std::string& w : qor::test::descendants(tk, "."))
      if (w != "." && tk.call({"winfo", "ismapped", w}) == "1") out.insert(w);
    return out;
  };
  std::set<std::string> at_map;
  bool seen = false;
  // Bound before the first view's own handler, so it sees the widgets as the window maps.
  tk.bind(".", "<Map>", [&](tk::Event& e) {
    if (e.widget != "." || seen) return;
    seen = true;
    at_map = mapped();
  });
  bool shown = false;
  lay_out_before_showing(tk, ".", [&] { shown = true; });
  ASSERT_TRUE(tk.run_until([&] { return shown; }, 10s));
  tk.run_until([] { return false; }, 300ms);

  const std::set<std::string> expected{".top", ".top.name", ".top.rule", ".grid", ".grid.a", ".grid.c",
                                       ".grid.c.placed"};
  EXPECT_EQ(at_map, expected);
  EXPECT_EQ(mapped(), expected);
}

INSTANTIATE_TEST_SUITE_P(UpdateWhileMapping, FirstView, ::testing::Bool());

}  // namespace
}  // namespace ui
