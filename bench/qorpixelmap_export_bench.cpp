// Exports beside outside tools doing the same work:
//   - Png50: 50 pixelmaps of 1920 x 1080 exported to PNG through the batch (render and write), against
//     Pillow writing the same 50 images (the PNGs we rendered, decoded first so only the write counts).
//   - Hap10s: one 1920 x 1080 pixelmap exported as a 10 s HAP video through the converter's encoder
//     command, against ffmpeg encoding the same frame for 10 s directly.
//   - PngLarge: one side x side pixelmap (16384 x 16384 and 4096 x 4096) rendered once, then written by the
//     export's PNG writer and by libpng with its default adaptive filters and level, in turns (five pairs,
//     medians). Run it pinned to a set of cores (taskset -c).
// Counters: ours_ms, theirs_ms and ratio (ours over theirs).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "bench/errored_cases.h"
#include "qorconvert/engine/command_builder.h"
#include "qorpixelmap/render/export.h"
#include "qorpixelmap/render/renderer.h"
#include "raster/tests/pil_reference.h"

namespace {

using namespace qorpixelmap;
namespace fs = std::filesystem;

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

fs::path scratch(const char* name) {
  const fs::path d = fs::temp_directory_path() / name;
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

void BM_Png50(benchmark::State& state) {
  std::vector<Pixelmap> pms;
  for (int i = 0; i < 50; ++i)
    pms.emplace_back(Json{{"name", "Wall " + std::to_string(i)},
                          {"cols", 16},
                          {"rows", 9},
                          {"tile_w", 120},
                          {"tile_h", 120},
                          {"show_grid", true},
                          {"logo_mode", "none"}});
  std::vector<ExportItem> items;
  for (const auto& pm : pms)
    items.emplace_back(&pm);
  for (auto _ : state) {
    const fs::path ours = scratch("qorpixelmap_bench_png_ours");
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = _export_batch(nullptr, items, ours, "png");
    const double ours_ms = ms_since(t0);
    const fs::path theirs = scratch("qorpixelmap_bench_png_pil");
    const std::string out =
        raster::testing::run(std::string(raster::testing::kPython) +
                             " -c \"import glob,time\nfrom PIL import Image\n"
                             "ims=[Image.open(p).convert('RGBA') for p in sorted(glob.glob('" +
                             ours.string() +
                             "/*.png'))]\n"
                             "for im in ims: im.load()\n"
                             "t=time.perf_counter()\n"
                             "for i,im in enumerate(ims): im.save('" +
                             theirs.string() +
                             "/%d.png' % i)\n"
                             "print((time.perf_counter()-t)*1000)\" 2>/dev/null");
    double theirs_ms = -1;
    try {
      theirs_ms = std::stod(out);
    } catch (...) {
    }
    state.counters["files"] = static_cast<double>(r.written.size());
    state.counters["ours_ms"] = ours_ms;
    state.counters["theirs_ms"] = theirs_ms;
    state.counters["ratio"] = theirs_ms > 0 ? ours_ms / theirs_ms : 0;
    fs::remove_all(ours);
    fs::remove_all(theirs);
  }
}

void BM_Hap10s(benchmark::State& state) {
  const Pixelmap pm(Json{{"name", "Wall"}, {"cols", 16}, {"rows", 9}, {"tile_w", 120}, {"tile_h", 120}});
  ExportHost host;
  host.ffmpeg_path = [] { return std::string("ffmpeg"); };
  host.build_cmd = [](const fs::path& src, const fs::path& dst, const std::string& codec, bool alpha,
                      const std::map<std::string, std::string>&) {
    qorconvert::ConvertSettings s;
    s.ffmpeg_path = "ffmpeg";
    qorconvert::FileOverrides ov;
    ov.scale_mode = "original";
    ov.audio = "strip";
    auto cmd = qorconvert::_build_cmd(s, src, dst, codec, alpha, &ov);
    // Ten seconds instead of the still's one.
    for (size_t i = 0; i + 1 < cmd.size(); ++i)
      if (cmd[i] == "-t") cmd[i + 1] = "10";
    return cmd;
  };
  for (auto _ : state) {
    const fs::path dir = scratch("qorpixelmap_bench_hap");
    const raster::Image img = render_pixelmap(pm);
    auto t0 = std::chrono::steady_clock::now();
    export_video(&host, img, dir / "ours.mov", "hap");
    const double ours_ms = ms_since(t0);
    raster::save_png(dir / "frame.png", img);
    t0 = std::chrono::steady_clock::now();
    raster::testing::run("ffmpeg -v error -y -framerate 25 -loop 1 -i '" + (dir / "frame.png").string() +
                         "' -t 10 -r 25 -c:v hap -pix_fmt rgb0 '" + (dir / "theirs.mov").string() + "'");
    const double theirs_ms = ms_since(t0);
    state.counters["ours_ms"] = ours_ms;
    state.counters["theirs_ms"] = theirs_ms;
    state.counters["ratio"] = ours_ms / theirs_ms;
    fs::remove_all(dir);
  }
}

void BM_PngLarge(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const Pixelmap pm(Json{{"name", "Wall"},
                         {"cols", side / 128},
                         {"rows", side / 128},
                         {"tile_w", 128},
                         {"tile_h", 128},
                         {"show_grid", true},
                         {"logo_mode", "none"}});
  const raster::Image img = render_pixelmap(pm);
  const fs::path dir = scratch("qorpixelmap_bench_png_large");
  std::vector<double> ours, theirs;
  for (auto _ : state) {
    for (int turn = 0; turn < 5; ++turn) {
      auto t0 = std::chrono::steady_clock::now();
      export_png(img, dir / "ours.png");
      ours.push_back(ms_since(t0));
      t0 = std::chrono::steady_clock::now();
      raster::save_png(dir / "libpng.png", img);
      theirs.push_back(ms_since(t0));
    }
  }
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  state.counters["ours_ms"] = ours[ours.size() / 2];
  state.counters["theirs_ms"] = theirs[theirs.size() / 2];
  state.counters["ratio"] = ours[ours.size() / 2] / theirs[theirs.size() / 2];
  state.counters["ours_MB"] = static_cast<double>(fs::file_size(dir / "ours.png")) / 1e6;
  state.counters["theirs_MB"] = static_cast<double>(fs::file_size(dir / "libpng.png")) / 1e6;
  fs::remove_all(dir);
}

BENCHMARK(BM_Png50)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngLarge)->Arg(16384)->Arg(4096)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hap10s)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return qor::bench::main_with_errored_cases(argc, argv);
}
