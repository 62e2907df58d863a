// The sync checker's window-less parts: the frame timecode text, the ffprobe path, the probe's
// reading, the audio extraction (checked against ffmpeg's own silencedetect and ffprobe), the
// waveform strokes and the view arithmetic.
#include "qorgenerator/engine/sync_checker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "qorgenerator/engine/commands.h"
#include "qorgenerator/tests/media_helpers.h"
#include "testing/temp_dir.h"

namespace qorgenerator {
namespace {

using testing::run_ok;
using qor::test::TempDir;

TEST(FrameTimecode, WorkedValues) {
  struct Case {
    double seconds;
    std::optional<double> fps;
    const char* text;
    long long frames;
  };
  const Case cases[] = {
      {0.0, 25, "00:00:00:00", 0},
      {1.0, 25, "00:00:01:00", 25},
      {3725.52, 25, "01:02:05:13", 93138},
      {60.0, 30000.0 / 1001, "00:00:59:28", 1798},
      {60.0, 29.97, "00:00:59:28", 1798},
      {10.0, 23.976, "00:00:10:00", 240},
      {0.02, 25, "00:00:00:00", 0},  // half a frame: to even
      {0.06, 25, "00:00:00:02", 2},  // one and a half
      {0.1, 25, "00:00:00:02", 2},   // 2.5 to even
      {-3.0, 25, "00:00:00:00", 0},
      {1.0, 0.0, "00:00:01:00", 25},
      {1.0, -5.0, "00:00:01:00", 25},
      {1.0, std::nullopt, "00:00:01:00", 25},
      {5.0, 0.3, "00:00:02:00", 2},  // nominal rate 1 (0.3 rounds to 0)
      {25 * 3600.0, 25, "25:00:00:00", 25LL * 3600 * 25},
      {100 * 3600.0, 25, "100:00:00:00", 100LL * 3600 * 25},
      {1.0, 59.94, "00:00:01:00", 60},  // 59.94 frames round to 60, one second at the nominal 60
  };
  for (const Case& c : cases) {
    const FrameTimecode tc = _seconds_to_tc_string(c.seconds, c.fps);
    EXPECT_EQ(tc.text, c.text) << c.seconds << " @ " << c.fps.value_or(-1);
    EXPECT_EQ(tc.frames, c.frames) << c.seconds;
  }
  // Not a number or infinite positions read as 0 frames instead of an undefined conversion.
  EXPECT_EQ(_seconds_to_tc_string(std::nan(""), 25).frames, 0);
  EXPECT_EQ(_seconds_to_tc_string(-INFINITY, 25).frames, 0);
}

TEST(ProbePath, OnlyTheFileNameIsReplaced) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\Tools\\bin\\ffmpeg.exe", "C:\\Tools\\bin\\ffprobe.exe"},
      {"ffmpeg", "ffprobe"},
      {"C:\\ffmpeg\\bin\\ffmpeg.exe", "C:\\ffmpeg\\bin\\ffprobe.exe"},  // the folder keeps its name
      {"D:\\TOOLS\\FFMPEG.EXE", "D:\\TOOLS\\ffprobe.exe"},              // never ffmpeg itself
      {"/opt/ffmpeg-5.1/bin/ffmpeg", "/opt/ffmpeg-5.1/bin/ffprobe"},
      {"/usr/bin/ffmpeg", "/usr/bin/ffprobe"},
      {"/home/u/my ffmpeg build/ffmpeg-static", "/home/u/my ffmpeg build/ffprobe"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(ffprobe_path_for(in), out) << in;
}

TEST(ProbeOutput, LinesAsFfprobePrintsThem) {
  struct Case {
    const char* out;
    double duration, fps;
  };
  const Case cases[] = {
      {"r_frame_rate=30000/1001\nduration=10.010000\nduration=10.043000\n", 10.043, 30000.0 / 1001},
      {"r_frame_rate=25/1\nduration=N/A\nduration=12.5\n", 12.5, 25.0},
      {"r_frame_rate=25/1\n", 0.0, 25.0},
      {"r_frame_rate=0/1\nduration=3\n", 3.0, 0.0},
      {"r_frame_rate=0/0\nduration=3\n", 3.0, 25.0},
      {"duration=4.5\n", 4.5, 25.0},  // no video stream: container duration, default rate
      {"r_frame_rate=1/2/3\nduration=9\n", 0.0, 25.0},
      {"duration=2\nr_frame_rate=a/b/c\nduration=9\n", 2.0, 25.0},
      {"r_frame_rate= 50/1 \r\nduration= 1e1 \r\n", 10.0, 50.0},
      {"r_frame_rate=60\nduration=abc\nduration=0x10\n", 0.0, 25.0},
      {"", 0.0, 25.0},
  };
  for (const Case& c : cases) {
    const ClipTiming t = parse_probe_output(c.out);
    EXPECT_DOUBLE_EQ(t.duration, c.duration) << c.out;
    EXPECT_DOUBLE_EQ(t.fps, c.fps) << c.out;
  }
}

TEST(Samples, LittleEndianAndATruncatedLastSampleKeepsTheRest) {
  const std::string bytes("\x01\x00\xff\x7f\x00\x80\xff\xff\x05", 9);
  const std::vector<std::int16_t> s = samples_from_s16le(bytes);
  EXPECT_EQ(s, (std::vector<std::int16_t>{1, 32767, -32768, -1}));
}

// The generator's own A/V-sync clip: a beep every second after its flash.
std::string make_avsync_clip(const TempDir& dir, const std::string& name, double fps, double seconds) {
  const std::string out = dir.file(name);
  run_ok(build_avsync_command("ffmpeg", out, 64, 64, fps, seconds, AvSyncOptions{}).first.cmd);
  return out;
}

TEST(Extraction, BeepsWhereTheJobPutThemAndCountsFromFfprobe) {
  TempDir dir;
  for (double fps : {25.0, 30000.0 / 1001}) {
    const std::string clip = make_avsync_clip(dir, "av.mov", fps, 3.0);
    const Waveform w = _extract_audio_waveform("ffmpeg", clip);
    ASSERT_TRUE(w.samples.has_value());
    EXPECT_EQ(w.rate, 8000);
    // Sample count = the audio stream's duration x 8000 (ffprobe's own reading).
    const double audio_seconds = std::stod(testing::probe_stream(clip, "duration", "a:0"));
    EXPECT_NEAR(static_cast<double>(w.samples->size()), audio_seconds * 8000, 8000 * 0.03);

    // The first loud sample after each silence lies where silencedetect ends the silence.
    const std::vector<double> ends = testing::sound_starts(clip, audio_seconds);
    ASSERT_GE(ends.size(), 2u);
    for (double end : ends) {
      const auto from = static_cast<std::size_t>(std::max(0.0, end - 0.2) * 8000);
      std::size_t i = from;
      while (i < w.samples->size() && std::abs((*w.samples)[i]) < 328)
        ++i;  // -40 dBFS
      ASSERT_LT(i, w.samples->size());
      EXPECT_NEAR(i / 8000.0, end, 0.005) << "fps " << fps;
    }
    const ClipTiming t = probe_duration_fps("ffmpeg", clip);
    // The rate as ffprobe writes it (the job stores 29.97 as 2997/100).
    const std::string rate = testing::probe_stream(clip, "r_frame_rate");
    const auto slash = rate.find('/');
    EXPECT_DOUBLE_EQ(t.fps, std::stod(rate.substr(0, slash)) / std::stod(rate.substr(slash + 1))) << rate;
    EXPECT_NEAR(t.fps, fps, 1e-3);
    EXPECT_NEAR(t.duration, 3.0, 0.1);
  }
}

TEST(Extraction, FailuresAndOddNames) {
  TempDir dir;
  // Video only, a 0-byte file, not media, ffmpeg missing: no samples.
  const std::string silent = dir.file("v.mp4");
  run_ok({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=64x64:d=0.4:r=25", "-pix_fmt", "yuv420p",
          silent});
  std::ofstream(dir.file("empty.mov")).close();
  std::ofstream(dir.file("text.mov")) << "not media";
  for (const std::string& p : {silent, dir.file("empty.mov"), dir.file("text.mov")}) {
    EXPECT_FALSE(_extract_audio_waveform("ffmpeg", p).samples) << p;
  }
  EXPECT_FALSE(_extract_audio_waveform(dir.file("no-ffmpeg"), silent).samples);
  const ClipTiming none = probe_duration_fps(dir.file("no-ffmpeg"), silent);
  EXPECT_EQ(none.duration, 0.0);
  EXPECT_EQ(none.fps, 25.0);
  // Audio only: samples, duration from the container, default rate.
  const std::string audio = dir.file("a.wav");
  run_ok({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=f=440:d=0.5:r=48000", audio});
  EXPECT_NEAR(static_cast<double>(_extract_audio_waveform("ffmpeg", audio).samples->size()), 4000, 10);
  EXPECT_EQ(probe_duration_fps("ffmpeg", audio).fps, 25.0);
  EXPECT_NEAR(probe_duration_fps("ffmpeg", audio).duration, 0.5, 0.01);

  // Names that ffmpeg would otherwise read as an option or a protocol, relative to the working
  // folder, with blanks and non-ASCII letters.
  const std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(dir.path());
  for (const std::string name : {"-i.wav", "http:x.wav", "concat:a.wav", "take 3 é.wav"}) {
    std::filesystem::copy_file(audio, dir.path() / name);
    const Waveform w = _extract_audio_waveform("ffmpeg", name);
    ASSERT_TRUE(w.samples) << name;
    EXPECT_NEAR(static_cast<double>(w.samples->size()), 4000, 10) << name;
    EXPECT_NEAR(probe_duration_fps("ffmpeg", name).duration, 0.5, 0.01) << name;
  }
  std::filesystem::current_path(cwd);
}

TEST(Extraction, ATruncatedLastSampleKeepsTheWaveform) {
  TempDir dir;
  // A stand-in ffmpeg whose output ends half-way through a sample.
  const std::string odd = dir.file("ffmpeg");
  std::ofstream(odd) << "#!/bin/sh\nprintf '\\001\\000\\377\\177\\005'\n";
  std::filesystem::permissions(odd, std::filesystem::perms::owner_all);
  const Waveform w = _extract_audio_waveform(odd, dir.file("x.mov"));
  ASSERT_TRUE(w.samples);
  EXPECT_EQ(*w.samples, (std::vector<std::int16_t>{1, 32767}));
}

TEST(Extraction, ATimeOutStopsFfmpegAndSaysSo) {
  TempDir dir;
  // A stand-in ffmpeg that never ends.
  const std::string slow = dir.file("ffmpeg");
  std::ofstream(slow) << "#!/bin/sh\nexec sleep 30\n";
  std::filesystem::permissions(slow, std::filesystem::perms::owner_all);
  const auto t0 = std::chrono::steady_clock::now();
  const Waveform w = _extract_audio_waveform(slow, dir.file("x.mov"), 8000, std::chrono::milliseconds(300));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_TRUE(w.timed_out);
  EXPECT_FALSE(w.samples);
}

TEST(Strokes, WorkedValues) {
  std::vector<std::int16_t> wave(12000, 0);
  // 400 samples on 800 px: 400 strokes 2 px apart, single-sample strokes.
  auto s = wave_strokes(wave, 8000, 0.0, 400 / 8000.0, 800, 200);
  ASSERT_EQ(s.size(), 400u);
  EXPECT_DOUBLE_EQ(s[1].x, 2.0);
  EXPECT_DOUBLE_EQ(s[1].y0, s[1].y1);
  // 1000 samples on 300 px: 300 strokes of 3 or 4 samples; every sample is drawn, each stroke at
  // the column of its time (a sample at 95 % of the view lands at 95 % of the width).
  std::vector<std::int16_t> loud(1000, 0);
  loud[950] = 32767;
  loud[0] = 32767;
  loud[2] = -32768;
  s = wave_strokes(loud, 8000, 0.0, 1000 / 8000.0, 300, 200);
  ASSERT_EQ(s.size(), 300u);
  EXPECT_DOUBLE_EQ(s[0].y0, 10.00274658203125);
  EXPECT_DOUBLE_EQ(s[0].y1, 190.0);
  for (std::size_t k = 1; k < s.size(); ++k)
    EXPECT_DOUBLE_EQ(s[k].y0, k == 285 ? 10.00274658203125 : 100.0) << k;
  // View 1..2 s over 12000 samples: samples 8000..11999.
  s = wave_strokes(wave, 8000, 1.0, 2.0, 4000, 100);
  EXPECT_EQ(s.size(), 4000u);
  // Before 0 starts at 0; an empty or reversed view or one beyond the samples draws nothing.
  EXPECT_EQ(wave_strokes(wave, 8000, -1.0, 0.1, 10000, 100).size(), 800u);
  EXPECT_TRUE(wave_strokes(wave, 8000, 2.0, 2.0, 100, 100).empty());
  EXPECT_TRUE(wave_strokes(wave, 8000, 5.0, 6.0, 100, 100).empty());
}

TEST(View, WheelFollowAndClick) {
  auto eq = [](std::optional<WaveView> v, double a, double b) {
    ASSERT_TRUE(v);
    EXPECT_NEAR(v->start, a, 1e-9);
    EXPECT_NEAR(v->end, b, 1e-9);
  };
  eq(wheel_view({20, 30}, 60, 0.25, true, true), 20.5, 28.5);
  eq(wheel_view({0, 10}, 60, 0.5, false, true), 0, 10);
  eq(wheel_view({49, 59}, 60, 0.5, false, false), 50, 60);
  EXPECT_FALSE(wheel_view({0, 0}, 0, 0.5, true, true));
  eq(wheel_view({0, 1}, 0, 0.5, false, true), 0, 0);  // nothing loaded yet
  WaveView v{0, 60};
  for (int i = 0; i < 100; ++i)
    v = *wheel_view(v, 60, 0.3, true, true);
  EXPECT_NEAR(v.end - v.start, 0.05, 1e-12);
  for (int i = 0; i < 100; ++i)
    v = *wheel_view(v, 60, 0.3, true, false);
  eq(v, 0, 60);
  // Follow: centred after a step, a tenth of a span while playing; never before 0.
  const WaveView f = follow_view({0, 10}, 12, 0.5);
  EXPECT_DOUBLE_EQ(f.start, 7);
  EXPECT_DOUBLE_EQ(f.end, 17);
  EXPECT_DOUBLE_EQ(follow_view({10, 20}, 2, 0.5).start, 0);
  EXPECT_DOUBLE_EQ(follow_view({0, 10}, 10, 0.1).start, 0);    // on the edge: inside
  EXPECT_DOUBLE_EQ(follow_view({50, 58}, 59, 0.1).end, 66.2);  // may reach beyond the clip
  EXPECT_DOUBLE_EQ(time_at_x({20, 30}, 2000, 1000), 30);
  EXPECT_DOUBLE_EQ(time_at_x({20, 30}, -5, 1000), 20);
  EXPECT_DOUBLE_EQ(time_at_x({20, 30}, 250, 1000), 22.5);
}

}  // namespace
}  // namespace qorgenerator
