// A companion looks the same on its own as the converter's header button opens it, on a 1920x1080
// screen at 96 and at 144 DPI: the program started from its own `main`, then the converter started
// from its own and the tool opened with a real click, each page shown with a real click on its tab.
// Every widget of the two windows asks for and gets the same size and draws its text in the same
// font (the host's styles for its own check boxes, dropdowns and trees reach none of the tool's), and
// the message box a refused step brings up is the same picture in both, as Pillow compares them, in
// the tool's own background.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/process.h"
#include "testing/private_display.h"
#include "testing/temp_dir.h"
#include "testing/walker.h"
#include "testing/window_look.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct CompanionCase {
  const char* name;     // the case, as ctest lists it
  const char* program;  // the tool's own program
  const char* title;    // the beginning of its window's title
  const char* button;   // the converter's header button that opens it
  // The widget that brings a box up (a refused step), as it shows now and as it may show.
  std::vector<std::string> refused;
  const char* bg;  // the tool's window background
};
inline void PrintTo(const CompanionCase& c, std::ostream* out) {
  *out << c.name;
}

const CompanionCase kCases[] = {
    // Cancelling jobs with none selected; the button is on the last page, which the walk ends on.
    {"Generator", "qorgenerator", "QOR Generator", "\u23f1  Generator",
     {"\u2715  Cancel Selected", "Cancel Selected"}, "#0b0b0e"},
};

// What one form of the tool shows: each widget's size and font, and its box's picture.
struct Seen {
  std::vector<std::string> widgets;
  std::vector<std::string> box_widgets;
  fs::path box;  // a PPM of the box ("" when none came)
  std::string box_size;
};

class CompanionLook : public ::testing::TestWithParam<std::tuple<CompanionCase, int>> {
 protected:
  void SetUp() override {
    display_ = &PrivateDisplay::get(std::get<1>(GetParam()), "1920x1080x24");
    ASSERT_TRUE(display_->ok()) << "Xvfb did not start";
  }

  // The tool's window in a walk that has just started `program`: the root, or the window the
  // header button opens.
  std::optional<std::string> tool_window(Walker& w, bool hosted) {
    const CompanionCase& c = std::get<0>(GetParam());
    if (!hosted) return std::string(".");
    std::vector<Spot> found;
    if (!poll([&] { return !(found = w.find(".", c.button)).empty(); }, 20s)) {
      ADD_FAILURE() << "no " << c.button << " in the converter's window";
      return std::nullopt;
    }
    const std::vector<Toplevel> before = w.toplevels();
    w.click(found.front());
    const std::optional<Toplevel> t = w.wait_new(before);
    if (!t) ADD_FAILURE() << "clicking " << c.button << " opened no window";
    return t ? std::optional<std::string>(t->path) : std::nullopt;
  }

  Seen look_at(bool hosted) {
    const CompanionCase& c = std::get<0>(GetParam());
    const std::string form = hosted ? "hosted" : "alone";
    Seen seen;
    Walker w(*display_, hosted ? "qorconvert" : c.program, {}, dir_.path() / form);
    if (!w.wait_up(hosted ? "QOR Convert" : c.title)) {
      ADD_FAILURE() << form << ": no window came up: " << w.error();
      return seen;
    }
    const std::optional<std::string> top = tool_window(w, hosted);
    if (!top) return seen;
    // Each page, in the order of its tabs, as a user opens it.
    for (const std::string& nb : w.notebooks(*top)) {
      for (const auto& [text, spot] : w.tabs(nb)) {
        if (spot.x < 0) {
          ADD_FAILURE() << form << ": the tab \"" << text << "\" does not show";
          continue;
        }
        w.click(spot);
        const std::string tab = spot.widget;
        EXPECT_TRUE(poll([&] { return w.ask({nb, "select"}) == tab; }, 10s)) << form << ": " << text;
      }
    }
    w.settle();
    for (const std::string& line : w.ask_list({"::qorwalk::sizes", *top}))
      seen.widgets.push_back(line);

    std::vector<Spot> refused;
    poll([&] {
      for (const std::string& text : c.refused)
        if (!(refused = w.find(*top, text)).empty()) return true;
      return false;
    }, 20s);
    if (refused.empty()) {
      ADD_FAILURE() << form << ": no \"" << c.refused.front() << "\" shows";
      return seen;
    }
    const std::vector<Toplevel> before = w.toplevels();
    w.click(refused.front());
    const std::optional<Toplevel> box = w.wait_new(before);
    if (!box || box->cls != "Dialog") {
      ADD_FAILURE() << form << ": clicking \"" << c.refused.front() << "\" brought up no message box";
      return seen;
    }
    w.settle();
    for (const std::string& line : w.ask_list({"::qorwalk::sizes", box->path}))
      seen.box_widgets.push_back(line);
    w.ask({"update", "idletasks"});
    const Shot shot = display_->shot(w.ask({"winfo", "id", box->path}), box->width, box->height);
    if (shot.width == box->width && shot.height == box->height) {
      seen.box = dir_.path() / (form + "-box.ppm");
      std::ofstream out(seen.box, std::ios::binary);
      out << "P6\n" << shot.width << " " << shot.height << "\n255\n";
      out.write(reinterpret_cast<const char*>(shot.rgb.data()), static_cast<std::streamsize>(shot.rgb.size()));
      seen.box_size = std::to_string(box->width) + "x" + std::to_string(box->height);
    }
    const std::vector<std::string> buttons = w.ask_list({"::qorwalk::all_of", box->path, "TButton"});
    if (!buttons.empty()) {
      w.click(w.centre(buttons.back()));
      EXPECT_TRUE(w.wait_gone(box->path, 10s)) << form << ": the box's button did not close it";
    }
    return seen;
  }

  TempDir dir_;
  PrivateDisplay* display_ = nullptr;
};

TEST_P(CompanionLook, IsTheSameOnItsOwnAsHosted) {
  const CompanionCase& c = std::get<0>(GetParam());
  const Seen alone = look_at(false);
  const Seen hosted = look_at(true);
  for (const auto& [what, a, h] : {std::tuple{"window", &alone.widgets, &hosted.widgets},
                                   std::tuple{"message box", &alone.box_widgets, &hosted.box_widgets}}) {
    ASSERT_FALSE(a->empty()) << what;
    ASSERT_EQ(a->size(), h->size()) << "the two forms of the " << what << " hold different widgets";
    std::string differ;
    int count = 0;
    for (std::size_t i = 0; i < a->size(); ++i)
      if ((*a)[i] != (*h)[i] && count++ < 40) differ += "\n  alone:  " + (*a)[i] + "\n  hosted: " + (*h)[i];
    EXPECT_EQ(count, 0) << count << " widgets of the " << what
                        << " differ (path, class, size asked, size got, font):" << differ;
  }

  ASSERT_FALSE(alone.box.empty()) << "no picture of the box on its own";
  ASSERT_FALSE(hosted.box.empty()) << "no picture of the box hosted";
  EXPECT_EQ(alone.box_size, hosted.box_size);
  const PixelCompare diff = differing_pixels(alone.box, hosted.box, 0);
  EXPECT_EQ(diff.changed, 0) << "of " << diff.pixels << " pixels";
  // Its ground is the tool's background, as Pillow finds the most common colour.
  const platform::ProcessResult common = run_tool(
      {"/usr/bin/python3", "-c",
       "import sys\nfrom PIL import Image\n"
       "im = Image.open(sys.argv[1]).convert('RGB')\n"
       "print('#%02x%02x%02x' % max(im.getcolors(1 << 24))[1])",
       alone.box.string()});
  ASSERT_EQ(common.exit_code, 0) << common.err_tail;
  EXPECT_EQ(common.out, std::string(c.bg) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Companions, CompanionLook,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(96, 144)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::to_string(std::get<1>(info.param)) + "dpi";
                         });

}  // namespace
}  // namespace qor::test
