// The signs in front of the notebook's tab texts, which the tabs' font lacks: the window draws each
// as the tab's image, with the very pixels Tk draws for the whole text, and the faces Tk would fall
// back to for them stay closed. The window started as the program starts it, on a display of the
// case's own, at its start-up size; stand-alone and in a host's window on the converter's theme.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "qorgenerator/generator_tool.h"
#include "qorgenerator/tests/x_input.h"
#include "qorgenerator/window/window_entry.h"
#include "testing/mapped_files.h"
#include "testing/same_pixels.h"
#include "testing/temp_dir.h"
#include "testing/window_look.h"

namespace qorgenerator {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The faces Tk falls back to for the tabs' signs in the interface's bold font.
const char* const FALLBACK_FACES[] = {"NotoSansSymbols2-Regular.ttf", "DejaVuSans-Bold.ttf"};

using qor::test::face_open;

int winfo(tk::Interp& in, const char* what, const std::string& w) { return std::stoi(in.call({"winfo", what, w})); }

// The middle of the tab `index` of `nb` on the screen, found where the notebook draws it.
std::pair<int, int> tab_middle(tk::Interp& in, const std::string& nb, int index) {
  const std::string want = std::to_string(index);
  const int width = winfo(in, "width", nb);
  for (int y = 2; y < 60; y += 2)
    for (int x = 0; x < width; ++x) {
      if (in.call({nb, "identify", "tab", x, y}) != want) continue;
      int end = x;
      while (end + 1 < width && in.call({nb, "identify", "tab", end + 1, y}) == want) ++end;
      return {winfo(in, "rootx", nb) + (x + end) / 2, winfo(in, "rooty", nb) + y + 4};
    }
  ADD_FAILURE() << "no tab " << index << " drawn";
  return {0, 0};
}

struct Start {
  bool standalone;
  const char* theme;  // the host's theme (the converter's is clam)
};
void PrintTo(const Start& s, std::ostream* out) {
  *out << (s.standalone ? std::string("stand-alone") : std::string("hosted on ") + s.theme);
}

class TabSigns : public ::testing::TestWithParam<Start> {
 protected:
  void SetUp() override {
    ::setenv("APPDATA", dir_.path().c_str(), 1);
    ::setenv("HOME", dir_.path().c_str(), 1);
    DPI_SCALE = 1.0;
    interp_ = std::make_unique<tk::Interp>();
  }
  void TearDown() override {
    if (!window_.empty() && interp_->window_exists(window_)) close_window(*interp_, window_);
    interp_.reset();
  }
  tk::Interp& tk() { return *interp_; }

  // The tab row of the notebook as the screen shows it, in each state a tab can take: the first tab
  // selected with the pointer off the window, the pointer over another tab and over the selected
  // one, a tab disabled. The pages below the row are blacked out. The pictures' files.
  std::vector<fs::path> shoot_tab_row(QORGeneratorTab& tab, const std::string& name) {
    tk::Interp& in = tk();
    const std::vector<std::string> pages = in.call_list({tab.nb, "tabs"});
    const qor::test::Mask page = qor::test::mask_of(in, tab.nb, in.call({tab.nb, "select"}));
    const qor::test::Mask below = {0, page[1], winfo(in, "width", tab.nb), winfo(in, "height", tab.nb) - page[1]};
    std::vector<fs::path> files;
    auto shot = [&](const std::string& state) {
      files.push_back(dir_.path() / (name + "_" + state + ".ppm"));
      EXPECT_TRUE(qor::test::shoot(in, tab.nb, {below}, files.back())) << state;
    };
    const int off_x = winfo(in, "rootx", window_) + winfo(in, "width", window_) - 5;
    const int off_y = winfo(in, "rooty", window_) + winfo(in, "height", window_) - 5;
    testing::move_pointer(in, off_x, off_y);
    in.update();
    shot("rest");
    for (const int index : {1, 0}) {
      const auto [x, y] = tab_middle(in, tab.nb, index);
      testing::move_pointer(in, x, y);
      in.update();
      EXPECT_EQ(in.call({tab.nb, "identify", "tab", x - winfo(in, "rootx", tab.nb), y - winfo(in, "rooty", tab.nb)}),
                std::to_string(index));
      shot("pointer_on_" + std::to_string(index));
    }
    testing::move_pointer(in, off_x, off_y);
    in.call({tab.nb, "tab", pages.at(2), "-state", "disabled"});
    shot("disabled");
    in.call({tab.nb, "tab", pages.at(2), "-state", "normal"});
    in.update();
    return files;
  }

  qor::test::TempDir dir_{"qorgen-tab-signs"};
  std::unique_ptr<tk::Interp> interp_;
  std::string window_;
};

TEST_P(TabSigns, AreDrawnAsTkDrawsTheWholeTextsAndOpenNoFallbackFace) {
  tk::Interp& in = tk();
  if (GetParam().standalone) {
    window_ = open_window_standalone(in);
  } else {
    in.call({"ttk::style", "theme", "use", GetParam().theme});
    in.call({"wm", "withdraw", "."});
    window_ = open_window(in, ".");
  }
  QORGeneratorTab* found = generator_tab_of(window_);
  ASSERT_NE(found, nullptr);
  QORGeneratorTab& tab = *found;
  ASSERT_TRUE(in.run_until([&] { return in.call({"winfo", "viewable", tab.timeline_canvas}) == "1"; }, 10s));
  in.update();

  // Each tab shows its sign as an image, and its text reads whole.
  const std::vector<std::string> pages = in.call_list({tab.nb, "tabs"});
  const std::vector<std::string> texts{"\u23f1  LTC Generator", "\u25a6  Test Patterns", "\u26a1  A/V Sync",
                                       "\u2630  Queue & Presets"};
  ASSERT_EQ(pages.size(), texts.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(tab._tab_text(pages[i]), texts[i]);
    EXPECT_NE(in.call({tab.nb, "tab", pages[i], "-image"}), "") << texts[i];
  }
  // The tool's own tab style sets the text after the image; a host's tabs keep Tk's default.
  EXPECT_EQ(in.call({"ttk::style", "lookup", "TNotebook.Tab", "-space"}), "");
  for (const char* face : FALLBACK_FACES)
    EXPECT_FALSE(face_open(face)) << face;

  const std::vector<fs::path> ours = shoot_tab_row(tab, "ours");
  const std::string requested = in.call({"winfo", "reqwidth", tab.nb}) + "x" + in.call({"winfo", "reqheight", tab.nb});

  // The same tabs with their whole texts, as Tk draws them.
  for (std::size_t i = 0; i < pages.size(); ++i)
    in.call({tab.nb, "tab", pages[i], "-image", "", "-compound", "none", "-text", texts[i]});
  in.update();
  EXPECT_EQ(in.call({"winfo", "reqwidth", tab.nb}) + "x" + in.call({"winfo", "reqheight", tab.nb}), requested);
  const std::vector<fs::path> tks = shoot_tab_row(tab, "tk");
  ASSERT_EQ(ours.size(), tks.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const std::string verdict = qor::test::same_pixels(ours[i], tks[i]);
    EXPECT_EQ(verdict.substr(0, 10), "True None ") << ours[i].filename() << ": " << verdict;
    // Smoothed text on both grounds, and the edges.
    EXPECT_GT(std::stoi(verdict.substr(verdict.rfind(' ') + 1)), 20) << verdict;
  }
  // Tk's own drawing of the signs opens the faces the images spared.
  for (const char* face : FALLBACK_FACES)
    EXPECT_TRUE(face_open(face)) << face;
}

INSTANTIATE_TEST_SUITE_P(Starts, TabSigns,
                         ::testing::Values(Start{true, ""}, Start{false, "clam"}),
                         [](const ::testing::TestParamInfo<Start>& info) {
                           return info.param.standalone ? std::string("StandAlone")
                                                        : std::string("HostedOn_") + info.param.theme;
                         });

}  // namespace
}  // namespace qorgenerator
