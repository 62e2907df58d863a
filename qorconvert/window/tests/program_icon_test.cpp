// The converter's own files where it looks for them: the real program, started on a display of the
// test's own, gives its window the icon "qorconvert.png" from the program's folder.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/paths.h"
#include "platform/process.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/window/app.h"
#include "testing/private_display.h"
#include "qorconvert/tests/test_support.h"
#include "testing/x11_windows.h"
#include "raster/tests/pil_reference.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The numbers of a text, in order.
std::vector<unsigned long> numbers(const std::string& text) {
  std::vector<unsigned long> out;
  bool in_number = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      if (!in_number) out.push_back(0);
      out.back() = out.back() * 10 + static_cast<unsigned long>(c - '0');
      in_number = true;
    } else {
      in_number = false;
    }
  }
  return out;
}

// The icon property of window `w` as numbers: width, height, then ARGB pixels, row by row (read
// whole, as plain numbers: xprop otherwise cuts it short and shows it as a picture); empty while it
// has none.
std::vector<unsigned long> icon_property(qor::test::TestDisplay::WindowId w) {
  platform::ProcessSpec xprop;
  xprop.argv = {"xprop", "-len", "4194304", "-id", std::to_string(w), "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"};
  xprop.timeout = 20s;
  // xprop names the property with its type, "_NET_WM_ICON(CARDINAL) = ...": no digits before the values.
  const std::vector<unsigned long> shown = numbers(platform::run_process(xprop).out);
  return shown.size() > 2 ? shown : std::vector<unsigned long>{};
}

// The same numbers for the file `png`, as another reader sees it.
std::vector<unsigned long> icon_numbers(const fs::path& png) {
  return numbers(raster::testing::run(
      std::string(raster::testing::kPython) +
      " -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert(\"RGBA\"); "
      "print(*im.size, *[a << 24 | r << 16 | g << 8 | b for r, g, b, a in im.getdata()])' '" +
      png.string() + "'"));
}

// A window the converter opens later (a dialog, a companion tool) shows the same icon as the main
// window, and so does the main window still.
TEST(ProgramIcon, WindowsOpenedLaterShowTheIconToo) {
  ASSERT_TRUE(qor::test::PrivateDisplay::get(96, "1920x1080x24").ok()) << "no display of the test's own";
  qor::test::TestDisplay x;
  if (!x.ok()) GTEST_SKIP() << "no display";
  if (!raster::testing::have_pil()) GTEST_SKIP() << "python3 with PIL is not installed";
  const std::optional<fs::path> icon = _find_asset("qorconvert.png");
  ASSERT_TRUE(icon) << "qorconvert.png is missing";
  const std::vector<unsigned long> expected = icon_numbers(*icon);
  ASSERT_EQ(expected.size(), 2u + expected[0] * expected[1]);

  qor::test::TempDir dir;
  test::ScopedEnv appdata("APPDATA", dir.path().string());
  tk::Interp interp;
  RaraViduzevApp app(interp);
  std::optional<qor::test::TestDisplay::WindowId> main;
  ASSERT_TRUE(test::wait_until([&] {
    interp.update();
    const auto all = x.windows("QOR Convert");
    main = all.empty() ? std::nullopt : std::optional(all.front());
    return main && !icon_property(*main).empty();
  })) << "the main window has no icon";
  EXPECT_EQ(icon_property(*main), expected);

  for (const char* later : {".later", ".after_that"}) {
    interp.call({"toplevel", later});
    interp.call({"wm", "title", later, std::string("Window ") + later});
    std::optional<qor::test::TestDisplay::WindowId> w;
    ASSERT_TRUE(test::wait_until([&] {
      interp.update();
      const auto all = x.windows(std::string("Window ") + later);
      w = all.empty() ? std::nullopt : std::optional(all.front());
      return w && !icon_property(*w).empty();
    })) << later << " has no icon";
    EXPECT_EQ(icon_property(*w), expected) << later;
  }
  interp.update();
  EXPECT_EQ(icon_property(*main), expected);
}

TEST(ProgramIcon, TheWindowShowsTheProgramsOwnIcon) {
  ASSERT_TRUE(qor::test::PrivateDisplay::get(96, "1920x1080x24").ok()) << "no display of the test's own";
  qor::test::TestDisplay x;
  if (!x.ok()) GTEST_SKIP() << "no display";
  if (!raster::testing::have_pil()) GTEST_SKIP() << "python3 with PIL is not installed";
  // The icon is looked up where the program looks: its bundle folder is its own folder.
  const fs::path icon = test::program().parent_path() / "qorconvert.png";
  ASSERT_TRUE(fs::is_regular_file(icon)) << icon << " is missing";
  ASSERT_EQ(_find_asset("qorconvert.png"), icon);

  qor::test::TempDir dir;
  platform::ChildProcess child(test::program_in(dir.path()));
  const std::optional<qor::test::TestDisplay::WindowId> w = x.wait_window("QOR Convert");
  ASSERT_TRUE(w) << "no window";

  // The window property the window manager reads: width, height, then ARGB pixels, row by row
  // (read whole, as plain numbers: xprop otherwise cuts it short and shows it as a picture).
  platform::ProcessSpec xprop;
  xprop.argv = {"xprop", "-len", "4194304", "-id", std::to_string(*w), "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"};
  xprop.timeout = 20s;
  std::vector<unsigned long> shown;
  // The icon is written in pieces once the window's first view is drawn: a reading may come between
  // two of them, so the wait goes on until the property holds as many pixels as it says it has.
  ASSERT_TRUE(test::wait_until([&] {
    shown = numbers(platform::run_process(xprop).out);
    return shown.size() > 2 && shown.size() == 2 + shown[0] * shown[1];
  })) << "the window has no whole icon (" << shown.size() << " numbers)";
  // The same file as another reader sees it.
  const std::string want = raster::testing::run(
      std::string(raster::testing::kPython) +
      " -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert(\"RGBA\"); "
      "print(*im.size, *[a << 24 | r << 16 | g << 8 | b for r, g, b, a in im.getdata()])' '" +
      icon.string() + "'");
  const std::vector<unsigned long> expected = numbers(want);
  ASSERT_GT(expected.size(), 2u);
  // xprop names the property with its type, "_NET_WM_ICON(CARDINAL) = ...": no digits before the values.
  EXPECT_EQ(shown.size(), expected.size());
  EXPECT_EQ(shown, expected);

  x.close(*w);
  const platform::ProcessResult r = child.wait();
  EXPECT_EQ(r.exit_code, 0) << r.err_tail;
}

}  // namespace
}  // namespace qorconvert
