// A tool's dropdown lists in its own dark colours and font, opened as a user opens them (a real click
// on the box's arrow): no light Tk default shows in them, and a box of the host's in the same
// interpreter keeps the list the host gave it. A value picked from a flat dropdown's list with a
// click stands selected in the flat look's colour, not the theme's blue or grey, with the focus in
// the box and after it has left.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "testing/temp_dir.h"
#include "testing/window_look.h"
#include "tk/tk.h"
#include "ui/flat_look.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int winfo(tk::Interp& in, const char* what, const std::string& w) { return std::stoi(in.call({"winfo", what, w})); }

// A real click on the arrow of the box `cb` (found where the box draws it); whether its list came up.
bool open_list(tk::Interp& in, const std::string& cb) {
  in.update();
  const int h = winfo(in, "height", cb);
  int x = winfo(in, "width", cb) - 1;
  while (x > 0 && in.call({cb, "identify", "element", x, h / 2}).find("arrow") == std::string::npos) --x;
  if (x <= 0) return false;
  const std::string rx = std::to_string(winfo(in, "rootx", cb) + x - 3), ry = std::to_string(winfo(in, "rooty", cb) + h / 2);
  // A synchronous move waits for a motion, which never comes when the pointer is there already.
  if (in.call({"winfo", "pointerxy", "."}) != rx + " " + ry &&
      qor::test::run_tool({"xdotool", "mousemove", "--sync", rx, ry}).exit_code != 0)
    return false;
  if (qor::test::run_tool({"xdotool", "click", "1"}).exit_code != 0) return false;
  return in.run_until([&] { return in.window_exists(cb + ".popdown") && in.call({"winfo", "viewable", cb + ".popdown"}) == "1"; }, 10s);
}

void close_list(tk::Interp& in, const std::string& cb) {
  qor::test::run_tool({"xdotool", "key", "Escape"});
  EXPECT_TRUE(in.run_until([&] { return in.call({"winfo", "ismapped", cb + ".popdown"}) == "0"; }, 10s));
}

// The pixels of `file` (a PPM that shoot wrote): width, height, and each pixel's channels.
struct Picture {
  int width = 0, height = 0;
  std::string rgb;
  int max_channel(int x, int y) const {
    const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) + (static_cast<std::size_t>(y) * width + x) * 3;
    return std::max({p[0], p[1], p[2]});
  }
};
Picture read_ppm(const fs::path& file) {
  Picture p;
  std::ifstream f(file, std::ios::binary);
  std::string magic;
  int depth = 0;
  f >> magic >> p.width >> p.height >> depth;
  f.get();
  p.rgb.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return p;
}

TEST(DropdownList, TakesTheToolsColoursAndLeavesTheHostsListsAlone) {
  qor::test::TempDir dir;
  tk::Interp in;
  in.call({"ttk::style", "theme", "use", "clam"});
  // The host colours its own lists and gives them a font through the option database, as the
  // converter does.
  in.call({"option", "add", "*TCombobox*Listbox.background", "#303036"});
  in.call({"option", "add", "*TCombobox*Listbox.font", tk::Obj::list({"DejaVu Sans", 7})});
  in.call({"ttk::style", "configure", "T.Vertical.TScrollbar", "-background", "#22222a", "-troughcolor", "#141416",
           "-bordercolor", "#141416", "-lightcolor", "#22222a", "-darkcolor", "#22222a", "-arrowcolor", "#9a9aa5"});
  ui::style_dropdown_frame(in, "T.ComboboxPopdownFrame", "#22222a", "#2a2a33");
  std::vector<std::string> values;
  for (int i = 0; i < 30; ++i) values.push_back("Choice " + std::to_string(i));
  for (const char* cb : {".host", ".tool"}) {
    in.call({"ttk::combobox", cb, "-state", "readonly", "-values", tk::Obj::list(std::vector<tk::Obj>(values.begin(), values.end()))});
    in.call({"pack", cb, "-padx", 20, "-pady", 20});
  }
  int own_runs = 0;
  in.call({".tool", "configure", "-postcommand", in.command(".", [&] { ++own_runs; })});
  const ui::DropdownList look{"T.ComboboxPopdownFrame", "T.Vertical.TScrollbar", "#22222a", "#e6e6e6", "#2b3b52",
                              "#e6e6e6", tk::Obj::list({"DejaVu Sans", 10})};
  ui::dark_dropdown_list(in, ".tool", look);
  // Nothing is made before the list first opens.
  EXPECT_FALSE(in.window_exists(".tool.popdown"));
  in.call({"wm", "geometry", ".", "+0+0"});
  ASSERT_TRUE(in.run_until([&] { return in.call({"winfo", "viewable", ".tool"}) == "1"; }, 10s));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first opening" : "second opening");
    ASSERT_TRUE(open_list(in, ".tool"));
    EXPECT_EQ(own_runs, round + 1) << "the box's own -postcommand runs each time";
    const std::string list = ".tool.popdown.f.l";
    EXPECT_EQ(in.call({list, "cget", "-background"}), "#22222a");
    EXPECT_EQ(in.call({list, "cget", "-foreground"}), "#e6e6e6");
    EXPECT_EQ(in.call({list, "cget", "-selectbackground"}), "#2b3b52");
    EXPECT_EQ(in.call({list, "cget", "-font"}), "{DejaVu Sans} 10");
    EXPECT_EQ(in.call({".tool.popdown.f", "cget", "-style"}), "T.ComboboxPopdownFrame");
    EXPECT_EQ(in.call({".tool.popdown", "cget", "-background"}), "#22222a");
    EXPECT_EQ(in.call({".tool.popdown.f.sb", "cget", "-style"}), "T.Vertical.TScrollbar");
    EXPECT_TRUE(in.run_until([&] { return in.call({"winfo", "ismapped", ".tool.popdown.f.sb"}) == "1"; }, 10s))
        << "30 values: the list scrolls";
    // Its picture: the outline, the rows, the selected row and the scroll bar all dark; the light
    // pixels are the texts' (fewer than a fifth).
    const fs::path shot = dir.path() / "list.ppm";
    ASSERT_TRUE(qor::test::shoot(in, ".tool.popdown", {}, shot));
    const Picture p = read_ppm(shot);
    ASSERT_GT(p.width, 20);
    ASSERT_GT(p.height, 20);
    for (int x = 0; x < p.width; ++x) {
      EXPECT_LT(p.max_channel(x, 0), 0x60) << "outline at " << x << ",0";
      EXPECT_LT(p.max_channel(x, p.height - 1), 0x60) << "outline at " << x << "," << p.height - 1;
    }
    for (int y = 0; y < p.height; ++y) {
      EXPECT_LT(p.max_channel(0, y), 0x60) << "outline at 0," << y;
      EXPECT_LT(p.max_channel(p.width - 1, y), 0x60) << "outline at " << p.width - 1 << "," << y;
    }
    long long light = 0;
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) light += p.max_channel(x, y) >= 0xa0;
    EXPECT_LT(light * 5, static_cast<long long>(p.width) * p.height);
    close_list(in, ".tool");
  }

  // The host's box keeps the host's list, Tk's own frame and scroll bar.
  ASSERT_TRUE(open_list(in, ".host"));
  EXPECT_EQ(in.call({".host.popdown.f.l", "cget", "-background"}), "#303036");
  EXPECT_EQ(in.call({".host.popdown.f.l", "cget", "-font"}), "{DejaVu Sans} 7");
  EXPECT_EQ(in.call({".host.popdown.f", "cget", "-style"}), "ComboboxPopdownFrame");
  EXPECT_EQ(in.call({".host.popdown.f.sb", "cget", "-style"}), "");
  close_list(in, ".host");
}

// How many pixels of the picture `file` have each of `colours` ("#rrggbb"), as Pillow counts them.
std::vector<long long> colour_counts(const fs::path& file, const std::vector<std::string>& colours) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c",
                                   "import sys\nfrom PIL import Image\n"
                                   "seen = {'#%02x%02x%02x' % c: n for n, c in "
                                   "Image.open(sys.argv[1]).convert('RGB').getcolors(1 << 24)}\n"
                                   "print(' '.join(str(seen.get(c, 0)) for c in sys.argv[2:]))",
                                   file.string()};
  argv.insert(argv.end(), colours.begin(), colours.end());
  const platform::ProcessResult r = qor::test::run_tool(argv);
  std::vector<long long> out;
  std::istringstream in(r.out);
  for (long long n = 0; in >> n;) out.push_back(n);
  return out;
}

TEST(FlatDropdown, APickedValueStandsSelectedInTheFlatColour) {
  qor::test::TempDir dir;
  tk::Interp in;
  in.call({"ttk::style", "theme", "use", "clam"});
  const ui::FlatColours c{"#141416", "#1c1c22", "#22222a", "#e6e6e6", "#9a9aa5", "#3aa76d", "#2a2a33"};
  ui::style_flat_combobox(in, "T.TCombobox", c);
  in.call({"ttk::combobox", ".box", "-state", "readonly", "-style", "T.TCombobox", "-width", 20, "-values",
           tk::Obj::list({"Mirror left to right", "Two-way"})});
  in.call({"entry", ".other"});
  in.call({"pack", ".box", ".other", "-padx", 20, "-pady", 20});
  in.call({"wm", "geometry", ".", "+0+0"});
  ASSERT_TRUE(in.run_until([&] { return in.call({"winfo", "viewable", ".box"}) == "1"; }, 10s));
  ASSERT_TRUE(open_list(in, ".box"));
  // A click on the first row picks it, as a user picks a value.
  const std::string list = ".box.popdown.f.l";
  in.update();
  const std::vector<std::string> row = in.call_list({list, "bbox", 0});
  ASSERT_EQ(row.size(), 4u);
  const int x = winfo(in, "rootx", list) + std::stoi(row[0]) + std::stoi(row[2]) / 2;
  const int y = winfo(in, "rooty", list) + std::stoi(row[1]) + std::stoi(row[3]) / 2;
  ASSERT_EQ(qor::test::run_tool({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)}).exit_code, 0);
  ASSERT_EQ(qor::test::run_tool({"xdotool", "click", "1"}).exit_code, 0);
  ASSERT_TRUE(in.run_until([&] { return in.call({"winfo", "ismapped", ".box.popdown"}) == "0"; }, 10s));
  ASSERT_EQ(in.call({".box", "get"}), "Mirror left to right");
  ASSERT_EQ(in.call({".box", "selection", "present"}), "1") << "the pick selects the box's text";
  // Off the box, where the pointer lights nothing up.
  ASSERT_EQ(qor::test::run_tool({"xdotool", "mousemove", "--sync", "600", "600"}).exit_code, 0);
  for (const bool focused : {true, false}) {
    SCOPED_TRACE(focused ? "with the focus in the box" : "with the focus elsewhere");
    in.call({"focus", "-force", focused ? ".box" : ".other"});
    ASSERT_TRUE(in.run_until([&] { return in.call({"focus"}) == (focused ? ".box" : ".other"); }, 10s));
    const fs::path shot = dir.path() / (focused ? "focused.ppm" : "unfocused.ppm");
    ASSERT_TRUE(qor::test::shoot(in, ".box", {}, shot));
    // The theme's selection colours (blue with the focus, its grey without) and the flat look's.
    const std::vector<long long> n = colour_counts(shot, {"#4a6984", "#9e9a91", ui::FLAT_SELECTION});
    ASSERT_EQ(n.size(), 3u);
    EXPECT_EQ(n[0], 0) << "the theme's blue";
    EXPECT_EQ(n[1], 0) << "the theme's grey";
    EXPECT_GT(n[2], 50) << "the selected text's ground";
  }
}

}  // namespace
