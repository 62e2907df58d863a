// The box that tells what a tool set aside at its start, as a user meets it: the generator and the
// pixel map started from their own `main` on a state file that is not JSON, and opened from the
// converter's header buttons on one, on a 1920x1080 screen at 96 and 144 DPI. The box comes up
// centred over the tool's window and inside the screen (as xwininfo places the two), in the tool's
// dark colours (its picture judged by Pillow), and its OK closes it at a real click.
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

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct NoticeCase {
  const char* name;     // the case, as ctest lists it
  const char* program;  // the program started
  const char* title;    // the beginning of its window's title
  const char* button;   // the converter's header button that opens the tool ("" stand-alone)
  const char* state;    // the tool's state file, damaged
  const char* bg;       // the tool's window background
};
inline void PrintTo(const NoticeCase& c, std::ostream* out) {
  *out << c.name;
}

const NoticeCase kCases[] = {
    {"Generator", "qorgenerator", "QOR Generator", "", "qorgenerator_state.json", "#0b0b0e"},
    {"Pixelmap", "qorpixelmap", "QOR Pixelmap", "", "qorpixelmap_state.json", "#141416"},
    {"GeneratorFromTheConverter", "qorconvert", "QOR Convert", "\u23f1  Generator", "qorgenerator_state.json", "#0b0b0e"},
    {"PixelmapFromTheConverter", "qorconvert", "QOR Convert", "\u25a6  Pixelmap", "qorpixelmap_state.json", "#141416"},
};

platform::ProcessResult run(std::vector<std::string> argv) {
  platform::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.timeout = 60s;
  return platform::run_process(spec);
}

// A window's place and size on the screen, as xwininfo gives them.
struct Placed {
  int x = -1, y = -1, width = 0, height = 0;
};
Placed xwininfo(const std::string& id) {
  Placed p;
  std::istringstream in(run({"xwininfo", "-id", id}).out);
  for (std::string line; std::getline(in, line);) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon);
    int* field = key.find("Absolute upper-left X") != std::string::npos ? &p.x
                 : key.find("Absolute upper-left Y") != std::string::npos ? &p.y
                 : key.find("Width") != std::string::npos                 ? &p.width
                 : key.find("Height") != std::string::npos                ? &p.height
                                                                          : nullptr;
    if (field) *field = std::stoi(line.substr(colon + 1));
  }
  return p;
}

// Pillow on a picture of the window `id`: its most common colour, and how many of its pixels are
// light (a channel at half or more) out of how many.
struct Look {
  std::string common;
  long long light = -1, pixels = 0;
};
Look pillow_look(const std::string& id, const fs::path& png) {
  Look l;
  if (run({"import", "-window", id, png.string()}).exit_code != 0) return l;
  const platform::ProcessResult r =
      run({"/usr/bin/python3", "-c",
           "import sys\nfrom PIL import Image\n"
           "im = Image.open(sys.argv[1]).convert('RGB')\n"
           "colours = im.getcolors(1 << 24)\n"
           "top = max(colours)[1]\n"
           "light = sum(n for n, c in colours if max(c) >= 128)\n"
           "print('#%02x%02x%02x' % top, light, im.size[0] * im.size[1])",
           png.string()});
  if (r.exit_code != 0) return l;
  std::istringstream in(r.out);
  in >> l.common >> l.light >> l.pixels;
  return l;
}

class StartNotice : public ::testing::TestWithParam<std::tuple<NoticeCase, int>> {
 protected:
  void SetUp() override {
    display_ = &PrivateDisplay::get(std::get<1>(GetParam()), "1920x1080x24");
    ASSERT_TRUE(display_->ok()) << "Xvfb did not start";
  }

  TempDir dir_;
  PrivateDisplay* display_ = nullptr;
};

TEST_P(StartNotice, ComesUpCentredOverTheToolInItsColoursAndClosesWithOk) {
  const NoticeCase& c = std::get<0>(GetParam());
  const fs::path settings = dir_.path() / "appdata" / "QOR Convert";
  fs::create_directories(settings);
  std::ofstream(settings / c.state) << "{\"not\": json";
  Walker w(*display_, c.program, {}, dir_.path());
  ASSERT_TRUE(w.wait_up(c.title)) << c.program << " did not show its window: " << w.error();
  if (*c.button) {
    std::vector<Spot> found;
    ASSERT_TRUE(poll([&] { return !(found = w.find(".", c.button)).empty(); }, 20s)) << "no " << c.button;
    const std::vector<Toplevel> before = w.toplevels();
    w.click(found.front());
    ASSERT_TRUE(w.wait_new(before)) << "clicking " << c.button << " opened no window";
  }
  std::optional<Toplevel> box;
  ASSERT_TRUE(poll([&] {
    for (const Toplevel& t : w.toplevels())
      if (t.path.ends_with(".start_notice")) box = t;
    return box.has_value();
  }, 20s)) << "no start notice came up";
  const std::string parent = box->path == ".start_notice" ? "." : box->path.substr(0, box->path.rfind('.'));
  ASSERT_TRUE(w.toplevel(parent)) << parent << " is not on the screen";
  w.settle();

  // Where the X server shows the two (the windows the screen holds for them).
  const Placed b = xwininfo(w.ask({"wm", "frame", box->path}));
  const Placed p = xwininfo(w.ask({"wm", "frame", parent}));
  ASSERT_GT(b.width, 0);
  ASSERT_GT(p.width, 0);
  EXPECT_LE(std::abs((b.x + b.width / 2) - (p.x + p.width / 2)), 1)
      << "the box " << b.width << "x" << b.height << "+" << b.x << "+" << b.y << ", its window " << p.width << "x"
      << p.height << "+" << p.x << "+" << p.y;
  EXPECT_LE(std::abs((b.y + b.height / 2) - (p.y + p.height / 2)), 1)
      << "the box " << b.width << "x" << b.height << "+" << b.x << "+" << b.y << ", its window " << p.width << "x"
      << p.height << "+" << p.x << "+" << p.y;
  EXPECT_TRUE(b.x >= 0 && b.y >= 0 && b.x + b.width <= 1920 && b.y + b.height <= 1080)
      << "the box lies at " << b.x << "," << b.y << " (" << b.width << "x" << b.height << ")";

  // Dark as its tool: the tool's background behind a text and a button, whose letters are the few
  // light pixels.
  const Look look = pillow_look(w.ask({"winfo", "id", box->path}), dir_.path() / "notice.png");
  ASSERT_GT(look.pixels, 0) << "no picture of the box";
  EXPECT_EQ(look.common, c.bg);
  EXPECT_LT(look.light * 10, look.pixels) << look.light << " of its " << look.pixels << " pixels are light";

  // Its OK, clicked.
  std::vector<Spot> ok;
  ASSERT_TRUE(poll([&] { return !(ok = w.find(box->path, "OK")).empty(); }, 10s)) << "no OK in the box";
  w.click(ok.front());
  EXPECT_TRUE(w.wait_gone(box->path)) << "OK did not close the box";
  EXPECT_TRUE(w.toplevel(parent)) << "the tool's window went with the box";
}

INSTANTIATE_TEST_SUITE_P(Tools, StartNotice, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(96, 144)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::to_string(std::get<1>(info.param)) + "dpi";
                         });

}  // namespace
}  // namespace qor::test
