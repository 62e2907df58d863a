// The A/V Sync preview beep: its samples against ffmpeg's aevalsrc as the oracle, its settings
// read from the page's field texts, what PortAudio really played into an ALSA device that writes
// it to a file (the stream alone, and the page's stream while it is in front), and stopping,
// which always closes the stream, also when the abort fails.
#include <gtest/gtest.h>
#include <portaudio.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qorgenerator/engine/audio_output.h"
#include "qorgenerator/engine/avsync_beep.h"
#include "qorgenerator/tests/media_helpers.h"
#include "qorgenerator/tests/panel_fixture.h"
#include "testing/temp_dir.h"

namespace qorgenerator {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// ALSA's default device writes what it is given to a file, in front of a null sink. PortAudio
// reads this configuration once, when it is set up, so it is in place before anything runs.
struct CaptureDevice {
  qor::test::TempDir dir{"qorgen-beep-alsa"};
  fs::path capture = dir.path() / "played.raw";
  CaptureDevice() {
    std::ofstream conf(dir.path() / "asound.conf");
    conf << "pcm.!default { type file slave { pcm { type null } } file \"" << capture.string()
         << "\" format \"raw\" }\n";
    conf.close();
    ::setenv("ALSA_CONFIG_PATH", (dir.path() / "asound.conf").c_str(), 1);
  }
};
CaptureDevice& device() {
  static CaptureDevice d;
  return d;
}
const bool device_ready = (device(), true);

std::vector<float> read_floats(const std::string& bytes) {
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}
std::vector<float> read_floats(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return read_floats(std::string((std::istreambuf_iterator<char>(in)), {}));
}

std::string num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// `samples` samples of the beep as ffmpeg's expression evaluator computes them, 48 kHz mono float.
std::vector<float> aevalsrc(const BeepSettings& s, long long samples) {
  const std::string expr = "0.5*if(lt(mod(t-" + num(s.offset_seconds) + "+" + num(s.interval) + "\\," +
                           num(s.interval) + ")\\," + num(s.beep_dur) + ")\\,sin(2*PI*" +
                           std::to_string(s.beep_freq) + "*t)\\,0)";
  platform::ProcessResult r = testing::run_ok(
      {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "aevalsrc=" + expr + ":s=48000:c=mono", "-af",
       "atrim=end_sample=" + std::to_string(samples), "-f", "f32le", "-c:a", "pcm_f32le", "-"});
  return read_floats(r.out);
}

bool gate_changes_near(const std::vector<float>& ours, std::size_t i) {
  auto on = [&](std::size_t k) { return ours[k] != 0.0f; };
  return (i > 0 && on(i - 1) != on(i)) || (i + 1 < ours.size() && on(i + 1) != on(i));
}

// Our samples equal the oracle's; only where the gate switches may the two disagree by one sample,
// since ffmpeg's modulo rounds its own way.
void expect_same_sound(const std::vector<float>& ours, const std::vector<float>& oracle, const char* what) {
  ASSERT_EQ(ours.size(), oracle.size()) << what;
  int edge_differences = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    if (std::fabs(ours[i] - oracle[i]) <= 1e-6f) continue;
    ASSERT_TRUE((ours[i] == 0.0f) != (oracle[i] == 0.0f) && gate_changes_near(ours, i))
        << what << ": sample " << i << " is " << ours[i] << ", the oracle's " << oracle[i];
    ++edge_differences;
  }
  EXPECT_LE(edge_differences, 8) << what;
}

TEST(BeepSamples, MatchTheExpressionOracleForAnyBlockSize) {
  struct Case {
    const char* what;
    BeepSettings s;
  };
  const Case cases[] = {
      {"defaults", {1.0, 1000, 0.04, 0.0}},
      {"+3 frames at 29.97", {1.0, 1000, 0.04, 3.0 / 30}},
      {"-3 frames at 29.97", {1.0, 1000, 0.04, -3.0 / 30}},
      {"-1 frame at 50, inside the first beep", {1.0, 440, 0.04, -1.0 / 50}},
      {"short interval, long offset", {0.25, 2500, 0.01, 7.0 / 25}},
      {"beep as long as the interval", {0.5, 100, 0.5, 0.0}},
  };
  const long long total = 72000;  // 1.5 s
  const unsigned long blocks[] = {1, 7, 64, 441, 1024, 4096, 333};
  for (const Case& c : cases) {
    BeepGenerator gen(c.s);
    std::vector<float> ours(total);
    for (long long done = 0, b = 0; done < total; ++b) {
      const unsigned long n =
          std::min<unsigned long>(blocks[b % 7], static_cast<unsigned long>(total - done));
      ASSERT_TRUE(gen.fill(ours.data() + done, n));
      done += static_cast<long long>(n);
    }
    EXPECT_EQ(gen.delivered(), total) << c.what;
    expect_same_sound(ours, aevalsrc(c.s, total), c.what);
  }
}

TEST(BeepSamples, DefaultsGiveA1920SampleBeepEverySecond) {
  BeepGenerator gen(beep_settings_from("1.0", "1000", "0.04", FpsKey::Fps25, 0));
  std::vector<float> out(96000);
  gen.fill(out.data(), 96000);
  EXPECT_EQ(out[0], 0.0f);  // the gate is open, the sine starts at zero
  for (int second = 0; second < 2; ++second) {
    const int base = second * 48000;
    for (int i = 1; i < 1920; ++i)
      ASSERT_NE(out[base + i], 0.0f) << base + i;
    for (int i = 1920; i < 48000; ++i)
      ASSERT_EQ(out[base + i], 0.0f) << base + i;
  }
  float peak = 0;
  for (float s : out)
    peak = std::max(peak, std::fabs(s));
  EXPECT_NEAR(peak, 0.5f, 1e-4f);
}

TEST(BeepSettingsFromFields, BoundsFallbacksAndFailures) {
  struct Case {
    const char *interval, *freq, *dur;
    FpsKey fps;
    long long offset;
    std::optional<BeepSettings> want;  // nothing: no sound
  };
  const Case cases[] = {
      {"1.0", "1000", "0.04", FpsKey::Fps25, 0, BeepSettings{1.0, 1000, 0.04, 0.0}},
      {" 0.5 ", " 440 ", "1e-2", FpsKey::Fps25, 2, BeepSettings{0.5, 440, 0.01, 0.08}},
      {"0.01", "1000", "0.04", FpsKey::Fps25, 0, BeepSettings{0.04, 1000, 0.04, 0.0}},
      {"nan", "1000", "0", FpsKey::Fps25, 0, BeepSettings{0.04, 1000, 0.001, 0.0}},
      {"1.0", "0", "0.04", FpsKey::Fps25, 0, BeepSettings{1.0, 1, 0.04, 0.0}},
      {"1.0", "-5", "0.04", FpsKey::Fps25, 0, BeepSettings{1.0, 1, 0.04, 0.0}},
      {"1.0", "1000", "2", FpsKey::Fps25, 0, BeepSettings{1.0, 1000, 2.0, 0.0}},
      {"1.0", "1000", "0.04", FpsKey::Fps29_97, 3, BeepSettings{1.0, 1000, 0.04, 0.1}},
      {"1.0", "1000", "0.04", FpsKey::Fps29_97, -3, BeepSettings{1.0, 1000, 0.04, -0.1}},
      {"1.0", "1000", "0.04", FpsKey::Fps50, -1, BeepSettings{1.0, 1000, 0.04, -0.02}},
      {"1.0", "1000", "0.04", FpsKey::Fps59_94, 100, BeepSettings{1.0, 1000, 0.04, 100.0 / 60}},
      {"1.0", "1000.5", "0.04", FpsKey::Fps25, 0, std::nullopt},
      {"1.0", "1e3", "0.04", FpsKey::Fps25, 0, std::nullopt},
      {"", "1000", "0.04", FpsKey::Fps25, 0, std::nullopt},
      {"1.0", "", "0.04", FpsKey::Fps25, 0, std::nullopt},
      {"1.0", "1000", "", FpsKey::Fps25, 0, std::nullopt},
      {"0,5", "1000", "0.04", FpsKey::Fps25, 0, std::nullopt},
      {"inf", "1000", "0.04", FpsKey::Fps25, 0, std::nullopt},
      {"1e400", "1000", "0.04", FpsKey::Fps25, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.interval) + " / " + c.freq + " / " + c.dur;
    if (!c.want) {
      EXPECT_THROW(beep_settings_from(c.interval, c.freq, c.dur, c.fps, c.offset), std::invalid_argument)
          << what;
      continue;
    }
    const BeepSettings got = beep_settings_from(c.interval, c.freq, c.dur, c.fps, c.offset);
    EXPECT_DOUBLE_EQ(got.interval, c.want->interval) << what;
    EXPECT_EQ(got.beep_freq, c.want->beep_freq) << what;
    EXPECT_DOUBLE_EQ(got.beep_dur, c.want->beep_dur) << what;
    EXPECT_DOUBLE_EQ(got.offset_seconds, c.want->offset_seconds) << what;
  }
}

// What the device was given, from the stream's first sample on: the host may prime the device
// with silence first, and with the gate open at t = 0 the stream's own first sample is sin(0) = 0.
std::vector<float> played_from_stream_start() {
  std::vector<float> played = read_floats(device().capture);
  std::size_t first = 0;
  while (first < played.size() && played[first] == 0.0f)
    ++first;
  EXPECT_GT(first, 0u);
  EXPECT_LT(first, played.size()) << "nothing but silence was played";
  if (first == 0 || first >= played.size()) return {};
  return {played.begin() + static_cast<std::ptrdiff_t>(first - 1), played.end()};
}

TEST(BeepStreamPlayback, TheDeviceGetsTheBeepsAtTheirTimes) {
  ASSERT_TRUE(portaudio_ready());
  // Both start inside a beep, so the stream's first sample can be found in the capture.
  const BeepSettings cases[] = {beep_settings_from("1.0", "1000", "0.04", FpsKey::Fps25, 0),
                                beep_settings_from("0.5", "750", "0.04", FpsKey::Fps50, -1)};
  for (const BeepSettings& s : cases) {
    long long delivered = 0;
    {
      BeepStream stream(s);
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (stream.generator().delivered() < 60000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
      delivered = stream.generator().delivered();
    }
    ASSERT_GE(delivered, 60000);
    std::vector<float> played = played_from_stream_start();
    ASSERT_GE(played.size(), 50000u);
    played.resize(50000);
    expect_same_sound(played, aevalsrc(s, 50000), "played");
  }
}

// The stop calls a test makes fail; the real ones otherwise.
struct StopScript {
  bool abort_fails = false, close_fails = false;
  int aborts = 0, closes = 0;
  void* aborted = nullptr;
  void* closed = nullptr;
};
StopScript* script = nullptr;

struct Counted {
  static inline int alive = 0;
  std::atomic<long long> calls{0};
  Counted() { ++alive; }
  ~Counted() { --alive; }
  bool fill(float* out, unsigned long frames) noexcept {
    std::fill(out, out + frames, 0.0f);
    calls.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
};

TEST(BeepStreamStop, AlwaysClosesAndFreesTheContextOnlyAfterAClose) {
  ASSERT_TRUE(portaudio_ready());
  const StreamStopCalls real = stream_stop_calls();
  struct Case {
    bool abort_fails, close_fails;
    int alive_after;  // a context whose stream may still call back is kept
  };
  for (const Case c :
       {Case{false, false, 0}, Case{true, false, 0}, Case{false, true, 1}, Case{true, true, 1}}) {
    StopScript s;
    s.abort_fails = c.abort_fails;
    s.close_fails = c.close_fails;
    script = &s;
    stream_stop_calls().abort = [](void* stream) -> int {
      ++script->aborts;
      script->aborted = stream;
      return script->abort_fails ? paInternalError : Pa_AbortStream(static_cast<PaStream*>(stream));
    };
    // The stream is really closed in every case; a failing close only reports so.
    stream_stop_calls().close = [](void* stream) -> int {
      ++script->closes;
      script->closed = stream;
      const int err = Pa_CloseStream(static_cast<PaStream*>(stream));
      return script->close_fails ? paInternalError : err;
    };
    const int alive_before = Counted::alive;
    Counted* context = nullptr;
    {
      auto owned = std::make_unique<Counted>();
      context = owned.get();
      ContextStream<Counted> stream(std::move(owned), 48000.0, OutputLatency::High);
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (stream.context().calls.load() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
      ASSERT_GE(stream.context().calls.load(), 2);
    }
    stream_stop_calls() = real;
    EXPECT_EQ(s.aborts, 1);
    EXPECT_EQ(s.closes, 1) << "abort fails: " << c.abort_fails;
    EXPECT_EQ(s.closed, s.aborted);
    EXPECT_EQ(Counted::alive - alive_before, c.alive_after);
    if (c.alive_after > 0) delete context;  // closed after all: the test may free it
  }
  script = nullptr;
}

// The page's own stream: the check box ticked, the page in front, its fields read into the sound.
class BeepPage : public testing::PanelTest<> {
 protected:
  BeepPage() : PanelTest("qorgen-beep-page") {}
};

TEST_F(BeepPage, ThePageInFrontPlaysItsBeepsAtTheFlashTimes) {
  QORGeneratorTab& t = open();
  ASSERT_TRUE(AUDIO_OUTPUT_AVAILABLE());
  v("v_av_interval").set("0.5");
  v("v_av_beep_freq").set("750");
  v("v_av_fps").set("50");
  v("v_av_offset").set("-1");
  v("v_av_audio_out").set_bool(true);
  // The restart these writes armed runs first, and finds the page hidden.
  bool restarted = false;
  tk().after(300, [&] { restarted = true; });
  ASSERT_TRUE(tk().run_until([&] { return restarted; }, 20s));
  EXPECT_EQ(t._avsync_audio_stream, nullptr);
  tk().call({t.nb, "select", t.tab_avsync});
  tk().update();
  ASSERT_NE(t._avsync_audio_stream, nullptr);  // at once on entering, without the 150 ms wait
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (t._avsync_audio_stream->generator().delivered() < 60000 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  ASSERT_GE(t._avsync_audio_stream->generator().delivered(), 60000);
  tk().call({t.nb, "select", t.tab_ltc});
  tk().update();
  EXPECT_EQ(t._avsync_audio_stream, nullptr);
  std::vector<float> played = played_from_stream_start();
  ASSERT_GE(played.size(), 50000u);
  played.resize(50000);
  // One frame before every half second, for 0.04 s.
  expect_same_sound(played, aevalsrc(BeepSettings{0.5, 750, 0.04, -0.02}, 50000), "page");
}

}  // namespace
}  // namespace qorgenerator
