// The shared widgets take every tool-specific value from the look they are given.
#include "ui/widgets.h"

#include "ui/tests/canvas_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace ui {
namespace {

using namespace std::chrono_literals;

using testing::numbers;

// The six colours of the look all differ, so a colour read back from a canvas shows which field of
// the look it came from.
class SharedWidgets : public ::testing::Test {
 protected:
  void SetUp() override {
    interp_ = std::make_unique<tk::Interp>();
    look_.bg = "#101010";
    look_.fg = "#eeeeee";
    look_.fg_disabled = "#555555";
    look_.card = "#202020";
    look_.border = "#303030";
    look_.accent = "#40ff40";
    look_.font = tk::Obj::list({"DejaVu Sans", 10});
    look_.px = [](double n) { return static_cast<long long>(n * 2); };  // a display at twice the size
  }
  // The widgets are locals of the test bodies, so they have destroyed their windows before the
  // interpreter goes here.
  void TearDown() override { interp_.reset(); }
  tk::Interp& tk() { return *interp_; }
  std::string first_of(const std::string& canvas, const std::string& type) {
    return testing::first_item(tk(), canvas, type);
  }

  std::unique_ptr<tk::Interp> interp_;
  WidgetLook look_;
};

TEST_F(SharedWidgets, ButtonUsesTheLook) {
  RoundButton b(tk(), ".b", {.text = "Hi", .radius = 5}, look_);
  const long long label = std::stoll(tk().call({"font", "measure", look_.font, "Hi"}));
  EXPECT_EQ(std::stoll(tk().call({".b", "cget", "-width"})), label + 64);  // 2 x px(16)
  EXPECT_EQ(tk().call({".b", "cget", "-bg"}), "#101010");
  // The polygon's first point is (x1 + r, y1), with x1 at 1. The radius of 5 becomes 10, which
  // stays under half the button's height because the padding alone adds 28 to it.
  EXPECT_EQ(numbers(tk().call({".b", "coords", first_of(".b", "polygon")}))[0], 1 + 10);  // px(5)
  EXPECT_EQ(tk().call({".b", "itemcget", first_of(".b", "text"), "-fill"}), "#eeeeee");
  // Disabling deletes and redraws the items, so the text's id has to be looked up again.
  b.set_enabled(false);
  EXPECT_EQ(tk().call({".b", "itemcget", first_of(".b", "text"), "-fill"}), "#555555");
  // The button's own options win over the look.
  RoundButton c(tk(), ".c", {.text = "Hi", .bg = "#000001", .fg = "#000002"}, look_);
  EXPECT_EQ(tk().call({".c", "cget", "-bg"}), "#000001");
  EXPECT_EQ(tk().call({".c", "itemcget", first_of(".c", "text"), "-fill"}), "#000002");
}

TEST_F(SharedWidgets, CardAndBarUseTheLookUnscaled) {
  RoundedCard card(tk(), ".card", {.radius = 12}, look_);
  // Half of 12 is 6; a radius passed through px would be 24 and give a pad of 12.
  EXPECT_EQ(card.pad(), 6);  // radii of cards are used as given
  tk().call({"place", ".card", "-x", 0, "-y", 0, "-width", 100, "-height", 50});
  tk::Var value(tk(), "25");
  RoundProgress bar(tk(), ".bar", value, {.trough = "#1c1c22"}, look_);
  tk().call({"place", ".bar", "-x", 0, "-y", 60, "-width", 400});
  // Both shapes are drawn by <Configure> handlers, which run only while events are processed, so
  // the test waits for the card's shape and for the bar's trough and fill.
  ASSERT_TRUE(tk().run_until(
      [&] {
        return !tk().call_list({card.canvas(), "find", "withtag", "bg"}).empty() &&
               tk().call_list({".bar", "find", "all"}).size() == 2;
      },
      5s));
  EXPECT_EQ(tk().call({card.canvas(), "itemcget", "bg", "-fill"}), "#202020");
  EXPECT_EQ(tk().call({card.canvas(), "itemcget", "bg", "-outline"}), "#303030");
  // The canvas lists items from the lowest up, so the trough, drawn first, comes before the fill.
  const std::vector<std::string> bar_items = tk().call_list({".bar", "find", "all"});
  EXPECT_EQ(tk().call({".bar", "itemcget", bar_items[0], "-fill"}), "#1c1c22");
  EXPECT_EQ(tk().call({".bar", "itemcget", bar_items[1], "-fill"}), "#40ff40");
  // Index 4 is the x of the polygon's third point, its right edge: 25 percent of 400 is 100.
  EXPECT_EQ(numbers(tk().call({".bar", "coords", bar_items[1]}))[4], 100);
}

}  // namespace
}  // namespace ui
