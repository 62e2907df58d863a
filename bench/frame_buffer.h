// A display whose screen the benchmark reads as it lies in the X server's memory: an Xvfb started
// with -fbdir keeps its screen in a memory-mapped XWD file, which the benchmark maps too. A watcher
// thread compares a region of that screen with what it saw before, many times a millisecond, and
// time-stamps each change, sending the server nothing: a watcher that asked the server for pictures
// queued its requests among the program's own and was answered between its drawing, so it saw a
// window later, or earlier, than the screen showed it.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/xvfb.h"

namespace qor::bench {

using Clock = std::chrono::steady_clock;

// The core the watcher has to itself, from QOR_BENCH_WATCHER_CPU; none when unset. Call once, first
// thing in main, before any thread or child exists: the core leaves the affinity of this thread,
// which the server, the programs and every later thread inherit, so that only the watcher runs there.
inline std::optional<int> reserve_watcher_cpu() {
  static const std::optional<int> cpu = []() -> std::optional<int> {
    const char* text = std::getenv("QOR_BENCH_WATCHER_CPU");
    if (!text || !*text) return std::nullopt;
    const int n = std::atoi(text);
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
    CPU_CLR(n, &set);
    if (CPU_COUNT(&set) == 0 || sched_setaffinity(0, sizeof set, &set) != 0) return std::nullopt;
    return n;
  }();
  return cpu;
}

// The cores this process runs on, as taskset writes them ("2-3"), for the report.
inline std::string affinity_text() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return "?";
  std::string out;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (!CPU_ISSET(c, &set)) continue;
    int end = c;
    while (end + 1 < CPU_SETSIZE && CPU_ISSET(end + 1, &set))
      ++end;
    if (!out.empty()) out += ',';
    out += std::to_string(c);
    if (end > c) out += '-' + std::to_string(end);
    c = end;
  }
  return out;
}

// An Xvfb of the benchmark's own, its screen mapped into this process. DISPLAY points at it once it
// is up (and XAUTHORITY is dropped: the server keeps no key).
class FrameBufferDisplay {
 public:
  FrameBufferDisplay(int width = 1920, int height = 1080) {
    char tmpl[] = "/dev/shm/qor_bench_fb_XXXXXX";
    if (!::mkdtemp(tmpl)) return;
    dir_ = tmpl;
    const qor::test::StartedXvfb x = qor::test::start_xvfb(
        std::to_string(width) + "x" + std::to_string(height) + "x24", 96, {"-fbdir", dir_});
    pid_ = x.pid;
    if (x.name.empty()) return;
    name_ = x.name;
    map();
    if (ok()) {
      ::setenv("DISPLAY", name_.c_str(), 1);
      ::unsetenv("XAUTHORITY");
    }
  }
  ~FrameBufferDisplay() {
    if (base_) ::munmap(base_, size_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  FrameBufferDisplay(const FrameBufferDisplay&) = delete;
  FrameBufferDisplay& operator=(const FrameBufferDisplay&) = delete;

  bool ok() const { return pixels_ != nullptr; }
  const std::string& name() const { return name_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // Row `y` of the screen, 4 bytes a pixel (0x00RRGGBB, least significant byte first).
  const std::uint8_t* row(int y) const { return pixels_ + static_cast<std::size_t>(y) * stride_; }

 private:
  static std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  }
  void map() {
    const std::string file = dir_ + "/Xvfb_screen0";
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 100) {
      size_ = static_cast<std::size_t>(st.st_size);
      void* p = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
      if (p != MAP_FAILED) base_ = p;
    }
    ::close(fd);
    if (!base_) return;
    // The XWD header: big-endian 32-bit fields; then the window name, then the colour map, then the
    // pixels. Only the common true-colour layout is read.
    const auto* h = static_cast<const std::uint8_t*>(base_);
    const std::uint32_t header_size = be32(h), byte_order = be32(h + 28), bpp = be32(h + 44),
                        stride = be32(h + 48), ncolors = be32(h + 76);
    width_ = static_cast<int>(be32(h + 16));
    height_ = static_cast<int>(be32(h + 20));
    stride_ = stride;
    const std::size_t offset = header_size + static_cast<std::size_t>(ncolors) * 12;
    if (bpp != 32 || byte_order != 0 || offset + static_cast<std::size_t>(stride) * height_ > size_) return;
    pixels_ = static_cast<const std::uint8_t*>(base_) + offset;
  }

  pid_t pid_ = -1;
  std::string dir_, name_;
  void* base_ = nullptr;
  std::size_t size_ = 0;
  const std::uint8_t* pixels_ = nullptr;
  int width_ = 0, height_ = 0;
  std::size_t stride_ = 0;
};

// A rectangle of the screen, from its top left corner.
struct Region {
  int width = 0, height = 0;
};

// The pixels of a region, copied.
struct Picture {
  std::vector<std::uint8_t> bytes;
  static Picture of(const FrameBufferDisplay& fb, Region r) {
    Picture p;
    const std::size_t line = static_cast<std::size_t>(r.width) * 4;
    p.bytes.resize(line * r.height);
    for (int y = 0; y < r.height; ++y)
      std::memcpy(p.bytes.data() + line * y, fb.row(y), line);
    return p;
  }
  bool same_as(const FrameBufferDisplay& fb, Region r) const {
    const std::size_t line = static_cast<std::size_t>(r.width) * 4;
    for (int y = 0; y < r.height; ++y)
      if (std::memcmp(bytes.data() + line * y, fb.row(y), line) != 0) return false;
    return true;
  }
};

// The CPU time process `pid` has used so far, all its threads together, those that have ended
// included (its CPU-time clock); negative when it cannot be read.
inline double process_cpu_seconds(pid_t pid) {
  clockid_t clock{};
  timespec t{};
  if (pid <= 0 || ::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &t) != 0) return -1.0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// What a watch saw.
struct Watched {
  int changes = 0;                // looks that found the region changed
  Clock::time_point first, last;  // the first and the last of them
  double cpu_at_last = -1.0;      // the watched process's CPU time at the last change (see Watcher)
  bool settled = false;           // the region then stood unchanged for the whole settle period
};

// Watches `region` of `fb` from `before` (what it held when the watch began) until it has changed and
// then stood unchanged for `settle`, or until `limit`; a look every `period`. On `cpu` when given.
// With `pid`, the CPU time of that process is read at each change (a read of its CPU-time clock, a
// few microseconds, made only when the region changed).
class Watcher {
 public:
  Watcher(const FrameBufferDisplay& fb, Region region, Picture before, std::chrono::milliseconds settle,
          Clock::time_point limit, std::optional<int> cpu,
          std::chrono::microseconds period = std::chrono::microseconds(250), pid_t pid = -1)
      : thread_([this, &fb, region, seen = std::move(before), settle, limit, cpu, period, pid]() mutable {
          if (cpu) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(*cpu, &set);
            pthread_setaffinity_np(pthread_self(), sizeof set, &set);
          }
          const std::size_t line = static_cast<std::size_t>(region.width) * 4;
          for (auto next = Clock::now();;) {
            bool changed = false;
            for (int y = 0; y < region.height; ++y) {
              std::uint8_t* mine = seen.bytes.data() + line * y;
              if (std::memcmp(mine, fb.row(y), line) != 0) {
                std::memcpy(mine, fb.row(y), line);
                changed = true;
              }
            }
            const auto now = Clock::now();
            if (changed) {
              if (out_.changes++ == 0) out_.first = now;
              out_.last = now;
              if (pid > 0) out_.cpu_at_last = process_cpu_seconds(pid);
            } else if (out_.changes > 0 && now - out_.last >= settle) {
              out_.settled = true;
              break;
            }
            if (now > limit || stop_) break;
            next += period;
            if (next < now) next = now;
            std::this_thread::sleep_until(next);
          }
        }) {}
  ~Watcher() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  // Waits for the watch to end.
  const Watched& result() {
    if (thread_.joinable()) thread_.join();
    return out_;
  }

 private:
  Watched out_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace qor::bench
