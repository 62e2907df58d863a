// The reverse and ping-pong preview's rules without a window: the window, graph, key, playhead and
// step rules as tables, and the proxy of a window late in a clip, whose frames framemd5 reads back as
// those of the whole decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "qorconvert/engine/reverse.h"
#include "qorconvert/file_dialog/dialog_rules.h"
#include "testing/temp_dir.h"
#include "text/numbers.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using dialog::ReverseWindow;

TEST(DialogRulesReverse, PreviewWindow) {
  struct Case {
    std::optional<double> in, out;
    double dur;
    ReverseWindow want;
  };
  const Case cases[] = {
      {0.0, 60.0, 100, {40.0, 60.0}},
      {10.0, 25.0, 100, {10.0, 25.0}},
      {std::nullopt, std::nullopt, 90, {70.0, 90.0}},
      // No end known at all: the graph caps it (below).
      {5.0, std::nullopt, 0, {5.0, std::nullopt}},
      // An out point at or before the in point: the clip's end serves when it lies after the in point.
      {10.0, 5.0, 60, {40.0, 60.0}},
      {10.0, 10.0, 25, {10.0, 25.0}},
      {95.0, 80.0, 90, {95.0, 80.0}},
      {10.0, 5.0, 0, {10.0, 5.0}},
  };
  for (const Case& c : cases) {
    const ReverseWindow w = dialog::reverse_preview_bounds(c.in, c.out, c.dur);
    EXPECT_DOUBLE_EQ(w.a, c.want.a) << c.in.value_or(-1) << " " << c.out.value_or(-1) << " " << c.dur;
    EXPECT_EQ(w.b, c.want.b) << c.in.value_or(-1) << " " << c.out.value_or(-1) << " " << c.dur;
  }
}

TEST(DialogRulesReverse, GraphAndCommand) {
  const std::string scale = "scale=1280:720:force_original_aspect_ratio=decrease";
  EXPECT_EQ(dialog::reverse_filter_graph(10, 30, false, ""),
            scale + ",trim=start=10.000:end=30.000,setpts=PTS-STARTPTS,reverse");
  EXPECT_EQ(
      dialog::reverse_filter_graph(10, 30, true, "hflip"),
      "hflip," + scale +
          ",trim=start=10.000:end=30.000,setpts=PTS-STARTPTS,split[a][b];[b]reverse[r];[a][r]concat=n=2:v=1");
  // Without a usable end the reverse step still never holds more than 20 s.
  for (const std::optional<double> b :
       {std::optional<double>{}, std::optional<double>{0.0}, std::optional(3.0)})
    EXPECT_EQ(dialog::reverse_filter_graph(3.25, b, false, ""),
              scale + ",trim=start=3.250:duration=20.000,setpts=PTS-STARTPTS,reverse");

  const dialog::ReverseProxyKey k =
      dialog::reverse_key(std::string("/m/a b.mov"), 12.5, {40.00049, 60.0004}, false, "vflip", false);
  EXPECT_EQ(k.start, 40.0);
  EXPECT_EQ(k.end, 60.0);
  // The seek lands a second before the key frame the window is decoded from.
  const std::vector<std::string> h264 = dialog::reverse_proxy_cmd("/usr/bin/ffmpeg", k, "/t/o.mp4", 38.24);
  EXPECT_EQ(h264, (std::vector<std::string>{
                      "/usr/bin/ffmpeg",
                      "-hide_banner",
                      "-y",
                      "-ss",
                      "37.240",
                      "-copyts",
                      "-start_at_zero",
                      "-i",
                      "/m/a b.mov",
                      "-vf",
                      "vflip," + scale + ",trim=start=40.000:end=60.000,setpts=PTS-STARTPTS,reverse",
                      "-an",
                      "-c:v",
                      "libx264",
                      "-preset",
                      "veryfast",
                      "-crf",
                      "20",
                      "-pix_fmt",
                      "yuv420p",
                      "-movflags",
                      "+faststart",
                      "/t/o.mp4"}));
  dialog::ReverseProxyKey alpha = k;
  alpha.alpha = true;
  const std::vector<std::string> prores = dialog::reverse_proxy_cmd("ffmpeg", alpha, "/t/o.mov", 40.0);
  ASSERT_EQ(prores.size(), 19u);
  EXPECT_EQ(
      std::vector<std::string>(prores.begin() + 13, prores.end()),
      (std::vector<std::string>{"prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le", "/t/o.mov"}));
  // A key frame within the clip's first second, or none found, needs no seek: the clip is decoded
  // from its start.
  for (const std::optional<double> key_frame :
       {std::optional(0.0), std::optional(0.5), std::optional(1.0), std::optional<double>()}) {
    const std::vector<std::string> cmd = dialog::reverse_proxy_cmd("ffmpeg", k, "o", key_frame);
    EXPECT_EQ(std::vector<std::string>(cmd.begin(), cmd.begin() + 4),
              (std::vector<std::string>{"ffmpeg", "-hide_banner", "-y", "-i"}))
        << key_frame.value_or(-1);
  }
  // A WebM with alpha is read by the decoder that keeps it, after the seek.
  dialog::ReverseProxyKey webm =
      dialog::reverse_key(std::string("/m/a.webm"), 1.0, {5.0, 6.0}, false, "", true, "libvpx-vp9");
  EXPECT_EQ(webm.decoder, "libvpx-vp9");
  const std::vector<std::string> vp9 = dialog::reverse_proxy_cmd("ffmpeg", webm, "o.mov", 4.0);
  EXPECT_EQ(std::vector<std::string>(vp9.begin() + 3, vp9.begin() + 11),
            (std::vector<std::string>{"-ss", "3.000", "-copyts", "-start_at_zero", "-c:v", "libvpx-vp9", "-i",
                                      "/m/a.webm"}));
  // A name that looks like a protocol or an option reaches ffmpeg as an absolute file path.
  dialog::ReverseProxyKey rel = k;
  rel.path = "http:x.mov";
  EXPECT_EQ(dialog::reverse_proxy_cmd("ffmpeg", rel, "o", 38.24)[8],
            (fs::current_path() / "http:x.mov").string());
  EXPECT_EQ(dialog::reverse_proxy_suffix(true), ".mov");
  EXPECT_EQ(dialog::reverse_proxy_suffix(false), ".mp4");
  // Keys differ by any one value.
  dialog::ReverseProxyKey other = k;
  other.pingpong = true;
  EXPECT_FALSE(other == k);
  other = k;
  other.decoder = "libvpx";
  EXPECT_FALSE(other == k);
  EXPECT_TRUE(dialog::reverse_key(std::string("/m/a b.mov"), 12.5, {40.0, 60.0}, false, "vflip", false) == k);
}

// Every decoded frame of `file` as framemd5 writes it: its time stamp, duration and picture's md5.
std::vector<std::string> framemd5_lines(const fs::path& file) {
  platform::ProcessSpec spec;
  spec.argv = {"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-map", "0:v:0", "-f", "framemd5", "-"};
  std::vector<std::string> out;
  std::istringstream lines(platform::run_process(spec).out);
  for (std::string l; std::getline(lines, l);)
    if (!l.empty() && l[0] != '#') out.push_back(l);
  return out;
}

// The key frames of `file`'s first video stream, in seconds from the clip's start, as ffprobe lists
// them reading the whole file.
std::vector<double> key_frames(const fs::path& file) {
  platform::ProcessSpec spec;
  spec.argv = {"ffprobe",
               "-v",
               "error",
               "-select_streams",
               "v:0",
               "-show_entries",
               "packet=pts_time,flags:format=start_time",
               "-of",
               "default=nw=1",
               file.string()};
  std::istringstream lines(platform::run_process(spec).out);
  std::vector<double> keys;
  double origin = 0.0, pts = 0.0;
  for (std::string l; std::getline(lines, l);) {
    if (l.starts_with("pts_time=")) pts = std::stod(l.substr(9));
    if (l.starts_with("flags=K")) keys.push_back(pts);
    if (l.starts_with("start_time=")) origin = std::stod(l.substr(11));
  }
  for (double& k : keys)
    k -= origin;
  return keys;
}

// The proxy of a window late in a clip seeks its input, and holds exactly the frames the proxy
// without a seek holds: clips of 25, 50 and 29.97 frames a second with a key frame every 12 frames
// or every 2 seconds, windows starting between key frames (also more than a second after one, where
// a seek to a second before the window lands past that key frame), on a frame's time and between two
// frames' times; MP4 from 0 and camera-like transport streams whose times begin late (the sound a
// little before the picture, B-frames).
TEST(DialogRulesReverse, SeekedProxyHoldsTheFramesOfTheWholeDecode) {
  qor::test::TempDir tmp;
  struct Case {
    std::string rate, ext;
    double start, end;
    bool pingpong;
    std::string gop = "12";
    bool far_from_key = false;  // the window starts more than a second after its key frame
  };
  const Case cases[] = {{"25", ".mp4", 2.37, 3.5, false},
                        {"25", ".mp4", 2.4, 3.3, true},
                        {"50", ".mp4", 1.73, 2.61, false},
                        {"50", ".mp4", 2.02, std::nan(""), true},
                        {"50", ".mts", 1.73, 3.61, false},
                        {"50", ".mts", 2.02, std::nan(""), true},
                        {"30000/1001", ".m2ts", 2.37, 3.9, false},
                        {"30000/1001", ".m2ts", 1.2, 3.3, true},
                        // Key frames 2 s apart.
                        {"50", ".mp4", 3.37, 4.6, false, "100", true},
                        {"50", ".mts", 3.7, 5.1, false, "100", true},
                        {"50", ".mts", 4.7, std::nan(""), true, "100"},
                        {"30000/1001", ".m2ts", 3.71, 5.2, false, "60", true},
                        {"30000/1001", ".m2ts", 5.9, 7.0, false, "60", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate + " fps" + c.ext + " key frames every " + c.gop + " from " + std::to_string(c.start));
    std::string stem = c.rate + "_" + c.gop;
    std::replace(stem.begin(), stem.end(), '/', '_');
    const fs::path src = tmp.path() / ("src" + stem + c.ext);
    if (!fs::exists(src)) {
      platform::ProcessSpec make;
      const std::string picture = "testsrc2=s=64x64:r=" + c.rate + ":d=" + (c.gop == "12" ? "5" : "8");
      const std::vector<std::string> gop = {"-g", c.gop, "-keyint_min", c.gop, "-sc_threshold", "0"};
      if (c.ext == ".mp4") {
        make.argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", picture, "-c:v", "libx264"};
        make.argv.insert(make.argv.end(), gop.begin(), gop.end());
        make.argv.insert(make.argv.end(), {"-pix_fmt", "yuv420p", src.string()});
      } else {
        make.argv = {"ffmpeg", "-v",    "error", "-y",    "-itsoffset", "0.3",        "-f",   "lavfi",
                     "-i",     picture, "-f",    "lavfi", "-i",         "sine=d=8.5", "-c:v", "libx264"};
        make.argv.insert(make.argv.end(), gop.begin(), gop.end());
        make.argv.insert(make.argv.end(), {"-bf", "2", "-pix_fmt", "yuv420p", "-c:a", "ac3", "-shortest",
                                           "-output_ts_offset", "1.62", "-f", "mpegts"});
        if (c.ext == ".m2ts") make.argv.insert(make.argv.end(), {"-mpegts_m2ts_mode", "1"});
        make.argv.push_back(src.string());
      }
      ASSERT_EQ(platform::run_process(make).exit_code, 0);
    }
    // The key frame the window is decoded from is the last one at or before its start.
    const std::vector<double> keys = key_frames(src);
    ASSERT_FALSE(keys.empty());
    std::optional<double> want_key;
    for (const double k : keys)
      if (k <= c.start) want_key = k;
    ASSERT_TRUE(want_key);
    const std::optional<double> key_frame = _key_frame_before("ffprobe", src, c.start);
    ASSERT_TRUE(key_frame);
    EXPECT_NEAR(*key_frame, *want_key, 1e-6);
    EXPECT_EQ(c.start - *want_key > 1.0, c.far_from_key) << "key frame at " << *want_key;

    const std::optional<double> end = std::isnan(c.end) ? std::nullopt : std::optional(c.end);
    const dialog::ReverseProxyKey key =
        dialog::reverse_key(src.string(), 1.0, {c.start, end}, c.pingpong, "hflip", false);
    const fs::path seeked = tmp.path() / "seeked.mp4", whole = tmp.path() / "whole.mp4";
    std::vector<std::string> cmd = dialog::reverse_proxy_cmd("ffmpeg", key, seeked.string(), key_frame);
    if (*key_frame > 1.0)
      ASSERT_EQ(std::vector<std::string>(cmd.begin() + 3, cmd.begin() + 5),
                (std::vector<std::string>{"-ss", text::format_fixed(*key_frame - 1.0, 3)}));
    platform::ProcessSpec run;
    run.argv = cmd;
    ASSERT_EQ(platform::run_process(run).exit_code, 0);
    // The whole decode: the same command without a seek.
    run.argv = dialog::reverse_proxy_cmd("ffmpeg", key, whole.string(), std::nullopt);
    ASSERT_EQ(platform::run_process(run).exit_code, 0);
    const std::vector<std::string> want = framemd5_lines(whole);
    ASSERT_GE(want.size(), 10u);
    EXPECT_EQ(framemd5_lines(seeked), want);
  }
}

TEST(DialogRulesReverse, ProxyTimeToSourceTime) {
  struct Case {
    double t;
    ReverseWindow w;
    double dur;
    bool pingpong;
    double want;
  };
  const Case cases[] = {
      {5, {40, 60.0}, 100, false, 55},  {20, {40, 60.0}, 100, false, 40},
      {21, {40, 60.0}, 100, false, 40}, {5, {40, 60.0}, 100, true, 45},
      {20, {40, 60.0}, 100, true, 60},  {25, {40, 60.0}, 100, true, 55},
      {40, {40, 60.0}, 100, true, 40},  {0.25, {3, std::nullopt}, 0, false, 3.75},
      {0, {95, 80.0}, 90, false, 95},   {7, {95, 80.0}, 90, true, 95},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(dialog::proxy_playhead(c.t, c.w, c.dur, c.pingpong), c.want) << c.t << " " << c.pingpong;
}

TEST(DialogRulesReverse, SeekSteps) {
  using P = std::pair<double, double>;
  EXPECT_EQ(dialog::seek_reverse_bounds(std::nullopt, std::nullopt, 12), (P{0, 12}));
  EXPECT_EQ(dialog::seek_reverse_bounds(2.0, 9.0, 12), (P{2, 9}));
  EXPECT_EQ(dialog::seek_reverse_bounds(5.0, 3.0, 12), (P{5, 12}));
  EXPECT_EQ(dialog::seek_reverse_bounds(5.0, std::nullopt, 0), (P{5, 6}));
  EXPECT_EQ(dialog::seek_reverse_bounds(15.0, 3.0, 12), (P{15, 16}));

  struct Case {
    double pos;
    int dir;
    double dt, speed;
    bool pingpong, loop;
    dialog::SeekStep want;
  };
  const Case cases[] = {
      {5, -1, 0.1, 1, false, false, {4.9, -1, true}},     {5, -1, 0.1, 2, false, false, {4.8, -1, true}},
      {5, -1, 3.0, 1, false, false, {4.5, -1, true}},   // a stall moves half a second at most
      {5, -1, -1.0, 1, false, false, {5.0, -1, true}},  // a clock going back moves nothing
      {5, -1, 0.1, 0, false, false, {4.9, -1, true}},   // no speed: 1.0
      {2.05, -1, 0.1, 1, false, false, {2.0, -1, false}}, {2.05, -1, 0.1, 1, false, true, {9.0, -1, true}},
      {12.0, -1, 0.1, 1, false, false, {11.9, -1, true}},  // above the out point: stepped down
      {2.05, -1, 0.1, 1, true, false, {2.0, 1, true}},    {8.95, 1, 0.1, 1, true, true, {9.0, -1, true}},
      {5, 1, 0.1, 1, true, false, {5.1, 1, true}},
  };
  for (const Case& c : cases) {
    const dialog::SeekStep s =
        dialog::seek_reverse_step(c.pos, c.dir, 2, 9, c.dt, c.speed, c.pingpong, c.loop);
    EXPECT_NEAR(s.pos, c.want.pos, 1e-9) << c.pos << " " << c.dt;
    EXPECT_EQ(s.dir, c.want.dir) << c.pos << " " << c.dt;
    EXPECT_EQ(s.active, c.want.active) << c.pos << " " << c.dt;
  }
  // One source frame at the speed, half to even, never below 8 ms.
  EXPECT_EQ(dialog::seek_reverse_interval_ms(25, 1), 40);
  EXPECT_EQ(dialog::seek_reverse_interval_ms(80, 1), 12);  // 12.5
  EXPECT_EQ(dialog::seek_reverse_interval_ms(25, 2), 20);
  EXPECT_EQ(dialog::seek_reverse_interval_ms(200, 1), 8);
  EXPECT_EQ(dialog::seek_reverse_interval_ms(0.5, 1), 1000);
  EXPECT_EQ(dialog::seek_reverse_interval_ms(25, 0), 40);
  struct Interval {
    double fps, speed;
    int ms;
  };
  const Interval intervals[] = {{29.97, 1, 33},  {60, 1, 17}, {16, 1, 62},     {24, 0.5, 83},
                                {25, 0.25, 160}, {60, 4, 8},  {1, 0.1, 10000}, {25, -1, 40}};
  for (const Interval& i : intervals)
    EXPECT_EQ(dialog::seek_reverse_interval_ms(i.fps, i.speed), i.ms) << i.fps << " at " << i.speed;
}

TEST(DialogRulesReverse, GrabAndTypedTrims) {
  struct Grab {
    double x;
    std::optional<double> ph;
    const char* want;
  };
  const Grab grabs[] = {
      {110, std::nullopt, "start"}, {111, std::nullopt, "play"}, {89, std::nullopt, "play"},
      {195, std::nullopt, "end"},   {150, 150.0, "play"},        {100, 100.0, "start"},
      {104, 106.0, "play"},         {150, std::nullopt, "play"},
  };
  for (const Grab& g : grabs)
    EXPECT_EQ(dialog::tl_grab(g.x, 100, 200, g.ph, 10), g.want) << g.x;
  // Handles at the same x: the in handle wins.
  EXPECT_EQ(dialog::tl_grab(52, 50, 50, 50.0, 10), "start");

  struct Typed {
    const char* text;
    std::optional<double> want;
  };
  const Typed typed[] = {
      {"1:30", 90.0},    {"00:01:30:12", 90.48},
      {"90", 90.0},      {" -5 ", -5.0},
      {"1e2", 100.0},    {"01:00:00", 3600.0},
      {"0:75", 75.0},    {"0:0:0:30", 1.2},
      {"1:3a", {}},      {"1 :30", {}},
      {"+1:30", {}},     {"1:30.5", {}},
      {"1::30", {}},     {"", {}},
      {"1:2:3:4:5", {}}, {"abc", {}},
      {"inf", {}},       {"HH:MM:SS:FF", {}},
  };
  for (const Typed& t : typed) {
    const std::optional<double> got = dialog::tl_parse_trim(t.text, 25.0);
    ASSERT_EQ(got.has_value(), t.want.has_value()) << t.text;
    if (got) EXPECT_NEAR(*got, *t.want, 1e-9) << t.text;
  }
  EXPECT_FALSE(dialog::tl_parse_trim("0:0:1:2", 0.0));
}

}  // namespace
}  // namespace qorconvert
