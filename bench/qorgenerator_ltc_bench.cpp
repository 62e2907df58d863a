// An hour of 25 fps LTC at 48 kHz, 16 bits (345.6 MB), written three ways in turns (five turns):
// ours; a plain C writer on libltc's encoder that writes the same hour the same way (a temporary
// beside the file, flushed to disk, renamed into place); and the floor: the very bytes ours wrote
// (read back into memory before the turns), written in the same blocks as ours writes them, each
// block handed to the disk as it is written as ours does, the same two size fields written again,
// and the same staged commit (the temporary flushed, renamed, the folder flushed), with nothing to
// encode. So the floor is what our writer's I/O costs alone, the least any writer of that file can
// take on this disk in that way. The goal: ours within 1.2x of that floor, and never slower than the
// libltc writer. A closing line gives both ratios beside the goal ("GOAL MET"/"GOAL MISSED", exit
// status 1 when missed). Run it pinned to two cores (`taskset -c N,M`): our writer makes its chunks
// on a second thread while the first writes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ltc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "bench/errored_cases.h"
#include "bench/figures.h"
#include "platform/files.h"
#include "qorgenerator/core/ltc.h"

namespace {

using qor::bench::median;

constexpr long long kHourFrames = 90000;

std::filesystem::path bench_path(const char* tag) {
  return std::filesystem::temp_directory_path() /
         ("qorgen-bench-" + std::to_string(::getpid()) + "-" + tag + ".wav");
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double write_ours(const std::filesystem::path& path) {
  const auto t0 = std::chrono::steady_clock::now();
  const auto result = qorgenerator::write_ltc_wav(
      path, qorgenerator::Timecode(1, 0, 0, 0, qorgenerator::FpsKey::Fps25), 3600.0);
  benchmark::DoNotOptimize(result.frames);
  return seconds_since(t0);
}

void put_le(unsigned char* at, unsigned long value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    at[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xff);
}

// The C writer: libltc encodes each frame into its 8-bit buffer, which is widened to 16 bits and
// written in blocks of 250 frames behind a 44-byte header; then flushed, sized and renamed.
double write_libltc(const std::filesystem::path& path) {
  const auto t0 = std::chrono::steady_clock::now();
  const std::string temp = path.string() + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  LTCEncoder* enc = ltc_encoder_create(48000, 25, LTC_TV_625_50, 0);
  SMPTETimecode tc{};
  std::strcpy(tc.timezone, "+0000");
  tc.hours = 1;
  ltc_encoder_set_timecode(enc, &tc);
  std::vector<unsigned char> block(44 + 250 * 2000 * 2);
  unsigned long data_bytes = 0;
  bool first = true;
  for (long long done = 0; done < kHourFrames;) {
    unsigned char* out = block.data() + (first ? 44 : 0);
    unsigned char* const begin = out;
    for (int i = 0; i < 250 && done < kHourFrames; ++i, ++done) {
      ltc_encoder_encode_frame(enc);
      ltcsnd_sample_t* buf = nullptr;
      const int n = ltc_encoder_get_bufferptr(enc, &buf, 1);
      for (int j = 0; j < n; ++j, out += 2) {
        const int v = (static_cast<int>(buf[j]) - 128) * 256;
        out[0] = static_cast<unsigned char>(v & 0xff);
        out[1] = static_cast<unsigned char>((v >> 8) & 0xff);
      }
      ltc_encoder_inc_timecode(enc);
    }
    const auto bytes = static_cast<std::size_t>(out - begin);
    if (first) {
      std::memcpy(block.data(), "RIFF\0\0\0\0WAVEfmt ", 16);
      put_le(block.data() + 16, 16, 4);
      put_le(block.data() + 20, 1, 2);
      put_le(block.data() + 22, 1, 2);
      put_le(block.data() + 24, 48000, 4);
      put_le(block.data() + 28, 96000, 4);
      put_le(block.data() + 32, 2, 2);
      put_le(block.data() + 34, 16, 2);
      std::memcpy(block.data() + 36, "data", 4);
    }
    const std::size_t total = bytes + (first ? 44 : 0);
    if (::write(fd, block.data(), total) != static_cast<ssize_t>(total)) break;
    data_bytes += bytes;
    first = false;
  }
  unsigned char sizes[4];
  put_le(sizes, 36 + data_bytes, 4);
  (void)!::pwrite(fd, sizes, 4, 4);
  put_le(sizes, data_bytes, 4);
  (void)!::pwrite(fd, sizes, 4, 40);
  ::fsync(fd);
  ::close(fd);
  ltc_encoder_free(enc);
  std::rename(temp.c_str(), path.c_str());
  return seconds_since(t0);
}

// The floor: `bytes` (the file ours wrote) in ours' blocks, 250 frames of samples each behind the
// 44-byte header, each block's write-back started at once; the two size fields written again; then
// the staged commit ours makes.
double write_disk_alone(const std::filesystem::path& path, const std::string& bytes) {
  const auto t0 = std::chrono::steady_clock::now();
  platform::StagedFile file;
  if (!file.open(path, platform::TempNaming{".tmp"})) return -1;
  constexpr std::size_t kBlock = 250 * 1920 * 2;
  for (std::size_t offset = 0; offset < bytes.size();) {
    const std::size_t n = std::min(bytes.size() - offset, offset == 0 ? 44 + kBlock : kBlock);
    if (::write(file.fd(), bytes.data() + offset, n) != static_cast<ssize_t>(n)) return -1;
    (void)::sync_file_range(file.fd(), static_cast<off_t>(offset), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
    offset += n;
  }
  if (bytes.size() < 44 || ::pwrite(file.fd(), bytes.data() + 4, 4, 4) != 4 ||
      ::pwrite(file.fd(), bytes.data() + 40, 4, 40) != 4 || !file.commit())
    return -1;
  return seconds_since(t0);
}

// The whole of the file at `path`.
std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<double> g_ratio, g_floor;

void BM_WriteHourAgainstLibltcWriter(benchmark::State& state) {
  const auto ours_path = bench_path("ours"), theirs_path = bench_path("libltc"), disk_path = bench_path("disk");
  std::vector<double> ours, theirs, disk;
  // The bytes the floor writes: ours, made once before the turns.
  write_ours(ours_path);
  const std::string bytes = read_whole(ours_path);
  if (bytes.size() != 44 + static_cast<std::size_t>(kHourFrames) * 1920 * 2) {
    state.SkipWithError("our writer did not write the hour");
    return;
  }
  for (auto _ : state) {
    for (int pair = 0; pair < 5; ++pair) {
      ours.push_back(write_ours(ours_path));
      theirs.push_back(write_libltc(theirs_path));
      disk.push_back(write_disk_alone(disk_path, bytes));
    }
  }
  const bool floor_whole = std::find_if(disk.begin(), disk.end(), [](double t) { return t < 0; }) == disk.end() &&
                           read_whole(disk_path) == bytes;
  std::filesystem::remove(ours_path);
  std::filesystem::remove(theirs_path);
  std::filesystem::remove(disk_path);
  if (!floor_whole) {
    state.SkipWithError("the floor did not write ours' bytes");
    return;
  }
  const double a = median(ours), b = median(theirs), c = median(disk);
  state.counters["ours_s"] = a;
  state.counters["libltc_s"] = b;
  state.counters["disk_alone_s"] = c;
  state.counters["ratio"] = a / b;
  state.counters["floor_ratio"] = c / b;
  g_ratio = a / b;
  g_floor = c / b;
}
BENCHMARK(BM_WriteHourAgainstLibltcWriter)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_EncodeLtcHour25InMemory(benchmark::State& state) {
  for (auto _ : state) {
    qorgenerator::LtcSampleStream stream(qorgenerator::Timecode(1, 0, 0, 0, qorgenerator::FpsKey::Fps25),
                                         48000);
    long long samples = 0;
    for (int i = 0; i < kHourFrames; ++i)
      samples += stream.encode_frame([](long long, int) {});
    benchmark::DoNotOptimize(samples);
  }
}
BENCHMARK(BM_EncodeLtcHour25InMemory)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qor::bench::ErrorNotingReporter reporter;
  if (!qor::bench::run_benchmarks(argc, argv, reporter)) return 1;
  const int errored = qor::bench::errored_status(reporter);
  if (!g_ratio || !g_floor) return errored;
  constexpr double kFloorGoal = 1.2;
  const double over_floor = *g_ratio / *g_floor;  // ours over the disk alone
  const bool met = over_floor <= kFloorGoal && *g_ratio <= 1.0;
  std::printf(
      "%s: an hour of LTC takes %.2fx the time of its own bytes written in the same blocks with the same "
      "flushes and nothing to encode (goal at most %.1fx) and %.2fx the C writer on libltc's encoder (goal at "
      "most 1.0x)\n",
      met ? "GOAL MET" : "GOAL MISSED", over_floor, kFloorGoal, *g_ratio);
  return met && !errored ? 0 : 1;
}
