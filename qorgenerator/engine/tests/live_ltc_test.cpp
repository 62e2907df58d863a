// The live clock's count against a monotonic clock, the live LTC samples read back by
// libltc, and the start field's refusals.
#include "qorgenerator/engine/live_ltc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "qorgenerator/tests/ltc_decode.h"

namespace qorgenerator {
namespace {

using namespace std::chrono_literals;
using testing::LtcReader;

constexpr FpsKey ALL_RATES[] = {FpsKey::Fps23_976, FpsKey::Fps24, FpsKey::Fps25,    FpsKey::Fps29_97,
                                FpsKey::Fps30,     FpsKey::Fps50, FpsKey::Fps59_94, FpsKey::Fps60};

TEST(LiveClock, CountsRealTimeAtTheExactRate) {
  const auto t0 = LiveClockCounter::Clock::time_point{} + 1000s;
  const LiveClockCounter c(Timecode(1, 0, 0, 1, FpsKey::Fps25), t0);
  EXPECT_EQ(c.at(t0).str(), "01:00:00:01");
  EXPECT_EQ(c.at(t0 - 5s).str(), "01:00:00:01");
  EXPECT_EQ(c.at(t0 + 39ms).str(), "01:00:00:01");
  EXPECT_EQ(c.at(t0 + 40ms).str(), "01:00:00:02");
  EXPECT_EQ(c.at(t0 + 60s).str(), "01:01:00:01");
  // 29.97 drop frame keeps wall-clock time: 10 real minutes are 17982 frames, 00:10:00;00.
  const LiveClockCounter df(Timecode(0, 0, 0, 0, FpsKey::Fps29_97, true), t0);
  EXPECT_EQ(df.frames_at(t0 + 1001s), 30000);
  EXPECT_EQ(df.at(t0 + 600s + 1ms).str(), "00:10:00;00");
  // An hour late in ticks is still the right frame: no drift from the timer.
  const LiveClockCounter slow(Timecode(0, 0, 0, 0, FpsKey::Fps59_94), t0);
  EXPECT_EQ(slow.frames_at(t0 + 3600s), static_cast<long long>(std::floor(3600 * 60000.0 / 1001)));
}

TEST(LiveClock, TickIntervals) {
  const std::pair<FpsKey, int> cases[] = {{FpsKey::Fps23_976, 42}, {FpsKey::Fps24, 42}, {FpsKey::Fps25, 40},
                                          {FpsKey::Fps29_97, 33},  {FpsKey::Fps30, 33}, {FpsKey::Fps50, 20},
                                          {FpsKey::Fps59_94, 17},  {FpsKey::Fps60, 17}};
  for (const auto& [key, ms] : cases)
    EXPECT_EQ(live_clock_tick_ms(key), ms);
}

// Many callbacks of varying sizes (0 included) as a device would ask, decoded by libltc.
struct Captured {
  std::vector<float> samples;
  std::vector<testing::LtcRead> frames;
};
Captured run_callbacks(const Timecode& start, long long total, unsigned seed) {
  LiveLtcGenerator gen(start);
  Captured c;
  c.samples.reserve(static_cast<std::size_t>(total) + 8192);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> size(0, 5000);
  std::vector<float> block;
  while (static_cast<long long>(c.samples.size()) < total) {
    const int n = size(rng) % 7 == 0 ? 0 : size(rng);
    block.assign(static_cast<std::size_t>(n), 7.0f);
    EXPECT_TRUE(gen.fill(block.data(), static_cast<unsigned long>(n)));
    EXPECT_LT(gen.pending(), 2003u);
    c.samples.insert(c.samples.end(), block.begin(), block.end());
  }
  EXPECT_EQ(gen.delivered(), static_cast<long long>(c.samples.size()));
  LtcReader reader(FPS_EXACT[start.fps_key()]);
  reader.feed(c.samples.data(), c.samples.size());
  c.frames = reader.frames();
  return c;
}

TEST(LiveLtc, EveryRateDecodesConsecutivelyInRealTime) {
  for (FpsKey key : ALL_RATES) {
    const bool df = is_drop_frame_capable(key);
    const Timecode start =
        df ? Timecode(0, 0, 59, FPS_ROUND[key] - 10, key, true) : Timecode(1, 0, 0, 1, key);
    const double per_frame = 48000.0 / FPS_EXACT[key];
    const Captured c = run_callbacks(start, static_cast<long long>(per_frame * 300), 17);
    SCOPED_TRACE(start.str());
    ASSERT_GT(c.frames.size(), 290u);
    EXPECT_FLOAT_EQ(c.samples.front(), -0.9f);
    for (float s : c.samples)
      ASSERT_TRUE(s == 0.9f || s == -0.9f) << s;
    Timecode want = start;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      const testing::LtcRead& f = c.frames[i];
      ASSERT_EQ(Timecode(f.hh, f.mm, f.ss, f.ff, key, f.df).str(), want.str()) << i;
      EXPECT_EQ(f.df, df);
      // Frame k starts at the sample nearest k x 48000 / exact rate (libltc's start
      // estimate has a small constant offset of its own).
      // The first frame's estimate has no signal before it to go by, so count from the second.
      if (i >= 1)
        EXPECT_NEAR(static_cast<double>(f.start - c.frames[1].start), static_cast<double>(i - 1) * per_frame,
                    2.0)
            << i;
      want = want.next_frame();
    }
    if (df)
      EXPECT_EQ(Timecode(c.frames[10].hh, c.frames[10].mm, c.frames[10].ss, c.frames[10].ff, key, true).str(),
                key == FpsKey::Fps29_97 ? "00:01:00;02" : "00:01:00;04");
  }
}

TEST(LiveLtc, PolarityCarriesAcrossFramesAndCallbacks) {
  // Two generators fed in different block sizes give the same signal.
  const Timecode start(10, 0, 0, 0, FpsKey::Fps29_97);
  const Captured a = run_callbacks(start, 100000, 1);
  const Captured b = run_callbacks(start, 100000, 2);
  const std::size_t n = std::min(a.samples.size(), b.samples.size());
  EXPECT_TRUE(std::equal(a.samples.begin(), a.samples.begin() + static_cast<long>(n), b.samples.begin()));
  // A frame of 1601 or 1602 samples, 1601.6 on average: each frame starts with a change of sign.
  long long flips = 0;
  for (std::size_t i = 1; i < n; ++i)
    flips += a.samples[i] != a.samples[i - 1];
  EXPECT_GT(flips, 0);
}

TEST(LiveLtc, ZeroSizedRequestCodesNothing) {
  LiveLtcGenerator gen(Timecode(0, 0, 0, 0, FpsKey::Fps25));
  float none = 0;
  EXPECT_TRUE(gen.fill(&none, 0));
  EXPECT_EQ(gen.pending(), 0u);
  std::vector<float> big(1920 * 5 + 7);
  EXPECT_TRUE(gen.fill(big.data(), big.size()));
  EXPECT_EQ(gen.pending(), 1920u - 7u);
}

TEST(LtcForm, StartRefusals) {
  const struct {
    const char* text;
    FpsKey key;
    bool refused;
  } cases[] = {
      {"01:00:00:00", FpsKey::Fps25, false},
      {"00:00:00:00", FpsKey::Fps25, false},
      {" 0:0 ", FpsKey::Fps25, false},
      {"25:61:61:10", FpsKey::Fps25, false},
      {"01:00:00;00", FpsKey::Fps29_97, false},
      {"00:00:00;00", FpsKey::Fps29_97, false},
      {"abc", FpsKey::Fps25, true},
      {"", FpsKey::Fps25, true},
      {"01:00:00;00", FpsKey::Fps25, true},
      {"00:00:00;00", FpsKey::Fps25, true},
      {"1x:00:00:00", FpsKey::Fps25, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(!ltc_start_problem(c.text, c.key).empty(), c.refused) << c.text;
  EXPECT_NE(ltc_start_problem("01:00:00;00", FpsKey::Fps25).find("drop-frame"), std::string::npos);
}

TEST(LtcForm, TimelineFrames) {
  EXPECT_EQ(timeline_total_frames(600, FpsKey::Fps25), 15000);
  EXPECT_EQ(timeline_total_frames(0, FpsKey::Fps25), 1);
  EXPECT_EQ(timeline_total_frames(600, FpsKey::Fps29_97), 18000);
  EXPECT_EQ(timeline_total_frames(0.1, FpsKey::Fps25), 2);  // 2.5 rounds to even
}

}  // namespace
}  // namespace qorgenerator
