// The built commands run by the real ffmpeg: hostile overlay texts and font paths drawn as
// typed, the logo and label layers, the A/V-sync clip's beeps against its flashes, and the
// LTC track of a pattern clip decoded by libltc.
#include <ltc.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "qorgenerator/engine/commands.h"
#include "qorgenerator/core/filter_text.h"
#include "qorgenerator/core/fonts.h"
#include "qorgenerator/tests/media_helpers.h"

namespace qorgenerator {
namespace {

using testing::pixel;
using testing::rgb_frames;
using testing::run_ok;
using testing::probe_stream;
using qor::test::TempDir;

const int kW = 200, kH = 32;

std::string draw(const std::string& vf, int width = kW, int height = kH) {
  return rgb_frames({"-f", "lavfi", "-i",
                     "color=c=black:s=" + std::to_string(width) + "x" + std::to_string(height) + ":d=0.04"},
                    vf);
}

TextOverlay small_text(const std::string& text) {
  TextOverlay t;
  t.text = text;
  t.fontsize = 12;
  t.stroke_width = 0;
  t.position = "top_left";
  t.padding = 2;
  return t;
}

// The same filter with the text read from a file instead.
std::string via_textfile(const std::string& filter, const std::string& file) {
  const std::string marker = "':expansion=none";
  std::size_t end = filter.find(marker);
  EXPECT_NE(end, std::string::npos);
  return "drawtext=textfile='" + _escape_drawtext(file) + filter.substr(end);
}

class HostileText : public ::testing::TestWithParam<std::string> {};

TEST_P(HostileText, DrawnAsTyped) {
  const std::string& text = GetParam();
  TempDir dir;
  std::ofstream(dir.file("t.txt"), std::ios::binary) << text;
  std::string filter = build_text_overlay(small_text(text));
  // A frame wide and tall enough for the whole text (12 px glyphs, a tab as 4 of them, one
  // line of 20 px per line), so a difference anywhere in it shows.
  const int width = 40 + 12 * 4 * static_cast<int>(text.size());
  const int height = 32 + 20 * static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  std::string by_option = draw(filter, width, height);
  std::string by_file = draw(via_textfile(filter, dir.file("t.txt")), width, height);
  ASSERT_EQ(by_option.size(), static_cast<std::size_t>(width * height * 3));
  EXPECT_TRUE(by_option == by_file) << "text and textfile frames differ";
  EXPECT_TRUE(by_option != std::string(by_option.size(), '\0')) << "nothing drawn";
  // Nothing reaches the right or bottom edge: the frame holds the whole text.
  for (int y = 0; y < height; ++y)
    ASSERT_EQ(pixel(by_option, width, width - 1, y).r, 0) << "text runs off the right edge";
  for (int x = 0; x < width; ++x)
    ASSERT_EQ(pixel(by_option, width, x, height - 1).r, 0) << "text runs off the bottom edge";
}

INSTANTIATE_TEST_SUITE_P(Texts, HostileText,
                         ::testing::Values("it's", "x';nullsink", "10:30:00", "a,b;c", "[in]x[out]",
                                           "100% white", "%{pts}", "back\\slash \\", "a\\,b\\'c", "'",
                                           "\u00e9t\u00e9 \u2014 \u65e5\u672c", " lead and trail ",
                                           "{$x} [exec]", "=:=,;", "two\nlines", "tab\there",
                                           std::string("caf\xe9 \xff\xfe latin-1"), "-leading dash",
                                           "-vf null"));

TEST(HostileText, CountingPrefixDrawnAsTyped) {
  // Frame 0 of a count-up reads the prefix and " 00:00:00.000" (the encoder writes a blank
  // where a negative time has its sign).
  const std::string prefix = "it's 100% \\ [x];y:";
  TextOverlay t = small_text(prefix);
  t.mode = "count_up";
  std::string counted = draw(build_text_overlay(t));
  std::string fixed = draw(build_text_overlay(small_text(prefix + "  00:00:00.000")));
  EXPECT_TRUE(counted == fixed) << "count-up prefix drawn differently";
}

TEST(HostileText, FontPathWithQuotesAndBrackets) {
  std::optional<std::string> font = _default_font_path();
  if (!font) GTEST_SKIP() << "no system font";
  TempDir dir;
  std::string odd = dir.file("it's, [x];y:z \u00e9.ttf");
  std::filesystem::copy_file(*font, odd);
  TextOverlay a = small_text("Font");
  a.fontfile = *font;
  TextOverlay b = a;
  b.fontfile = odd;
  EXPECT_TRUE(draw(build_text_overlay(a)) == draw(build_text_overlay(b))) << "font path changed the drawing";
}

TEST(HostileText, WholeCommandRunsWithoutInjection) {
  TempDir dir;
  PatternCommandOptions o;
  o.codec = "png";
  o.text_overlays = {small_text("x';movie=/etc/passwd[m];[m]nullsink"), small_text("a:b,c[d]")};
  EncoderCommand c = build_pattern_command("ffmpeg", dir.file("o.png"), "solid_black", 64, 32, 25, 0.04, o);
  run_ok(c.cmd);
  EXPECT_TRUE(std::filesystem::exists(dir.file("o.png")));
}

TEST(Layers, LogoAndGridLabelsReachTheClip) {
  TempDir dir;
  raster::Image red(8, 8, 255, 0, 0, 255);
  ASSERT_TRUE(raster::save_png(dir.file("logo.png"), red));
  PatternCommandOptions o;
  o.codec = "png";
  o.logo.mode = "custom";
  o.logo.path = dir.file("logo.png");
  o.logo.padding = 4;
  run_ok(build_pattern_command("ffmpeg", dir.file("a.png"), "solid_black", 64, 64, 25, 0.04, o).cmd);
  std::string f = rgb_frames({"-i", dir.file("a.png")});
  EXPECT_EQ(pixel(f, 64, 64 - 4 - 1, 64 - 4 - 1).r, 255);
  EXPECT_EQ(pixel(f, 64, 64 - 4 - 9, 64 - 4 - 1).r, 0);
  o.logo.opacity = 0.5;
  run_ok(build_pattern_command("ffmpeg", dir.file("h.png"), "solid_black", 64, 64, 25, 0.04, o).cmd);
  EXPECT_NEAR(pixel(rgb_frames({"-i", dir.file("h.png")}), 64, 64 - 4 - 1, 64 - 4 - 1).r, 128, 3);

  // The Timer card's translucent background goes under the logo; the graph is valid.
  PatternCommandOptions timer = o;
  timer.codec = "prores_ks";
  timer.has_alpha = true;
  timer.pattern_opts = PatternOptions{{"text_mode", "count_up"}, {"bg_opacity", 0.5}};
  run_ok(build_pattern_command("ffmpeg", dir.file("t.mov"), "text_timecode", 64, 64, 25, 0.2, timer).cmd);
  EXPECT_EQ(testing::probe_stream(dir.file("t.mov"), "pix_fmt"), "yuva444p12le");
  AvSyncOptions av;
  av.logo = o.logo;
  run_ok(build_avsync_command("ffmpeg", dir.file("av.mov"), 160, 90, 25, 0.2, av).first.cmd);
  EXPECT_EQ(testing::probe_stream(dir.file("av.mov"), "nb_read_frames"), "5");
  // An odd size stays as typed (a 4:2:0 colour source would round it down to 852 x 480).
  AvSyncOptions odd;
  odd.codec = "prores_ks";
  run_ok(build_avsync_command("ffmpeg", dir.file("odd.mov"), 853, 481, 25, 0.08, odd).first.cmd);
  EXPECT_EQ(testing::probe_stream(dir.file("odd.mov"), "width"), "853");
  EXPECT_EQ(testing::probe_stream(dir.file("odd.mov"), "height"), "481");

  PatternCommandOptions g;
  g.codec = "png";
  EncoderCommand cmd =
      build_pattern_command("ffmpeg", dir.file("g.png"), "color_grid", 240, 240, 25, 0.04, g);
  run_ok(cmd.cmd);
  std::string grid = rgb_frames({"-i", dir.file("g.png")});
  int white = 0;
  for (int y = 160; y < 200; ++y)
    for (int x = 40; x < 80; ++x) {
      testing::Rgb p = pixel(grid, 240, x, y);
      if (p.r == 255 && p.g == 255 && p.b == 255) ++white;
    }
  EXPECT_GT(white, 20) << "label A1 missing";
}

TEST(Layers, AlignGridWiderThan32767PixelsRendersWithItsLabels) {
  // The far end of a 40000 px frame, past Cairo's surface limit, still carries its labels.
  TempDir dir;
  PatternCommandOptions g;
  g.codec = "png";
  run_ok(build_pattern_command("ffmpeg", dir.file("wide.png"), "color_grid", 40000, 120, 25, 0.04, g).cmd);
  EXPECT_EQ(testing::probe_stream(dir.file("wide.png"), "width"), "40000");
  // The last whole tile of 120 px ends at 39960: its label sits at 39900, 60.
  std::string crop = rgb_frames({"-i", dir.file("wide.png")}, "crop=120:120:39840:0");
  int white = 0;
  for (int y = 40; y < 80; ++y)
    for (int x = 20; x < 100; ++x) {
      testing::Rgb p = pixel(crop, 120, x, y);
      if (p.r == 255 && p.g == 255 && p.b == 255) ++white;
    }
  EXPECT_GT(white, 20) << "the far label is missing";
}

// ----- A/V sync -----

struct Measured {
  std::vector<long long> flash_frames;
  std::vector<double> onsets;  // seconds
};

Measured measure_avsync(const std::string& clip, int frames_expected) {
  Measured m;
  std::string luma = run_ok({"ffmpeg", "-v", "error", "-i", clip, "-map", "0:v", "-vf", "scale=4:4", "-f",
                             "rawvideo", "-pix_fmt", "gray", "-"})
                         .out;
  EXPECT_EQ(luma.size(), static_cast<std::size_t>(frames_expected) * 16);
  for (std::size_t n = 0; n * 16 < luma.size(); ++n) {
    int sum = 0;
    for (int i = 0; i < 16; ++i)
      sum += static_cast<unsigned char>(luma[n * 16 + i]);
    // Flash frames are white under the texts and the ruler; the others are black but for them.
    if (sum / 16 > 100) m.flash_frames.push_back(static_cast<long long>(n));
  }
  std::string pcm = run_ok({"ffmpeg", "-v", "error", "-i", clip, "-map", "0:a", "-f", "s16le", "-ac", "1",
                            "-ar", "48000", "-"})
                        .out;
  std::vector<int16_t> s(pcm.size() / 2);
  std::memcpy(s.data(), pcm.data(), s.size() * 2);
  long long quiet = 1000;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (std::abs(s[i]) > 1000) {
      if (quiet >= 480) m.onsets.push_back(static_cast<double>(i) / 48000.0);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return m;
}

struct SyncCase {
  double fps;
  double exact;
  long long offset;
  double duration;
  int frames;
  long long interval;
};

class AvSyncClip : public ::testing::TestWithParam<SyncCase> {};

TEST_P(AvSyncClip, BeepsLandOffsetFramesAfterTheirFlashes) {
  const SyncCase& k = GetParam();
  TempDir dir;
  AvSyncOptions o;
  o.offset_frames = k.offset;
  auto [c, interval] = build_avsync_command("ffmpeg", dir.file("s.mov"), 160, 90, k.fps, k.duration, o);
  ASSERT_EQ(interval, k.interval);
  run_ok(c.cmd);
  Measured m = measure_avsync(dir.file("s.mov"), k.frames);
  std::vector<long long> want_flashes;
  for (long long n = 0; n < k.frames; n += k.interval)
    want_flashes.push_back(n);
  EXPECT_EQ(m.flash_frames, want_flashes);
  ASSERT_GE(m.onsets.size(), want_flashes.size() - 1);
  for (std::size_t i = 0; i < m.onsets.size(); ++i) {
    // Beep i belongs to the flash whose time plus the offset lies nearest.
    double want = static_cast<double>(static_cast<long long>(i) * k.interval + k.offset) / k.exact;
    if (k.offset < 0) want += static_cast<double>(k.interval) / k.exact;
    EXPECT_NEAR(m.onsets[i], want, 0.0005) << "beep " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, AvSyncClip,
                         ::testing::Values(SyncCase{25, 25.0, 2, 3, 75, 25},
                                           SyncCase{25, 25.0, -3, 3, 75, 25},
                                           SyncCase{29.97, 30000.0 / 1001.0, 0, 10, 300, 30}),
                         [](const auto& info) {
                           const SyncCase& k = info.param;
                           return "fps" + std::to_string(static_cast<int>(k.fps * 100)) + "_offset" +
                                  (k.offset < 0 ? "m" : "") + std::to_string(std::abs(k.offset));
                         });

// ----- LTC -----

// Peak of each audio channel of a clip.
std::vector<int> channel_peaks(const std::string& clip) {
  int channels = std::stoi(testing::probe_stream(clip, "channels", "a:0"));
  std::string pcm = run_ok({"ffmpeg", "-v", "error", "-i", clip, "-map", "0:a", "-f", "s16le", "-"}).out;
  std::vector<int16_t> s(pcm.size() / 2);
  std::memcpy(s.data(), pcm.data(), s.size() * 2);
  std::vector<int> peaks(static_cast<std::size_t>(channels), 0);
  for (std::size_t i = 0; i < s.size(); ++i) {
    int& p = peaks[i % static_cast<std::size_t>(channels)];
    p = std::max(p, std::abs(static_cast<int>(s[i])));
  }
  return peaks;
}

TEST(LtcClip, ChannelPlacements) {
  // -3 dBFS peaks at about 23197 in 16 bits.
  const std::vector<std::pair<std::string, std::vector<bool>>> cases{
      {"mono", {true}}, {"ch1", {true, false}}, {"ch2", {false, true}}, {"both", {true, true}}};
  for (const auto& [placement, carries] : cases) {
    TempDir dir;
    std::string out = dir.file("p.mov");
    PatternCommandOptions o;
    o.codec = "hap";
    LtcRenderResult r =
        render_pattern_with_ltc("ffmpeg", out, "solid_black", 32, 32, 25, 0.4,
                                Timecode(0, 0, 0, 0, FpsKey::Fps25), -3.0, 16, placement, {}, {}, o);
    ASSERT_EQ(r.result.exit_code, 0) << r.result.err_tail;
    std::vector<int> peaks = channel_peaks(out);
    ASSERT_EQ(peaks.size(), carries.size()) << placement;
    for (std::size_t c = 0; c < peaks.size(); ++c) {
      if (carries[c]) {
        EXPECT_NEAR(peaks[c], 23197, 40) << placement << " channel " << c;
      } else {
        EXPECT_EQ(peaks[c], 0) << placement << " channel " << c;
      }
    }
  }
}

// A clip name of 255 bytes (and one whose cut falls inside a character) still gets its LTC track:
// the track's name is cut to fit and the clip has its audio.
TEST(LtcClip, NamesAtTheLengthLimitRender) {
  for (const std::string& stem : {std::string(251, 'n'), std::string(240, 'n') + "\xC3\xA9\xC3\xA9" + std::string(7, 'a')}) {
    TempDir dir;
    std::string out = dir.file(stem + ".mov");
    ASSERT_EQ(std::filesystem::path(out).filename().string().size(), stem.size() + 4);
    PatternCommandOptions o;
    o.codec = "hap";
    LtcRenderResult r = render_pattern_with_ltc("ffmpeg", out, "solid_black", 32, 32, 25, 0.4,
                                                Timecode(0, 0, 0, 0, FpsKey::Fps25), -3.0, 16, "mono", {}, {}, o);
    ASSERT_EQ(r.result.exit_code, 0) << r.result.err_tail;
    EXPECT_LE(r.wav_path.filename().string().size(), 255u);
    EXPECT_EQ(testing::probe_stream(out, "channels", "a:0"), "1");
    EXPECT_EQ(testing::probe_stream(out, "nb_read_frames"), "10");
  }
}

TEST(LtcClip, AudioFrameNLabelsVideoFrameN) {
  TempDir dir;
  std::string out = dir.file("bars.mov");
  Timecode start(0, 0, 0, 0, FpsKey::Fps29_97);
  PatternCommandOptions o;
  o.codec = "libx264";
  LtcRenderResult r = render_pattern_with_ltc("ffmpeg", out, "smpte_bars", 64, 64, 29.97, 2.0, start, -3.0,
                                              16, "ch2", {}, {}, o);
  ASSERT_EQ(r.result.exit_code, 0) << r.result.err_tail;
  std::filesystem::remove(r.wav_path);
  EXPECT_EQ(testing::probe_stream(out, "nb_read_frames"), "60");
  EXPECT_EQ(testing::probe_stream(out, "channels", "a:0"), "2");

  auto channel = [&](int c) {
    std::string pcm = run_ok({"ffmpeg", "-v", "error", "-i", out, "-map", "0:a", "-af",
                              "pan=mono|c0=c" + std::to_string(c), "-f", "s16le", "-"})
                          .out;
    std::vector<int16_t> s(pcm.size() / 2);
    std::memcpy(s.data(), pcm.data(), s.size() * 2);
    return s;
  };
  std::vector<int16_t> silent = channel(0);
  for (int16_t v : silent)
    ASSERT_LT(std::abs(v), 4);
  std::vector<int16_t> s = channel(1);
  // The picture lasts 60 frames of 1001/30000 s; the audio as long, to the sample.
  EXPECT_NEAR(static_cast<double>(s.size()), 60 * 48000 * 1001.0 / 30000.0, 1.0);
  // Feed the level change that closes the last bit cell, as a player's next frame would.
  std::vector<double> samples(s.begin(), s.end());
  for (double& v : samples)
    v /= 32768.0;
  samples.insert(samples.end(), 64, samples.back() > 0 ? -0.5 : 0.5);
  LTCDecoder* dec = ltc_decoder_create(1601, 64);
  ltc_decoder_write_double(dec, samples.data(), samples.size(), 0);
  LTCFrameExt frame;
  long long k = 0;
  while (ltc_decoder_read(dec, &frame) > 0) {
    const double ideal = k * 48000 * 1001.0 / 30000.0;
    SMPTETimecode tc;
    ltc_frame_to_time(&tc, &frame.ltc, 0);
    Timecode want = Timecode::from_frame_count(k, FpsKey::Fps29_97);
    EXPECT_EQ(tc.secs * 30 + tc.frame, want.ss() * 30 + want.ff()) << "frame " << k;
    // The frame starts where picture frame k starts.
    // The start of frame k (the decoder cannot place the very first one: no edge precedes it).
    if (k > 0) EXPECT_NEAR(static_cast<double>(frame.off_start), ideal, 2.0) << "frame " << k;
    ++k;
  }
  ltc_decoder_free(dec);
  EXPECT_EQ(k, 60);
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A pattern clip rendered the way the render queue does it: the encoder writes the staged
// temporary, which is committed when it succeeds. The exit code, or 99 when the commit failed.
int render_clip(const std::string& out, const RunCmd& run = default_run_cmd) {
  StagedOutput staged(out);
  const EncoderCommand c =
      build_pattern_command("ffmpeg", staged.temp_path().string(), "solid_black", 32, 32, 25, 0.2);
  const platform::ProcessResult r = run(c.cmd);
  EXPECT_EQ(r.exit_code, 0) << r.err_tail;
  if (r.exit_code != 0) return r.exit_code;
  std::string why;
  EXPECT_TRUE(staged.commit(&why)) << why;
  return why.empty() ? 0 : 99;
}

TEST(StagedClip, NewClipsGetTheUsualModeAndReplacedOnesKeepTheirs) {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  for (const std::string& name : {std::string("clip.mov"), std::string(236, 'c') + ".mov",
                                  std::string(251, 'd') + ".mov"}) {
    for (const mode_t before : {mode_t(0), mode_t(0640), mode_t(0600)}) {
      TempDir dir;
      const std::string out = dir.file(name);
      if (before) {
        std::ofstream(out) << "older clip";
        ASSERT_EQ(::chmod(out.c_str(), before), 0);
      }
      ASSERT_EQ(render_clip(out), 0) << name.size();
      EXPECT_EQ(probe_stream(out, "nb_read_frames"), "5") << name.size();
      EXPECT_EQ(mode_of(out), before ? before : (0666 & ~mask)) << name.size() << " " << std::oct << before;
      EXPECT_EQ(names_in(dir.path().string()), std::vector<std::string>{name}) << name.size();
    }
  }
}

TEST(StagedClip, KilledRendersLeaveNothingForTheNextRender) {
  // A render killed (kill -9) before its encoder ran, or after the encoder wrote the clip but
  // before the rename, leaves its temporary; the next render of the same clip removes it.
  struct Case {
    bool after_encode;
    bool reaped;
    std::string name;
  };
  const std::vector<Case> cases = {
      {false, true, "bars.mov"},
      {true, true, "bars.mov"},
      {true, false, "bars.mov"},
      {true, true, std::string(251, 'k') + ".mov"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string out = dir.file(c.name);
    const std::string what = std::string(c.after_encode ? "after" : "before") + " the encoder, name of " +
                             std::to_string(c.name.size());
    std::ofstream(out) << "older clip";
    ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      render_clip(out, [&](const std::vector<std::string>& cmd) {
        platform::ProcessResult r;
        if (c.after_encode) r = default_run_cmd(cmd);
        (void)!::write(fds[1], !c.after_encode || r.exit_code == 0 ? "k" : "x", 1);
        for (;;)
          ::pause();
        return r;
      });
      ::_exit(0);
    }
    ::close(fds[1]);
    char got = 0;
    ASSERT_EQ(::read(fds[0], &got, 1), 1) << what;
    ::close(fds[0]);
    EXPECT_EQ(got, 'k') << what;
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    if (c.reaped) {
      ::waitpid(child, nullptr, 0);
    } else {
      siginfo_t info{};
      ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    }
    const std::vector<std::string> left = names_in(dir.path().string());
    ASSERT_EQ(left.size(), 2u) << what << ": the killed render left no temporary";
    const std::string temp = left[0] == c.name ? left[1] : left[0];
    EXPECT_LE(temp.size(), 255u) << what;
    EXPECT_NE(temp.find("." + std::to_string(child) + "."), std::string::npos) << temp;
    EXPECT_TRUE(temp.ends_with(".qorpart.mov")) << temp;
    const int rc = render_clip(out);
    if (!c.reaped) ::waitpid(child, nullptr, 0);
    ASSERT_EQ(rc, 0) << what;
    EXPECT_EQ(names_in(dir.path().string()), std::vector<std::string>{c.name}) << what;
    EXPECT_EQ(mode_of(out), 0640u) << what;
    EXPECT_EQ(probe_stream(out, "nb_read_frames"), "5") << what;
  }
}

}  // namespace
}  // namespace qorgenerator
