// The WAV writer, checked byte by byte against worked examples and decoded by libltc, a
// decoder written independently of ours.
#include <ltc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <barrier>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qorgenerator/core/ltc.h"
#include "qorgenerator/tests/media_helpers.h"
#include "testing/temp_dir.h"

namespace qorgenerator {
namespace {

namespace fs = std::filesystem;

using qor::test::TempDir;

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<unsigned char> hex(const char* text) {
  std::vector<unsigned char> out;
  unsigned value;
  int used;
  while (std::sscanf(text, "%2x%n", &value, &used) == 1) {
    out.push_back(static_cast<unsigned char>(value));
    text += used;
    while (*text == ' ')
      ++text;
  }
  return out;
}

// The samples of a mono PCM WAV with the 44-byte header, sign-extended.
std::vector<int> samples_of(const std::string& file, int width) {
  std::vector<int> out;
  for (std::size_t i = 44; i + width <= file.size(); i += width) {
    unsigned value = 0;
    for (int b = 0; b < width; ++b)
      value |= static_cast<unsigned>(static_cast<unsigned char>(file[i + b])) << (8 * b);
    const int shift = 32 - 8 * width;
    out.push_back(static_cast<int>(value << shift) >> shift);
  }
  return out;
}

// Frame starts found in the signal itself: the first level change after each sync word
// (two 0 cells, twelve 1 cells, a 0 cell and a 1 cell).
class FrameStartFinder {
 public:
  explicit FrameStartFinder(double samples_per_bit) : threshold_(0.75 * samples_per_bit) {}

  void feed(const int* samples, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i, ++position_) {
      const int level = samples[i] > 0 ? 1 : -1;
      if (position_ > 0 && level != previous_) {
        recent_.push_back(static_cast<double>(position_ - last_change_) < threshold_ ? 'S' : 'L');
        if (recent_.size() > 29) recent_.pop_front();
        if (recent_.size() == 29 && std::equal(recent_.begin(), recent_.end(), kSync))
          starts.push_back(position_);
        last_change_ = position_;
      }
      previous_ = level;
    }
  }
  std::vector<long long> starts{0};

 private:
  static constexpr char kSync[] = "LLSSSSSSSSSSSSSSSSSSSSSSSSLSS";
  double threshold_;
  long long position_ = 0;
  long long last_change_ = 0;
  int previous_ = 0;
  std::deque<char> recent_;
};

struct Decoded {
  int hh, mm, ss, ff;
  bool drop_frame;
  int user;  // all user nibbles or-ed
};

// Streams a WAV file through libltc and the frame-start finder in blocks.
struct DecodeResult {
  std::vector<Decoded> frames;
  std::vector<long long> starts;
  long long samples = 0;
  int width = 0;
  unsigned riff = 0, data = 0;
};

DecodeResult decode_file(const fs::path& path, double fps, double samples_per_bit) {
  DecodeResult result;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  EXPECT_NE(f, nullptr);
  if (f == nullptr) return result;
  unsigned char header[44];
  EXPECT_EQ(std::fread(header, 1, 44, f), 44u);
  result.width = header[34] / 8;
  const int width = result.width;
  result.riff = header[4] | header[5] << 8 | header[6] << 16 | static_cast<unsigned>(header[7]) << 24;
  result.data = header[40] | header[41] << 8 | header[42] << 16 | static_cast<unsigned>(header[43]) << 24;
  LTCDecoder* decoder = ltc_decoder_create(static_cast<int>(48000 / fps), 64);
  FrameStartFinder finder(samples_per_bit);
  const double full = std::ldexp(1.0, 8 * width - 1);
  // Small blocks, so that the decoder's queue never holds more than a few frames.
  std::vector<unsigned char> raw(static_cast<std::size_t>(4096 * width));
  std::vector<int> values;
  std::vector<double> normalised;
  int values_last = 0;
  for (;;) {
    const std::size_t got = std::fread(raw.data(), 1, raw.size(), f);
    std::size_t n = got / width;
    const bool end = n == 0;
    values.resize(n);
    normalised.resize(n);
    if (end) {
      // A decoder sees the end of a frame's last bit cell at the level change that starts the
      // next cell; after the file's last frame, supply that change.
      n = 64;
      values.assign(n, values_last > 0 ? -1 : 1);
      normalised.assign(n, values_last > 0 ? -0.5 : 0.5);
    }
    for (std::size_t i = 0; i < n && !end; ++i) {
      unsigned value = 0;
      for (int b = 0; b < width; ++b)
        value |= static_cast<unsigned>(raw[i * width + b]) << (8 * b);
      const int shift = 32 - 8 * width;
      values[i] = static_cast<int>(value << shift) >> shift;
      normalised[i] = values[i] / full;
    }
    if (!end) {
      finder.feed(values.data(), n);
      values_last = values[n - 1];
    }
    ltc_decoder_write_double(decoder, normalised.data(), n, result.samples);
    if (!end) result.samples += static_cast<long long>(n);
    LTCFrameExt frame;
    while (ltc_decoder_read(decoder, &frame) > 0) {
      const LTCFrame& l = frame.ltc;
      // Frame numbers 40-59 carry the tens' weight 4 in bit 27.
      const int frame_tens =
          static_cast<int>(l.frame_tens) | static_cast<int>(l.biphase_mark_phase_correction) << 2;
      result.frames.push_back(
          {static_cast<int>(l.hours_units + 10 * l.hours_tens),
           static_cast<int>(l.mins_units + 10 * l.mins_tens),
           static_cast<int>(l.secs_units + 10 * l.secs_tens),
           static_cast<int>(l.frame_units) + 10 * frame_tens, l.dfbit != 0,
           static_cast<int>(l.user1 | l.user2 | l.user3 | l.user4 | l.user5 | l.user6 | l.user7 | l.user8)});
    }
    if (end) break;
  }
  ltc_decoder_free(decoder);
  std::fclose(f);
  result.starts = finder.starts;
  return result;
}

// Every frame decoded, in order, with the labels that stepping the start gives, and each
// frame starting at the sample nearest its ideal time.
void expect_decodes_exactly(const fs::path& path, const Timecode& start, long long frames) {
  const FpsKey key = start.fps_key();
  const double spb = 48000 / (FPS_EXACT[key] * 80);
  const DecodeResult r = decode_file(path, FPS_EXACT[key], spb);
  const std::string what = std::string(fps_key_repr(key)) + (start.drop_frame() ? " DF " : " ") +
                           std::to_string(8 * r.width) + " bit";
  ASSERT_EQ(static_cast<long long>(r.frames.size()), frames) << what;
  ASSERT_EQ(static_cast<long long>(r.starts.size()), frames) << what;
  const FrameRate& rate = frame_rate(key);
  const long long d = Timecode::_drop_count(FPS_ROUND[key]);
  Timecode tc = start;
  for (long long k = 0; k < frames; ++k) {
    const Decoded& got = r.frames[k];
    ASSERT_EQ(got.hh, tc.hh()) << what << " frame " << k << " " << tc.str();
    ASSERT_EQ(got.mm, tc.mm()) << what << " frame " << k << " " << tc.str();
    ASSERT_EQ(got.ss, tc.ss()) << what << " frame " << k << " " << tc.str();
    ASSERT_EQ(got.ff, tc.ff()) << what << " frame " << k << " " << tc.str();
    ASSERT_EQ(got.drop_frame, start.drop_frame()) << what;
    ASSERT_EQ(got.user, 0);
    if (start.drop_frame() && got.ss == 0 && got.mm % 10 != 0) {
      ASSERT_GE(got.ff, d) << what;
    }
    // |start - k x 48000 / exact fps| <= 1/2, in whole numbers.
    const __int128 ideal = static_cast<__int128>(k) * 48000 * rate.exact_den;
    const __int128 error = static_cast<__int128>(r.starts[k]) * rate.exact_num - ideal;
    ASSERT_LE(2 * (error < 0 ? -error : error), rate.exact_num)
        << what << " frame " << k << " at " << r.starts[k];
    tc = tc.next_frame();
  }
  const long long total = static_cast<long long>(
      (static_cast<__int128>(frames) * 48000 * rate.exact_den * 2 + rate.exact_num) / (2 * rate.exact_num));
  EXPECT_EQ(r.samples, total) << what;
  EXPECT_EQ(r.data, static_cast<unsigned>(total * r.width));
  EXPECT_EQ(r.riff, 36 + r.data);
}

// ---------------------------------------------------------------------------------------

TEST(WriteLtcWav, WorkedExampleSixteenBits) {
  TempDir dir;
  const fs::path out = dir.path() / "ltc.wav";
  std::vector<std::pair<long long, long long>> calls;
  const LtcWriteResult result =
      write_ltc_wav(out, Timecode(0, 0, 0, 0, FpsKey::Fps25), 1.0, -3.0, 48000, 16,
                    [&](long long done, long long total) { calls.emplace_back(done, total); });
  EXPECT_EQ(result.frames, 25);
  EXPECT_EQ(result.next.str(), "00:00:01:00");
  EXPECT_EQ(calls, (std::vector<std::pair<long long, long long>>{{25, 25}}));
  const std::string file = read_bytes(out);
  ASSERT_EQ(file.size(), 96044u);
  EXPECT_EQ(
      std::vector<unsigned char>(file.begin(), file.begin() + 44),
      hex("52 49 46 46 24 77 01 00 57 41 56 45 66 6D 74 20 10 00 00 00 01 00 01 00 80 BB 00 00 00 77 01 00 "
          "02 00 10 00 64 61 74 61 00 77 01 00"));
  EXPECT_EQ(static_cast<unsigned char>(file[44]), 0x63);
  EXPECT_EQ(static_cast<unsigned char>(file[45]), 0xA5);
  const std::vector<int> s = samples_of(file, 2);
  ASSERT_EQ(s.size(), 48000u);
  for (int v : s)
    ASSERT_TRUE(v == 23197 || v == -23197) << v;

  // First frame: 64 zero cells alternating from -, then the sync word.
  std::vector<int> expected;
  int level = 1;
  auto cell = [&](bool one) {
    level = -level;
    if (one) {
      expected.insert(expected.end(), 12, level * 23197);
      level = -level;
      expected.insert(expected.end(), 12, level * 23197);
    } else {
      expected.insert(expected.end(), 24, level * 23197);
    }
  };
  for (int i = 0; i < 64; ++i)
    cell(false);
  for (std::uint8_t bit : LTC_SYNC_BITS)
    cell(bit != 0);
  ASSERT_EQ(expected.size(), 1920u);
  EXPECT_EQ(std::vector<int>(s.begin(), s.begin() + 1920), expected);
  EXPECT_EQ(std::vector<int>(s.begin() + 1536, s.begin() + 1560), std::vector<int>(24, -23197));  // cell 64
  EXPECT_EQ(std::vector<int>(s.begin() + 1560, s.begin() + 1584), std::vector<int>(24, 23197));   // cell 65
  // Second frame (bit 0 set) starts with 12 samples + and 12 samples -.
  EXPECT_EQ(std::vector<int>(s.begin() + 1920, s.begin() + 1944),
            (std::vector<int>{23197,  23197,  23197,  23197,  23197,  23197,  23197,  23197,
                              23197,  23197,  23197,  23197,  -23197, -23197, -23197, -23197,
                              -23197, -23197, -23197, -23197, -23197, -23197, -23197, -23197}));
  expect_decodes_exactly(out, Timecode(0, 0, 0, 0, FpsKey::Fps25), 25);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(WriteLtcWav, WorkedExampleTwentyFourBits) {
  TempDir dir;
  const fs::path out = dir.path() / "ltc24.wav";
  write_ltc_wav(out, Timecode(0, 0, 0, 0, FpsKey::Fps25), 1.0, -3.0, 48000, 24);
  const std::string file = read_bytes(out);
  ASSERT_EQ(file.size(), 144044u);
  EXPECT_EQ(
      std::vector<unsigned char>(file.begin(), file.begin() + 44),
      hex("52 49 46 46 A4 32 02 00 57 41 56 45 66 6D 74 20 10 00 00 00 01 00 01 00 80 BB 00 00 80 32 02 00 "
          "03 00 18 00 64 61 74 61 80 32 02 00"));
  EXPECT_EQ(std::vector<unsigned char>(file.begin() + 44, file.begin() + 47), hex("0A 62 A5"));
  EXPECT_EQ(std::vector<unsigned char>(file.begin() + 44 + 72, file.begin() + 47 + 72), hex("F6 9D 5A"));
  for (int v : samples_of(file, 3))
    ASSERT_TRUE(v == 5938678 || v == -5938678) << v;
}

TEST(WriteLtcWav, LevelsAndClipping) {
  TempDir dir;
  struct Case {
    double dbfs;
    int bits;
    int positive, negative;
  };
  const Case cases[] = {
      {0.0, 16, 32767, -32767},      {6.0, 16, 32767, -32768},     {-3.0, 16, 23197, -23197},
      {0.0, 24, 8388607, -8388607},  {6.0, 24, 8388607, -8388608}, {-INFINITY, 16, 0, 0},
      {INFINITY, 16, 32767, -32768},
  };
  for (const Case& c : cases) {
    const fs::path out = dir.path() / "level.wav";
    write_ltc_wav(out, Timecode(0, 0, 0, 0, FpsKey::Fps25), 0.0, c.dbfs, 48000, c.bits);
    const std::vector<int> s = samples_of(read_bytes(out), c.bits / 8);
    ASSERT_EQ(s.size(), 1920u);
    EXPECT_EQ(*std::max_element(s.begin(), s.end()), c.positive) << c.dbfs;
    EXPECT_EQ(*std::min_element(s.begin(), s.end()), c.negative) << c.dbfs;
  }
}

TEST(WriteLtcWav, FrameCounts) {
  const std::tuple<double, FpsKey, long long> cases[] = {
      {0.0, FpsKey::Fps25, 1},        {0.059, FpsKey::Fps25, 1},   {-4.0, FpsKey::Fps25, 1},
      {0.5, FpsKey::Fps25, 12},       {1.5, FpsKey::Fps25, 38},    {10.0, FpsKey::Fps29_97, 300},
      {10.0, FpsKey::Fps23_976, 240}, {1.0, FpsKey::Fps59_94, 60},
  };
  for (auto [seconds, key, frames] : cases)
    EXPECT_EQ(ltc_num_frames(seconds, key), frames) << seconds;

  TempDir dir;
  const fs::path out = dir.path() / "ten.wav";
  EXPECT_EQ(write_ltc_wav(out, Timecode(0, 0, 0, 0, FpsKey::Fps29_97), 10.0).frames, 300);
  // 300 frames keep real time: 300 x 1601.6 samples.
  EXPECT_EQ(fs::file_size(out), 44u + 2u * 480480u);
}

TEST(WriteLtcWav, ProgressAfterEveryChunk) {
  TempDir dir;
  const std::pair<double, std::vector<std::pair<long long, long long>>> cases[] = {
      {72.0,
       {{250, 1800},
        {500, 1800},
        {750, 1800},
        {1000, 1800},
        {1250, 1800},
        {1500, 1800},
        {1750, 1800},
        {1800, 1800}}},
      {10.0, {{250, 250}}},
      {10.04, {{250, 251}, {251, 251}}},
  };
  for (const auto& [seconds, expected] : cases) {
    std::vector<std::pair<long long, long long>> calls;
    write_ltc_wav(dir.path() / "p.wav", Timecode(0, 0, 0, 0, FpsKey::Fps25), seconds, -3.0, 48000, 16,
                  [&](long long done, long long total) { calls.emplace_back(done, total); });
    EXPECT_EQ(calls, expected) << seconds;
  }
}

TEST(WriteLtcWav, CancelKeepsTheOlderFileAndLeavesNoTemporary) {
  TempDir dir;
  const fs::path out = dir.path() / "keep.wav";
  { std::ofstream(out, std::ios::binary) << "older output"; }
  int calls = 0;
  EXPECT_THROW(write_ltc_wav(out, Timecode(0, 0, 0, 0, FpsKey::Fps25), 72.0, -3.0, 48000, 16,
                             [&](long long, long long) {
                               if (++calls == 3) throw JobCancelled();
                             }),
               JobCancelled);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(read_bytes(out), "older output");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(WriteLtcWav, OtherCallbackErrorsAreIgnored) {
  TempDir dir;
  int calls = 0;
  write_ltc_wav(dir.path() / "a.wav", Timecode(1, 0, 0, 0, FpsKey::Fps30), 20.0, -3.0, 48000, 16,
                [&](long long, long long) {
                  ++calls;
                  throw std::runtime_error("report failed");
                });
  write_ltc_wav(dir.path() / "b.wav", Timecode(1, 0, 0, 0, FpsKey::Fps30), 20.0);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(read_bytes(dir.path() / "a.wav"), read_bytes(dir.path() / "b.wav"));
}

TEST(WriteLtcWav, RefusedRequestsCreateNothing) {
  TempDir dir;
  const fs::path out = dir.path() / "never.wav";
  const Timecode start(0, 0, 0, 0, FpsKey::Fps25);
  EXPECT_THROW(write_ltc_wav(out, start, NAN), std::invalid_argument);
  EXPECT_THROW(write_ltc_wav(out, start, INFINITY), std::invalid_argument);
  EXPECT_THROW(write_ltc_wav(out, start, 1.0, NAN), std::invalid_argument);
  EXPECT_THROW(write_ltc_wav(out, start, 1.0, -3.0, 48000, 8), std::invalid_argument);
  EXPECT_THROW(write_ltc_wav(out, start, 1.0, -3.0, 0), std::invalid_argument);
  // 36 + D must fit the 32-bit size field: 12 h 25 min at 16 bits is the limit.
  EXPECT_THROW(write_ltc_wav(out, start, 12.5 * 3600), std::invalid_argument);
  EXPECT_THROW(write_ltc_wav(out, start, 8.5 * 3600, -3.0, 48000, 24), std::invalid_argument);
  EXPECT_THROW(write_ltc_wav(out, start, 1e300), std::invalid_argument);
  try {
    write_ltc_wav(out, start, 99 * 3600.0);
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("too long"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
  try {
    write_ltc_wav(dir.path() / "missing" / "x.wav", start, 1.0);
    ADD_FAILURE() << "wrote into a missing folder";
  } catch (const std::system_error& e) {
    EXPECT_NE(
        std::string(e.what()).find("cannot create '" + (dir.path() / "missing" / "x.wav").string() + "'"),
        std::string::npos)
        << e.what();
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(WriteLtcWav, WriteFailureMidwayKeepsTheOlderFile) {
  // A file size limit makes the third chunk's write fail, as a full disk would.
  TempDir dir;
  const fs::path out = dir.path() / "full.wav";
  { std::ofstream(out, std::ios::binary) << "older output"; }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit limit = old_limit;
  limit.rlim_cur = 2'000'000;  // a chunk of 250 frames at 25 fps is 960,000 bytes
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  int calls = 0;
  bool failed = false;
  try {
    write_ltc_wav(out, Timecode(0, 0, 0, 0, FpsKey::Fps25), 60.0, -3.0, 48000, 16,
                  [&](long long, long long) { ++calls; });
  } catch (const std::system_error& e) {
    failed = true;
    EXPECT_NE(std::string(e.what()).find("cannot write"), std::string::npos) << e.what();
  }
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_TRUE(failed);
  // The two chunks written were still within the distance the writing may run ahead of the disk:
  // a chunk is reported once it is on the disk.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(read_bytes(out), "older output");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A take longer than the writing may run ahead of the disk: its chunks are reported as the disk takes
// them, so reports keep coming after the last byte is written, while the end of the file is still
// going to the disk; a cancel from one of them still stops the write, and the older file stays.
TEST(WriteLtcWav, ReportsFollowTheDiskSoACancelIsSeenToTheEnd) {
  TempDir dir;
  const fs::path out = dir.path() / "long.wav";
  const double seconds = 12 * 60.0;                   // 69 MB at 25 fps, 16 bits
  const auto whole = static_cast<std::uintmax_t>(44 + 48000 * 2 * 12 * 60);
  auto temp_size = [&]() -> std::uintmax_t {
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().extension() == ".tmp") return e.file_size();
    return 0;
  };
  std::vector<std::pair<long long, std::uintmax_t>> reports;
  write_ltc_wav(out, Timecode(1, 0, 0, 0, FpsKey::Fps25), seconds, -3.0, 48000, 16,
                [&](long long done, long long) { reports.emplace_back(done, temp_size()); });
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().first, 18000);
  EXPECT_EQ(static_cast<std::uintmax_t>(fs::file_size(out)), whole);
  long long last = 0;
  int after_the_last_byte = 0;
  for (const auto& [done, size] : reports) {
    EXPECT_GT(done, last);
    last = done;
    // Never further ahead of the reports than the few tens of MB the writing may run ahead.
    EXPECT_LE(size, 44 + static_cast<std::uintmax_t>(done) * 96000 / 25 + (34u << 20));
    after_the_last_byte += size == whole && done < 18000;
  }
  EXPECT_GE(after_the_last_byte, 10);

  std::ofstream(out, std::ios::binary) << "older output";
  bool cancelled = false;
  try {
    write_ltc_wav(out, Timecode(1, 0, 0, 0, FpsKey::Fps25), seconds, -3.0, 48000, 16, [&](long long done, long long) {
      if (temp_size() == whole && done < 18000) throw JobCancelled();
    });
  } catch (const JobCancelled&) {
    cancelled = true;
  }
  EXPECT_TRUE(cancelled);
  ASSERT_EQ(fs::file_size(out), std::string("older output").size());
  EXPECT_EQ(read_bytes(out), "older output");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(WriteLtcWav, TwoWritersOfOnePathNeverMix) {
  // Both writers hold their temporaries at once; the file ends as the whole of one of them,
  // its header matching its data, and no temporary is left.
  TempDir dir;
  const fs::path out = dir.path() / "shared.wav";
  const Timecode one(1, 0, 0, 0, FpsKey::Fps25), two(2, 0, 0, 0, FpsKey::Fps25);
  std::barrier both(2);
  auto writer = [&](const Timecode& start, double seconds) {
    bool first = true;
    write_ltc_wav(out, start, seconds, -3.0, 48000, 16, [&](long long, long long) {
      if (std::exchange(first, false)) both.arrive_and_wait();
    });
  };
  std::thread a(writer, one, 12.0);
  std::thread b(writer, two, 24.0);
  a.join();
  b.join();
  const DecodeResult r = decode_file(out, 25, 24);
  ASSERT_FALSE(r.frames.empty());
  if (r.frames[0].hh == 1) {
    expect_decodes_exactly(out, one, 300);
  } else {
    expect_decodes_exactly(out, two, 600);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // A writer that fails after the other has finished leaves the winner's file as it was.
  const fs::path fresh = dir.path() / "won.wav";
  std::promise<void> won;
  std::shared_future<void> won_f = won.get_future().share();
  std::thread loser([&] {
    EXPECT_THROW(write_ltc_wav(fresh, two, 24.0, -3.0, 48000, 16,
                               [&](long long, long long) {
                                 won_f.wait();
                                 throw JobCancelled();
                               }),
                 JobCancelled);
  });
  write_ltc_wav(fresh, one, 12.0);
  won.set_value();
  loser.join();
  expect_decodes_exactly(fresh, one, 300);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(WriteLtcWav, LibltcDecodesEveryRateAcrossMidnight) {
  TempDir dir;
  for (FpsKey key : FPS_CHOICES) {
    for (bool df : {false, true}) {
      if (df && !is_drop_frame_capable(key)) continue;
      for (int bits : {16, 24}) {
        const int r = FPS_ROUND[key];
        // From 23:59:58 over midnight to 00:00:02, through a drop-frame minute start.
        const Timecode start(23, 59, 58, r - 10, key, df);
        const fs::path out = dir.path() / "rate.wav";
        const LtcWriteResult result = write_ltc_wav(out, start, 4.0, -3.0, 48000, bits);
        ASSERT_EQ(result.frames, 4 * r);
        expect_decodes_exactly(out, start, 4 * r);
        EXPECT_EQ(result.next, start.add_frames(4 * r));
      }
    }
  }
}

TEST(WriteLtcWav, DropFrameMinuteBoundariesDecode) {
  TempDir dir;
  for (FpsKey key : {FpsKey::Fps29_97, FpsKey::Fps59_94}) {
    const Timecode start(0, 0, 59, FPS_ROUND[key] - 5, key, true);
    const fs::path out = dir.path() / "df.wav";
    write_ltc_wav(out, start, 70.0, -3.0, 48000, 16);
    expect_decodes_exactly(out, start, 70 * FPS_ROUND[key]);
  }
}

TEST(WriteLtcWav, StartThatNamesNoFrameIsWrittenAsTheFrameItCounts) {
  TempDir dir;
  const fs::path out = dir.path() / "odd.wav";
  const LtcWriteResult r = write_ltc_wav(out, Timecode(10, 0, 0, 30, FpsKey::Fps25), 1.0);
  EXPECT_EQ(r.next.str(), "10:00:02:05");
  expect_decodes_exactly(out, Timecode(10, 0, 1, 5, FpsKey::Fps25), 25);
  // Frame 60 at 60 fps would not fit a frame at all; it becomes the next second.
  EXPECT_NO_THROW(write_ltc_wav(out, Timecode(0, 0, 0, 60, FpsKey::Fps60), 1.0));
  expect_decodes_exactly(out, Timecode(0, 0, 1, 0, FpsKey::Fps60), 60);
  // A label that drop frame skips starts at the next label that exists.
  const struct {
    Timecode start, first;
  } skipped[] = {
      {Timecode(0, 1, 0, 0, FpsKey::Fps29_97, true), Timecode(0, 1, 0, 2, FpsKey::Fps29_97, true)},
      {Timecode(0, 1, 0, 1, FpsKey::Fps29_97, true), Timecode(0, 1, 0, 2, FpsKey::Fps29_97, true)},
      {Timecode(1, 59, 0, 3, FpsKey::Fps59_94, true), Timecode(1, 59, 0, 4, FpsKey::Fps59_94, true)},
      {Timecode(0, 10, 0, 0, FpsKey::Fps29_97, true), Timecode(0, 10, 0, 0, FpsKey::Fps29_97, true)},
  };
  for (const auto& c : skipped) {
    write_ltc_wav(out, c.start, 1.0);
    expect_decodes_exactly(out, c.first, FPS_ROUND[c.start.fps_key()]);
  }
}

TEST(WriteLtcWav, AnHourAt2997DropFrameKeepsRealTime) {
  // 107892 frames (one hour of 29.97 drop-frame labels): frame k starts at the sample
  // nearest k x 1601.6, and libltc reads back every frame.
  TempDir dir;
  const fs::path out = dir.path() / "hour.wav";
  const Timecode start(0, 59, 59, 0, FpsKey::Fps29_97, true);
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const LtcWriteResult r = write_ltc_wav(out, start, 3596.4, -3.0, 48000, 16);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  ASSERT_EQ(r.frames, 107892);
  // One chunk at a time: the 345 MB file never passes through memory.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024) << "kB";
  // 107892 x 1601.6 samples: drop-frame labels run 3.6 ms short of an hour of real time.
  EXPECT_EQ(fs::file_size(out), 44u + 2u * 172799827u);
  expect_decodes_exactly(out, start, 107892);
  EXPECT_EQ(r.next.str(), "01:59:59;00");
}

TEST(WriteLtcWav, FfprobeReadsTheFormat) {
  if (std::system("ffprobe -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffprobe not installed";
  TempDir dir;
  for (int bits : {16, 24}) {
    const fs::path out = dir.path() / "probe.wav";
    write_ltc_wav(out, Timecode(0, 0, 0, 0, FpsKey::Fps29_97, true), 10.0, -3.0, 48000, bits);
    const fs::path txt = dir.path() / "probe.txt";
    const std::string cmd =
        "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts "
        "-of default=nw=1 '" +
        out.string() + "' > '" + txt.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string text = read_bytes(txt);
    EXPECT_NE(text.find(bits == 16 ? "codec_name=pcm_s16le" : "codec_name=pcm_s24le"), std::string::npos)
        << text;
    EXPECT_NE(text.find("sample_rate=48000"), std::string::npos) << text;
    EXPECT_NE(text.find("channels=1"), std::string::npos) << text;
    EXPECT_NE(text.find("duration_ts=480480"), std::string::npos) << text;
  }
  // The peak level, as ffmpeg measures it: -3 dBFS.
  const fs::path out = dir.path() / "level.wav";
  write_ltc_wav(out, Timecode(0, 0, 0, 0, FpsKey::Fps25), 1.0);
  const fs::path log = dir.path() / "astats.txt";
  const std::string cmd = "ffmpeg -nostdin -hide_banner -i '" + out.string() +
                          "' -af astats=measure_overall=Peak_level:measure_perchannel=none -f null - 2> '" +
                          log.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string text = read_bytes(log);
  const std::size_t at = text.find("Peak level dB:");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NEAR(std::stod(text.substr(at + 14)), -3.0, 0.01) << text.substr(at, 40);
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(WriteLtcWav, KilledWritersLeaveNothingForTheNextWrite) {
  // A writer killed (kill -9) after some chunks leaves its temporary; the next write of the same
  // file removes it, whether the killed process was already reaped or not, and keeps the mode.
  struct Case {
    int chunks;   // chunks written before the kill
    bool reaped;  // the killed writer is reaped before the next write
    std::string name;
  };
  const std::vector<Case> cases = {
      {1, true, "ltc.wav"},
      {3, true, "ltc.wav"},
      {2, false, "ltc.wav"},
      {1, true, std::string(251, 'w') + ".wav"},
      {2, false, std::string(251, 'z') + ".wav"},
  };
  const Timecode start(10, 0, 0, 0, FpsKey::Fps25);
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path out = dir.path() / c.name;
    const std::string what = std::to_string(c.chunks) + " chunks, name of " + std::to_string(c.name.size());
    { std::ofstream(out, std::ios::binary) << "older output"; }
    ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      int done = 0;
      write_ltc_wav(out, start, 3600.0, -3.0, 48000, 16, [&](long long, long long) {
        (void)!::write(fds[1], "c", 1);
        if (++done == c.chunks)
          for (;;)
            ::pause();
      });
      ::_exit(0);
    }
    ::close(fds[1]);
    char got = 0;
    for (int i = 0; i < c.chunks; ++i)
      ASSERT_EQ(::read(fds[0], &got, 1), 1) << what;
    ::close(fds[0]);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    if (c.reaped) {
      ::waitpid(child, nullptr, 0);
    } else {
      siginfo_t info{};  // dead, but left unreaped
      ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    }
    const std::vector<std::string> left = names_in(dir.path());
    ASSERT_EQ(left.size(), 2u) << what << ": the killed writer left no temporary";
    for (const std::string& n : left) {
      EXPECT_LE(n.size(), 255u) << what;
      if (n != c.name) EXPECT_NE(n.find("." + std::to_string(child) + "."), std::string::npos) << n;
    }
    write_ltc_wav(out, start, 2.0);
    if (!c.reaped) ::waitpid(child, nullptr, 0);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{c.name}) << what;
    EXPECT_EQ(mode_of(out), 0640u) << what;
    expect_decodes_exactly(out, start, 50);
  }
}

TEST(WriteLtcWav, NewFilesGetTheUsualModeAndReplacedOnesKeepTheirs) {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  const Timecode start(0, 0, 0, 0, FpsKey::Fps25);
  for (const std::string& name : {std::string("a.wav"), std::string(251, 'n') + ".wav"}) {
    for (const mode_t before : {mode_t(0), mode_t(0600), mode_t(0640), mode_t(0664)}) {
      TempDir dir;
      const fs::path out = dir.path() / name;
      if (before) {
        { std::ofstream(out, std::ios::binary) << "older"; }
        ASSERT_EQ(::chmod(out.c_str(), before), 0);
      }
      write_ltc_wav(out, start, 1.0);
      EXPECT_EQ(mode_of(out), before ? before : (0666 & ~mask)) << name.size() << " " << std::oct << before;
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{name});
      expect_decodes_exactly(out, start, 25);
    }
  }
}

}  // namespace
}  // namespace qorgenerator

namespace qorgenerator {
namespace {

// The SHA-256 of a file, from coreutils' sha256sum.
std::string sha256_of(const fs::path& p) {
  return testing::run_ok({"sha256sum", p.string()}).out.substr(0, 64);
}

struct SameBytesCase {
  FpsKey fps;
  bool drop;
  int start_frame;
  double seconds;
  double level;
  long long rate;
  int depth;
  const char* sha256;  // of the file as the writer gave it when it wrote sample by sample
};

TEST(WriteLtcWav, SameBytesAtEveryRateAndDepth) {
  const SameBytesCase cases[] = {
      {FpsKey::Fps25, false, 0, 2.0, -18.0, 48000, 16,
       "b96498f23f94eae5672d2de190a44fe32436c5782cb585741c50531eac49d26e"},
      {FpsKey::Fps25, false, 7, 1.5, -6.0, 44100, 24,
       "93dbad9f78e8b135983b3712ffc8ebebae392e69f8f59308251832b35d4fbd34"},
      {FpsKey::Fps29_97, true, 3, 2.0, -18.0, 48000, 16,
       "9eba06d9930238e4277475c76ec70f549d05ee5e42426544fa84174a52d80f54"},
      {FpsKey::Fps29_97, true, 29, 1.0, -20.0, 96000, 32,
       "f529690aa2728a729c3895bc6a13a3f9cbfe144e272182b5db67e8ad214ca5b5"},
      {FpsKey::Fps30, false, 11, 1.2, 0.0, 44100, 16,
       "7124590d76d885b0ee1ef61932e5b0b4c9f34fd1dcb7ca4d850091904bb4f875"},
      {FpsKey::Fps24, false, 5, 1.0, -12.0, 192000, 24,
       "3098161dcc8e3e3c69fd84411521a0c35a6c74865ed05d5182ca7e945cb42e07"},
      {FpsKey::Fps23_976, false, 0, 1.0, -18.0, 22050, 32,
       "d5618e3e211c772ffa079459280036a79248abbe2043240eba51f0c75ef0f3c3"},
  };
  TempDir dir;
  for (const SameBytesCase& c : cases) {
    const fs::path out = dir.path() / "same.wav";
    write_ltc_wav(out, Timecode::from_frame_count(c.start_frame, c.fps, c.drop), c.seconds, c.level, c.rate,
                  c.depth);
    const std::string got = sha256_of(out);
    EXPECT_EQ(got, c.sha256) << c.rate << " Hz " << c.depth << " bits from frame " << c.start_frame;
  }
}

// A take as a user sets one up: 29.97 drop frame from 10:59:59;20, across the hour and the dropped
// labels of the minutes after it, at the default level, rate and depth, 12009 frames (48 chunks of 250
// and 9 more) and 38 MB, past how far the writing may run ahead of the disk. The checksum is of the file
// as the writer gave it before its speed work: making it faster must leave every byte as it was.
TEST(WriteLtcWav, SameBytesForATakeAcrossAnHour) {
  TempDir dir;
  const fs::path out = dir.path() / "take.wav";
  const Timecode start(10, 59, 59, 20, FpsKey::Fps29_97, true);
  const LtcWriteResult r = write_ltc_wav(out, start, 400.3);
  ASSERT_EQ(r.frames, 12009);
  EXPECT_EQ(r.next.str(), "11:06:40;11");
  EXPECT_EQ(sha256_of(out), "91c682aa8476caf26702f5ad991b79d6a4ebdd46e367f26251fad322fd14a925");
  expect_decodes_exactly(out, start, 12009);
}

}  // namespace
}  // namespace qorgenerator
