// The work the converter's start leaves until its window is drawn or first needed (the input
// contexts, tkdnd, the tool checks, libmpv for the first per-file dialog) shows, once done, what the
// same window shows when that work is done at the start. Each start is the program's own in a process
// of its own (this test program, composed as the converter's main composes it, on a clip named on
// its command line), so that nothing loaded once per process carries over from one start to the next.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "qorconvert/file_dialog/file_settings_dialog.h"
#include "qorconvert/tests/started_main.h"
#include "qorconvert/tests/test_support.h"
#include "qorconvert/window/app.h"
#include "qorconvert/window/window_system.h"
#include "testing/private_display.h"
#include "testing/temp_dir.h"
#include "testing/window_look.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the parent tells the start it looks at: where to write what it saw, which case's step runs at
// the start ("" for none), and the clip to start on.
constexpr const char* kLookDir = "QOR_TEST_LOOK_DIR";
constexpr const char* kAtStart = "QOR_TEST_AT_START";
constexpr const char* kClip = "QOR_TEST_CLIP";

struct LateStep {
  const char* name;
  DeferredSteps at_start;  // the steps as the converter runs them when this one is done at the start
};
void PrintTo(const LateStep& s, std::ostream* out) { *out << s.name; }

const LateStep kSteps[] = {
    {"InputContexts", {.input_contexts = false}},
    {"Tkdnd", {.tkdnd = false}},
    {"ToolChecks", {.tool_checks = false}},
    {"MpvPreload", {.mpv_preload = false}},
    {"All", {.input_contexts = false, .tkdnd = false, .tool_checks = false, .mpv_preload = false}},
};

void write_lines(const fs::path& file, const std::vector<std::string>& lines) {
  std::ofstream out(file);
  for (const std::string& l : lines) out << l << "\n";
}

std::vector<std::string> read_lines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

void xdo(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  EXPECT_EQ(qor::test::run_tool(std::move(args)).exit_code, 0);
}

void move_pointer(tk::Interp& in, int x, int y) { EXPECT_TRUE(qor::test::move_pointer(in, x, y)); }

// In the start being looked at: once the start's late work has run, what the main window shows;
// then a real double click on the clip's row and, once its player shows the clip's first frame,
// what the per-file settings dialog shows. Closes the window as its close button does.
void look(RaraViduzevApp& app, const fs::path& dir) {
  tk::Interp& in = app.root;
  // The pointer off the window, where no hover lights anything up; it is where the last start left it.
  move_pointer(in, 2, 2);
  const bool dnd = DND_AVAILABLE();
  EXPECT_TRUE(in.run_until(
      [&] {
        return in.call({"winfo", "viewable", "."}) == "1" && app.tools_checked() &&
               (!dnd || !in.call({"bind", ".", "<<Drop:DND_Files>>"}).empty()) && app.files.size() == 1 &&
               app.files[0]->tree_iid && app.files[0]->width == 64 && !app.files[0]->src_codec.empty() &&
               // The row is listed as its probe lands; the reading's end comes in a later message (on
               // a busy machine a later poll) and sorts the list, marks the heading and says so below.
               !app.list_being_read();
      },
      30s))
      << "the start did not finish its work";
  in.update();
  write_lines(dir / "main.txt", qor::test::widget_geometry(in, "."));
  std::ofstream(dir / "input_methods.txt") << in.call({"tk", "useinputmethods"});
  EXPECT_TRUE(qor::test::shoot(in, ".", {}, dir / "main.ppm")) << "no picture of the main window";

  if (app.files.empty() || !app.files[0]->tree_iid) return;
  const std::string tree = *app.tree;
  const std::vector<std::string> box = in.call_list({tree, "bbox", *app.files[0]->tree_iid});
  ASSERT_EQ(box.size(), 4u);
  const int x = std::stoi(in.call({"winfo", "rootx", tree})) + std::stoi(box[0]) + std::stoi(box[2]) / 2;
  const int y = std::stoi(in.call({"winfo", "rooty", tree})) + std::stoi(box[1]) + std::stoi(box[3]) / 2;
  move_pointer(in, x, y);
  xdo({"click", "--repeat", "2", "--delay", "80", "1"});
  move_pointer(in, 2, 2);
  ASSERT_TRUE(in.run_until([&] { return !app._settings_dlgs.empty(); }, 20s)) << "no dialog opened";
  const std::shared_ptr<FileSettingsDialog> d = app._settings_dlgs.back();
  ASSERT_TRUE(in.run_until([&] { return in.call({"winfo", "viewable", d->win}) == "1"; }, 20s));
  ASSERT_TRUE(d->_mpv) << "no player in the dialog";
  ASSERT_TRUE(d->_preview_surface);
  // Parked on the first frame, the surface fitted to the clip's shape.
  EXPECT_TRUE(in.run_until(
      [&] { return !d->_park_at && d->_mpv->time_pos().value_or(1) < 0.001 && d->_prev_ar > 0; }, 30s))
      << "the player did not park on the first frame";
  // The dialog's own probes land when they land (on a busy machine after the first frame): the
  // media line that replaces "Scanning…" may take a second line, and the timeline takes the clip's
  // length and rate. What the dialog shows is compared once both are in.
  EXPECT_TRUE(in.run_until(
      [&] {
        return d->_info_lbl && in.call({*d->_info_lbl, "cget", "-text"}) != "Scanning\u2026" &&
               d->_fps_probed && d->_tl_duration > 0;
      },
      30s))
      << "the dialog's probes did not land";
  in.update();
  write_lines(dir / "dialog.txt", qor::test::widget_geometry(in, d->win));
  // The player's picture is drawn by libmpv's own threads: whether the paused frame reaches the
  // surface before or after the surface is fitted to the clip's shape is a race of those threads
  // against the clock (a busy machine shows the frame at its first size, or torn, in late starts as in
  // early ones), so the surface is left out; the player's tests compare its picture.
  EXPECT_TRUE(qor::test::shoot(in, d->win, {qor::test::mask_of(in, d->win, *d->_preview_surface)}, dir / "dialog.ppm"))
      << "no picture of the dialog";
  d->_cancel_close();
  EXPECT_TRUE(in.run_until([] { return MpvPreview::shutdowns_running() == 0; }, 30s));
}

// The start the parent looks at, begun and composed as the converter's main begins and composes it.
TEST(DISABLED_ConverterStart, LookAtItsWindows) {
  const char* dir = std::getenv(kLookDir);
  const char* at_start = std::getenv(kAtStart);
  const char* clip = std::getenv(kClip);
  ASSERT_TRUE(dir && at_start && clip);
  for (const LateStep& s : kSteps)
    if (std::string(at_start) == s.name) app_deferred_steps = s.at_start;
  EXPECT_TRUE(test::run_main_and_look({clip}, [dir](RaraViduzevApp& app) { look(app, dir); }));
}

class DeferredStart : public ::testing::TestWithParam<LateStep> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qor::test::PrivateDisplay::get(96, "1920x1080x24").ok());
    // A 50 fps clip without sound (no sound device opens), a little over a second.
    platform::ProcessSpec make;
    make.argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=64x64:r=50:d=1.1",
                 "-c:v", "mpeg4", "-q:v", "2", clip_.string()};
    make.timeout = 60s;
    ASSERT_EQ(platform::run_process(make).exit_code, 0);
  }

  // Starts the converter with `at_start`'s step done at the start ("" for none); the folder that
  // holds what it saw.
  fs::path look(const std::string& tag, const std::string& at_start) {
    const fs::path out = dir_.path() / tag;
    fs::create_directories(out / "appdata");
    platform::ProcessSpec spec;
    spec.argv = {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=DISABLED_ConverterStart.*",
                 "--gtest_also_run_disabled_tests"};
    spec.cwd = out;
    spec.env_set = {{kLookDir, out.string()},
                    {kAtStart, at_start},
                    {kClip, clip_.string()},
                    {"APPDATA", (out / "appdata").string()},
                    {"XDG_CONFIG_HOME", (out / "appdata").string()},
                    {"QORCONVERT_SI_PORT", std::to_string(test::free_port())}};
    spec.timeout = 150s;
    const platform::ProcessResult r = platform::run_process(spec);
    EXPECT_EQ(r.exit_code, 0) << tag << "\n" << r.out << r.err_tail;
    return out;
  }

  qor::test::TempDir dir_{"qorconvert-deferred-start"};
  fs::path clip_ = dir_.path() / "clip.mov";
};

// A step the start leaves for later shows, once it has run, what the converter shows when that step
// runs at the start: the main window once the start's work is done, and the per-file settings dialog
// opened with a double click on the clip's row once its player shows the clip's first frame; widget for
// widget, and in a picture within a stated tolerance (a pixel counts as changed when a channel differs
// by more than 24 of 255; at most 0.1% of a window may, for the text cursor of a field with the
// focus, which blinks). The main window shows no clock; of the dialog, the player's surface is left out
// (see look()): its timeline, time texts and transport are compared, parked on the first frame.
TEST_P(DeferredStart, ShowsWhatTheStepDoneAtTheStartShows) {
  const fs::path late = look("late", "");
  const fs::path early = look("early", GetParam().name);
  EXPECT_EQ(read_lines(late / "input_methods.txt"), read_lines(early / "input_methods.txt"));
  for (const char* window : {"main", "dialog"}) {
    SCOPED_TRACE(window);
    const std::vector<std::string> widgets = read_lines(late / (std::string(window) + ".txt"));
    const std::vector<std::string> twin = read_lines(early / (std::string(window) + ".txt"));
    EXPECT_GT(widgets.size(), 40u);
    EXPECT_EQ(widgets.size(), twin.size());
    for (std::size_t i = 0; i < std::min(widgets.size(), twin.size()); ++i)
      ASSERT_EQ(widgets[i], twin[i]) << i;
    const fs::path a = late / (std::string(window) + ".ppm"), b = early / (std::string(window) + ".ppm");
    const auto [changed, pixels] = qor::test::differing_pixels(a, b, 24);
    EXPECT_GE(changed, 0) << "the pictures could not be compared";
    EXPECT_GT(pixels, 200000);
    EXPECT_LE(changed, pixels / 1000);
    if (changed < 0 || changed > pixels / 1000)
      for (const fs::path& shot : {a, b})  // kept in the test's working folder for a look
        fs::copy_file(shot, fs::current_path() / (std::string(GetParam().name) + "-" + shot.parent_path().filename().string() + "-" + shot.filename().string()),
                      fs::copy_options::overwrite_existing);
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, DeferredStart, ::testing::ValuesIn(kSteps),
                         [](const ::testing::TestParamInfo<LateStep>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qorconvert
