// The programs read the font files Tk draws with through streams instead of mapping them: the text on
// the screen stays pixel for pixel what a bare `wish` draws, and no font file is mapped.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "qorconvert/tests/test_support.h"
#include "testing/mapped_files.h"
#include "testing/same_pixels.h"
#include "testing/temp_dir.h"
#include "testing/x11_windows.h"
#include "tk/tk.h"

namespace {

namespace fs = std::filesystem;

// Labels in the suite's interface fonts and sizes, with the symbols the tools show that those fonts
// lack (each drawn from a fallback face), then the window shot by ImageMagick into $shot. The same
// script runs in this process and in a bare wish.
constexpr const char* kLabels = R"tcl(
wm geometry . 760x300+0+0
. configure -background #16161c
set n 0
foreach font {{{Noto Sans} 9} {{Noto Sans} 9 bold} {{Noto Sans} 12} {{Noto Sans} 20}
              {{DejaVu Sans Mono} 14 bold}} {
  label .l[incr n] -font $font -foreground #e6e6e6 -background #16161c -anchor w -text \
    "LTC Generator 01:00:00:00 \u23f1 \u25a6 \u26a1 \u2630 \u2795 \u23f8 \u23f9 \u23ee \u23f5 \u27f2 \u2715 \u25b6 \u25bc \u25be \u266a \u2699 \u21c4 \u27f3 \u2192 \U0001f5a5"
  pack .l$n -fill x
}
update
after 200
update
exec import -window [winfo id .] $shot
)tcl";

// What the file descriptors of process `pid` lead to.
std::vector<std::string> open_files(const std::string& pid) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + pid + "/fd", ec)) {
    const fs::path target = fs::read_symlink(e.path(), ec);
    if (!ec) out.push_back(target.string());
  }
  return out;
}

bool is_font_file(const std::string& path) {
  return path.ends_with(".ttf") || path.ends_with(".otf") || path.ends_with(".ttc") || path.ends_with(".pfb");
}

// The lines of /proc/<pid>/maps that map a font file.
std::vector<std::string> mapped_fonts(const std::string& pid) {
  std::vector<std::string> out;
  std::string maps = qor::test::mapped_files(pid);
  for (std::size_t at = 0; at < maps.size();) {
    const std::size_t end = std::min(maps.find('\n', at), maps.size());
    const std::string line = maps.substr(at, end - at);
    if (is_font_file(line)) out.push_back(line);
    at = end + 1;
  }
  return out;
}

// The count of font files among `files`.
int font_files(const std::vector<std::string>& files) {
  int n = 0;
  for (const std::string& f : files) n += is_font_file(f);
  return n;
}

TEST(FontFileReads, TextIsDrawnPixelForPixelAsWishDrawsItAndNoFontFileIsMapped) {
  qor::test::TempDir dir;
  const fs::path ours = dir.path() / "ours.png";
  const fs::path wish = dir.path() / "wish.png";

  tk::Interp interp;
  interp.call({"set", "shot", ours.string()});
  interp.eval_constant(kLabels);
  // Tk opened its faces (the interface font and the fallback faces of the symbols) and keeps them
  // open, each read through its own descriptor; none is mapped.
  EXPECT_GE(font_files(open_files("self")), 3);
  EXPECT_TRUE(mapped_fonts("self").empty()) << mapped_fonts("self").front();

  const fs::path script = dir.path() / "labels.tcl";
  {
    std::ofstream out(script);
    out << "set shot {" << wish.string() << "}\n" << kLabels << "\nexit 0\n";
  }
  platform::ProcessSpec spec;
  spec.argv = {"wish", script.string()};
  spec.timeout = std::chrono::seconds(60);
  const platform::ProcessResult r = platform::run_process(spec);
  ASSERT_EQ(r.exit_code, 0) << r.err_tail;

  // Pillow judges: the same size, every pixel the same, and text in many shades (smoothed edges).
  const std::string verdict = qor::test::same_pixels(ours, wish);
  ASSERT_EQ(verdict.substr(0, 10), "True None ") << verdict;
  EXPECT_GT(std::stoi(verdict.substr(10)), 20) << verdict;
}

// The four programs and the titles of their first windows.
struct Program {
  const char* exe;
  const char* title;
};
const Program kPrograms[] = {
    {QORCONVERT_EXE, "QOR Convert"},
    {QORGENERATOR_EXE, "QOR Generator \u2014 LTC timecode, test patterns & A/V sync"},
    {QORPIXELMAP_EXE, "QOR Pixelmap \u2014 test patterns & LED cabling planner"},
    {QORSYNC_EXE, "QOR Sync \u2014 folder synchronisation"},
};

// Each program, standing at its first window, has its fonts open and none mapped.
TEST(FontFileReads, TheProgramsMapNoFontFile) {
  qor::test::TestDisplay x;
  ASSERT_TRUE(x.ok());
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.title);
    qor::test::TempDir dir;
    platform::ProcessSpec spec;
    spec.argv = {p.exe};
    spec.cwd = dir.path();
    // The converter's single-instance port is one of its own, so it never hands over to another.
    spec.env_set = {{"APPDATA", dir.path().string()},
                    {"XDG_CONFIG_HOME", dir.path().string()},
                    {"QORCONVERT_SI_PORT", std::to_string(qorconvert::test::free_port())}};
    spec.timeout = std::chrono::seconds(60);
    platform::ChildProcess child(spec);
    ASSERT_TRUE(child.started()) << child.error();
    const std::optional<qor::test::TestDisplay::WindowId> w = x.wait_window(p.title);
    ASSERT_TRUE(w) << "no window";
    // The work put off until after the first drawing has had its time.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::string pid = std::to_string(child.pid());
    EXPECT_GE(font_files(open_files(pid)), 2);
    const std::vector<std::string> mapped = mapped_fonts(pid);
    EXPECT_TRUE(mapped.empty()) << mapped.front();
    child.kill();
    child.wait();
  }
}

}  // namespace
