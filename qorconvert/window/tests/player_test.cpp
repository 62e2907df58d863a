// The embedded player through the real libmpv, drawing into a Tk frame on a display of the test's
// own, with clips that the test makes with ffmpeg's lavfi sources.
#include "qorconvert/window/player.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/process.h"
#include "platform/system.h"
#include "testing/private_display.h"
#include "text/strings.h"
#include "qorconvert/tests/test_support.h"
#include "tk/tk.h"

namespace qorconvert {
namespace {

using namespace std::chrono_literals;
using qor::test::PrivateDisplay;
using qor::test::Rgb;

// ---- Pure rules -------------------------------------------------------------------------------------

TEST(ConverterGpuChoice, TheMostDiscreteLookingAdapterWins) {
  struct Case {
    std::vector<std::string> names;
    std::string chosen;
  };
  const Case cases[] = {
      {{"Intel(R) UHD Graphics 630", "NVIDIA GeForce RTX 3060 Laptop GPU"},
       "NVIDIA GeForce RTX 3060 Laptop GPU"},
      {{"NVIDIA GeForce RTX 3060 Laptop GPU", "Intel(R) UHD Graphics 630"},
       "NVIDIA GeForce RTX 3060 Laptop GPU"},
      {{"AMD Radeon(TM) Graphics", "NVIDIA GeForce GTX 1650"}, "NVIDIA GeForce GTX 1650"},
      {{"Intel(R) Iris(R) Xe Graphics", "AMD Radeon RX 6600"}, "AMD Radeon RX 6600"},
      {{"NVIDIA Quadro P1000", "NVIDIA GeForce RTX 4070"}, "NVIDIA Quadro P1000"},
      {{"NVIDIA GeForce RTX 4070"}, "NVIDIA GeForce RTX 4070"},
      {{"Intel(R) UHD Graphics"}, ""},
      {{"Microsoft Basic Display Adapter", "Parsec Virtual Display Adapter"}, ""},
      {{"Intel(R) UHD Graphics", "Virtual Search Display"}, "Virtual Search Display"},  // "arc" inside a word
      {{"  AMD FirePro W5100  ", "", "   "}, "AMD FirePro W5100"},
      {{"Intel Arc A770"}, "Intel Arc A770"},
      {{}, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(choose_discrete_gpu(c.names), c.chosen) << testing::PrintToString(c.names);
}

TEST(ConverterGpuChoice, ScoresByName) {
  const std::pair<const char*, int> cases[] = {
      {"NVIDIA T400", 3},
      {"GeForce 9400", 3},
      {"Quadro K620", 3},
      {"AMD Ryzen APU", 2},
      {"amd at the start", 2},
      {"Vendor XAMD Chip", 0},
      {"Radeon Pro", 2},
      {"FirePro W5100", 2},
      {"Intel Arc A380", 1},
      {"Intel HD Graphics 4000", 0},
      {"VMware SVGA II Adapter", 0},
  };
  for (const auto& [name, score] : cases)
    EXPECT_EQ(gpu_name_score(name), score) << name;
}

TEST(ConverterGpuChoice, TheLookupRunsOncePerProcess) {
  const std::string first = _discrete_gpu_name();
  EXPECT_EQ(_discrete_gpu_name(), first);
  EXPECT_EQ(first, choose_discrete_gpu(platform::display_adapter_names()));
}

TEST(ConverterPlayerFps, FirstPositiveOfThreeProperties) {
  using Reads = std::map<std::string, std::optional<double>>;
  const std::pair<Reads, std::optional<double>> cases[] = {
      {{{"container-fps", 0.0}, {"estimated-vf-fps", 29.97}, {"fps", 25.0}}, 29.97},
      {{{"container-fps", 25.0}, {"estimated-vf-fps", 30.0}}, 25.0},
      {{{"container-fps", std::nullopt}, {"estimated-vf-fps", std::nullopt}, {"fps", -3.0}}, std::nullopt},
      {{{"fps", 50.0}}, 50.0},
      {{}, std::nullopt},
  };
  for (const auto& [reads, expected] : cases) {
    const auto got = first_positive_fps([&reads = reads](const char* name) -> std::optional<double> {
      const auto it = reads.find(name);
      if (it == reads.end()) throw std::runtime_error("no such property");
      return it->second;
    });
    EXPECT_EQ(got, expected);
  }
}

// ---- Loading ----------------------------------------------------------------------------------------

TEST(ConverterMpvLoading, TheDataFolderComesFirstThenTheSonames) {
  const auto c = mpv_library_candidates("/opt/qor");
  EXPECT_EQ(c, (std::vector<std::string>{"/opt/qor/libmpv.so.2", "/opt/qor/libmpv.so.1", "libmpv.so.2",
                                         "libmpv.so.1"}));
  EXPECT_EQ(mpv_library_candidates({}), (std::vector<std::string>{"libmpv.so.2", "libmpv.so.1"}));
}

TEST(ConverterMpvLoading, LoadsByAbsolutePathOrSonameAndNeverTouchesPath) {
  const char* path_before = std::getenv("PATH");
  const std::string before = path_before ? path_before : "";
  EXPECT_FALSE(load_mpv_from({"/nonexistent/libmpv.so.2", "libnot-mpv.so.9"}));

  // A copy of the library in a data folder of our own is loaded by its absolute path.
  qor::test::TempDir dir;
  const std::optional<MpvApi> system = load_mpv_from({"libmpv.so.2"});
  ASSERT_TRUE(system);
  Dl_info info{};
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(system->create), &info), 0);
  std::filesystem::copy_file(info.dli_fname, dir.path() / "libmpv.so.2");
  const std::optional<MpvApi> bundled = load_mpv_from(mpv_library_candidates(dir.path()));
  ASSERT_TRUE(bundled);
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(bundled->create), &info), 0);
  EXPECT_EQ(std::filesystem::path(info.dli_fname).parent_path(), dir.path());

  // A file that is not a library is passed over.
  qor::test::TempDir junk;
  test::write_file(junk.path() / "libmpv.so.2", "not a library");
  EXPECT_TRUE(load_mpv_from(mpv_library_candidates(junk.path())));

  const MpvApi* once = _load_mpv();
  ASSERT_NE(once, nullptr);
  EXPECT_EQ(_load_mpv(), once);
  EXPECT_EQ(std::getenv("PATH") ? std::string(std::getenv("PATH")) : "", before);
}

// ---- The player in a window -------------------------------------------------------------------------

// A clip of `seconds` at 25 frames per second, 64x64: red on the left half, blue on the right.
std::filesystem::path make_clip(const std::filesystem::path& dir, double seconds) {
  const std::filesystem::path out = dir / "clip.mp4";
  const std::string d = std::to_string(seconds);
  platform::ProcessSpec spec;
  spec.argv = {
      "ffmpeg",
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      "color=c=red:s=32x64:r=25:d=" + d + "[l];color=c=blue:s=32x64:r=25:d=" + d + "[r];[l][r]hstack",
      "-c:v",
      "libx264",
      "-pix_fmt",
      "yuv420p",
      "-g",
      "5",
      out.string()};
  spec.timeout = 60s;
  const platform::ProcessResult r = platform::run_process(spec);
  EXPECT_EQ(r.exit_code, 0) << r.err_tail;
  return out;
}

bool reddish(const Rgb& p) {
  return p.r > 200 && p.g < 60 && p.b < 60;
}
bool bluish(const Rgb& p) {
  return p.b > 200 && p.r < 60 && p.g < 60;
}

class ConverterPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = &PrivateDisplay::get(96, "640x480x24");
    ASSERT_TRUE(display_->ok());
    tk_ = std::make_unique<tk::Interp>();
    tk_->call({"wm", "geometry", ".", "+0+0"});
    tk_->call({"frame", ".video", "-width", 200, "-height", 150, "-bg", "#000000"});
    tk_->call({"pack", ".video"});
    ASSERT_TRUE(tk_->run_until([&] { return tk_->call({"winfo", "viewable", ".video"}) == "1"; }, 10s));
    tk_->update();
  }
  void TearDown() override {
    // Every shutdown finishes before the display goes (nothing here waits on the UI thread).
    EXPECT_TRUE(tk_->run_until([] { return MpvPreview::shutdowns_running() == 0; }, 30s));
    tk_.reset();
  }
  // The player's own options: its real video and sound outputs (the clips have no sound).
  MpvPreviewSetup own_options() { return {}; }
  std::string wid() { return tk_->call({"winfo", "id", ".video"}); }
  qor::test::Shot shot() { return display_->shot(wid(), 200, 150); }
  // The X windows that libmpv made inside the frame.
  int child_windows() {
    platform::ProcessSpec spec;
    spec.argv = {"xwininfo", "-children", "-id", wid()};
    spec.env_set = {{"DISPLAY", display_->name()}};
    spec.timeout = 30s;
    std::istringstream out(platform::run_process(spec).out);
    for (std::string line; std::getline(out, line);) {
      const auto at = line.find(" child");
      if (at != std::string::npos) return std::stoi(line.substr(0, at));
    }
    return -1;
  }
  bool wait(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
    return tk_->run_until(done, timeout);
  }

  PrivateDisplay* display_ = nullptr;
  std::unique_ptr<tk::Interp> tk_;
  qor::test::TempDir dir_;
};

TEST_F(ConverterPlayer, WithoutLibmpvConstructionFailsBeforeTouchingTheContainer) {
  MpvPreviewSetup s;
  s.load = [] { return static_cast<const MpvApi*>(nullptr); };
  try {
    MpvPreview p(*tk_, ".no_such_frame", s);
    FAIL() << "constructed";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "libmpv not available");
  }
}

TEST_F(ConverterPlayer, ARejectedOptionFailsConstructionWithLibmpvsError) {
  MpvPreviewSetup s = own_options();
  s.extra_options.emplace_back("keep-open", "sometimes");
  EXPECT_THROW(MpvPreview(*tk_, ".video", s), std::runtime_error);
  EXPECT_THROW(MpvPreview(*tk_, ".nothing_here", own_options()), tk::Error);
}

TEST_F(ConverterPlayer, AnAdapterThatLibmpvRejectsFallsBackToAPlainPlayer) {
  MpvPreviewSetup s = own_options();
  int asked = 0;
  s.adapter = [&asked] {
    ++asked;
    return std::string("NVIDIA GeForce RTX 3060");
  };
  MpvPreview p(*tk_, ".video", s);
  EXPECT_TRUE(p.live());
#ifndef _WIN32
  EXPECT_EQ(asked, 0);  // no Direct3D 11 here: the adapter is not even looked up
  EXPECT_NE(p.option_text("gpu-api"), "d3d11");
#endif
  EXPECT_EQ(p.option_text("keep-open"), "yes");
  EXPECT_EQ(p.option_text("alpha"), "blend-tiles");
  EXPECT_EQ(p.option_text("background"), "#FF3A3A42");  // libmpv writes colours with their alpha
  EXPECT_EQ(p.option_text("input-vo-keyboard"), "no");
  EXPECT_EQ(p.hwdec_mode(), "auto-safe");
}

TEST_F(ConverterPlayer, PlaysAClipInsideTheFrameAndAnswersItsQueries) {
  const auto clip = make_clip(dir_.path(), 2.0);
  MpvPreview p(*tk_, ".video", own_options());
  EXPECT_EQ(p.time_pos(), std::nullopt);  // nothing loaded yet
  p.load(clip.string());
  p.play();
  ASSERT_TRUE(wait([&] { return p.time_pos().value_or(0) > 0.3; }));
  EXPECT_FALSE(p.is_paused());
  EXPECT_NEAR(p.duration().value_or(0), 2.0, 0.05);
  EXPECT_NEAR(p.fps().value_or(0), 25.0, 0.01);
  EXPECT_GT(p.events_drained(), 0);  // the wakeup reached the UI thread, which emptied the queue

  // The picture is in the frame: red left, blue right, the background colour beside it.
  ASSERT_TRUE(wait([&] {
    const qor::test::Shot s = shot();
    return !s.rgb.empty() && reddish(s.at(60, 75)) && bluish(s.at(140, 75));
  }));
  const qor::test::Shot s = shot();
  EXPECT_EQ(s.at(5, 75), (Rgb{0x3a, 0x3a, 0x42}));

  p.pause();
  EXPECT_TRUE(p.is_paused());
  p.toggle();
  EXPECT_FALSE(p.is_paused());
  p.toggle();
  EXPECT_TRUE(p.is_paused());

  p.seek(1.0, true);
  ASSERT_TRUE(wait([&] { return std::fabs(p.time_pos().value_or(-1) - 1.0) < 0.001; }));
  // 0.6 s is a frame's own time at 25 fps: a seek between two frames may first report the asked
  // time and then the next frame's, which a loaded machine lets the check below see.
  p.seek(std::string(" 0.6 "), true);
  ASSERT_TRUE(wait([&] { return std::fabs(p.time_pos().value_or(-1) - 0.6) < 0.001; }));
  p.seek(std::string("half"), true);  // no number: nothing is sent
  tk_->update();
  EXPECT_NEAR(p.time_pos().value_or(-1), 0.6, 0.001);
  // 0.48 s is frame 12's own time too: every seek here lands on a frame, so the position read back
  // is the one asked for however late the check sees it.
  p.seek(0.48, true);
  ASSERT_TRUE(wait([&] { return std::fabs(p.time_pos().value_or(-1) - 0.48) < 0.001; }));

  // A filter applies to the paused picture after a refresh, which moves on by 1 ms.
  p.set_vf("hflip");
  p.set_hwdec("auto-copy");
  EXPECT_EQ(p.hwdec_mode(), "auto-copy");
  p.refresh_frame();
  ASSERT_TRUE(wait([&] {
    const qor::test::Shot f = shot();
    return !f.rgb.empty() && bluish(f.at(60, 75)) && reddish(f.at(140, 75));
  }));
  // The refresh asks for the old position and 1 ms: libmpv reports that time, or the pts of the
  // frame it shows there (the old frame's, 0.48, or the next one's, 0.52): never before the old
  // position, never beyond the next frame.
  const double after = p.time_pos().value_or(-1);
  EXPECT_GE(after, 0.48 - 1e-6);
  EXPECT_LE(after, 0.52 + 1e-6);
  EXPECT_FALSE(p.hwdec_current().empty());
}

TEST_F(ConverterPlayer, SettingsReachLibmpvInTheirTextForms) {
  const auto clip = make_clip(dir_.path(), 1.0);
  MpvPreview p(*tk_, ".video", own_options());
  struct Case {
    std::function<void()> act;
    std::vector<std::pair<const char*, const char*>> options;
  };
  const Case cases[] = {
      {[&] { p.set_speed(2.0); }, {{"speed", "2.000000"}}},
      {[&] { p.set_speed(std::nullopt); }, {{"speed", "1.000000"}}},
      {[&] { p.set_speed(-1.0); }, {{"speed", "1.000000"}}},
      {[&] { p.set_mute(true); }, {{"mute", "yes"}}},
      {[&] { p.set_trim(0.0, 10.0); }, {{"start", "none"}, {"end", "10"}}},
      {[&] { p.set_trim(1.23456, std::nullopt); }, {{"start", "1.235"}, {"end", "none"}}},
      {[&] { p.clear_trim(); }, {{"start", "none"}, {"end", "none"}}},
      {[&] { p.set_loop_file(true); }, {{"loop-file", "inf"}}},
      {[&] { p.set_loop(2.0, 5.0, true); },
       {{"ab-loop-a", "2.000000"}, {"ab-loop-b", "5.000000"}, {"loop-file", "no"}}},
      {[&] { p.set_loop(std::nullopt, 5.0, true); }, {{"ab-loop-a", "0.000000"}, {"ab-loop-b", "5.000000"}}},
      // No length without a file: the whole file loops.
      {[&] { p.set_loop(2.0, std::nullopt, true); },
       {{"ab-loop-a", "no"}, {"ab-loop-b", "no"}, {"loop-file", "inf"}}},
      {[&] { p.set_loop(5.0, 3.0, true); }, {{"ab-loop-a", "no"}, {"ab-loop-b", "no"}, {"loop-file", "inf"}}},
      {[&] { p.set_loop(2.0, 5.0, false); }, {{"ab-loop-a", "no"}, {"ab-loop-b", "no"}, {"loop-file", "no"}}},
      {[&] { p.clear_ab_loop(); }, {{"ab-loop-a", "no"}, {"ab-loop-b", "no"}}},
      {[&] { p.set_fullscreen(false); }, {{"fullscreen", "no"}}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    cases[i].act();
    for (const auto& [key, value] : cases[i].options)
      EXPECT_EQ(p.option_text(key), value) << key;
  }

  // With a clip of 1 s loaded, a missing out point loops from the in point to the end.
  p.load(clip.string());
  ASSERT_TRUE(wait([&] { return p.duration().has_value(); }));
  p.set_loop(0.25, std::nullopt, true);
  EXPECT_EQ(p.option_text("ab-loop-a"), "0.250000");
  EXPECT_EQ(p.option_text("ab-loop-b"), "1.000000");
  p.set_loop(4.0, std::nullopt, true);  // the in point lies beyond the end
  EXPECT_EQ(p.option_text("loop-file"), "inf");
}

TEST_F(ConverterPlayer, FilterGraphsStayOneLavfiFilter) {
  MpvPreview p(*tk_, ".video", own_options());
  const std::pair<const char*, const char*> cases[] = {
      {"hflip,vflip", "lavfi=graph=%11%hflip,vflip"},
      {"split[a][b];[a][b]hstack", "lavfi=graph=%24%split[a][b];[a][b]hstack"},
      // A "]" cannot close the lavfi brackets and append filters of mpv's own.
      {"hflip],vflip,lavfi=[null", "lavfi=graph=%24%hflip],vflip,lavfi=[null"},
      {"", ""},
  };
  for (const auto& [graph, vf] : cases) {
    p.set_vf(graph);
    EXPECT_EQ(p.option_text("vf"), vf) << graph;
  }
}

// A video that names no colour matrix is read as BT.601 whatever its size, as ffmpeg (and so the
// encoder) reads it; one that names its matrix is read by it. The picture is checked against
// ffmpeg's own RGB of the clip's first frame, with the player paused from the start, so the first
// picture shown is the one that has to come right.
TEST_F(ConverterPlayer, AVideoWithoutAMatrixIsReadAsFfmpegReadsIt) {
  struct Case {
    const char* name;
    const char* size;
    bool tagged_709;
    const char* vf;  // the filters libmpv holds once the video is shown, in its own text
  };
  const Case cases[] = {
      {"untagged_hd", "1280x720", false, "format=colormatrix=%6%bt.601"},
      {"untagged_sd", "720x576", false, "format=colormatrix=%6%bt.601"},
      {"tagged_709_hd", "1280x720", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path clip = dir_.path() / (std::string(c.name) + ".mp4");
    platform::ProcessSpec spec;
    spec.argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                 std::string("color=c=0x30b050:r=25:d=0.2:s=") + c.size};
    if (c.tagged_709)
      spec.argv.insert(spec.argv.end(), {"-vf", "scale=out_color_matrix=bt709", "-colorspace", "bt709",
                                         "-color_primaries", "bt709", "-color_trc", "bt709"});
    spec.argv.insert(spec.argv.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", clip.string()});
    spec.timeout = 60s;
    ASSERT_EQ(platform::run_process(spec).exit_code, 0);
    spec.argv = {"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "stream=color_space",
                 "-of", "default=nw=1:nk=1", clip.string()};
    EXPECT_EQ(std::string(text::strip(platform::run_process(spec).out)), c.tagged_709 ? "bt709" : "unknown");
    spec.argv = {"ffmpeg", "-v", "error", "-i", clip.string(), "-frames:v", "1", "-vf", "crop=2:2:100:100",
                 "-f", "rawvideo", "-pix_fmt", "rgb24", "-"};
    const std::string raw = platform::run_process(spec).out;
    ASSERT_EQ(raw.size(), 12u);
    const Rgb want{static_cast<std::uint8_t>(raw[0]), static_cast<std::uint8_t>(raw[1]),
                   static_cast<std::uint8_t>(raw[2])};

    MpvPreview p(*tk_, ".video", own_options());
    p.pause();
    p.load(clip.string());
    Rgb seen{};
    const auto near = [](const Rgb& a, const Rgb& b) {
      return std::abs(a.r - b.r) <= 4 && std::abs(a.g - b.g) <= 4 && std::abs(a.b - b.b) <= 4;
    };
    EXPECT_TRUE(wait([&] {
      const qor::test::Shot s = shot();
      if (s.rgb.empty()) return false;
      seen = s.at(100, 75);
      return near(seen, want) && p.option_text("vf") == c.vf;
    }))
        << "ffmpeg " << int(want.r) << "," << int(want.g) << "," << int(want.b) << "; player " << int(seen.r)
        << "," << int(seen.g) << "," << int(seen.b) << "; vf " << p.option_text("vf").value_or("?");
    // The owner's filters go behind the matrix, still one lavfi filter.
    p.set_vf("hflip,vflip");
    EXPECT_EQ(p.option_text("vf"), std::string(c.vf) + (*c.vf ? "," : "") + "lavfi=graph=%11%hflip,vflip");
  }
}

TEST_F(ConverterPlayer, AMissingFileLoadsQuietly) {
  MpvPreview p(*tk_, ".video", own_options());
  p.load((dir_.path() / "missing.mp4").string());
  p.play();
  EXPECT_TRUE(p.live());
  EXPECT_EQ(p.duration(), std::nullopt);
}

TEST_F(ConverterPlayer, TerminateDetachesTheVideoAtOnceAndLeavesADeadPlayer) {
  const auto clip = make_clip(dir_.path(), 2.0);
  MpvPreview p(*tk_, ".video", own_options());
  p.load(clip.string());
  p.play();
  ASSERT_TRUE(wait([&] { return child_windows() == 1; }));

  p.terminate();
  // The video output has left the frame before terminate returns: destroying it now is safe.
  EXPECT_EQ(child_windows(), 0);
  tk_->call({"destroy", ".video"});
  EXPECT_FALSE(p.live());
  EXPECT_TRUE(p.is_paused());
  EXPECT_EQ(p.time_pos(), std::nullopt);
  EXPECT_EQ(p.duration(), std::nullopt);
  EXPECT_EQ(p.fps(), std::nullopt);
  EXPECT_EQ(p.hwdec_current(), "");
  p.play();
  p.pause();
  p.toggle();
  p.seek(1.0);
  p.refresh_frame();
  p.set_loop(1.0, 2.0, true);
  p.set_hwdec("no");
  EXPECT_EQ(p.hwdec_mode(), "no");  // recorded all the same
  const int running = MpvPreview::shutdowns_running();
  p.terminate();  // a second one starts nothing
  EXPECT_LE(MpvPreview::shutdowns_running(), running);
  EXPECT_TRUE(wait([] { return MpvPreview::shutdowns_running() == 0; }, 30s));
}

// Standard input closed under the program (a library closing it, or a start without it): a player
// made and ended puts /dev/null back on it, so the next file opened never takes that number.
TEST_F(ConverterPlayer, APlayerMadeAndEndedLeavesStandardInputOnDevNull) {
  const auto clip = make_clip(dir_.path(), 1.0);
  const int saved = ::fcntl(0, F_DUPFD_CLOEXEC, 10);
  ASSERT_GE(saved, 0);
  const auto on_zero = [] {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/fd/0", ec).string();
  };
  for (int round = 0; round < 2; ++round) {
    ::close(0);
    {
      MpvPreview p(*tk_, ".video", own_options());
      EXPECT_EQ(on_zero(), "/dev/null") << "after the player was made, round " << round;
      p.load(clip.string());
      ::close(0);
    }
    EXPECT_TRUE(wait([] { return MpvPreview::shutdowns_running() == 0; }, 30s));
    EXPECT_EQ(on_zero(), "/dev/null") << "after the player ended, round " << round;
  }
  ::dup2(saved, 0);
  ::close(saved);
}

TEST_F(ConverterPlayer, AFrameDestroyedFirstEndsItsPlayer) {
  const auto clip = make_clip(dir_.path(), 2.0);
  MpvPreview p(*tk_, ".video", own_options());
  p.load(clip.string());
  p.play();
  ASSERT_TRUE(wait([&] { return child_windows() == 1; }));
  tk_->call({"destroy", ".video"});
  EXPECT_FALSE(p.live());
  EXPECT_TRUE(p.is_paused());
}

// libmpv's video output leaves Xlib's fatal default error handler behind when it stops; Tk's own
// harmless X errors (a new root window on the same display queries windows of the old one) must not
// end the process.
TEST_F(ConverterPlayer, TkOutlivesTheEndOfLibmpvsVideoOutput) {
  const auto clip = make_clip(dir_.path(), 2.0);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    if (round > 0) {
      tk_.reset();
      tk_ = std::make_unique<tk::Interp>();
      tk_->call({"frame", ".video", "-width", 200, "-height", 150});
      tk_->call({"pack", ".video"});
      ASSERT_TRUE(wait([&] { return tk_->call({"winfo", "viewable", ".video"}) == "1"; }));
    }
    MpvPreview p(*tk_, ".video", own_options());
    p.load(clip.string());
    p.play();
    ASSERT_TRUE(wait([&] { return p.time_pos().value_or(0) > 0.2; }));
    p.terminate();
    ASSERT_TRUE(wait([] { return MpvPreview::shutdowns_running() == 0; }, 30s));
  }
}

TEST_F(ConverterPlayer, NoCallbackOfADestroyedPlayerRuns) {
  const auto clip = make_clip(dir_.path(), 2.0);
  auto p = std::make_unique<MpvPreview>(*tk_, ".video", own_options());
  p->load(clip.string());
  p->play();
  // Destroyed while libmpv is busy posting events: what it posted finds nothing to drain.
  p.reset();
  bool marker = false;
  tk_->after(100, [&] { marker = true; });
  EXPECT_TRUE(wait([&] { return marker; }));
  EXPECT_TRUE(tk_->window_exists(".video"));
}

}  // namespace
}  // namespace qorconvert
