// The file list's headings that are a sign the heading font lacks ("\u266a", "\u2699") show the very
// pixels Tk draws for those texts, plain and under the pointer and pressed, while the start opens no
// face for them. The converter is started as its main starts it, in a process and on a display of its
// own, at its start-up size; the headings are shot there, then drawn by Tk from their texts and shot
// again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/process.h"
#include "qorconvert/tests/started_main.h"
#include "qorconvert/tests/test_support.h"
#include "qorconvert/window/app.h"
#include "testing/private_display.h"
#include "testing/same_pixels.h"
#include "testing/temp_dir.h"
#include "testing/window_look.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kShotDir = "QOR_TEST_SHOT_DIR";

// The font files this process holds open or mapped.
std::set<std::string> open_font_files() {
  std::set<std::string> files;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    const fs::path target = fs::read_symlink(fd.path(), ec);
    if (!ec && target.string().starts_with("/usr/share/fonts/")) files.insert(target.string());
  }
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (const std::size_t at = line.find("/usr/share/fonts/"); at != std::string::npos) files.insert(line.substr(at));
  return files;
}

void xdo(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  EXPECT_EQ(qor::test::run_tool(std::move(args)).exit_code, 0);
}

// The headings that are a lone sign.
const std::vector<std::string> kSigns = {"audio", "custom"};

// In the start looked at: the list shot with each sign heading plain, under the pointer and pressed
// (the pointer then leaves it before the button is let go, so no sort runs), once as the converter
// draws the headings and once as Tk draws their texts.
void look(RaraViduzevApp& app, const fs::path& dir) {
  tk::Interp& in = app.root;
  ASSERT_TRUE(qor::test::move_pointer(in, 2, 2));
  ASSERT_TRUE(in.run_until([&] { return in.call({"winfo", "viewable", ".outer.bot"}) == "1"; }, 30s));
  in.update();
  ASSERT_EQ(in.call({"winfo", "width", "."}), "1100");
  ASSERT_EQ(in.call({"winfo", "height", "."}), "740");
  const std::string tree = *app.tree;
  for (const std::string& col : kSigns) {
    EXPECT_EQ(in.call({tree, "heading", col, "-text"}), "") << col;
    EXPECT_NE(in.call({tree, "heading", col, "-image"}), "") << col;
  }
  EXPECT_EQ(app._heading_text("audio"), "\u266a");
  EXPECT_EQ(app._heading_text("custom"), "\u2699");
  EXPECT_EQ(app._heading_text("codec"), "Codec");
  const std::set<std::string> at_start = open_font_files();

  const int tree_x = std::stoi(in.call({"winfo", "rootx", tree}));
  const int tree_y = std::stoi(in.call({"winfo", "rooty", tree}));
  // The middle of a heading on the screen: the columns stand side by side in their order.
  auto heading_middle = [&](const std::string& col) {
    int x = 0;
    for (std::string_view c : RaraViduzevApp::_COLS) {
      const int w = std::stoi(in.call({tree, "column", std::string(c), "-width"}));
      if (c == col) {
        EXPECT_EQ(in.call({tree, "identify", "region", x + w / 2, 10}), "heading") << col;
        return std::pair{tree_x + x + w / 2, tree_y + 10};
      }
      x += w;
    }
    return std::pair{0, 0};
  };
  auto shoot_all = [&](const std::string& tag) {
    ASSERT_TRUE(qor::test::move_pointer(in, 2, 2));
    in.update();
    ASSERT_TRUE(qor::test::shoot(in, tree, {}, dir / (tag + "-plain.ppm")));
    for (const std::string& col : kSigns) {
      const auto [x, y] = heading_middle(col);
      ASSERT_TRUE(qor::test::move_pointer(in, x, y));
      ASSERT_TRUE(in.run_until(
          [&] { return in.call({tree, "heading", col, "state"}).find("active") != std::string::npos; }, 10s));
      ASSERT_TRUE(qor::test::shoot(in, tree, {}, dir / (tag + "-" + col + "-hover.ppm")));
      xdo({"mousedown", "1"});
      ASSERT_TRUE(in.run_until(
          [&] { return in.call({tree, "heading", col, "state"}).find("pressed") != std::string::npos; }, 10s));
      ASSERT_TRUE(qor::test::shoot(in, tree, {}, dir / (tag + "-" + col + "-pressed.ppm")));
      ASSERT_TRUE(qor::test::move_pointer(in, 2, 2));
      xdo({"mouseup", "1"});
      ASSERT_TRUE(in.run_until(
          [&] { return in.call({tree, "heading", col, "state"}).find("pressed") == std::string::npos; }, 10s));
    }
  };
  shoot_all("ours");
  // No heading was sorted by.
  for (std::string_view c : RaraViduzevApp::_COLS)
    EXPECT_EQ(app._heading_text(std::string(c)), RaraViduzevApp::_HEAD_BASE.at(std::string(c)));

  // Tk's own drawing: the texts, in the theme's own heading layout.
  in.call({"ttk::style", "layout", "Treeview.Heading", in.call({"ttk::style", "layout", "Heading"})});
  for (const std::string& col : kSigns)
    in.call({tree, "heading", col, "-image", "", "-text", RaraViduzevApp::_HEAD_BASE.at(col)});
  shoot_all("tks");
  // Tk drew the signs from a face the start had not opened.
  std::set<std::string> opened;
  for (const std::string& f : open_font_files())
    if (!at_start.contains(f)) opened.insert(f);
  EXPECT_FALSE(opened.empty()) << "Tk opened no face for the signs' texts";
  std::ofstream(dir / "opened.txt") << (opened.empty() ? "" : *opened.begin()) << "\n";
}

// The start looked at, begun and composed as the converter's main begins and composes it.
TEST(DISABLED_ConverterHeadingsStart, ShootTheHeadings) {
  const char* dir = std::getenv(kShotDir);
  ASSERT_TRUE(dir);
  EXPECT_TRUE(test::run_main_and_look({}, [dir](RaraViduzevApp& app) { look(app, dir); }));
}

TEST(ConverterHeadings, SignHeadingsShowTksPixelsWithoutItsFallbackFace) {
  ASSERT_TRUE(qor::test::PrivateDisplay::get(96, "1920x1080x24").ok());
  const qor::test::TempDir dir("qorconvert-headings");
  fs::create_directories(dir.path() / "appdata");
  platform::ProcessSpec spec;
  spec.argv = {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=DISABLED_ConverterHeadingsStart.*",
               "--gtest_also_run_disabled_tests"};
  spec.cwd = dir.path();
  spec.env_set = {{kShotDir, dir.path().string()},
                  {"APPDATA", (dir.path() / "appdata").string()},
                  {"XDG_CONFIG_HOME", (dir.path() / "appdata").string()},
                  {"QORCONVERT_SI_PORT", std::to_string(test::free_port())}};
  spec.timeout = 150s;
  const platform::ProcessResult r = platform::run_process(spec);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err_tail;
  std::vector<std::string> shots = {"plain"};
  for (const std::string& col : kSigns)
    for (const char* state : {"hover", "pressed"})
      shots.push_back(col + "-" + state);
  for (const std::string& shot : shots) {
    SCOPED_TRACE(shot);
    const std::string verdict = qor::test::same_pixels(dir.path() / ("ours-" + shot + ".ppm"),
                                                       dir.path() / ("tks-" + shot + ".ppm"));
    EXPECT_EQ(verdict.substr(0, 10), "True None ") << verdict;
  }
  // The pictures differ where a heading is under the pointer, so each state was shot.
  for (const std::string& col : kSigns) {
    const std::string verdict = qor::test::same_pixels(dir.path() / "ours-plain.ppm",
                                                       dir.path() / ("ours-" + col + "-hover.ppm"));
    EXPECT_NE(verdict.substr(0, 10), "True None ") << verdict;
  }
  std::ifstream opened(dir.path() / "opened.txt");
  std::string face;
  std::getline(opened, face);
  EXPECT_TRUE(face.ends_with(".ttf") || face.ends_with(".otf")) << face;
}

}  // namespace
}  // namespace qorconvert
