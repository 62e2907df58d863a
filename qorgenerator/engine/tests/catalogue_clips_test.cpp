// Catalogue patterns through the command builder, rendered by the real ffmpeg: the Align Grid's
// drawn frame against its filter expression, and Timer and label clips with their frame counts
// and alpha.
#include "qorgenerator/engine/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "qorgenerator/patterns/patterns.h"
#include "qorgenerator/patterns/dispatcher.h"
#include "qorgenerator/tests/media_helpers.h"
#include "raster/image.h"
#include "testing/temp_dir.h"

namespace qorgenerator {
namespace {

using testing::frame_hashes;
using testing::run;
using testing::run_ok;

// framemd5 lines (as RGB) of what a command's picture filters give, in place of its encoder.
std::vector<std::string> command_hashes(const std::vector<std::string>& cmd) {
  std::vector<std::string> argv(cmd.begin(), std::find(cmd.begin(), cmd.end(), "-an"));
  argv.insert(argv.begin() + 1, {"-v", "error"});
  argv.insert(argv.end(), {"-pix_fmt", "rgb24", "-f", "framemd5", "-"});
  const std::string out = run_ok(argv).out;
  std::vector<std::string> hashes;
  std::size_t pos = 0, next;
  while ((next = out.find('\n', pos)) != std::string::npos) {
    const std::string line = out.substr(pos, next - pos);
    if (!line.empty() && line[0] != '#') hashes.push_back(line.substr(line.rfind(',') + 1));
    pos = next + 1;
  }
  return hashes;
}

// The Align Grid's clip made from the frame drawn here, its labels laid in, gives the frames of the
// filter expression under the label layer laid over every frame by ffmpeg's overlay, byte for byte
// and as many, whatever the size, rate, cells and checker (judged by ffmpeg's framemd5 of both); a
// name that needs escaping in the graph does not change that.
TEST(FastGraphs, GridFrameGivesTheExpressionsFrames) {
  struct Case {
    long long w, h;
    double fps;
    PatternOptions opts;
  };
  const std::vector<Case> cases{
      {192, 108, 25, PatternOptions::object()},
      {161, 97, 29.97, PatternOptions{{"grid_cell_px", 13.7}, {"grid_checker_n", 3}}},
      {200, 150, 59.94, PatternOptions{{"grid_auto", false}, {"grid_rows", 7}, {"grid_cols", 13}, {"grid_group", 3}}},
      {97, 61, 50, PatternOptions{{"grid_auto", false}, {"grid_rows", 1}, {"grid_cols", 1}, {"grid_checker_n", 1}}},
      {333, 197, 24, PatternOptions{{"grid_cell_px", 4}, {"grid_checker_n", 16}, {"grid_group", 1}}},
      {640, 360, 25, PatternOptions{{"grid_cell_px", 45}}},
  };
  qor::test::TempDir tmp;
  const std::filesystem::path odd = tmp.path() / "it's [a], b;c:d%";
  std::filesystem::create_directories(odd);
  const char* old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", odd.c_str(), 1);
  for (const Case& c : cases) {
    PatternCommandOptions o;
    o.pattern_opts = c.opts;
    EncoderCommand cmd = build_pattern_command("ffmpeg", "/o/g.mov", "color_grid", c.w, c.h, c.fps, 0.5, o);
    const std::string expression = build_pattern_source("color_grid", c.w, c.h, c.fps, 0.5, c.opts).source;
    ASSERT_NE(expression.find(",geq=r='"), std::string::npos);
    ASSERT_EQ(cmd.cmd[6].find(",geq="), std::string::npos) << cmd.cmd[6];
    // The labels are in the one frame: no layer of their own, no filters on the way.
    EXPECT_EQ(std::find(cmd.cmd.begin(), cmd.cmd.end(), "-filter_complex"), cmd.cmd.end());
    const std::string labels = tmp.file("labels.png");
    ASSERT_TRUE(raster::save_png(labels, _color_grid_labels_image(c.w, c.h, c.opts)));
    const std::vector<std::string> want =
        command_hashes({"ffmpeg", "-f", "lavfi", "-i", expression, "-i", labels, "-filter_complex",
                        "[0:v][1:v]overlay=x=0:y=0:format=auto[gridlbl]", "-map", "[gridlbl]", "-an"});
    const std::vector<std::string> got = command_hashes(cmd.cmd);
    ASSERT_GT(want.size(), 5u);
    EXPECT_EQ(got, want) << c.w << "x" << c.h << " at " << c.fps << " " << c.opts.dump();
  }
  if (old) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

TEST(CatalogueClips, TimerModesAndLabelsAtThreeRates) {
  struct Case {
    const char* name;
    const char* pattern;
    PatternOptions opts;
  };
  const std::vector<Case> cases{
      {"static", "text_timecode", PatternOptions{{"text", "100% it's: a,b"}}},
      {"count_up", "text_timecode", PatternOptions{{"text_mode", "count_up"}, {"tc_format", "ms"}}},
      {"count_down", "text_timecode", PatternOptions{{"text_mode", "count_down"}, {"countdown_start", 2}}},
      {"clock", "text_timecode", PatternOptions{{"text_mode", "realtime_tc"}, {"tc_format", "hm"}}},
      {"label_ebu", "ebu_bars_100", PatternOptions{{"label", true}, {"label_position", "top_right"}}},
      {"label_grid", "move_grid", PatternOptions{{"label", true}, {"label_content", "resolution_only"}}},
      {"label_timer", "text_timecode", PatternOptions{{"label", true}, {"bg_alpha", 40}}},
  };
  const std::pair<double, const char*> rates[] = {{25, "10"}, {29.97, "12"}, {60, "24"}};
  for (const Case& c : cases) {
    for (const auto& [fps, frames] : rates) {
      qor::test::TempDir dir;
      PatternCommandOptions o;
      o.codec = "libx264";
      o.pattern_opts = c.opts;
      EncoderCommand cmd = build_pattern_command("ffmpeg", dir.file("c.mp4"), c.pattern, 96, 64, fps, 0.4, o);
      auto r = run(cmd.cmd);
      ASSERT_EQ(r.exit_code, 0) << c.name << " " << fps << r.err_tail;
      EXPECT_EQ(r.err_tail.find("Stray %"), std::string::npos) << c.name;
      EXPECT_EQ(testing::probe_stream(dir.file("c.mp4"), "nb_read_frames"), frames) << c.name << " " << fps;
    }
  }
}

TEST(CatalogueClips, TranslucentTimerKeepsItsAlpha) {
  qor::test::TempDir dir;
  PatternCommandOptions o;
  o.codec = "prores_ks";
  o.has_alpha = true;
  o.pattern_opts = PatternOptions{{"bg_alpha", 50}, {"text", ""}, {"bg_color", "#ff0000"}};
  EncoderCommand cmd =
      build_pattern_command("ffmpeg", dir.file("a.mov"), "text_timecode", 64, 48, 25, 0.2, o);
  run_ok(cmd.cmd);
  EXPECT_NE(testing::probe_stream(dir.file("a.mov"), "pix_fmt").find("yuva"), std::string::npos);
  std::string f = run_ok({"ffmpeg", "-v", "error", "-i", dir.file("a.mov"), "-frames:v", "1", "-f",
                          "rawvideo", "-pix_fmt", "rgba", "-"})
                      .out;
  ASSERT_EQ(f.size(), 64u * 48 * 4);
  EXPECT_NEAR(static_cast<unsigned char>(f[3]), 128, 3);
  EXPECT_GT(static_cast<unsigned char>(f[0]), 200);
}

}  // namespace
}  // namespace qorgenerator