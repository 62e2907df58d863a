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
    EXPECT_EQ(exposed.count(w), 1u) << w << " was never exposed";
  }
  EXPECT_GT(exposed_before, 0);
  EXPECT_EQ(exposed_after, 0);
}

INSTANTIATE_TEST_SUITE_P(UpdateWhileMapping, FirstView, ::testing::Bool());

}  // namespace
}  // namespace ui
