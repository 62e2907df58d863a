// The properties column as a user meets it: the real program started stand-alone and from the
// converter's header, on 1920x1080 displays of the test's own at 96 and 144 DPI, each tab opened by a
// real click (xdotool). The column has its final width from the start: opening a page for the first
// time moves neither the notebook nor its tabs, so the next click lands on the tab it was aimed at.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "testing/private_display.h"
#include "testing/temp_dir.h"
#include "testing/walker.h"

namespace qorpixelmap {
namespace {

using namespace std::chrono_literals;
using qor::test::Spot;
using qor::test::Toplevel;
using qor::test::Walker;

struct StartCase {
  const char* name;
  int dpi;
  bool hosted;  // opened from the converter's "Pixelmap" header button
};
inline void PrintTo(const StartCase& c, std::ostream* out) {
  *out << c.name;
}

class StartWidth : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartWidth, OpeningEachTabLeavesTheColumnWhereItWas) {
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
  const StartCase& c = GetParam();
  const qor::test::PrivateDisplay& display = qor::test::PrivateDisplay::get(c.dpi, "1920x1080x24");
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  qor::test::TempDir dir;
  Walker w(display, c.hosted ? "qorconvert" : "qorpixelmap", {}, dir.path());
  ASSERT_TRUE(w.wait_up(c.hosted ? "QOR Convert" : "QOR Pixelmap")) << w.error();
  std::string top = ".";
  if (c.hosted) {
    std::vector<Spot> button;
    ASSERT_TRUE(qor::test::poll([&] { return !(button = w.find(".", "\u25a6  Pixelmap")).empty(); }, 20s));
    const std::vector<Toplevel> before = w.toplevels();
    ASSERT_TRUE(w.click(button.front()));
    const std::optional<Toplevel> t = w.wait_new(before);
    ASSERT_TRUE(t) << "the header's \"Pixelmap\" opened no window";
    top = t->path;
  }
  w.settle();
  std::vector<std::string> notebooks;
  ASSERT_TRUE(qor::test::poll([&] { return !(notebooks = w.notebooks(top)).empty(); }, 20s));
  ASSERT_EQ(notebooks.size(), 1u);
  const std::string nb = notebooks.front();
  const std::vector<std::pair<std::string, Spot>> tabs = w.tabs(nb);
  ASSERT_EQ(tabs.size(), 4u);
  // The pages not shown have no content yet: the width was known without building them.
  for (std::size_t i = 1; i < tabs.size(); ++i)
    EXPECT_EQ(w.ask({"winfo", "children", tabs[i].second.widget + ".outer.canvas.inner"}), "")
        << tabs[i].first;
  const std::string x0 = w.ask({"winfo", "rootx", nb}), width0 = w.ask({"winfo", "width", nb});
  ASSERT_FALSE(x0.empty());
  // Twice round, each tab clicked where the first look found it: the first opening of each page, then
  // each page again.
  for (int round = 0; round < 2; ++round) {
    for (const auto& [text, spot] : tabs) {
      SCOPED_TRACE(text + (round ? " (again)" : ""));
      ASSERT_GE(spot.x, 0);
      ASSERT_TRUE(w.click(spot));
      const std::string tab = spot.widget;  // a lambda may not name a structured binding (clang 14)
      ASSERT_TRUE(qor::test::poll([&] { return w.ask({nb, "select"}) == tab; }, 10s))
          << "clicking the tab at " << spot.x << "," << spot.y << " did not bring its page up";
      w.settle();
      EXPECT_EQ(w.ask({"winfo", "rootx", nb}), x0);
      EXPECT_EQ(w.ask({"winfo", "width", nb}), width0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, StartWidth,
                         ::testing::Values(StartCase{"StandAlone96dpi", 96, false},
                                           StartCase{"StandAlone144dpi", 144, false},
                                           StartCase{"FromTheConverter96dpi", 96, true},
                                           StartCase{"FromTheConverter144dpi", 144, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qorpixelmap
