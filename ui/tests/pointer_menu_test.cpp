// A context menu posted at the pointer by a real right click (xdotool): the click that posts it
// never chooses an entry, wherever Tk puts the menu and however long the button is held, while a
// press dragged onto an entry and a later click on one still choose it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "testing/window_look.h"
#include "tk/tk.h"
#include "ui/pointer_menu.h"

namespace {

using namespace std::chrono_literals;
using qor::test::run_tool;

int num(tk::Interp& in, std::initializer_list<tk::Obj> words) { return std::stoi(in.call(words)); }

// A window over the whole screen whose right click posts a menu of three entries; `chosen` lists
// the entries run.
struct MenuWindow {
  tk::Interp in;
  std::vector<std::string> chosen;
  std::optional<ui::PointerMenu> poster;

  // `border`: the menu's -borderwidth (0 as the folder-sync tool's, 1 as the others'). `plain`:
  // posted with Tk's own tk_popup, to show what the click does there.
  MenuWindow(int border, bool plain) {
    in.call({"wm", "geometry", ".", std::to_string(num(in, {"winfo", "screenwidth", "."})) + "x" +
                                        std::to_string(num(in, {"winfo", "screenheight", "."})) + "+0+0"});
    in.call({"menu", ".m", "-tearoff", 0, "-borderwidth", border});
    for (const char* label : {"First", "Second", "Third"})
      in.call({".m", "add", "command", "-label", label, "-command",
               in.command(".", [this, l = std::string(label)] { chosen.push_back(l); })});
    if (!plain) poster.emplace(in, ".m");
    in.bind(".", "<Button-3>", [this](tk::Event& e) {
      if (poster) {
        poster->post(e.x_root, e.y_root);
      } else {
        in.call({"tk_popup", ".m", e.x_root, e.y_root});
      }
    });
    EXPECT_TRUE(in.run_until([&] { return in.call({"winfo", "viewable", "."}) == "1"; }, 10s));
  }

  bool posted() { return in.call({"winfo", "ismapped", ".m"}) == "1"; }

  // Runs the event loop while `xdotool` steps run on a thread of their own, as a user's hand does
  // beside the program; then until the display has nothing more to tell.
  void with_hand(const std::vector<std::vector<std::string>>& steps) {
    std::atomic<bool> done = false;
    std::thread hand([&] {
      for (const auto& step : steps) {
        if (step.size() == 2 && step[0] == "sleep") {
          std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(step[1])));
        } else {
          std::vector<std::string> argv{"xdotool"};
          argv.insert(argv.end(), step.begin(), step.end());
          run_tool(argv);
        }
      }
      done = true;
    });
    in.run_until([&] { return done.load(); }, 30s);
    hand.join();
    in.run_until([] { return false; }, 300ms);
  }
};

struct ClickCase {
  const char* name;
  int border;
  int x, y;  // where the click goes; negative: from the screen's right or bottom edge
  int held_ms;
};
void PrintTo(const ClickCase& c, std::ostream* out) { *out << c.name; }

class PostingClick : public ::testing::TestWithParam<ClickCase> {};

TEST_P(PostingClick, LeavesTheMenuUpAndChoosesNothing) {
  const ClickCase& c = GetParam();
  MenuWindow w(c.border, false);
  const int sw = num(w.in, {"winfo", "screenwidth", "."}), sh = num(w.in, {"winfo", "screenheight", "."});
  const int x = c.x < 0 ? sw + c.x : c.x, y = c.y < 0 ? sh + c.y : c.y;
  ASSERT_TRUE(qor::test::move_pointer(w.in, x, y));
  w.with_hand({{"mousedown", "3"}, {"sleep", std::to_string(c.held_ms)}, {"mouseup", "3"}});
  EXPECT_TRUE(w.chosen.empty()) << "the posting click chose \"" << (w.chosen.empty() ? "" : w.chosen[0]) << "\"";
  ASSERT_TRUE(w.posted());
  // The menu lies where Tk puts it: at the pointer, or moved back onto the screen over it.
  const int mx = num(w.in, {"winfo", "rootx", ".m"}), my = num(w.in, {"winfo", "rooty", ".m"});
  EXPECT_TRUE(mx == x || mx + num(w.in, {"winfo", "width", ".m"}) == sw) << mx;
  EXPECT_TRUE(my == y || my + num(w.in, {"winfo", "height", ".m"}) == sh) << my;
  // A click on an entry then chooses it, as ever, and takes the menu down.
  const int third_y = my + num(w.in, {".m", "yposition", 2}) + 4;
  ASSERT_TRUE(qor::test::move_pointer(w.in, mx + 10, third_y));
  w.with_hand({{"click", "1"}});
  EXPECT_EQ(w.chosen, std::vector<std::string>{"Third"});
  EXPECT_FALSE(w.posted());
}

INSTANTIATE_TEST_SUITE_P(
    Menus, PostingClick,
    ::testing::Values(ClickCase{"Borderless", 0, 200, 150, 120}, ClickCase{"BorderlessQuick", 0, 200, 150, 0},
                      ClickCase{"BorderlessAtTheBottomRight", 0, -4, -4, 120},
                      ClickCase{"BorderedAtTheBottomRight", 1, -4, -4, 20}),
    [](const auto& info) { return std::string(info.param.name); });

// What the menu is made for: without it, Tk's own tk_popup lets that same click run the entry
// under the pointer, and the menu is gone before it was seen.
TEST(PointerMenu, TksOwnPostingRunsTheEntryUnderThePostingClick) {
  MenuWindow w(0, true);
  ASSERT_TRUE(qor::test::move_pointer(w.in, 200, 150));
  w.with_hand({{"mousedown", "3"}, {"sleep", "120"}, {"mouseup", "3"}});
  EXPECT_EQ(w.chosen, std::vector<std::string>{"First"});
  EXPECT_FALSE(w.posted());
}

// A press held down and dragged onto an entry chooses it where the button comes up.
TEST(PointerMenu, APressDraggedOntoAnEntryChoosesIt) {
  MenuWindow w(0, false);
  ASSERT_TRUE(qor::test::move_pointer(w.in, 200, 150));
  w.with_hand({{"mousedown", "3"}, {"sleep", "100"}});
  ASSERT_TRUE(w.posted());
  const int second_y = num(w.in, {"winfo", "rooty", ".m"}) + num(w.in, {".m", "yposition", 1}) + 4;
  w.with_hand({{"mousemove", "220", std::to_string(second_y)}, {"sleep", "100"}, {"mouseup", "3"}});
  EXPECT_EQ(w.chosen, std::vector<std::string>{"Second"});
  EXPECT_FALSE(w.posted());
}

// Escape takes a posted menu down with nothing chosen, and the next right click posts it again.
TEST(PointerMenu, EscapeClosesItAndTheNextClickPostsItAgain) {
  MenuWindow w(0, false);
  ASSERT_TRUE(qor::test::move_pointer(w.in, 200, 150));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    w.with_hand({{"click", "3"}});
    ASSERT_TRUE(w.posted());
    w.with_hand({{"key", "Escape"}});
    EXPECT_FALSE(w.posted());
  }
  EXPECT_TRUE(w.chosen.empty());
}

}  // namespace
