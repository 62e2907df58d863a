/*
 * Shares the drawing of one image among threads and prepares its memory. worker_count and
 * band_rows_for turn the image size into a thread count and a band height, and run_parallel hands
 * the bands out through a shared counter. fill_rows cuts a box to one band, so that threads never
 * write each other's rows. zeroed_image uses populate to bring in the pages of a large buffer
 * before it is cleared.
 */
#include "qorpixelmap/render/bands.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "platform/process.h"
#include "qorpixelmap/render/renderer.h"

namespace qorpixelmap {

namespace testing {
int render_threads = 0;
int text_band_rows = 0;
int layer_band_rows = 0;
}  // namespace testing

namespace bands {

int worker_count(std::int64_t pixels) {
  if (testing::render_threads > 0) return testing::render_threads;
  // 2,097,152 pixels: a 1920 x 1080 image (2,073,600) stays on one thread.
  if (pixels < (std::int64_t{1} << 21)) return 1;
  return static_cast<int>(std::clamp(platform::usable_cores(), 1u, 16u));
}

void run_parallel(int threads, std::int64_t n, const std::function<void(std::int64_t, int)>& job) {
  std::atomic<std::int64_t> next{0};
  std::mutex failed_lock;
  std::exception_ptr failed;
  auto work = [&](int t) {
    try {
      for (std::int64_t i; (i = next.fetch_add(1)) < n;)
        job(i, t);
    } catch (...) {
      next = n;
      const std::lock_guard lock(failed_lock);
      if (!failed) failed = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < std::min<std::int64_t>(threads, n); ++t) {
    try {
      pool.emplace_back(work, t);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: those running share the work
    }
  }
  // `work` catches whatever a job throws, so the joins below are reached; destroying a thread that
  // was not joined would end the program.
  work(0);
  for (auto& th : pool)
    th.join();
  if (failed) std::rethrow_exception(failed);
}

int band_rows_for(int height, int threads, int chosen) {
  // 4320 rows on 8 threads give 4320 / 64 = 67 rows a band; 1080 rows give 16, raised to 32.
  return chosen > 0 ? chosen : std::clamp(height / (threads * 8), 32, 256);
}

void fill_rows(raster::Draw& d, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, raster::Rgba c,
               int band_y0, int band_y1) {
  const auto px = [](std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
  };
  d.fill_box(px(x0), px(std::max<std::int64_t>(y0, band_y0)), px(x1), px(std::min<std::int64_t>(y1, band_y1)),
             c);
}

void populate(std::uint8_t* at, std::size_t n, int threads) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  if (page == 0 || (page & (page - 1)) != 0) return;
  const auto start = reinterpret_cast<std::uintptr_t>(at);
  // Rounded inwards to whole pages: with 4096-byte pages, bytes 5000 to 15000 leave only 8192 to
  // 12288.
  const std::uintptr_t lo = (start + page - 1) & ~(page - 1), hi = (start + n) & ~(page - 1);
  const std::uintptr_t pages = hi > lo ? (hi - lo) / page : 0;
  if (pages == 0) return;
  auto part = [&](std::int64_t i, int) {
    const std::uintptr_t p0 = pages * i / threads, p1 = pages * (i + 1) / threads;
    if (p1 > p0) (void)madvise(reinterpret_cast<void*>(lo + p0 * page), (p1 - p0) * page, MADV_POPULATE_WRITE);
  };
  if (threads > 1)
    run_parallel(threads, threads, part);
  else
    part(0, 0);
#else
  (void)at, (void)n, (void)threads;
#endif
}

raster::Image zeroed_image(int w, int h, int threads) {
  const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
  raster::Image img;
  img.width = w;
  img.height = h;
  img.rgba.reserve(n);
  if (threads > 1 && n >= (std::size_t{8} << 20)) populate(img.rgba.data(), n, threads);
  // The zeroing comes after populate, since these writes would otherwise fault the pages in one by
  // one on this thread.
  img.rgba.resize(n);
  return img;
}

}  // namespace bands
}  // namespace qorpixelmap
