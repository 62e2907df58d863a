/*
 * Checks the chain from a frame count to audio samples, layer by layer: timecode arithmetic, the
 * 80-bit LTC frame, biphase-mark coding, and the sample stream built on them. A count becomes a
 * label, the label's fields become bits, and the bits become runs of +1 and -1; the decoders go
 * the same way back, so round trips can be compared. Literal values pin each layer, which keeps a
 * mistake shared by encoder and decoder from passing. Across frames, the stream must carry on the
 * label, the sample position and the signal level. One test runs python3 as a reference for
 * rounding.
 */
#include "qorgenerator/core/ltc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qorgenerator/tests/media_helpers.h"

namespace qorgenerator {
namespace {

constexpr FpsKey k25 = FpsKey::Fps25;
constexpr FpsKey k2997 = FpsKey::Fps29_97;
constexpr FpsKey k5994 = FpsKey::Fps59_94;

// The label of the n-th frame after midnight, wrapped into one day by from_frame_count.
std::string label(long long n, FpsKey key, bool df) {
  return Timecode::from_frame_count(n, key, df).str();
}

// ---------------------------------------------------------------------------------------
// Timecode
// ---------------------------------------------------------------------------------------

TEST(Timecode, TextFormAndEquality) {
  EXPECT_EQ(Timecode(1, 2, 3, 4, k25).str(), "01:02:03:04");
  // A semicolon before the frames marks drop frame. Fields are padded to two places but neither
  // cut nor corrected, as the hour 100 and the frame -3 show.
  EXPECT_EQ(Timecode(1, 2, 3, 4, k2997, true).str(), "01:02:03;04");
  EXPECT_EQ(Timecode(100, 2, 3, 4, k25).str(), "100:02:03:04");
  EXPECT_EQ(Timecode(0, 0, 0, -3, k25).str(), "00:00:00:-3");
  EXPECT_EQ(Timecode(1, 2, 3, 4, k25), Timecode(1, 2, 3, 4, *fps_key_from_value(25.0)));
  // Equality covers the flag and the rate key as well as the four fields, so 24 and 23.976 differ
  // although both round to 24.
  EXPECT_NE(Timecode(1, 2, 3, 4, k2997), Timecode(1, 2, 3, 4, k2997, true));
  EXPECT_NE(Timecode(1, 2, 3, 4, FpsKey::Fps24), Timecode(1, 2, 3, 4, FpsKey::Fps23_976));
}

TEST(Timecode, DropFrameRefusedOutsideNtscRates) {
  for (FpsKey key : FPS_CHOICES) {
    if (is_drop_frame_capable(key)) {
      EXPECT_NO_THROW(Timecode(1, 0, 0, 0, key, true));
      continue;
    }
    try {
      // The constructor must throw here; the failure line after it is reached only if it did not.
      Timecode(1, 0, 0, 0, key, true);
      ADD_FAILURE() << "accepted drop frame at " << fps_key_repr(key);
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()),
                "drop-frame only applies to 29.97 / 59.94, not " + std::string(fps_key_repr(key)));
    }
  }
  // Building from a count obeys the same rule, so this route gives no drop-frame label at 25
  // either.
  EXPECT_THROW(Timecode::from_frame_count(100LL, k25, true), std::invalid_argument);
  try {
    Timecode::from_frame_count(100LL, FpsKey::Fps23_976, true);
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "drop-frame only applies to 29.97 / 59.94, not 23.976");
  }
  // Construction checks nothing else.
  EXPECT_NO_THROW(Timecode(99, 99, 99, 99, k25));
}

TEST(Timecode, DropCountAndFramesPerDay) {
  // The values equal the rounded rate divided by 15 and cut to a whole number: 24 / 15 = 1.6 gives
  // 1, and 50 / 15 = 3.3 gives 3.
  EXPECT_EQ(Timecode::_drop_count(30), 2);
  EXPECT_EQ(Timecode::_drop_count(60), 4);
  EXPECT_EQ(Timecode::_drop_count(24), 1);
  EXPECT_EQ(Timecode::_drop_count(25), 1);
  EXPECT_EQ(Timecode::_drop_count(50), 3);
  // A day at 30 has 2592000 labels. Drop frame skips 2 in each of the 1440 - 144 = 1296 minutes
  // that are not a multiple of ten, which is 2592 in all and leaves 2589408.
  EXPECT_EQ(_frames_per_day_dropframe(30), 2589408);
  EXPECT_EQ(_frames_per_day_dropframe(60), 5178816);
}

// A label and the count it stands for; the rate and the flag needed for the way back are taken
// from the label itself.
struct CountCase {
  Timecode tc;
  long long count;
};

TEST(Timecode, FrameCountsBothWays) {
  // The cases sit on both sides of the skips. Count 1799 is 00:00:59;29 and 1800 is 00:01:00;02,
  // as ;00 and ;01 do not exist there. Ten minutes are 18000 - 9 x 2 = 17982 frames, and the tenth
  // minute skips nothing.
  const CountCase cases[] = {
      {{0, 0, 59, 29, k2997, true}, 1799},
      {{0, 1, 0, 2, k2997, true}, 1800},
      {{0, 9, 59, 29, k2997, true}, 17981},
      {{0, 10, 0, 0, k2997, true}, 17982},
      {{0, 10, 0, 1, k2997, true}, 17983},
      {{0, 2, 0, 2, k2997, true}, 3598},
      {{1, 0, 0, 0, k2997, true}, 107892},
      {{23, 59, 59, 29, k2997, true}, 2589407},
      {{0, 0, 59, 59, k5994, true}, 3599},
      {{0, 1, 0, 4, k5994, true}, 3600},
      {{23, 59, 59, 59, k5994, true}, 5178815},
      {{23, 59, 59, 24, k25}, 2159999},
      {{0, 0, 0, 1, k25}, 1},
      {{10, 0, 0, 0, FpsKey::Fps60}, 2160000},
  };
  for (const CountCase& c : cases) {
    EXPECT_EQ(c.tc.to_frame_count(), c.count) << c.tc.str();
    EXPECT_EQ(Timecode::from_frame_count(c.count, c.tc.fps_key(), c.tc.drop_frame()), c.tc) << c.count;
  }
}

TEST(Timecode, FromFrameCountWrapsAndTruncates) {
  EXPECT_EQ(label(2589408, k2997, true), "00:00:00;00");
  EXPECT_EQ(label(2160001, k25, false), "00:00:00:01");
  // Negative counts wrap back from the end of the day, so -1 is the day's last frame.
  EXPECT_EQ(label(-1, k25, false), "23:59:59:24");
  EXPECT_EQ(label(-1, k2997, true), "23:59:59;29");
  EXPECT_EQ(label(-2, k2997, true), "23:59:59;28");
  // Fractions are cut toward zero before the wrap: -0.5 becomes 0 and -1.5 becomes -1. Rounding
  // down would give the previous frame in both cases.
  EXPECT_EQ(Timecode::from_frame_count(-0.5, k25).str(), "00:00:00:00");
  EXPECT_EQ(Timecode::from_frame_count(-1.5, k25).str(), "23:59:59:24");
  EXPECT_EQ(Timecode::from_frame_count(2.9, k25).str(), "00:00:00:02");
  // Three whole days fall away and leave 3600, the first frame of minute one at 59.94, where ;00
  // to ;03 are skipped.
  EXPECT_EQ(label(5178816LL * 3 + 3600, k5994, true), "00:01:00;04");
}

TEST(Timecode, SkippedLabelCountsLikeThePreviousOne) {
  // The skipped label gives 1800 + 0 - 2 = 1798, the same count as 00:00:59;28, so a label that
  // does not exist cannot survive the way to a count and back.
  EXPECT_EQ(Timecode(0, 1, 0, 0, k2997, true).to_frame_count(), 1798);
  EXPECT_EQ(Timecode(0, 0, 59, 28, k2997, true).to_frame_count(), 1798);
  // Out-of-range fields count as they are.
  EXPECT_EQ(Timecode(0, 0, 0, 99, k25).to_frame_count(), 99);
  EXPECT_EQ(Timecode(24, 0, 0, 0, k25).to_frame_count(), 2160000);
}

TEST(Timecode, DropFrameDayUsesOnlyLegalLabels) {
  // Walk a whole 59.94 drop-frame day: every label is one that drop frame keeps, counts are
  // consecutive, and the day ends where it started.
  for (FpsKey key : {k2997, k5994}) {
    const int r = FPS_ROUND[key];
    const long long d = Timecode::_drop_count(r);
    Timecode tc(0, 0, 0, 0, key, true);
    const long long day = _frames_per_day_dropframe(r);
    for (long long n = 0; n < day; ++n) {
      // ASSERT and not EXPECT: the walk takes millions of steps, and the first wrong one has to
      // end it instead of printing a message for each that follows.
      ASSERT_EQ(tc.to_frame_count(), n);
      ASSERT_LT(tc.ff(), r);
      if (tc.ss() == 0 && tc.mm() % 10 != 0) {
        ASSERT_GE(tc.ff(), d) << tc.str();
      }
      tc = tc.next_frame();
    }
    EXPECT_EQ(tc, Timecode(0, 0, 0, 0, key, true));
  }
}

TEST(Timecode, NextFrameAndAddFrames) {
  EXPECT_EQ(Timecode(0, 0, 59, 29, k2997, true).next_frame().str(), "00:01:00;02");
  EXPECT_EQ(Timecode(0, 9, 59, 29, k2997, true).next_frame().str(), "00:10:00;00");
  EXPECT_EQ(Timecode(23, 59, 59, 29, k2997, true).next_frame().str(), "00:00:00;00");
  EXPECT_EQ(Timecode(0, 0, 59, 59, k5994, true).next_frame().str(), "00:01:00;04");
  EXPECT_EQ(Timecode(23, 59, 59, 59, k5994, true).next_frame().str(), "00:00:00;00");
  EXPECT_EQ(Timecode(23, 59, 59, 24, k25).next_frame().str(), "00:00:00:00");
  EXPECT_EQ(Timecode(0, 0, 0, 0, k2997, true).add_frames(-1).str(), "23:59:59;29");
  // A day at 25 has 2160000 frames, so this goes back one full day and one frame more.
  EXPECT_EQ(Timecode(0, 0, 0, 0, k25).add_frames(-2160001).str(), "23:59:59:24");
  EXPECT_EQ(Timecode(0, 0, 0, 0, k25).add_frames(2160000).str(), "00:00:00:00");
}

TEST(Timecode, AddSecondsRoundsHalfToEven) {
  const Timecode zero(0, 0, 0, 0, k25);
  // 0.5 s x 25 = 12.5 frames goes to the even 12, and 1.5 s x 25 = 37.5 goes to the even 38, which
  // is one second and 13 frames.
  EXPECT_EQ(zero.add_seconds(0.5).str(), "00:00:00:12");
  EXPECT_EQ(zero.add_seconds(1.5).str(), "00:00:01:13");
  EXPECT_EQ(zero.add_seconds(-1.0).str(), "23:59:59:00");
  EXPECT_EQ(zero.add_seconds(86400).str(), "00:00:00:00");
  EXPECT_EQ(zero.add_seconds(-0.02).str(), "00:00:00:00");  // -0.5 frames rounds to 0
  const Timecode df(0, 0, 0, 0, k2997, true);
  // Seconds are multiplied by the rounded rate of 30, not by 29.97: 600 s are 18000 frames, of
  // which 17982 reach 00:10:00;00 and 18 remain.
  EXPECT_EQ(df.add_seconds(60).str(), "00:01:00;02");
  EXPECT_EQ(df.add_seconds(600).str(), "00:10:00;18");
  // The product, 25 x 10^12 frames, needs 64 bits before the day wrap brings it down.
  EXPECT_EQ(zero.add_seconds(1e12).to_frame_count(), (25'000'000'000'000LL) % 2160000);
  EXPECT_THROW(zero.add_seconds(std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
  EXPECT_THROW(zero.add_seconds(std::numeric_limits<double>::infinity()), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------
// LTC frame
// ---------------------------------------------------------------------------------------

std::set<int> ones(const LtcFrame& f, int below = 80) {
  // Collects the positions that hold a one, which makes a wrong bit readable in a failure. A limit
  // of 64 leaves out the sync word, which is the same in every frame.
  std::set<int> s;
  for (int i = 0; i < below; ++i) {
    if (f[i]) s.insert(i);
  }
  return s;
}

TEST(LtcFrame, BitLayoutExamples) {
  EXPECT_EQ(ones(ltc_frame_bits(0, 0, 0, 0)),
            (std::set<int>{66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 79}));
  // Each digit is stored lowest bit first. Frames 23 give 3 at bits 0 and 1 and 2 at bit 9;
  // seconds 56 give 6 at 17 and 18 and 5 at 24 and 26; minutes 34 give 34, 40 and 41; hours 12
  // give 49 and 56.
  EXPECT_EQ(ones(ltc_frame_bits(12, 34, 56, 23), 64),
            (std::set<int>{0, 1, 9, 17, 18, 24, 26, 34, 40, 41, 49, 56}));
  EXPECT_EQ(ones(ltc_frame_bits(23, 59, 59, 59), 64),
            (std::set<int>{0, 3, 8, 16, 19, 24, 26, 27, 32, 35, 40, 42, 48, 49, 57}));
  // The frame tens have two bits at 8 and 9, enough up to 39. From 40 on, the third bit of the
  // tens goes to bit 27: 4 is binary 100, so 8 and 9 are zero and 27 is one.
  const LtcFrame f45 = ltc_frame_bits(1, 2, 3, 45);
  EXPECT_EQ(f45[8], 0);
  EXPECT_EQ(f45[9], 0);
  EXPECT_EQ(f45[27], 1);
  for (int ff = 0; ff < 60; ++ff) {
    // Both flags and all user bits are set, so that any value spilling into bit 27, bits 43, 58
    // and 59 or the sync word would show.
    const LtcFrame f = ltc_frame_bits(23, 59, 59, ff, true, true, std::vector<int>(8, 15));
    EXPECT_EQ(f[27], ff >= 40 ? 1 : 0) << ff;
    EXPECT_EQ(f[43] + f[58] + f[59], 0);
    EXPECT_TRUE(std::equal(LTC_SYNC_BITS.begin(), LTC_SYNC_BITS.end(), f.begin() + 64));
  }
}

TEST(LtcFrame, FlagsAndUserBits) {
  const std::vector<int> user{1, 2, 3, 4, 5, 6, 7, 8};
  const LtcFrame f = ltc_frame_bits(10, 0, 0, 2, true, false, user);
  // Bit 10 carries the drop-frame flag and bit 11 the colour-frame flag.
  EXPECT_EQ(f[10], 1);
  EXPECT_EQ(f[11], 0);
  const LtcFields back = decode_ltc_frame_bits(f);
  EXPECT_EQ(back.user_bits, (std::array<int, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_TRUE(back.drop_frame);

  const std::vector<int> odd{16, 31, -1, 0, 0, 0, 0, 0, 9};  // the ninth is ignored
  // Only the low four bits of each user value are kept: 16 becomes 0, while 31 and -1 become 15.
  const LtcFrame g = ltc_frame_bits(0, 0, 0, 0, false, false, odd);
  EXPECT_EQ(std::vector<int>(g.begin() + 4, g.begin() + 8), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(std::vector<int>(g.begin() + 12, g.begin() + 16), (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(std::vector<int>(g.begin() + 20, g.begin() + 24), (std::vector<int>{1, 1, 1, 1}));
  // Seven values are refused; the eighth is not filled in with zero.
  EXPECT_THROW(ltc_frame_bits(0, 0, 0, 0, false, false, std::vector<int>(7, 0)), std::out_of_range);
}

TEST(LtcFrame, RangeErrors) {
  struct Case {
    int hh, mm, ss, ff;
    const char* message;
  };
  // No rate is passed in, so frames are checked only against 60, the limit of the fastest rate,
  // and 59 is accepted for every caller.
  const Case cases[] = {
      {24, 0, 0, 0, "timecode field out of range: 24:00:00:00"},
      {0, 0, 0, 60, "timecode field out of range: 00:00:00:60"},
      {-1, 0, 0, 0, "timecode field out of range: -1:00:00:00"},
      {0, 60, 0, 0, "timecode field out of range: 00:60:00:00"},
      {0, 0, 60, 0, "timecode field out of range: 00:00:60:00"},
  };
  for (const Case& c : cases) {
    try {
      ltc_frame_bits(c.hh, c.mm, c.ss, c.ff);
      ADD_FAILURE() << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(LtcFrame, DecodeChecksLengthAndSyncOnly) {
  std::vector<int> bits(79, 0);
  try {
    decode_ltc_frame_bits(bits);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "expected 80 bits, got 79");
  }
  LtcFrame f = ltc_frame_bits(12, 34, 56, 23);
  // Clearing the last sync bit alone is enough for the frame to be refused.
  f[79] = 0;
  try {
    decode_ltc_frame_bits(f);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "sync word mismatch \u2014 frame not aligned or corrupt");
  }
  LtcFrame g = ltc_frame_bits(12, 34, 56, 23, true, true);
  const LtcFields before = decode_ltc_frame_bits(g);
  // Bits 43, 58 and 59 are ignored on reading, so setting them must leave the decoded fields
  // equal.
  g[43] = g[58] = g[59] = 1;
  EXPECT_EQ(decode_ltc_frame_bits(g), before);
  // No range checks: a units field of 1111 reads as 15, hours tens 3 as 30.
  g[0] = g[1] = g[2] = g[3] = 1;
  g[56] = g[57] = 1;
  // The tens still hold 2 from frame 23, so the units of 15 add up to 35; for the hours, tens of 3
  // and the old units of 2 give 32.
  EXPECT_EQ(decode_ltc_frame_bits(g).ff, 15 + 20);
  EXPECT_EQ(decode_ltc_frame_bits(g).hh, 32);
}

TEST(LtcFrame, RoundTripOverEveryField) {
  for (int hh = 0; hh < 24; hh += 7) {
    for (int mm = 0; mm < 60; mm += 13) {
      for (int ss = 0; ss < 60; ss += 11) {
        for (int ff = 0; ff < 60; ff += 3) {
          // Values above 15 are put in on purpose: at frame 57 the first user value is stored as
          // 57 & 15 = 9, and the loop below expects the masked value.
          const std::vector<int> user{ff, ss, mm, hh, 5, 6, 7, 8 + ff};
          const LtcFields f = decode_ltc_frame_bits(ltc_frame_bits(hh, mm, ss, ff, ff % 2, ss % 2, user));
          EXPECT_EQ(f.hh, hh);
          EXPECT_EQ(f.mm, mm);
          EXPECT_EQ(f.ss, ss);
          EXPECT_EQ(f.ff, ff);
          EXPECT_EQ(f.drop_frame, ff % 2 == 1);
          EXPECT_EQ(f.color_frame, ss % 2 == 1);
          for (int i = 0; i < 8; ++i)
            EXPECT_EQ(f.user_bits[i], user[i] & 15);
        }
      }
    }
  }
}

TEST(LtcFrame, BitHelpers) {
  // The lowest bit comes first, so 6, binary 0110, reads 0, 1, 1, 0. Bits beyond the width are
  // lost, which turns 16 in four bits into 0.
  EXPECT_EQ(_int_to_bits_lsb(6, 4), (std::vector<int>{0, 1, 1, 0}));
  EXPECT_EQ(_int_to_bits_lsb(-1, 3), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(_int_to_bits_lsb(16, 4), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(_bits_to_int_lsb(std::vector<int>{0, 1, 1}), 6);
  EXPECT_EQ(_bits_to_int_lsb(std::vector<int>{}), 0);
  // Only the lowest bit of each element counts: 3 gives 1 and 2 gives 0.
  EXPECT_EQ(_bits_to_int_lsb(std::vector<int>{3, 2}), 1);
}

// ---------------------------------------------------------------------------------------
// Biphase-mark code
// ---------------------------------------------------------------------------------------

std::vector<int> rep(std::initializer_list<std::pair<int, int>> runs) {
  // Expands pairs of count and value into samples: {10, -1}, {5, 1} gives ten times -1 and then
  // five times 1.
  std::vector<int> v;
  for (auto [count, value] : runs)
    v.insert(v.end(), count, value);
  return v;
}

// Every cell edge goes through this rounding, so it is checked against Python's round() (halves to
// even, on the double as it is) around the halves, the edges of exact doubles and the bounds.
TEST(Biphase, RoundingMatchesPython) {
  const double cases[] = {0.0, -0.0, 0.5, 1.5, 2.5, -0.5, -1.5, -2.5, 0.49999999999999994, 12.5, 1601.6,
                          20.02 * 80, 1e-300, -1e-300, 4503599627370495.5, 4503599627370496.0,
                          4503599627370497.0, -4503599627370495.5, -4503599627370497.0, 9007199254740993.0,
                          3.9e18, 4.1e18, -4.1e18, 1e308, -1e308};
  std::string script = "import math\nfor x in [";
  for (double x : cases) {
    char text[64];
    // Seventeen significant digits identify a double exactly, so Python rounds the very same
    // numbers.
    std::snprintf(text, sizeof text, "%.17g,", x);
    script += text;
  }
  // Python integers have no upper limit, so its result is clamped to the bounds at which
  // round_half_even_ll stops.
  script += "]:\n print(max(-4000000000000000000, min(4000000000000000000, round(x))))\n";
  const std::string out = testing::run_ok({"python3", "-c", script}).out;
  std::string ours;
  for (double x : cases)
    ours += std::to_string(round_half_even_ll(x)) + "\n";
  EXPECT_EQ(ours, out);
  // Python's round() raises an error for NaN and infinity, so these are checked against fixed
  // results instead.
  EXPECT_EQ(round_half_even_ll(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(round_half_even_ll(-INFINITY), -4000000000000000000LL);
}

TEST(Biphase, WorkedExamples) {
  auto [one, end1] = _bmc_encode_bits(std::vector<int>{0, 1}, 10.0);
  // The level flips at the start of each cell, and a one flips again in its middle. Starting from
  // +1, the zero is ten samples of -1, and the one is five of +1 and five of -1. The level
  // returned is the last one held, which the next frame has to start from.
  EXPECT_EQ(one, rep({{10, -1}, {5, 1}, {5, -1}}));
  EXPECT_EQ(end1, -1);
  EXPECT_EQ(_bmc_decode_samples(one, 10.0), (std::vector<int>{0, 1}));

  auto [two, end2] = _bmc_encode_bits(std::vector<int>{0, 1, 1, 0}, 2.5);
  // The cell edges 2.5 and 7.5 round to 2 and 8, and the middles 3.75 and 6.25 round to 4 and 6.
  EXPECT_EQ(two, (std::vector<int>{-1, -1, 1, 1, -1, 1, -1, -1, 1, 1}));
  EXPECT_EQ(end2, 1);
  // So few samples per bit do not survive the way back: the first half of the first one is two
  // samples long, as long as a whole zero, and is read as such.
  EXPECT_EQ(_bmc_decode_samples(two, 2.5), (std::vector<int>{0, 0, 1, 0, 0}));
}

TEST(Biphase, EdgeCases) {
  auto [empty, pol] = _bmc_encode_bits(std::vector<int>{}, 10.0, -1);
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(pol, -1);

  auto [odd, end] = _bmc_encode_bits(std::vector<int>{1, 1}, 5.0);
  // The middles at 2.5 and 7.5 go to the even samples 2 and 8, so the halves of a cell are 2 and 3
  // samples long, then 3 and 2.
  EXPECT_EQ(odd, (std::vector<int>{-1, -1, 1, 1, 1, -1, -1, -1, 1, 1}));
  EXPECT_EQ(end, 1);

  auto [tiny, tiny_end] = _bmc_encode_bits(std::vector<int>{1, 1, 1, 1}, 0.4);
  // Four bits at 0.4 take 1.6 samples, rounded to 2. Half cells that get no sample still flip the
  // level, which keeps the end level right.
  EXPECT_EQ(tiny, (std::vector<int>{-1, 1}));
  EXPECT_EQ(tiny_end, 1);

  // Truth, not value: a 2 is a one.
  EXPECT_EQ(_bmc_encode_bits(std::vector<int>{2}, 10.0).first, rep({{5, -1}, {5, 1}}));

  std::vector<int> zeros(80, 0);
  auto [cells, unused] = _bmc_encode_bits(zeros, 20.02);
  // 80 x 20.02 = 1601.6 rounds to 1602. Edges are rounded from their ideal places, so errors do
  // not add up: 78 cells of 20 and 2 of 21 make up the total.
  ASSERT_EQ(cells.size(), 1602u);
  std::vector<int> lengths;
  std::size_t start = 0;
  for (std::size_t i = 1; i <= cells.size(); ++i) {
    // Passing the last sample closes the final run, which no change of level would end.
    if (i == cells.size() || cells[i] != cells[i - 1]) {
      lengths.push_back(static_cast<int>(i - start));
      start = i;
    }
  }
  EXPECT_EQ(std::count(lengths.begin(), lengths.end(), 20), 78);
  EXPECT_EQ(std::count(lengths.begin(), lengths.end(), 21), 2);

  // The decoder goes by the length of each run: 30 samples without a change are one zero, not
  // three, and a lone sample, or none, reads as a one.
  EXPECT_EQ(_bmc_decode_samples(std::vector<int>(30, 1), 10.0), (std::vector<int>{0}));
  EXPECT_EQ(_bmc_decode_samples(std::vector<int>{1}, 10.0), (std::vector<int>{1}));
  EXPECT_EQ(_bmc_decode_samples(std::vector<int>{}, 10.0), (std::vector<int>{1}));
}

TEST(Biphase, FrameLengthsAndEndPolarity) {
  // Samples per frame at 48000 Hz, rounded where the rate does not divide evenly: 29.97 needs
  // 1601.6 and gets 1602, 59.94 needs 800.8 and gets 801.
  const std::pair<FpsKey, std::size_t> lengths[] = {
      {FpsKey::Fps23_976, 2002}, {FpsKey::Fps24, 2000}, {FpsKey::Fps25, 1920},   {FpsKey::Fps29_97, 1602},
      {FpsKey::Fps30, 1600},     {FpsKey::Fps50, 960},  {FpsKey::Fps59_94, 801}, {FpsKey::Fps60, 800},
  };
  for (auto [key, samples] : lengths) {
    const double spb = 48000 / (FPS_EXACT[key] * 80);
    for (int ff : {0, 7, 23}) {
      const LtcFrame frame = ltc_frame_bits(13, 37, 21, ff);
      const int n_ones = std::accumulate(frame.begin(), frame.end(), 0);
      for (int start : {1, -1}) {
        auto [out, end] = _bmc_encode_bits(frame, spb, start);
        EXPECT_EQ(out.size(), samples) << fps_key_repr(key);
        EXPECT_EQ(out.front(), -start);
        // The 80 flips at the cell starts cancel out, so the end level depends only on whether the
        // number of ones, each adding one flip, is even or odd.
        EXPECT_EQ(end, n_ones % 2 == 0 ? start : -start);
        const std::vector<int> bits = _bmc_decode_samples(out, spb);
        EXPECT_EQ(std::vector<int>(bits.begin(), bits.begin() + 80),
                  std::vector<int>(frame.begin(), frame.end()));
      }
    }
  }
}

TEST(Biphase, StartOffsetShiftsCellsWithinHalfASample) {
  // A frame that starts 0.4 samples after its first sample: the cells keep their ideal
  // places to within half a sample and the sample count follows the shifted end.
  const LtcFrame frame = ltc_frame_bits(1, 2, 3, 4);
  auto [shifted, end] = _bmc_encode_bits(frame, 20.02, 1, 0.4);
  EXPECT_EQ(shifted.size(), 1602u);  // round(0.4 + 1601.6) - round(0.4)
  // The end lies at -0.4 + 1601.6 = 1601.2 and rounds to 1601, one sample fewer. The level at the
  // end is unchanged, as the number of flips does not depend on the offset.
  auto [other, end2] = _bmc_encode_bits(frame, 20.02, 1, -0.4);
  EXPECT_EQ(other.size(), 1601u);
  EXPECT_EQ(end, end2);
}

TEST(LtcSampleStream, FramesKeepRealTimeAt2997) {
  LtcSampleStream stream(Timecode(0, 0, 0, 0, k2997, true), 48000);
  long long position = 0;
  for (long long k = 0; k < 20000; ++k) {
    // The start must equal the sum of all lengths so far, so frames neither overlap nor leave a
    // gap. Five frames take exactly 8008 samples, which lets the check below stay in integers: a
    // difference of 2 there is 0.4 of a sample.
    ASSERT_EQ(stream.frame_start_sample(k), position);
    // Nearest sample to k x 1601.6.
    ASSERT_LE(std::abs(position * 5 - k * 8008), 2) << k;
    const long long n = stream.encode_frame([](long long, int) {});
    ASSERT_TRUE(n == 1601 || n == 1602) << n;
    position += n;
  }
  EXPECT_EQ(stream.frame_start_sample(5), 8008);
  // After 20000 encoded frames the stream stands at the label of frame 20000, the one it would
  // encode next.
  EXPECT_EQ(stream.current(), Timecode::from_frame_count(20000LL, k2997, true));
}

TEST(LtcSampleStream, ReentrantAcrossThreads) {
  // Two streams on two threads give the same samples as one alone.
  auto render = [] {
    std::vector<int> out;
    LtcSampleStream stream(Timecode(23, 59, 58, 0, k5994, true), 48000);
    for (int i = 0; i < 500; ++i) {
      // The callback receives runs of a count and a level, expanded here into single samples. The
      // 500 frames start two seconds before midnight, so the day wrap is included.
      stream.encode_frame([&](long long count, int level) { out.insert(out.end(), count, level); });
    }
    return out;
  };
  const std::vector<int> expected = render();
  std::vector<int> a, b;
  std::thread ta([&] { a = render(); });
  std::thread tb([&] { b = render(); });
  ta.join();
  tb.join();
  // The results are read only after both joins; until then each thread writes a vector of its own.
  EXPECT_EQ(a, expected);
  EXPECT_EQ(b, expected);
}

TEST(LtcSampleStream, StartThatNamesNoFrameIsNormalised) {
  // Frame 30 at 25 is one second and five frames. The skipped label below needs its own rule,
  // since its count alone, 1798, would lead back to 00:00:59;28.
  EXPECT_EQ(LtcSampleStream(Timecode(10, 0, 0, 30, k25), 48000).current().str(), "10:00:01:05");
  // A label that drop frame skips starts at the next one that exists.
  EXPECT_EQ(LtcSampleStream(Timecode(0, 1, 0, 0, k2997, true), 48000).current().str(), "00:01:00;02");
  EXPECT_EQ(LtcSampleStream(Timecode(24, 0, 0, 0, k25), 48000).current().str(), "00:00:00:00");
  EXPECT_EQ(LtcSampleStream(Timecode(1, 2, 3, 4, k25), 48000).current().str(), "01:02:03:04");
  EXPECT_THROW(LtcSampleStream(Timecode(1, 2, 3, 4, k25), 0), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------
// In-memory samples
// ---------------------------------------------------------------------------------------

TEST(GenerateLtcSamples, WorkedExample) {
  const std::vector<double> s = generate_ltc_samples(Timecode(0, 0, 0, 0, k25), 2);
  // At 25 a frame is 48000 / 25 = 1920 samples and a bit is 24. Frame 0 starts with zeros, so the
  // level changes every 24 samples.
  ASSERT_EQ(s.size(), 3840u);
  for (int i = 0; i < 24; ++i)
    EXPECT_EQ(s[i], -0.9);
  for (int i = 24; i < 48; ++i)
    EXPECT_EQ(s[i], 0.9);
  // Frame 1 has a one in bit 0, so the level changes after 12 samples. It starts high because
  // frame 0 holds 13 ones, an odd number, and so ends low.
  for (int i = 1920; i < 1932; ++i)
    EXPECT_EQ(s[i], 0.9);
  for (int i = 1932; i < 1944; ++i)
    EXPECT_EQ(s[i], -0.9);
  EXPECT_TRUE(generate_ltc_samples(Timecode(0, 0, 0, 0, k25), 0).empty());
  EXPECT_TRUE(generate_ltc_samples(Timecode(0, 0, 0, 0, k25), -3).empty());
  // Zero, negative and tiny levels are raised to 1e-09, so each sample keeps a sign that can be
  // decoded; a level above 1 is not cut.
  for (double level : {0.0, -2.0, 1e-12}) {
    for (double v : generate_ltc_samples(Timecode(0, 0, 0, 0, k25), 1, level))
      ASSERT_EQ(std::abs(v), 1e-09);
  }
  for (double v : generate_ltc_samples(Timecode(0, 0, 0, 0, k25), 1, 1.5))
    ASSERT_EQ(std::abs(v), 1.5);
}

TEST(GenerateLtcSamples, UserBitsPerFrame) {
  std::vector<std::pair<long long, std::string>> calls;
  // The callback runs once per frame, in order, with the index and the label of that frame, and
  // its result goes into the same frame.
  const std::vector<double> s = generate_ltc_samples(
      Timecode(0, 0, 0, 23, FpsKey::Fps24), 3, 0.9, [&](long long i, const Timecode& tc) {
        calls.emplace_back(i, tc.str());
        return std::array<int, 8>{int(i) + 1, 0, 0, 0, 0, 0, 0, 9};
      });
  EXPECT_EQ(calls, (std::vector<std::pair<long long, std::string>>{
                       {0, "00:00:00:23"}, {1, "00:00:01:00"}, {2, "00:00:01:01"}}));
  // The decoder compares levels, so the samples are brought back to +1 and -1 first; 48000 / (24 x
  // 80) gives the 25 samples per bit used below.
  std::vector<int> levels;
  for (double v : s)
    levels.push_back(v > 0 ? 1 : -1);
  const std::vector<int> bits = _bmc_decode_samples(levels, 25.0);
  ASSERT_GE(bits.size(), 240u);
  for (int k = 0; k < 3; ++k) {
    // All three frames are decoded in one go and cut every 80 bits. A level lost between frames
    // would shift the bits, and the sync check would then throw.
    const LtcFields f = decode_ltc_frame_bits(std::span<const int>(bits.data() + 80 * k, 80));
    EXPECT_EQ(f.user_bits[0], k + 1);
    EXPECT_EQ(f.user_bits[7], 9);
  }
}

}  // namespace
}  // namespace qorgenerator
